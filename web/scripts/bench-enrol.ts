// Figure for enrolment through the project's relay on 127.0.0.1: an inviting device and a joining one, each with its
// own real dispatcher, from the joiner's "Join" to its vault file opened with its password (the approval given at
// once). The two key derivations (the joiner's password slot, and unlocking with it) are timed apart and left out.
// Relayed transport only (Node has no WebRTC): the vault crosses in paced chunks, so its size sets the time.
//   npx vite-node scripts/bench-enrol.ts [ENTRIES...]     (default: 100 and 10000)
import WebSocket from 'ws';
import { startRelay, type Relay } from '../../tools/relay/relay.mjs';
import { encodeBase64 } from '../src/core/encoding/base64';
import { CorvaneCmd, cmdCrypto, corvaneCmdAvailable, corvaneCmdPath } from '../src/core/testing/corvane-cmd';
import { decodeVaultBlob, getPasswordSlot, magicVersion, type EntriesPayload } from '../src/core/vault';
import { loadCatalog } from '../src/i18n/catalogs';
import { groupKeyOf } from '../src/features/sync/group-store';
import { CHUNK_UNITS, joinMesh } from '../src/features/sync/mesh';
import { RELAY_EVENTS_PER_SECOND } from '../src/features/sync/pacing';
import { encodeBundle, randomToken, type Roster } from '../src/features/sync/roster';
import { cmdEnrolDevice, deviceRecord, nextEvent } from '../src/features/sync/testing/devices-over-cmd';

const PASSWORD = 'correct horse battery staple';

async function enrolOnce(cmds: CorvaneCmd[], relay: Relay, count: number): Promise<string> {
  const relayUrl = relay.url;
  const [inv, joi] = cmds as [CorvaneCmd, CorvaneCmd];
  await joi.call('crypto_lock').catch(() => {});
  const device = (cmd: CorvaneCmd) => cmdEnrolDevice(cmd, joinMesh, Date.now);
  const inviter = await device(inv);
  const joiner = await device(joi);
  const roster: Roster = { devices: [deviceRecord(inviter, 'Inviter', Date.now())], revoked: [] };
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
  const approval = nextEvent(inviter, 'enroll-approval').then(() => inviter.control.approveEnrollment(true));
  const joined = nextEvent(joiner, 'joined');
  const eventsBefore = relay.stats.accepted;
  const started = performance.now();
  await joiner.control.startEnrollJoin({
    relayUrl,
    groupKeyB64,
    psk,
    inviterPub: inviter.keys.publicKey,
    ownEntry: deviceRecord(joiner, 'Joiner', Date.now()),
    password: PASSWORD,
    exp: undefined,
  });
  const got = await joined;
  await approval;
  // The joiner unlocks its new file with its password and opens the entries.
  const blob = decodeVaultBlob(got.vaultBlob);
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
  const events = relay.stats.accepted - eventsBefore;
  // The fewest events the rules allow for the vault: Base64 of the bundle sealed (its bytes and a tag per piece at
  // least), 32,768 characters to a chunk, a chunk to an event.
  const bundleBytes = new TextEncoder().encode(
    encodeBundle({
      vek: 'x'.repeat(44),
      roster,
      entries,
      primaryPasswordCheck: { saltB64, slotIdB64, verifierB64: wrapped.verifier },
    }),
  ).length;
  const least = Math.ceil((Math.ceil((bundleBytes + 16) / 3) * 4) / CHUNK_UNITS);
  inviter.control.stopEnrollment();
  joiner.control.stopEnrollment();
  if (opened.entries.length !== count) throw new Error(`the joiner opened ${opened.entries.length} entries`);
  return (
    `enrolment of a ${count}-entry vault, "Join" to the unlocked joiner: ${total.toFixed(0)} ms, ` +
    `${(total - 2 * derivation).toFixed(0)} ms without the two key derivations (~${derivation.toFixed(0)} ms each; ` +
    `budget 5000 ms); ${events} relay events (the bundle of ${(bundleBytes / 1e6).toFixed(1)} MB takes no fewer ` +
    `than ${least}, ${(least / RELAY_EVENTS_PER_SECOND).toFixed(1)} s at the relay's ${RELAY_EVENTS_PER_SECOND} a second)`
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
    for (const count of sizes.length ? sizes : [100, 10_000]) console.log(await enrolOnce(cmds, relay, count));
  } finally {
    await Promise.all(cmds.map((cmd) => cmd.close()));
    await relay.close();
  }
}

await main();
