#!/usr/bin/python3
"""A fake companion extension drives the real link code (corvane-cmd --link) through corvane-proxy.

usage: CORVANE_BIN=build/bin browser_link_test.py
"""
import json
import os
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import link_harness as lh  # noqa: E402
import noise_peer as np  # noqa: E402

REFUSAL = b'{"ok":false,"error":"refused","done":false}'
UNAVAILABLE = b'\x22\x00\x00\x00{"ok":false,"error":"unavailable"}'

LOGIN = {"id": "e1", "type": "login", "name": "Example", "hostnames": ["example.com"], "username": "alice",
         "password": "pw-1", "totp": "JBSWY3DPEHPK3PXP"}
PLAIN = {"id": "e2", "type": "login", "name": "No code", "hostnames": ["example.com"], "username": "bob",
         "password": "pw-2", "totp": None}


class LinkTest(unittest.TestCase):
    def setUp(self):
        self.d = lh.Desktop()
        self.pipes = []

    def tearDown(self):
        for p in self.pipes:
            p.close()
        self.d.close()

    def proxy(self):
        p = lh.ProxyPipe(self.d)
        self.pipes.append(p)
        return p

    def paired_extension(self):
        code = self.d.ok("pairing_begin")
        ext = lh.Extension(self.proxy())
        self.assertEqual(ext.pair(code), {"ok": True, "done": True})
        return ext

    def test_unknown_key_gets_the_exact_refusal_bytes(self):
        self.d.ok("pairing_public_key")
        p = self.proxy()
        ext = lh.Extension(p)
        p.send(json.dumps({"kind": "hello", "v": 1, "publicKey": ext.public_key}))
        p.send(json.dumps({"message": "AAAA"}))
        self.assertEqual(p.raw(4 + len(REFUSAL)), b"\x2b\x00\x00\x00" + REFUSAL)
        self.assertIsNone(p.recv())  # the desktop closed the connection
        self.assertEqual(p.close(), 0)
        self.d.wait_log("socket connection refused: unknown peer")

    def test_pair_list_reconnect_query_fetch_lock_and_forget(self):
        code = self.d.ok("pairing_begin")
        self.assertTrue(self.d.ok("pairing_is_open"))
        ext = lh.Extension(self.proxy())
        self.assertEqual(ext.pair(code.lower() + " ", label="Chromium on test"), {"ok": True, "done": True})
        self.assertFalse(self.d.ok("pairing_is_open"))
        listed = self.d.ok("pairing_list")
        self.assertEqual([(p["publicKey"], p["label"]) for p in listed], [(ext.public_key, "Chromium on test")])
        self.assertEqual(list(listed[0]), ["publicKey", "label", "pairedAt"])
        desktop_key = np.b64(ext.peer.remote_static)
        self.assertEqual(self.d.ok("pairing_public_key"), desktop_key)

        # The pairing connection is a session too; a later connection uses KK with the pinned key.
        again = lh.Extension(self.proxy(), ext.keys)
        self.assertEqual(again.connect(desktop_key)["done"], True)
        self.d.wait_log("event link-peer-connected")

        self.assertEqual(again.request({"op": "query", "hostname": "example.com"}), {"ok": False, "error": "locked"})
        self.d.unlock()
        self.d.ok("link_set_index", entries=[LOGIN, PLAIN])
        answer = again.request({"op": "query", "hostname": "example.com"})
        self.assertEqual([m["id"] for m in answer["matches"]], ["e1", "e2"])
        self.assertEqual(list(answer["matches"][0]), ["id", "name", "secondary"])
        self.assertEqual(again.request({"op": "query", "hostname": "other.org"}), {"ok": True, "matches": []})
        self.assertEqual(again.request({"op": "fetch", "id": "e1"}),
                         {"ok": True, "username": "alice", "password": "pw-1", "totp": "JBSWY3DPEHPK3PXP"})
        self.assertEqual(again.request({"op": "fetch", "id": "e2"}), {"ok": True, "username": "bob", "password": "pw-2"})
        self.assertEqual(again.request({"op": "fetch", "id": "nope"}), {"ok": False, "error": "unknown entry"})
        bad = again.request('{"op":"Query","hostname":"x"}')
        self.assertFalse(bad["ok"])
        self.assertTrue(bad["error"].startswith("bad request: "), bad)

        # Locked: secrets refused, the identity still answered, the active tab still recorded.
        self.d.ok("crypto_lock")
        self.d.ok("link_set_sync_identity", publicKey="sync-key")
        for op in ({"op": "query", "hostname": "example.com"}, {"op": "fetch", "id": "e1"}, {"op": "syncInvite"}):
            self.assertEqual(again.request(op), {"ok": False, "error": "locked"})
        self.assertEqual(again.request({"op": "syncIdentity"}), {"ok": True, "identity": "sync-key"})
        again.send({"op": "activeTab", "hostname": " Example.COM"})
        self.assertEqual(again.request({"op": "syncIdentity"})["ok"], True)  # the report was taken in order

        # Forgetting the browser ends its live sessions at once.
        self.assertTrue(self.d.ok("pairing_forget", publicKey=ext.public_key))
        self.assertIsNone(again.next_message())
        self.assertIsNone(ext.next_message())
        self.d.wait_log("event link-peer-disconnected")
        self.assertEqual(self.d.ok("pairing_list"), [])
        refused = lh.Extension(self.proxy(), ext.keys)
        self.assertEqual(refused.connect(desktop_key), json.loads(REFUSAL))

    def test_the_browser_ending_its_port_ends_the_proxy_and_the_session(self):
        ext = self.paired_extension()
        # The session is listed once the desktop has stored it, a moment after the pairing answer.
        lh.wait_until("the browser listed", lambda: [p["peerId"] for p in self.d.ok("link_sync_peers")] == [ext.public_key])
        started = time.monotonic()
        ext.pipe.proc.stdin.close()
        # At once on an idle machine; the bound only spares a loaded one. A relay left blocked would never end.
        self.assertEqual(ext.pipe.proc.wait(30), 0)
        print("proxy ended %.3f s after its input" % (time.monotonic() - started), file=sys.stderr)
        self.d.wait_log("event link-peer-disconnected")
        self.assertEqual(self.d.ok("link_sync_peers"), [])

    def test_a_browser_forgotten_while_opening_gets_nothing(self):
        ext = self.paired_extension()
        desktop_key = self.d.ok("pairing_public_key")
        ext.pipe.close()
        p = self.proxy()
        p.send(json.dumps({"kind": "hello", "v": 1, "publicKey": ext.public_key}))
        self.d.wait_log("browser connection: hello accepted, opening")
        self.assertTrue(self.d.ok("pairing_forget", publicKey=ext.public_key))
        self.assertEqual(self.d.ok("pairing_list"), [])
        self.d.unlock()
        self.d.ok("link_set_index", entries=[LOGIN])
        late = lh.Extension(p, ext.keys)
        late.peer = np.Peer("KK", True, ext.keys, remote_pub=np.unb64(desktop_key))
        msg1, _ = late.peer.write()
        p.send(json.dumps({"message": np.b64(msg1)}))
        reply = p.recv()
        if reply is not None:  # the handshake went through: show what the forgotten browser could fetch
            late.peer.read(np.unb64(json.loads(reply)["message"]))
            self.fail("forgotten browser got %r, then %r" % (reply, late.request({"op": "fetch", "id": "e1"})))
        self.d.wait_log("socket connection refused: forgotten peer")

    def test_wrong_code_is_refused_and_attempts_run_out(self):
        code = self.d.ok("pairing_begin")
        wrong = "22222222" if code != "22222222" else "33333333"
        for _ in range(5):
            ext = lh.Extension(self.proxy())
            self.assertEqual(ext.pair(wrong), json.loads(REFUSAL))
        self.assertFalse(self.d.ok("pairing_is_open"))
        ext = lh.Extension(self.proxy())
        self.assertEqual(ext.pair(code), json.loads(REFUSAL))
        self.d.wait_log("socket connection refused: no pairing in progress")
        self.assertEqual(self.d.ok("pairing_list"), [])

    def test_invite_sync_frames_and_large_answers(self):
        ext = self.paired_extension()
        self.d.unlock()
        self.d.ok("link_arm_sync_invite", payload="invite-1", ttlMs=60000)
        self.assertEqual(ext.request({"op": "syncInvite"}), {"ok": True, "invite": "invite-1"})
        self.assertEqual(ext.request({"op": "syncInvite"}), {"ok": False, "error": "no invite"})

        peers = self.d.ok("link_sync_peers")
        self.assertEqual(peers, [{"peerId": ext.public_key, "link": peers[0]["link"]}])
        self.assertIsNone(self.d.ok("link_sync_send", peerId=ext.public_key, frame="hello peer"))
        self.assertEqual(ext.next_message(), {"sync": "hello peer"})
        self.assertEqual(self.d.call("link_sync_send", peerId="nobody", frame="x"), {"error": "no such peer"})
        self.assertEqual(self.d.call("link_sync_send", peerId=ext.public_key, frame="x" * 65520),
                         {"error": "frame too large"})
        ext.send({"op": "sync", "frame": "from browser"})
        self.d.wait_log("event link-sync-frame")

        # An answer too long for one Noise message is refused in its place, and the session goes on.
        big = [dict(LOGIN, id="big%d" % i, name="n" * 2000) for i in range(40)]
        self.d.ok("link_set_index", entries=big)
        self.assertEqual(ext.request({"op": "query", "hostname": "example.com"}),
                         {"ok": False, "error": "answer too large"})
        self.assertEqual(ext.request({"op": "fetch", "id": "big1"})["username"], "alice")

    def test_opening_rules(self):
        self.d.ok("pairing_public_key")
        cases = [
            (lh.frame('{"kind":"hello","v":2,"publicKey":"x"}'), "unsupported protocol version 2"),
            (lh.frame('{"v":1,"publicKey":"x"}'), "bad hello: missing field `kind`"),
            (lh.frame('{"kind":"hello","v":1,"v":1,"publicKey":"x"}'), "bad hello: duplicate field `v`"),
            (lh.header(lh.FRAME_CAP + 1), f"read hello: frame of {lh.FRAME_CAP + 1} bytes exceeds the cap"),
        ]
        for data, logged in cases:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(self.d.socket_path)
            s.sendall(data)
            self.assertEqual(s.recv(100), b"")  # closed without a reply
            s.close()
            self.d.wait_log("socket connection refused: " + logged)


class DeadlineTest(unittest.TestCase):
    def test_a_silent_connection_is_closed_at_the_opening_deadline(self):
        d = lh.Desktop(opening_deadline_ms=400)
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(d.socket_path)
            s.settimeout(10)
            start = time.monotonic()
            self.assertEqual(s.recv(10), b"")
            self.assertLess(time.monotonic() - start, 5)
            s.close()
            d.wait_log("socket connection refused: read hello: opening deadline passed")
        finally:
            d.close()


class LockTest(unittest.TestCase):
    def test_after_lock_the_process_holds_no_entry_password(self):
        # Sent JSON-escaped, so the plain text in memory can only be the program's own decoded copies.
        password = "Canary-entry-pw-7Qx9"
        escaped = "".join("\\u%04x" % ord(c) for c in password)
        d = lh.Desktop()
        try:
            if d.sanitized():
                self.skipTest("a sanitizer maps terabytes of shadow memory: no scan reads it through")
            d.unlock()
            entries = [dict(LOGIN, id="c%d" % i, password=password) for i in range(8)]
            line = json.dumps({"cmd": "link_set_index", "args": {"entries": entries}, "window": "main"})
            d.proc.stdin.write(line.replace(password, escaped) + "\n")
            d.proc.stdin.flush()
            self.assertIn("ok", json.loads(d.proc.stdout.readline()))
            self.assertGreaterEqual(d.memory_count(password.encode()), 8, "the scan sees the unlocked entries")
            d.ok("crypto_lock")
            self.assertEqual(d.memory_count(password.encode()), 0)
        finally:
            d.close()


class LogFloodTest(unittest.TestCase):
    """Any local process can say anything in a hello; the log quotes it as one escaped line and stays bounded."""

    LIMIT = 256 << 10
    KINDS = ["x\n2026-01-01T00:00:00.000Z ERROR corvane_desktop_lib: forged", "a\0b", "\x1b[2J\x1b[31mred",
             "k" * (lh.FRAME_CAP - 64)]

    def hello(self, d, kind):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(d.socket_path)
        s.settimeout(30)
        s.sendall(lh.frame(json.dumps({"kind": kind, "v": 1, "publicKey": "x"})))
        self.assertEqual(s.recv(100), b"")  # refused, so the record has been written
        s.close()

    def test_hellos_quoting_control_characters_and_a_mebibyte(self):
        log_dir = tempfile.TemporaryDirectory()
        log = os.path.join(log_dir.name, "corvane.log")
        d = lh.Desktop(extra_args=["--log-file", log, "--log-file-limit", str(self.LIMIT)])
        try:
            d.ok("pairing_public_key")
            for kind in self.KINDS:
                self.hello(d, kind)
            with open(log, "rb") as f:
                lines = f.read().split(b"\n")
            self.assertEqual(lines[-1], b"")
            refused = [line for line in lines[:-1] if b"bad hello: unknown variant" in line]
            self.assertEqual(len(refused), len(self.KINDS), lines)
            self.assertEqual([line for line in lines[:-1] if line.split(b" ")[1:2] == [b"ERROR"]], [])
            for line in lines[:-1]:
                self.assertLessEqual(len(line) + 1, 4096)
                self.assertFalse(any(c < 0x20 or c == 0x7F for c in line), line[:200])
            self.assertIn(b"`x\\n2026-01-01T00:00:00.000Z ERROR corvane_desktop_lib: forged`", refused[0])
            self.assertIn(b"`a\\x00b`", refused[1])
            self.assertIn(b"`\\x1b[2J\\x1b[31mred`", refused[2])
            self.assertTrue(refused[3].endswith(b"k [cut]"), refused[3][-40:])

            for i in range(1000):
                self.hello(d, self.KINDS[i % len(self.KINDS)])
            sizes = [os.path.getsize(log), os.path.getsize(log + ".1")]
            print("log after 1,000 hellos: %d + %d bytes (limit %d)" % (sizes[0], sizes[1], self.LIMIT),
                  file=sys.stderr)
            self.assertLessEqual(max(sizes), self.LIMIT)
            self.assertEqual(sorted(os.listdir(log_dir.name)), ["corvane.log", "corvane.log.1"])
        finally:
            d.close()
            log_dir.cleanup()


class ConnectionCapTest(unittest.TestCase):
    def test_connections_beyond_256_are_closed_at_once(self):
        d = lh.Desktop(opening_deadline_ms=20000)
        socks = []
        try:
            for _ in range(300):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(d.socket_path)
                socks.append(s)
            # Each accepted connection starts a thread: slow under ThreadSanitizer on a busy machine.
            d.wait_log("browser socket: 256 connections open; closing new ones", timeout=120)
            for s in socks:
                s.setblocking(False)
            closed = set()
            deadline = time.time() + 60
            while len(closed) < 44 and time.time() < deadline:
                for i, s in enumerate(socks):
                    if i in closed:
                        continue
                    try:
                        if s.recv(1) == b"":
                            closed.add(i)
                    except BlockingIOError:
                        pass
                time.sleep(0.05)
            self.assertEqual(len(closed), 44)
            self.assertEqual(d.log_text().count("256 connections open"), 1)
        finally:
            for s in socks:
                s.close()
            d.close()


class ProxyTest(unittest.TestCase):
    def test_unavailable_without_a_desktop(self):
        d = lh.Desktop()
        try:
            for env in (dict(d.env, XDG_DATA_HOME=d.env["HOME"] + "/nothing"),
                        {k: v for k, v in d.env.items() if k not in ("HOME", "XDG_DATA_HOME")}):
                p = lh.ProxyPipe(d, env=env)
                out, err = p.proc.communicate(timeout=10)
                p.close()
                self.assertEqual(out, UNAVAILABLE)
                self.assertEqual(p.proc.returncode, 1)
                self.assertTrue(err.startswith(b"corvane-proxy: "), err)
        finally:
            d.close()

    def test_browser_side_error_ends_the_relay(self):
        d = lh.Desktop()
        try:
            p = lh.ProxyPipe(d)
            p.proc.stdin.write(lh.header(lh.FRAME_CAP + 1))
            p.proc.stdin.flush()
            self.assertEqual(p.proc.wait(10), 1)
            self.assertIn(f"corvane-proxy: browser to socket: frame of {lh.FRAME_CAP + 1} bytes exceeds the cap".encode(),
                          p.proc.stderr.read())
            p.close()
        finally:
            d.close()


class ProxyRelayTest(unittest.TestCase):
    """corvane-proxy against a scripted socket in place of the desktop: frames cross unchanged."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        data = os.path.join(self.tmp.name, "data")
        os.makedirs(os.path.join(data, "app.corvane.desktop"))
        self.env = dict(os.environ, HOME=self.tmp.name, XDG_DATA_HOME=data)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(os.path.join(data, "app.corvane.desktop", "corvane.sock"))
        self.server.listen(1)

    def tearDown(self):
        self.server.close()
        self.tmp.cleanup()

    def start(self):
        p = lh.ProxyPipe(None, env=self.env)
        conn, _ = self.server.accept()
        return p, conn

    def test_frames_cross_unchanged_both_ways(self):
        p, conn = self.start()
        for payload in (b"", b"x" * lh.FRAME_CAP, b'{"kind":"hello"}'):
            p.send(payload)
            self.assertEqual(lh.read_frame(conn.recv), payload)
            conn.sendall(lh.frame(payload))
            self.assertEqual(p.recv(), payload)
        conn.sendall(lh.frame("after"))
        self.assertEqual(p.recv(), b"after")
        conn.sendall(b"\x05\x00")
        conn.close()
        self.assertEqual(p.close(), 0)

    def test_the_browser_ending_its_port_ends_the_relay_both_ways(self):
        p, conn = self.start()
        p.send(b"last")
        self.assertEqual(lh.read_frame(conn.recv), b"last")
        p.proc.stdin.close()
        conn.settimeout(30)
        self.assertEqual(conn.recv(1), b"")  # the socket ends: the desktop ends the session
        self.assertEqual(p.proc.wait(30), 0)  # at once when idle; the bound only spares a loaded machine
        conn.close()
        p.close()

    def test_the_socket_ending_inside_a_payload_fails(self):
        p, conn = self.start()
        conn.sendall(lh.header(20) + b"y" * 10)
        conn.close()
        self.assertEqual(p.proc.wait(10), 1)
        self.assertIn(b"corvane-proxy: socket to browser: failed to fill whole buffer", p.proc.stderr.read())
        p.close()


class LoadTest(unittest.TestCase):
    CLIENTS = int(os.environ.get("LINK_LOAD_CLIENTS", "200"))
    REQUESTS = int(os.environ.get("LINK_LOAD_REQUESTS", "100"))

    def test_many_clients_leave_no_threads_or_descriptors_behind(self):
        d = lh.Desktop()
        try:
            code = d.ok("pairing_begin")
            first = lh.Extension(lh.SocketPipe(d))
            self.assertEqual(first.pair(code)["done"], True)
            desktop_key = np.b64(first.peer.remote_static)
            first.pipe.close()
            d.unlock()
            d.ok("link_set_index", entries=[LOGIN, PLAIN])
            time.sleep(0.3)
            base_threads, base_fds = d.threads(), d.fds()

            failures = []

            def client():
                try:
                    ext = lh.Extension(lh.SocketPipe(d), first.keys)
                    if not ext.connect(desktop_key).get("ok"):
                        failures.append("refused")
                        return
                    for i in range(self.REQUESTS):
                        answer = ext.request({"op": "fetch", "id": "e1" if i % 2 else "e2"})
                        if not answer or not answer.get("ok"):
                            failures.append(answer)
                            break
                    ext.pipe.close()
                except Exception as e:  # noqa: BLE001 - reported below
                    failures.append(repr(e))

            threads = [threading.Thread(target=client) for _ in range(self.CLIENTS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(600)
            self.assertEqual(failures, [])
            deadline = time.time() + 20
            while time.time() < deadline and (d.threads(), d.fds()) != (base_threads, base_fds):
                time.sleep(0.1)
            self.assertEqual((d.threads(), d.fds()), (base_threads, base_fds))
        finally:
            d.close()


if __name__ == "__main__":
    unittest.main()
