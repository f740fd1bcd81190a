// OpenSSH public-key lines ("ssh-ed25519 AAAA… comment"): the key type, the key blob and its SHA-256 fingerprint as
// `ssh-keygen -l` prints it.
import { decodeBase64, encodeBase64 } from '../encoding/base64';

export interface OpenSshPublicKey {
  /** The first piece of the line as written, such as "ssh-ed25519". */
  type: string;
  blob: Uint8Array;
}

/** The type and blob of a public-key line; none without a second piece or when that piece is not Base64. */
export function parseOpenSshPublicKey(line: string): OpenSshPublicKey | undefined {
  const [type, encoded] = line.trim().split(/\s+/);
  if (type === undefined || encoded === undefined) return undefined;
  try {
    return { type, blob: decodeBase64(encoded) };
  } catch {
    return undefined;
  }
}

/** "SHA256:" and the unpadded Base64 of the blob's SHA-256 digest, or none when the line has no readable blob. */
export async function sshFingerprint(publicKey: string): Promise<string | undefined> {
  const key = parseOpenSshPublicKey(publicKey);
  if (!key) return undefined;
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', key.blob.slice()));
  return `SHA256:${encodeBase64(digest).replace(/=+$/, '')}`;
}
