// The one screen that may hold unsaved work registers here; the header's Back asks it before leaving. (Route changes
// by push or replace reach the router's blocker instead; going back in history does not.)
type Guard = () => Promise<boolean>;

let current: Guard | undefined;

/** Registers the guard of the screen on view; returns its removal. */
export function setLeaveGuard(guard: Guard): () => void {
  current = guard;
  return () => {
    if (current === guard) current = undefined;
  };
}

/** Runs `go` once the screen on view lets the user leave (at once when it holds nothing unsaved). */
export function leaveThrough(go: () => void): void {
  const guard = current;
  if (!guard) {
    go();
    return;
  }
  void guard().then((leave) => {
    if (leave) go();
  });
}
