// The extension's Noise side for the end-to-end test, as an initiator of KK or XXpsk3
// (25519/ChaChaPoly/SHA256), built on node:crypto.
import crypto from 'node:crypto';

const PKCS8 = Buffer.from('302e020100300506032b656e04220420', 'hex');
const SPKI = Buffer.from('302a300506032b656e032100', 'hex');

export const PAIRING_PSK_LABEL = 'app.corvane.desktop browser pairing v1..';

export function keypair() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('x25519');
  const priv = Buffer.from(privateKey.export({ format: 'jwk' }).d, 'base64url');
  const pub = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  return { priv, pub };
}

function dh(priv, pub) {
  return crypto.diffieHellman({
    privateKey: crypto.createPrivateKey({ key: Buffer.concat([PKCS8, priv]), format: 'der', type: 'pkcs8' }),
    publicKey: crypto.createPublicKey({ key: Buffer.concat([SPKI, pub]), format: 'der', type: 'spki' }),
  });
}

const sha256 = (...parts) => crypto.createHash('sha256').update(Buffer.concat(parts)).digest();
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();

function hkdf(ck, ikm, n) {
  const temp = hmac(ck, ikm);
  const out = [hmac(temp, Buffer.from([1]))];
  for (let i = 1; i < n; i++) out.push(hmac(temp, Buffer.concat([out[i - 1], Buffer.from([i + 1])])));
  return out;
}

class Cipher {
  constructor(key = null) {
    this.key = key;
    this.n = 0n;
  }
  nonce() {
    const iv = Buffer.alloc(12);
    iv.writeBigUInt64LE(this.n, 4);
    return iv;
  }
  encrypt(ad, plain) {
    if (!this.key) return Buffer.from(plain);
    const c = crypto.createCipheriv('chacha20-poly1305', this.key, this.nonce(), { authTagLength: 16 });
    c.setAAD(ad, { plaintextLength: plain.length });
    const out = Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
    this.n += 1n;
    return out;
  }
  decrypt(ad, sealed) {
    if (!this.key) return Buffer.from(sealed);
    const d = crypto.createDecipheriv('chacha20-poly1305', this.key, this.nonce(), { authTagLength: 16 });
    d.setAAD(ad, { plaintextLength: sealed.length - 16 });
    d.setAuthTag(sealed.subarray(sealed.length - 16));
    const out = Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()]);
    this.n += 1n;
    return out;
  }
}

const PATTERNS = {
  KK: {
    name: 'Noise_KK_25519_ChaChaPoly_SHA256',
    pre: true,
    psk: false,
    messages: [
      ['e', 'es', 'ss'],
      ['e', 'ee', 'se'],
    ],
  },
  XXpsk3: {
    name: 'Noise_XXpsk3_25519_ChaChaPoly_SHA256',
    pre: false,
    psk: true,
    messages: [['e'], ['e', 'ee', 's', 'es'], ['s', 'se', 'psk']],
  },
};

// An initiator: write() and read() alternate from message 1; `send`/`receive` exist once done.
export class Initiator {
  constructor(patternName, s, { rs = null, psk = null } = {}) {
    this.p = PATTERNS[patternName];
    this.s = s;
    this.rs = rs;
    this.psk = psk;
    const name = Buffer.from(this.p.name);
    this.h = name.length <= 32 ? Buffer.concat([name, Buffer.alloc(32 - name.length)]) : sha256(name);
    this.ck = this.h;
    this.c = new Cipher();
    this.mixHash(Buffer.alloc(0));
    if (this.p.pre) {
      this.mixHash(s.pub);
      this.mixHash(rs);
    }
    this.i = 0;
  }
  mixHash(data) {
    this.h = sha256(this.h, data);
  }
  mixKey(ikm) {
    const [ck, k] = hkdf(this.ck, ikm, 2);
    this.ck = ck;
    this.c = new Cipher(k);
  }
  token(t, out, input) {
    if (t === 'e' && out) {
      this.e = keypair();
      out.push(this.e.pub);
      this.mixHash(this.e.pub);
      if (this.p.psk) this.mixKey(this.e.pub);
    } else if (t === 'e') {
      this.re = input.take(32);
      this.mixHash(this.re);
      if (this.p.psk) this.mixKey(this.re);
    } else if (t === 's' && out) {
      const sealed = this.c.encrypt(this.h, this.s.pub);
      out.push(sealed);
      this.mixHash(sealed);
    } else if (t === 's') {
      const sealed = input.take(this.c.key ? 48 : 32);
      this.rs = this.c.decrypt(this.h, sealed);
      this.mixHash(sealed);
    } else if (t === 'ee') this.mixKey(dh(this.e.priv, this.re));
    else if (t === 'es') this.mixKey(dh(this.e.priv, this.rs));
    else if (t === 'se') this.mixKey(dh(this.s.priv, this.re));
    else if (t === 'ss') this.mixKey(dh(this.s.priv, this.rs));
    else if (t === 'psk') {
      const [ck, th, k] = hkdf(this.ck, this.psk, 3);
      this.ck = ck;
      this.mixHash(th);
      this.c = new Cipher(k);
    }
  }
  finish() {
    if (this.i < this.p.messages.length) return false;
    const [a, b] = hkdf(this.ck, Buffer.alloc(0), 2);
    this.send = new Cipher(a);
    this.receive = new Cipher(b);
    return true;
  }
  write() {
    const out = [];
    for (const t of this.p.messages[this.i]) this.token(t, out);
    const body = this.c.encrypt(this.h, Buffer.alloc(0));
    this.mixHash(body);
    out.push(body);
    this.i += 1;
    return { message: Buffer.concat(out), done: this.finish() };
  }
  read(message) {
    let at = 0;
    const input = {
      take: (n) => {
        const part = message.subarray(at, at + n);
        at += n;
        return part;
      },
    };
    for (const t of this.p.messages[this.i]) this.token(t, null, input);
    const rest = message.subarray(at);
    this.c.decrypt(this.h, rest);
    this.mixHash(rest);
    this.i += 1;
    return this.finish();
  }
  seal(text) {
    return this.send.encrypt(Buffer.alloc(0), Buffer.from(text)).toString('base64');
  }
  open(b64) {
    return this.receive.decrypt(Buffer.alloc(0), Buffer.from(b64, 'base64')).toString();
  }
}

export function pairingPsk(code) {
  return sha256(Buffer.from(PAIRING_PSK_LABEL), Buffer.from(code.trim().toUpperCase()));
}
