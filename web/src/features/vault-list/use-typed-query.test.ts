import { act, renderHook } from '@testing-library/react';
import { expect, it } from 'vitest';
import { useTypedQuery, type Later } from './use-typed-query';

// A clock the test runs by hand: `fire()` runs what waits, as if typing had paused.
function setup(initial = '') {
  let waiting: (() => void) | undefined;
  const later: Later = (run) => {
    waiting = run;
    return () => {
      if (waiting === run) waiting = undefined;
    };
  };
  const writes: string[] = [];
  const hook = renderHook((p: { address: string }) => useTypedQuery(p.address, write, later), {
    initialProps: { address: initial },
  });
  function write({ q }: { q: string }) {
    writes.push(q);
    return Promise.resolve();
  }
  const fire = () =>
    act(() => {
      const run = waiting;
      waiting = undefined;
      run?.();
    });
  const type = (...qs: string[]) => act(() => qs.forEach((q) => hook.result.current.set(q)));
  const address = (q: string) => hook.rerender({ address: q });
  return { hook, writes, fire, type, address, waiting: () => waiting !== undefined };
}

it('shows each key at once and writes the address once typing pauses, with the last query', () => {
  const t = setup();
  t.type('a', 'ab', 'abc');
  expect(t.hook.result.current.value).toBe('abc');
  expect(t.writes).toEqual([]);
  t.fire();
  expect(t.writes).toEqual(['abc']);
});

it.each([
  // Typed 'ab' and 'abc', each written, then 'abcd' not yet written; then the addresses seen, and the query shown.
  ['the address catching up at once', ['abc'], 'abcd'],
  ['the address catching up in steps', ['ab', 'abc'], 'abcd'],
  ['a change from elsewhere after the writes were seen', ['ab', 'abc', '#home'], '#home'],
  ['the address going back to a written query from elsewhere', ['ab', 'abc', 'ab'], 'ab'],
])('%s', (_, seen, shown) => {
  const t = setup();
  t.type('ab');
  t.fire();
  t.type('abc');
  t.fire();
  t.type('abcd');
  for (const q of seen) t.address(q);
  expect(t.hook.result.current.value).toBe(shown);
});

it('takes a query the address gets from elsewhere, dropping keys not yet written', () => {
  const t = setup('old');
  t.type('olde');
  expect(t.waiting()).toBe(true);
  t.address('#work');
  expect(t.hook.result.current.value).toBe('#work');
  expect(t.waiting()).toBe(false);
  t.fire();
  expect(t.writes).toEqual([]);
});

it('writes a waiting query at once when asked, and nothing when none waits', async () => {
  const t = setup();
  await act(() => t.hook.result.current.flush());
  expect(t.writes).toEqual([]);
  t.type('ban', 'bank');
  await act(() => t.hook.result.current.flush());
  expect(t.writes).toEqual(['bank']);
  expect(t.waiting()).toBe(false);
});

it('drops a waiting write when the list goes away', () => {
  const t = setup();
  t.type('x');
  t.hook.unmount();
  expect(t.waiting()).toBe(false);
});
