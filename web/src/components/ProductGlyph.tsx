import glyphUrl from './assets/product-glyph.png';
import { joinClassNames } from './classNames';

/** The product glyph in the current text colour: the image's alpha is a mask over `currentColor`. */
export function ProductGlyph({ className }: { className?: string }) {
  const mask = `url(${glyphUrl}) center / contain no-repeat`;
  return (
    <span
      aria-hidden="true"
      className={joinClassNames('inline-block h-6 w-6 shrink-0 bg-current', className)}
      style={{ mask, WebkitMask: mask }}
    />
  );
}
