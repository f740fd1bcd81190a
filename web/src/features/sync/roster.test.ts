// @vitest-environment node
import { beforeAll, describe, expect, it } from 'vitest';
import { encodeBase64 } from '../../core/encoding/base64';
import { loadCatalog } from '../../i18n/catalogs';
import {
  addDevice,
  decodeBundle,
  decodePairingCode,
  decodeRoster,
  encodeBundle,
  encodePairingCode,
  encodeRoster,
  filterIncomingRoster,
  liveDevices,
  mergeIncomingRoster,
  mergeRosters,
  pairingCodeExpired,
  PAIRING_CODE_LIFETIME_MS,
  randomToken,
  revokeDevice,
  rosterSigningText,
  signRecord,
  type DevicePairingCode,
  type Roster,
  type RosterDevice,
} from './roster';

beforeAll(() => loadCatalog('en'));

const stamp = (wall: number, counter = 0, node = 'n') => ({ wall, counter, node });
const device = (id: string, wall: number, extra: Partial<RosterDevice> = {}): RosterDevice => ({
  id,
  publicKey: `pk-${id}`,
  label: '',
  addedAt: 1,
  hlc: stamp(wall),
  ...extra,
});
const roster = (devices: RosterDevice[], revoked: [string, number][] = []): Roster => ({
  devices,
  revoked: revoked.map(([id, wall]) => ({ id, hlc: stamp(wall) })),
});
const summary = (r: Roster) => ({
  devices: r.devices.map((d) => `${d.id}@${d.hlc.wall}${d.label ? ':' + d.label : ''}`),
  revoked: r.revoked.map((t) => `${t.id}@${t.hlc.wall}`),
});

describe('roster signing text', () => {
  it('covers ids, keys, addedAt and the stamp, compactly', () => {
    const text = rosterSigningText({
      id: 'a',
      publicKey: 'P',
      label: 'ignored',
      addedAt: 5,
      hlc: stamp(7, 0, 'n'),
      admissionKey: 'A',
    });
    expect(text).toBe('["a","P","","A",5,7,0,"n"]');
    expect(text).toHaveLength(26);
  });

  it('signs a record with its key set first, so the signature covers the key', async () => {
    const signed: string[] = [];
    const record = await signRecord(device('d', 3, { sig: 'old' }), 'K', async (m) => (signed.push(m), 'SIG'));
    expect(signed).toEqual(['["d","pk-d","K","",1,3,0,"n"]']);
    expect(Object.keys(record)).toEqual(['id', 'publicKey', 'label', 'addedAt', 'hlc', 'sigKey', 'sig']);
    expect(record).toMatchObject({ sigKey: 'K', sig: 'SIG' });
  });
});

describe('roster merge', () => {
  it.each([
    {
      name: 'the later stamp of an id wins, ids keep their first place',
      a: roster([device('x', 1), device('y', 5)]),
      b: roster([device('y', 6, { label: 'new' }), device('z', 1)]),
      want: { devices: ['x@1', 'y@6:new', 'z@1'], revoked: [] },
    },
    {
      name: 'equal stamps keep the local record',
      a: roster([device('x', 4, { label: 'local' })]),
      b: roster([device('x', 4, { label: 'remote' })]),
      want: { devices: ['x@4:local'], revoked: [] },
    },
    {
      name: 'a tombstone older than the record still removes the device',
      a: roster([device('x', 10)]),
      b: roster([], [['x', 2]]),
      want: { devices: [], revoked: ['x@2'] },
    },
    {
      name: 'the greater of two tombstones is kept',
      a: roster([], [['x', 2]]),
      b: roster([], [['x', 9]]),
      want: { devices: [], revoked: ['x@9'] },
    },
    {
      name: 'duplicates inside one roster collapse to their latest',
      a: roster([device('x', 1), device('x', 3), device('x', 2)]),
      b: roster([]),
      want: { devices: ['x@3'], revoked: [] },
    },
  ])('$name', ({ a, b, want }) => {
    expect(summary(mergeRosters(a, b))).toEqual(want);
  });

  it('adds, revokes and lists live devices through the merge', () => {
    let r = addDevice(roster([device('x', 5)]), device('x', 4, { label: 'older' }));
    expect(summary(r).devices).toEqual(['x@5']);
    r = addDevice(r, device('y', 1));
    r = revokeDevice(r, 'x', stamp(1));
    expect(liveDevices(r).map((d) => d.id)).toEqual(['y']);
  });

  const now = 1_000_000_000;
  it.each([
    { ahead: 299_000, kept: true },
    { ahead: 300_000, kept: true },
    { ahead: 301_000, kept: false },
  ])('an incoming record stamped $ahead ms ahead is kept: $kept', ({ ahead, kept }) => {
    const merged = mergeIncomingRoster(roster([]), roster([device('f', now + ahead)], [['t', now + ahead]]), now);
    expect(merged.devices.map((d) => d.id)).toEqual(kept ? ['f'] : []);
    expect(merged.revoked.map((t) => t.id)).toEqual(kept ? ['t'] : []);
  });
});

describe('incoming roster filter', () => {
  // Signatures and admissions are "valid" when they read "good".
  const sigValid = (r: RosterDevice) => r.sig === 'good';
  const admValid = (r: RosterDevice) => r.admission?.sig === 'good';
  const local = roster([device('pinned', 1, { sigKey: 'K', sig: 'good' })], [['gone', 1]]);

  it.each([
    { name: 'an unsigned, unadmitted record passes', record: device('new', 2), kept: true },
    { name: 'a revoked id is dropped', record: device('gone', 9, { sigKey: 'S', sig: 'good' }), kept: false },
    { name: 'a forged signature is dropped', record: device('new', 2, { sigKey: 'S', sig: 'forged' }), kept: false },
    { name: 'a valid signature passes', record: device('new', 2, { sigKey: 'S', sig: 'good' }), kept: true },
    { name: 'a key without a signature is dropped', record: device('new', 2, { sigKey: 'S' }), kept: false },
    {
      name: 'a forged admission is dropped',
      record: device('new', 2, { admission: { by: 'pinned', sig: 'forged' } }),
      kept: false,
    },
    {
      name: 'a valid admission passes',
      record: device('new', 2, { admission: { by: 'pinned', sig: 'good' } }),
      kept: true,
    },
    {
      name: 'a pinned device with another signing key is dropped, valid signature or not',
      record: device('pinned', 2, { sigKey: 'OTHER', sig: 'good' }),
      kept: false,
    },
    { name: 'a pinned device unsigned is dropped', record: device('pinned', 2), kept: false },
    {
      name: 'a pinned device with its key and a valid signature passes, its admission unread',
      record: device('pinned', 2, { sigKey: 'K', sig: 'good', admission: { by: 'x', sig: 'forged' } }),
      kept: true,
    },
  ])('$name', async ({ record, kept }) => {
    const out = await filterIncomingRoster(local, roster([record], [['t', 3]]), sigValid, admValid);
    expect(out.devices.map((d) => d.id)).toEqual(kept ? [record.id] : []);
    expect(out.revoked.map((t) => t.id)).toEqual(['t']);
  });

  it.each([
    { require: { signatures: true, admission: false }, record: device('new', 2) },
    { require: { signatures: false, admission: true }, record: device('new', 2, { sigKey: 'S', sig: 'good' }) },
  ])('drops what the flags require: $require', async ({ require, record }) => {
    const out = await filterIncomingRoster(local, roster([record]), sigValid, admValid, require);
    expect(out.devices).toEqual([]);
  });
});

describe('roster and bundle codecs', () => {
  it('writes keys in their order and drops unknown ones', () => {
    const text = encodeRoster({
      revoked: [{ hlc: stamp(1), id: 'r', extra: 1 } as never],
      devices: [{ label: 'l', id: 'a', hlc: stamp(2), addedAt: 0, publicKey: 'p', junk: true } as never],
    });
    expect(text).toBe(
      '{"devices":[{"id":"a","publicKey":"p","label":"l","addedAt":0,"hlc":{"wall":2,"counter":0,"node":"n"}}],' +
        '"revoked":[{"id":"r","hlc":{"wall":1,"counter":0,"node":"n"}}]}',
    );
    expect(decodeRoster(text)).toEqual(JSON.parse(text));
  });

  it.each([
    {
      text: '{"devices":[{"id":"","publicKey":"p","label":"","addedAt":0,"hlc":{"wall":1,"counter":0,"node":"n"}}],"revoked":[]}',
      fault: /devices\.0\.id/,
    },
    {
      text: '{"devices":[],"revoked":[{"id":"x","hlc":{"wall":-1,"counter":0,"node":"n"}}]}',
      fault: /revoked\.0\.hlc\.wall/,
    },
    { text: '{"devices":[]}', fault: /revoked/ },
  ])('refuses a roster breaking its schema: $fault', ({ text, fault }) => {
    expect(() => decodeRoster(text)).toThrow(fault);
  });

  it('round-trips a bundle and checks its entries', () => {
    const bundle = {
      vek: 'VEK',
      roster: roster([device('a', 1)]),
      entries: { entries: [], tombstones: [{ id: 'e', hlc: stamp(1) }] },
      recoverySlots: [{ saltB64: 's', slotIdB64: 'i', verifierB64: 'v', wrapIvB64: 'w', wrappedVekB64: 'k' }],
    };
    expect(decodeBundle(encodeBundle(bundle))).toEqual(bundle);
    expect(() => decodeBundle('{"vek":"V","roster":{"devices":[],"revoked":[]},"entries":{"entries":3}}')).toThrow(
      /entries/,
    );
  });

  it('never quotes the text it could not read', () => {
    const secret = 'S3CRET-VAULT-KEY';
    for (const decode of [decodeRoster, decodeBundle]) {
      let message = '';
      try {
        decode(`{"vek":"${secret}"`);
      } catch (e) {
        message = (e as Error).message;
      }
      expect(message).not.toBe('');
      expect(message).not.toContain(secret);
    }
  });
});

describe('device pairing code', () => {
  const T = 1_800_000_000_000;
  const code = (extra: Partial<DevicePairingCode> = {}): DevicePairingCode => ({
    v: 1,
    groupKey: randomToken(),
    inviterPub: 'inviter',
    psk: randomToken(),
    relay: 'ws://127.0.0.1:7447',
    exp: T + PAIRING_CODE_LIFETIME_MS,
    ...extra,
  });

  it('round-trips with surrounding white space, and drops an empty ICE address', () => {
    const c = code({ iceUrl: '' });
    const text = encodePairingCode(c);
    expect(text.startsWith('corvane-pair-1.')).toBe(true);
    const { iceUrl: _, ...rest } = c;
    expect(decodePairingCode(`  ${text} \n`)).toEqual(rest);
  });

  it.each([
    { at: T + 239_999, expired: false },
    { at: T + 240_001, expired: true },
  ])('a code made at T is expired at $at - T ms: $expired', ({ at, expired }) => {
    expect(pairingCodeExpired(decodePairingCode(encodePairingCode(code())), at)).toBe(expired);
  });

  it('never expires without exp', () => {
    const { exp: _, ...forever } = code();
    expect(pairingCodeExpired(forever, Number.MAX_SAFE_INTEGER)).toBe(false);
  });

  const wrap = (json: string) => 'corvane-pair-1.' + encodeBase64(new TextEncoder().encode(json));
  it.each([
    { text: 'other-pair-1.' + encodeBase64(new TextEncoder().encode('{}')), fault: 'not a corvane pairing code' },
    { text: wrap(JSON.stringify({ ...code(), v: 2 })), fault: /\bv\b/ },
    { text: wrap(JSON.stringify({ ...code(), psk: '' })), fault: /psk/ },
    { text: 'corvane-pair-1.***', fault: /^base64: / },
  ])('refuses $text', ({ text, fault }) => {
    expect(() => decodePairingCode(text)).toThrow(fault);
  });

  it('does not quote a code whose JSON is broken', () => {
    const psk = randomToken();
    expect(() => decodePairingCode(wrap(`{"v":1,"psk":"${psk}"`))).toThrow(
      expect.objectContaining({ message: expect.not.stringContaining(psk) }),
    );
  });
});
