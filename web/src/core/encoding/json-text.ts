// Text already in JSON form, written as it is where a call's arguments are serialised: a vault's worth of entries is
// serialised (and encoded) once per entry and joined, instead of once per save.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** JSON text held as UTF-8 pieces, joined when it is sent. */
export class JsonText {
  private readonly parts: readonly Uint8Array[];

  constructor(parts: readonly Uint8Array[] | string) {
    this.parts = typeof parts === 'string' ? [encoder.encode(parts)] : parts;
  }

  /** The text's UTF-8 pieces, in order, as they are held. */
  get pieces(): readonly Uint8Array[] {
    return this.parts;
  }

  /** The text as one UTF-8 buffer. */
  utf8(): Uint8Array<ArrayBuffer> {
    let length = 0;
    for (const part of this.parts) length += part.length;
    const out = new Uint8Array(length);
    let at = 0;
    for (const part of this.parts) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }

  get text(): string {
    return decoder.decode(this.utf8());
  }
}

export const utf8 = (text: string): Uint8Array => encoder.encode(text);

const COMMA = 0x2c;
/** Room of the first shared buffer; each next one is as large as what was written before it, up to the most. */
export const PACKED_FIRST_BYTES = 64 * 1024;
export const PACKED_MOST_BYTES = 1024 * 1024;

/**
 * Texts encoded one after another into shared buffers, each followed there by a comma. Texts written in a row lie
 * side by side, so `joinedPieces` sends a list of them as a few long pieces instead of one per text (a vault's
 * entries: tens of thousands), and they take one buffer each of a megabyte instead of one each.
 */
export class PackedUtf8 {
  private buffer = new Uint8Array(0);
  private at = 0;
  private written = 0;

  /** `text` as UTF-8: a view into a shared buffer, followed there by a comma. */
  add(text: string): Uint8Array {
    let fits = false;
    let written = 0;
    if (this.at < this.buffer.length) {
      // The last byte of the room is kept for the comma.
      const done = encoder.encodeInto(text, this.buffer.subarray(this.at, this.buffer.length - 1));
      fits = done.read === text.length;
      written = done.written;
    }
    if (!fits) {
      // A text never spans two buffers: it goes whole into a fresh one.
      const next = Math.min(Math.max(this.written, PACKED_FIRST_BYTES), PACKED_MOST_BYTES);
      this.buffer = new Uint8Array(Math.max(next, text.length * 3 + 1));
      this.at = 0;
      written = encoder.encodeInto(text, this.buffer.subarray(0, this.buffer.length - 1)).written;
    }
    const view = this.buffer.subarray(this.at, this.at + written);
    this.buffer[this.at + written] = COMMA;
    this.at += written + 1;
    this.written += written + 1;
    return view;
  }
}

/**
 * The pieces with commas between them, inside `open` and `close`. Pieces that follow each other in one buffer with a
 * comma between them (as `PackedUtf8` writes them) become one piece.
 */
export function joinedPieces(open: string, pieces: readonly Uint8Array[], close: string): JsonText {
  const parts: Uint8Array[] = [utf8(open)];
  let run: Uint8Array | undefined;
  let whole: Uint8Array | undefined;
  for (const piece of pieces) {
    if (run !== undefined && run.buffer === piece.buffer && run.byteOffset + run.length + 1 === piece.byteOffset) {
      if (whole?.buffer !== run.buffer) whole = new Uint8Array(run.buffer);
      if (whole[piece.byteOffset - 1] === COMMA) {
        run = new Uint8Array(run.buffer, run.byteOffset, run.length + 1 + piece.length);
        continue;
      }
    }
    if (run !== undefined) parts.push(run, COMMA_TEXT);
    run = piece;
  }
  if (run !== undefined) parts.push(run);
  parts.push(utf8(close));
  return new JsonText(parts);
}

const COMMA_TEXT = utf8(',');

/** `JSON.stringify(args)`, with `JsonText` members spliced in as they are. */
export function argumentsJson(args: object): string {
  const members = Object.entries(args);
  if (!members.some(([, value]) => value instanceof JsonText)) return JSON.stringify(args);
  const parts: string[] = [];
  for (const [key, value] of members) {
    if (value === undefined) continue;
    parts.push(`${JSON.stringify(key)}:${value instanceof JsonText ? value.text : JSON.stringify(value)}`);
  }
  return `{${parts.join(',')}}`;
}

/**
 * The same text as UTF-8 pieces, when a member is `JsonText` (its bytes are not decoded and encoded again);
 * undefined when none is.
 */
export function argumentsUtf8(args: object): Uint8Array[] | undefined {
  const members = Object.entries(args).filter(([, value]) => value !== undefined);
  if (!members.some(([, value]) => value instanceof JsonText)) return undefined;
  const pieces: Uint8Array[] = [];
  members.forEach(([key, value], i) => {
    pieces.push(encoder.encode(`${i === 0 ? '{' : ','}${JSON.stringify(key)}:`));
    // A held text's pieces as they are: the frame joins every piece once, on its way out.
    if (value instanceof JsonText) for (const piece of value.pieces) pieces.push(piece);
    else pieces.push(encoder.encode(JSON.stringify(value)));
  });
  pieces.push(encoder.encode('}'));
  return pieces;
}

/** A value's JSON text as UTF-8, not yet parsed: the caller reads it, a large one in parts. */
export class JsonBytes {
  readonly utf8: Uint8Array;

  constructor(utf8: Uint8Array) {
    this.utf8 = utf8;
  }
}
