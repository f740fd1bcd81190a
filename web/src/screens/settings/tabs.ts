// The settings screen's tabs, in the order it shows them; the route's search parameter names one of them.
export const SETTINGS_TABS = ['general', 'security', 'backups', 'aliases', 'sync', 'about'] as const;
