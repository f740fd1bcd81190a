import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseOpenSshPublicKey, sshFingerprint } from './public-key';

// Keys and fingerprints made by ssh-keygen (fixtures/ssh/make-keys.sh).
const dir = join(import.meta.dirname, '../../../../fixtures/ssh');
const expected = JSON.parse(readFileSync(join(dir, 'fingerprints.json'), 'utf8')) as Record<string, string>;
const keys = readdirSync(dir)
  .filter((f) => f.endsWith('.pub'))
  .map((f) => [f.replace(/\.pub$/, ''), readFileSync(join(dir, f), 'utf8')] as const);

describe('fingerprints of real keys', () => {
  it('covers every key the script made', () => {
    expect(keys.map(([name]) => name).sort()).toEqual(Object.keys(expected).sort());
  });

  it.each(keys)('%s matches ssh-keygen', async (name, line) => {
    expect(await sshFingerprint(line)).toBe(expected[name]);
  });

  it.each(keys)('%s: surrounding blanks and a missing comment change nothing', async (name, line) => {
    const [type, blob] = line.trim().split(' ');
    expect(await sshFingerprint(`\n\t ${type}   ${blob}  \n`)).toBe(expected[name]);
  });
});

describe('parseOpenSshPublicKey', () => {
  it('gives the type as written and the decoded blob, which names the same type', () => {
    const line = keys.find(([name]) => name === 'ed25519')![1];
    const key = parseOpenSshPublicKey(line)!;
    expect(key.type).toBe('ssh-ed25519');
    // The blob begins with its own type as a length-prefixed string.
    expect(new TextDecoder().decode(key.blob.subarray(4, 4 + key.blob[3]!))).toBe('ssh-ed25519');
    expect(key.blob.length).toBe(51);
  });

  it.each([
    ['empty', ''],
    ['type only', 'ssh-ed25519'],
    ['type only with blanks', '  ssh-rsa   '],
    ['second piece not Base64', 'ssh-ed25519 not*base64 comment'],
    ['second piece without padding', 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5'.slice(0, 30)],
  ])('gives none for %s', async (_case, line) => {
    expect(parseOpenSshPublicKey(line)).toBeUndefined();
    expect(await sshFingerprint(line)).toBeUndefined();
  });
});
