import { afterEach, expect, it } from 'vitest';
import { shellPlugins, type ShellPlugins } from './shellPlugins';
import { installFakeBridge, type FakeHandler } from './testing/fakeBridge';

afterEach(() => {
  delete window.__corvaneHost;
});

// The contract with the shell's native side: the call name, its argument object and how the reply is read.
it.each<[string, (p: ShellPlugins) => Promise<unknown>, string, Record<string, unknown>, FakeHandler, unknown]>([
  [
    'clipboard write',
    (p) => p.clipboard.writeText('pw'),
    'plugin:clipboard|write_text',
    { text: 'pw' },
    null,
    undefined,
  ],
  ['clipboard read', (p) => p.clipboard.readText(), 'plugin:clipboard|read_text', {}, 'held', 'held'],
  ['clipboard read of no text', (p) => p.clipboard.readText(), 'plugin:clipboard|read_text', {}, null, null],
  ['clipboard clear', (p) => p.clipboard.clear(), 'plugin:clipboard|clear', {}, null, undefined],
  [
    'save dialog',
    (p) => p.dialog.save({ defaultPath: 'a.corvane' }),
    'plugin:dialog|save',
    { defaultPath: 'a.corvane' },
    '/home/u/a.corvane',
    '/home/u/a.corvane',
  ],
  [
    'cancelled save dialog',
    (p) => p.dialog.save({ defaultPath: 'a' }),
    'plugin:dialog|save',
    { defaultPath: 'a' },
    null,
    null,
  ],
  [
    'message dialog',
    (p) => p.dialog.message('Done.', { title: 'Corvane', kind: 'info' }),
    'plugin:dialog|message',
    { message: 'Done.', title: 'Corvane', kind: 'info' },
    null,
    undefined,
  ],
  [
    'question dialog',
    (p) =>
      p.dialog.ask('Update?', { title: 'Update Corvane', kind: 'info', okLabel: 'Update now', cancelLabel: 'Later' }),
    'plugin:dialog|message',
    { message: 'Update?', title: 'Update Corvane', kind: 'info', okLabel: 'Update now', cancelLabel: 'Later' },
    true,
    true,
  ],
  [
    'open a link',
    (p) => p.opener.openUrl('https://a.example/'),
    'plugin:opener|open_url',
    { url: 'https://a.example/' },
    null,
    undefined,
  ],
  ['start-at-login query', (p) => p.autostart.isEnabled(), 'plugin:autostart|is_enabled', {}, false, false],
  ['start at login on', (p) => p.autostart.enable(), 'plugin:autostart|enable', {}, null, undefined],
  ['start at login off', (p) => p.autostart.disable(), 'plugin:autostart|disable', {}, null, undefined],
  [
    'emit an event',
    (p) => p.event.emit('navigate', { href: '/settings?tab=about' }),
    'plugin:event|emit',
    { event: 'navigate', payload: { href: '/settings?tab=about' } },
    null,
    undefined,
  ],
  ['log a record', (p) => p.log.write('warn', 'a b'), 'plugin:log|log', { level: 2, message: 'a b' }, null, undefined],
  ['application version', (p) => p.app.version(), 'plugin:app|version', {}, '0.1.0', '0.1.0'],
  ['restart', (p) => p.process.restart(), 'plugin:process|restart', {}, null, undefined],
])('%s', async (_name, call, cmd, args, reply, result) => {
  const bridge = installFakeBridge({ [cmd]: reply });
  await expect(call(shellPlugins)).resolves.toEqual(result);
  expect(bridge.calls).toEqual([{ cmd, args }]);
});

it('passes the shell’s failure text on', async () => {
  installFakeBridge({});
  await expect(shellPlugins.autostart.isEnabled()).rejects.toThrow(/^Command plugin:autostart\|is_enabled not found$/);
});
