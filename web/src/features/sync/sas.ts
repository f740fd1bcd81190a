// The short authentication string of an enrolment: twelve digits and seven symbol numbers, both derived from the
// pairing code's pre-shared key and the two devices' keys. A device in the middle would hold other keys, so the
// two screens would differ.
import { decodeBase64 } from '../../core/encoding/base64';
import { SAS_LABEL } from './constants';

export interface Sas {
  /** Twelve digits in three groups of four, leading zeros kept. */
  digits: string;
  /** Seven numbers 0..63: indexes into the symbol table. */
  emoji: number[];
}

const SAS_BYTES = 8;
const SAS_SYMBOLS = 7;

export async function deriveSas(pskB64: string, publicKeyA: string, publicKeyB: string): Promise<Sas> {
  const utf8 = new TextEncoder();
  // Sorted, so both sides feed the same salt whichever key is their own.
  const salt = utf8.encode([publicKeyA, publicKeyB].sort().join(''));
  const key = await crypto.subtle.importKey('raw', new Uint8Array(decodeBase64(pskB64)), 'HKDF', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt, info: utf8.encode(SAS_LABEL) },
    key,
    SAS_BYTES * 8,
  );
  const bytes = new Uint8Array(bits);
  let value = 0n;
  for (const byte of bytes) value = (value << 8n) | BigInt(byte);
  const twelve = (value % 10n ** 12n).toString().padStart(12, '0');
  const digits = `${twelve.slice(0, 4)} ${twelve.slice(4, 8)} ${twelve.slice(8)}`;
  const emoji: number[] = [];
  for (let i = 0; i < SAS_SYMBOLS; i++) emoji.push(Number((value >> BigInt(64 - 6 * (i + 1))) & 63n));
  return { digits, emoji };
}
