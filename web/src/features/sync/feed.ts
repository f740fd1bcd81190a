// The status-line feed and the sync-event feed of the page. Status lines are kept (the last 50) so that a screen
// opened later sees what happened; events are delivered to whoever listens at the time and kept nowhere.
import { PAIRING_CODE_PREFIX } from './constants';

export const STATUS_LINES_KEPT = 50;

export type SyncEvent =
  | { kind: 'roster' }
  | { kind: 'synced'; at: number }
  | { kind: 'enroll-approval'; sas: string; sasEmoji: number[]; label: string }
  | { kind: 'enroll-expired' }
  | { kind: 'enroll-failed'; message: string }
  | { kind: 'enroll-attempt-failed'; message: string }
  | { kind: 'enrolled'; entryJson: string }
  | { kind: 'sas'; sas: string; sasEmoji: number[] }
  | { kind: 'joined'; vaultBlob: Uint8Array; roster: unknown }
  | { kind: 'join-error'; message: string };

export type StatusListener = (line: string) => void;
export type EventListener = (event: SyncEvent) => void;

const HIDDEN = '[hidden]';
// A pairing code carries the group key and the enrolment key; whatever follows its prefix goes.
const PAIRING_CODE = new RegExp(PAIRING_CODE_PREFIX.replace(/[.]/g, '\\.') + '\\S*', 'g');

export interface SyncFeed {
  /** Appends a status line (secrets taken out) and hands it to every status listener. */
  report(line: string): void;
  emit(event: SyncEvent): void;
  /** Adds a status listener, replays the kept lines to it oldest first, and returns its remover. */
  onStatus(listener: StatusListener): () => void;
  onEvent(listener: EventListener): () => void;
  /**
   * Names a secret (group key, pre-shared key, vault key) that no status line may show while it is held; the
   * returned function forgets it. Error texts that reach a line pass through here too.
   */
  guard(secret: string): () => void;
  /** The text with every guarded secret and pairing code replaced. */
  redact(text: string): string;
}

export function createSyncFeed(): SyncFeed {
  const lines: string[] = [];
  const statusListeners = new Set<StatusListener>();
  const eventListeners = new Set<EventListener>();
  const secrets = new Map<string, number>();

  function redact(text: string): string {
    let out = text.replace(PAIRING_CODE, HIDDEN);
    for (const secret of secrets.keys()) if (secret) out = out.split(secret).join(HIDDEN);
    return out;
  }

  return {
    report(line) {
      const safe = redact(line);
      lines.push(safe);
      if (lines.length > STATUS_LINES_KEPT) lines.splice(0, lines.length - STATUS_LINES_KEPT);
      for (const listener of [...statusListeners]) listener(safe);
    },
    emit(event) {
      for (const listener of [...eventListeners]) listener(event);
    },
    onStatus(listener) {
      statusListeners.add(listener);
      for (const line of [...lines]) listener(line);
      return () => void statusListeners.delete(listener);
    },
    onEvent(listener) {
      eventListeners.add(listener);
      return () => void eventListeners.delete(listener);
    },
    guard(secret) {
      secrets.set(secret, (secrets.get(secret) ?? 0) + 1);
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        const n = (secrets.get(secret) ?? 1) - 1;
        if (n > 0) secrets.set(secret, n);
        else secrets.delete(secret);
      };
    },
    redact,
  };
}

/** The page's one feed. */
export const syncFeed: SyncFeed = createSyncFeed();

/** The message of an error object, or the text a failed command rejects with. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}
