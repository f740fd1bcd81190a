// The secure channel over a peer channel: a Noise handshake driven message by message through the native session
// registry, then texts sealed with that session, cut into pieces that each fit one Noise transport message.
import { t } from '@lingui/core/macro';
import { LARGE_ARGUMENTS } from '../../platform/transport';
import type { HandshakeStart, SyncWasm } from './bridge';

/** A text channel between two devices, neither authenticated nor encrypted. */
export interface TextChannel {
  send(text: string): void;
  /**
   * The most UTF-8 bytes a sealed piece should carry on this transport, where that is below PIECE_BYTES: a relayed
   * channel pays per chunk, and a piece that just overflows one costs two. Receivers take pieces of any size.
   */
  readonly pieceBytes?: number;
  /** The next received text; waits for ever on a dead channel, so callers race it against a timeout. */
  recv(): Promise<string>;
}

/** A channel that delivers what is pushed into it: the receiving half of a peer transport. */
export interface ChannelEnd extends TextChannel {
  push(text: string): void;
}

export function channelEnd(send: (text: string) => void, pieceBytes?: number): ChannelEnd {
  const queue: string[] = [];
  let waiting: ((text: string) => void) | undefined;
  return {
    send,
    ...(pieceBytes === undefined ? {} : { pieceBytes }),
    push(text) {
      const w = waiting;
      waiting = undefined;
      if (w) w(text);
      else queue.push(text);
    },
    recv() {
      if (queue.length > 0) return Promise.resolve(queue.shift()!);
      return new Promise((resolve) => (waiting = resolve));
    },
  };
}

/** Two channel ends wired to each other. */
export function channelPair(): [ChannelEnd, ChannelEnd] {
  const a: ChannelEnd = channelEnd((text) => b.push(text));
  const b: ChannelEnd = channelEnd((text) => a.push(text));
  return [a, b];
}

/** The promise's outcome, or "{label} timed out" when `ms` pass first; the timer is always cleared. */
export function timeout<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(t`${label} timed out`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

/** Reads the peer's handshake messages and sends the replies until the pattern is done. */
export async function runHandshake(wasm: SyncWasm, channel: TextChannel, sessionId: number): Promise<void> {
  for (;;) {
    const step = await wasm.handshake_read(sessionId, await channel.recv());
    if (step.message !== null) channel.send(step.message);
    if (step.done) return;
  }
}

export interface HandshakeResult {
  sessionId: number;
  remoteStatic: string;
}

/**
 * Tracks the session a handshake opens so that it is closed when the handshake fails or is abandoned: a registry
 * entry outlives the page's interest in it otherwise, holding its keys until the program ends.
 */
class SessionGuard {
  private id: number | undefined;
  private abandoned = false;
  private readonly wasm: SyncWasm;
  constructor(wasm: SyncWasm) {
    this.wasm = wasm;
  }
  hold(id: number): number {
    this.id = id;
    if (this.abandoned) {
      this.release();
      throw new Error('handshake abandoned');
    }
    return id;
  }
  release(): void {
    this.abandoned = true;
    const id = this.id;
    this.id = undefined;
    if (id !== undefined) void this.wasm.handshake_close(id).catch(() => {});
  }
}

async function drive(wasm: SyncWasm, guard: SessionGuard, body: () => Promise<number>): Promise<HandshakeResult> {
  try {
    const sessionId = await body();
    return { sessionId, remoteStatic: await wasm.handshake_remote_static(sessionId) };
  } catch (e) {
    guard.release();
    throw e;
  }
}

/** Starts as initiator (`start` is a KK or XXpsk3 initiator start), sends message 1 and drives to the end. */
export function initiate(
  wasm: SyncWasm,
  channel: TextChannel,
  start: () => Promise<HandshakeStart>,
  guard: SessionGuard = new SessionGuard(wasm),
): Promise<HandshakeResult> {
  return drive(wasm, guard, async () => {
    const { sessionId, message } = await start();
    guard.hold(sessionId);
    channel.send(message);
    await runHandshake(wasm, channel, sessionId);
    return sessionId;
  });
}

/** Starts as responder (`start` returns the session id of a KK or XXpsk3 responder) and drives to the end. */
export function respond(
  wasm: SyncWasm,
  channel: TextChannel,
  start: () => Promise<number>,
  guard: SessionGuard = new SessionGuard(wasm),
): Promise<HandshakeResult> {
  return drive(wasm, guard, async () => {
    const sessionId = guard.hold(await start());
    await runHandshake(wasm, channel, sessionId);
    return sessionId;
  });
}

/**
 * A whole handshake bounded in time (15 s for sync, 30 s for enrolment). Whatever ends it early (a failure, the
 * timeout) closes the session, also one whose start answers only after the timeout.
 */
export function handshakeWithin(
  role: 'initiator',
  wasm: SyncWasm,
  channel: TextChannel,
  start: () => Promise<HandshakeStart>,
  ms: number,
  label: string,
): Promise<HandshakeResult>;
export function handshakeWithin(
  role: 'responder',
  wasm: SyncWasm,
  channel: TextChannel,
  start: () => Promise<number>,
  ms: number,
  label: string,
): Promise<HandshakeResult>;
export async function handshakeWithin(
  role: 'initiator' | 'responder',
  wasm: SyncWasm,
  channel: TextChannel,
  start: (() => Promise<HandshakeStart>) | (() => Promise<number>),
  ms: number,
  label: string,
): Promise<HandshakeResult> {
  const guard = new SessionGuard(wasm);
  const run =
    role === 'initiator'
      ? initiate(wasm, channel, start as () => Promise<HandshakeStart>, guard)
      : respond(wasm, channel, start as () => Promise<number>, guard);
  try {
    return await timeout(run, ms, label);
  } catch (e) {
    guard.release();
    run.catch(() => {});
    throw e;
  }
}

/** At most this many UTF-8 bytes go into one Noise transport message. */
export const PIECE_BYTES = 32_768;
/** What sealing adds to a piece: the Noise transport message's tag. */
export const SEAL_TAG_BYTES = 16;

/**
 * The length of the text sent for one sealed piece of `bytes` bytes: Base64 of the sealed bytes, framed with its
 * index and count when the message has more than one piece (both taken at `digits` digits, the most they reach).
 */
export function sealedPieceLength(bytes: number, framed: boolean, digits = 6): number {
  const sealed = 4 * Math.ceil((bytes + SEAL_TAG_BYTES) / 3);
  // {"i":…,"n":…,"c":"…"}
  return framed ? sealed + 18 + 2 * digits : sealed;
}

interface Frame {
  i: number;
  n: number;
  c: string;
}

function asFrame(text: string): Frame | undefined {
  if (!text.startsWith('{')) return undefined;
  try {
    const v: unknown = JSON.parse(text);
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return undefined;
    const { i, n, c } = v as Record<string, unknown>;
    return typeof i === 'number' && typeof n === 'number' && typeof c === 'string' ? { i, n, c } : undefined;
  } catch {
    return undefined;
  }
}

/** The text cut into pieces of at most `limit` (32,768) UTF-8 bytes, never inside a character. */
export function pieces(text: string, limit: number = PIECE_BYTES): string[] {
  if (!(limit >= 4 && limit <= PIECE_BYTES)) throw new Error('a piece holds 4 to 32,768 bytes');
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= limit) return [text];
  const decoder = new TextDecoder();
  const out: string[] = [];
  for (let start = 0; start < bytes.length;) {
    let end = Math.min(start + limit, bytes.length);
    while (end < bytes.length && end > start && (bytes[end]! & 0xc0) === 0x80) end--;
    out.push(decoder.decode(bytes.subarray(start, end)));
    start = end;
  }
  return out;
}

/**
 * Seal or open calls of one long text kept open at once. The bridge runs a session's calls one at a time in the order
 * they arrive, so the pieces keep their order (and their Noise nonces) while each call's crossing overlaps others'.
 */
export const CALLS_IN_FLIGHT = 4;
/** What a call's argument object adds to the text it carries: the session id and the key names. */
const CALL_ARGUMENT_CHARS = 64;

/** A text whose call may cross the bridge another way than small ones, and so must not overlap any other call. */
export function crossesAlone(text: string): boolean {
  return JSON.stringify(text).length + CALL_ARGUMENT_CHARS >= LARGE_ARGUMENTS;
}

/** Calls of one session kept open a few at a time; their answers are landed in the order the calls were made. */
class CallWindow<T> {
  private readonly open: Promise<T>[] = [];
  private readonly land: (answer: T) => void;

  constructor(land: (answer: T) => void) {
    this.land = land;
  }

  /**
   * Makes `call` once there is room (it must send its request before it first waits). A call that crosses alone
   * waits until no other is open and is answered before the next is made.
   */
  async add(call: () => Promise<T>, alone: boolean): Promise<void> {
    while (this.open.length >= (alone ? 1 : CALLS_IN_FLIGHT)) await this.next();
    const answer = call();
    // Its failure is answered when its turn comes; until then it is no unhandled rejection.
    answer.catch(() => {});
    this.open.push(answer);
    if (alone) await this.next();
  }

  async drain(): Promise<void> {
    while (this.open.length > 0) await this.next();
  }

  private async next(): Promise<void> {
    this.land(await this.open.shift()!);
  }
}

export async function secureSend(channel: TextChannel, wasm: SyncWasm, sessionId: number, text: string): Promise<void> {
  const parts = pieces(text, channel.pieceBytes ?? PIECE_BYTES);
  if (parts.length === 1) {
    channel.send(await wasm.handshake_encrypt(sessionId, text));
    return;
  }
  // Each piece leaves once sealed, in order, while the next ones are being sealed; the receiver opens them as they
  // come. A failure part-way leaves the receiver short of frames: it fails on its next text, or at its time limit.
  const window = new CallWindow<[number, string]>(([i, c]) => channel.send(JSON.stringify({ i, n: parts.length, c })));
  for (const [i, part] of parts.entries()) {
    const seal = () => wasm.handshake_encrypt(sessionId, part).then((c): [number, string] => [i, c]);
    await window.add(seal, crossesAlone(part));
  }
  await window.drain();
}

/** The next whole text, or undefined when `receive` yields nothing (the channel was closed or timed out). */
export async function secureReceive(
  receive: () => Promise<string | undefined>,
  wasm: SyncWasm,
  sessionId: number,
): Promise<string | undefined> {
  const first = await receive();
  if (first === undefined) return undefined;
  const frame = asFrame(first);
  if (!frame) return wasm.handshake_decrypt(sessionId, first);
  // Pieces are opened as they arrive, a few calls open at once, and joined in the order received.
  const parts: string[] = [];
  const window = new CallWindow<string>((part) => parts.push(part));
  const open = (c: string) => window.add(() => wasm.handshake_decrypt(sessionId, c), crossesAlone(c));
  await open(frame.c);
  for (let k = 1; k < frame.n; k++) {
    const next = await receive();
    if (next === undefined) return undefined;
    const piece = asFrame(next);
    if (!piece || piece.i !== k) {
      const got = piece ? String(piece.i) : 'non-frame';
      throw new Error(t`secure channel: expected frame ${k}, got ${got}`);
    }
    await open(piece.c);
  }
  await window.drain();
  return parts.join('');
}

/** Closes a session the page no longer uses; an unknown id or a failing bridge is no fault here. */
export function closeSession(wasm: SyncWasm, sessionId: number | undefined): void {
  if (sessionId !== undefined) void wasm.handshake_close(sessionId).catch(() => {});
}

/**
 * A peer channel with its finished Noise session. Closing it (or a receive that fails) closes the session once, so
 * a dropped or replaced peer leaves nothing in the native registry.
 */
export class SecureChannel {
  readonly sessionId: number;
  readonly remoteStatic: string;
  private readonly wasm: SyncWasm;
  private readonly channel: TextChannel;
  private closed = false;
  private readonly closing: Promise<undefined>;
  private endWait!: () => void;

  constructor(wasm: SyncWasm, channel: TextChannel, result: HandshakeResult) {
    this.wasm = wasm;
    this.channel = channel;
    this.sessionId = result.sessionId;
    this.remoteStatic = result.remoteStatic;
    this.closing = new Promise<undefined>((resolve) => (this.endWait = () => resolve(undefined)));
  }

  get isClosed(): boolean {
    return this.closed;
  }

  async send(text: string): Promise<void> {
    if (this.closed) throw new Error('secure channel closed');
    try {
      await secureSend(this.channel, this.wasm, this.sessionId, text);
    } catch (e) {
      this.close();
      throw e;
    }
  }

  /** The next text; undefined once the channel is closed (also while waiting). A failure closes the channel. */
  async receive(): Promise<string | undefined> {
    if (this.closed) return undefined;
    const next = () => (this.closed ? Promise.resolve(undefined) : Promise.race([this.channel.recv(), this.closing]));
    try {
      return await secureReceive(next, this.wasm, this.sessionId);
    } catch (e) {
      this.close();
      throw e;
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.endWait();
    closeSession(this.wasm, this.sessionId);
  }
}
