// The page side of the command bridge: named commands with JSON arguments, and events pushed by native code.
// Byte arguments (typed arrays) and byte results cross as bytes: such calls go as one framed message each way through
// the program's web extension, or as POST requests to the program's own scheme where it is missing; every other
// call is a script message with a reply.
import type { CommandArgs, CommandName, CommandResult, ShellArgs, ShellOperation, ShellResult } from './commands';
import { argumentsJson, argumentsUtf8, JsonBytes, JsonText } from '../core/encoding/json-text';
import { COMMAND_TABLE } from './commands.generated';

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
    /**
     * Sends a framed byte call as one message each way; defined by the program's web extension. A reply that is a
     * value alone arrives as its JSON text, any other as the reply frame.
     */
    __corvaneBytes?: (
      cmd: string,
      frame: Uint8Array | Uint8Array[],
      resolve: (reply: Uint8Array | string) => void,
      reject: (text: string) => void,
      wholeFrame?: boolean,
    ) => void;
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

/**
 * As `invoke`, for a command whose value may be large (a vault's entries): where the reply crosses as bytes, its value
 * comes as its JSON text (`JsonBytes`) for the caller to read in parts, without one long parse on the main thread.
 * The test host's replies come parsed.
 */
export function invokeJsonBytes<C extends CommandName>(
  cmd: C,
  ...args: CommandArgsParam<C>
): Promise<CommandResult<C> | JsonBytes> {
  return call(cmd, args[0] ?? {}, true) as Promise<CommandResult<C> | JsonBytes>;
}

export type ShellArgsParam<O extends ShellOperation> =
  {} extends ShellArgs<O> ? [args?: ShellArgs<O>] : [args: ShellArgs<O>];

/** Calls one of the shell's own operations over the same bridge; same replies and errors as `invoke`. */
export function invokeShell<O extends ShellOperation>(op: O, ...args: ShellArgsParam<O>): Promise<ShellResult<O>> {
  return call(op, args[0] ?? {}) as Promise<ShellResult<O>>;
}

/** Where a command's result carries bytes: '' for the whole result, a member's name, or undefined for none. */
function bytesResultOf(cmd: string): string | undefined {
  const row = (COMMAND_TABLE as Record<string, { bytesResult: string | null } | undefined>)[cmd];
  return row?.bytesResult ?? undefined;
}

async function call(cmd: string, args: object, jsonBytes = false): Promise<unknown> {
  const native = window.webkit?.messageHandlers?.corvane;
  if (native) {
    const carried: Array<[string, Uint8Array]> = [];
    const plain: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(args)) {
      if (value instanceof Uint8Array) carried.push([key, value]);
      else plain[key] = value;
    }
    if (carried.length > 0 || bytesResultOf(cmd) !== undefined) {
      return callWithBytes(cmd, argumentsJson(plain), carried, jsonBytes);
    }
    // Arguments held as UTF-8 (a vault's entries) cross as they are, without a text made of them first.
    const held = window.__corvaneBytes ? argumentsUtf8(args) : undefined;
    if (held) return callWithBytes(cmd, new JsonText(held), [], jsonBytes);
    const argsJson = argumentsJson(args);
    // A large argument text (a vault's entries) crosses faster as one framed message than as a script message.
    if (argsJson.length >= LARGE_ARGUMENTS && window.__corvaneBytes) {
      return callWithBytes(cmd, argsJson, [], jsonBytes);
    }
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
  if (host) {
    // The headless runner speaks JSON lines: bytes travel there as arrays of numbers.
    // Converted up front: a replacer function would be called once per byte.
    const plain = Object.fromEntries(
      Object.entries(args).map(([key, value]) => [key, value instanceof Uint8Array ? Array.from(value) : value]),
    );
    const argsJson = argumentsJson(plain);
    return bytesFromNumbers(parseReplyLine(await host(cmd, argsJson)), bytesResultOf(cmd));
  }
  throw new Error(BRIDGE_UNAVAILABLE);
}

function bytesFromNumbers(value: unknown, at: string | undefined): unknown {
  if (at === undefined || value === null) return value;
  if (at === '') return Array.isArray(value) ? Uint8Array.from(value as number[]) : value;
  if (typeof value === 'object' && Array.isArray((value as Record<string, unknown>)[at])) {
    return { ...value, [at]: Uint8Array.from((value as Record<string, number[]>)[at]!) };
  }
  return value;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// Request body: u32 length + the JSON arguments, then per byte argument u32 length + key and u32 length + bytes
// (little-endian lengths). As pieces, so that a large argument is not copied into one buffer on its way out.
export function bridgeRequestPieces(
  json: string | JsonText,
  carried: ReadonlyArray<readonly [string, Uint8Array]>,
): Uint8Array<ArrayBuffer>[] {
  const pieces: Uint8Array<ArrayBuffer>[] = [];
  const put = (piece: Uint8Array<ArrayBuffer>) => {
    const length = new Uint8Array(4);
    new DataView(length.buffer).setUint32(0, piece.length, true);
    pieces.push(length, piece);
  };
  if (typeof json === 'string') put(encoder.encode(json));
  else {
    // Held text goes as its own pieces: a vault's worth of entries is not copied into one more buffer per call.
    const parts = json.pieces as readonly Uint8Array<ArrayBuffer>[];
    const length = new Uint8Array(4);
    new DataView(length.buffer).setUint32(
      0,
      parts.reduce((n, part) => n + part.length, 0),
      true,
    );
    pieces.push(length);
    for (const part of parts) pieces.push(part);
  }
  for (const [key, data] of carried) {
    put(encoder.encode(key));
    put(data as Uint8Array<ArrayBuffer>);
  }
  return pieces;
}

export function encodeBridgeRequest(
  json: string | JsonText,
  carried: ReadonlyArray<readonly [string, Uint8Array]>,
): Uint8Array<ArrayBuffer> {
  return joinPieces(bridgeRequestPieces(json, carried));
}

/** The pieces of a frame as one buffer. */
export function joinPieces(pieces: readonly Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

// Reply body: a flag byte (0 error, 1 value, 3 value with bytes), u32 length + JSON text or error text, and for
// flag 3 u32 length + the byte member's key ('' for the whole result) followed by the bytes. With `jsonBytes` a value
// alone comes as its JSON text, unparsed.
export function decodeBridgeReply(body: Uint8Array, jsonBytes = false): unknown {
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  if (body.length < 5) throw new Error('malformed bridge reply');
  const flag = body[0];
  const textLength = view.getUint32(1, true);
  let at = 5 + textLength;
  if (at > body.length) throw new Error('malformed bridge reply');
  if (flag === 1 && jsonBytes) return new JsonBytes(body.subarray(5, at));
  const text = decoder.decode(body.subarray(5, at));
  if (flag === 0) throw new Error(text);
  if (flag === 1) return JSON.parse(text) as unknown;
  if (flag !== 3 || at + 4 > body.length) throw new Error('malformed bridge reply');
  const keyLength = view.getUint32(at, true);
  const key = decoder.decode(body.subarray(at + 4, at + 4 + keyLength));
  at += 4 + keyLength;
  const data = body.subarray(at);
  if (key === '') return data;
  return { ...(JSON.parse(text) as object), [key]: data };
}

/**
 * Argument texts from this length on cross as one framed message instead of a script message. The two ways are not
 * ordered with each other: a call made after a large one may be answered first.
 */
export const LARGE_ARGUMENTS = 64 * 1024;

async function callWithBytes(
  cmd: string,
  json: string | JsonText,
  carried: ReadonlyArray<readonly [string, Uint8Array]>,
  jsonBytes = false,
): Promise<unknown> {
  const viaExtension = window.__corvaneBytes;
  if (viaExtension) {
    const pieces = bridgeRequestPieces(json, carried);
    const reply = await new Promise<Uint8Array | string>((resolve, reject) =>
      jsonBytes
        ? viaExtension(cmd, pieces, resolve, (text) => reject(new Error(text)), true)
        : viaExtension(cmd, pieces, resolve, (text) => reject(new Error(text))),
    );
    return typeof reply === 'string' ? (JSON.parse(reply) as unknown) : decodeBridgeReply(reply, jsonBytes);
  }
  const frame = encodeBridgeRequest(json, carried);
  let response: Response;
  try {
    response = await fetch(new URL(`/__bridge/${cmd}`, window.location.href), {
      method: 'POST',
      body: frame,
    });
  } catch (e) {
    throw toError(e);
  }
  if (!response.ok) throw new Error(`bridge request refused (${response.status})`);
  return decodeBridgeReply(new Uint8Array(await response.arrayBuffer()), jsonBytes);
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
