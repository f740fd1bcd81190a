// @vitest-environment node
// The secure channel between two devices, each with its own real dispatcher (two `corvane-cmd --stdio` processes,
// so two session registries), joined by an in-page channel pair.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../../core/testing/corvane-cmd';
import { loadCatalog } from '../../i18n/catalogs';
import { createSyncWasm, type SyncWasm } from './bridge';
import { CHUNK_UNITS, padText, RELAYED_PIECE_BYTES } from './mesh';
import {
  channelPair,
  handshakeWithin,
  CALLS_IN_FLIGHT,
  crossesAlone,
  PIECE_BYTES,
  pieces,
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

  // 19 pieces, sealed and opened with several calls open at once; and pieces whose calls cross alone.
  const long = 'ü'.repeat(300_000) + ' end';
  it.each([
    { name: 'a long text', text: long, frames: 19 },
    { name: 'pieces of quotes, whose calls cross alone', text: 'a'.repeat(40_000) + '"'.repeat(70_000), frames: 4 },
  ])('carries $name in order, and the session goes on', async ({ text, frames }) => {
    const { chanA, chanB, resA, resB } = await kk();
    chanA.sent.length = 0;
    const [, got] = await Promise.all([
      secureSend(chanA, a, resA.sessionId, text),
      secureReceive(() => chanB.recv(), b, resB.sessionId),
    ]);
    expect(got).toBe(text);
    expect(chanA.sent.map((s) => JSON.parse(s) as { i: number; n: number })).toEqual(
      Array.from({ length: frames }, (_, i) => expect.objectContaining({ i, n: frames })),
    );
    // No piece was sealed or opened twice or skipped: both sessions keep talking.
    await secureSend(chanB, b, resB.sessionId, 'and back');
    expect(await secureReceive(() => chanA.recv(), a, resA.sessionId)).toBe('and back');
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

/** A promise settled from outside. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

/** Runs promise jobs until none is left: what was going to happen without the outside world has happened. */
const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('several calls open at once', () => {
  it(`keeps ${CALLS_IN_FLIGHT} seals open and sends each piece in order as its turn comes`, async () => {
    const calls: { text: string; answer: ReturnType<typeof deferred<string>> }[] = [];
    const sent: number[] = [];
    const wasm = {
      handshake_encrypt: (_id: number, text: string) => {
        calls.push({ text, answer: deferred<string>() });
        return calls.at(-1)!.answer.promise;
      },
    } as unknown as SyncWasm;
    const channel = { send: (text: string) => sent.push(JSON.parse(text).i), recv: async () => '' };
    const done = secureSend(channel, wasm, 1, 'a'.repeat(PIECE_BYTES * 6));
    await settle();
    expect([calls.length, sent]).toEqual([CALLS_IN_FLIGHT, []]);
    calls[0]!.answer.resolve('c0');
    await settle();
    expect([calls.length, sent]).toEqual([CALLS_IN_FLIGHT + 1, [0]]);
    calls.slice(1).forEach((call, k) => call.answer.resolve(`c${k + 1}`));
    await settle();
    for (const call of calls.slice(CALLS_IN_FLIGHT + 1)) call.answer.resolve('c');
    await done;
    expect(sent).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('seals a piece whose call crosses alone with no other call open, and answers it before the next', async () => {
    const open: string[] = [];
    const seen: string[][] = [];
    const wasm = {
      handshake_encrypt: async (_id: number, text: string) => {
        open.push(text[0]!);
        seen.push([...open]);
        await settle();
        open.splice(open.indexOf(text[0]!), 1);
        return text[0]!;
      },
    } as unknown as SyncWasm;
    const text = 'a'.repeat(PIECE_BYTES) + 'b'.repeat(PIECE_BYTES) + '"'.repeat(PIECE_BYTES) + 'c'.repeat(PIECE_BYTES);
    const sent: string[] = [];
    await secureSend({ send: (t) => sent.push(JSON.parse(t).c), recv: async () => '' }, wasm, 1, text);
    expect(sent).toEqual(['a', 'b', '"', 'c']);
    expect(seen).toEqual([['a'], ['a', 'b'], ['"'], ['c']]);
  });

  it.each([
    { name: 'a sealed piece of 32,768 bytes', text: 'A'.repeat(43_712), alone: false },
    { name: '32,768 quotes', text: '"'.repeat(32_768), alone: true },
    { name: 'a text just at the framed size', text: 'a'.repeat(64 * 1024 - 66), alone: true },
    { name: 'a text just below it', text: 'a'.repeat(64 * 1024 - 67), alone: false },
  ])('tells whether the call of $name crosses alone', ({ text, alone }) => {
    expect(crossesAlone(text)).toBe(alone);
  });

  it(`opens up to ${CALLS_IN_FLIGHT} pieces at once, joins them in order, and answers an early failure`, async () => {
    const calls: ReturnType<typeof deferred<string>>[] = [];
    const wasm = {
      handshake_decrypt: () => {
        calls.push(deferred<string>());
        return calls.at(-1)!.promise;
      },
    } as unknown as SyncWasm;
    const frames = (n: number) => Array.from({ length: n }, (_, i) => JSON.stringify({ i, n, c: `c${i}` }));
    const queue = frames(6);
    const whole = secureReceive(async () => queue.shift(), wasm, 1);
    await settle();
    expect(calls).toHaveLength(CALLS_IN_FLIGHT);
    calls.forEach((call, k) => call.resolve(`p${k}.`));
    await settle();
    calls.slice(CALLS_IN_FLIGHT).forEach((call, k) => call.resolve(`p${CALLS_IN_FLIGHT + k}.`));
    expect(await whole).toBe('p0.p1.p2.p3.p4.p5.');

    calls.length = 0;
    const again = frames(6);
    const failing = secureReceive(async () => again.shift(), wasm, 1);
    await settle();
    calls[2]!.resolve('late');
    calls[1]!.reject(new Error('decrypt: bad tag'));
    calls[0]!.resolve('p0');
    await expect(failing).rejects.toThrow('decrypt: bad tag');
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
