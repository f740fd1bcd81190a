// What a scanned QR text is good for in the one-time key field.

export type ScanResult =
  | { uri: string }
  | { failure: 'not-found' | 'migration' | 'not-totp' }
  | { failure: 'vendor-app'; vendor: string | undefined };

const VENDOR_APPS: readonly { pattern: RegExp; vendor: string }[] = [
  { pattern: /authenticatorapp\/activateaccount/i, vendor: 'Microsoft Authenticator' },
];

export function classifyScan(text: string | null | undefined): ScanResult {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return { failure: 'not-found' };
  if (/^otpauth:\/\/totp\//i.test(trimmed)) return { uri: trimmed };
  if (/^otpauth-migration:\/\//i.test(trimmed)) return { failure: 'migration' };
  const vendor = VENDOR_APPS.find((v) => v.pattern.test(trimmed));
  if (vendor) return { failure: 'vendor-app', vendor: vendor.vendor };
  return { failure: 'not-totp' };
}
