// The JSON texts a save sends, kept per entry: the entry's record in the pages' payload and its autofill record. An
// edit changes one entry object (and its stamp), so a save serialises that entry and joins the rest as they were;
// the texts equal what serialising the whole state again would give. Held only while the vault is open.
import { JsonText, utf8 } from '../encoding/json-text';
import { runWhole, type Steps } from '../scheduling/slices';
import { autofillRecord } from './autofill-projection';
import { checkEntriesPayload } from './entries-payload';
import type { EntriesState } from './entries-state';
import type { VaultEntry } from './entry-schema';
import type { SyncStamp } from './hlc';

// Payload records as UTF-8: they are sent as bytes, and held so they are not encoded again for every save.
interface Held {
  entry: VaultEntry;
  stamp?: SyncStamp;
  record?: Uint8Array;
  // As text, the index being encoded whole when it is sent: one call instead of one per entry, and one piece for
  // the bridge to carry instead of two per entry. null: the entry has no autofill record (archived, or neither a
  // login nor a card).
  autofill?: string | null;
}

const COMMA = utf8(',');

// The pieces with commas between them, inside `open` and `close`.
function joined(open: string, pieces: readonly Uint8Array[], close: string): JsonText {
  const parts: Uint8Array[] = [utf8(open)];
  pieces.forEach((piece, i) => {
    if (i > 0) parts.push(COMMA);
    parts.push(piece);
  });
  parts.push(utf8(close));
  return new JsonText(parts);
}

export class EntryTexts {
  private held = new Map<string, Held>();

  /** Entries whose texts are held. */
  get size(): number {
    return this.held.size;
  }

  clear(): void {
    this.held = new Map();
  }

  // The slot of an entry as it is now; a slot of an older object of the same id starts again.
  private slot(entry: VaultEntry, next: Map<string, Held>): Held {
    let slot = this.held.get(entry.id);
    if (slot?.entry !== entry) slot = { entry };
    next.set(entry.id, slot);
    return slot;
  }

  /** `JSON.stringify(pagesPayloadOf(state))`, with each live entry's record serialised once. */
  payload(state: EntriesState): JsonText {
    const next = new Map<string, Held>();
    const records: Uint8Array[] = [];
    for (const entry of state.entries) {
      const stamp = state.stamps.get(entry.id);
      if (!stamp) throw new Error(`missing sync stamp for entry ${entry.id}`);
      const slot = this.slot(entry, next);
      if (slot.record === undefined || slot.stamp !== stamp) {
        const { id, ...fields } = entry;
        slot.stamp = stamp;
        // One text per record, encoded as it is: text joined from pieces would be copied once more to encode it.
        slot.record = utf8(JSON.stringify({ id, hlc: stamp, entry: fields }));
      }
      records.push(slot.record);
    }
    for (const { id, hlc, ...sealed } of state.unreadable ?? [])
      records.push(utf8(JSON.stringify({ id, hlc, sealed })));
    this.keep(next);
    // Tombstones and settings as the schema writes them.
    const { tombstones, settings } = checkEntriesPayload({
      entries: [],
      tombstones: [...state.tombstones].map(([id, hlc]) => ({ id, hlc })),
      ...(state.settings ? { settings: state.settings } : {}),
    });
    const rest = `"tombstones":${JSON.stringify(tombstones)}${settings ? `,"settings":${JSON.stringify(settings)}` : ''}`;
    return joined('{"entries":[', records, `],${rest}}`);
  }

  /** `JSON.stringify(autofillProjection(entries))`, with each entry's record made once. */
  autofill(entries: readonly VaultEntry[]): JsonText {
    return runWhole(this.autofillSteps(entries));
  }

  /** `autofill` as steps, one per entry; the texts are kept only when the last step has run. */
  *autofillSteps(entries: readonly VaultEntry[]): Steps<JsonText> {
    const next = new Map<string, Held>();
    const records: string[] = [];
    for (const entry of entries) {
      const slot = this.slot(entry, next);
      if (slot.autofill === undefined) {
        const record = autofillRecord(entry);
        slot.autofill = record ? JSON.stringify(record) : null;
      }
      if (slot.autofill !== null) records.push(slot.autofill);
      yield;
    }
    this.keep(next);
    return new JsonText(`[${records.join(',')}]`);
  }

  // Entries gone from the state are dropped; the slots of the rest carry over.
  private keep(next: Map<string, Held>): void {
    this.held = next;
  }
}
