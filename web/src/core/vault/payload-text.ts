// The pages' form of an opened payload read from its JSON text a few hundred records at a time. Native code starts
// every record of "entries" on a line of its own, so the text splits at line ends into runs of whole records, each
// parsed on its own; between runs the caller may give the main thread back. A text of any other layout (or a record
// that spans lines) is parsed whole, so the result is always `JSON.parse` of the text.
import type { Steps } from '../scheduling/slices';

const OPEN = '{"entries":[';
const NEWLINE = 0x0a;
const COMMA = 0x2c;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;
/** Bytes of records parsed at once; a run ends at the first line end past this. */
export const PAYLOAD_RUN_BYTES = 64 * 1024;

// WebKit decodes UTF-8 into two-byte strings, and slowly; bytes below 0x80 read the same in Latin-1 (windows-1252),
// which it copies into one-byte strings that parse faster and take half the memory. Any byte from 0x80 up becomes a
// character from U+0080 up there, and such a text is decoded as UTF-8 instead.
const latin1 = new TextDecoder('latin1');
const NOT_ASCII = /[^\0-\x7f]/;

/** `decoder.decode(bytes)`, as one-byte characters where the bytes are all ASCII. */
export function decodeUtf8(bytes: Uint8Array, decoder: TextDecoder): string {
  const text = latin1.decode(bytes);
  return NOT_ASCII.test(text) ? decoder.decode(bytes) : text;
}

export function* payloadTextSteps(utf8: Uint8Array, runBytes = PAYLOAD_RUN_BYTES): Steps<unknown> {
  const decoder = new TextDecoder();
  const decode = (bytes: Uint8Array) => decodeUtf8(bytes, decoder);
  const whole = (): unknown => JSON.parse(decode(utf8));
  const head = OPEN.length;
  if (utf8.length <= head || utf8[head] !== NEWLINE || decode(utf8.subarray(0, head)) !== OPEN) {
    return whole();
  }
  const entries: unknown[] = [];
  let at = head + 1;
  for (let cut = utf8.indexOf(NEWLINE, at + runBytes); cut >= 0; cut = utf8.indexOf(NEWLINE, at + runBytes)) {
    // A run starts at a record and ends at a record's comma: a line end inside a record leaves it unclosed, which
    // does not parse.
    if (utf8[cut - 1] !== COMMA) return whole();
    // The run's records as a list: the line end before it and its last comma read as brackets for the moment,
    // so the text is decoded as it is parsed, with no copy joined around it.
    utf8[at - 1] = OPEN_BRACKET;
    utf8[cut - 1] = CLOSE_BRACKET;
    const text = decode(utf8.subarray(at - 1, cut));
    utf8[at - 1] = NEWLINE;
    utf8[cut - 1] = COMMA;
    let run: unknown;
    try {
      run = JSON.parse(text);
    } catch {
      return whole();
    }
    for (const record of run as unknown[]) entries.push(record);
    at = cut + 1;
    yield;
  }
  let last: unknown;
  try {
    last = JSON.parse(OPEN + decode(utf8.subarray(at)));
  } catch {
    return whole();
  }
  if (typeof last !== 'object' || last === null || !Array.isArray((last as { entries?: unknown }).entries)) {
    return whole();
  }
  for (const record of (last as { entries: unknown[] }).entries) entries.push(record);
  return { ...last, entries };
}
