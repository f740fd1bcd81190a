import { createMemoryHistory } from '@tanstack/react-router';
import { describe, expect, it } from 'vitest';
import { followHistory, previousPath } from './history-trail';

type Step = ['push' | 'replace', string] | ['back'];

describe('the place one step back', () => {
  it.each<[string, Step[], string | undefined]>([
    ['nothing before the first place', [], undefined],
    ['after a push', [['push', '/vault/a']], '/'],
    [
      'a replace keeps what came before',
      [
        ['push', '/vault/a'],
        ['replace', '/vault/a/edit'],
      ],
      '/',
    ],
    [
      'after going back, the place before that',
      [['push', '/vault'], ['push', '/vault/a'], ['push', '/vault/a/edit'], ['back']],
      '/vault',
    ],
    [
      'a push after going back drops what lay ahead',
      [['push', '/vault'], ['push', '/settings'], ['back'], ['push', '/vault/b']],
      '/vault',
    ],
  ])('%s', (_name, steps, expected) => {
    const history = createMemoryHistory({ initialEntries: ['/'] });
    followHistory(history, (note) => history.subscribe(note));
    for (const step of steps) {
      if (step[0] === 'back') history.back();
      else history[step[0]](step[1]);
    }
    expect(previousPath(history)).toBe(expected);
  });

  it('knows nothing of a history it did not follow', () => {
    const history = createMemoryHistory({ initialEntries: ['/'] });
    history.push('/vault');
    expect(previousPath(history)).toBeUndefined();
    // Nor of one whose moves it was not told.
    const quiet = createMemoryHistory({ initialEntries: ['/'] });
    followHistory(quiet, () => undefined);
    quiet.push('/vault');
    quiet.push('/settings');
    expect(previousPath(quiet)).toBeUndefined();
  });
});
