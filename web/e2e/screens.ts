// Screenshots of a screen in both themes at the two window sizes the program is used at, for review by eye.
import { join } from 'node:path';
import type { Page } from '@playwright/test';

const SIZES = [
  { width: 660, height: 580 },
  { width: 420, height: 420 },
] as const;

export async function shoot(page: Page, name: string): Promise<void> {
  const original = page.viewportSize();
  for (const colorScheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme });
    // The theme follows the system live; wait until the page has applied it.
    await page.waitForFunction(
      (dark) => document.documentElement.classList.contains('dark') === dark,
      colorScheme === 'dark',
    );
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.screenshot({
        path: join(import.meta.dirname, 'shots', `${name}-${colorScheme}-${size.width}x${size.height}.png`),
        animations: 'disabled',
        caret: 'hide',
      });
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
  if (original) await page.setViewportSize(original);
}
