#!/usr/bin/python3
"""A fake Java gateway on loopback for the Java pollers' tests.

The server sends one framed JSON request per batch: "VRLD", byte 1, the 8-byte
little-endian length and the text {"request":..., "conn":..., "port":..., "username":...,
"password":..., "keys":[...]}.  The gateway records every request as it came (its raw
text, the member names in their order and the decoded object) with the time of the
connection and of the server's close, and answers from its script: a function of the
decoded request that returns the bytes to send (framed() for a framed answer, raw bytes
for a plain one), SILENT to say nothing until the server gives up, or CLOSE to close
without a word.  values_answer() answers every key with a value of its own.
"""

import json
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tcp_peer import TcpPeer  # noqa: E402

SILENT = object()
CLOSE = object()


def framed(payload):
    if isinstance(payload, (dict, list)):
        payload = json.dumps(payload, separators=(",", ":"))
    if isinstance(payload, str):
        payload = payload.encode()
    return b"VRLD\x01" + struct.pack("<Q", len(payload)) + payload


def values_answer(request, value=lambda key: "v:" + key):
    return framed({"response": "success", "data": [{"value": value(k)} for k in request["keys"]]})


class Request:
    def __init__(self, raw):
        self.raw = raw
        self.members = [name for name, _ in json.loads(raw, object_pairs_hook=lambda pairs: pairs)]
        self.data = json.loads(raw)
        self.connected = time.time()
        self.closed = None


class JavaGateway(TcpPeer):
    def __init__(self, script, host="127.0.0.1", port=0):
        self.script = script
        self.requests = []
        super().__init__(host, port, 64)

    def _read_exactly(self, conn, size):
        data = b""
        while len(data) < size:
            chunk = conn.recv(size - len(data))
            if not chunk:
                raise EOFError("closed")
            data += chunk
        return data

    def _wait_close(self, conn, request):
        """Waits (at most 30 seconds) until the server closes its side."""
        conn.settimeout(0.1)
        deadline = time.time() + 30
        while time.time() < deadline and not self._stop.is_set():
            try:
                if not conn.recv(4096):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        request.closed = time.time()

    def serve(self, conn):
        try:
            conn.settimeout(10)
            header = self._read_exactly(conn, 13)
            if header[:5] != b"VRLD\x01":
                raise ValueError("not framed: %r" % header)
            request = Request(self._read_exactly(conn, struct.unpack("<Q", header[5:])[0]).decode())
            with self._lock:
                self.requests.append(request)
            answer = self.script(request.data)
            if answer is CLOSE:
                request.closed = time.time()
                return
            if answer is not SILENT:
                conn.sendall(answer)
            self._wait_close(conn, request)
        except (OSError, EOFError, ValueError):
            pass
        finally:
            conn.close()

    def requests_for(self, port):
        """The recorded requests of the interface port."""
        with self._lock:
            return [r for r in self.requests if r.data.get("port") == port]
