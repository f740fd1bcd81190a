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
