import { expect, it } from 'vitest';
import { entryTotpHandover, totpHandover } from './handover';

it('empties a slot when it is taken', () => {
  totpHandover.put('otpauth://totp/a?secret=AAAA');
  expect(totpHandover.take()).toBe('otpauth://totp/a?secret=AAAA');
  expect(totpHandover.take()).toBeUndefined();
});

it('keeps an entry hand-over for its own entry when another entry asks for it', () => {
  entryTotpHandover.put('e1', 'otpauth://totp/b?secret=BBBB');
  expect(entryTotpHandover.take('e2')).toBeUndefined();
  expect(entryTotpHandover.take('e1')).toBe('otpauth://totp/b?secret=BBBB');
  expect(entryTotpHandover.take('e1')).toBeUndefined();
});
