import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { distDir } from './host';

/** The URL of a built chunk (`transport`, `platform`, …), so a test can import the very module a page uses. */
export function chunkUrl(name: string): string {
  const file = readdirSync(join(distDir, 'assets')).find((f) => new RegExp(`^${name}-[\\w-]+\\.js$`).test(f));
  if (!file) throw new Error(`no ${name} chunk in ${distDir}/assets`);
  return `/assets/${file}`;
}
