// The add/edit form of a backup target: its state, what makes "Save" possible, and the input it hands over.
import type { BackupProviderPreset } from './providers';
import {
  DEFAULT_KEEP,
  isAcceptedTransportAddress,
  normalizeS3Location,
  originChanged,
  type BackupTarget,
  type BackupTargetInput,
} from './targets';

export interface BackupForm {
  providerId: string;
  kind: BackupProviderPreset['kind'];
  endpoint: string;
  region: string;
  bucket: string;
  prefix: string;
  accessKeyId: string;
  secretAccessKey: string;
  serverUrl: string;
  path: string;
  username: string;
  password: string;
  keep: number;
  advancedOpen: boolean;
  editingId?: string | undefined;
}

export const KEEP_CHOICES = [5, 10, 30, 100, 0] as const;

export function formForPreset(preset: BackupProviderPreset): BackupForm {
  return {
    providerId: preset.id,
    kind: preset.kind,
    endpoint: preset.endpoint ?? '',
    region: preset.region ?? '',
    bucket: '',
    prefix: '',
    accessKeyId: '',
    secretAccessKey: '',
    serverUrl: preset.serverUrl ?? '',
    path: '',
    username: '',
    password: '',
    keep: DEFAULT_KEEP,
    advancedOpen:
      (preset.kind === 's3' && !preset.endpoint) || (preset.kind === 'webdav' && preset.needsServer === true),
  };
}

export function formForTarget(target: BackupTarget, preset: BackupProviderPreset): BackupForm {
  return {
    ...formForPreset(preset),
    endpoint: target.endpoint ?? '',
    region: target.region ?? '',
    bucket: target.bucket ?? '',
    prefix: target.prefix ?? '',
    serverUrl: target.serverUrl ?? '',
    path: target.path ?? '',
    keep: target.keep ?? DEFAULT_KEEP,
    advancedOpen: false,
    editingId: target.id,
  };
}

const filled = (text: string) => text.trim() !== '';

export function formInput(form: BackupForm): BackupTargetInput {
  if (form.kind === 's3') {
    const location = normalizeS3Location(form.endpoint, form.bucket, form.prefix);
    const secrets =
      filled(form.accessKeyId) || filled(form.secretAccessKey)
        ? { accessKeyId: form.accessKeyId.trim(), secretAccessKey: form.secretAccessKey.trim() }
        : undefined;
    return {
      providerId: form.providerId,
      provider: 's3',
      keep: form.keep,
      endpoint: location.endpoint,
      bucket: location.bucket,
      ...(location.prefix ? { prefix: location.prefix } : {}),
      region: form.region.trim(),
      ...(secrets ? { secrets } : {}),
    };
  }
  const secrets =
    filled(form.username) || filled(form.password)
      ? { username: form.username.trim(), password: form.password.trim() }
      : undefined;
  return {
    providerId: form.providerId,
    provider: 'webdav',
    keep: form.keep,
    serverUrl: form.serverUrl.trim(),
    ...(filled(form.path) ? { path: form.path.trim() } : {}),
    ...(secrets ? { secrets } : {}),
  };
}

export interface FormCheck {
  canSave: boolean;
  /** A plain http: address elsewhere than this computer. */
  insecureAddress: boolean;
  /** The edit moves the target to another server: its secrets must be entered again. */
  secretsRequired: boolean;
}

export function checkForm(form: BackupForm, editing: BackupTarget | undefined, saving: boolean): FormCheck {
  const [a, b] = form.kind === 's3' ? [form.accessKeyId, form.secretAccessKey] : [form.username, form.password];
  let locationOk: boolean;
  let address: string;
  if (form.kind === 's3') {
    const location = normalizeS3Location(form.endpoint, form.bucket, form.prefix);
    address = location.endpoint;
    locationOk = /^https?:\/\//i.test(location.endpoint) && !location.endpoint.includes('<') && location.bucket !== '';
  } else {
    address = form.serverUrl.trim();
    locationOk = address !== '';
  }
  const insecureAddress = locationOk && !isAcceptedTransportAddress(address);
  const secretsRequired = editing === undefined || (locationOk && originChanged(editing, formInput(form)));
  const both = filled(a) && filled(b);
  const neither = !filled(a) && !filled(b);
  const secretsOk = both || (neither && !secretsRequired);
  return {
    canSave: form.kind !== 'oauth' && locationOk && !insecureAddress && secretsOk && !saving,
    insecureAddress,
    secretsRequired: editing !== undefined && secretsRequired,
  };
}
