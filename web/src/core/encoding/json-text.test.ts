import { expect, it } from 'vitest';
import { argumentsJson, JsonText } from './json-text';

it.each<[string, object, object]>([
  ['plain members', { a: 1, b: 'x', c: null }, { a: 1, b: 'x', c: null }],
  ['a spliced member', { payload: new JsonText('{"entries":[1,2]}'), vaultId: 'v' }, { payload: { entries: [1, 2] }, vaultId: 'v' }],
  ['undefined left out as JSON does', { payload: new JsonText('[]'), vaultId: undefined }, { payload: [] }],
  ['keys quoted', { 'a"b': new JsonText('"z"') }, { 'a"b': 'z' }],
])('%s', (_case, args, parsed) => {
  expect(JSON.parse(argumentsJson(args))).toEqual(parsed);
});
