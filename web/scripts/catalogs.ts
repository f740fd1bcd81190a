// The catalog check: every message of the pages is in every catalog, translated, with the same placeholders as the
// English text and plurals of exactly the categories "one" and "other".
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { getCatalogs } from '@lingui/cli/api';
import { compileMessageOrThrow, type CompiledMessage } from '@lingui/message-utils/compileMessage';

const webDir = resolve(import.meta.dirname, '..');

// The CommonJS build, as the Lingui CLI itself loads it: the ES build cannot read a TypeScript config under vite-node.
const { getConfig } = createRequire(import.meta.url)('@lingui/conf') as typeof import('@lingui/conf');

export const LOCALES = ['en', 'de', 'es', 'fr', 'pt-BR', 'it'] as const;
const PLURAL_CATEGORIES = ['one', 'other'];

/** One catalog as read: message id → source text, translation and whether extraction dropped it. */
export type CatalogMessages = Record<string, { message?: string; translation?: string; obsolete?: boolean }>;

export interface CatalogSet {
  /** Ids → English source texts, as extracted from the pages' code now. */
  source: Record<string, string>;
  catalogs: Record<string, CatalogMessages>;
}

/** The message id rule: the first six characters of the URL-safe Base64 SHA-256 of text, U+001F and context. */
export function messageId(message: string, context = ''): string {
  return createHash('sha256')
    .update(message + '\u001f' + context)
    .digest('base64url')
    .slice(0, 6);
}

export async function readCatalogSet(): Promise<CatalogSet> {
  const config = getConfig({ cwd: webDir, configPath: resolve(webDir, 'lingui.config.ts') });
  const [catalog] = await getCatalogs(config);
  if (!catalog) throw new Error('lingui.config.ts declares no catalog');
  const extracted = (await catalog.collect()) ?? {};
  const source = Object.fromEntries(Object.entries(extracted).map(([id, { message }]) => [id, message ?? '']));
  const catalogs: Record<string, CatalogMessages> = {};
  for (const locale of LOCALES) catalogs[locale] = (await catalog.read(locale)) ?? {};
  return { source, catalogs };
}

interface Shape {
  placeholders: Set<string>;
  plurals: Array<{ name: string; categories: string[] }>;
}

// The names a message interpolates and the plurals it branches on, at any depth.
function shapeOf(message: string): Shape {
  const shape: Shape = { placeholders: new Set(), plurals: [] };
  const walk = (parts: CompiledMessage) => {
    if (typeof parts === 'string') return;
    for (const part of parts) {
      if (typeof part === 'string') continue;
      const [name, type, branches] = part;
      shape.placeholders.add(name);
      if (type === 'plural' || type === 'selectordinal' || type === 'select') {
        const cases = Object.keys(branches ?? {}).filter((key) => key !== 'offset');
        // Exact-number branches ("=0") compile to bare numbers.
        if (type === 'plural')
          shape.plurals.push({ name, categories: cases.map((key) => (/^\d+$/.test(key) ? `=${key}` : key)) });
        for (const key of cases) walk((branches as Record<string, CompiledMessage>)[key]!);
      }
    }
  };
  walk(compileMessageOrThrow(message));
  return shape;
}

function tryShape(message: string): Shape | string {
  try {
    return shapeOf(message);
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
}

const sorted = (names: Iterable<string>) => [...names].sort().join(', ');

/** Every fault found, one line each; an empty list means the catalogs are complete. */
export function checkCatalogSet({ source, catalogs }: CatalogSet): string[] {
  const problems: string[] = [];
  const report = (locale: string, id: string, text: string) => problems.push(`${locale} ${id}: ${text}`);

  for (const [id, message] of Object.entries(source)) {
    const expected = messageId(message);
    if (id !== expected)
      report('source', id, `expected the id ${expected} for ${JSON.stringify(message)} (is the id patch applied?)`);
  }

  const sourceShapes = new Map<string, Shape>();
  for (const [id, message] of Object.entries(source)) {
    const shape = tryShape(message);
    if (typeof shape === 'string') report('en', id, `the source text does not parse: ${shape}`);
    else {
      sourceShapes.set(id, shape);
      for (const { name, categories } of shape.plurals)
        if (sorted(categories) !== sorted(PLURAL_CATEGORIES))
          report('en', id, `plural {${name}} has the categories ${sorted(categories)}, not one and other`);
    }
  }

  for (const locale of LOCALES) {
    const catalog = catalogs[locale] ?? {};
    const live = Object.entries(catalog).filter(([, entry]) => !entry.obsolete);
    for (const [id] of live)
      if (!(id in source)) report(locale, id, 'is in the catalog but no page uses it (run npm run catalogs:extract)');
    for (const [id, message] of Object.entries(source)) {
      const entry = catalog[id];
      if (!entry || entry.obsolete) {
        report(locale, id, `missing ${JSON.stringify(message)} (run npm run catalogs:extract, then translate it)`);
        continue;
      }
      const translation = entry.translation ?? '';
      if (translation.trim() === '') {
        report(locale, id, `no translation of ${JSON.stringify(message)}`);
        continue;
      }
      const expected = sourceShapes.get(id);
      const shape = tryShape(translation);
      if (typeof shape === 'string') {
        report(locale, id, `the translation does not parse: ${shape}`);
        continue;
      }
      if (!expected) continue;
      const lost = [...expected.placeholders].filter((name) => !shape.placeholders.has(name));
      const extra = [...shape.placeholders].filter((name) => !expected.placeholders.has(name));
      if (lost.length) report(locale, id, `the translation lost {${lost.join('}, {')}}`);
      if (extra.length) report(locale, id, `the translation adds {${extra.join('}, {')}}`);
      for (const { name, categories } of shape.plurals)
        if (sorted(categories) !== sorted(PLURAL_CATEGORIES))
          report(locale, id, `plural {${name}} has the categories ${sorted(categories)}, not one and other`);
    }
  }
  return problems;
}
