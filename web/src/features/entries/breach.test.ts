import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { checkBreach, isPasswordBreached, needsBreachRecheck, rangeListsSuffix } from './breach';

const sha1 = (text: string) => createHash('sha1').update(text, 'utf8').digest('hex').toUpperCase();

function service(body: (prefix: string) => string, status = 200) {
  return vi.fn(async (url: string | URL | Request, _init?: RequestInit) => {
    const prefix = String(url).slice(-5);
    return new Response(body(prefix), { status });
  });
}

describe('isPasswordBreached', () => {
  it.each(['hunter2', 'pässwörd ✓', ''])('sends only the upper-case five-digit prefix of %j', async (password) => {
    const fetch = service(() => '');
    await isPasswordBreached(password, { fetch, baseUrl: 'https://range.test' });
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe(`https://range.test/range/${sha1(password).slice(0, 5)}`);
    expect(init?.headers).toEqual({ 'Add-Padding': 'true' });
    expect(init?.credentials).toBe('omit');
  });

  it.each([
    ['listed with a count', (s: string) => `0000000000000000000000000000000000A:3\r\n${s}:12`, true],
    ['listed in lower case', (s: string) => `${s.toLowerCase()}:1`, true],
    ['only as a padding line of count 0', (s: string) => `${s}:0\r\nFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:2`, false],
    ['not listed', () => 'FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:2', false],
  ])('answers whether the suffix is %s', async (_case, lines, breached) => {
    const suffix = sha1('hunter2').slice(5);
    expect(await isPasswordBreached('hunter2', { fetch: service(() => lines(suffix)) })).toBe(breached);
  });

  it('fails on a status outside 200 to 299 and on a password that is not text', async () => {
    await expect(isPasswordBreached('x', { fetch: service(() => '', 503) })).rejects.toThrow('503');
    await expect(isPasswordBreached(42)).rejects.toThrow('Password must be a string');
  });

  it('does not take a suffix that is only part of a line', () => {
    expect(rangeListsSuffix('ABCDEF:5', 'BCD')).toBe(false);
  });
});

describe('checkBreach', () => {
  it('records the result with the time of the check', async () => {
    const suffix = sha1('hunter2').slice(5);
    const record = await checkBreach('hunter2', { fetch: service(() => `${suffix}:9`), now: () => 1234 });
    expect(record).toEqual({ leaked: true, checkedAt: 1234 });
  });

  it.each([
    ['an empty password, without asking', '', service(() => '')],
    ['a failed answer', 'x', service(() => '', 500)],
    ['a network failure', 'x', vi.fn(async () => Promise.reject(new TypeError('offline')))],
  ])('gives no record for %s', async (_case, password, fetch) => {
    expect(await checkBreach(password, { fetch })).toBeUndefined();
    if (password === '') expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    [undefined, true],
    [{ leaked: false, checkedAt: 1_000_000_000 - 604_800_001 }, true],
    [{ leaked: false, checkedAt: 1_000_000_000 - 604_800_000 }, false],
  ])('re-checks %j: %s', (record, again) => {
    expect(needsBreachRecheck(record, 1_000_000_000)).toBe(again);
  });
});
