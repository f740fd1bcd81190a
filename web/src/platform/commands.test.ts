import { afterEach, expect, expectTypeOf, it } from 'vitest';
import type { CommandArgs, CommandResult, ShellArgs, ShellResult } from './commands';
import { installFakeBridge } from './testing/fakeBridge';
import { invoke, invokeShell } from './transport';

afterEach(() => {
  delete window.__corvaneHost;
});

// Never run: each call must fail to compile, and `npm run typecheck` fails when one of them compiles after all.
function refusedByTheCompiler() {
  // @ts-expect-error a name the table does not have
  void invoke('storage_hass_vault');
  // @ts-expect-error a required key left out
  void invoke('storage_get_meta', {});
  // @ts-expect-error no argument object for a command with a required key
  void invoke('storage_set_meta');
  // @ts-expect-error a key the command does not declare
  void invoke('storage_get_meta', { key: 'k', vaultId: 'v' });
  // @ts-expect-error arguments for a command that takes none
  void invoke('crypto_lock', { force: true });
  // @ts-expect-error the wrong kind: u64 is a number
  void invoke('spotlight_search', { query: 'a', limit: '5' });
  // @ts-expect-error bytes are a list of numbers
  void invoke('storage_write_vault', { blob: 'AAEC' });
  // @ts-expect-error a shell operation is not a command
  void invoke('plugin:clipboard|clear');
  // @ts-expect-error an operation the shell does not have
  void invokeShell('plugin:clipboard|write');
  // @ts-expect-error a key the operation does not declare
  void invokeShell('plugin:clipboard|write_text', { text: 'pw', label: 'Password' });
  // @ts-expect-error the wrong kind: the log level is a number
  void invokeShell('plugin:log|log', { level: 'info', message: 'm' });
  // @ts-expect-error a required key left out
  void invokeShell('plugin:opener|open_url', {});
}
void refusedByTheCompiler;

it('sends the arguments as given, and the empty object when a command is called without any', async () => {
  const bridge = installFakeBridge({ storage_has_vault: true, storage_get_meta: null, crypto_lock: null });
  await invoke('storage_has_vault');
  await invoke('storage_has_vault', { vaultId: null });
  await invoke('storage_get_meta', { key: 'k' });
  await invoke('crypto_lock');
  expect(bridge.calls).toEqual([
    { cmd: 'storage_has_vault', args: {} },
    { cmd: 'storage_has_vault', args: { vaultId: null } },
    { cmd: 'storage_get_meta', args: { key: 'k' } },
    { cmd: 'crypto_lock', args: {} },
  ]);
});

it('derives argument and result types from the table', () => {
  expectTypeOf<CommandArgs<'storage_write_vault'>>().toEqualTypeOf<{
    blob: Uint8Array;
    vaultId?: string | null | undefined;
  }>();
  expectTypeOf<CommandArgs<'http_send'>>().toEqualTypeOf<{
    method: string;
    url: string;
    headers: Readonly<Record<string, string>>;
    body?: Uint8Array | null | undefined;
  }>();
  expectTypeOf<CommandResult<'storage_read_vault_backup'>>().toEqualTypeOf<Uint8Array | null>();
  expectTypeOf<CommandResult<'backup_creds_tier'>>().toEqualTypeOf<'os' | 'kernel' | 'none'>();
});

it('types the shell operations from their own table', async () => {
  expectTypeOf<ShellArgs<'plugin:dialog|save'>>().toEqualTypeOf<{
    title?: string | null | undefined;
    defaultPath?: string | null | undefined;
    filters?: unknown;
  }>();
  expectTypeOf<ShellArgs<'plugin:event|emit'>>().toEqualTypeOf<{ event: string; payload: unknown }>();
  expectTypeOf<ShellResult<'plugin:clipboard|read_text'>>().toEqualTypeOf<string | null>();
  const bridge = installFakeBridge({ 'plugin:app|version': '1.2.3', 'plugin:opener|open_url': null });
  expect(await invokeShell('plugin:app|version')).toBe('1.2.3');
  await invokeShell('plugin:opener|open_url', { url: 'https://example.org/' });
  expect(bridge.calls).toEqual([
    { cmd: 'plugin:app|version', args: {} },
    { cmd: 'plugin:opener|open_url', args: { url: 'https://example.org/' } },
  ]);
});
