// npm run catalogs:check — fails when a catalog lacks a message or a translation, loses or adds a placeholder, or has
// a plural category other than "one" and "other".
import { checkCatalogSet, LOCALES, readCatalogSet } from './catalogs';

const set = await readCatalogSet();
const problems = checkCatalogSet(set);
if (problems.length) {
  console.error(problems.join('\n'));
  console.error(`catalog check: ${problems.length} problem(s)`);
  process.exit(1);
}
console.log(`catalog check: ${Object.keys(set.source).length} messages, complete in ${LOCALES.join(', ')}`);
