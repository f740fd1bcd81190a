import { describe, expect, it, vi } from 'vitest';
import type { JsonText } from '../encoding/json-text';
import { MemoryCrypto, RecordingAutofill } from '../testing/memory-platform';
import { autofillProjection } from './autofill-projection';
import { emptyEntriesState, pagesPayloadOf, type EntriesState } from './entries-state';
import { EntryTexts } from './entry-texts';
import type { VaultEntry } from './entry-schema';
import { HybridClock } from './hlc';
import type { PagesPayload } from './platform-api';
import { createVaultEngine, type EntryData } from './vault-engine';

const stamp = (wall: number, counter = 0) => ({ wall, counter, node: 'node-a' });
const login = (id: string, extra: object = {}) =>
  ({
    id,
    type: 'login',
    name: `Site ${id}`,
    urls: [`https://${id}.example/login`, 'androidapp://x'],
    username: 'ann',
    password: 'pw',
    createdAt: 1,
    updatedAt: 2,
    ...extra,
  }) as VaultEntry;

function stateOf(entries: VaultEntry[], more: Partial<EntriesState> = {}): EntriesState {
  return { ...emptyEntriesState(), entries, stamps: new Map(entries.map((e, i) => [e.id, stamp(10 + i)])), ...more };
}

const sealed = { ciphertext: 'Yw==', iv: 'aQ==', wrappedDek: 'dw==', dekIv: 'ZA==' };
const STATES: [string, EntriesState][] = [
  ['no entries', emptyEntriesState()],
  [
    'logins, a card, a note, an archived login and text of every kind',
    stateOf([
      login('a', { notes: 'line\nbreak "quoted" \u2028 ünïcödé 🦊', customFields: [{ key: 'k', value: 'v' }] }),
      { id: 'c', type: 'card', name: 'Card', number: '4111', cvv: '1', tags: ['x'] } as unknown as VaultEntry,
      { id: 'n', type: 'note', name: 'Note', notes: undefined } as unknown as VaultEntry,
      login('z', { archivedAt: 5 }),
    ]),
  ],
  [
    'tombstones, settings and records that did not open',
    stateOf([login('a')], {
      tombstones: new Map([['gone', stamp(3)]]),
      settings: { 'pref.x': { hlc: stamp(4), value: { on: true } } },
      unreadable: [{ id: 'u', hlc: stamp(6), ...sealed }],
    }),
  ],
];

describe('the texts of a save', () => {
  it.each(STATES)('equal the whole state serialised: %s', (_case, state) => {
    const texts = new EntryTexts();
    expect(texts.payload(state).text).toBe(JSON.stringify(pagesPayloadOf(state)));
    expect(texts.autofill(state.entries).text).toBe(JSON.stringify(autofillProjection(state.entries)));
    // Again, from what is held.
    expect(texts.payload(state).text).toBe(JSON.stringify(pagesPayloadOf(state)));
    expect(texts.autofill(state.entries).text).toBe(JSON.stringify(autofillProjection(state.entries)));
  });

  it('follow a changed entry, a new stamp on the same entry, a deletion and an addition', () => {
    const texts = new EntryTexts();
    let state = stateOf([login('a'), login('b'), login('c')]);
    texts.payload(state);
    texts.autofill(state.entries);
    const changes: ((s: EntriesState) => EntriesState)[] = [
      (s) => ({
        ...s,
        entries: [s.entries[0]!, login('b', { password: 'new' }), s.entries[2]!],
        stamps: new Map(s.stamps).set('b', stamp(20)),
      }),
      (s) => ({ ...s, stamps: new Map(s.stamps).set('a', stamp(21)) }),
      (s) => ({
        ...s,
        entries: s.entries.filter((e) => e.id !== 'c'),
        stamps: new Map([...s.stamps].filter(([id]) => id !== 'c')),
      }),
      (s) => ({
        ...s,
        entries: [...s.entries, login('d', { archivedAt: 1 })],
        stamps: new Map(s.stamps).set('d', stamp(22)),
      }),
    ];
    for (const change of changes) {
      state = change(state);
      expect(texts.payload(state).text).toBe(JSON.stringify(pagesPayloadOf(state)));
      expect(texts.autofill(state.entries).text).toBe(JSON.stringify(autofillProjection(state.entries)));
      expect(texts.size).toBe(state.entries.length);
    }
  });
});

describe('the texts of a large vault', () => {
  const many = (n: number) => stateOf(Array.from({ length: n }, (_, i) => login(`e${i}`, { notes: 'ü'.repeat(40) })));

  it('cross as a few long pieces, and a few more after an edit', () => {
    const texts = new EntryTexts();
    let state = many(3000);
    const first = texts.payload(state);
    expect(first.text).toBe(JSON.stringify(pagesPayloadOf(state)));
    // One per entry and comma between would be 6,000.
    expect(first.pieces.length).toBeLessThan(20);
    expect(texts.autofill(state.entries).pieces.length).toBeLessThan(20);
    const entries = state.entries.slice();
    entries[1500] = login('e1500', { password: 'changed' });
    state = { ...state, entries, stamps: new Map(state.stamps).set('e1500', stamp(99)) };
    const edited = texts.payload(state);
    expect(edited.text).toBe(JSON.stringify(pagesPayloadOf(state)));
    expect(edited.pieces.length).toBeLessThanOrEqual(first.pieces.length + 4);
  });

  it('are not kept by a run that a lock overtook', () => {
    const texts = new EntryTexts();
    const state = many(50);
    for (const steps of [texts.payloadSteps(state), texts.autofillSteps(state.entries)]) {
      steps.next();
      texts.clear();
      let next = steps.next();
      while (!next.done) next = steps.next();
      expect(texts.size).toBe(0);
    }
  });
});

describe('saves through the engine where native code seals', () => {
  async function nativeEngine(warmAfterMs?: number) {
    const written: string[] = [];
    const autofill = new RecordingAutofill();
    const clock = new HybridClock('node-a', () => 1_700_000_000_000);
    const engine = createVaultEngine({
      crypto: new MemoryCrypto(),
      storage: {
        writeVaultBlob: () => Promise.reject(new Error('the pages never write the file here')),
        writeVaultEntries: async (payload: PagesPayload | JsonText) => {
          written.push('text' in payload ? payload.text : JSON.stringify(payload));
        },
      },
      autofill,
      readDecodedBlob: () => Promise.reject(new Error('not read')),
      clock: () => clock,
      ...(warmAfterMs === undefined ? {} : { warmAfterMs }),
    });
    return { engine, written, autofill };
  }
  const data = (name: string, extra: object = {}): EntryData => ({
    type: 'login',
    name,
    urls: [`https://${name}.example`],
    username: 'ann',
    password: 'pw',
    ...extra,
  });

  it('write after each edit what a full save of the same state writes', async () => {
    const { engine, written, autofill } = await nativeEngine();
    let state = await engine.importMany(emptyEntriesState(), [data('a'), data('b'), data('c'), data('d')]);
    const [a, b, c] = state.entries;
    const steps: ((s: EntriesState) => Promise<EntriesState>)[] = [
      (s) => engine.update(s, b!.id, data('b', { password: 'changed' })),
      (s) => engine.update(s, b!.id, data('b edited again', { notes: 'ünïcödé' })),
      (s) => engine.setArchived(s, [a!.id], true),
      (s) => engine.remove(s, c!.id),
      (s) => engine.add(s, data('e')),
      (s) => engine.setSetting(s, 'pref.x', 1),
    ];
    for (const step of steps) {
      state = await step(state);
      expect(written.at(-1)).toBe(JSON.stringify(pagesPayloadOf(state)));
      expect(autofill.pushes.at(-1)!.entries).toEqual(autofillProjection(state.entries));
    }
    expect(written).toHaveLength(steps.length + 1);
    expect(engine.heldTexts()).toBe(state.entries.length);
    engine.forget();
    expect(engine.heldTexts()).toBe(0);
  });

  it('serialise an opened vault ahead of its first save, and keep nothing once it is locked', async () => {
    const opened = stateOf(Array.from({ length: 40 }, (_, i) => login(`o${i}`)));
    const ticks = () => new Promise((resolve) => setTimeout(resolve, 0));
    const { engine } = await nativeEngine(0);
    engine.opened(opened, new Uint8Array(12));
    await vi.waitFor(() => expect(engine.heldTexts()).toBe(40), { timeout: 5000, interval: 1 });

    const locked = (await nativeEngine(0)).engine;
    locked.opened(opened, new Uint8Array(12));
    locked.forget();
    for (let i = 0; i < 5; i++) await ticks();
    expect(locked.heldTexts()).toBe(0);
  });
});
