import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { renderScreen } from '../testing/render';
import { TagEditor } from './tag-editor';

// jsdom lays nothing out, so it has no scrolling into view.
beforeEach(() => {
  Element.prototype.scrollIntoView = () => {};
});
afterEach(cleanup);

function Form({ initial, suggestions = [] }: { initial: string[]; suggestions?: string[] }) {
  const [tags, setTags] = useState(initial);
  return (
    <>
      <TagEditor tags={tags} onChange={setTags} suggestions={suggestions} />
      <output data-testid="tags">{tags.join('|')}</output>
      <button type="button">elsewhere</button>
    </>
  );
}

const input = () => screen.getByRole('combobox', { name: 'Add a tag' });
const stored = () => screen.getByTestId('tags').textContent;
const live = () => document.querySelector('[aria-live="polite"]')!.textContent;
const type = (text: string) => fireEvent.change(input(), { target: { value: text } });

describe('the tag editor', () => {
  it('adds a typed tag on Enter in its normal form, and adds no second spelling of it', async () => {
    await renderScreen(<Form initial={[]} />);
    type('  #Home Office ');
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(stored()).toBe('Home-Office');
    expect(input()).toHaveProperty('value', '');
    expect(live()).toBe('Added tag Home-Office. 1 tag.');

    type('home-office');
    fireEvent.keyDown(input(), { key: ',' });
    expect(stored()).toBe('Home-Office');
    expect(live()).toBe('Added tag home-office. 1 tag.');
  });

  it('removes the last tag with Backspace and moves the focus back chip by chip', async () => {
    await renderScreen(<Form initial={['a', 'b', 'c']} />);
    act(() => input().focus());
    fireEvent.keyDown(input(), { key: 'Backspace' });
    expect(stored()).toBe('a|b');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove tag b' }));
    expect(live()).toBe('Removed tag c. 2 tags.');
    fireEvent.keyDown(document.activeElement!, { key: 'Backspace' });
    expect(stored()).toBe('a');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove tag a' }));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(input());
  });

  it('holds at most 32 tags: the input is read-only and suggests nothing', async () => {
    const many = Array.from({ length: 32 }, (_, i) => `t${i}`);
    await renderScreen(<Form initial={many} suggestions={['other']} />);
    act(() => input().focus());
    expect(input()).toHaveProperty('readOnly', true);
    expect(screen.queryByRole('menu', { name: 'Existing tags' })).toBeNull();
    expect(screen.getByText('This entry has as many tags as it can hold.')).toBeTruthy();
  });

  it('adds the typed text when the focus leaves, and offers the vault tags not yet on the entry', async () => {
    await renderScreen(<Form initial={['Work']} suggestions={['Finance', 'work', 'Wiki']} />);
    act(() => input().focus());
    const menu = screen.getByRole('menu', { name: 'Existing tags' });
    expect(Array.from(menu.querySelectorAll('button')).map((b) => b.textContent)).toEqual(['Finance', 'Wiki']);
    type('w');
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Wiki' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(document.activeElement).toBe(input());
    expect(screen.queryByRole('menu')).toBeNull();

    type('travel');
    act(() => screen.getByRole('button', { name: 'elsewhere' }).focus());
    expect(stored()).toBe('Work|travel');
  });
});
