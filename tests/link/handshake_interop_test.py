#!/usr/bin/python3
"""The sync_handshake_ commands against an independent Noise implementation, in both roles and both patterns.

usage: handshake_interop_test.py CORVANE_CMD
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import noise_peer as np  # noqa: E402

CMD = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("CORVANE_CMD", "build/bin/corvane-cmd")


class Desktop:
    """The real dispatcher through corvane-cmd --stdio."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen([CMD, "--data-dir", self.dir.name, "--stdio"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def call(self, cmd, **args):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args, "window": "main"}) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        return reply

    def ok(self, cmd, **args):
        reply = self.call(cmd, **args)
        assert "ok" in reply, (cmd, reply)
        return reply["ok"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.dir.cleanup()


class Interop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def desktop_keys(self):
        kp = self.d.ok("sync_handshake_generate_keypair")
        self.assertEqual(list(kp), ["privateKey", "publicKey"])
        return kp, np.keypair(np.unb64(kp["privateKey"]))

    def assert_transport(self, sid, peer):
        sealed = self.d.ok("sync_handshake_encrypt", sessionId=sid, plaintext="from desktop \u00e9")
        self.assertEqual(peer.open(np.unb64(sealed)), "from desktop \u00e9")
        back = np.b64(peer.seal('{"op":"query"}'))
        self.assertEqual(self.d.ok("sync_handshake_decrypt", sessionId=sid, ciphertextB64=back), '{"op":"query"}')
        self.assertIsNone(self.d.ok("sync_handshake_close", sessionId=sid))

    def test_kk_desktop_initiates(self):
        kp, mine = self.desktop_keys()
        theirs = np.keypair()
        start = self.d.ok("sync_handshake_start_initiator", localPrivB64=kp["privateKey"],
                          remotePubB64=np.b64(theirs.public.data))
        self.assertEqual(list(start), ["sessionId", "message"])
        peer = np.Peer("KK", False, theirs, remote_pub=mine.public.data)
        self.assertFalse(peer.read(np.unb64(start["message"])))
        msg2, done = peer.write()
        self.assertTrue(done)
        step = self.d.ok("sync_handshake_read", sessionId=start["sessionId"], messageB64=np.b64(msg2))
        self.assertEqual(step, {"message": None, "done": True})
        self.assertEqual(self.d.ok("sync_handshake_remote_static", sessionId=start["sessionId"]),
                         np.b64(theirs.public.data))
        self.assert_transport(start["sessionId"], peer)

    def test_kk_desktop_responds(self):
        kp, mine = self.desktop_keys()
        theirs = np.keypair()
        sid = self.d.ok("sync_handshake_start_responder", localPrivB64=kp["privateKey"],
                        remotePubB64=np.b64(theirs.public.data))
        peer = np.Peer("KK", True, theirs, remote_pub=mine.public.data)
        msg1, _ = peer.write()
        step = self.d.ok("sync_handshake_read", sessionId=sid, messageB64=np.b64(msg1))
        self.assertTrue(step["done"])
        self.assertTrue(peer.read(np.unb64(step["message"])))
        self.assert_transport(sid, peer)

    def test_xxpsk3_desktop_initiates(self):
        kp, mine = self.desktop_keys()
        psk = bytes(range(32))
        start = self.d.ok("sync_handshake_enroll_initiator", localPrivB64=kp["privateKey"], pskB64=np.b64(psk))
        theirs = np.keypair()
        peer = np.Peer("XXpsk3", False, theirs, psk=psk)
        peer.read(np.unb64(start["message"]))
        msg2, _ = peer.write()
        step = self.d.ok("sync_handshake_read", sessionId=start["sessionId"], messageB64=np.b64(msg2))
        self.assertTrue(step["done"])
        self.assertTrue(peer.read(np.unb64(step["message"])))
        self.assertEqual(peer.remote_static, mine.public.data)
        self.assert_transport(start["sessionId"], peer)

    def test_xxpsk3_desktop_responds(self):
        kp, mine = self.desktop_keys()
        psk = np.pairing_psk("2z2z2z2h ")
        sid = self.d.ok("sync_handshake_enroll_responder", localPrivB64=kp["privateKey"], pskB64=np.b64(psk))
        theirs = np.keypair()
        peer = np.Peer("XXpsk3", True, theirs, psk=psk)
        msg1, _ = peer.write()
        step = self.d.ok("sync_handshake_read", sessionId=sid, messageB64=np.b64(msg1))
        self.assertFalse(step["done"])
        peer.read(np.unb64(step["message"]))
        msg3, done = peer.write()
        self.assertTrue(done)
        step = self.d.ok("sync_handshake_read", sessionId=sid, messageB64=np.b64(msg3))
        self.assertEqual(step, {"message": None, "done": True})
        self.assertEqual(self.d.ok("sync_handshake_remote_static", sessionId=sid), np.b64(theirs.public.data))
        self.assert_transport(sid, peer)

    def test_xxpsk3_wrong_psk_fails_at_the_last_message(self):
        kp, _ = self.desktop_keys()
        sid = self.d.ok("sync_handshake_enroll_responder", localPrivB64=kp["privateKey"], pskB64=np.b64(b"a" * 32))
        peer = np.Peer("XXpsk3", True, np.keypair(), psk=b"b" * 32)
        msg1, _ = peer.write()
        step = self.d.ok("sync_handshake_read", sessionId=sid, messageB64=np.b64(msg1))
        peer.read(np.unb64(step["message"]))
        msg3, _ = peer.write()
        reply = self.d.call("sync_handshake_read", sessionId=sid, messageB64=np.b64(msg3))
        self.assertNotIn("ok", reply)
        self.assertTrue(reply["error"].startswith("handshake read: "), reply)
        again = self.d.call("sync_handshake_read", sessionId=sid, messageB64=np.b64(msg3))
        self.assertEqual(again["error"], "unknown session")


if __name__ == "__main__":
    unittest.main()
