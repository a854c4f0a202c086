"""A fake GSM modem on a pseudo-terminal for the SMS medium's tests.

The server opens the slave side (path) as its modem device; a thread of the test
process reads the master side, records every byte and answers the AT dialogue by its
behaviour: "ok" (a modem that sends the message), "echo" (echoes commands until ATE0),
"error_cmgf" (ERROR to AT+CMGF=1) or "silent" (never answers).  The test keeps the
slave open so that the pseudo-terminal outlives the server's opens and closes.
"""

import os
import pty
import select
import threading
import time


class FakeModem:
    def __init__(self, behaviour="ok"):
        self.behaviour = behaviour
        self.master, self.slave = pty.openpty()
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.lock = threading.Lock()
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.stopped = True
        self.thread.join(5)
        os.close(self.master)
        os.close(self.slave)

    def data(self):
        with self.lock:
            return bytes(self.received)

    def wait_for(self, tail, timeout=30):
        deadline = time.time() + timeout
        while not self.data().endswith(tail):
            if time.time() > deadline:
                raise AssertionError("the modem got %r" % self.data())
            time.sleep(0.05)

    def _answer(self, text):
        os.write(self.master, text)

    def _serve(self):
        pending = b""
        echo = self.behaviour == "echo"
        in_message = False
        while not self.stopped:
            r, _, _ = select.select([self.master], [], [], 0.1)
            if not r:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            with self.lock:
                self.received.extend(chunk)
            if self.behaviour == "silent":
                continue
            pending += chunk
            while pending:
                if in_message:
                    end = pending.find(b"\x1a")
                    if end < 0:
                        break
                    pending = pending[end + 1:]
                    in_message = False
                    # the number of the message and the final OK in one piece
                    self._answer(b"\r\n+CMGS: 12\r\n\r\nOK\r\n")
                    continue
                if pending[:1] in (b"\x1b", b"\x1a"):
                    pending = pending[1:]
                    continue
                end = pending.find(b"\r")
                if end < 0:
                    break
                command, pending = pending[:end], pending[end + 1:]
                if echo:
                    self._answer(command + b"\r")
                if command == b"ATE0":
                    echo = False
                if command.startswith(b"AT+CMGS="):
                    self._answer(b"\r\n> ")
                    in_message = True
                elif command == b"AT+CMGF=1" and self.behaviour == "error_cmgf":
                    self._answer(b"\r\nERROR\r\n")
                elif command.startswith(b"AT"):
                    self._answer(b"\r\nOK\r\n")
