// @vitest-environment node
// Two devices, each with its own real dispatcher, meeting on the relay program: real BIP-340 event signatures and
// Ed25519 roster signatures, sealed content, and a relay record that holds none of the secrets that travelled.
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../../core/testing/corvane-cmd';
import { loadCatalog } from '../../i18n/catalogs';
import { createSyncWasm, type SyncWasm } from './bridge';
import { ENROLL_ROOM } from './constants';
import {
  buildEvent,
  checkEvent,
  createRelaySigner,
  deriveRoomId,
  openContent,
  openRelaySubscription,
  sealContent,
  toHex,
  type RelayEvent,
  type RelaySocket,
} from './relay';
import { encodeBundle, filterIncomingRoster, randomToken, signRecord, type RosterDevice } from './roster';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the relay test: no corvane-cmd at ${corvaneCmdPath}`);

const relayMain = fileURLToPath(new URL('../../../../tools/relay/main.mjs', import.meta.url));

suite('two devices on the relay program', { timeout: 60_000 }, () => {
  let cmdA: CorvaneCmd;
  let cmdB: CorvaneCmd;
  let a: SyncWasm;
  let b: SyncWasm;
  let relay: ChildProcess;
  let relayUrl: string;
  let dir: string;
  const sockets: WebSocket[] = [];

  beforeAll(async () => {
    await loadCatalog('en');
    [cmdA, cmdB] = await Promise.all([CorvaneCmd.start(), CorvaneCmd.start()]);
    a = createSyncWasm((cmd, args) => cmdA.call(cmd, args));
    b = createSyncWasm((cmd, args) => cmdB.call(cmd, args));
    dir = await mkdtemp(join(tmpdir(), 'corvane-relay-'));
    relay = spawn(process.execPath, [relayMain, '--port', '0', '--quiet', '--record', join(dir, 'record.jsonl')], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const [line] = (await once(relay.stdout!.setEncoding('utf8'), 'data')) as [string];
    relayUrl = /listening on (\S+)/.exec(line)![1]!;
  });
  afterAll(async () => {
    for (const s of sockets) s.terminate();
    if (relay && relay.exitCode === null) {
      relay.kill('SIGTERM');
      await once(relay, 'exit');
    }
    await Promise.all([cmdA?.close(), cmdB?.close()]);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  function subscribe(roomId: string, onEvent: (e: RelayEvent) => void) {
    const ws = new WebSocket(relayUrl);
    sockets.push(ws);
    const lines: string[] = [];
    let opened!: () => void;
    const open = new Promise<void>((resolve) => (opened = resolve));
    const sub = openRelaySubscription(ws as unknown as RelaySocket, [roomId], onEvent, () => opened(), {
      report: (l) => lines.push(l),
    });
    return { sub, open, lines };
  }

  it('carries a sealed, signed event from one device to the other and keeps no secret', async () => {
    const groupKey = randomToken();
    const psk = randomToken();
    const password = 'correct horse battery staple 7';
    const room = await deriveRoomId(groupKey, ENROLL_ROOM, 493_000);
    const [signerA, signerB] = await Promise.all([createRelaySigner(a), createRelaySigner(b)]);
    expect(signerA.pubkeyHex).toMatch(/^[0-9a-f]{64}$/);

    const received: RelayEvent[] = [];
    let arrived!: () => void;
    const got = new Promise<void>((resolve) => (arrived = resolve));
    const listener = subscribe(room, (e) => (received.push(e), arrived()));
    const sender = subscribe(room, () => {});
    await Promise.all([listener.open, sender.open]);

    const vek = await cmdA.call<string>('crypto_generate_vek');
    const bundle = encodeBundle({
      vek,
      roster: { devices: [], revoked: [] },
      entries: { entries: [], tombstones: [] },
    });
    const plaintext = JSON.stringify({ bundle, psk, groupKey, password });
    const event = await buildEvent(
      signerA,
      room,
      await sealContent(groupKey, plaintext),
      Math.floor(Date.now() / 1000),
    );
    expect(event.sig).toMatch(/^[0-9a-f]{128}$/);
    // The two connections are separate, so the listener's REQ may reach the relay after a first EVENT: send again
    // until it arrives.
    sender.sub.publish(event);
    const again = setInterval(() => sender.sub.publish(event), 200);
    await got.finally(() => clearInterval(again));

    const [e] = received;
    expect(await checkEvent(signerB.verify, e!)).toBe(true);
    expect(await openContent(groupKey, e!.content)).toBe(plaintext);
    // Another key's signature over the same id fails the check.
    expect(await checkEvent(signerB.verify, { ...e!, sig: await signerB.sign(e!.id) })).toBe(false);
    expect(listener.lines).toEqual([]);

    const record = await readFile(join(dir, 'record.jsonl'), 'utf8');
    for (const line of record.trim().split('\n')) expect(JSON.parse(line)).toEqual(event);
    const hexOf = (b64: string) => toHex(Uint8Array.from(Buffer.from(b64, 'base64')));
    for (const secret of [vek, psk, groupKey, password, hexOf(vek), hexOf(psk), hexOf(groupKey)])
      expect(record).not.toContain(secret);
  });

  it('reports a refusing relay once per reason', async () => {
    const room = await deriveRoomId(randomToken(), ENROLL_ROOM);
    const sender = subscribe(room, () => {});
    await sender.open;
    const signer = await createRelaySigner(a);
    const bad = { ...(await buildEvent(signer, room, 'x', 1)), kind: 1 };
    sender.sub.publish(bad);
    sender.sub.publish(bad);
    await expect.poll(() => sender.lines.length).toBeGreaterThan(0);
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(sender.lines).toEqual(['relay refused our events: blocked: only kind 20000 is carried']);
  });

  it('keeps a roster record signed on one device and drops it altered, as the other checks it', async () => {
    const key = await a.roster_sig_generate_key();
    const record: RosterDevice = {
      id: 'device-a',
      publicKey: 'pk',
      label: 'Laptop',
      addedAt: 5,
      hlc: { wall: 7, counter: 0, node: 'device-a' },
    };
    const signed = await signRecord(record, key.publicKey, (m) => a.roster_sign(key.secretKey, m));
    const valid = (r: RosterDevice) =>
      b.roster_verify(
        r.sigKey!,
        JSON.stringify([
          r.id,
          r.publicKey,
          r.sigKey,
          r.admissionKey ?? '',
          r.addedAt,
          r.hlc.wall,
          r.hlc.counter,
          r.hlc.node,
        ]),
        r.sig!,
      );
    const incoming = {
      devices: [signed, { ...signed, addedAt: 6 }, { ...signed, label: 'renamed' }],
      revoked: [],
    };
    const kept = await filterIncomingRoster({ devices: [], revoked: [] }, incoming, valid, () => false);
    // The label is not covered by the signature; the id and addedAt are.
    expect(kept.devices.map((d) => [d.label, d.addedAt])).toEqual([
      ['Laptop', 5],
      ['renamed', 5],
    ]);
  });
});
