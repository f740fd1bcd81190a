// Test stand-in for the native side of the bridge: answers each call from a table of handlers, the way the headless
// runner answers the test host, and records what the page sent.

/** A fixed answer, or a function of the arguments; throwing gives an error reply with the error's message. */
export type FakeHandler = ((args: Record<string, unknown>) => unknown) | object | string | number | boolean | null;

export interface FakeBridge {
  /** Every call in order, with its arguments as native code would read them. */
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  names(): string[];
  uninstall(): void;
}

export function installFakeBridge(handlers: Record<string, FakeHandler>): FakeBridge {
  const calls: FakeBridge['calls'] = [];
  window.__corvaneHost = async (cmd, argsJson) => {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    calls.push({ cmd, args });
    if (!(cmd in handlers)) return JSON.stringify({ error: `Command ${cmd} not found` });
    const handler = handlers[cmd];
    try {
      const value = typeof handler === 'function' ? await (handler as (a: typeof args) => unknown)(args) : handler;
      return JSON.stringify({ ok: value ?? null });
    } catch (e) {
      return JSON.stringify({ error: e instanceof Error ? e.message : String(e) });
    }
  };
  return {
    calls,
    names: () => calls.map(({ cmd }) => cmd),
    uninstall: () => {
      delete window.__corvaneHost;
    },
  };
}

/** Sends a native event to the page, as the program does. */
export function emitNativeEvent(name: string, payload: unknown): void {
  window.__corvaneEvent!(name, JSON.stringify(payload));
}
