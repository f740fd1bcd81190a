// The shell loads the main page again in a fresh web process after a lock or a crash, and names that in the page's
// address: such a page is not the program's first.
export const RENEWED_PAGE_PARAM = 'renewed';

export function isRenewedPage(search: string = location.search): boolean {
  return new URLSearchParams(search).has(RENEWED_PAGE_PARAM);
}

// The vault window's own page (the app), as against a page that runs a vault session of its own, such as the
// quick-search panel's: only the app's page is handed back for a fresh one after a lock.
export function isAppPage(pathname: string = location.pathname): boolean {
  return pathname === '/' || pathname === '/index.html';
}
