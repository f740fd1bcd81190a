import { describe, expect, it } from 'vitest';
import { runWhole } from '../scheduling/slices';
import { decodeUtf8, payloadTextSteps } from './payload-text';

const utf8 = (text: string) => new TextEncoder().encode(text);
const record = (i: number) =>
  JSON.stringify({
    id: `r${i}`,
    hlc: { wall: i, counter: 0, node: 'n' },
    entry: { type: 'login', name: `Entry ${i} “ü” 🦊\nline`, notes: 'x'.repeat(i % 50) },
  });
// The layout native code writes: every record on a line of its own.
const native = (records: string[], rest = ',"tombstones":[]') =>
  `{"entries":[${records.map((r) => `\n${r}`).join(',')}]${rest}}`;
const many = Array.from({ length: 300 }, (_, i) => record(i));

// Counts the steps, each one a run of records parsed at once.
function read(text: string, runBytes: number): { value: unknown; steps: number } {
  const steps = payloadTextSteps(utf8(text), runBytes);
  let count = 0;
  for (;;) {
    const next = steps.next();
    if (next.done) return { value: next.value, steps: count };
    count++;
  }
}

describe('payloadTextSteps', () => {
  it.each([
    { name: 'no entries', text: '{"entries":[],"tombstones":[]}', runBytes: 64, runs: 0 },
    { name: 'one entry', text: native([record(1)]), runBytes: 64, runs: 0 },
    { name: 'many entries in runs', text: native(many), runBytes: 2048, runs: 'several' },
    { name: 'many entries, one a run', text: native(many), runBytes: 1, runs: 299 },
    {
      name: 'tombstones and settings after the entries',
      text: native(many.slice(0, 9), ',"tombstones":[{"id":"z","hlc":{"wall":1}}],"settings":{"k":{"value":[1]}}'),
      runBytes: 300,
      runs: 'several',
    },
    {
      name: 'a compact text',
      text: JSON.stringify({ entries: many.map((r) => JSON.parse(r)) }),
      runBytes: 64,
      runs: 0,
    },
    // A record written over several lines: a run cut inside it does not parse, so the text is read whole.
    {
      name: 'a record over several lines',
      text: native([...many.slice(0, 5), '{"id":"p",\n"hlc":{"wall":1},\n"entry":{"name":"p"}}', ...many.slice(5, 9)]),
      runBytes: 1,
      runs: 'several',
    },
    {
      name: 'entries not first',
      text: `{"tombstones":[],"entries":[\n${record(1)},\n${record(2)}]}`,
      runBytes: 1,
      runs: 0,
    },
  ])('reads $name as JSON.parse does', ({ text, runBytes, runs }) => {
    const { value, steps } = read(text, runBytes);
    expect(value).toEqual(JSON.parse(text));
    expect(JSON.stringify(value)).toBe(JSON.stringify(JSON.parse(text)));
    if (runs === 'several') expect(steps).toBeGreaterThan(1);
    else expect(steps).toBe(runs);
  });

  it.each([
    { name: 'a cut text', text: native(many).slice(0, -40) },
    { name: 'a broken record', text: native([record(1), '{"id":', record(2)]) },
    { name: 'not JSON', text: 'entries' },
  ])('fails on $name as JSON.parse does', ({ text }) => {
    expect(() => JSON.parse(text)).toThrow(SyntaxError);
    expect(() => runWhole(payloadTextSteps(utf8(text), 64))).toThrow(SyntaxError);
  });
});

describe('decodeUtf8', () => {
  const bytes = (...values: number[]) => Uint8Array.from(values);
  it.each([
    { name: 'ASCII', data: utf8('{"name":"plain ascii ~\\u007f"}') },
    { name: 'nothing', data: bytes() },
    { name: 'Latin-1 letters', data: utf8('café, Müller, ñ') },
    // Windows-1252 reads 0x80-0x9f as other characters (0x82 as U+201A): such bytes must not be read one to one.
    { name: 'a character whose bytes fall in 0x80-0x9f', data: utf8('price 5€ ‚') },
    { name: 'characters beyond the first plane', data: utf8('🦊 fox') },
    { name: 'a byte order mark', data: bytes(0xef, 0xbb, 0xbf, 0x41) },
    { name: 'bytes that are not UTF-8', data: bytes(0x41, 0x80, 0xff, 0xc3) },
    { name: 'the last ASCII character', data: bytes(0x7f) },
  ])('reads $name as a UTF-8 decoder does', ({ data }) => {
    expect(decodeUtf8(data, new TextDecoder())).toBe(new TextDecoder().decode(data));
  });
});

describe('payloadTextSteps over ASCII and other text', () => {
  const plain = (i: number) =>
    JSON.stringify({ id: `a${i}`, hlc: { wall: i, counter: 0, node: 'n' }, entry: { name: `Plain ${i}` } });
  const accented = (i: number, name: string) =>
    JSON.stringify({ id: `u${i}`, hlc: { wall: i, counter: 0, node: 'n' }, entry: { name } });
  const ascii = Array.from({ length: 40 }, (_, i) => plain(i));
  // With runs of ~200 bytes each run holds a few records: a record of other text first, last, or alone in a run.
  it.each([
    { name: 'ASCII alone', records: ascii },
    { name: 'other text first in the vault', records: [accented(0, 'Zoë'), ...ascii] },
    { name: 'other text in the middle', records: [...ascii.slice(0, 20), accented(1, '5€ ‚'), ...ascii.slice(20)] },
    { name: 'other text last in the vault', records: [...ascii, accented(2, '🦊')] },
    { name: 'other text in every record', records: ascii.map((_, i) => accented(i, `ü${i}`)) },
    {
      name: 'a character cut by the run length',
      records: [...ascii.slice(0, 3), accented(3, 'é'.repeat(150)), ...ascii.slice(3)],
    },
  ])('reads $name as JSON.parse does, leaving the bytes as they were', ({ records }) => {
    const text = native(records);
    const data = utf8(text);
    const before = data.slice();
    const value = runWhole(payloadTextSteps(data, 200));
    expect(value).toEqual(JSON.parse(text));
    expect(data).toEqual(before);
  });
});
