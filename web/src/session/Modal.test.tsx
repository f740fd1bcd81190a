import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nProvider } from '@lingui/react';
import { i18n } from '@lingui/core';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { Modal } from './Modal';
import { useEnglish } from './testing/harness';

beforeAll(useEnglish);
afterEach(cleanup);

function show(props: { open?: boolean; dismissable?: boolean; className?: string }, onClose = vi.fn()) {
  const view = render(
    <I18nProvider i18n={i18n}>
      <Modal open={props.open ?? true} onClose={onClose} {...props}>
        <p>Body</p>
      </Modal>
    </I18nProvider>,
  );
  return { onClose, ...view };
}

describe('Modal', () => {
  it('renders a modal dialog into the body over a backdrop out of the tab order', () => {
    show({ className: 'extra' });
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.className).toContain('max-w-md');
    expect(dialog.className).toContain('extra');
    expect(dialog.parentElement!.parentElement).toBe(document.body);
    const backdrop = screen.getByRole('button', { name: 'Close' });
    expect(backdrop.tabIndex).toBe(-1);
    expect(backdrop.className).toBe('absolute inset-0 bg-black/50 backdrop-blur-sm');
  });

  it('renders nothing when closed', () => {
    show({ open: false });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    [true, 1],
    [false, 0],
  ])('dismissable %s: backdrop and Escape close it %i time(s) each', (dismissable, times) => {
    const { onClose } = show({ dismissable });
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(times);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2 * times);
  });

  it('keeps the page from scrolling while open and puts the old overflow back', () => {
    document.body.style.overflow = 'scroll';
    const { rerender, onClose } = show({});
    expect(document.body.style.overflow).toBe('hidden');
    rerender(
      <I18nProvider i18n={i18n}>
        <Modal open={false} onClose={onClose} />
      </I18nProvider>,
    );
    expect(document.body.style.overflow).toBe('scroll');
  });
});
