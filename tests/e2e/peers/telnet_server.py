#!/usr/bin/python3
"""A scripted telnet server on loopback for the telnet checks: the negotiation bytes,
prompts and outputs that real servers do not give at will.

Every connection plays the script, a list of steps: bytes are sent as they are, LINE waits
for the client's next line (ended by CR LF; the option replies the client sends are kept
apart), CLOSE closes the connection, and a function of the lines received so far returns the
bytes to send (for the echo of a command).  After the script the server waits until the
client closes.  Each connection records its raw bytes, its lines and how long it lasted.
"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tcp_peer import TcpPeer  # noqa: E402

LINE = object()
CLOSE = object()

IAC = 0xff


class Connection:
    def __init__(self):
        self.raw = b""
        self.lines = []
        self.duration = None


def login_script(prompt=b"$ ", greeting=b"", output=lambda command: b"", after_login=b"Last login: today\r\n"):
    """A login (user name, password) followed by one command whose echo, output and prompt
    are sent back."""
    return [greeting + b"login: ", LINE, b"Password: ", LINE, after_login + prompt, LINE,
            lambda lines: lines[-1].encode() + b"\r\n" + output(lines[-1]) + prompt]


class TelnetServer(TcpPeer):
    def __init__(self, script, host="127.0.0.1", port=0):
        self.script = script
        self.connections = []
        super().__init__(host, port, 32)

    @staticmethod
    def _data(raw):
        """The client's data without its option commands (IAC and two bytes; IAC IAC is 255)."""
        out, i = bytearray(), 0
        while i < len(raw):
            if raw[i] == IAC:
                if i + 1 < len(raw) and raw[i + 1] == IAC:
                    out.append(IAC)
                    i += 2
                else:
                    i += 3
                continue
            out.append(raw[i])
            i += 1
        return bytes(out)

    def serve(self, conn):
        record = Connection()
        with self._lock:
            self.connections.append(record)
        start = time.time()
        consumed = 0
        conn.settimeout(0.1)
        deadline = start + 30

        def receive():
            try:
                chunk = conn.recv(65536)
            except socket.timeout:
                return True
            if not chunk:
                return False
            record.raw += chunk
            return True

        try:
            for step in self.script:
                if step is CLOSE:
                    break
                if step is LINE:
                    while time.time() < deadline and not self._stop.is_set():
                        data = self._data(record.raw)
                        end = data.find(b"\r\n", consumed)
                        if end >= 0:
                            record.lines.append(data[consumed:end].decode("utf-8", "replace"))
                            consumed = end + 2
                            break
                        if not receive():
                            raise EOFError("closed")
                    continue
                conn.sendall(step(record.lines) if callable(step) else step)
            else:
                while time.time() < deadline and not self._stop.is_set() and receive():
                    pass
        except (OSError, EOFError):
            pass
        finally:
            conn.close()
            record.duration = time.time() - start
