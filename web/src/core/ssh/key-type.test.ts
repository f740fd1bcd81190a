import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { sshKeyType } from './key-type';

// Real keys made by ssh-keygen with fixtures/ssh-key-types/make-keys.sh.
const fixture = (name: string) =>
  readFileSync(resolve(import.meta.dirname, '../../../../fixtures/ssh-key-types', name), 'utf8');

describe('sshKeyType', () => {
  it.each([
    ['ed25519.pub', 'ed25519'],
    ['rsa.pub', 'rsa'],
    ['ecdsa.pub', 'ecdsa'],
    ['dsa.pub', 'dsa'],
  ])('names the public key %s %s', (file, type) => {
    expect(sshKeyType(`  ${fixture(file)}`, '')).toBe(type);
  });

  it.each([
    ['ed25519.key', 'openssh'],
    ['rsa.key', 'openssh'],
    ['rsa-pem.key', 'rsa'],
    ['ecdsa-pem.key', 'ecdsa'],
    ['dsa-pem.key', 'dsa'],
  ])('falls back to the private key %s: %s', (file, type) => {
    expect(sshKeyType('', fixture(file))).toBe(type);
  });

  it.each([
    ['security-key ed25519 with its domain part', 'sk-ssh-ed25519@openssh.com AAAA comment', 'ed25519'],
    ['security-key ecdsa', 'sk-ecdsa-sha2-nistp256@openssh.com AAAA', 'ecdsa'],
    ['upper case type name', 'SSH-RSA AAAA', 'rsa'],
    ['certificate ed25519', 'ssh-ed25519-cert-v01@openssh.com AAAA', 'ed25519'],
    ['an rsa certificate is not ssh-rsa and has no private key', 'ssh-rsa-cert-v01@openssh.com AAAA', undefined],
    ['an unknown type and no private key', 'ssh-foo AAAA', undefined],
    ['nothing at all', '', undefined],
  ])('%s', (_case, publicKey, type) => {
    expect(sshKeyType(publicKey, '')).toBe(type);
  });

  it('takes the public key over a private key of another kind', () => {
    expect(sshKeyType(fixture('ecdsa.pub'), fixture('rsa-pem.key'))).toBe('ecdsa');
  });
});
