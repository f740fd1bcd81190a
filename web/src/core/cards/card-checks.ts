// The card form's field checks. Each gives a fault code or none; a blank value passes every check.
import { detectCardBrand } from './card-brand';

export type CardNumberFault = 'non-digit' | 'length' | 'brand-length' | 'checksum';
export type CardMonthFault = 'non-digit' | 'range';
export type CardYearFault = 'non-digit' | 'length' | 'range';
export type CardCvvFault = 'non-digit' | 'length';

const BRAND_LENGTHS: Record<string, readonly number[]> = {
  Visa: [13, 16, 19],
  Mastercard: [16],
  Amex: [15],
  Discover: [16, 19],
};

function luhnValid(digits: string): boolean {
  let sum = 0;
  for (let i = 0; i < digits.length; i++) {
    let d = Number(digits[digits.length - 1 - i]);
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

export function checkCardNumber(text: string): CardNumberFault | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  if (!/^[\d\s-]+$/.test(trimmed)) return 'non-digit';
  const digits = trimmed.replace(/\D/g, '');
  if (digits.length < 12 || digits.length > 19) return 'length';
  const brand = detectCardBrand(digits);
  if (brand && !BRAND_LENGTHS[brand]?.includes(digits.length)) return 'brand-length';
  return luhnValid(digits) ? undefined : 'checksum';
}

export function checkCardMonth(text: string): CardMonthFault | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  if (!/^\d{1,2}$/.test(trimmed)) return 'non-digit';
  const month = Number(trimmed);
  return month >= 1 && month <= 12 ? undefined : 'range';
}

export function checkCardYear(text: string): CardYearFault | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  if (!/^\d+$/.test(trimmed)) return 'non-digit';
  if (trimmed.length !== 2 && trimmed.length !== 4) return 'length';
  if (trimmed.length === 4 && (Number(trimmed) < 2000 || Number(trimmed) > 2099)) return 'range';
  return undefined;
}

export function checkCardCvv(text: string): CardCvvFault | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  if (!/^\d+$/.test(trimmed)) return 'non-digit';
  return trimmed.length === 3 || trimmed.length === 4 ? undefined : 'length';
}
