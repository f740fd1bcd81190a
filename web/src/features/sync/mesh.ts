// The mesh: text channels to the other devices of a group. Devices meet on the relay in a room derived from the
// group key and then talk over a WebRTC data channel when both can, or over data sealed into relay events when one
// cannot. Browsers linked over the browser link are a second source of peers. The channels are neither
// authenticated nor encrypted: the secure channel on top of them is.
import { t } from '@lingui/core/macro';
import { invoke, listen } from '../../platform/transport';
import { DATA_CHANNEL_LABEL } from './constants';
import { errorText } from './feed';
import type { JoinMesh, JoinMeshOptions, MeshHandle, PeerChannel, PeerSource, StatusReport } from './peer-channel';
import {
  buildEvent,
  checkEvent,
  createRelaySigner,
  deriveRoomId,
  openContent,
  sealContent,
  type RelayEvent,
  type RelaySigner,
  type RelayVerifier,
} from './relay';
import { RelayConnection, type RelayConnectionOptions } from './relay-connection';
import { RELAY_EVENTS_PER_SECOND, TokenBucket } from './pacing';
import { channelEnd, PIECE_BYTES, sealedPieceLength, type ChannelEnd } from './secure-channel';

export type { JoinMesh, PeerSource } from './peer-channel';

export const HOUR_MS = 3_600_000;
export const ROOM_CHECK_EVERY_MS = 60_000;
export const HELLO_EVERY_MS = 30_000;
/** A device whose clock runs this far ahead of a peer's events is told so once. */
export const CLOCK_SKEW_LIMIT_MS = 300_000;
/** How long a browser peer closed by the page stays closed to its own frames. */
export const BROWSER_IGNORE_MS = 30_000;

/** Relayed data: chunk size in UTF-16 code units, and the bounds of what a sender may leave half-delivered. */
export const CHUNK_UNITS = 32_768;
export const MAX_CHUNKS = 2_048;
export const MAX_PARTIALS_PER_SENDER = 16;
export const PARTIAL_IDLE_MS = 60_000;
/** Event ids remembered to drop a relay's repeated deliveries and re-published events. */
export const RECENT_EVENT_IDS = 1_024;
/** Peer keys whose last delivery time is remembered after their channel closed. */
const KEYS_REMEMBERED = 1_024;
/** Delivered message numbers remembered above the highest number below which all were delivered. */
const DELIVERED_KEPT = 1_024;
/**
 * Bytes a data channel may hold unsent before texts wait in the page instead, and the level at which they go on.
 * Browsers close a channel whose send buffer overflows (Chromium at 16 MiB): a vault's pieces, sent at once, would.
 */
export const DATA_CHANNEL_HIGH_WATER = 1 << 20;
export const DATA_CHANNEL_LOW_WATER = 1 << 18;
/** The ICE list is a nicety; a silent endpoint must not hold up joining. */
export const ICE_FETCH_TIMEOUT_MS = 10_000;

const short = (key: string) => key.slice(0, 8);

// ---------------------------------------------------------------------------------------------------------------
// Relayed text framing

/** Total padded length for a text of `length` UTF-16 code units (the 8-digit length prefix included). */
export function paddedSize(length: number): number {
  const size = 8 + length;
  if (size <= 32) return 32;
  let p = 1;
  while (p < size) p *= 2;
  const step = p <= 256 ? 32 : p / 8;
  return Math.ceil(size / step) * step;
}

/** The length as 8 lowercase hex digits, the text, then "0"s up to its size bucket: the relay sees sizes coarsely. */
export function padText(text: string): string {
  const head = text.length.toString(16).padStart(8, '0');
  return head + text + '0'.repeat(paddedSize(text.length) - 8 - text.length);
}

/** The text inside a padded text; fails on one that was not made by `padText`. */
export function unpadText(padded: string): string {
  const head = padded.slice(0, 8);
  if (!/^[0-9a-f]{8}$/.test(head)) throw new Error('padded text: bad length prefix');
  const length = parseInt(head, 16);
  if (8 + length > padded.length) throw new Error('padded text: shorter than its length');
  return padded.slice(8, 8 + length);
}

/** Cuts a text into chunks of at most CHUNK_UNITS code units; an empty text is one empty chunk. */
export function chunkText(text: string): string[] {
  const chunks: string[] = [];
  for (let at = 0; at < text.length; at += CHUNK_UNITS) chunks.push(text.slice(at, at + CHUNK_UNITS));
  return chunks.length > 0 ? chunks : [''];
}

/**
 * The largest piece a secure channel seals for relayed data: framed and padded, it fills one chunk. A piece of the
 * full 32,768 bytes pads to a chunk and a half and so costs two events for what one and a third would carry.
 */
export const RELAYED_PIECE_BYTES = (() => {
  let [fits, overflows] = [4, PIECE_BYTES + 1];
  while (overflows - fits > 1) {
    const mid = (fits + overflows) >> 1;
    if (paddedSize(sealedPieceLength(mid, true)) <= CHUNK_UNITS) fits = mid;
    else overflows = mid;
  }
  return fits;
})();

export interface DataMessage {
  kind: 'data';
  to: string;
  msgId: number;
  idx: number;
  total: number;
  chunk: string;
}

const isIndex = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

/**
 * Reassembly of one sender's relayed messages. Chunks outside the bounds are dropped, a message number is delivered
 * at most once, and a sender cannot make it hold more than a few idle half-messages.
 */
export class Reassembly {
  private readonly partials = new Map<
    number,
    { total: number; chunks: (string | undefined)[]; have: number; at: number }
  >();
  // Every message number below `floor` was delivered (or given up); `delivered` holds those at or above it.
  private floor = 0;
  private readonly delivered = new Set<number>();
  private readonly now: () => number;

  constructor(now: () => number = () => Date.now()) {
    this.now = now;
  }

  /** Takes one chunk; returns the whole text when this chunk completes its message. */
  take(msgId: unknown, idx: unknown, total: unknown, chunk: unknown): string | undefined {
    if (!isIndex(msgId) || !isIndex(idx) || !isIndex(total)) return undefined;
    if (total < 1 || total > MAX_CHUNKS || idx >= total) return undefined;
    if (typeof chunk !== 'string' || chunk.length > CHUNK_UNITS) return undefined;
    if (this.wasDelivered(msgId)) return undefined;
    const now = this.now();
    this.evictIdle(now);
    let partial = this.partials.get(msgId);
    if (partial && partial.total !== total) return undefined;
    if (!partial) {
      if (this.partials.size >= MAX_PARTIALS_PER_SENDER) this.evictOldest();
      partial = { total, chunks: new Array<string | undefined>(total), have: 0, at: now };
      this.partials.set(msgId, partial);
    }
    partial.at = now;
    if (partial.chunks[idx] !== undefined) return undefined;
    partial.chunks[idx] = chunk;
    partial.have++;
    if (partial.have < partial.total) return undefined;
    this.partials.delete(msgId);
    this.markDelivered(msgId);
    return partial.chunks.join('');
  }

  /** Half-messages held right now (for tests and bounds). */
  get pending(): number {
    return this.partials.size;
  }

  evictIdle(now: number = this.now()): void {
    for (const [id, p] of this.partials) if (now - p.at >= PARTIAL_IDLE_MS) this.partials.delete(id);
  }

  private evictOldest(): void {
    let oldest: number | undefined;
    let at = Infinity;
    for (const [id, p] of this.partials)
      if (p.at < at) {
        at = p.at;
        oldest = id;
      }
    if (oldest !== undefined) this.partials.delete(oldest);
  }

  private wasDelivered(msgId: number): boolean {
    return msgId < this.floor || this.delivered.has(msgId);
  }

  private markDelivered(msgId: number): void {
    this.delivered.add(msgId);
    while (this.delivered.delete(this.floor)) this.floor++;
    if (this.delivered.size <= DELIVERED_KEPT) return;
    // A message lost on the way leaves a gap that never closes; past the bound, the gap is given up.
    const lowest = Math.min(...this.delivered);
    for (const id of this.partials.keys()) if (id < lowest) this.partials.delete(id);
    this.floor = lowest;
    while (this.delivered.delete(this.floor)) this.floor++;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// ICE list

export type IceServer = { urls: string | string[] } & Record<string, unknown>;

/** The ICE-list URL of a relay: its http(s) twin with the path "/ice-servers"; '' for a URL that does not parse. */
export function deriveIceUrl(relayUrl: string): string {
  let url: URL;
  try {
    url = new URL(relayUrl);
  } catch {
    return '';
  }
  if (url.protocol === 'ws:') url.protocol = 'http:';
  else if (url.protocol === 'wss:') url.protocol = 'https:';
  url.pathname = '/ice-servers';
  url.search = '';
  url.hash = '';
  return url.toString();
}

/** The servers of an ICE endpoint's answer: an object's `iceServers`, a list, or one value; only those with `urls`. */
export function parseIceServers(answer: unknown): IceServer[] {
  const value =
    typeof answer === 'object' && answer !== null && !Array.isArray(answer) && 'iceServers' in answer
      ? (answer as { iceServers: unknown }).iceServers
      : answer;
  const list: unknown[] = Array.isArray(value) ? value : [value];
  return list.filter((s): s is IceServer => {
    if (typeof s !== 'object' || s === null || Array.isArray(s)) return false;
    const urls = (s as { urls?: unknown }).urls;
    return typeof urls === 'string' || Array.isArray(urls);
  });
}

/** One POST without body; never fails: any failure is an empty list. */
export async function fetchIceServers(url: string, fetcher: typeof fetch = globalThis.fetch): Promise<IceServer[]> {
  if (!url) return [];
  try {
    const response = await fetcher(url, { method: 'POST', signal: AbortSignal.timeout(ICE_FETCH_TIMEOUT_MS) });
    if (!response.ok) return [];
    return parseIceServers(JSON.parse(await response.text()) as unknown);
  } catch {
    return [];
  }
}

// ---------------------------------------------------------------------------------------------------------------
// WebRTC availability

export type RtcConstructor = new (config?: RTCConfiguration) => RTCPeerConnection;

let pageRtc: RtcConstructor | null | undefined;

/** The page's peer-connection facility, when it has one that works; decided once per page. */
export function pageWebRtc(): RtcConstructor | null {
  if (pageRtc !== undefined) return pageRtc;
  const Ctor = (globalThis as { RTCPeerConnection?: RtcConstructor }).RTCPeerConnection;
  pageRtc = null;
  if (typeof Ctor === 'function') {
    try {
      new Ctor().close();
      pageRtc = Ctor;
    } catch {
      // Present but unusable (turned off by the web view): relayed data it is.
    }
  }
  return pageRtc;
}

// ---------------------------------------------------------------------------------------------------------------
// The relay mesh

type MeshMessage =
  | { kind: 'hello'; rtc: boolean }
  | { kind: 'offer' | 'answer'; to: string; sdp: string }
  | { kind: 'candidate'; to: string; candidate: RTCIceCandidateInit }
  | DataMessage;

export interface RelayMeshOptions {
  relayUrl: string;
  groupKeyB64: string;
  roomLabel: string;
  signer: RelaySigner & { verify: RelayVerifier };
  iceServers: IceServer[];
  epochRooms: boolean;
  report: StatusReport;
  onPeer: (peer: PeerChannel) => void;
  /** The relay's limit of events a second per connection; what this mesh publishes stays under it. */
  eventsPerSecond?: number;
  /** Seams for tests: the socket, the peer-connection facility (null: none), the clock. */
  openSocket?: RelayConnectionOptions['openSocket'];
  webrtc?: RtcConstructor | null;
  now?: () => number;
}

/** One relayed channel: texts padded, chunked and published as data messages to one peer. */
class RelayedPeer {
  readonly end: ChannelEnd;
  readonly reassembly: Reassembly;
  private nextMsgId = 0;
  private closed = false;
  private readonly mesh: RelayMesh;
  readonly key: string;
  /** Events signed before this second belong to an earlier channel with the same peer: replays, at best. */
  private readonly notBefore: number;

  constructor(mesh: RelayMesh, key: string, now: () => number, notBefore: number) {
    this.mesh = mesh;
    this.key = key;
    this.notBefore = notBefore;
    this.reassembly = new Reassembly(now);
    this.end = channelEnd((text) => this.send(text), RELAYED_PIECE_BYTES);
  }

  private send(text: string): void {
    if (this.closed) return;
    const chunks = chunkText(padText(text));
    const msgId = this.nextMsgId++;
    chunks.forEach((chunk, idx) =>
      this.mesh.publish({ kind: 'data', to: this.key, msgId, idx, total: chunks.length, chunk }),
    );
  }

  /** Takes one data message of an event signed at `createdAt` (seconds); delivers the text it completes. */
  receive(m: { msgId?: unknown; idx?: unknown; total?: unknown; chunk?: unknown }, createdAt: number): void {
    if (this.closed || createdAt < this.notBefore) return;
    const whole = this.reassembly.take(m.msgId, m.idx, m.total, m.chunk);
    if (whole === undefined) return;
    let text: string;
    try {
      text = unpadText(whole);
    } catch {
      return;
    }
    this.mesh.delivered(this.key, createdAt);
    this.end.push(text);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.mesh.forgetRelayed(this);
  }
}

type Outgoing = Exclude<MeshMessage, DataMessage>;

/** One WebRTC peer: signalling through the relay, then texts over the "sync" data channel. */
class RtcPeer {
  readonly key: string;
  private readonly pc: RTCPeerConnection;
  private readonly mesh: RelayMesh;
  private readonly initiator: boolean;
  private readonly queued: RTCIceCandidateInit[] = [];
  private dc: RTCDataChannel | undefined;
  private remoteSet = false;
  private ended = false;
  private handed = false;
  private gathered = 0;
  private readonly end: ChannelEnd;
  // Texts held back while the data channel's own buffer is above its high-water mark, in order.
  private readonly waiting: string[] = [];

  constructor(mesh: RelayMesh, key: string, initiator: boolean, Rtc: RtcConstructor, iceServers: IceServer[]) {
    this.mesh = mesh;
    this.key = key;
    this.initiator = initiator;
    this.pc = new Rtc({ iceServers: iceServers as RTCIceServer[] });
    this.end = channelEnd((text) => {
      if (this.dc?.readyState !== 'open') return;
      if (this.waiting.length > 0 || this.dc.bufferedAmount > DATA_CHANNEL_HIGH_WATER) this.waiting.push(text);
      else this.dc.send(text);
    });
    const prefix = `${short(key)}: `;
    this.pc.onicecandidate = (e) => {
      if (e.candidate) {
        this.gathered++;
        mesh.publish({ to: key, kind: 'candidate', candidate: e.candidate.toJSON() });
      } else {
        const n = this.gathered;
        mesh.report(t`gathered ${n} candidate(s)`);
      }
    };
    this.pc.onconnectionstatechange = () => {
      const state = this.pc.connectionState;
      mesh.report(prefix + t`conn ${state}`);
      if (state === 'failed' || state === 'closed') this.finish();
    };
    this.pc.oniceconnectionstatechange = () => {
      const state = this.pc.iceConnectionState;
      mesh.report(prefix + t`ice ${state}`);
      if (state === 'failed') this.finish();
    };
    if (initiator) this.wire(this.pc.createDataChannel(DATA_CHANNEL_LABEL));
    else this.pc.ondatachannel = (e) => this.wire(e.channel);
  }

  async offer(): Promise<void> {
    try {
      await this.pc.setLocalDescription(await this.pc.createOffer());
      this.mesh.publish({ to: this.key, kind: 'offer', sdp: this.pc.localDescription?.sdp ?? '' });
      this.mesh.report(t`offer sent`);
    } catch (e) {
      const why = errorText(e);
      this.mesh.report(t`offer error: ${why}`);
    }
  }

  async signal(m: MeshMessage): Promise<void> {
    const kind = m.kind;
    try {
      if (m.kind === 'offer') {
        this.mesh.report(t`offer received`);
        await this.pc.setRemoteDescription({ type: 'offer', sdp: String(m.sdp) });
        await this.remoteApplied();
        await this.pc.setLocalDescription(await this.pc.createAnswer());
        this.mesh.publish({ to: this.key, kind: 'answer', sdp: this.pc.localDescription?.sdp ?? '' });
        this.mesh.report(t`answer sent`);
      } else if (m.kind === 'answer') {
        await this.pc.setRemoteDescription({ type: 'answer', sdp: String(m.sdp) });
        await this.remoteApplied();
        this.mesh.report(t`answer applied`);
      } else if (m.kind === 'candidate') {
        if (typeof m.candidate !== 'object' || m.candidate === null) return;
        if (!this.remoteSet) this.queued.push(m.candidate);
        // As below: one candidate that does not apply costs one path only.
        else await this.pc.addIceCandidate(m.candidate).catch(() => {});
      }
    } catch (e) {
      const why = errorText(e);
      this.mesh.report(t`signal error (${kind}): ${why}`);
    }
  }

  private async remoteApplied(): Promise<void> {
    this.remoteSet = true;
    // A candidate that cannot be applied only costs one path; the others may still connect.
    for (const c of this.queued.splice(0)) await this.pc.addIceCandidate(c).catch(() => {});
  }

  private wire(dc: RTCDataChannel): void {
    this.dc = dc;
    dc.bufferedAmountLowThreshold = DATA_CHANNEL_LOW_WATER;
    dc.onbufferedamountlow = () => this.flush();
    dc.onopen = () => this.hand();
    dc.onmessage = (e: MessageEvent) => this.end.push(typeof e.data === 'string' ? e.data : '');
    dc.onclose = () => this.finish();
    if (dc.readyState === 'open') this.hand();
  }

  private flush(): void {
    const dc = this.dc;
    if (dc?.readyState !== 'open') return;
    while (this.waiting.length > 0 && dc.bufferedAmount <= DATA_CHANNEL_HIGH_WATER) dc.send(this.waiting.shift()!);
  }

  private hand(): void {
    if (this.handed || this.ended) return;
    this.handed = true;
    this.mesh.handOver({
      remotePubkey: this.key,
      initiator: this.initiator,
      channel: this.end,
      close: () => this.close(),
      pending: () => this.waiting.length,
    });
  }

  /** The peer is over for the mesh; its holder is not told, and its connection stays until closed. */
  finish(): void {
    if (this.ended) return;
    this.ended = true;
    this.mesh.forgetRtc(this);
    const key = short(this.key);
    this.mesh.report(t`channel closed with ${key}`);
  }

  close(): void {
    this.finish();
    this.waiting.length = 0;
    try {
      this.dc?.close();
      this.pc.close();
    } catch {
      // Already closed.
    }
  }
}

/** A mesh for one room label over one relay connection at a time. */
export class RelayMesh implements MeshHandle {
  private readonly options: RelayMeshOptions;
  private readonly now: () => number;
  private readonly rtc: RtcConstructor | null;
  private readonly connection: RelayConnection;
  private readonly known = new Set<string>();
  private readonly rtcPeers = new Map<string, RtcPeer>();
  private readonly relayPeers = new Map<string, RelayedPeer>();
  private readonly seenEvents = new Set<string>();
  // Per peer key, the signing second of the newest event that completed a delivered message; outlives the channel.
  private readonly deliveredAt = new Map<string, number>();
  private readonly roomIds = new Map<number | 'fixed', Promise<string>>();
  private listening = new Set<string>();
  private hour = 0;
  private stopped = false;
  private skewTold = false;
  private hourTimer: ReturnType<typeof setInterval> | undefined;
  private helloTimer: ReturnType<typeof setInterval> | undefined;
  private readonly bucket: TokenBucket;
  // What waits to be published: signalling first, then data, one message of each peer in turn.
  private readonly signals: Outgoing[] = [];
  private readonly outgoing = new Map<string, DataMessage[]>();
  private sending: string | undefined;
  private pumping = false;
  private awaitingAllowance = false;
  private receiving: Promise<void> = Promise.resolve();

  constructor(options: RelayMeshOptions) {
    this.options = options;
    this.now = options.now ?? (() => Date.now());
    this.rtc = options.webrtc === undefined ? pageWebRtc() : options.webrtc;
    this.bucket = new TokenBucket(options.eventsPerSecond ?? RELAY_EVENTS_PER_SECOND, this.now);
    const connection: RelayConnectionOptions = {
      url: options.relayUrl,
      rooms: () => this.listenRooms(),
      onEvent: (event) => {
        // One event at a time, in arrival order: chunks and signals depend on the order the relay kept.
        this.receiving = this.receiving
          .then(() => this.onEvent(event))
          .catch((e: unknown) => console.error('relay event dropped:', errorText(e)));
      },
      onConnected: () => this.connected(),
      report: options.report,
    };
    if (options.openSocket) connection.openSocket = options.openSocket;
    this.connection = new RelayConnection(connection);
  }

  get publicKey(): string {
    return this.options.signer.pubkeyHex;
  }

  report(line: string): void {
    this.options.report(line);
  }

  /** Connects; only a failure of this first start reaches the caller. */
  async start(): Promise<this> {
    this.hour = this.hourNow();
    await this.connection.start();
    return this;
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    if (this.hourTimer !== undefined) clearInterval(this.hourTimer);
    if (this.helloTimer !== undefined) clearInterval(this.helloTimer);
    this.hourTimer = this.helloTimer = undefined;
    for (const peer of [...this.rtcPeers.values()]) peer.close();
    for (const peer of [...this.relayPeers.values()]) peer.close();
    this.signals.length = 0;
    this.outgoing.clear();
    this.connection.stop();
  }

  /**
   * Seals, signs and sends one mesh message to the publishing room, paced under the relay's limit. Signalling goes
   * ahead of data; data goes to each peer in the order asked, the peers taking turns, so a long payload for one
   * does not hold up another.
   */
  publish(message: MeshMessage): void {
    if (this.stopped) return;
    if (message.kind === 'data') {
      const queue = this.outgoing.get(message.to);
      if (queue) queue.push(message);
      else this.outgoing.set(message.to, [message]);
    } else this.signals.push(message);
    if (!this.pumping) void this.pump();
  }

  /** Nothing being sealed or signed: the publisher waits for the relay's allowance, or has nothing to send. */
  get publisherIdle(): boolean {
    return !this.pumping || this.awaitingAllowance;
  }

  /** Data messages for this peer not yet handed to the relay. */
  backlog(key: string): number {
    return (this.outgoing.get(key)?.length ?? 0) + (this.sending === key ? 1 : 0);
  }

  private nextOutgoing(): MeshMessage | undefined {
    const signal = this.signals.shift();
    if (signal) return signal;
    const first = this.outgoing.entries().next();
    if (first.done) return undefined;
    const [key, queue] = first.value;
    const message = queue.shift()!;
    // To the back of the line: the next peer's turn.
    this.outgoing.delete(key);
    if (queue.length > 0) this.outgoing.set(key, queue);
    return message;
  }

  private async pump(): Promise<void> {
    this.pumping = true;
    try {
      for (let message = this.nextOutgoing(); message && !this.stopped; message = this.nextOutgoing()) {
        this.sending = message.kind === 'data' ? message.to : undefined;
        this.awaitingAllowance = true;
        await this.bucket.take();
        this.awaitingAllowance = false;
        if (this.stopped) return;
        try {
          const content = await sealContent(this.options.groupKeyB64, JSON.stringify(message));
          const room = await this.roomId(this.options.epochRooms ? this.hour : undefined);
          const event = await buildEvent(this.options.signer, room, content, Math.floor(this.now() / 1000));
          if (!this.stopped) this.connection.publish(event);
        } catch (e) {
          const why = errorText(e);
          this.report(t`publish failed: ${why}`);
        }
      }
    } finally {
      this.sending = undefined;
      this.pumping = false;
      this.awaitingAllowance = false;
    }
  }

  handOver(peer: PeerChannel): void {
    if (!this.stopped) this.options.onPeer(peer);
  }

  delivered(key: string, createdAt: number): void {
    const newest = Math.max(createdAt, this.deliveredAt.get(key) ?? 0);
    this.deliveredAt.delete(key);
    this.deliveredAt.set(key, newest);
    if (this.deliveredAt.size > KEYS_REMEMBERED) this.deliveredAt.delete(this.deliveredAt.keys().next().value!);
  }

  forgetRtc(peer: RtcPeer): void {
    if (this.rtcPeers.get(peer.key) !== peer) return;
    this.rtcPeers.delete(peer.key);
    this.known.delete(peer.key);
  }

  forgetRelayed(peer: RelayedPeer): void {
    if (this.relayPeers.get(peer.key) !== peer) return;
    this.relayPeers.delete(peer.key);
    this.known.delete(peer.key);
    // Chunks of a closed channel would only cost the relay's allowance.
    this.outgoing.delete(peer.key);
  }

  private hourNow(): number {
    return Math.floor(this.now() / HOUR_MS);
  }

  private roomId(hour: number | undefined): Promise<string> {
    const slot = hour ?? 'fixed';
    let id = this.roomIds.get(slot);
    if (!id) {
      id = deriveRoomId(this.options.groupKeyB64, this.options.roomLabel, hour);
      id.catch(() => this.roomIds.delete(slot));
      this.roomIds.set(slot, id);
      // Only the current and the previous hour are ever asked for again.
      for (const old of this.roomIds.keys())
        if (typeof old === 'number' && old < this.hour - 1) this.roomIds.delete(old);
    }
    return id;
  }

  private async listenRooms(): Promise<string[]> {
    const ids = this.options.epochRooms
      ? await Promise.all([this.roomId(this.hour), this.roomId(this.hour - 1)])
      : [await this.roomId(undefined)];
    this.listening = new Set(ids);
    return ids;
  }

  private hello(): void {
    this.publish({ kind: 'hello', rtc: this.rtc !== null });
  }

  private connected(): void {
    this.hello();
    if (this.helloTimer !== undefined || this.stopped) return;
    if (this.options.epochRooms) this.hourTimer = setInterval(() => void this.checkHour(), ROOM_CHECK_EVERY_MS);
    this.helloTimer = setInterval(() => {
      for (const key of [...this.known])
        if (!this.rtcPeers.has(key) && !this.relayPeers.has(key)) this.known.delete(key);
      for (const peer of this.relayPeers.values()) peer.reassembly.evictIdle();
      this.hello();
    }, HELLO_EVERY_MS);
  }

  private async checkHour(): Promise<void> {
    const hour = this.hourNow();
    if (hour === this.hour || this.stopped) return;
    this.hour = hour;
    try {
      this.connection.resubscribe(await this.listenRooms());
    } catch (e) {
      const why = errorText(e);
      this.report(t`publish failed: ${why}`);
      return;
    }
    this.hello();
  }

  private rememberEvent(id: string): void {
    this.seenEvents.add(id);
    if (this.seenEvents.size > RECENT_EVENT_IDS) this.seenEvents.delete(this.seenEvents.values().next().value!);
  }

  private async onEvent(event: RelayEvent): Promise<void> {
    if (this.stopped || typeof event !== 'object' || event === null) return;
    if (event.pubkey === this.publicKey) return;
    if (typeof event.id !== 'string' || this.seenEvents.has(event.id)) return;
    // An event of a room this mesh does not listen to is somebody else's, whatever the relay says.
    const room = Array.isArray(event.tags) ? event.tags.find((tag) => Array.isArray(tag) && tag[0] === 'd')?.[1] : '';
    if (!room || !this.listening.has(room)) return;
    if (!(await checkEvent(this.options.signer.verify, event))) {
      const from = short(typeof event.pubkey === 'string' ? event.pubkey : '');
      this.report(t`ignored bad-signature event from ${from}`);
      return;
    }
    if (this.stopped || this.seenEvents.has(event.id)) return;
    this.rememberEvent(event.id);
    this.checkClock(event.created_at);
    let message: unknown;
    try {
      message = JSON.parse(await openContent(this.options.groupKeyB64, event.content));
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null || this.stopped) return;
    await this.dispatch(event.pubkey, message as MeshMessage, Number(event.created_at) || 0);
  }

  private checkClock(createdAt: unknown): void {
    if (this.skewTold || typeof createdAt !== 'number') return;
    const ahead = this.now() - createdAt * 1000;
    if (ahead <= CLOCK_SKEW_LIMIT_MS) return;
    this.skewTold = true;
    const minutes = Math.round(ahead / 60_000);
    this.report(
      t`⚠ clock skew: this device is ~${minutes} min ahead of a peer — check its date & time, or your synced changes may be dropped`,
    );
  }

  private async dispatch(from: string, m: MeshMessage, createdAt: number): Promise<void> {
    if (m.kind === 'hello') return this.discover(from, (m as { rtc?: unknown }).rtc === true);
    if ((m as { to?: unknown }).to !== this.publicKey) return;
    if (m.kind === 'data') {
      let peer = this.relayPeers.get(from);
      if (!peer) peer = this.openRelayed(from);
      peer.receive(m, createdAt);
      return;
    }
    if (m.kind !== 'offer' && m.kind !== 'answer' && m.kind !== 'candidate') return;
    let peer = this.rtcPeers.get(from);
    if (!peer) {
      if (m.kind !== 'offer' || !this.rtc) return;
      this.known.add(from);
      peer = this.openRtc(from, false);
      if (!peer) return;
    }
    await peer.signal(m);
  }

  private discover(key: string, peerRtc: boolean): void {
    if (this.known.has(key)) return;
    this.known.add(key);
    this.hello();
    const initiator = this.publicKey < key;
    const peer = short(key);
    if (this.rtc && peerRtc) {
      if (initiator) {
        this.report(t`peer ${peer} found — initiating (webrtc)`);
        void this.openRtc(key, true)?.offer();
      } else this.report(t`peer ${peer} found — awaiting offer (webrtc)`);
    } else {
      this.report(t`peer ${peer} found — relay transport`);
      this.openRelayed(key);
    }
  }

  private openRtc(key: string, initiator: boolean): RtcPeer | undefined {
    try {
      const peer = new RtcPeer(this, key, initiator, this.rtc!, this.options.iceServers);
      this.rtcPeers.set(key, peer);
      return peer;
    } catch (e) {
      const why = errorText(e);
      this.report(t`peer setup failed: ${why}`);
      return undefined;
    }
  }

  private openRelayed(key: string): RelayedPeer {
    this.known.add(key);
    const peer = new RelayedPeer(this, key, this.now, this.deliveredAt.get(key) ?? 0);
    this.relayPeers.set(key, peer);
    this.handOver({
      remotePubkey: key,
      initiator: this.publicKey < key,
      channel: peer.end,
      close: () => peer.close(),
      pending: () => this.backlog(key),
    });
    return peer;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Joining

/** Starts a relay mesh; the default is `RelayMesh`. */
export type MeshStarter = (options: RelayMeshOptions) => Promise<MeshHandle>;

export interface JoinMeshSeams {
  join?: MeshStarter;
  fetchIce?: (url: string) => Promise<IceServer[]>;
}

const startRelayMesh: MeshStarter = (options) => new RelayMesh(options).start();

/** Joins the mesh of a room: a peer source when one is given, otherwise the relay. */
export const joinMesh = (async (options: JoinMeshOptions & JoinMeshSeams): Promise<MeshHandle> => {
  const { report } = options;
  const onPeer = (peer: PeerChannel) => {
    void Promise.resolve()
      .then(() => options.onPeer(peer))
      .catch((e: unknown) => {
        const why = errorText(e);
        report(t`peer error: ${why}`);
      });
  };
  const stopper = (inner: MeshHandle): MeshHandle => {
    let stopped = false;
    return {
      stop() {
        if (stopped) return;
        stopped = true;
        options.onStop();
        inner.stop();
      },
    };
  };
  if (options.peerSource) return stopper(options.peerSource({ onPeer: async (p) => onPeer(p), report }));

  const fetchIce = options.fetchIce ?? fetchIceServers;
  const iceServers = await fetchIce(options.iceUrl || deriveIceUrl(options.relayUrl));
  report(iceServers.length > 0 ? t`ICE: relay servers ready` : t`ICE: direct (host) only`);
  const signer = await createRelaySigner(options.wasm);
  const mesh = await (options.join ?? startRelayMesh)({
    relayUrl: options.relayUrl,
    groupKeyB64: options.groupKeyB64,
    roomLabel: options.roomLabel,
    signer,
    iceServers,
    epochRooms: options.epochRooms,
    report,
    onPeer,
  });
  return stopper(mesh);
}) satisfies JoinMesh;

// ---------------------------------------------------------------------------------------------------------------
// Browsers linked over the browser link

export interface BrowserLink {
  send(peerId: string, frame: string): Promise<unknown>;
  peers(): Promise<readonly { peerId: string; link: number }[]>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

export const pageBrowserLink: BrowserLink = {
  send: (peerId, frame) => invoke('link_sync_send', { peerId, frame }),
  peers: () => invoke('link_sync_peers'),
  listen,
};

interface LinkPayload {
  peerId: string;
  link: number;
  frame?: unknown;
}

const linkPayload = (p: unknown): LinkPayload | undefined => {
  if (typeof p !== 'object' || p === null) return undefined;
  const { peerId, link } = p as { peerId?: unknown; link?: unknown };
  return typeof peerId === 'string' && typeof link === 'number' ? (p as LinkPayload) : undefined;
};

/** Peers that are browsers linked over the browser link, one channel per browser session (its link number). */
export function createBrowserLinkPeerSource(
  link: BrowserLink = pageBrowserLink,
  now: () => number = Date.now,
): PeerSource {
  return ({ onPeer, report }) => {
    const channels = new Map<string, { link: number; end: ChannelEnd }>();
    const ignoredUntil = new Map<string, number>();
    let stopped = false;

    const ignored = (peerId: string) => (ignoredUntil.get(peerId) ?? 0) > now();

    function open(peerId: string, linkNo: number): void {
      if (stopped) return;
      const current = channels.get(peerId);
      if (current && current.link >= linkNo) return;
      if (ignored(peerId)) return;
      ignoredUntil.delete(peerId);
      const record = {
        link: linkNo,
        end: channelEnd((frame) => {
          link.send(peerId, frame).catch(() => {
            if (channels.get(peerId) === record) channels.delete(peerId);
          });
        }),
      };
      channels.set(peerId, record);
      const close = () => {
        // A superseded channel says nothing about the browser; only closing the current one keeps it out.
        if (channels.get(peerId) !== record) return;
        channels.delete(peerId);
        ignoredUntil.set(peerId, now() + BROWSER_IGNORE_MS);
      };
      void onPeer({ remotePubkey: peerId, initiator: false, channel: record.end, close });
    }

    const unlisten = [
      link.listen('link-peer-connected', (p) => {
        const m = linkPayload(p);
        if (!m || stopped) return;
        ignoredUntil.delete(m.peerId);
        const peer = short(m.peerId);
        report(t`browser ${peer} connected`);
        open(m.peerId, m.link);
      }),
      link.listen('link-peer-disconnected', (p) => {
        const m = linkPayload(p);
        if (m && channels.get(m.peerId)?.link === m.link) channels.delete(m.peerId);
      }),
      link.listen('link-sync-frame', (p) => {
        const m = linkPayload(p);
        if (!m || typeof m.frame !== 'string') return;
        if (channels.get(m.peerId)?.link !== m.link) open(m.peerId, m.link);
        // A frame of an older browser session belongs to a Noise session that is gone: never to the newer channel.
        const channel = channels.get(m.peerId);
        if (channel?.link === m.link) channel.end.push(m.frame);
      }),
    ];

    link.peers().then(
      (peers) => {
        for (const p of peers) open(p.peerId, p.link);
      },
      (e: unknown) => console.warn('browser link peers unavailable:', errorText(e)),
    );

    return {
      stop() {
        stopped = true;
        channels.clear();
        ignoredUntil.clear();
        for (const off of unlisten.splice(0)) off();
      },
    };
  };
}

export const browserLinkPeerSource: PeerSource = (options) => createBrowserLinkPeerSource()(options);
