// The quick-search window's platform object: the native search index and the panel's own window. The panel reaches
// native code only through it, as the main window's pages do through theirs.
import type { MatchSummary } from './commands';
import { invoke } from './transport';

export interface QuickSearchPlatform {
  search(query: string, limit: number): Promise<MatchSummary[]>;
  /** The host of the browser's active tab, or null when no browser tells one. */
  activeTab(): Promise<string | null>;
  /** The window follows the panel's height. */
  setHeight(height: number): Promise<void>;
  copyPassword(id: string): Promise<void>;
  /** Asks the connected browser to fill the entry; rejects with the reason when it cannot. */
  requestFill(id: string): Promise<void>;
  hide(): Promise<void>;
  openEntry(id: string): Promise<void>;
  openMain(): Promise<void>;
}

async function nothing(reply: Promise<null>): Promise<void> {
  await reply;
}

/** The one object of the quick-search page. */
export const quickSearchPlatform: QuickSearchPlatform = {
  search: (query, limit) => invoke('spotlight_search', { query, limit }),
  activeTab: () => invoke('spotlight_active_tab'),
  setHeight: (height) => nothing(invoke('spotlight_set_height', { height })),
  copyPassword: (id) => nothing(invoke('spotlight_copy_password', { id })),
  requestFill: (id) => nothing(invoke('spotlight_request_fill', { id })),
  hide: () => nothing(invoke('spotlight_hide')),
  openEntry: (id) => nothing(invoke('spotlight_open_entry', { id })),
  openMain: () => nothing(invoke('spotlight_open_main')),
};
