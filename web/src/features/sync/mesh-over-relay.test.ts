// @vitest-environment node
// Two meshes, each signing with its own real dispatcher, meeting on the relay program: the ICE list it serves,
// discovery, and a long text carried as relayed data while the relay delivers every event twice.
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../../core/testing/corvane-cmd';
import { loadCatalog } from '../../i18n/catalogs';
import { createSyncWasm } from './bridge';
import { SYNC_ROOM } from './constants';
import { joinMesh } from './mesh';
import type { MeshHandle, PeerChannel } from './peer-channel';
import { randomToken } from './roster';
import { timeout } from './secure-channel';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the mesh relay test: no corvane-cmd at ${corvaneCmdPath}`);

const relayMain = fileURLToPath(new URL('../../../../tools/relay/main.mjs', import.meta.url));

suite('two meshes on the relay program', { timeout: 60_000 }, () => {
  let cmdA: CorvaneCmd;
  let cmdB: CorvaneCmd;
  let relay: ChildProcess;
  let relayUrl: string;
  let dir: string;
  const meshes: MeshHandle[] = [];

  beforeAll(async () => {
    await loadCatalog('en');
    // The page's WebSocket; node has none of its own before version 22.
    vi.stubGlobal('WebSocket', WebSocket);
    [cmdA, cmdB] = await Promise.all([CorvaneCmd.start(), CorvaneCmd.start()]);
    dir = await mkdtemp(join(tmpdir(), 'corvane-mesh-'));
    await writeFile(join(dir, 'ice.json'), JSON.stringify([{ urls: 'stun:127.0.0.1:3478' }]));
    relay = spawn(
      process.execPath,
      [relayMain, '--port', '0', '--quiet', '--duplicate', '--ice-servers', join(dir, 'ice.json')],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    const [line] = (await once(relay.stdout!.setEncoding('utf8'), 'data')) as [string];
    relayUrl = /listening on (\S+)/.exec(line)![1]!;
  });
  afterAll(async () => {
    for (const m of meshes) m.stop();
    vi.unstubAllGlobals();
    if (relay && relay.exitCode === null) {
      relay.kill('SIGTERM');
      await once(relay, 'exit');
    }
    await Promise.all([cmdA?.close(), cmdB?.close()]);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  async function joinGroup(cmd: CorvaneCmd, groupKeyB64: string) {
    const lines: string[] = [];
    let found!: (p: PeerChannel) => void;
    const peer = new Promise<PeerChannel>((resolve) => (found = resolve));
    const stopped = vi.fn();
    const mesh = await joinMesh({
      relayUrl,
      iceUrl: '',
      groupKeyB64,
      roomLabel: SYNC_ROOM,
      wasm: createSyncWasm((c, args) => cmd.call(c, args)),
      report: (l) => lines.push(l),
      epochRooms: true,
      onPeer: async (p) => found(p),
      onStop: stopped,
    });
    meshes.push(mesh);
    return { mesh, lines, peer, stopped };
  }

  it('finds the other device and carries texts over relayed data, each once', async () => {
    const groupKey = randomToken();
    const a = await joinGroup(cmdA, groupKey);
    const b = await joinGroup(cmdB, groupKey);
    const [pa, pb] = await timeout(Promise.all([a.peer, b.peer]), 20_000, 'discovery');
    expect(pa.initiator).not.toBe(pb.initiator);
    expect(a.lines[0]).toBe('ICE: relay servers ready');
    expect(a.lines).toContain(`relay connected (${new URL(relayUrl).host})`);
    expect(a.lines.some((l) => l.endsWith('found — relay transport'))).toBe(true);

    const long = 'ünïcode ✓ '.repeat(7_000);
    pa.channel.send(long);
    pa.channel.send('after the long one');
    pb.channel.send('the other way');
    expect(await timeout(pb.channel.recv(), 20_000, 'the long text')).toBe(long);
    expect(await timeout(pb.channel.recv(), 20_000, 'the second text')).toBe('after the long one');
    expect(await timeout(pa.channel.recv(), 20_000, 'the reply')).toBe('the other way');
    // The relay sent everything twice; nothing more arrives.
    const extra = await Promise.race([pb.channel.recv(), new Promise((r) => setTimeout(() => r('none'), 500))]);
    expect(extra).toBe('none');

    a.mesh.stop();
    a.mesh.stop();
    expect(a.stopped).toHaveBeenCalledOnce();
    b.mesh.stop();
  });

  it('keeps two groups on one relay apart', async () => {
    const a = await joinGroup(cmdA, randomToken());
    const b = await joinGroup(cmdB, randomToken());
    const met = await Promise.race([
      Promise.any([a.peer, b.peer]).then(() => 'met'),
      new Promise((r) => setTimeout(() => r('apart'), 1_500)),
    ]);
    expect(met).toBe('apart');
    a.mesh.stop();
    b.mesh.stop();
  });
});
