import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useCallback, useRef, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { FloatingPanel, MenuItem } from './floating-panel';
import { menuKey, typeAhead, type MenuKeyResult } from './menu-keys';

afterEach(cleanup);

const FRUIT = ['Apple', 'Banana', 'blueberry', 'Cherry'];

describe('menuKey', () => {
  it.each<[string, number, { wrap: boolean; chooses?: boolean; typed?: string }, MenuKeyResult]>([
    ['ArrowDown', -1, { wrap: true }, { kind: 'move', index: 0 }],
    ['ArrowDown', 1, { wrap: true }, { kind: 'move', index: 2 }],
    ['ArrowDown', 3, { wrap: true }, { kind: 'move', index: 0 }],
    ['ArrowDown', 3, { wrap: false }, { kind: 'move', index: 3 }],
    ['ArrowUp', -1, { wrap: false }, { kind: 'move', index: 3 }],
    ['ArrowUp', 2, { wrap: true }, { kind: 'move', index: 1 }],
    ['ArrowUp', 0, { wrap: true }, { kind: 'move', index: 3 }],
    ['ArrowUp', 0, { wrap: false }, { kind: 'move', index: 0 }],
    ['Home', 2, { wrap: true }, { kind: 'move', index: 0 }],
    ['End', 0, { wrap: false }, { kind: 'move', index: 3 }],
    ['Enter', 2, { wrap: false, chooses: true }, { kind: 'choose', index: 2 }],
    ['Enter', -1, { wrap: false, chooses: true }, null],
    // A menu's focused button answers Enter and Space itself.
    ['Enter', 2, { wrap: true }, null],
    [' ', 1, { wrap: true }, null],
    ['Escape', 1, { wrap: true }, { kind: 'close' }],
    ['Tab', 1, { wrap: true }, { kind: 'leave' }],
    ['c', 0, { wrap: true, typed: 'c' }, { kind: 'move', index: 3 }],
    ['b', 1, { wrap: true, typed: 'b' }, { kind: 'move', index: 2 }],
    ['l', 1, { wrap: true, typed: 'bl' }, { kind: 'move', index: 2 }],
    ['z', 1, { wrap: true, typed: 'z' }, null],
    ['ArrowLeft', 1, { wrap: true }, null],
  ])('%j from %i (%j) gives %j', (key, index, options, expected) => {
    expect(menuKey(key, index, { labels: FRUIT, ...options })).toEqual(expected);
  });

  it('moves nowhere in an empty list but still closes', () => {
    expect(menuKey('ArrowDown', -1, { labels: [], wrap: true })).toBeNull();
    expect(menuKey('Escape', -1, { labels: [], wrap: true })).toEqual({ kind: 'close' });
  });
});

describe('typeAhead', () => {
  it.each<[number, string, number]>([
    [-1, 'b', 1],
    // The same letter again moves on to the next label starting with it, and round to the first.
    [1, 'b', 2],
    [2, 'b', 1],
    [1, 'bb', 2],
    // A longer prefix may stay on the current label.
    [2, 'blu', 2],
    [0, 'BAN', 1],
    [0, 'bx', -1],
    [0, '', -1],
  ])('from %i, %j lands on %i', (index, typed, expected) => {
    expect(typeAhead(FRUIT, index, typed)).toBe(expected);
  });
});

function Menu() {
  const trigger = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState('');
  const close = useCallback(() => setOpen(false), []);
  return (
    <>
      <button ref={trigger} type="button" onClick={() => setOpen((o) => !o)}>
        Fruit
      </button>
      <FloatingPanel anchor={trigger} open={open} onClose={close} role="menu" label="Fruit">
        {FRUIT.map((name) => (
          <MenuItem
            key={name}
            disabled={name === 'Banana'}
            onClick={() => {
              setChosen(name);
              setOpen(false);
            }}
          >
            {name}
          </MenuItem>
        ))}
      </FloatingPanel>
      <output>{chosen}</output>
      <button type="button">After</button>
    </>
  );
}

describe('a floating menu', () => {
  const focused = () => document.activeElement?.textContent;
  const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });

  it('takes the focus on open, skips disabled items, and gives the focus back to its trigger', () => {
    render(<Menu />);
    const trigger = screen.getByRole('button', { name: 'Fruit' });
    act(() => trigger.focus());
    fireEvent.click(trigger);
    const menu = screen.getByRole('menu', { name: 'Fruit' });
    // Right after its trigger in the page, not at its end.
    expect(trigger.nextElementSibling).toBe(menu);
    expect(screen.getAllByRole('menuitem').map((m) => m.tabIndex)).toEqual([-1, -1, -1, -1]);
    expect(focused()).toBe('Apple');
    key('ArrowDown');
    expect(focused()).toBe('blueberry');
    key('End');
    expect(focused()).toBe('Cherry');
    key('ArrowDown');
    expect(focused()).toBe('Apple');
    key('c');
    expect(focused()).toBe('Cherry');
    key('Escape');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(trigger);

    fireEvent.click(trigger);
    key('Home');
    key('Tab');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(trigger);

    fireEvent.click(trigger);
    key('ArrowUp');
    fireEvent.click(document.activeElement!);
    expect(screen.getByRole('status').textContent).toBe('Cherry');
    expect(document.activeElement).toBe(trigger);
  });
});
