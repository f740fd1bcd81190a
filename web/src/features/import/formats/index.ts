// The importer of each file source of the wizard.
import { importBitwarden } from './bitwarden';
import { importApple, importGoogle, importLastPass } from './csv-importers';
import { importKeepassXml } from './keepass';
import { importOnePassword } from './onepassword';
import { importProtonPass } from './protonpass';
import type { ImportCrypto, ImportResult } from './result';
import type { ImportSourceId } from './sources';

type FileImporter = (content: string | Uint8Array, crypto: ImportCrypto) => Promise<ImportResult> | ImportResult;

const asText = (content: string | Uint8Array) =>
  typeof content === 'string' ? content : new TextDecoder().decode(content);

export const FILE_IMPORTERS: Partial<Record<ImportSourceId, FileImporter>> = {
  bitwarden: (content, crypto) => importBitwarden(asText(content), crypto),
  onepassword: (content) => importOnePassword(content),
  protonpass: (content) => importProtonPass(content),
  lastpass: (content) => importLastPass(asText(content)),
  keepass: (content, crypto) => importKeepassXml(asText(content), crypto),
  apple: (content) => importApple(asText(content)),
  google: (content) => importGoogle(asText(content)),
};

export * from './result';
export * from './sources';
export { kdbxErrorMessage, openKdbxImport } from './kdbx';
