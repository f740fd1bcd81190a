// The provider presets of the backup settings. Brand names stay as they are in every language.
import { msg } from '@lingui/core/macro';
import type { I18n, MessageDescriptor } from '@lingui/core';

export interface BackupProviderPreset {
  id: string;
  /** Brand names are kept as they are; the generic presets' names are translated. */
  name: string | MessageDescriptor;
  blurb: MessageDescriptor;
  kind: 'oauth' | 's3' | 'webdav';
  endpoint?: string;
  region?: string;
  serverUrl?: string;
  /** The preset needs a server address typed by the user. */
  needsServer?: boolean;
  hint?: MessageDescriptor;
  serverLabel?: MessageDescriptor;
  /** Two letters on the accent colour stand for the vendor's mark. */
  badge: string;
  accent: string;
}

export const backupProviders: readonly BackupProviderPreset[] = [
  { id: 'dropbox', name: 'Dropbox', blurb: msg`One-click setup`, kind: 'oauth', badge: 'Db', accent: '#0061fe' },
  {
    id: 'backblaze',
    name: 'Backblaze B2',
    blurb: msg`Cheap, popular backup target`,
    kind: 's3',
    endpoint: 'https://s3.us-west-002.backblazeb2.com',
    region: 'us-west-002',
    badge: 'B2',
    accent: '#e21e29',
  },
  {
    id: 'r2',
    name: 'Cloudflare R2',
    blurb: msg`No egress fees`,
    kind: 's3',
    endpoint: 'https://<account-id>.r2.cloudflarestorage.com',
    region: 'auto',
    badge: 'R2',
    accent: '#f38020',
  },
  {
    id: 'storj',
    name: 'Storj',
    blurb: msg`Decentralized, end-to-end encrypted`,
    kind: 's3',
    endpoint: 'https://gateway.storjshare.io',
    region: 'us-1',
    badge: 'St',
    accent: '#2683ff',
  },
  {
    id: 'wasabi',
    name: 'Wasabi',
    blurb: msg`Flat-rate hot storage`,
    kind: 's3',
    endpoint: 'https://s3.wasabisys.com',
    region: 'us-east-1',
    badge: 'Wa',
    accent: '#01cd3e',
  },
  {
    id: 's3',
    name: msg`Other S3-compatible`,
    blurb: msg`MinIO, Ceph, iDrive e2, any S3 API`,
    kind: 's3',
    badge: 'S3',
    accent: '#6b7280',
  },
  {
    id: 'nextcloud',
    name: 'Nextcloud',
    blurb: msg`Self-hosted files`,
    kind: 'webdav',
    needsServer: true,
    hint: msg`Enter your Nextcloud WebDAV address, not the address you sign in at. Nextcloud shows it under Files settings, at the bottom left; it looks like https://cloud.example.com/remote.php/dav/files/your-user-name. Sign in with an app password, and write the backup folder as a path such as Backups/Corvane.`,
    serverLabel: msg`WebDAV URL`,
    badge: 'Nc',
    accent: '#0082c9',
  },
  {
    id: 'pcloud',
    name: 'pCloud',
    blurb: msg`Swiss consumer cloud`,
    kind: 'webdav',
    serverUrl: 'https://webdav.pcloud.com',
    badge: 'pC',
    accent: '#17bed0',
  },
  {
    id: 'fastmail',
    name: 'Fastmail',
    blurb: msg`Files over WebDAV`,
    kind: 'webdav',
    serverUrl: 'https://myfiles.fastmail.com',
    badge: 'Fm',
    accent: '#0067b9',
  },
  {
    id: 'webdav',
    name: msg`Other WebDAV`,
    blurb: msg`ownCloud, Koofr, any WebDAV`,
    kind: 'webdav',
    needsServer: true,
    badge: 'DV',
    accent: '#6b7280',
  },
];

export const presetById = (id: string) => backupProviders.find((p) => p.id === id);

/** Named vendors first in the user's collation order, then the two generic presets, likewise sorted. */
export function orderedProviders(names: (preset: BackupProviderPreset) => string, locale: string) {
  const generic = (p: BackupProviderPreset) => p.id === 's3' || p.id === 'webdav';
  const byName = (a: BackupProviderPreset, b: BackupProviderPreset) => names(a).localeCompare(names(b), locale);
  return [...backupProviders.filter((p) => !generic(p)).sort(byName), ...backupProviders.filter(generic).sort(byName)];
}

export const presetName = (i18n: I18n, preset: BackupProviderPreset) =>
  typeof preset.name === 'string' ? preset.name : i18n._(preset.name);
