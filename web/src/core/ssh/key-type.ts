// The key type stored with an SSH key entry: from the public key's type name, else from the private key's PEM marker.

export type SshKeyType = 'ed25519' | 'rsa' | 'ecdsa' | 'dsa' | 'openssh';

const PRIVATE_KEY_MARKERS: readonly [string, SshKeyType][] = [
  ['-----BEGIN OPENSSH PRIVATE KEY-----', 'openssh'],
  ['-----BEGIN RSA PRIVATE KEY-----', 'rsa'],
  ['-----BEGIN EC PRIVATE KEY-----', 'ecdsa'],
  ['-----BEGIN DSA PRIVATE KEY-----', 'dsa'],
];

export function sshKeyType(publicKey: string, privateKey: string): SshKeyType | undefined {
  const name = (publicKey.trim().split(/\s+/)[0] ?? '').toLowerCase();
  if (name.includes('ed25519')) return 'ed25519';
  if (name === 'ssh-rsa') return 'rsa';
  if (name.startsWith('ecdsa-sha2') || name.startsWith('sk-ecdsa')) return 'ecdsa';
  if (name === 'ssh-dss') return 'dsa';
  return PRIVATE_KEY_MARKERS.find(([marker]) => privateKey.includes(marker))?.[1];
}
