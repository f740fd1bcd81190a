// One-time codes of a login's `totp` text: an otpauth URI (Key Uri Format) or a bare Base32 secret. The codes are
// TOTP over HOTP, computed by the otpauth library; this module fixes the inputs and the defaults.
import { Secret, TOTP, URI } from 'otpauth';

export interface ParsedTotp {
  generator: TOTP;
  issuer: string;
  account: string;
}

export type OtpFailure = 'not-found' | 'migration' | 'vendor-app' | 'not-totp';

export type OtpClassification =
  { uri: string } | { failure: Exclude<OtpFailure, 'vendor-app'> } | { failure: 'vendor-app'; vendor: string };

/** Setup links of vendors whose QR codes enrol their own authenticator app instead of carrying a key. */
export const otpVendorApps: readonly { pattern: RegExp; vendor: string }[] = [
  { pattern: /authenticatorApp\/activateAccount/i, vendor: 'Microsoft Authenticator' },
];

const DEFAULT_ALGORITHM = 'SHA1';
const DEFAULT_DIGITS = 6;
const DEFAULT_PERIOD = 30;

/** The bytes of a bare secret as people type it: blanks and dashes between groups, any letter case. */
function decodeBareSecret(text: string): Secret | undefined {
  const cleaned = text.replace(/[\s-]/g, '').toUpperCase();
  try {
    const secret = Secret.fromBase32(cleaned);
    // Too few symbols for one byte is no key at all.
    return secret.bytes.length > 0 ? secret : undefined;
  } catch {
    return undefined;
  }
}

export function parseTotp(text: string): ParsedTotp | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  if (/^otpauth:\/\//i.test(trimmed)) {
    try {
      const otp = URI.parse(trimmed);
      if (!(otp instanceof TOTP)) return undefined;
      return { generator: otp, issuer: otp.issuer, account: otp.label };
    } catch {
      return undefined;
    }
  }
  const secret = decodeBareSecret(trimmed);
  if (!secret) return undefined;
  return {
    generator: new TOTP({ secret, algorithm: DEFAULT_ALGORITHM, digits: DEFAULT_DIGITS, period: DEFAULT_PERIOD }),
    issuer: '',
    account: '',
  };
}

/** What a scanned, pasted or handed-over text holds: a usable key, or why it is not one. */
export function classifyOtpText(text: string): OtpClassification {
  const trimmed = text.trim();
  if (trimmed === '') return { failure: 'not-found' };
  if (parseTotp(trimmed)) return { uri: trimmed };
  if (/^otpauth-migration:\/\//i.test(trimmed)) return { failure: 'migration' };
  const app = otpVendorApps.find(({ pattern }) => pattern.test(trimmed));
  if (app) return { failure: 'vendor-app', vendor: app.vendor };
  return { failure: 'not-totp' };
}

export interface TotpUriParts {
  secret: string;
  issuer?: string | undefined;
  account?: string | undefined;
  algorithm?: string | undefined;
  digits?: number | undefined;
  period?: number | undefined;
}

export function buildTotpUri({ secret, issuer, account, algorithm, digits, period }: TotpUriParts): string {
  const decoded = decodeBareSecret(secret);
  if (!decoded) throw new Error('the one-time key secret is not Base32');
  const enc = encodeURIComponent;
  const theIssuer = issuer ?? '';
  const theAccount = account ?? 'account';
  const head = theIssuer ? `${enc(theIssuer)}:${enc(theAccount)}?issuer=${enc(theIssuer)}&` : `${enc(theAccount)}?`;
  return (
    `otpauth://totp/${head}secret=${decoded.base32}` +
    `&algorithm=${enc((algorithm ?? DEFAULT_ALGORITHM).toUpperCase())}` +
    `&digits=${enc(String(digits ?? DEFAULT_DIGITS))}` +
    `&period=${enc(String(period ?? DEFAULT_PERIOD))}`
  );
}

export interface TotpNow {
  code: string;
  /** From the period down to 1. */
  secondsRemaining: number;
}

export function currentTotp(generator: TOTP, nowMs: number = Date.now()): TotpNow {
  const code = generator.generate({ timestamp: nowMs });
  const secondsRemaining = generator.period - (Math.floor(nowMs / 1000) % generator.period);
  return { code, secondsRemaining };
}

/** A six-digit code reads as two groups of three; other lengths stay whole. */
export function totpCodeGroups(code: string): string[] {
  return code.length === 6 ? [code.slice(0, 3), code.slice(3)] : [code];
}
