// Reading opened secrets back into their record. Faults name the kind, the key and the position, never a value:
// the text being read is a secret.
import type { BackupProvider, BackupSecrets } from './targets';

const FIELDS: Record<BackupProvider, readonly string[]> = {
  s3: ['accessKeyId', 'secretAccessKey'],
  webdav: ['username', 'password'],
  dropbox: ['refreshToken'],
};
const KIND: Record<BackupProvider, string> = { s3: 'S3', webdav: 'WebDAV', dropbox: 'Dropbox' };

export function readSealedSecrets(provider: BackupProvider, text: string): BackupSecrets {
  const kind = KIND[provider] ?? KIND.webdav;
  const fault = (what: string) => new Error(`sealed ${kind} credentials unreadable: ${what}`);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    // The parser's own message quotes the text; only its position is kept.
    const at = /position (\d+)/.exec(e instanceof Error ? e.message : '')?.[1];
    throw fault(at === undefined ? 'not JSON' : `not JSON at position ${at}`);
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    throw fault(`expected an object at position 0, found ${Array.isArray(value) ? 'an array' : typeof value}`);
  const record = value as Record<string, unknown>;
  for (const field of FIELDS[provider] ?? FIELDS.webdav) {
    if (!(field in record)) throw fault(`key "${field}" missing`);
    if (typeof record[field] !== 'string') throw fault(`key "${field}" is ${typeof record[field]}, not a string`);
  }
  return record as unknown as BackupSecrets;
}
