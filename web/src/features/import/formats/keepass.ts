// KeePass: the XML export read here, and the entries of a KDBX database opened natively. Both become string
// lists that one mapping turns into logins, after KeePassXC's passkey attributes have become a passkey.
import { t } from '@lingui/core/macro';
import { normalizeTags, type PasskeyRecord, type PlainEntry } from '../../../core/vault/entry-schema';
import { withoutAbsent } from './csv-importers';
import { decodeBase64UrlField, failureReason, isValidRpId, pemPrivateKeyBody } from './passkey-checks';
import {
  buildImportResult,
  convertPasskeyKey,
  importCustomFields,
  passkeyConversionWarning,
  type ImportCrypto,
  type ImportResult,
  type ImportedField,
  type PasskeyStats,
} from './result';

export interface KeepassString {
  key: string;
  value: string;
  hidden: boolean;
}

export function keepassStringsToEntry(strings: readonly KeepassString[]): PlainEntry {
  let name = '';
  let username = '';
  let password = '';
  let url = '';
  let notes = '';
  let totp = '';
  const tags: string[] = [];
  const custom: ImportedField[] = [];
  for (const s of strings) {
    switch (s.key) {
      case 'Title':
        name = s.value;
        break;
      case 'UserName':
        username = s.value;
        break;
      case 'Password':
        password = s.value;
        break;
      case 'URL':
        url = s.value;
        break;
      case 'Notes':
        notes = s.value;
        break;
      case 'otp':
        if (s.value !== '') totp = s.value;
        break;
      case 'TOTP Seed':
        if (totp === '') totp = s.value;
        break;
      case 'TOTP Settings':
        break;
      case 'Tags':
        tags.push(...s.value.split(/[,;]/));
        break;
      case 'Group':
        tags.push(...s.value.split('/'));
        break;
      default:
        custom.push(s);
    }
  }
  return withoutAbsent({
    type: 'login',
    name,
    notes: notes || undefined,
    urls: url ? [url] : [],
    username,
    password,
    totp: totp || undefined,
    customFields: importCustomFields(custom),
    tags: normalizeTags(tags),
  });
}

const PREFIX = 'KPEX_PASSKEY_';

export async function keepassPasskeyFromStrings(
  strings: readonly KeepassString[],
  title: string,
  startTime: number,
  crypto: ImportCrypto,
  warnings: string[],
  stats: PasskeyStats,
): Promise<{ passkey?: PasskeyRecord; strings: readonly KeepassString[] }> {
  if (!strings.some((s) => s.key.startsWith(PREFIX))) return { strings };
  const rest = strings.filter((s) => !s.key.startsWith(PREFIX));
  const attr = (name: string) => strings.find((s) => s.key === PREFIX + name)?.value.trim() ?? '';
  const required = (name: string, what: string) => {
    const v = attr(name);
    if (v === '') throw new Reason(t`has no ${what}`);
    return v;
  };
  let credentialId: string;
  let userHandle: string;
  let rpId: string;
  let body: string;
  try {
    credentialId = decodeBase64UrlField(required('CREDENTIAL_ID', t`credential ID`), 1023);
    const handle = attr('USER_HANDLE') || attr('GENERATED_USER_ID');
    const handleName = t`user handle`;
    if (handle === '') throw new Reason(t`has no ${handleName}`);
    userHandle = decodeBase64UrlField(handle, 1023);
    rpId = required('RELYING_PARTY', t`relying-party ID`);
    if (!isValidRpId(rpId)) throw new Reason(t`has an invalid relying-party ID`);
    body = pemPrivateKeyBody(required('PRIVATE_KEY_PEM', t`private key`));
  } catch (e) {
    const reason = e instanceof Reason ? e.message : (failureReason(e) ?? t`could not be read`);
    warnings.push(t`The passkey on "${title}" ${reason}, so it was kept as fields instead.`);
    stats.failed++;
    return { strings };
  }
  const key = await convertPasskeyKey(crypto, body);
  if (!key) {
    warnings.push(t`The passkey on "${title}" has key material we can't read, so it was kept as fields instead.`);
    stats.failed++;
    return { strings };
  }
  stats.converted++;
  const userName = attr('USERNAME');
  return {
    passkey: withoutAbsent({
      credentialId,
      userHandle,
      rpId,
      userName: userName || undefined,
      alg: key.alg,
      publicKeyCose: key.publicKeyCose,
      privateKey: key.privateKey,
      signCount: 0,
      createdAt: startTime,
    }),
    strings: rest,
  };
}

class Reason extends Error {}

export async function convertKeepassEntry(
  strings: readonly KeepassString[],
  crypto: ImportCrypto,
  startTime: number,
  warnings: string[],
  stats: PasskeyStats,
): Promise<PlainEntry> {
  const title = strings.find((s) => s.key === 'Title')?.value || 'Untitled';
  const { passkey, strings: mapped } = await keepassPasskeyFromStrings(
    strings,
    title,
    startTime,
    crypto,
    warnings,
    stats,
  );
  const entry = keepassStringsToEntry(mapped);
  return passkey && entry.type === 'login' ? { ...entry, passkeys: [passkey] } : entry;
}

/** One level of XML entity decoding; anything it does not know stays as written. */
export function decodeXmlEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(/&(amp|lt|gt|quot|apos|#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6});/g, (whole, ref: string) => {
    switch (ref) {
      case 'amp':
        return '&';
      case 'lt':
        return '<';
      case 'gt':
        return '>';
      case 'quot':
        return '"';
      case 'apos':
        return "'";
    }
    const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
    return String.fromCodePoint(code);
  });
}

interface XmlElement {
  name: string;
  attrs: Record<string, string>;
  children: XmlElement[];
  /** Raw text, entities left as written. */
  text: string;
}

const notKeepass = () => t`This doesn't look like a KeePass 2.x XML export.`;

/** A small, non-recursive reader of the XML KeePass writes: elements, attributes, text, CDATA and comments. */
function parseXml(source: string): XmlElement {
  const root: XmlElement = { name: '#document', attrs: {}, children: [], text: '' };
  const stack: XmlElement[] = [root];
  const tag = /<(\/?)([A-Za-z_][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>/y;
  let i = 0;
  while (i < source.length) {
    const lt = source.indexOf('<', i);
    const top = stack[stack.length - 1]!;
    if (lt < 0) {
      if (source.slice(i).trim() !== '') throw new Error('text after the document');
      break;
    }
    if (lt > i) top.text += source.slice(i, lt);
    if (source.startsWith('<?', lt)) {
      const end = source.indexOf('?>', lt);
      if (end < 0) throw new Error('open instruction');
      i = end + 2;
    } else if (source.startsWith('<!--', lt)) {
      const end = source.indexOf('-->', lt);
      if (end < 0) throw new Error('open comment');
      i = end + 3;
    } else if (source.startsWith('<![CDATA[', lt)) {
      const end = source.indexOf(']]>', lt);
      if (end < 0) throw new Error('open CDATA');
      // Kept as text that decodes to itself.
      top.text += source.slice(lt + 9, end).replaceAll('&', '&amp;');
      i = end + 3;
    } else if (source.startsWith('<!DOCTYPE', lt)) {
      throw new Error('document type declarations are refused');
    } else {
      tag.lastIndex = lt;
      const m = tag.exec(source);
      if (!m) throw new Error('bad tag');
      const [, closing, name, attrText, selfClosing] = m;
      if (closing) {
        if (top.name !== name || stack.length === 1) throw new Error('mismatched end tag');
        stack.pop();
      } else {
        const attrs: Record<string, string> = {};
        for (const a of attrText!.matchAll(/([\w.:-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g))
          attrs[a[1]!] = decodeXmlEntities(a[2] ?? a[3] ?? '');
        const el: XmlElement = { name: name!, attrs, children: [], text: '' };
        top.children.push(el);
        if (!selfClosing) stack.push(el);
      }
      i = tag.lastIndex;
    }
  }
  if (stack.length !== 1) throw new Error('unclosed element');
  return root;
}

const child = (el: XmlElement | undefined, name: string) => el?.children.find((c) => c.name === name);
const childText = (el: XmlElement | undefined, name: string) => decodeXmlEntities(child(el, name)?.text ?? '');

export async function importKeepassXml(source: string, crypto: ImportCrypto): Promise<ImportResult> {
  let doc: XmlElement;
  try {
    doc = parseXml(source);
  } catch {
    throw new Error(notKeepass());
  }
  const root = child(child(doc, 'KeePassFile'), 'Root');
  if (!root) throw new Error(notKeepass());

  // Depth first without recursion: a group's own entries, then its subgroups in document order.
  const found: { entry: XmlElement; path: string[] }[] = [];
  const pending: { group: XmlElement; path: string[] }[] = root.children
    .filter((c) => c.name === 'Group')
    .map((group) => ({ group, path: [] }))
    .reverse();
  while (pending.length) {
    const { group, path: parent } = pending.pop()!;
    const name = childText(group, 'Name');
    if (name === 'Recycle Bin') continue;
    const path = name === '' ? parent : [...parent, name];
    for (const c of group.children) if (c.name === 'Entry') found.push({ entry: c, path });
    const subgroups = group.children.filter((c) => c.name === 'Group');
    for (let i = subgroups.length - 1; i >= 0; i--) pending.push({ group: subgroups[i]!, path });
  }

  const startTime = Date.now();
  const warnings: string[] = [];
  const stats: PasskeyStats = { converted: 0, failed: 0 };
  const entries: PlainEntry[] = [];
  for (const { entry, path } of found) {
    const strings: KeepassString[] = entry.children
      .filter((c) => c.name === 'String')
      .map((s) => {
        const value = child(s, 'Value');
        return {
          key: childText(s, 'Key'),
          value: decodeXmlEntities(value?.text ?? ''),
          hidden: value?.attrs.ProtectInMemory === 'True',
        };
      });
    const tags = childText(entry, 'Tags');
    if (tags !== '') strings.push({ key: 'Tags', value: tags, hidden: false });
    const group = path.slice(1).join('/');
    if (group !== '') strings.push({ key: 'Group', value: group, hidden: false });
    entries.push(await convertKeepassEntry(strings, crypto, startTime, warnings, stats));
  }
  const warning = passkeyConversionWarning(stats, 'export');
  if (warning) warnings.push(warning);
  return buildImportResult(entries, 0, warnings);
}
