// The vault's page-side machinery: file format, clock, payload and merge, entry schema, engine.
export * from './autofill-projection';
export * from './entries-payload';
export * from './entries-state';
export * from './entry-schema';
export * from './entry-texts';
export * from './hlc';
export * from './payload-store';
export * from './platform-api';
export * from './recovery-code';
export * from './serial-queue';
export * from './slots';
export * from './vault-engine';
export * from './vault-file';
export { toWellFormed, toWellFormedDeep } from './well-formed';
