// Relay signalling: room ids and sealed content derived from the group key, the signed kind-20000 events, and the
// subscription on one relay socket. The relay sees room ids and sealed text only, never the group or the content.
import { t } from '@lingui/core/macro';
import { decodeBase64, encodeBase64 } from '../../core/encoding/base64';
import type { SyncWasm } from './bridge';
import { RELAY_EVENT_KIND, ROOM_ID_LABEL, SIGNAL_KEY_LABEL, SIGNAL_ROOM } from './constants';

const utf8 = new TextEncoder();

export interface RelayEvent {
  pubkey: string;
  created_at: number;
  kind: number;
  tags: string[][];
  content: string;
  id: string;
  sig: string;
}

export function toHex(bytes: Uint8Array): string {
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
}

export function fromHex(hex: string): Uint8Array {
  if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) throw new Error('not a hex text');
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return out;
}

const subtle = () => globalThis.crypto.subtle;

/** HKDF-SHA256 of the group key: empty salt, the label as info, 32 bytes. */
async function derivedKeyBytes(groupKey: Uint8Array, label: string): Promise<Uint8Array> {
  const ikm = await subtle().importKey('raw', groupKey as BufferSource, 'HKDF', false, ['deriveBits']);
  const bits = await subtle().deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: utf8.encode(label) },
    ikm,
    256,
  );
  return new Uint8Array(bits);
}

const groupKeyBytes = (groupKeyB64: string) => decodeBase64(groupKeyB64);

/** The room id of a label (with the hour number when rooms rotate): lowercase hex of an HMAC keyed from the group. */
export async function deriveRoomId(
  groupKeyB64: string,
  roomLabel: string = SIGNAL_ROOM,
  hour?: number,
): Promise<string> {
  const raw = await derivedKeyBytes(groupKeyBytes(groupKeyB64), ROOM_ID_LABEL);
  const key = await subtle().importKey('raw', raw as BufferSource, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const name = hour === undefined ? roomLabel : `${roomLabel}:${hour}`;
  return toHex(new Uint8Array(await subtle().sign('HMAC', key, utf8.encode(name))));
}

async function signalKey(groupKeyB64: string, use: KeyUsage): Promise<CryptoKey> {
  const raw = await derivedKeyBytes(groupKeyBytes(groupKeyB64), SIGNAL_KEY_LABEL);
  return subtle().importKey('raw', raw as BufferSource, 'AES-GCM', false, [use]);
}

/** Base64 of a random 12-byte IV followed by the AES-256-GCM ciphertext and tag of the text. */
export async function sealContent(groupKeyB64: string, plaintext: string): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = await subtle().encrypt(
    { name: 'AES-GCM', iv },
    await signalKey(groupKeyB64, 'encrypt'),
    utf8.encode(plaintext),
  );
  const out = new Uint8Array(12 + sealed.byteLength);
  out.set(iv);
  out.set(new Uint8Array(sealed), 12);
  return encodeBase64(out);
}

/** The text sealed in `content`; fails when it was sealed with another group key or altered. */
export async function openContent(groupKeyB64: string, content: string): Promise<string> {
  const bytes = decodeBase64(content);
  if (bytes.length < 28) throw new Error('sealed content is too short');
  const opened = await subtle().decrypt(
    { name: 'AES-GCM', iv: bytes.slice(0, 12) },
    await signalKey(groupKeyB64, 'decrypt'),
    bytes.slice(12),
  );
  return new TextDecoder('utf-8', { fatal: true }).decode(opened);
}

export interface RelaySigner {
  pubkeyHex: string;
  sign(idHex: string): Promise<string>;
}
export type RelayVerifier = (pubkeyHex: string, idHex: string, sigHex: string) => Promise<boolean>;

/** A throw-away signing key for one relay connection group, and the check of other devices' events. */
export async function createRelaySigner(wasm: SyncWasm): Promise<RelaySigner & { verify: RelayVerifier }> {
  const { secretKey, publicKey } = await wasm.nostr_generate_key();
  const b64 = (hex: string) => encodeBase64(fromHex(hex));
  return {
    pubkeyHex: toHex(decodeBase64(publicKey)),
    sign: async (idHex) => toHex(decodeBase64(await wasm.nostr_sign(secretKey, b64(idHex)))),
    verify: (pubkeyHex, idHex, sigHex) => wasm.nostr_verify(b64(pubkeyHex), b64(idHex), b64(sigHex)),
  };
}

/** The event id: SHA-256 of the compact JSON of the signed fields. */
export async function eventId(e: Omit<RelayEvent, 'id' | 'sig'>): Promise<string> {
  const serial = JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content]);
  return toHex(new Uint8Array(await subtle().digest('SHA-256', utf8.encode(serial))));
}

export async function buildEvent(
  signer: RelaySigner,
  roomId: string,
  content: string,
  createdAt: number,
): Promise<RelayEvent> {
  const unsigned = {
    pubkey: signer.pubkeyHex,
    created_at: createdAt,
    kind: RELAY_EVENT_KIND,
    tags: [['d', roomId]],
    content,
  };
  const id = await eventId(unsigned);
  return { ...unsigned, id, sig: await signer.sign(id) };
}

/** Whether the id matches the signed fields and the signature verifies; a malformed event is simply false. */
export async function checkEvent(verify: RelayVerifier, event: RelayEvent): Promise<boolean> {
  try {
    if (typeof event.pubkey !== 'string' || typeof event.sig !== 'string' || typeof event.content !== 'string')
      return false;
    if ((await eventId(event)) !== event.id) return false;
    return await verify(event.pubkey, event.id, event.sig);
  } catch {
    return false;
  }
}

/** Reconnect delays after repeated failures: 1, 2, 4, 8, 16, then 30 seconds. */
export const reconnectDelayMs = (attempts: number): number => Math.min(30_000, 1_000 * 2 ** attempts);

export const KEEPALIVE_EVERY_MS = 25_000;
export const SILENCE_LIMIT_MS = 70_000;

/** What the subscription needs of a WebSocket; the page's own WebSocket is one. */
export interface RelaySocket {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: Event) => unknown) | null;
  onmessage: ((ev: MessageEvent) => unknown) | null;
  onclose: ((ev: CloseEvent) => unknown) | null;
}

const OPEN = 1;

export interface RelaySubscription {
  publish(event: RelayEvent): void;
  resubscribe(roomIds: readonly string[]): void;
  close(): void;
}

export interface SubscriptionOptions {
  /** Status lines: each kind of relay refusal is reported once per subscription. */
  report?: (line: string) => void;
  now?: () => number;
}

// Shared by the whole page so that ids never repeat on one relay.
let subscriptionCounter = 0;

const filterOf = (roomIds: readonly string[]) => ({ kinds: [RELAY_EVENT_KIND], '#d': [...roomIds] });

// Relay texts reach the status lines; a hostile relay gets one short line of printable text.
function relayReason(value: unknown): string {
  const raw = typeof value === 'string' ? value : '';
  const printable = raw.replace(/[\u0000-\u001f\u007f]/g, ' ').trim();
  return printable.length > 200 ? printable.slice(0, 200) + '…' : printable;
}

export function openRelaySubscription(
  socket: RelaySocket,
  roomIds: readonly string[],
  onEvent: (event: RelayEvent) => void,
  onOpen: () => void,
  options: SubscriptionOptions = {},
): RelaySubscription {
  const now = options.now ?? Date.now;
  const subId = `s${subscriptionCounter++}`;
  const queued: string[] = [];
  const refusals = new Set<string>();
  let filter = filterOf(roomIds);
  let lastHeard = now();
  let pongsSeen = false;
  let keepalive: ReturnType<typeof setInterval> | undefined;
  let opened = false;

  const send = (text: string) => {
    if (socket.readyState === OPEN && opened) socket.send(text);
    else queued.push(text);
  };
  const stopKeepalive = () => {
    if (keepalive !== undefined) clearInterval(keepalive);
    keepalive = undefined;
  };
  const refused = (reason: string) => {
    const why = relayReason(reason);
    if (refusals.has(why)) return;
    refusals.add(why);
    options.report?.(t`relay refused our events: ${why}`);
  };

  function open() {
    if (opened) return;
    opened = true;
    lastHeard = now();
    onOpen();
    socket.send(JSON.stringify(['REQ', subId, filter]));
    for (const text of queued.splice(0)) socket.send(text);
    keepalive = setInterval(() => {
      if (pongsSeen && now() - lastHeard > SILENCE_LIMIT_MS) {
        stopKeepalive();
        socket.close();
      } else socket.send('ping');
    }, KEEPALIVE_EVERY_MS);
  }

  socket.onopen = open;
  socket.onmessage = (ev: MessageEvent) => {
    lastHeard = now();
    if (typeof ev.data !== 'string') return;
    if (ev.data === 'pong') {
      pongsSeen = true;
      return;
    }
    let message: unknown;
    try {
      message = JSON.parse(ev.data);
    } catch {
      return;
    }
    if (!Array.isArray(message)) return;
    const [type, a, b, c] = message as unknown[];
    if (type === 'EVENT' && a === subId && typeof b === 'object' && b !== null) onEvent(b as RelayEvent);
    else if (type === 'OK' && b === false) refused(relayReason(c));
    else if (type === 'CLOSED' && a === subId) refused(relayReason(b));
    else if (type === 'NOTICE') refused(relayReason(a));
  };
  const before = socket.onclose;
  socket.onclose = (ev: CloseEvent) => {
    stopKeepalive();
    before?.call(socket as unknown as WebSocket, ev);
  };
  if (socket.readyState === OPEN) open();

  return {
    publish: (event) => send(JSON.stringify(['EVENT', event])),
    resubscribe(ids) {
      filter = filterOf(ids);
      send(JSON.stringify(['REQ', subId, filter]));
    },
    close() {
      stopKeepalive();
      try {
        if (socket.readyState === OPEN) socket.send(JSON.stringify(['CLOSE', subId]));
      } catch {
        // Closing anyway.
      }
      socket.close();
    },
  };
}
