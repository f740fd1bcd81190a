// Conveniences of the main window where the system is not macOS (which has its own menu shortcuts and no tray
// theme): Ctrl+W hides to the tray, Ctrl+Q quits, and the tray icon follows the page's dark mode.
import { invoke } from './transport';

type Undo = () => void;
const nothing: Undo = () => {};

export const TRAY_THEME_DEBOUNCE_MS = 250;

const isMac = (userAgent: string) => userAgent.includes('Macintosh');

export function hideOnCtrlShortcuts(userAgent = navigator.userAgent, target: Window = window): Undo {
  if (isMac(userAgent)) return nothing;
  const onKey = (e: KeyboardEvent) => {
    if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    const key = e.key.toLowerCase();
    if (key !== 'w' && key !== 'q') return;
    e.preventDefault();
    e.stopPropagation();
    invoke(key === 'w' ? 'hide_to_tray' : 'quit_app').catch(() => {});
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}

export function syncTrayTheme(userAgent = navigator.userAgent, root: HTMLElement = document.documentElement): Undo {
  if (isMac(userAgent)) return nothing;
  let sent: boolean | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const settle = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const dark = root.classList.contains('dark');
      if (dark === sent) return;
      sent = dark;
      invoke('tray_theme', { dark }).catch(() => {});
    }, TRAY_THEME_DEBOUNCE_MS);
  };
  const observer = new MutationObserver(settle);
  observer.observe(root, { attributes: true, attributeFilter: ['class'] });
  settle();
  return () => {
    observer.disconnect();
    clearTimeout(timer);
  };
}
