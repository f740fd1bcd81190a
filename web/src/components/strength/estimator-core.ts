// The password-strength estimator itself: the estimator, the common and English word lists, and the word lists of
// the interface language when it has its own. Loaded on demand, in the rating worker when the page has one.

export type Score = 0 | 1 | 2 | 3 | 4;
export type Estimator = (password: string) => Score;

/** Only this many UTF-16 code units of a password are rated. */
export const RATED_LENGTH = 100;

type WordLists = Record<string, Array<string | number>>;

const suffixed = (lists: Record<string, string[]>, suffix: string): WordLists =>
  Object.fromEntries(Object.entries(lists).map(([name, words]) => [`${name}-${suffix}`, words]));

// The interface languages other than English that have word lists of their own.
const LANGUAGE_LISTS: Record<string, () => Promise<WordLists>> = {
  de: async () => (await import('@zxcvbn-ts/language-de')).dictionary,
  es: async () => (await import('@zxcvbn-ts/language-es-es')).dictionary,
  fr: async () => (await import('@zxcvbn-ts/language-fr')).dictionary,
  // This package names its lists without a language suffix; one is added so they cannot shadow another's.
  it: async () => suffixed((await import('@zxcvbn-ts/language-it')).dictionary, 'it'),
  'pt-BR': async () => (await import('@zxcvbn-ts/language-pt-br')).dictionary,
};

export async function createEstimator(locale: string): Promise<Estimator> {
  const languageLists = LANGUAGE_LISTS[locale];
  const [{ ZxcvbnFactory }, common, en, language] = await Promise.all([
    import('@zxcvbn-ts/core'),
    import('@zxcvbn-ts/language-common'),
    import('@zxcvbn-ts/language-en'),
    languageLists ? languageLists() : Promise.resolve({}),
  ]);
  const factory = new ZxcvbnFactory({
    dictionary: { ...common.dictionary, ...en.dictionary, ...language },
    graphs: common.adjacencyGraphs,
    translations: en.translations,
    useLevenshteinDistance: true,
    maxLength: RATED_LENGTH,
  });
  return (password) => factory.check(password.slice(0, RATED_LENGTH)).score as Score;
}
