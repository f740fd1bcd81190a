import { afterEach, describe, expect, it, vi } from 'vitest';
import { JsonText, utf8 } from '../core/encoding/json-text';
import { BRIDGE_UNAVAILABLE, invoke, invokeShell, joinPieces, listen } from './transport';

// The wire tests use names outside the command table on purpose; the typed signature is checked by the compiler.
const invokeAny = invoke as (cmd: string, args?: object) => Promise<unknown>;

afterEach(() => {
  delete window.webkit;
  delete window.__corvaneHost;
  delete window.__corvaneBytes;
});

// What the program's web extension sends: the pieces of a frame one after another.
const joined = (frame: Uint8Array | Uint8Array[]) => joinPieces(Array.isArray(frame) ? frame : [frame]);

function installWebKit(postMessage: (body: string) => Promise<unknown>) {
  const handler = { postMessage: vi.fn(postMessage) };
  window.webkit = { messageHandlers: { corvane: handler } };
  return handler.postMessage;
}

function installHost(reply: (cmd: string, argsJson: string) => Promise<string>) {
  const host = vi.fn(reply);
  window.__corvaneHost = host;
  return host;
}

describe('invoke through the WebKit message handler', () => {
  it.each([
    ['a string', '"0.1.0"', '0.1.0'],
    ['null', 'null', null],
    ['an object', '{"items":[1,"two",{"three":3}],"flag":false}', { items: [1, 'two', { three: 3 }], flag: false }],
    ['a bare number', '42', 42],
  ])('resolves with %s parsed from the compact JSON reply', async (_kind, replyJson, expected) => {
    installWebKit(async () => replyJson);
    await expect(invokeAny('core_version')).resolves.toEqual(expected);
  });

  it.each([
    ['an Error', () => new Error('Command no_such_command_x not found')],
    ['a bare string', () => 'Command no_such_command_x not found'],
    [
      'an Error-like object from another realm',
      () => ({ name: 'Error', message: 'Command no_such_command_x not found' }),
    ],
  ])('rejects with an Error of the exact native text when WebKit rejects with %s', async (_kind, makeRejection) => {
    installWebKit(() => Promise.reject(makeRejection()));
    const failure = await invokeAny('no_such_command_x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('Command no_such_command_x not found');
  });

  it.each([
    [
      'with arguments',
      { text: 'a\nb', n: 1.5, list: [true, null] },
      'entry_filter\n{"text":"a\\nb","n":1.5,"list":[true,null]}',
    ],
    ['without arguments', undefined, 'entry_filter\n{}'],
  ])('sends one message: the command, a newline, then the JSON arguments (%s)', async (_kind, args, body) => {
    const post = installWebKit(async () => 'null');
    await invokeAny('entry_filter', args);
    expect(post.mock.calls).toEqual([[body]]);
  });

  it('rejects a reply that is not a string instead of guessing its meaning', async () => {
    installWebKit(async () => ({ ok: 1 }));
    await expect(invokeAny('core_version')).rejects.toThrow('malformed bridge reply');
  });

  it('is preferred over the test host when both exist', async () => {
    installWebKit(async () => '"native"');
    const host = installHost(async () => '{"ok":"host"}');
    await expect(invokeAny('core_version')).resolves.toBe('native');
    expect(host).not.toHaveBeenCalled();
  });
});

describe('calls through the web extension', () => {
  // The extension's reply frame for a plain JSON value: flag 1, u32 length, the text.
  const jsonReply = (text: string) => {
    const body = new TextEncoder().encode(text);
    const out = new Uint8Array(5 + body.length);
    out[0] = 1;
    new DataView(out.buffer).setUint32(1, body.length, true);
    out.set(body, 5);
    return out;
  };

  it.each([
    ['a small argument text goes as a script message', 100, 0, 1],
    ['a large argument text goes as one framed message', 70 * 1024, 1, 0],
  ])('%s', async (_kind, size, framed, scripted) => {
    const post = installWebKit(async () => '"by message"');
    const frames: Array<[string, Uint8Array]> = [];
    window.__corvaneBytes = (cmd, frame, resolve) => {
      frames.push([cmd, joined(frame)]);
      resolve(jsonReply('"by frame"'));
    };
    const text = 'x'.repeat(size);
    const reply = await invokeAny('storage_write_vault_entries', { payload: { text } });
    expect(reply).toBe(framed ? 'by frame' : 'by message');
    expect(frames).toHaveLength(framed);
    expect(post).toHaveBeenCalledTimes(scripted);
    if (framed) {
      const [cmd, frame] = frames[0]!;
      expect(cmd).toBe('storage_write_vault_entries');
      const length = new DataView(frame.buffer).getUint32(0, true);
      expect(length).toBe(frame.length - 4); // the JSON arguments only, no byte members
      expect(JSON.parse(new TextDecoder().decode(frame.subarray(4)))).toEqual({ payload: { text } });
    }
  });
});

describe('held text through the web extension', () => {
  it('goes as its own pieces after the length of them all, whatever its size', async () => {
    installWebKit(async () => '"by message"');
    const frames: Uint8Array[][] = [];
    window.__corvaneBytes = (_cmd, frame, resolve) => {
      frames.push(Array.isArray(frame) ? frame : [frame]);
      resolve('null');
    };
    const records = [utf8('{"id":"a"}'), utf8('{"id":"ü🦊"}')];
    const payload = new JsonText([utf8('{"entries":['), records[0]!, utf8(','), records[1]!, utf8(']}')]);
    await invokeAny('storage_write_vault_entries', { payload, vaultId: 'v' });
    const [pieces] = frames;
    expect(records.every((record) => pieces!.includes(record))).toBe(true);
    const frame = joinPieces(pieces!);
    expect(new DataView(frame.buffer).getUint32(0, true)).toBe(frame.length - 4);
    expect(JSON.parse(new TextDecoder().decode(frame.subarray(4)))).toEqual({
      payload: { entries: [{ id: 'a' }, { id: 'ü🦊' }] },
      vaultId: 'v',
    });
  });
});

describe('a large value from the web extension', () => {
  it('arrives as its JSON text and resolves parsed', async () => {
    installWebKit(async () => '"by message"');
    window.__corvaneBytes = (_cmd, _frame, resolve) => resolve('{"entries":[{"name":"Caf\u00e9"}]}');
    await expect(invokeAny('storage_open_vault_entries', { iv: new Uint8Array(12) })).resolves.toEqual({
      entries: [{ name: 'Café' }],
    });
  });
});

describe('invoke through the test host', () => {
  it.each([
    ['{"ok":"0.1.0"}', '0.1.0'],
    ['{"ok":null}', null],
    ['{"ok":false}', false],
    ['{"ok":[1,2,3]}', [1, 2, 3]],
    ['{"ok":{"error":"inside a value"}}', { error: 'inside a value' }],
  ])('resolves the reply line %s', async (line, expected) => {
    installHost(async () => line);
    await expect(invokeAny('core_version')).resolves.toEqual(expected);
  });

  it.each([
    ['{"error":"Command no_such_command_x not found"}', 'Command no_such_command_x not found'],
    ['{"error":"invalid args: expected string, got number"}', 'invalid args: expected string, got number'],
    ['{"error":""}', ''],
    ['{"error":"héllo \\"quoted\\" \\u2028"}', 'héllo "quoted" \u2028'],
  ])('rejects the reply line %s with the exact error text', async (line, text) => {
    installHost(async () => line);
    const failure = await invokeAny('no_such_command_x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
  });

  it.each([['{}'], ['{"error":7}'], ['[]'], ['"ok"']])('rejects the malformed reply line %s', async (line) => {
    installHost(async () => line);
    await expect(invokeAny('core_version')).rejects.toThrow('malformed bridge reply');
  });

  it('passes the command name and the JSON arguments separately', async () => {
    const host = installHost(async () => '{"ok":null}');
    await invokeAny('vault_open', { path: '/tmp/x y.vault', bytes: [0, 255] });
    expect(host.mock.calls).toEqual([['vault_open', '{"path":"/tmp/x y.vault","bytes":[0,255]}']]);
  });
});

describe('plugin calls', () => {
  it('travel the same road as commands, name and JSON arguments unchanged', async () => {
    const post = installWebKit(async () => 'null');
    await invokeShell('plugin:clipboard|write_text', { text: 'a b' });
    expect(post.mock.calls).toEqual([['plugin:clipboard|write_text\n{"text":"a b"}']]);
  });

  it('reject with the native text when the shell routes no such plugin', async () => {
    installHost(async () => '{"error":"Command plugin:clipboard|clear not found"}');
    await expect(invokeShell('plugin:clipboard|clear')).rejects.toThrow('Command plugin:clipboard|clear not found');
  });
});

it('rejects when no bridge exists', async () => {
  await expect(invokeAny('core_version')).rejects.toThrow(BRIDGE_UNAVAILABLE);
  expect(BRIDGE_UNAVAILABLE).toBe('native bridge unavailable');
});

it('rejects arguments that cannot be serialised rather than throwing synchronously', async () => {
  const post = installWebKit(async () => 'null');
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  const pending = invokeAny('core_version', cyclic);
  await expect(pending).rejects.toThrow(TypeError);
  expect(post).not.toHaveBeenCalled();
});

describe('events from native code', () => {
  const unlistens: Array<() => void> = [];
  afterEach(() => {
    unlistens.splice(0).forEach((unlisten) => unlisten());
    delete (window as { __evaluated?: unknown }).__evaluated;
  });
  const on = (event: string, handler: (payload: unknown) => void) => {
    unlistens.push(listen(event, handler));
    return unlistens[unlistens.length - 1]!;
  };
  const emit = (name: string, payloadJson: string) => window.__corvaneEvent!(name, payloadJson);

  it('fans one event out to every listener of that name only', () => {
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    on('vault_changed', a);
    on('vault_changed', b);
    on('lock', other);
    emit('vault_changed', '{"revision":3,"names":["a","b"]}');
    expect(a.mock.calls).toEqual([[{ revision: 3, names: ['a', 'b'] }]]);
    expect(b.mock.calls).toEqual([[{ revision: 3, names: ['a', 'b'] }]]);
    expect(other).not.toHaveBeenCalled();
  });

  it('stops delivering to a listener once unlistened, and keeps the others', () => {
    const stays = vi.fn();
    const leaves = vi.fn();
    on('tick', stays);
    const unlisten = on('tick', leaves);
    emit('tick', '1');
    unlisten();
    unlisten();
    emit('tick', '2');
    expect(stays.mock.calls).toEqual([[1], [2]]);
    expect(leaves.mock.calls).toEqual([[1]]);
  });

  it('keeps the two registrations of one function apart', () => {
    const handler = vi.fn();
    const first = on('tick', handler);
    on('tick', handler);
    emit('tick', '1');
    first();
    emit('tick', '2');
    expect(handler.mock.calls).toEqual([[1], [1], [2]]);
  });

  it('gives a listener added during delivery only the events after it', () => {
    const late = vi.fn();
    let added = false;
    on('tick', () => {
      if (!added) on('tick', late);
      added = true;
    });
    emit('tick', '1');
    emit('tick', '2');
    expect(late.mock.calls).toEqual([[2]]);
  });

  it('delivers to the remaining listeners when one throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    on('tick', () => {
      throw new Error('listener bug');
    });
    on('tick', after);
    expect(() => emit('tick', '"x"')).not.toThrow();
    expect(after).toHaveBeenCalledWith('x');
    expect(error).toHaveBeenCalledOnce();
  });

  it.each([
    ['empty', ''],
    ['truncated', '{"a":'],
    ['a script expression', '(window.__evaluated = true)'],
    ['an object literal that is not JSON', "{a: 'b'}"],
  ])('drops a payload that is %s without throwing or evaluating it', (_kind, payloadJson) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const handler = vi.fn();
    on('tick', handler);
    expect(() => emit('tick', payloadJson)).not.toThrow();
    expect(handler).not.toHaveBeenCalled();
    expect((window as { __evaluated?: unknown }).__evaluated).toBeUndefined();
    expect(error).toHaveBeenCalledOnce();
  });
});

describe('calls that carry bytes', () => {
  const fetchMock = vi.fn<typeof fetch>();
  afterEach(() => {
    vi.unstubAllGlobals();
    fetchMock.mockReset();
  });

  // Builds the reply body the native side writes.
  function reply(flag: number, text: string, key?: string, data?: Uint8Array): Uint8Array<ArrayBuffer> {
    const enc = new TextEncoder();
    const t = enc.encode(text);
    const k = key === undefined ? new Uint8Array() : enc.encode(key);
    const size = 5 + t.length + (key === undefined ? 0 : 4 + k.length + (data?.length ?? 0));
    const out = new Uint8Array(size);
    const view = new DataView(out.buffer);
    out[0] = flag;
    view.setUint32(1, t.length, true);
    out.set(t, 5);
    if (key !== undefined) {
      view.setUint32(5 + t.length, k.length, true);
      out.set(k, 9 + t.length);
      out.set(data ?? new Uint8Array(), 9 + t.length + k.length);
    }
    return out;
  }

  it('posts typed arrays as bytes to the bridge path, never as JSON numbers, and leaves other calls alone', async () => {
    const post = installWebKit(async () => 'null');
    vi.stubGlobal('fetch', fetchMock);
    fetchMock.mockResolvedValue(new Response(reply(1, 'null')));
    const blob = Uint8Array.from({ length: 300 }, (_, i) => i & 0xff);
    await invoke('storage_write_vault', { blob, vaultId: 'v' });
    expect(post).not.toHaveBeenCalled();
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(String(url)).toMatch(/\/__bridge\/storage_write_vault$/);
    expect(init?.method).toBe('POST');
    const body = init?.body as Uint8Array;
    const view = new DataView(body.buffer);
    const jsonLength = view.getUint32(0, true);
    expect(new TextDecoder().decode(body.subarray(4, 4 + jsonLength))).toBe('{"vaultId":"v"}');
    let at = 4 + jsonLength;
    const keyLength = view.getUint32(at, true);
    expect(new TextDecoder().decode(body.subarray(at + 4, at + 4 + keyLength))).toBe('blob');
    at += 4 + keyLength;
    expect(view.getUint32(at, true)).toBe(300);
    expect(body.subarray(at + 4)).toEqual(blob);

    await invoke('crypto_is_locked');
    expect(post).toHaveBeenCalledTimes(1);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a whole byte result', 'storage_read_vault', reply(3, '', '', Uint8Array.of(1, 2, 3)), Uint8Array.of(1, 2, 3)],
    ['no backup', 'storage_read_vault_backup', reply(1, 'null'), null],
    [
      'a byte member',
      'http_send',
      reply(3, '{"status":200}', 'body', Uint8Array.of(9)),
      { status: 200, body: Uint8Array.of(9) },
    ],
  ])('answers %s as bytes', async (_kind, cmd, body, expected) => {
    installWebKit(async () => 'null');
    vi.stubGlobal('fetch', fetchMock);
    fetchMock.mockResolvedValue(new Response(body));
    const args = cmd === 'http_send' ? { method: 'GET', url: 'https://x', headers: {} } : {};
    await expect((invoke as (c: string, a: object) => Promise<unknown>)(cmd, args)).resolves.toEqual(expected);
  });

  it.each([
    ['an error text', new Response(reply(0, 'read vault: No such file or directory')), 'read vault: No such file'],
    ['a refused request', new Response(new Uint8Array(), { status: 403 }), 'bridge request refused (403)'],
    ['a cut reply', new Response(Uint8Array.of(1, 9, 0, 0, 0, 1)), 'malformed bridge reply'],
  ])('rejects with %s', async (_kind, response, text) => {
    installWebKit(async () => 'null');
    vi.stubGlobal('fetch', fetchMock);
    fetchMock.mockResolvedValue(response);
    await expect(invoke('storage_read_vault', {})).rejects.toThrow(text);
  });

  it("goes through the program's web extension when it is there: one frame each way, no request", async () => {
    installWebKit(async () => 'null');
    vi.stubGlobal('fetch', fetchMock);
    const sent: Array<[string, Uint8Array]> = [];
    window.__corvaneBytes = (cmd, frame, resolve, reject) => {
      sent.push([cmd, joined(frame)]);
      if (cmd === 'storage_read_vault') resolve(reply(3, '', '', Uint8Array.of(4, 5)));
      else reject('read vault: Permission denied (os error 13)');
    };
    try {
      await expect(invoke('storage_read_vault', { vaultId: 'v' })).resolves.toEqual(Uint8Array.of(4, 5));
      await expect(invoke('storage_write_vault', { blob: Uint8Array.of(1) })).rejects.toThrow(
        'read vault: Permission denied (os error 13)',
      );
    } finally {
      delete window.__corvaneBytes;
    }
    expect(fetchMock).not.toHaveBeenCalled();
    const [name, frame] = sent[0]!;
    expect(name).toBe('storage_read_vault');
    expect(new TextDecoder().decode(frame.subarray(4))).toBe('{"vaultId":"v"}');
    expect(sent[1]![1].subarray(-5)).toEqual(Uint8Array.of(1, 0, 0, 0, 1));
  });

  it('sends bytes to the headless runner as numbers and turns its numbers back into bytes', async () => {
    const host = installHost(async (cmd) => (cmd === 'storage_read_vault' ? '{"ok":[7,8]}' : '{"ok":null}'));
    await invoke('storage_write_vault', { blob: Uint8Array.of(5, 6) });
    expect(host.mock.calls[0]).toEqual(['storage_write_vault', '{"blob":[5,6]}']);
    const read = await invoke('storage_read_vault', {});
    expect(read).toBeInstanceOf(Uint8Array);
    expect(read).toEqual(Uint8Array.of(7, 8));
  });
});
