// @vitest-environment node
// The secure channel between two devices, each with its own real dispatcher (two `corvane-cmd --stdio` processes,
// so two session registries), joined by an in-page channel pair.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../../core/testing/corvane-cmd';
import { loadCatalog } from '../../i18n/catalogs';
import { createSyncWasm, type SyncWasm } from './bridge';
import { CHUNK_UNITS, padText, RELAYED_PIECE_BYTES } from './mesh';
import {
  channelPair,
  handshakeWithin,
  PIECE_BYTES,
  pieces,
  PIECES_PER_OPEN,
  PIECES_PER_SEAL,
  secureReceive,
  SecureChannel,
  secureSend,
  type ChannelEnd,
  type HandshakeResult,
} from './secure-channel';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the secure channel test: no corvane-cmd at ${corvaneCmdPath}`);

/** A channel end that also keeps what it sent. */
function recording(end: ChannelEnd): ChannelEnd & { sent: string[] } {
  const sent: string[] = [];
  return { ...end, sent, send: (text) => (sent.push(text), end.send(text)) };
}

suite('secure channel between two dispatchers', { timeout: 60_000 }, () => {
  let cmdA: CorvaneCmd;
  let cmdB: CorvaneCmd;
  let a: SyncWasm;
  let b: SyncWasm;

  beforeAll(async () => {
    await loadCatalog('en');
    [cmdA, cmdB] = await Promise.all([CorvaneCmd.start(), CorvaneCmd.start()]);
    a = createSyncWasm((cmd, args) => cmdA.call(cmd, args));
    b = createSyncWasm((cmd, args) => cmdB.call(cmd, args));
  });
  afterAll(async () => {
    await Promise.all([cmdA?.close(), cmdB?.close()]);
  });

  async function kk() {
    const [keyA, keyB] = await Promise.all([a.handshake_generate_keypair(), b.handshake_generate_keypair()]);
    const [endA, endB] = channelPair();
    const chanA = recording(endA);
    const chanB = recording(endB);
    const [resA, resB] = await Promise.all([
      handshakeWithin(
        'initiator',
        a,
        chanA,
        () => a.handshake_start_initiator(keyA.privateKey, keyB.publicKey),
        15_000,
        'sync handshake',
      ),
      handshakeWithin(
        'responder',
        b,
        chanB,
        () => b.handshake_start_responder(keyB.privateKey, keyA.publicKey),
        15_000,
        'sync handshake',
      ),
    ]);
    return { keyA, keyB, chanA, chanB, resA, resB };
  }

  it('completes KK with one message each way; each side learns the other key', async () => {
    const { keyA, keyB, chanA, chanB, resA, resB } = await kk();
    expect([chanA.sent.length, chanB.sent.length]).toEqual([1, 1]);
    expect(resA.remoteStatic).toBe(keyB.publicKey);
    expect(resB.remoteStatic).toBe(keyA.publicKey);
    await secureSend(chanA, a, resA.sessionId, 'hello ✓');
    expect(await secureReceive(() => chanB.recv(), b, resB.sessionId)).toBe('hello ✓');
  });

  it('completes XXpsk3 with three messages, and fails the responder on another PSK, closing its session', async () => {
    const psk = Buffer.alloc(32, 1).toString('base64');
    const [keyA, keyB] = await Promise.all([a.handshake_generate_keypair(), b.handshake_generate_keypair()]);
    const run = async (pskB: string) => {
      const [endA, endB] = channelPair();
      const chanA = recording(endA);
      const chanB = recording(endB);
      let responderId = 0;
      const results = await Promise.allSettled([
        handshakeWithin(
          'initiator',
          a,
          chanA,
          () => a.handshake_enroll_initiator(keyA.privateKey, psk),
          30_000,
          'enrolment',
        ),
        handshakeWithin(
          'responder',
          b,
          chanB,
          async () => (responderId = await b.handshake_enroll_responder(keyB.privateKey, pskB)),
          30_000,
          'enrolment',
        ),
      ]);
      return { results, sent: chanA.sent.length + chanB.sent.length, responderId };
    };

    const good = await run(psk);
    expect(good.sent).toBe(3);
    const [ini, res] = good.results.map((r) => (r as PromiseFulfilledResult<HandshakeResult>).value);
    expect([ini!.remoteStatic, res!.remoteStatic]).toEqual([keyB.publicKey, keyA.publicKey]);

    const bad = await run(Buffer.alloc(32, 2).toString('base64'));
    expect(bad.results[1]).toMatchObject({
      status: 'rejected',
      reason: { message: expect.stringMatching(/^handshake read: /) },
    });
    await expect(b.handshake_remote_static(bad.responderId)).rejects.toThrow('unknown session');
  });

  it('closes the session of a handshake that times out', async () => {
    const [keyA, keyB] = await Promise.all([a.handshake_generate_keypair(), b.handshake_generate_keypair()]);
    const [, endB] = channelPair();
    let id = 0;
    await expect(
      handshakeWithin(
        'responder',
        b,
        endB,
        async () => (id = await b.handshake_start_responder(keyB.privateKey, keyA.publicKey)),
        200,
        'sync handshake',
      ),
    ).rejects.toThrow(/^sync handshake timed out$/);
    expect(id).toBeGreaterThan(0);
    await expect(b.handshake_remote_static(id)).rejects.toThrow('unknown session');
  });

  it.each([
    { name: '32,768 bytes as one bare ciphertext', text: 'a'.repeat(32_768), frames: 0 },
    { name: '32,769 bytes as two frames', text: 'a'.repeat(32_769), frames: 2 },
    { name: '20,000 three-byte characters as two frames', text: '€'.repeat(20_000), frames: 2 },
    { name: 'a text beyond one Noise message as three frames', text: 'ü'.repeat(40_000), frames: 3 },
  ])('carries $name', async ({ text, frames }) => {
    const { chanA, chanB, resA, resB } = await kk();
    chanA.sent.length = 0;
    await secureSend(chanA, a, resA.sessionId, text);
    if (frames === 0) {
      expect(chanA.sent).toHaveLength(1);
      expect(chanA.sent[0]!.startsWith('{')).toBe(false);
    } else {
      expect(chanA.sent.map((s) => JSON.parse(s) as { i: number; n: number })).toEqual(
        Array.from({ length: frames }, (_, i) => expect.objectContaining({ i, n: frames })),
      );
    }
    expect(await secureReceive(() => chanB.recv(), b, resB.sessionId)).toBe(text);
  });

  // What the relayed transport asks for: every text sent, sealed for real, pads into one chunk, and the last byte a
  // piece may carry is used (one more would spill into a second chunk).
  it.each([
    { name: 'a text of one relayed piece as one bare ciphertext', text: 'a'.repeat(RELAYED_PIECE_BYTES), frames: 0 },
    { name: '70,000 characters as three frames', text: 'r'.repeat(70_000), frames: 3 },
    { name: '30,000 three-byte characters as four frames', text: '€'.repeat(30_000), frames: 4 },
  ])('carries $name in relayed pieces, each filling at most one chunk', async ({ text, frames }) => {
    const { chanA, chanB, resA, resB } = await kk();
    const relayed = { ...chanA, pieceBytes: RELAYED_PIECE_BYTES };
    chanA.sent.length = 0;
    await secureSend(relayed, a, resA.sessionId, text);
    expect(chanA.sent).toHaveLength(Math.max(frames, 1));
    for (const sent of chanA.sent) expect(padText(sent).length).toBeLessThanOrEqual(CHUNK_UNITS);
    if (frames > 0) {
      const full = { ...JSON.parse(chanA.sent[0]!), i: 999_999, n: 999_999 };
      expect(padText(JSON.stringify(full)).length).toBe(CHUNK_UNITS);
    }
    expect(await secureReceive(() => chanB.recv(), b, resB.sessionId)).toBe(text);
  });

  it('lets one byte more than a relayed piece spill into a second chunk', async () => {
    const { chanA, resA } = await kk();
    chanA.sent.length = 0;
    await secureSend(chanA, a, resA.sessionId, 'a'.repeat(RELAYED_PIECE_BYTES + 1));
    const full = { i: 999_999, n: 999_999, c: chanA.sent[0]! };
    expect(padText(JSON.stringify(full)).length).toBeGreaterThan(CHUNK_UNITS);
  });

  it.each([
    {
      name: 'a frame out of order',
      reorder: (s: string[]) => [s[0]!, s[2]!, s[1]!],
      error: 'secure channel: expected frame 1, got 2',
    },
    {
      name: 'a bare ciphertext in place of a frame',
      reorder: (s: string[], bare: string) => [s[0]!, bare],
      error: 'secure channel: expected frame 1, got non-frame',
    },
  ])('refuses $name with its text', async ({ reorder, error }) => {
    const { resA, resB } = await kk();
    const captured: string[] = [];
    const sink = { send: (t: string) => captured.push(t), recv: () => new Promise<string>(() => {}) };
    await secureSend(sink, a, resA.sessionId, 'x'.repeat(70_000));
    await secureSend(sink, a, resA.sessionId, 'bare');
    const [f0, f1, f2, bare] = captured;
    const queue = reorder([f0!, f1!, f2!], bare!);
    await expect(secureReceive(async () => queue.shift(), b, resB.sessionId)).rejects.toThrow(error);
  });

  /** The bridge as an older build of this program had it: one piece sealed or opened per call. */
  const onePerCall = (wasm: SyncWasm): SyncWasm => {
    const { handshake_encrypt_pieces: _seal, handshake_decrypt_pieces: _open, ...rest } = wasm;
    return rest;
  };

  // 19 pieces: two sealing batches, and the receiver's batches whatever arrived while it was opening.
  const long = 'ü'.repeat(300_000) + ' end';
  it.each([
    { sender: 'several pieces per call', receiver: 'several pieces per call', older: [] as string[] },
    { sender: 'one piece per call', receiver: 'several pieces per call', older: ['sender'] },
    { sender: 'several pieces per call', receiver: 'one piece per call', older: ['receiver'] },
  ])('carries a long text from a sender sealing $sender to a receiver opening $receiver', async ({ older }) => {
    const { chanA, chanB, resA, resB } = await kk();
    const sender = older.includes('sender') ? onePerCall(a) : a;
    const receiver = older.includes('receiver') ? onePerCall(b) : b;
    chanA.sent.length = 0;
    const [, got] = await Promise.all([
      secureSend(chanA, sender, resA.sessionId, long),
      secureReceive(() => chanB.recv(), receiver, resB.sessionId),
    ]);
    expect(got).toBe(long);
    const n = pieces(long).length;
    expect(n).toBe(19);
    expect(chanA.sent.map((s) => JSON.parse(s) as { i: number; n: number })).toEqual(
      Array.from({ length: n }, (_, i) => expect.objectContaining({ i, n })),
    );
    // Both keep talking on the same session afterwards: no piece was sealed or opened twice.
    await secureSend(chanB, receiver, resB.sessionId, 'and back');
    expect(await secureReceive(() => chanA.recv(), sender, resA.sessionId)).toBe('and back');
  });

  it.each([
    { name: 'a piece lost', alter: (s: string[]) => s.filter((_, i) => i !== 5), error: 'expected frame 5, got 6' },
    {
      name: 'a piece repeated',
      alter: (s: string[]) => [...s.slice(0, 5), s[4]!, ...s.slice(5)],
      error: 'expected frame 5, got 4',
    },
    {
      name: 'a piece replaced by a ciphertext sealed for another place',
      alter: (s: string[]) =>
        s.map((f, i) => (i === 7 ? JSON.stringify({ ...JSON.parse(f), c: JSON.parse(s[6]!).c }) : f)),
      error: /^decrypt: /,
    },
  ])('refuses a long text with $name, answering no part of it', async ({ alter, error }) => {
    const { resA, resB } = await kk();
    const captured: string[] = [];
    await secureSend(
      { send: (t) => captured.push(t), recv: () => new Promise<string>(() => {}) },
      a,
      resA.sessionId,
      long,
    );
    const queue = alter(captured);
    await expect(secureReceive(async () => queue.shift(), b, resB.sessionId)).rejects.toThrow(error);
  });

  it('closes its session when the channel is closed, also under a waiting receive, and after a failed receive', async () => {
    const first = await kk();
    const chanB = new SecureChannel(b, first.chanB, first.resB);
    const waiting = chanB.receive();
    chanB.close();
    expect(await waiting).toBeUndefined();
    await expect(b.handshake_remote_static(first.resB.sessionId)).rejects.toThrow('unknown session');

    const second = await kk();
    const chanA = new SecureChannel(a, second.chanA, second.resA);
    const tampered = new SecureChannel(b, { send: () => {}, recv: async () => 'AAAA'.repeat(8) }, second.resB);
    await chanA.send('hi');
    await expect(tampered.receive()).rejects.toThrow(/^decrypt: /);
    expect(tampered.isClosed).toBe(true);
    await expect(b.handshake_remote_static(second.resB.sessionId)).rejects.toThrow('unknown session');
  });

  it('answers nothing when the channel yields nothing', async () => {
    const { resB } = await kk();
    expect(await secureReceive(async () => undefined, b, resB.sessionId)).toBeUndefined();
  });
});

describe('sending pieces', () => {
  it('sends each piece once it is sealed, before the next is sealed', async () => {
    const events: string[] = [];
    const wasm = {
      handshake_encrypt: async (_id: number, text: string) => {
        events.push(`seal ${text.length}`);
        return `sealed-${text.length}`;
      },
    } as unknown as SyncWasm;
    const channel = { send: (text: string) => events.push(`send ${JSON.parse(text).i}`), recv: async () => '' };
    await secureSend(channel, wasm, 1, 'a'.repeat(70_000));
    expect(events).toEqual(['seal 32768', 'send 0', 'seal 32768', 'send 1', 'seal 4464', 'send 2']);
  });
});

describe('pieces several to a call', () => {
  it('sends each batch of pieces once it is sealed, before the next is sealed', async () => {
    const events: string[] = [];
    const wasm = {
      handshake_encrypt_pieces: async (_id: number, texts: string[]) => {
        events.push(`seal ${texts.length}`);
        return texts.map((text) => `sealed-${text.length}`);
      },
    } as unknown as SyncWasm;
    const channel = { send: (text: string) => events.push(`send ${JSON.parse(text).i}`), recv: async () => '' };
    await secureSend(channel, wasm, 1, 'a'.repeat(PIECE_BYTES * (PIECES_PER_SEAL + 1) + 1));
    const sends = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => `send ${from + k}`);
    expect(events).toEqual([
      `seal ${PIECES_PER_SEAL}`,
      ...sends(0, PIECES_PER_SEAL),
      'seal 2',
      ...sends(PIECES_PER_SEAL, PIECES_PER_SEAL + 2),
    ]);
  });

  /** Sends `n` frames, the first alone and the rest while the call opening it is held; answers the calls' pieces. */
  async function openWhileHeld(n: number): Promise<{ text: string; calls: string[][] }> {
    const calls: string[][] = [];
    let release!: () => void;
    const wasm = {
      handshake_decrypt_pieces: async (_id: number, sealed: string[]) => {
        calls.push(sealed);
        if (calls.length === 1) await new Promise<void>((resolve) => (release = resolve));
        return sealed.map((c) => c.toUpperCase()).join('');
      },
    } as unknown as SyncWasm;
    const [tx, rx] = channelPair();
    const frame = (i: number) => JSON.stringify({ i, n, c: `p${i}.` });
    tx.send(frame(0));
    const whole = secureReceive(() => rx.recv(), wasm, 1);
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    for (let i = 1; i < n; i++) tx.send(frame(i));
    // Every frame taken in before the held call returns: the receiving runs on promise jobs alone.
    await new Promise((resolve) => setImmediate(resolve));
    release();
    return { text: (await whole)!, calls };
  }

  it('opens the first piece at once and, in the next call, every piece that came in meanwhile', async () => {
    const { text, calls } = await openWhileHeld(5);
    expect(text).toBe('P0.P1.P2.P3.P4.');
    expect(calls).toEqual([['p0.'], ['p1.', 'p2.', 'p3.', 'p4.']]);
  });

  it(`opens at most ${PIECES_PER_OPEN} pieces per call, in order`, async () => {
    const n = PIECES_PER_OPEN * 2 + 3;
    const { text, calls } = await openWhileHeld(n);
    expect(calls.map((c) => c.length)).toEqual([1, PIECES_PER_OPEN, PIECES_PER_OPEN, 2]);
    expect(text).toBe(Array.from({ length: n }, (_, i) => `P${i}.`).join(''));
  });
});

describe('pieces', () => {
  it('cuts 60,000 bytes of three-byte characters after 10,922 characters, never inside one', () => {
    const parts = pieces('€'.repeat(20_000));
    expect(parts.map((p) => p.length)).toEqual([10_922, 9_078]);
    expect(new TextEncoder().encode(parts[0]).length).toBe(32_766);
  });

  it.each([
    { text: 'a'.repeat(25_000), limit: 10_000, lengths: [10_000, 10_000, 5_000] },
    { text: '😀'.repeat(3), limit: 5, lengths: [2, 2, 2] },
    { text: 'é'.repeat(5), limit: 4, lengths: [2, 2, 1] },
  ])('cuts to a smaller limit of $limit bytes, never inside a character', ({ text, limit, lengths }) => {
    const parts = pieces(text, limit);
    expect(parts.map((p) => p.length)).toEqual(lengths);
    expect(parts.join('')).toBe(text);
    for (const part of parts) expect(new TextEncoder().encode(part).length).toBeLessThanOrEqual(limit);
  });

  it.each([0, 3, 32_769])('refuses a limit of %i bytes', (limit) => {
    expect(() => pieces('text', limit)).toThrow();
  });
});
