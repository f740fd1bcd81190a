import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../platform/testing/fakeBridge';
import { setLanguageChoice, type LanguageChoice } from './language-choice';
import { syncNativeLanguage } from './native-language';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  setLanguageChoice('system');
  delete window.__corvaneHost;
  vi.restoreAllMocks();
});

describe('syncNativeLanguage', () => {
  it.each<[string, LanguageChoice, LanguageChoice[], LanguageChoice[]]>([
    [
      'tells the start choice, then each change',
      'system',
      ['de', 'pt-BR', 'system'],
      ['system', 'de', 'pt-BR', 'system'],
    ],
    ['a stored choice is told at the start', 'fr', ['en'], ['fr', 'en']],
    ['the same choice again is not told twice', 'it', ['it', 'es', 'es'], ['it', 'es']],
  ])('%s', async (_case, start, changes, told) => {
    setLanguageChoice(start);
    const bridge = installFakeBridge({ shell_set_language: null });
    const stop = syncNativeLanguage();
    for (const choice of changes) setLanguageChoice(choice);
    stop();
    setLanguageChoice('de');
    await settle();
    expect(bridge.names().every((name) => name === 'shell_set_language')).toBe(true);
    expect(bridge.calls.map(({ args }) => args.language)).toEqual(told);
  });

  it('a shell that refuses costs only a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFakeBridge({
      shell_set_language: () => {
        throw new Error('set language: unknown language');
      },
    });
    const stop = syncNativeLanguage();
    setLanguageChoice('de');
    stop();
    await settle();
    expect(warn).toHaveBeenCalledWith('native menus keep their language:', 'set language: unknown language');
    expect(warn).toHaveBeenCalledTimes(2);
  });
});
