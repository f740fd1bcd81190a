// The JSON texts a save sends, kept per entry: the entry's record in the pages' payload and its autofill record. An
// edit changes one entry object (and its stamp), so a save serialises that entry and joins the rest as they were;
// the texts equal what serialising the whole state again would give. Held only while the vault is open.
import { joinedPieces, PackedUtf8, utf8, type JsonText } from '../encoding/json-text';
import { runWhole, type Steps } from '../scheduling/slices';
import { autofillRecord } from './autofill-projection';
import { checkEntriesPayload } from './entries-payload';
import type { EntriesState } from './entries-state';
import type { VaultEntry } from './entry-schema';
import type { SyncStamp } from './hlc';

// Texts as UTF-8: they are sent as bytes, and held so they are not encoded again for every save.
interface Held {
  entry: VaultEntry;
  stamp?: SyncStamp;
  record?: Uint8Array;
  // null: the entry has no autofill record (archived, or neither a login nor a card).
  autofill?: Uint8Array | null;
}

export class EntryTexts {
  private held = new Map<string, Held>();
  // Records written in one go lie side by side and cross as a few long pieces.
  private records = new PackedUtf8();
  private autofills = new PackedUtf8();
  // A run that started before `clear` (a lock) keeps nothing when it ends.
  private generation = 0;

  /** Entries whose texts are held. */
  get size(): number {
    return this.held.size;
  }

  clear(): void {
    this.held = new Map();
    this.records = new PackedUtf8();
    this.autofills = new PackedUtf8();
    this.generation++;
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
    return runWhole(this.payloadSteps(state));
  }

  /** `payload` as steps, one per entry serialised; the texts are kept only when the last step has run. */
  *payloadSteps(state: EntriesState): Steps<JsonText> {
    const { generation, records: packed } = this;
    const next = new Map<string, Held>();
    const records: Uint8Array[] = [];
    for (const entry of state.entries) {
      const stamp = state.stamps.get(entry.id);
      if (!stamp) throw new Error(`missing sync stamp for entry ${entry.id}`);
      const slot = this.slot(entry, next);
      if (slot.record === undefined || slot.stamp !== stamp) {
        const { id, ...fields } = entry;
        slot.stamp = stamp;
        slot.record = packed.add(JSON.stringify({ id, hlc: stamp, entry: fields }));
        yield;
      }
      records.push(slot.record);
    }
    for (const { id, hlc, ...sealed } of state.unreadable ?? [])
      records.push(utf8(JSON.stringify({ id, hlc, sealed })));
    this.keep(next, generation);
    // Tombstones and settings as the schema writes them.
    const { tombstones, settings } = checkEntriesPayload({
      entries: [],
      tombstones: [...state.tombstones].map(([id, hlc]) => ({ id, hlc })),
      ...(state.settings ? { settings: state.settings } : {}),
    });
    const rest = `"tombstones":${JSON.stringify(tombstones)}${settings ? `,"settings":${JSON.stringify(settings)}` : ''}`;
    return joinedPieces('{"entries":[', records, `],${rest}}`);
  }

  /** `JSON.stringify(autofillProjection(entries))`, with each entry's record made once. */
  autofill(entries: readonly VaultEntry[]): JsonText {
    return runWhole(this.autofillSteps(entries));
  }

  /** `autofill` as steps, one per entry; the texts are kept only when the last step has run. */
  *autofillSteps(entries: readonly VaultEntry[]): Steps<JsonText> {
    const { generation, autofills: packed } = this;
    const next = new Map<string, Held>();
    const records: Uint8Array[] = [];
    for (const entry of entries) {
      const slot = this.slot(entry, next);
      if (slot.autofill === undefined) {
        const record = autofillRecord(entry);
        slot.autofill = record ? packed.add(JSON.stringify(record)) : null;
        yield;
      }
      if (slot.autofill !== null) records.push(slot.autofill);
    }
    this.keep(next, generation);
    return joinedPieces('[', records, ']');
  }

  // Entries gone from the state are dropped; the slots of the rest carry over.
  private keep(next: Map<string, Held>, generation: number): void {
    if (generation === this.generation) this.held = next;
  }
}
