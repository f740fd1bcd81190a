import { describe, expect, it } from 'vitest';
import { runWhole } from '../scheduling/slices';
import { payloadTextSteps } from './payload-text';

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
