"""SMTP peers of the e-mail medium's tests.

MailSink is a real SMTP server (aiosmtpd) on loopback in a thread of the test process:
plain, STARTTLS ("starttls", TLS required before MAIL) or implicit TLS ("smtps"), with
optional AUTH; it keeps every message it accepted.  ScriptedSMTP answers from a script,
for the dialogue corner cases a real server does not give (multi-line greetings, 251 and
550 replies, silence), and records the bytes it received.  Run as a program, a sink
serves in its own process and prints its port (the benchmark's peer).
"""

import email
import email.policy
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import AuthResult  # noqa: E402

from vrl_common import free_port  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scripted import ScriptedServer  # noqa: E402


class Message:
    def __init__(self, envelope, login, helo):
        self.helo = helo
        self.mail_from = envelope.mail_from
        self.rcpt_tos = list(envelope.rcpt_tos)
        self.raw = envelope.original_content if envelope.original_content is not None else envelope.content
        self.login = login

    def parsed(self):
        return email.message_from_bytes(self.raw, policy=email.policy.default)

    def header(self, name):
        """The raw header line's value (unfolded, undecoded)."""
        head = self.raw.split(b"\r\n\r\n", 1)[0].decode()
        lines = head.split("\r\n")
        for i, line in enumerate(lines):
            if line.lower().startswith(name.lower() + ":"):
                value = line[len(name) + 1:]
                for cont in lines[i + 1:]:
                    if not cont.startswith((" ", "\t")):
                        break
                    value += "\r\n" + cont
                return value.lstrip(" ")
        return None

    def body_lines(self):
        """The Base64 lines of the body as sent (the line end before the final dot is the
        end of the data)."""
        body = self.raw.split(b"\r\n\r\n", 1)[1].decode()
        return (body[:-2] if body.endswith("\r\n") else body).split("\r\n")


class _Handler:
    def __init__(self, sink):
        self.sink = sink

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode() if session.auth_data is not None else None
        with self.sink.lock:
            self.sink.messages.append(Message(envelope, login, session.host_name))
        return "250 OK"


class MailSink:
    def __init__(self, mode="plain", cert=None, auth=None, port=None):
        """mode "plain", "starttls" or "smtps"; cert (certificate, key) for the TLS
        modes; auth (user, password) to require AUTH."""
        self.mode = mode
        self.port = port or free_port()
        self.messages = []
        self.lock = threading.Lock()
        kwargs = {}
        if cert:
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(*cert)
            if mode == "starttls":
                kwargs.update(tls_context=ctx, require_starttls=True)
            elif mode == "smtps":
                kwargs.update(ssl_context=ctx)
        if auth:
            def authenticator(server, session, envelope, mechanism, auth_data):
                ok = (auth_data.login.decode(), auth_data.password.decode()) == auth
                return AuthResult(success=ok, handled=False, auth_data=auth_data)

            # with implicit TLS the connection is encrypted before aiosmtpd sees it, and it
            # would not offer AUTH if it had to see a STARTTLS first
            kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=(mode == "starttls"))
        self.controller = Controller(_Handler(self), hostname="127.0.0.1", port=self.port,
                                     server_hostname="localhost", **kwargs)

    def start(self):
        self.controller.start()
        return self

    def stop(self):
        self.controller.stop()

    def count(self):
        with self.lock:
            return len(self.messages)

    def wait(self, count=1, timeout=60):
        deadline = time.time() + timeout
        while self.count() < count:
            if time.time() > deadline:
                raise AssertionError("the sink got %d of %d mails" % (self.count(), count))
            time.sleep(0.05)
        with self.lock:
            return list(self.messages)


class ScriptedSMTP(ScriptedServer):
    """Answers each connection from a script: greeting, a list of reply lines, and the
    replies to the commands by their first word ("HELO", "MAIL", "RCPT", "DATA", "." for
    the end of the data, "QUIT"); a line is a text or bytes.  A reply of None is silence: the peer reads on and
    never answers.  received holds the bytes of every connection."""

    def __init__(self, greeting=("220 scripted ESMTP",), replies=None):
        self.greeting = None if greeting is None else list(greeting)
        self.replies = {"HELO": ["250 hello"], "MAIL": ["250 sender ok"], "RCPT": ["250 recipient ok"],
                        "DATA": ["354 go ahead"], ".": ["250 queued"], "QUIT": ["221 bye"]}
        self.replies.update(replies or {})
        self.received = []
        super().__init__()

    def _send(self, conn, lines):
        if lines is None:
            return False
        conn.sendall(b"".join((line if isinstance(line, bytes) else line.encode()) + b"\r\n" for line in lines))
        return True

    def _talk(self, conn):
        record = bytearray()
        self.received.append(record)
        buf = b""
        in_data = False
        silent = not self._send(conn, self.greeting)
        conn.settimeout(120)
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                record.extend(chunk)
                buf += chunk
                while True:
                    if in_data:
                        end = buf.find(b"\r\n.\r\n")
                        if end < 0:
                            break
                        buf = buf[end + 5:]
                        in_data = False
                        word = "."
                    else:
                        if b"\r\n" not in buf:
                            break
                        line, buf = buf.split(b"\r\n", 1)
                        word = line.decode(errors="replace").split(" ")[0].split(":")[0].upper()
                    if silent:
                        continue
                    reply = self.replies.get(word, ["500 unknown"])
                    if not self._send(conn, reply):
                        silent = True
                    elif word == "DATA" and reply[-1].startswith("354"):
                        in_data = True
        except OSError:
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    # a plain sink in a process of its own: prints its port, then the number of mails
    # received each time a line is read on standard input; ends at end of input
    sink = MailSink().start()
    print(sink.port, flush=True)
    for _ in sys.stdin:
        print(sink.count(), flush=True)
    sink.stop()
