// A text drawn as a QR code: one SVG path of dark modules on white, sized in CSS pixels, with a quiet zone of
// `margin` modules. The encoder runs in the page; nothing is fetched.
import qrcode from 'qrcode-generator';
import { useMemo } from 'react';

export interface QrCodeProps {
  value: string;
  /** Width and height in CSS pixels. */
  size: number;
  /** Quiet zone around the code, in modules. */
  margin?: number;
  label?: string;
}

/** The dark modules of the code as one path in module units, and the side length including the margins. */
export function qrPath(value: string, margin: number): { d: string; side: number } {
  const code = qrcode(0, 'M');
  code.addData(value, 'Byte');
  code.make();
  const count = code.getModuleCount();
  const parts: string[] = [];
  for (let row = 0; row < count; row++) {
    for (let col = 0; col < count; col++) {
      if (code.isDark(row, col)) parts.push(`M${col + margin} ${row + margin}h1v1h-1z`);
    }
  }
  return { d: parts.join(''), side: count + 2 * margin };
}

export function QrCode({ value, size, margin = 2, label }: QrCodeProps) {
  const { d, side } = useMemo(() => qrPath(value, margin), [value, margin]);
  return (
    <svg
      role="img"
      aria-label={label}
      width={size}
      height={size}
      viewBox={`0 0 ${side} ${side}`}
      shapeRendering="crispEdges"
      className="max-w-full rounded-lg bg-white"
    >
      <rect width={side} height={side} fill="#ffffff" />
      <path d={d} fill="#000000" />
    </svg>
  );
}
