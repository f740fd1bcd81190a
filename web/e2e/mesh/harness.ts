// Browser-test harness: the mesh module as the pages build it, driven from the test through `window.__mesh`.
// Signing goes through the page's bridge to the test host's real dispatcher.
import { loadCatalog } from '../../src/i18n/catalogs';
import { createSyncWasm } from '../../src/features/sync/bridge';
import { SYNC_ROOM } from '../../src/features/sync/constants';
import { joinMesh, pageWebRtc } from '../../src/features/sync/mesh';
import type { MeshHandle, PeerChannel } from '../../src/features/sync/peer-channel';

const lines: string[] = [];
const peers: PeerChannel[] = [];
const received: string[] = [];
let mesh: MeshHandle | undefined;

async function join(relayUrl: string, groupKeyB64: string): Promise<void> {
  await loadCatalog('en');
  mesh = await joinMesh({
    relayUrl,
    iceUrl: '',
    groupKeyB64,
    roomLabel: SYNC_ROOM,
    wasm: createSyncWasm(),
    report: (line) => lines.push(line),
    epochRooms: true,
    onPeer: async (peer) => {
      peers.push(peer);
      for (;;) received.push(await peer.channel.recv());
    },
    onStop: () => {},
  });
}

const harness = {
  join,
  lines,
  received,
  rtc: () => pageWebRtc() !== null,
  peers: () => peers.map((p) => ({ remotePubkey: p.remotePubkey, initiator: p.initiator })),
  send: (text: string) => peers[0]?.channel.send(text),
  stop: () => mesh?.stop(),
};

declare global {
  interface Window {
    __mesh?: typeof harness;
  }
}
window.__mesh = harness;
