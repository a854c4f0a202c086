#!/usr/bin/python3
"""Fake TCP and UDP services on loopback for the service checks: the greetings and
failures that real servers do not give.

A LineServer sends its script of raw bytes to every connection (a greeting of several
lines, a wrong code, a banner without line end), then records what the client sends
until the client closes; SILENT sends nothing at all.  An NtpServer answers every NTP
request with a packet built by its mode ("good", or one fault: "short", "long",
"version4", "mode3", "stratum16", "zero_transmit", "wrong_origin") and records the
requests.
"""

import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tcp_peer import TcpPeer  # noqa: E402

SILENT = object()


class LineServer(TcpPeer):
    def __init__(self, script, host="127.0.0.1", port=0, close_after_script=False):
        self.script = script
        self.close_after_script = close_after_script
        self.received = []  # what each connection sent, in the order of the connections
        self.durations = []  # seconds from accept to the client's close
        super().__init__(host, port, 16)

    def serve(self, conn):
        start = time.time()
        data = b""
        try:
            if self.script is not SILENT:
                conn.sendall(self.script)
                if self.close_after_script:
                    conn.shutdown(socket.SHUT_WR)
            conn.settimeout(0.1)
            deadline = start + 30
            while time.time() < deadline and not self._stop.is_set():
                try:
                    chunk = conn.recv(4096)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        finally:
            conn.close()
            with self._lock:
                self.received.append(data)
                self.durations.append(time.time() - start)


def _ntp_fraction(value):
    return int((value % 1) * (1 << 32)) & 0xffffffff


class NtpServer:
    def __init__(self, mode="good", host="127.0.0.1", port=0):
        self.mode = mode
        self.requests = []
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind((host, port))
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        self._sock.close()

    def answer(self, request):
        mode = self.mode
        version, ntp_mode, stratum = 3, 4, 2
        if mode == "version4":
            version = 4
        elif mode == "mode3":
            ntp_mode = 3
        elif mode == "stratum16":
            stratum = 16
        now = time.time() + 2208988800
        origin = request[40:48] if len(request) >= 48 else b"\0" * 8
        if mode == "wrong_origin":
            origin = bytes(b ^ 0xff for b in origin)
        transmit = b"\0" * 8 if mode == "zero_transmit" else struct.pack(">II", int(now) & 0xffffffff,
                                                                          _ntp_fraction(now))
        packet = (bytes([(version << 3) | ntp_mode, stratum, 6, 0xec]) + b"\0" * 12 + transmit + origin +
                  transmit + transmit)
        if mode == "short":
            packet = packet[:47]
        elif mode == "long":
            packet = packet + b"\0"
        return packet

    def _loop(self):
        while not self._stop.is_set():
            try:
                data, peer = self._sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.requests.append(data)
            try:
                self._sock.sendto(self.answer(data), peer)
            except OSError:
                pass


if __name__ == "__main__":
    # "tcp PORT HEX" serves the script of raw bytes on the port, "ntp PORT MODE" answers NTP
    # requests; both run on 127.0.0.1 until they are stopped
    import signal
    import sys

    kind, port = sys.argv[1], int(sys.argv[2])
    server = (LineServer(bytes.fromhex(sys.argv[3]), port=port) if kind == "tcp" else
              NtpServer(sys.argv[3], port=port))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        signal.pause()
    finally:
        server.stop()
