#!/usr/bin/python3
"""A fake passive agent on loopback for the pollers' tests.

The server connects, sends one item key and a line feed, and reads the answer until the
agent closes the connection.  This peer reads one line per connection and answers from
a per-key script of raw bytes (framed with frame() or plain); special answers close the
connection without a byte (CLOSE) or hold it open without answering (SILENT).  A script
entry may also be a function of the number of the request for that key (from 1), so that
an agent fails for a while and then answers.  It records every connection: the bytes
received, when it was accepted and when the server closed it.
"""

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tcp_peer import TcpPeer  # noqa: E402

CLOSE = object()
SILENT = object()


def frame(data):
    """The framed form of an answer: "VRLD", 0x01, the 8-byte little-endian length, data."""
    return b"VRLD\x01" + struct.pack("<Q", len(data)) + data


class Connection:
    def __init__(self, accepted):
        self.accepted = accepted
        self.received = b""
        self.closed = None  # when the server closed its side (or None while open)


class PassiveAgent(TcpPeer):
    def __init__(self, script=None, host="127.0.0.1", port=0):
        self.script = dict(script or {})
        self.connections = []
        self.counts = {}
        super().__init__(host, port)

    def set(self, key, answer):
        with self._lock:
            self.script[key] = answer

    def received_keys(self):
        """The lines the server sent, in the order the connections came."""
        with self._lock:
            return [c.received for c in self.connections]

    def connections_for(self, key):
        with self._lock:
            return [c for c in self.connections if c.received == key.encode() + b"\n"]

    # ---- inside -----------------------------------------------------------------------

    def _read_line(self, conn, record):
        conn.settimeout(10)
        while b"\n" not in record.received and len(record.received) < 65536:
            try:
                chunk = conn.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            record.received += chunk

    def _wait_close(self, conn, record, limit):
        """Waits until the server closes its side (or the limit passes)."""
        deadline = time.time() + limit
        conn.settimeout(0.05)
        while time.time() < deadline and not self._stop.is_set():
            try:
                chunk = conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            record.received += chunk
        record.closed = time.time()

    def serve(self, conn):
        record = Connection(time.time())
        with self._lock:
            self.connections.append(record)
        try:
            self._read_line(conn, record)
            key = record.received.split(b"\n", 1)[0].decode("utf-8", "replace")
            with self._lock:
                self.counts[key] = self.counts.get(key, 0) + 1
                answer = self.script.get(key, b"VRL_NOTSUPPORTED\x00Unsupported item key.")
                count = self.counts[key]
            if callable(answer):
                answer = answer(count)
            if answer is SILENT:
                self._wait_close(conn, record, 60)
                return
            if answer is not CLOSE:
                try:
                    conn.sendall(answer)
                except OSError:
                    pass
            conn.shutdown(socket.SHUT_WR)
            self._wait_close(conn, record, 10)
        except OSError:
            record.closed = record.closed or time.time()
        finally:
            conn.close()
