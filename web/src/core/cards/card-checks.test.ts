import { describe, expect, it } from 'vitest';
import { checkCardCvv, checkCardMonth, checkCardNumber, checkCardYear } from './card-checks';

describe('checkCardNumber', () => {
  it.each([
    ['4111 1111 1111 1111', undefined],
    ['4111-1111-1111-1111', undefined],
    ['  ', undefined],
    ['4111 1111 1111 1112', 'checksum'],
    ['4111 1111 1111', 'brand-length'],
    ['5555 5555 5555 4444', undefined],
    ['5555 5555 5555 444', 'brand-length'],
    ['3782 822463 10005', undefined],
    ['6011 1111 1111 1117', undefined],
    ['1234 5678 9012', 'checksum'],
    ['4111 1111 111', 'length'],
    ['4111 1111 1111 1111 1111', 'length'],
    ['4111.1111.1111.1111', 'non-digit'],
    ['411a', 'non-digit'],
  ])('%j gives %s', (number, fault) => {
    expect(checkCardNumber(number)).toBe(fault);
  });
});

describe('the other card fields', () => {
  it.each([
    [checkCardMonth, '', undefined],
    [checkCardMonth, '1', undefined],
    [checkCardMonth, ' 12 ', undefined],
    [checkCardMonth, '00', 'range'],
    [checkCardMonth, '13', 'range'],
    [checkCardMonth, '123', 'non-digit'],
    [checkCardMonth, 'ab', 'non-digit'],
    [checkCardYear, '99', undefined],
    [checkCardYear, '2031', undefined],
    [checkCardYear, '203', 'length'],
    [checkCardYear, '1999', 'range'],
    [checkCardYear, '2100', 'range'],
    [checkCardYear, '2o31', 'non-digit'],
    [checkCardCvv, '123', undefined],
    [checkCardCvv, '1234', undefined],
    [checkCardCvv, '12', 'length'],
    [checkCardCvv, '12a', 'non-digit'],
    [checkCardCvv, ' ', undefined],
  ])('%o of %j gives %s', (check, value, fault) => {
    expect(check(value)).toBe(fault);
  });
});
