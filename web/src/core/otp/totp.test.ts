import { Secret } from 'otpauth';
import { describe, expect, it } from 'vitest';
import { buildTotpUri, classifyOtpText, currentTotp, parseTotp, totpCodeGroups } from './totp';

function mustParse(text: string) {
  const parsed = parseTotp(text);
  if (!parsed) throw new Error(`not a key: ${text}`);
  return parsed;
}

const codeAt = (text: string, seconds: number) => currentTotp(mustParse(text).generator, seconds * 1000).code;

describe('RFC 6238 test vectors', () => {
  // Appendix B: the ASCII seeds repeated to the hash's block size, 8 digits, 30 s.
  const seeds = {
    SHA1: '12345678901234567890',
    SHA256: '12345678901234567890123456789012',
    SHA512: '1234567890123456789012345678901234567890123456789012345678901234',
  };
  const vectors: [number, keyof typeof seeds, string][] = [
    [59, 'SHA1', '94287082'],
    [59, 'SHA256', '46119246'],
    [59, 'SHA512', '90693936'],
    [1111111109, 'SHA1', '07081804'],
    [1111111109, 'SHA256', '68084774'],
    [1111111109, 'SHA512', '25091201'],
    [1111111111, 'SHA1', '14050471'],
    [1111111111, 'SHA256', '67062674'],
    [1111111111, 'SHA512', '99943326'],
    [1234567890, 'SHA1', '89005924'],
    [1234567890, 'SHA256', '91819424'],
    [1234567890, 'SHA512', '93441116'],
    [2000000000, 'SHA1', '69279037'],
    [2000000000, 'SHA256', '90698825'],
    [2000000000, 'SHA512', '38618901'],
    [20000000000, 'SHA1', '65353130'],
    [20000000000, 'SHA256', '77737706'],
    [20000000000, 'SHA512', '47863826'],
  ];

  it.each(vectors)('at %i s with %s gives %s', (seconds, algorithm, expected) => {
    const secret = Secret.fromLatin1(seeds[algorithm]).base32;
    const uri = buildTotpUri({ secret, issuer: 'RFC', account: 'test', algorithm, digits: 8 });
    expect(codeAt(uri, seconds)).toBe(expected);
  });

  it('a bare secret uses SHA1, 6 digits and 30 s', () => {
    // The last six digits of the 8-digit SHA1 vectors.
    expect(codeAt('GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', 59)).toBe('287082');
    expect(codeAt('GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', 1111111109)).toBe('081804');
  });
});

describe('parseTotp', () => {
  it('reads a bare secret typed in lower case with blanks and dashes like the same secret written plainly', () => {
    const plain = 'JBSWY3DPEHPK3PXP';
    for (const seconds of [0, 59, 1_700_000_000]) {
      expect(codeAt(' jbsw y3dp-ehpk\t3pxp ', seconds)).toBe(codeAt(plain, seconds));
    }
  });

  it('takes any word made of Base32 letters as a bare secret', () => {
    const parsed = mustParse('hello');
    expect(parsed).toMatchObject({ issuer: '', account: '' });
    expect(parsed.generator).toMatchObject({ algorithm: 'SHA1', digits: 6, period: 30 });
  });

  it('gives 8-digit codes that change once a minute for digits=8 and period=60', () => {
    const uri = 'otpauth://totp/Site:me?secret=JBSWY3DPEHPK3PXP&digits=8&period=60';
    const start = 1_700_000_040; // a multiple of 60
    const first = codeAt(uri, start);
    expect(first).toMatch(/^\d{8}$/);
    expect(codeAt(uri, start + 59)).toBe(first);
    expect(codeAt(uri, start + 60)).not.toBe(first);
    expect(totpCodeGroups(first)).toEqual([first]);
  });

  it.each([
    ['issuer parameter wins', 'otpauth://totp/Label%20Co:jane?secret=JBSWY3DP&issuer=Param', 'Param', 'jane'],
    [
      'an empty issuer parameter keeps the label issuer',
      'otpauth://totp/ACME:jane?issuer=&secret=JBSWY3DP',
      'ACME',
      'jane',
    ],
    ['encoded colon and blanks after it', 'otpauth://totp/ACME%3A  jane%40x.org?secret=JBSWY3DP', 'ACME', 'jane@x.org'],
    ['a label without issuer is the account', 'otpauth://totp/jane?secret=JBSWY3DP', '', 'jane'],
    ['type and names in any letter case', 'OTPAUTH://TOTP/a:b?SECRET=jbswy3dp&Algorithm=sha256', 'a', 'b'],
  ])('%s', (_case, uri, issuer, account) => {
    expect(mustParse(uri)).toMatchObject({ issuer, account });
  });

  it.each([
    ['empty', '   '],
    ['hotp', 'otpauth://hotp/a:b?secret=JBSWY3DP&counter=1'],
    ['no secret', 'otpauth://totp/a:b?issuer=a'],
    ['secret outside Base32', 'otpauth://totp/a:b?secret=JBSW1Y3DP'],
    ['unknown algorithm', 'otpauth://totp/a:b?secret=JBSWY3DP&algorithm=MD5'],
    ['digits with a leading zero', 'otpauth://totp/a:b?secret=JBSWY3DP&digits=08'],
    ['period zero', 'otpauth://totp/a:b?secret=JBSWY3DP&period=0'],
    ['no parameters', 'otpauth://totp/a:b'],
    ['empty label', 'otpauth://totp/?secret=JBSWY3DP'],
    ['a bare text with a letter outside Base32', 'JBSWY3DP1'],
    ['a bad percent escape', 'otpauth://totp/a%ZZ?secret=JBSWY3DP'],
  ])('refuses %s', (_case, text) => {
    expect(parseTotp(text)).toBeUndefined();
  });

  it('accepts digits written with a plus sign', () => {
    expect(mustParse('otpauth://totp/a?secret=JBSWY3DP&digits=+8').generator.digits).toBe(8);
  });
});

describe('currentTotp', () => {
  const { generator } = mustParse('JBSWY3DPEHPK3PXP');
  it.each([
    [1_700_000_010_000, 30],
    [1_700_000_010_999, 30],
    [1_700_000_039_500, 1],
    [1_700_000_025_000, 15],
  ])('at %i ms %i seconds remain', (ms, remaining) => {
    expect(currentTotp(generator, ms).secondsRemaining).toBe(remaining);
  });

  it('changes the code at the period boundary', () => {
    expect(currentTotp(generator, 1_700_000_039_999).code).not.toBe(currentTotp(generator, 1_700_000_040_000).code);
  });
});

describe('classifyOtpText', () => {
  const uri = 'otpauth://totp/ACME:jane?secret=JBSWY3DPEHPK3PXP';
  it.each([
    ['', { failure: 'not-found' }],
    [' \n ', { failure: 'not-found' }],
    [`  ${uri}\n`, { uri }],
    ['jbsw y3dp', { uri: 'jbsw y3dp' }],
    ['otpauth-migration://offline?data=CjEKCkhlbGxvIQ', { failure: 'migration' }],
    ['OTPAUTH-MIGRATION://offline?data=x', { failure: 'migration' }],
    [
      'https://login.example.com/AuthenticatorApp/ActivateAccount?code=123',
      { failure: 'vendor-app', vendor: 'Microsoft Authenticator' },
    ],
    ['otpauth://hotp/a:b?secret=JBSWY3DP&counter=0', { failure: 'not-totp' }],
    ['https://example.com/setup', { failure: 'not-totp' }],
  ])('%j', (text, expected) => {
    expect(classifyOtpText(text)).toEqual(expected);
  });

  it('prefers a key over the vendor pattern when the text parses', () => {
    const text = 'otpauth://totp/authenticatorApp%2FactivateAccount?secret=JBSWY3DP';
    expect(classifyOtpText(text)).toEqual({ uri: text });
  });
});

describe('buildTotpUri', () => {
  it.each([
    [
      { secret: 'jbsw y3dp-ehpk 3pxp', issuer: 'ACME Co', account: 'jane@example.com' },
      'otpauth://totp/ACME%20Co:jane%40example.com?issuer=ACME%20Co&secret=JBSWY3DPEHPK3PXP&algorithm=SHA1&digits=6&period=30',
    ],
    [
      { secret: 'JBSWY3DPEHPK3PXP====' },
      'otpauth://totp/account?secret=JBSWY3DPEHPK3PXP&algorithm=SHA1&digits=6&period=30',
    ],
    [
      { secret: 'GEZDGNBV', issuer: '', account: 'a:b', algorithm: 'sha512', digits: 8, period: 60 },
      'otpauth://totp/a%3Ab?secret=GEZDGNBV&algorithm=SHA512&digits=8&period=60',
    ],
  ])('%j', (parts, expected) => {
    expect(buildTotpUri(parts)).toBe(expected);
  });

  it('reads back what it built', () => {
    const uri = buildTotpUri({ secret: 'JBSWY3DPEHPK3PXP', issuer: 'Ünï & Co', account: 'a b' });
    expect(mustParse(uri)).toMatchObject({ issuer: 'Ünï & Co', account: 'a b' });
  });

  it.each(['', 'not base32!', '1234'])('fails for the secret %j', (secret) => {
    expect(() => buildTotpUri({ secret })).toThrow();
  });
});

describe('totpCodeGroups', () => {
  it.each([
    ['123456', ['123', '456']],
    ['12345678', ['12345678']],
    ['1234567', ['1234567']],
  ])('%s', (code, groups) => {
    expect(totpCodeGroups(code)).toEqual(groups);
  });
});
