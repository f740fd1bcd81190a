import { cleanup, fireEvent, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderInLocale } from '../../i18n/testing';
import { AdvancedToggle } from './advanced-toggle';
import { CheckboxField } from './checkbox-field';
import { OutlinedSelect } from './outlined-select';
import { OutlinedTextField } from './outlined-text-field';

afterEach(cleanup);

describe('OutlinedTextField', () => {
  it('ties its label to the input, and marks an error on the input and under it', async () => {
    await renderInLocale(
      <>
        <OutlinedTextField label="Card number" error="Use digits only." defaultValue="x" />
        <OutlinedTextField label="Name" />
      </>,
    );
    const card = screen.getByRole('textbox', { name: 'Card number' });
    expect(card).toHaveProperty('placeholder', ' ');
    expect(card.getAttribute('aria-invalid')).toBe('true');
    expect(card.getAttribute('aria-describedby')).toBe(screen.getByText('Use digits only.').id);
    const name = screen.getByRole('textbox', { name: 'Name' });
    expect(name.getAttribute('aria-invalid')).toBeNull();
    expect(name.id).not.toBe(card.id);
  });
});

describe('OutlinedSelect', () => {
  it('names the list by its label', async () => {
    await renderInLocale(
      <OutlinedSelect label="Type" defaultValue="password">
        <option value="text">Visible</option>
        <option value="password">Hidden</option>
      </OutlinedSelect>,
    );
    expect(screen.getByRole('combobox', { name: 'Type' })).toHaveProperty('value', 'password');
  });
});

describe('CheckboxField', () => {
  it.each([
    ['a click', (box: HTMLElement) => fireEvent.click(box)],
    ['the keyboard', (box: HTMLElement) => fireEvent.click(box, { detail: 0 })],
    ['its label text', () => fireEvent.click(screen.getByText('Include a number'))],
  ])('reports the new value after %s', async (_case, press) => {
    const onChange = vi.fn();
    await renderInLocale(
      <CheckboxField checked={false} onChange={onChange} ariaLabel="Include a number">
        Include a number
      </CheckboxField>,
    );
    press(screen.getByRole('checkbox', { name: 'Include a number' }));
    expect(onChange).toHaveBeenCalledWith(true);
  });
});

describe('AdvancedToggle', () => {
  it('keeps its own state, starting closed', async () => {
    await renderInLocale(<AdvancedToggle>inside</AdvancedToggle>);
    const button = screen.getByRole('button', { name: 'Advanced' });
    expect(button.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByText('inside')).toBeNull();
    fireEvent.click(button);
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByText('inside')).toBeTruthy();
  });

  it('follows a given open flag and only reports presses', async () => {
    const onOpenChange = vi.fn();
    await renderInLocale(
      <AdvancedToggle open={false} onOpenChange={onOpenChange}>
        inside
      </AdvancedToggle>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Advanced' }));
    expect(onOpenChange).toHaveBeenCalledWith(true);
    expect(screen.queryByText('inside')).toBeNull();
  });

  it('opens when its owner says so', async () => {
    function Owner() {
      const [open, setOpen] = useState(false);
      return (
        <AdvancedToggle open={open} onOpenChange={setOpen}>
          inside
        </AdvancedToggle>
      );
    }
    await renderInLocale(<Owner />);
    fireEvent.click(screen.getByRole('button', { name: 'Advanced' }));
    expect(screen.getByText('inside')).toBeTruthy();
  });
});
