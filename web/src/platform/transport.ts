// The page side of the command bridge: named commands with JSON arguments, and events pushed by native code.
import type { CommandArgs, CommandName, CommandResult } from './commands';

type EventHandler = (payload: unknown) => void;

interface NativeMessageHandler {
  postMessage(body: string): Promise<unknown>;
}

declare global {
  interface Window {
    /** WebKitGTK script message handler with reply, registered by the program. */
    webkit?: { messageHandlers?: { corvane?: NativeMessageHandler } };
    /** Exposed by the browser-test host; resolves with one reply line of the headless runner. */
    __corvaneHost?: (cmd: string, argsJson: string) => Promise<string>;
    /** Called by native code for every event; installed by this module. */
    __corvaneEvent?: (name: string, payloadJson: string) => void;
  }
}

export const BRIDGE_UNAVAILABLE = 'native bridge unavailable';

/** Commands whose arguments are all optional may be called without an argument object. */
export type CommandArgsParam<C extends CommandName> =
  {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/** Calls a native command; rejects with an Error carrying the native error text unchanged. */
export function invoke<C extends CommandName>(cmd: C, ...args: CommandArgsParam<C>): Promise<CommandResult<C>> {
  return call(cmd, args[0] ?? {}) as Promise<CommandResult<C>>;
}

/** A call routed by the shell to one of its plugins rather than to the command table. */
export type PluginCommand = `plugin:${string}|${string}`;

/** Calls a shell plugin over the same bridge; same replies and errors as `invoke`. */
export function invokePlugin<T>(cmd: PluginCommand, args: object = {}): Promise<T> {
  return call(cmd, args) as Promise<T>;
}

async function call(cmd: string, args: object): Promise<unknown> {
  const argsJson = JSON.stringify(args);
  const native = window.webkit?.messageHandlers?.corvane;
  if (native) {
    let reply: unknown;
    try {
      reply = await native.postMessage(cmd + '\n' + argsJson);
    } catch (e) {
      throw toError(e);
    }
    if (typeof reply !== 'string') throw new Error('malformed bridge reply');
    return JSON.parse(reply) as unknown;
  }
  const host = window.__corvaneHost;
  if (host) return parseReplyLine(await host(cmd, argsJson));
  throw new Error(BRIDGE_UNAVAILABLE);
}

// One reply line of the headless runner: {"ok":VALUE} or {"error":TEXT}.
function parseReplyLine(line: string): unknown {
  const reply: unknown = JSON.parse(line);
  if (typeof reply === 'object' && reply !== null) {
    if ('error' in reply && typeof reply.error === 'string') throw new Error(reply.error);
    if ('ok' in reply) return reply.ok;
  }
  throw new Error('malformed bridge reply');
}

// WebKit rejects with an Error or a bare string depending on the version; the page only ever sees an Error.
function toError(e: unknown): Error {
  if (typeof e === 'string') return new Error(e);
  if (typeof e === 'object' && e !== null && 'message' in e && typeof e.message === 'string') {
    return new Error(e.message);
  }
  return new Error(String(e));
}

// Each registration is its own record, so listening twice with one function means two deliveries and two unlistens.
const listeners = new Map<string, Set<{ handler: EventHandler }>>();

/** Subscribes to a native event; returns the function that unsubscribes. */
export function listen(event: string, handler: EventHandler): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = { handler };
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

// Native code hands over the payload as a JSON string: it is parsed as data, never evaluated.
function deliver(name: string, payloadJson: string): void {
  const set = listeners.get(name);
  if (!set) return;
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    console.error(`event ${name}: payload is not JSON`);
    return;
  }
  // A snapshot: a listener added by a handler starts with the next event.
  for (const { handler } of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`event ${name}: listener failed`, e);
    }
  }
}

if (typeof window !== 'undefined') window.__corvaneEvent = deliver;
