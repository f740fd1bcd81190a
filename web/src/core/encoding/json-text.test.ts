import { expect, it } from 'vitest';
import { argumentsJson, argumentsUtf8, JsonText, utf8 } from './json-text';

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
