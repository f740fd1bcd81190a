"""An independent Noise peer (python3-dissononce) for the link tests: KK and XXpsk3 on 25519/ChaChaPoly/SHA256."""
import base64
import hashlib

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.KK import KKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.XX import XXHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState
from dissononce.processing.modifiers.psk import PSKPatternModifier

# The label both sides mix into the pairing pre-shared key (40 ASCII bytes).
PAIRING_PSK_LABEL = b"app.corvane.desktop browser pairing v1.."
assert len(PAIRING_PSK_LABEL) == 40


def b64(data):
    return base64.b64encode(bytes(data)).decode()


def unb64(text):
    return base64.b64decode(text, validate=True)


def pairing_psk(code):
    return hashlib.sha256(PAIRING_PSK_LABEL + code.strip().upper().encode()).digest()


def keypair(private=None):
    dh = X25519DH()
    return dh.generate_keypair(PrivateKey(private) if private is not None else None)


class Peer:
    """One side of a handshake; after it, `send`/`receive` seal and open transport messages."""

    def __init__(self, pattern, initiator, kp, remote_pub=None, psk=None):
        self.hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()), X25519DH())
        if pattern == "KK":
            self.hs.initialize(KKHandshakePattern(), initiator, b"", s=kp, rs=PublicKey(remote_pub))
        else:
            xx = PSKPatternModifier(3).modify(XXHandshakePattern())
            self.hs.initialize(xx, initiator, b"", s=kp, psks=(psk,))
        self.initiator = initiator
        self.send_cs = None
        self.recv_cs = None

    def _done(self, result):
        if result is not None:
            a, b = result
            self.send_cs, self.recv_cs = (a, b) if self.initiator else (b, a)
        return result is not None

    def write(self):
        buf = bytearray()
        done = self._done(self.hs.write_message(b"", buf))
        return bytes(buf), done

    def read(self, message):
        payload = bytearray()
        return self._done(self.hs.read_message(bytes(message), payload))

    @property
    def remote_static(self):
        return self.hs.rs.data

    def seal(self, text):
        return self.send_cs.encrypt_with_ad(b"", text.encode())

    def open(self, data):
        return bytes(self.recv_cs.decrypt_with_ad(b"", bytes(data))).decode()
