// React access to the sync feeds: the status lines as a list that grows, and events as they happen.
import { useEffect, useRef, useState } from 'react';
import { STATUS_LINES_KEPT, syncFeed, type SyncEvent, type SyncFeed } from './feed';

/** The kept status lines, oldest first, then each new one (the list stays as short as the feed keeps it). */
export function useSyncStatusLines(feed: SyncFeed = syncFeed): string[] {
  const [lines, setLines] = useState<string[]>([]);
  useEffect(() => {
    const replayed: string[] = [];
    let live = false;
    const stop = feed.onStatus((line) => {
      if (!live) replayed.push(line);
      else setLines((held) => [...held, line].slice(-STATUS_LINES_KEPT));
    });
    live = true;
    setLines(replayed);
    return stop;
  }, [feed]);
  return lines;
}

/** Calls the latest `listener` for every sync event while the component is mounted. */
export function useSyncEvents(listener: (event: SyncEvent) => void, feed: SyncFeed = syncFeed): void {
  const latest = useRef(listener);
  useEffect(() => {
    latest.current = listener;
  });
  useEffect(() => feed.onEvent((event) => latest.current(event)), [feed]);
}
