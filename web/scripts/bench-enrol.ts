// Figure for enrolment through the project's relay on 127.0.0.1: an inviting device and a joining one, each with its
// own real dispatcher, from the joiner's "Join" to its vault file opened with its password (the approval given at
// once). The two key derivations (the joiner's password slot, and unlocking with it) are timed apart and left out.
// Relayed transport only (Node has no WebRTC): the vault crosses in paced chunks, so its size sets the time.
//   npx vite-node scripts/bench-enrol.ts [ENTRIES...]     (default: 100 and 10000)
import WebSocket from 'ws';
import { startRelay } from '../../tools/relay/relay.mjs';
import { decodeBase64, encodeBase64 } from '../src/core/encoding/base64';
import { CorvaneCmd, cmdCrypto, corvaneCmdAvailable, corvaneCmdPath } from '../src/core/testing/corvane-cmd';
import { decodeVaultBlob, getPasswordSlot, magicVersion, type EntriesPayload } from '../src/core/vault';
import { loadCatalog } from '../src/i18n/catalogs';
import { createSyncWasm } from '../src/features/sync/bridge';
import { createEnrollControl } from '../src/features/sync/enroll-control';
import { createSyncFeed, type SyncEvent, type SyncFeed } from '../src/features/sync/feed';
import { groupKeyOf } from '../src/features/sync/group-store';
import { joinMesh } from '../src/features/sync/mesh';
import { randomToken, type Roster } from '../src/features/sync/roster';

const PASSWORD = 'correct horse battery staple';

const jsonArgs = (args?: object) =>
  args && Object.fromEntries(Object.entries(args).map(([k, v]) => [k, v instanceof Uint8Array ? Array.from(v) : v]));

function memoryMeta() {
  const values = new Map<string, unknown>();
  return {
    values,
    getMeta: async (key: string) => structuredClone(values.get(key)),
    setMeta: async (key: string, value: unknown) => void values.set(key, structuredClone(value)),
    removeMeta: async (key: string) => void values.delete(key),
  };
}

function next<K extends SyncEvent['kind']>(feed: SyncFeed, kind: K): Promise<Extract<SyncEvent, { kind: K }>> {
  return new Promise((resolve) => {
    const stop = feed.onEvent((event) => {
      if (event.kind !== kind) return;
      stop();
      resolve(event as Extract<SyncEvent, { kind: K }>);
    });
  });
}

async function enrolOnce(cmds: CorvaneCmd[], relayUrl: string, count: number): Promise<string> {
  const [inv, joi] = cmds as [CorvaneCmd, CorvaneCmd];
  await joi.call('crypto_lock').catch(() => {});
  const device = async (cmd: CorvaneCmd) => {
    const wasm = createSyncWasm((c, args) => cmd.call(c, jsonArgs(args)));
    const feed = createSyncFeed();
    const meta = memoryMeta();
    const keys = await wasm.handshake_generate_keypair();
    const control = createEnrollControl({
      wasm,
      feed,
      deviceKeypair: async () => keys,
      joinMesh,
      storage: meta,
      now: Date.now,
    });
    return { wasm, feed, meta, keys, control };
  };
  const inviter = await device(inv);
  const joiner = await device(joi);
  const record = (publicKey: string, label: string) => ({
    id: `node-${label}`,
    publicKey,
    label,
    addedAt: Date.now(),
    hlc: { wall: Date.now(), counter: 0, node: `node-${label}` },
  });
  const roster: Roster = { devices: [record(inviter.keys.publicKey, 'Inviter')], revoked: [] };
  const groupKeyB64 = randomToken();
  inviter.meta.values.set('active-vault', 'v1');
  inviter.meta.values.set(groupKeyOf('v1'), { groupKey: groupKeyB64, roster });

  // The inviter's vault: its key, password slot and entries of 1 KiB sealed for real.
  await inv.call('crypto_generate_vek');
  const saltB64 = await inv.call<string>('crypto_generate_salt');
  const slotIdB64 = await inv.call<string>('crypto_generate_slot_id');
  const wrapStarted = performance.now();
  const wrapped = await inv.call<{ verifier: string }>('crypto_wrap_vek_password', {
    password: PASSWORD,
    saltB64,
    slotIdB64,
    magicVersion: Array.from(magicVersion()),
  });
  const derivation = performance.now() - wrapStarted;
  const crypto = cmdCrypto(inv);
  const sealed = await crypto.encryptEntries(
    Array.from({ length: count }, (_, i) => JSON.stringify({ type: 'note', name: `n${i}`, notes: 'x'.repeat(984) })),
  );
  const entries: EntriesPayload = {
    entries: sealed.map((s, i) => ({ id: `entry-${i}`, ...s, hlc: { wall: Date.now(), counter: i, node: 'inv' } })),
    tombstones: [],
  };
  const psk = randomToken();
  const invite = inviter.control.startEnrollInvite({
    relayUrl,
    groupKeyB64,
    psk,
    roster,
    entries,
    passwordCheck: { saltB64, slotIdB64, verifierB64: wrapped.verifier },
  });
  await invite;
  // The user confirms at once: the time to compare the codes is not the program's.
  const approval = next(inviter.feed, 'enroll-approval').then(() => inviter.control.approveEnrollment(true));
  const joined = next(joiner.feed, 'joined');
  const started = performance.now();
  await joiner.control.startEnrollJoin({
    relayUrl,
    groupKeyB64,
    psk,
    inviterPub: inviter.keys.publicKey,
    ownEntry: record(joiner.keys.publicKey, 'Joiner'),
    password: PASSWORD,
    exp: undefined,
  });
  const got = await joined;
  await approval;
  // The joiner unlocks its new file with its password and opens the entries.
  const blob = decodeVaultBlob(decodeBase64(got.vaultBlobB64));
  const slot = getPasswordSlot(blob)!;
  await joi.call('crypto_unwrap_vek_password', {
    password: PASSWORD,
    saltB64: encodeBase64(slot.salt),
    slotIdB64: encodeBase64(slot.slotId),
    verifierB64: encodeBase64(slot.verifier),
    wrapIvB64: encodeBase64(slot.wrapIv),
    wrappedVekB64: encodeBase64(slot.wrappedVek),
    magicVersion: Array.from(magicVersion()),
  });
  const opened = (await cmdCrypto(joi).openEntries(blob.entriesIv, blob.entriesCiphertext)) as { entries: unknown[] };
  const total = performance.now() - started;
  inviter.control.stopEnrollment();
  joiner.control.stopEnrollment();
  if (opened.entries.length !== count) throw new Error(`the joiner opened ${opened.entries.length} entries`);
  return (
    `enrolment of a ${count}-entry vault, "Join" to the unlocked joiner: ${total.toFixed(0)} ms, ` +
    `${(total - 2 * derivation).toFixed(0)} ms without the two key derivations (~${derivation.toFixed(0)} ms each; ` +
    `budget 5000 ms)`
  );
}

async function main(): Promise<void> {
  if (!corvaneCmdAvailable()) {
    console.log(`enrolment: skipped (no corvane-cmd at ${corvaneCmdPath})`);
    return;
  }
  (globalThis as { WebSocket?: unknown }).WebSocket ??= WebSocket;
  await loadCatalog('en');
  const sizes = process.argv
    .slice(2)
    .map(Number)
    .filter((n) => n > 0);
  const relay = await startRelay();
  const cmds = await Promise.all([CorvaneCmd.start(), CorvaneCmd.start()]);
  try {
    for (const count of sizes.length ? sizes : [100, 10_000]) console.log(await enrolOnce(cmds, relay.url, count));
  } finally {
    await Promise.all(cmds.map((cmd) => cmd.close()));
    await relay.close();
  }
}

await main();
