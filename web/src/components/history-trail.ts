// The path of each place in the pages' history, by its index, so that a screen can tell where the user came from
// (the router's memory history keeps its entries to itself).
export interface TrailHistory {
  location: { pathname: string; state: { __TSR_index: number } };
}

const trails = new WeakMap<TrailHistory, string[]>();

/** Starts noting the places of `history` on each of `onMove`'s calls; done once, where the history is made. (The
 * router's own events, not the history's: a router with no one listening to its history loads by itself.) */
export function followHistory(history: TrailHistory, onMove: (listener: () => void) => unknown): void {
  const paths: string[] = [];
  const note = () => {
    const { pathname, state } = history.location;
    paths[state.__TSR_index] = pathname;
  };
  note();
  onMove(note);
  trails.set(history, paths);
}

/** The path one step back from the place on view, when there is one and it was followed. */
export function previousPath(history: TrailHistory): string | undefined {
  const at = history.location.state.__TSR_index;
  return at > 0 ? trails.get(history)?.[at - 1] : undefined;
}
