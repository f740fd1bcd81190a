"""A desktop (the real dispatcher and link code in corvane-cmd) and a fake companion extension for the link tests."""
import json
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time

import noise_peer as np

BIN = os.environ.get("CORVANE_BIN", "build/bin")


# The link's frame layout, as src/link/companion.hpp defines it: a 4-byte little-endian payload length, then the
# payload, at most FRAME_CAP bytes.
FRAME_HEADER = struct.Struct("<I")
FRAME_CAP = 1048576


def header(n):
    return FRAME_HEADER.pack(n)


def frame(payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return header(len(payload)) + payload


def read_exact(read, n):
    out = b""
    while len(out) < n:
        chunk = read(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


def read_frame(read):
    head = read_exact(read, FRAME_HEADER.size)
    if head is None:
        return None
    (n,) = FRAME_HEADER.unpack(head)
    body = read_exact(read, n) if n else b""
    if body is None:
        raise EOFError("stream ended inside a frame")
    return body


class Desktop:
    """corvane-cmd serving the link on its data directory and taking commands on standard input."""

    def __init__(self, opening_deadline_ms=None, extra_args=()):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
                        XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_STATE_HOME=os.path.join(root, "state"))
        self.data_dir = os.path.join(root, "data", "app.corvane.desktop")
        os.makedirs(self.data_dir, mode=0o700)
        os.makedirs(self.env["HOME"])
        args = [os.path.join(BIN, "corvane-cmd"), "--data-dir", self.data_dir, "--log", "--stdio", "--link"]
        if opening_deadline_ms is not None:
            args += ["--link-opening-deadline-ms", str(opening_deadline_ms)]
        args += list(extra_args)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=self.env)
        self.log = []
        self.log_lock = threading.Lock()
        self.drain = threading.Thread(target=self._drain_log, daemon=True)
        self.drain.start()
        self.socket_path = os.path.join(self.data_dir, "corvane.sock")
        deadline = time.time() + 10
        while not os.path.exists(self.socket_path):
            assert time.time() < deadline, "the link never listened"
            time.sleep(0.02)

    def _drain_log(self):
        for line in self.proc.stderr:
            with self.log_lock:
                self.log.append(line.rstrip("\n"))

    def log_text(self):
        with self.log_lock:
            return "\n".join(self.log)

    def wait_log(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log_text():
                return True
            time.sleep(0.02)
        raise AssertionError("log never said %r; log:\n%s" % (text, self.log_text()))

    def call(self, cmd, **args):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args, "window": "main"}) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def ok(self, cmd, **args):
        reply = self.call(cmd, **args)
        assert "ok" in reply, (cmd, reply)
        return reply["ok"]

    def unlock(self):
        self.ok("crypto_generate_vek")

    def sanitized(self):
        """Whether the runner was built with AddressSanitizer or ThreadSanitizer."""
        with open("/proc/%d/maps" % self.proc.pid) as maps:
            text = maps.read()
            return "libasan" in text or "libtsan" in text

    def memory_count(self, needle):
        """How many times `needle` is in the process's readable memory (as a core would hold it)."""
        return count_in_memory(self.proc.pid, needle)

    def threads(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.drain.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()


def wait_until(what, check, timeout=30):
    """Polls `check` until it holds; the bound only spares a loaded machine."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return
        time.sleep(0.02)
    raise AssertionError("%s never happened within %d s" % (what, timeout))


# A sanitizer reserves terabytes of shadow memory; no data of the program's lies in a mapping that large.
SHADOW_SIZE = 8 << 30
CHUNK = 64 << 20


def count_in_memory(pid, needle):
    found = 0
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            if "r" not in fields[1] or (len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]")):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if end - start >= SHADOW_SIZE:
                continue
            # In pieces that overlap by the needle's length less one, so a copy across two pieces counts once.
            at = start
            while at < end:
                try:
                    mem.seek(at)
                    found += mem.read(min(CHUNK + len(needle) - 1, end - at)).count(needle)
                except OSError:
                    pass
                at += CHUNK
    return found


class ProxyPipe:
    """The browser's side of corvane-proxy: frames to its standard input, from its standard output."""

    def __init__(self, desktop, env=None):
        self.proc = subprocess.Popen([os.path.join(BIN, "corvane-proxy"), "chrome-extension://x/"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env if env is not None else desktop.env, bufsize=0)

    def send(self, payload):
        self.proc.stdin.write(frame(payload))
        self.proc.stdin.flush()

    def recv(self):
        return read_frame(self.proc.stdout.read)

    def raw(self, n):
        return read_exact(self.proc.stdout.read, n)

    def close(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


class SocketPipe:
    """A connection straight to the socket (load tests, where a process per client would measure the proxy)."""

    def __init__(self, desktop):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(desktop.socket_path)

    def send(self, payload):
        self.sock.sendall(frame(payload))

    def recv(self):
        return read_frame(self.sock.recv)

    def close(self):
        self.sock.close()


class Extension:
    """The companion extension's protocol over a pipe: hello, handshake, then sealed requests and pushes."""

    def __init__(self, pipe, keys=None):
        self.pipe = pipe
        self.keys = keys or np.keypair()
        self.peer = None
        self.pushes = []

    @property
    def public_key(self):
        return np.b64(self.keys.public.data)

    def pair(self, code, label="Test Browser"):
        self.pipe.send(json.dumps({"kind": "pair", "v": 1, "label": label}))
        self.peer = np.Peer("XXpsk3", True, self.keys, psk=np.pairing_psk(code))
        msg1, _ = self.peer.write()
        self.pipe.send(json.dumps({"message": np.b64(msg1)}))
        reply = json.loads(self.pipe.recv())
        if not reply.get("ok"):
            return reply
        assert reply["done"] is False, reply
        self.peer.read(np.unb64(reply["message"]))
        msg3, _ = self.peer.write()
        self.pipe.send(json.dumps({"message": np.b64(msg3)}))
        reply = json.loads(self.pipe.recv())
        return reply

    def connect(self, desktop_public_key):
        self.pipe.send(json.dumps({"kind": "hello", "v": 1, "publicKey": self.public_key}))
        self.peer = np.Peer("KK", True, self.keys, remote_pub=np.unb64(desktop_public_key))
        msg1, _ = self.peer.write()
        self.pipe.send(json.dumps({"message": np.b64(msg1)}))
        raw = self.pipe.recv()
        reply = json.loads(raw)
        if reply.get("ok"):
            assert reply["done"] is True, reply
            self.peer.read(np.unb64(reply["message"]))
        return reply

    def send(self, request):
        text = request if isinstance(request, str) else json.dumps(request, separators=(",", ":"))
        self.pipe.send(json.dumps({"sealed": np.b64(self.peer.seal(text))}))

    def next_message(self):
        raw = self.pipe.recv()
        if raw is None:
            return None
        return json.loads(self.peer.open(np.unb64(json.loads(raw)["sealed"])))

    def request(self, request):
        """Sends one request and answers its answer; pushes met on the way are kept in `pushes`."""
        self.send(request)
        while True:
            message = self.next_message()
            if message is None or "ok" in message:
                return message
            self.pushes.append(message)
