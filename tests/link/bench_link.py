#!/usr/bin/python3
"""Figures of the browser link: the opening of a paired browser's connection (hello and KK handshake) and a
sealed query round trip, both through corvane-proxy, with 10,000 entries in the index. Prints figures only."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import link_harness as lh  # noqa: E402
import noise_peer as np  # noqa: E402

ENTRIES = 10000


def entries():
    out = []
    for i in range(ENTRIES):
        host = "example.com" if i % 2500 == 0 else "site%d.example.org" % i
        out.append({"id": "id-%05d" % i, "type": "login", "name": "Entry %d " % i + "x" * 900,
                    "hostnames": [host], "username": "user%d" % i, "password": "p" * 32, "totp": None})
    return out


def ms(values):
    return "median %.2f ms, p95 %.2f ms (n=%d)" % (statistics.median(values) * 1000,
                                                   sorted(values)[int(len(values) * 0.95) - 1] * 1000, len(values))


def main():
    d = lh.Desktop()
    try:
        code = d.ok("pairing_begin")
        first = lh.Extension(lh.ProxyPipe(d))
        assert first.pair(code)["done"] is True
        desktop_key = np.b64(first.peer.remote_static)
        first.pipe.close()
        d.unlock()
        d.ok("link_set_index", entries=entries())

        openings = []
        for _ in range(30):
            ext = lh.Extension(lh.ProxyPipe(d), first.keys)
            time.sleep(0.02)  # the proxy has started and connected: time the protocol, not the process start
            start = time.perf_counter()
            assert ext.connect(desktop_key)["done"] is True
            openings.append(time.perf_counter() - start)
            ext.pipe.close()

        ext = lh.Extension(lh.ProxyPipe(d), first.keys)
        assert ext.connect(desktop_key)["done"] is True
        rounds = []
        for _ in range(300):
            start = time.perf_counter()
            answer = ext.request({"op": "query", "hostname": "example.com"})
            rounds.append(time.perf_counter() - start)
            assert len(answer["matches"]) == 4, answer
        ext.pipe.close()
        print("link opening (hello + KK handshake, through corvane-proxy): " + ms(openings))
        print("sealed query round trip through corvane-proxy, %d entries indexed: %s" % (ENTRIES, ms(rounds)))
    finally:
        d.close()


if __name__ == "__main__":
    main()
