// The "VLT1" vault file: key slots that each wrap the VEK, then the entries payload sealed with it. Native storage
// keeps these bytes as they are; only this module reads or writes inside them.
import { z } from 'zod';

export const MAX_SLOTS = 16;
const MAX_SLOT_PAYLOAD = 65535;
/** The file's first bytes, "VLT1". */
export const VAULT_MAGIC = [0x56, 0x4c, 0x54, 0x31] as const;
/** The format version this build reads and writes, the byte after the magic. */
export const VAULT_FORMAT_VERSION = 2;
const HEADER_LEN = 6;
const IV_LEN = 12;
const PASSWORD_PAYLOAD_LEN = 124;
const WEBAUTHN_FIXED_LEN = 142;

export const SLOT_KIND = { password: 1, webauthn: 2, recovery: 3 } as const;

export interface PasswordSlot {
  kind: 1;
  slotId: Uint8Array;
  salt: Uint8Array;
  verifier: Uint8Array;
  wrapIv: Uint8Array;
  wrappedVek: Uint8Array;
}

export interface RecoverySlot {
  kind: 3;
  slotId: Uint8Array;
  salt: Uint8Array;
  verifier: Uint8Array;
  wrapIv: Uint8Array;
  wrappedVek: Uint8Array;
}

export interface WebauthnSlot {
  kind: 2;
  slotId: Uint8Array;
  credentialId: Uint8Array;
  salt: Uint8Array;
  verifier: Uint8Array;
  wrapIv: Uint8Array;
  wrappedVek: Uint8Array;
}

/** A slot of a kind this program does not read; carried through every read and write in its place. */
export interface OpaqueSlot {
  kind: number;
  payload: Uint8Array;
}

export type VaultSlot = PasswordSlot | WebauthnSlot | RecoverySlot | OpaqueSlot;

export interface VaultBlob {
  slots: VaultSlot[];
  entriesIv: Uint8Array;
  /** AES-GCM ciphertext with its tag; may be empty. */
  entriesCiphertext: Uint8Array;
}

/** Fails an encode; `issues` holds every fault found, each with the path of the value at fault. */
export class VaultBlobValidationError extends Error {
  readonly issues: { path: string; message: string }[];
  constructor(issues: { path: string; message: string }[]) {
    super('invalid vault blob: ' + issues.map((i) => (i.path ? `${i.path}: ${i.message}` : i.message)).join('; '));
    this.name = 'VaultBlobValidationError';
    this.issues = issues;
  }
}

/** Typed arrays may come from another realm (a test environment, a worker), so the tag is checked, not the class. */
function isBytes(v: unknown): v is Uint8Array {
  return ArrayBuffer.isView(v) && Object.prototype.toString.call(v) === '[object Uint8Array]';
}

const bytes = z.custom<Uint8Array>(isBytes, { message: 'expected Uint8Array' });
const fixedBytes = (field: string, n: number) =>
  bytes.refine((b) => b.length === n, { message: `${field} must be ${n} bytes`, abort: true });

const keyFields = {
  slotId: fixedBytes('slotId', 16),
  salt: fixedBytes('salt', 16),
  verifier: fixedBytes('verifier', 32),
  wrapIv: fixedBytes('wrapIv', 12),
  wrappedVek: fixedBytes('wrappedVek', 48),
};

const passwordSlotSchema = z.object({ kind: z.literal(1), ...keyFields });
const recoverySlotSchema = z.object({ kind: z.literal(3), ...keyFields });
const webauthnSlotSchema = z.object({
  kind: z.literal(2),
  slotId: keyFields.slotId,
  credentialId: bytes.refine((b) => b.length >= 1 && b.length <= MAX_SLOT_PAYLOAD, {
    message: 'credentialId must be 1..65535 bytes',
    abort: true,
  }),
  salt: fixedBytes('salt', 32),
  verifier: keyFields.verifier,
  wrapIv: keyFields.wrapIv,
  wrappedVek: keyFields.wrappedVek,
});
const opaqueSlotSchema = z.object({
  kind: z
    .number()
    .int()
    .min(0)
    .max(255)
    .refine((k) => k !== 1 && k !== 2 && k !== 3, { message: 'opaque slot kind is reserved' }),
  payload: bytes,
});

// A slot in the opaque form (one with `payload`) is an opaque slot whatever its kind; otherwise the kind names
// the variant whose fields it must carry.
function slotSchemaFor(slot: unknown): z.ZodType {
  if (typeof slot === 'object' && slot !== null && 'payload' in slot) return opaqueSlotSchema;
  const kind = typeof slot === 'object' && slot !== null ? (slot as { kind?: unknown }).kind : undefined;
  if (kind === 1) return passwordSlotSchema;
  if (kind === 2) return webauthnSlotSchema;
  if (kind === 3) return recoverySlotSchema;
  return opaqueSlotSchema;
}

const slotSchema = z.unknown().superRefine((slot, ctx) => {
  const result = slotSchemaFor(slot).safeParse(slot);
  if (result.success) return;
  for (const issue of result.error.issues) ctx.addIssue({ code: 'custom', message: issue.message, path: issue.path });
});

const vaultBlobSchema = z.object({
  slots: z
    .array(slotSchema)
    .min(1, { message: 'vault must have at least one slot' })
    .max(MAX_SLOTS, { message: `vault has more slots than the max of ${MAX_SLOTS}` }),
  entriesIv: fixedBytes('entriesIv', IV_LEN),
  entriesCiphertext: bytes,
});

function slotPayload(slot: VaultSlot): Uint8Array {
  if ('payload' in slot) return slot.payload;
  if (slot.kind === 2) {
    const c = slot.credentialId.length;
    const out = new Uint8Array(WEBAUTHN_FIXED_LEN + c);
    out.set(slot.slotId, 0);
    out[16] = c >> 8;
    out[17] = c & 0xff;
    let o = 18;
    for (const field of [slot.credentialId, slot.salt, slot.verifier, slot.wrapIv, slot.wrappedVek]) {
      out.set(field, o);
      o += field.length;
    }
    return out;
  }
  const out = new Uint8Array(PASSWORD_PAYLOAD_LEN);
  let o = 0;
  for (const field of [slot.slotId, slot.salt, slot.verifier, slot.wrapIv, slot.wrappedVek]) {
    out.set(field, o);
    o += field.length;
  }
  return out;
}

export function encodeVaultBlob(blob: VaultBlob): Uint8Array {
  const checked = vaultBlobSchema.safeParse(blob);
  if (!checked.success) {
    throw new VaultBlobValidationError(
      checked.error.issues.map((i) => ({ path: i.path.map(String).join('.'), message: i.message })),
    );
  }
  const payloads = blob.slots.map(slotPayload);
  for (const p of payloads) {
    if (p.length > MAX_SLOT_PAYLOAD) {
      throw new Error(`slot payload too large (${p.length} bytes, max ${MAX_SLOT_PAYLOAD})`);
    }
  }
  const size = HEADER_LEN + payloads.reduce((sum, p) => sum + 3 + p.length, 0) + IV_LEN + blob.entriesCiphertext.length;
  const out = new Uint8Array(size);
  out.set(VAULT_MAGIC, 0);
  out[4] = VAULT_FORMAT_VERSION;
  out[5] = blob.slots.length;
  let o = HEADER_LEN;
  blob.slots.forEach((slot, i) => {
    const p = payloads[i]!;
    out[o] = slot.kind;
    out[o + 1] = p.length >> 8;
    out[o + 2] = p.length & 0xff;
    out.set(p, o + 3);
    o += 3 + p.length;
  });
  out.set(blob.entriesIv, o);
  out.set(blob.entriesCiphertext, o + IV_LEN);
  return out;
}

function checkLength(field: string, value: Uint8Array, n: number): Uint8Array {
  if (value.length !== n) throw new Error(`${field} must be ${n} bytes`);
  return value;
}

function readKeySlot(kind: 1 | 3, p: Uint8Array): PasswordSlot | RecoverySlot {
  // Bytes past the fixed layout are ignored; a short payload leaves a field short.
  return {
    kind,
    slotId: checkLength('slotId', p.slice(0, 16), 16),
    salt: checkLength('salt', p.slice(16, 32), 16),
    verifier: checkLength('verifier', p.slice(32, 64), 32),
    wrapIv: checkLength('wrapIv', p.slice(64, 76), 12),
    wrappedVek: checkLength('wrappedVek', p.slice(76, 124), 48),
  } as PasswordSlot | RecoverySlot;
}

function readWebauthnSlot(p: Uint8Array): WebauthnSlot {
  if (p.length <= WEBAUTHN_FIXED_LEN) throw new Error(`webauthn slot payload too short: ${p.length}`);
  const c = (p[16]! << 8) | p[17]!;
  if (WEBAUTHN_FIXED_LEN + c !== p.length) throw new Error(`webauthn slot payload length mismatch (credIdLen=${c})`);
  let o = 18;
  const take = (n: number) => p.slice(o, (o += n));
  return {
    kind: 2,
    slotId: p.slice(0, 16),
    credentialId: take(c),
    salt: take(32),
    verifier: take(32),
    wrapIv: take(12),
    wrappedVek: take(48),
  };
}

function hasVaultMagic(file: Uint8Array): boolean {
  return VAULT_MAGIC.every((b, i) => file[i] === b);
}

/** A whole header whose version is later than this build's: a newer program wrote the file. */
export function isNewerVaultVersion(file: Uint8Array): boolean {
  return file.length >= HEADER_LEN && hasVaultMagic(file) && file[4]! > VAULT_FORMAT_VERSION;
}

export function decodeVaultBlob(file: Uint8Array): VaultBlob {
  if (file.length < HEADER_LEN) throw new Error(`vault blob too short: ${file.length} bytes (need at least 6)`);
  if (!hasVaultMagic(file)) throw new Error('invalid vault magic bytes (not a VLT1 file)');
  if (file[4] !== VAULT_FORMAT_VERSION) {
    throw new Error(`unsupported vault version: ${file[4]} (expected ${VAULT_FORMAT_VERSION})`);
  }
  const count = file[5]!;
  if (count === 0) throw new Error('vault has no slots');
  if (count > MAX_SLOTS) throw new Error(`vault has ${count} slots (max ${MAX_SLOTS})`);

  const slots: VaultSlot[] = [];
  let o = HEADER_LEN;
  for (let i = 0; i < count; i++) {
    if (file.length - o < 3) throw new Error(`slot ${i} truncated (header overruns blob)`);
    const kind = file[o]!;
    const len = (file[o + 1]! << 8) | file[o + 2]!;
    o += 3;
    if (file.length - o < len) throw new Error(`slot ${i} truncated (payload overruns blob)`);
    const p = file.slice(o, o + len);
    o += len;
    if (kind === SLOT_KIND.password || kind === SLOT_KIND.recovery) slots.push(readKeySlot(kind, p));
    else if (kind === SLOT_KIND.webauthn) slots.push(readWebauthnSlot(p));
    else slots.push({ kind, payload: p });
  }
  if (file.length - o < IV_LEN) throw new Error('vault blob truncated (entries IV overruns blob)');
  // The ciphertext is most of the file: a view of it, not a copy (every save reads the file afresh for its slots).
  return { slots, entriesIv: file.slice(o, o + IV_LEN), entriesCiphertext: file.subarray(o + IV_LEN) };
}

export function getPasswordSlot(blob: VaultBlob): PasswordSlot | null {
  return (blob.slots.find((s) => s.kind === SLOT_KIND.password && !('payload' in s)) as PasswordSlot) ?? null;
}

export function getWebauthnSlots(blob: VaultBlob): WebauthnSlot[] {
  return blob.slots.filter((s): s is WebauthnSlot => s.kind === SLOT_KIND.webauthn && !('payload' in s));
}

export function getRecoverySlots(blob: VaultBlob): RecoverySlot[] {
  return blob.slots.filter((s): s is RecoverySlot => s.kind === SLOT_KIND.recovery && !('payload' in s));
}

/** "VLT1" and the format version; native code mixes these bytes into every slot verifier. */
export function magicVersion(): Uint8Array {
  return Uint8Array.of(...VAULT_MAGIC, VAULT_FORMAT_VERSION);
}
