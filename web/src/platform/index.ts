export { desktopPlatform, createDesktopPlatform, type DesktopPlatform } from './desktop';
export { PlatformProvider, usePlatform } from './PlatformProvider';
export type * from './types';
