// Standard Base64 with padding, the only form native code reads and writes. Vault files of many MiB pass through
// here, so both directions work on byte arrays sized once, never on per-symbol strings.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const PAD = 0x3d;
const INVALID = 0xff;

const SYMBOL_CODES = Uint8Array.from(ALPHABET, (c) => c.charCodeAt(0));
const DECODE_TABLE = (() => {
  const t = new Uint8Array(256).fill(INVALID);
  SYMBOL_CODES.forEach((code, i) => (t[code] = i));
  return t;
})();

const ascii = new TextDecoder();

// The symbols go into one byte array that the platform's decoder turns into text in one native step: spreading
// bytes into String.fromCharCode throws on large input, and joining many small strings is slow on many MiB.
export function encodeBase64(bytes: Uint8Array): string {
  const n = bytes.length;
  const symbols = new Uint8Array(Math.ceil(n / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 3 <= n; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    symbols[o++] = SYMBOL_CODES[(v >> 18) & 63]!;
    symbols[o++] = SYMBOL_CODES[(v >> 12) & 63]!;
    symbols[o++] = SYMBOL_CODES[(v >> 6) & 63]!;
    symbols[o++] = SYMBOL_CODES[v & 63]!;
  }
  const rest = n - i;
  if (rest > 0) {
    const v = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0);
    symbols[o++] = SYMBOL_CODES[(v >> 18) & 63]!;
    symbols[o++] = SYMBOL_CODES[(v >> 12) & 63]!;
    symbols[o++] = rest === 2 ? SYMBOL_CODES[(v >> 6) & 63]! : PAD;
    symbols[o++] = PAD;
  }
  return ascii.decode(symbols);
}

const utf8 = new TextEncoder();

/**
 * Decodes canonical standard Base64 (padding present, no white space, unused bits zero). Faults are reported
 * with the same texts and in the same order as native code, over the text's UTF-8 bytes, so both sides name
 * the same first fault.
 */
export function decodeBase64(text: string): Uint8Array {
  return decodeBase64Bytes(utf8.encode(text));
}

function fail(detail: string): never {
  throw new Error('base64: ' + detail);
}

function invalidSymbol(byte: number, offset: number): never {
  fail(`Invalid symbol ${byte}, offset ${offset}.`);
}

function decodeBase64Bytes(s: Uint8Array): Uint8Array {
  const n = s.length;
  if (n === 0) return new Uint8Array(0);
  const rem = n % 4;
  if (rem === 1) {
    const last = s[n - 1]!;
    if (last !== PAD && DECODE_TABLE[last] === INVALID) invalidSymbol(last, n - 1);
  }
  // The last quad, even when complete, may hold padding: it is read apart from the body.
  const body = rem === 0 ? n - 4 : n - rem;
  // Sized for valid input (padding only at the end); faulty input throws before the tail is written.
  let trailingPads = 0;
  while (trailingPads < n - body && s[n - 1 - trailingPads] === PAD) trailingPads++;
  const out = new Uint8Array((body / 4) * 3 + Math.floor(((n - body - trailingPads) * 6) / 8));
  let o = 0;
  for (let i = 0; i < body; i += 4) {
    const a = DECODE_TABLE[s[i]!]!;
    const b = DECODE_TABLE[s[i + 1]!]!;
    const c = DECODE_TABLE[s[i + 2]!]!;
    const d = DECODE_TABLE[s[i + 3]!]!;
    if ((a | b | c | d) & 0x80) {
      for (let k = i; k < i + 4; k++) if (DECODE_TABLE[s[k]!] === INVALID) invalidSymbol(s[k]!, k);
    }
    const v = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = v >> 16;
    out[o++] = (v >> 8) & 0xff;
    out[o++] = v & 0xff;
  }

  const morsels = [0, 0, 0, 0];
  let count = 0;
  let pads = 0;
  let firstPad = 0;
  let lastSymbol = 0;
  for (let k = 0; body + k < n; k++) {
    const ch = s[body + k]!;
    if (ch === PAD) {
      // Padding may only follow two or three symbols of the quad.
      if (k < 2) invalidSymbol(ch, body + k);
      if (pads === 0) firstPad = k;
      pads++;
      continue;
    }
    if (pads > 0) invalidSymbol(PAD, body + firstPad);
    const m = DECODE_TABLE[ch]!;
    if (m === INVALID) invalidSymbol(ch, body + k);
    lastSymbol = ch;
    morsels[count++] = m;
  }
  if (count < 2) fail(`Invalid input length: ${body + count}`);
  if ((pads + count) % 4 !== 0) fail('Invalid padding');
  const tailBytes = Math.floor((count * 6) / 8);
  const v = ((morsels[0]! << 26) | (morsels[1]! << 20) | (morsels[2]! << 14) | (morsels[3]! << 8)) >>> 0;
  const unused = 0xffffffff >>> (tailBytes * 8);
  if ((v & unused) >>> 0 !== 0) fail(`Invalid last symbol ${lastSymbol}, offset ${body + count - 1}.`);
  for (let k = 0; k < tailBytes; k++) out[o++] = (v >>> (24 - 8 * k)) & 0xff;
  return out;
}
