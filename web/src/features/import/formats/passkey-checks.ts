// Checks of the passkey fields other managers export. Each either answers its result or throws a
// `PasskeyFieldError` whose reason the importer puts into its warning.
import { t } from '@lingui/core/macro';

export class PasskeyFieldError extends Error {}

const fail = (reason: string): never => {
  throw new PasskeyFieldError(reason);
};

const tooLong = (max: number) => t`longer than the ${max}-byte maximum`;

function checkBase64Url(text: string, maxBytes: number): void {
  if (text === '') fail(t`empty`);
  if (text.length > Math.ceil((maxBytes * 4) / 3)) fail(tooLong(maxBytes));
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) fail(t`not valid unpadded base64url`);
}

function padded(standard: string): string {
  return standard + '='.repeat((4 - (standard.length % 4)) % 4);
}

/** Unpadded base64url to standard Base64 with padding, after checking its bytes. */
export function decodeBase64UrlField(text: string, maxBytes: number): string {
  checkBase64Url(text, maxBytes);
  const bytes = Math.floor((text.length * 3) / 4);
  if (bytes === 0) fail(t`empty`);
  if (bytes > maxBytes) fail(tooLong(maxBytes));
  return padded(text.replaceAll('-', '+').replaceAll('_', '/'));
}

/** The same checks, then only the alphabet changed (no decoding). */
export function base64UrlToBase64(text: string, maxBytes: number): string {
  checkBase64Url(text, maxBytes);
  return padded(text.replaceAll('-', '+').replaceAll('_', '/'));
}

const PEM_MAX_CHARS = 4096;
const KEY_MAX_BYTES = 1024;
const BEGIN = '-----BEGIN PRIVATE KEY-----';
const END = '-----END PRIVATE KEY-----';

/** The Base64 body of a PKCS#8 PEM private key. */
export function pemPrivateKeyBody(text: string): string {
  if (text === '') fail(t`empty`);
  const max = PEM_MAX_CHARS;
  if (text.length > max) fail(t`longer than the ${max}-character maximum`);
  if (text.includes('EC PRIVATE KEY')) fail(t`in SEC1 form rather than PKCS#8`);
  const begin = text.indexOf(BEGIN);
  const end = begin < 0 ? -1 : text.indexOf(END, begin + BEGIN.length);
  if (begin < 0 || end < 0) fail(t`not a PKCS#8 PEM private key`);
  const body = text.slice(begin + BEGIN.length, end).replace(/\s+/g, '');
  if (body === '') fail(t`empty`);
  if (body.length > Math.ceil((KEY_MAX_BYTES * 4) / 3)) fail(tooLong(KEY_MAX_BYTES));
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(body)) fail(t`not valid base64`);
  return body;
}

export function isValidRpId(text: string): boolean {
  if (text.length < 1 || text.length > 253) return false;
  return text.split('.').every((label) => /^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/.test(label));
}

/** The reason a check gave, or undefined for any other failure. */
export function failureReason(e: unknown): string | undefined {
  return e instanceof PasskeyFieldError ? e.message : undefined;
}
