// The pages' form of an opened payload read from its JSON text a few hundred records at a time. Native code starts
// every record of "entries" on a line of its own, so the text splits at line ends into runs of whole records, each
// parsed on its own; between runs the caller may give the main thread back. A text of any other layout (or a record
// that spans lines) is parsed whole, so the result is always `JSON.parse` of the text.
import type { Steps } from '../scheduling/slices';

const OPEN = '{"entries":[';
const NEWLINE = 0x0a;
const COMMA = 0x2c;
/** Bytes of records parsed at once; a run ends at the first line end past this. */
export const PAYLOAD_RUN_BYTES = 64 * 1024;

export function* payloadTextSteps(utf8: Uint8Array, runBytes = PAYLOAD_RUN_BYTES): Steps<unknown> {
  const decoder = new TextDecoder();
  const whole = (): unknown => JSON.parse(decoder.decode(utf8));
  const head = OPEN.length;
  if (utf8.length <= head || utf8[head] !== NEWLINE || decoder.decode(utf8.subarray(0, head)) !== OPEN) {
    return whole();
  }
  const entries: unknown[] = [];
  let at = head + 1;
  for (let cut = utf8.indexOf(NEWLINE, at + runBytes); cut >= 0; cut = utf8.indexOf(NEWLINE, at + runBytes)) {
    // A run starts at a record and ends at a record's comma: a line end inside a record leaves it unclosed, which
    // does not parse.
    if (utf8[cut - 1] !== COMMA) return whole();
    let run: unknown;
    try {
      run = JSON.parse(`[${decoder.decode(utf8.subarray(at, cut - 1))}]`);
    } catch {
      return whole();
    }
    for (const record of run as unknown[]) entries.push(record);
    at = cut + 1;
    yield;
  }
  let last: unknown;
  try {
    last = JSON.parse(OPEN + decoder.decode(utf8.subarray(at)));
  } catch {
    return whole();
  }
  if (typeof last !== 'object' || last === null || !Array.isArray((last as { entries?: unknown }).entries)) {
    return whole();
  }
  for (const record of (last as { entries: unknown[] }).entries) entries.push(record);
  return { ...last, entries };
}
