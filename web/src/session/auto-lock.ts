// Locking an open vault by itself: after the "Auto-lock timeout" without input in the main window, or, with the
// choice "Immediate", as soon as the main window is hidden. Typing in the quick-search panel (its own window) does
// not keep the vault open.
import { listen as listenNative } from '../platform/transport';

/** Native code tells the main page that its window was hidden (closed to the tray). */
export const MAIN_WINDOW_HIDDEN_EVENT = 'main-window-hidden';

const INPUT_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart'] as const;

export interface AutoLockDeps {
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  document: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
}

const defaultDeps = (): AutoLockDeps => ({ listen: listenNative, window, document });

/**
 * Starts watching for the preference's value (minutes; 0 never, negative "Immediate") and calls `lock` once when it
 * is due. Returns the function that stops watching.
 */
export function startAutoLock(minutes: number, lock: () => void, deps: AutoLockDeps = defaultDeps()): () => void {
  if (!Number.isFinite(minutes) || minutes === 0) return () => {};
  let locked = false;
  const lockOnce = () => {
    if (locked) return;
    locked = true;
    lock();
  };

  if (minutes < 0) {
    const stopNative = deps.listen(MAIN_WINDOW_HIDDEN_EVENT, lockOnce);
    const onVisibility = () => {
      if (deps.document.visibilityState === 'hidden') lockOnce();
    };
    deps.document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stopNative();
      deps.document.removeEventListener('visibilitychange', onVisibility);
    };
  }

  // Input only moves a time stamp; the one timer looks at it when it fires, so a stream of pointer moves costs
  // nothing but the stamp.
  const period = minutes * 60_000;
  let lastInput = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const arm = (delay: number) => {
    timer = setTimeout(() => {
      const idle = Date.now() - lastInput;
      if (idle >= period) lockOnce();
      else arm(period - idle);
    }, delay);
  };
  const onInput = () => {
    lastInput = Date.now();
  };
  const options = { capture: true, passive: true };
  for (const name of INPUT_EVENTS) deps.window.addEventListener(name, onInput, options);
  arm(period);
  return () => {
    clearTimeout(timer);
    for (const name of INPUT_EVENTS) deps.window.removeEventListener(name, onInput, options);
  };
}
