// The secure channel over a peer channel: a Noise handshake driven message by message through the native session
// registry, then texts sealed with that session, cut into pieces that each fit one Noise transport message.
import { t } from '@lingui/core/macro';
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

/** Pieces sealed per native call: a large text costs a few calls rather than one per piece. */
export const PIECES_PER_SEAL = 8;
/** The most pieces opened per native call; the pieces that arrive while one call runs go in the next. */
export const PIECES_PER_OPEN = 8;

export async function secureSend(channel: TextChannel, wasm: SyncWasm, sessionId: number, text: string): Promise<void> {
  const parts = pieces(text, channel.pieceBytes ?? PIECE_BYTES);
  if (parts.length === 1) {
    channel.send(await wasm.handshake_encrypt(sessionId, text));
    return;
  }
  const send = (i: number, c: string) => channel.send(JSON.stringify({ i, n: parts.length, c }));
  // Pieces leave as soon as sealed (a batch at a time where the bridge seals several per call), so the receiver
  // opens some while the next are sealed. A failure part-way leaves the receiver short of frames: it fails on its
  // next text, or at its time limit.
  if (!wasm.handshake_encrypt_pieces) {
    for (const [i, part] of parts.entries()) send(i, await wasm.handshake_encrypt(sessionId, part));
    return;
  }
  for (let at = 0; at < parts.length; at += PIECES_PER_SEAL) {
    const batch = parts.slice(at, at + PIECES_PER_SEAL);
    const sealed = await wasm.handshake_encrypt_pieces(sessionId, batch);
    if (sealed.length !== batch.length) throw new Error('secure channel: a sealed piece is missing');
    sealed.forEach((c, k) => send(at + k, c));
  }
}

/**
 * Opens a framed message's pieces behind its receiving: each native call takes every piece that came in while the
 * previous one ran, in order. A failure is kept and answered by `check` and `whole`.
 */
class PieceOpener {
  private readonly wasm: SyncWasm;
  private readonly sessionId: number;
  private readonly opened: string[] = [];
  private waiting: string[] = [];
  private chain: Promise<void> = Promise.resolve();
  private queued = false;
  private failure: { error: unknown } | undefined;

  constructor(wasm: SyncWasm, sessionId: number) {
    this.wasm = wasm;
    this.sessionId = sessionId;
  }

  add(sealed: string): void {
    if (this.failure) return;
    this.waiting.push(sealed);
    this.schedule();
  }

  private schedule(): void {
    if (this.queued) return;
    this.queued = true;
    this.chain = this.chain
      .then(async () => {
        this.queued = false;
        if (this.failure) return;
        const batch = this.waiting.splice(0, PIECES_PER_OPEN);
        if (batch.length > 0) this.opened.push(await this.open(batch));
        if (this.waiting.length > 0) this.schedule();
      })
      .catch((error: unknown) => {
        this.failure ??= { error };
        this.waiting = [];
      });
  }

  private async open(batch: string[]): Promise<string> {
    if (this.wasm.handshake_decrypt_pieces) return this.wasm.handshake_decrypt_pieces(this.sessionId, batch);
    const parts: string[] = [];
    for (const c of batch) parts.push(await this.wasm.handshake_decrypt(this.sessionId, c));
    return parts.join('');
  }

  /** Throws the first failure to open a piece, if there was one. */
  check(): void {
    if (this.failure) throw this.failure.error;
  }

  /** The whole text once every added piece is open. */
  async whole(): Promise<string> {
    while (this.queued || this.waiting.length > 0) await this.chain;
    await this.chain;
    this.check();
    return this.opened.join('');
  }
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
  const opener = new PieceOpener(wasm, sessionId);
  opener.add(frame.c);
  for (let k = 1; k < frame.n; k++) {
    const next = await receive();
    if (next === undefined) return undefined;
    opener.check();
    const piece = asFrame(next);
    if (!piece || piece.i !== k) {
      const got = piece ? String(piece.i) : 'non-frame';
      throw new Error(t`secure channel: expected frame ${k}, got ${got}`);
    }
    opener.add(piece.c);
  }
  return opener.whole();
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
