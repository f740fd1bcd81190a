import { describe, expect, it } from 'vitest';
import {
  argumentsJson,
  argumentsUtf8,
  joinedPieces,
  JsonText,
  PACKED_FIRST_BYTES,
  PackedUtf8,
  utf8,
} from './json-text';

const decode = (pieces: Uint8Array[]) => new TextDecoder().decode(new JsonText(pieces).utf8());

it.each<[string, object, object]>([
  [
    'a spliced member',
    { payload: new JsonText('{"entries":[1,2]}'), vaultId: 'v' },
    { payload: { entries: [1, 2] }, vaultId: 'v' },
  ],
  ['undefined left out as JSON does', { payload: new JsonText('[]'), vaultId: undefined }, { payload: [] }],
  [
    'keys quoted, text of every kind',
    { 'a"b': new JsonText([utf8('"z'), utf8('ü🦊"')]), c: 'ü' },
    { 'a"b': 'zü🦊', c: 'ü' },
  ],
])('%s', (_case, args, parsed) => {
  expect(JSON.parse(argumentsJson(args))).toEqual(parsed);
  expect(decode(argumentsUtf8(args)!)).toBe(argumentsJson(args));
});

it('leaves arguments without held text to JSON.stringify', () => {
  const args = { a: 1, b: 'x', c: null };
  expect(argumentsJson(args)).toBe(JSON.stringify(args));
  expect(argumentsUtf8(args)).toBeUndefined();
});

it('hands over the pieces of held text as they are, not a copy joined from them', () => {
  const pieces = [utf8('{"a":'), utf8('1}')];
  const sent = argumentsUtf8({ payload: new JsonText(pieces) })!;
  expect(pieces.every((piece) => sent.includes(piece))).toBe(true);
});

describe('texts packed side by side', () => {
  const asJson = (texts: string[]) => new TextDecoder().decode(utf8(`[${texts.join(',')}]`));
  const near = PACKED_FIRST_BYTES - 3;
  it.each<[string, string[]]>([
    ['none', []],
    ['one empty text', ['']],
    ['text of every kind', ['"a"', '"ünïcödé"', '"🦊"', '"\ud800 lone"', '""']],
    ['a text longer than a buffer', ['1', `"${'x'.repeat(PACKED_FIRST_BYTES * 2)}"`, '2']],
    // The first buffer keeps two bytes when the fox comes: it goes whole into the next one, never split.
    ['a multi-byte character at the end of a buffer', [`"${'y'.repeat(near - 2)}"`, '"🦊"', '"é"']],
  ])('join to the same text: %s', (_case, texts) => {
    const packed = new PackedUtf8();
    const joined = joinedPieces(
      '[',
      texts.map((t) => packed.add(t)),
      ']',
    );
    expect(new TextDecoder().decode(joined.utf8())).toBe(asJson(texts));
  });

  it('cross as one piece per buffer, and as three around a text written apart', () => {
    const packed = new PackedUtf8();
    const texts = Array.from({ length: 1000 }, (_, i) => packed.add(`{"n":${i},"t":"ü"}`));
    expect(joinedPieces('[', texts, ']').pieces).toHaveLength(3);
    const changed = [...texts];
    changed[500] = packed.add('{"n":"changed"}');
    const pieces = joinedPieces('[', changed, ']').pieces;
    // The open bracket, the run before it, a comma, the changed text, a comma, the run after it, the close bracket.
    expect(pieces).toHaveLength(7);
    // Texts of other buffers are never joined into a run, even where their offsets would follow on.
    const apart = [utf8('1'), utf8('2')];
    expect(joinedPieces('[', apart, ']').pieces).toHaveLength(5);
    expect(new TextDecoder().decode(joinedPieces('[', apart, ']').utf8())).toBe('[1,2]');
  });
});
