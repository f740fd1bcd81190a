import { describe, expect, it } from 'vitest';
import { detectCardBrand } from './card-brand';

describe('detectCardBrand', () => {
  it.each([
    ['4111 1111 1111 1111', 'Visa'],
    ['5105-1051-0510-5100', 'Mastercard'],
    ['2221000000000009', 'Mastercard'],
    ['2720990000000007', 'Mastercard'],
    ['371449635398431', 'Amex'],
    ['340000000000009', 'Amex'],
    ['6011 0009 9013 9424', 'Discover'],
    ['6500000000000002', 'Discover'],
    ['5000000000000000', undefined],
    ['2800000000000000', undefined],
    ['6012000000000000', undefined],
    ['', undefined],
  ])('%j gives %s', (number, brand) => {
    expect(detectCardBrand(number)).toBe(brand);
  });
});
