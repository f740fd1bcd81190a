// What a mesh hands its caller: unauthenticated text channels to other devices, and the options that start one.
// Sync and enrolment see only these types; the relay mesh and the browser-link source live behind them.
import type { SyncWasm } from './bridge';
import type { TextChannel } from './secure-channel';

export interface PeerChannel {
  /** The peer's relay key in hex for relay peers; the browser's peer id for browser peers. */
  remotePubkey: string;
  /** Informational: callers choose their handshake roles themselves. */
  initiator: boolean;
  channel: TextChannel;
  close(): void;
  /** Messages sent but still waiting to leave (a paced relay); absent where sends leave at once. */
  pending?(): number;
}

export type StatusReport = (line: string) => void;

export interface MeshHandle {
  stop(): void;
}

/** A source of peers other than the relay (browsers linked over the browser link). */
export type PeerSource = (options: {
  onPeer: (peer: PeerChannel) => Promise<void>;
  report: StatusReport;
}) => MeshHandle;

export interface JoinMeshOptions {
  relayUrl: string;
  /** Empty: derived from the relay URL. */
  iceUrl: string;
  groupKeyB64: string;
  roomLabel: string;
  wasm: SyncWasm;
  report: StatusReport;
  epochRooms: boolean;
  onPeer: (peer: PeerChannel) => Promise<void>;
  onStop: () => void;
  peerSource?: PeerSource;
}

export type JoinMesh = (options: JoinMeshOptions) => Promise<MeshHandle>;
