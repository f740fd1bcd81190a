import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderInLocale } from '../../i18n/testing';
import type { MatchSummary } from '../../platform/commands';
import { quickSearchPlatform } from '../../platform/quick-search';
import { installFakeBridge, type FakeBridge, type FakeHandler } from '../../platform/testing/fakeBridge';
import { SpotlightPanel } from './spotlight-panel';

const hits = (...names: string[]): MatchSummary[] =>
  names.map((n) => ({ id: n.toLowerCase(), name: n, secondary: '' }));

let bridge: FakeBridge | undefined;
afterEach(() => {
  cleanup();
  bridge?.uninstall();
});

async function open(handlers: Record<string, FakeHandler>, userAgent = 'X11; Linux x86_64') {
  bridge = installFakeBridge({
    spotlight_search: (a) => (a.query === '' ? [] : hits('Alpha', 'Beta', 'Gamma')),
    spotlight_set_height: null,
    spotlight_active_tab: null,
    spotlight_hide: null,
    spotlight_copy_password: null,
    spotlight_request_fill: () => {
      throw new Error('no browser connected');
    },
    spotlight_open_entry: null,
    spotlight_open_main: null,
    ...handlers,
  });
  await renderInLocale(<SpotlightPanel platform={quickSearchPlatform} userAgent={userAgent} />);
  return screen.getByRole('textbox', { name: 'Search your vault' });
}

async function typeQuery(field: HTMLElement, text: string) {
  fireEvent.change(field, { target: { value: text } });
  await screen.findByRole('listbox', { name: 'Search results' });
}

const selected = () => screen.getByRole('option', { selected: true }).textContent;
const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });

describe('quick-search panel', () => {
  it('wraps the selection at both ends and leaves it alone with no hits', async () => {
    const field = await open({});
    key('ArrowDown');
    await typeQuery(field, 'a');
    expect(selected()).toBe('Alpha');
    key('ArrowUp');
    expect(selected()).toBe('Gamma');
    key('ArrowDown');
    expect(selected()).toBe('Alpha');
    key('ArrowDown');
    key('ArrowDown');
    expect(selected()).toBe('Gamma');
    fireEvent.mouseEnter(screen.getByRole('option', { name: /Beta/ }));
    expect(selected()).toBe('Beta');
  });

  it('drops the answer to an older query that arrives after the newer one', async () => {
    const pending: Record<string, (v: MatchSummary[]) => void> = {};
    const field = await open({
      spotlight_search: (a) =>
        a.query === '' ? [] : new Promise<MatchSummary[]>((resolve) => (pending[a.query as string] = resolve)),
    });
    fireEvent.change(field, { target: { value: 'a' } });
    fireEvent.change(field, { target: { value: 'ab' } });
    await waitFor(() => expect(Object.keys(pending)).toEqual(['a', 'ab']));
    await act(async () => pending.ab!(hits('Abbey')));
    await act(async () => pending.a!(hits('Alpha', 'Anchor')));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Abbey']);
  });

  it('shows "No matches" for a query of spaces, and a failed search as no hits', async () => {
    const field = await open({
      spotlight_search: (a) => {
        if (a.query === 'boom') throw new Error('index gone');
        return [];
      },
    });
    fireEvent.change(field, { target: { value: '   ' } });
    expect(await screen.findByText('No matches')).toBeTruthy();
    fireEvent.change(field, { target: { value: 'boom' } });
    await waitFor(() => expect(bridge!.calls.at(-1)?.args.query).toBe('boom'));
    expect(screen.getByText('No matches')).toBeTruthy();
  });

  it.each([
    {
      outcome: 'a fill that works hides the panel',
      copy: null as FakeHandler,
      fill: null as FakeHandler,
      message: null,
      hidden: true,
    },
    {
      outcome: 'no browser, copied',
      copy: null,
      fill: () => {
        throw new Error('no browser connected');
      },
      message: 'No browser to fill. Password copied instead.',
      hidden: false,
    },
    {
      outcome: 'another host, copied',
      copy: null,
      fill: () => {
        throw new Error('that entry is not for shop.example');
      },
      message: 'that entry is not for shop.example. Password copied instead.',
      hidden: false,
    },
    {
      outcome: 'locked',
      copy: () => {
        throw new Error('locked');
      },
      fill: () => {
        throw new Error('locked');
      },
      message: 'Could not copy: is the vault still unlocked?',
      hidden: false,
    },
  ])('Enter copies first, then fills: $outcome', async ({ copy, fill, message, hidden }) => {
    const field = await open({ spotlight_copy_password: copy, spotlight_request_fill: fill });
    await typeQuery(field, 'a');
    key('ArrowDown');
    key('Enter');
    await waitFor(() => expect(bridge!.names()).toContain('spotlight_request_fill'));
    const enter = bridge!.calls.filter((c) => c.cmd.startsWith('spotlight_copy') || c.cmd.endsWith('_fill'));
    expect(enter).toEqual([
      { cmd: 'spotlight_copy_password', args: { id: 'beta' } },
      { cmd: 'spotlight_request_fill', args: { id: 'beta' } },
    ]);
    if (message) expect((await screen.findByRole('status')).textContent).toBe(message);
    await waitFor(() => expect(bridge!.names().includes('spotlight_hide')).toBe(hidden));
    // Typing clears the message.
    fireEvent.change(field, { target: { value: 'al' } });
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('Enter without a hit does nothing; Escape hides at any time', async () => {
    await open({});
    key('Enter');
    key('Escape');
    await waitFor(() => expect(bridge!.names()).toContain('spotlight_hide'));
    expect(bridge!.names()).not.toContain('spotlight_copy_password');
  });

  it.each([
    { agent: 'X11; Linux x86_64', mod: { ctrlKey: true }, cap: 'Ctrl' },
    { agent: 'Macintosh; Intel Mac OS X', mod: { metaKey: true }, cap: '⌘' },
  ])('$cap-O opens the selected entry, or the main window without one', async ({ agent, mod, cap }) => {
    const field = await open({}, agent);
    expect(screen.getByText(cap)).toBeTruthy();
    key('o', mod);
    await waitFor(() => expect(bridge!.names()).toContain('spotlight_open_main'));
    await typeQuery(field, 'a');
    key('O', { ...mod, shiftKey: true });
    await waitFor(() => expect(bridge!.names()).toContain('spotlight_open_entry'));
    expect(bridge!.calls.find((c) => c.cmd === 'spotlight_open_entry')?.args).toEqual({ id: 'alpha' });
  });

  it('a new focus empties the field, the list and the message, and asks for the tab again', async () => {
    let tab: string | null = null;
    const field = await open({ spotlight_active_tab: () => tab });
    expect(screen.getByText('Copy password')).toBeTruthy();
    await typeQuery(field, 'a');
    key('Enter');
    await screen.findByRole('status');
    tab = 'mail.example';
    fireEvent.focus(window);
    expect(await screen.findByText('Fill on mail.example')).toBeTruthy();
    expect((field as HTMLInputElement).value).toBe('');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(document.activeElement).toBe(field);
  });
});
