// @vitest-environment node
// The vault code over the real command dispatcher: real sealing, real key derivation, real files.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import golden from '../../../../fixtures/vectors/golden_vault.json';
import { decodeBase64, encodeBase64 } from '../encoding/base64';
import {
  CorvaneCmd,
  cmdAutofill,
  cmdCrypto,
  cmdStorage,
  corvaneCmdAvailable,
  corvaneCmdPath,
  type CmdCrypto,
} from '../testing/corvane-cmd';
import {
  emptyEntriesPayload,
  mergeIoFromStore,
  mergeRemotePayload,
  parseEntriesPayload,
  serializeEntriesPayload,
} from './entries-payload';
import {
  emptyEntriesState,
  openEntriesPayload,
  pagesPayloadOf,
  stateFromPagesPayload,
  type EntriesState,
} from './entries-state';
import { HybridClock } from './hlc';
import { createPayloadStore, readWithSnapshotFallback } from './payload-store';
import { VAULT_FILE_NOT_PLAIN, type VaultStorage } from './platform-api';
import { makeRecoveryCode, normalizeRecoveryCode } from './recovery-code';
import { buildPasswordSlot, buildRecoverySlot, sealNewVault } from './slots';
import { createVaultEngine, type EntryData } from './vault-engine';
import {
  decodeVaultBlob,
  encodeVaultBlob,
  getPasswordSlot,
  getRecoverySlots,
  magicVersion,
  type PasswordSlot,
  type RecoverySlot,
} from './vault-file';

const available = corvaneCmdAvailable();
if (!available) console.warn(`skipping the dispatcher tests: no corvane-cmd at ${corvaneCmdPath} (set CORVANE_CMD)`);
const suite = (name: string) => (available ? name : `${name} (skipped: no corvane-cmd at ${corvaneCmdPath})`);

const PASSWORD = 'correct horse battery staple';

function slotArgs(slot: PasswordSlot | RecoverySlot, password: string) {
  return {
    password,
    saltB64: encodeBase64(slot.salt),
    slotIdB64: encodeBase64(slot.slotId),
    verifierB64: encodeBase64(slot.verifier),
    wrapIvB64: encodeBase64(slot.wrapIv),
    wrappedVekB64: encodeBase64(slot.wrappedVek),
    magicVersion: Array.from(magicVersion()),
  };
}

const reader = (storage: VaultStorage) => async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) });

/** One device's view of a vault: its storage binding, clock on a hand-set time and engine. */
function device(cmd: CorvaneCmd, crypto: CmdCrypto, vaultId: string, node: string, base: number) {
  const storage = cmdStorage(cmd, vaultId);
  const time = { offset: 0 };
  const clock = new HybridClock(node, () => base + time.offset);
  const engine = createVaultEngine({
    crypto,
    storage,
    autofill: cmdAutofill(cmd),
    readDecodedBlob: reader(storage),
    clock: () => clock,
  });
  const load = async () => (await openEntriesPayload(crypto, await engine.readEntriesPayload())).state;
  return { storage, time, clock, engine, load };
}

const byName = (state: EntriesState, name: string) => state.entries.find((e) => e.name === name);

describe.skipIf(!available)(suite('the vault engine over the real dispatcher'), () => {
  let cmd: CorvaneCmd;
  let crypto: CmdCrypto;

  beforeAll(async () => {
    cmd = await CorvaneCmd.start();
    crypto = cmdCrypto(cmd);
  });
  afterAll(async () => {
    vi.restoreAllMocks();
    await cmd?.close();
  });

  it('creates a vault, adds three entries, reopens it and merges a second copy with conflicts and a deletion', async () => {
    await crypto.generateVek();
    const code = makeRecoveryCode();
    const base = Date.now();
    const a = device(cmd, crypto, 'vault-a', 'device-a', base);
    await a.storage.writeVaultBlob(
      await sealNewVault(
        crypto,
        [await buildPasswordSlot(crypto, PASSWORD), await buildRecoverySlot(crypto, normalizeRecoveryCode(code))],
        emptyEntriesPayload(),
      ),
    );

    let stateA = emptyEntriesState();
    const entries: EntryData[] = [
      { type: 'login', name: 'Mail', urls: ['https://mail.example.com'], username: 'ann', password: 'first' },
      { type: 'note', name: 'Plans', notes: 'Café ☕ and a line\nbreak' },
      {
        type: 'card',
        name: 'Visa',
        cardholderName: 'Ann',
        number: '4111111111111111',
        expMonth: '01',
        expYear: '30',
        cvv: '123',
      },
    ];
    for (const data of entries) stateA = await a.engine.add(stateA, data);
    expect(stateA.entries.map((e) => e.name)).toEqual(['Mail', 'Plans', 'Visa']);

    // Reopen: lock, refuse a wrong password, unlock with the right one and with the recovery code as typed.
    await crypto.lock();
    await expect(crypto.isLocked()).resolves.toBe(true);
    const blob = decodeVaultBlob(await a.storage.readVaultBlob());
    await expect(crypto.unwrapVekPassword(slotArgs(getPasswordSlot(blob)!, 'wrong'))).resolves.toBe(false);
    const typed = code.toLowerCase().replace(/-/g, ' ');
    await expect(
      crypto.unwrapVekPassword(slotArgs(getRecoverySlots(blob)[0]!, normalizeRecoveryCode(typed))),
    ).resolves.toBe(true);
    await crypto.lock();
    await expect(crypto.unwrapVekPassword(slotArgs(getPasswordSlot(blob)!, PASSWORD))).resolves.toBe(true);
    const text = await readWithSnapshotFallback({ crypto, storage: a.storage }, blob);
    const reopened = (await openEntriesPayload(crypto, parseEntriesPayload(text))).state;
    expect(reopened).toEqual(stateA);

    // A second copy of the vault on another device, edited apart from the first.
    const b = device(cmd, crypto, 'vault-b', 'device-b', base);
    await b.storage.writeVaultBlob(await a.storage.readVaultBlob());
    let stateB = await b.load();
    const [mail, plans, visa] = stateA.entries.map((e) => e.id) as [string, string, string];

    a.time.offset = 1000;
    stateA = await a.engine.update(stateA, mail, { ...entries[0]!, password: 'second' } as EntryData);
    b.time.offset = 2000;
    stateB = await b.engine.update(stateB, mail, { ...entries[0]!, username: 'ann.b' } as EntryData);
    stateB = await b.engine.remove(stateB, plans);
    b.time.offset = 2500;
    stateB = await b.engine.update(stateB, visa, { ...entries[2]!, name: 'Visa (B)' } as EntryData);
    a.time.offset = 3000;
    stateA = await a.engine.update(stateA, visa, { ...entries[2]!, name: 'Visa (A)' } as EntryData);
    stateA = await a.engine.add(stateA, { type: 'note', name: 'Only on A' });

    const onChanged = vi.fn();
    const mergeInto = (target: typeof a) =>
      mergeIoFromStore({
        store: target.engine,
        witnessRemote: (stamps) => stamps.forEach((s) => target.clock.witness(s)),
        onChanged,
      });
    const remote = await b.engine.readEntriesPayload();
    const merged = await mergeRemotePayload(mergeInto(a), remote);
    expect(merged.changed).toBe(true);
    expect(onChanged).toHaveBeenCalledOnce();

    stateA = await a.load();
    expect(stateA.entries.map((e) => e.name)).toEqual(['Mail', 'Visa (A)', 'Only on A']);
    // The later edit wins whole: B's username with the password B held.
    expect(byName(stateA, 'Mail')).toMatchObject({ username: 'ann.b', password: 'first' });
    expect(stateA.tombstones.has(plans)).toBe(true);
    expect(stateA.stamps.get(mail)).toMatchObject({ wall: base + 2000, node: 'device-b' });
    expect(a.clock.wall).toBe(base + 3000);

    // The same remote again changes nothing; the other direction converges on the same entries.
    await expect(mergeRemotePayload(mergeInto(a), remote)).resolves.toMatchObject({ changed: false });
    await mergeRemotePayload(mergeInto(b), await a.engine.readEntriesPayload());
    const convergedB = await b.load();
    expect(convergedB.entries).toEqual(stateA.entries);
    expect(convergedB.tombstones).toEqual(stateA.tombstones);
  }, 120_000);

  it('saves and opens where the file lies, and leaves a file it does not recognise to the pages', async () => {
    await crypto.generateVek();
    const d = device(cmd, crypto, 'in-place', 'device-a', Date.now());
    const slot = await buildPasswordSlot(crypto, PASSWORD);
    await d.storage.writeVaultBlob(await sealNewVault(crypto, [slot], emptyEntriesPayload()));
    const first = await d.storage.readVaultBlob();
    const headLength = first.length - decodeVaultBlob(first).entriesCiphertext.length - 12;

    const pagesWrites = vi.spyOn(d.storage, 'writeVaultBlob');
    let state = await d.engine.add(emptyEntriesState(), { type: 'note', name: 'One', notes: 'first' });
    state = await d.engine.add(state, { type: 'login', name: 'Two', urls: [], username: 'ann', password: 'pw' });
    expect(pagesWrites).not.toHaveBeenCalled();
    pagesWrites.mockRestore();
    const saved = await d.storage.readVaultBlob();
    // The slots are written back byte for byte; the payload is new.
    expect(saved.subarray(0, headLength)).toEqual(first.subarray(0, headLength));
    const blob = decodeVaultBlob(saved);
    expect(blob.entriesIv).not.toEqual(decodeVaultBlob(first).entriesIv);
    expect(stateFromPagesPayload(await d.storage.openVaultEntries(blob.entriesIv)).state).toEqual(state);
    const head = (id: string) => cmd.call<{ rest: number; head: number[] }>('storage_read_vault_head', { vaultId: id });
    expect(await head('in-place')).toEqual({
      rest: blob.entriesCiphertext.length,
      head: Array.from(saved.subarray(0, headLength + 12)),
    });
    expect((await d.load()).entries).toEqual(state.entries);

    // A file that changed since the pages read it, or one that is missing, is not opened in their place.
    const stale = decodeVaultBlob(first).entriesIv;
    await expect(d.storage.openVaultEntries(stale)).rejects.toThrow(VAULT_FILE_NOT_PLAIN);
    await expect(cmdStorage(cmd, 'no-such-vault').openVaultEntries(stale)).rejects.toThrow(VAULT_FILE_NOT_PLAIN);

    // A key slot with bytes past its layout: the pages read it and write it back in its own length.
    const padded = { kind: 99, payload: new Uint8Array(130).fill(7) };
    const odd = encodeVaultBlob({ ...blob, slots: [...blob.slots, padded] });
    const longKeySlot = new Uint8Array(odd.length + 6);
    const at = 6 + 3 + 124; // after the header and the password slot
    longKeySlot.set(odd.subarray(0, at));
    longKeySlot.set(odd.subarray(at), at + 6);
    longKeySlot[7] = 0;
    longKeySlot[8] = 130;
    await d.storage.writeVaultBlob(longKeySlot);
    expect(decodeVaultBlob(longKeySlot).slots).toEqual(blob.slots.concat(padded));
    await expect(d.storage.openVaultEntries(blob.entriesIv)).rejects.toThrow(VAULT_FILE_NOT_PLAIN);
    expect(await head('in-place')).toEqual({ rest: 0, head: Array.from(longKeySlot) });
    state = await d.engine.add(state, { type: 'note', name: 'Three', notes: 'third' });
    const rewritten = await d.storage.readVaultBlob();
    expect(rewritten[8]).toBe(124);
    expect(decodeVaultBlob(rewritten).slots).toEqual(blob.slots.concat(padded));
    expect((await d.load()).entries.map((e) => e.name)).toEqual(['One', 'Two', 'Three']);
  }, 60_000);

  it('writes after each save what the whole state serialises to, on a file larger than the start a save reads', async () => {
    await crypto.generateVek();
    const a = device(cmd, crypto, 'large', 'device-a', Date.now());
    const peer = device(cmd, crypto, 'large', 'device-b', Date.now() + 5);
    await a.storage.writeVaultBlob(
      await sealNewVault(crypto, [await buildPasswordSlot(crypto, PASSWORD)], emptyEntriesPayload()),
    );
    const headLength = (file: Uint8Array) => file.length - decodeVaultBlob(file).entriesCiphertext.length - 12;
    // Past a megabyte of payload, so that the file's start a save reads holds its slots and not its entries.
    const notes = 'Recovery codes are in the safe. '.repeat(40);
    const many = Array.from({ length: 1200 }, (_, i) => ({ type: 'note' as const, name: `Note ${i}`, notes }));
    let state = await a.engine.importMany(emptyEntriesState(), many);
    expect((await a.storage.readVaultBlob()).length).toBeGreaterThan(1_100_000);
    const [first, second] = state.entries;
    // Each step: what happens on another device first (if anything), then the save on this one.
    const steps: [string, (() => Promise<unknown>) | null, (s: EntriesState) => Promise<EntriesState>][] = [
      ['an edit', null, (s) => a.engine.update(s, first!.id, { type: 'note', name: 'Edited', notes: 'changed' })],
      [
        'an addition',
        null,
        (s) => a.engine.add(s, { type: 'login', name: 'New', urls: [], username: 'u', password: 'p' }),
      ],
      ['a deletion', null, (s) => a.engine.remove(s, second!.id)],
      [
        'text of every kind',
        null,
        (s) => a.engine.update(s, first!.id, { type: 'note', name: 'ünï 🦊 \u2028 "q"', notes: '' }),
      ],
      [
        "a peer's change merged",
        async () => peer.engine.add(await peer.load(), { type: 'note', name: 'From the peer', notes: 'theirs' }),
        (s) => a.engine.update(s, first!.id, { type: 'note', name: 'Edited after the peer', notes: '' }),
      ],
    ];
    // Compared as one verdict: a diff of megabytes would take longer than the test.
    const same = (x: Uint8Array | null, y: Uint8Array) =>
      x !== null && x.length === y.length && x.every((b, i) => b === y[i]);
    for (const [what, elsewhere, save] of steps) {
      await elsewhere?.();
      const before = await a.storage.readVaultBlob();
      state = await save(state);
      const after = await a.storage.readVaultBlob();
      const blob = decodeVaultBlob(after);
      const opened = await a.storage.openVaultEntries(blob.entriesIv);
      expect(JSON.stringify(opened), what).toBe(JSON.stringify(pagesPayloadOf(state)));
      expect(same(after.subarray(0, headLength(after)), before.subarray(0, headLength(before))), what).toBe(true);
      expect(same(await a.storage.readVaultBackup(), before), what).toBe(true);
    }
    expect(state.entries.map((e) => e.name)).toContain('From the peer');
    expect(JSON.stringify((await a.load()).entries)).toBe(JSON.stringify(state.entries));
  }, 120_000);

  it('opens the golden vault through the real dispatcher to its known entries', async () => {
    const storage = cmdStorage(cmd, 'golden');
    await storage.writeVaultBlob(decodeBase64(golden.fileB64));
    const blob = decodeVaultBlob(await storage.readVaultBlob());
    await crypto.lock();
    await expect(crypto.unwrapVekPassword(slotArgs(getPasswordSlot(blob)!, golden.password))).resolves.toBe(true);
    await expect(crypto.exportVek()).resolves.toBe(golden.vekB64);
    await crypto.lock();
    const typed = golden.recoveryCode.toLowerCase();
    await expect(
      crypto.unwrapVekPassword(slotArgs(getRecoverySlots(blob)[0]!, normalizeRecoveryCode(typed))),
    ).resolves.toBe(true);

    const payload = await createPayloadStore({
      crypto,
      storage,
      readDecodedBlob: reader(storage),
    }).readEntriesPayload();
    expect(serializeEntriesPayload(payload)).toBe(golden.entriesPayload);
    const { state, unreadableCount } = await openEntriesPayload(crypto, payload);
    expect(unreadableCount).toBe(0);
    expect(state.entries).toEqual(golden.entries.map((e) => ({ id: e.id, ...JSON.parse(e.plaintext) })));

    // Opened in one pass, the file gives the same state; sealed in one pass and read back, the same payload.
    const opened = stateFromPagesPayload(await crypto.openEntries(blob.entriesIv, blob.entriesCiphertext));
    expect(opened.state).toEqual(state);
    const resealed = await crypto.sealEntries(pagesPayloadOf(state));
    const text = await crypto.decryptWithVek(resealed.iv, encodeBase64(resealed.ciphertext));
    const again = parseEntriesPayload(text);
    expect(again.entries.map(({ id, hlc }) => ({ id, hlc }))).toEqual(
      payload.entries.map(({ id, hlc }) => ({ id, hlc })),
    );
    expect(again.entries[0]!.wrappedDek).not.toBe(payload.entries[0]!.wrappedDek);
    expect({ ...again, entries: [] }).toEqual({ ...payload, entries: [] });
    expect((await openEntriesPayload(crypto, again)).state).toEqual(state);
  }, 60_000);
});
