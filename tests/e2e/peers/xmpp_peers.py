"""Peers of the Jabber medium's tests.

Prosody runs a real XMPP server (STARTTLS required, SASL PLAIN) on a loopback address of
its own with its configuration, certificates and accounts in a temporary folder.
ScriptedXMPP is a fake server for what Prosody does not do: DIGEST-MD5, a stream offered
without TLS, stream errors, failed authentication and a server that never finishes; it
records the stanzas it received.  DnsPeer answers SRV questions on port 53 of a loopback
address (a private resolv.conf points the server at it); every other name is NXDOMAIN.
Receiver is a slixmpp client that collects the messages of an account.
"""

import base64
import os
import random
import re
import socket
import subprocess
import threading
import time

from scripted import ScriptedServer


def free_loopback_address():
    """A 127.x.y.z address on which nothing listens on port 5222 or port 53."""
    rnd = random.Random()
    for _ in range(1000):
        addr = "127.%d.%d.%d" % (rnd.randint(30, 250), rnd.randint(1, 250), rnd.randint(2, 250))
        try:
            for kind, port in ((socket.SOCK_STREAM, 5222), (socket.SOCK_DGRAM, 53)):
                with socket.socket(socket.AF_INET, kind) as s:
                    s.bind((addr, port))
        except OSError:
            continue
        return addr
    raise RuntimeError("no free loopback address")


# ---- Prosody ----------------------------------------------------------------------------

PROSODY_CONFIG = """
pidfile = "{dir}/prosody.pid"
data_path = "{dir}/data"
run_as_root = true
interfaces = {{ "{addr}" }}
c2s_ports = {{ {ports} }}
s2s_ports = {{ }}
component_ports = {{ }}
http_ports = {{ }}
https_ports = {{ }}
modules_enabled = {{ "roster"; "saslauth"; "tls"; "disco"; "posix" }}
modules_disabled = {{ "s2s" }}
authentication = "internal_plain"
c2s_require_encryption = true
certificates = "{dir}/certs"
log = {{ info = "{dir}/prosody.log" }}
"""


class Prosody:
    def __init__(self, folder, addr, hosts, ports=(5222,)):
        """hosts: {domain: (certificate, key)}; the server listens on addr:ports."""
        self.folder = str(folder)
        self.addr = addr
        self.ports = list(ports)
        os.makedirs(os.path.join(self.folder, "data"), exist_ok=True)
        os.makedirs(os.path.join(self.folder, "certs"), exist_ok=True)
        self.config = os.path.join(self.folder, "prosody.cfg.lua")
        text = PROSODY_CONFIG.format(dir=self.folder, addr=addr, ports="; ".join(str(p) for p in self.ports))
        for domain, (cert, key) in hosts.items():
            text += 'VirtualHost "%s"\n  ssl = { key = "%s"; certificate = "%s" }\n' % (domain, key, cert)
        with open(self.config, "w") as f:
            f.write(text)
        self.proc = None

    def register(self, user, domain, password):
        subprocess.run(["prosodyctl", "--config", self.config, "register", user, domain, password], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self):
        self.proc = subprocess.Popen(["prosody", "--config", self.config, "-F"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        for port in self.ports:
            while True:
                try:
                    socket.create_connection((self.addr, port), timeout=1).close()
                    break
                except OSError:
                    if time.time() > deadline or self.proc.poll() is not None:
                        raise RuntimeError("prosody did not start:\n" + self.log())
                    time.sleep(0.1)
        return self

    def log(self):
        try:
            with open(os.path.join(self.folder, "prosody.log")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# ---- a receiving client -------------------------------------------------------------------

class Receiver:
    """A slixmpp client of jid that collects (from, subject, body) of the messages it
    gets; runs its own asyncio loop in a thread."""

    def __init__(self, jid, password, addr, port, cafile):
        import asyncio
        import ssl

        import slixmpp

        self.messages = []
        self.ready = threading.Event()
        self.loop = asyncio.new_event_loop()
        receiver = self

        class Client(slixmpp.ClientXMPP):
            def __init__(self):
                super().__init__(jid, password)
                self.ssl_context = ssl.create_default_context(cafile=cafile)
                self.add_event_handler("session_start", self.started)
                self.add_event_handler("message", self.message)

            async def started(self, event):
                self.send_presence()
                receiver.ready.set()

            def message(self, msg):
                receiver.messages.append((str(msg["from"]), msg["subject"], msg["body"]))

        def run():
            asyncio.set_event_loop(self.loop)
            self.client = Client()
            self.client.connect((addr, port))
            self.loop.run_forever()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        if not self.ready.wait(30):
            raise RuntimeError("the receiving client did not log in")

    def wait(self, count, timeout=60):
        deadline = time.time() + timeout
        while len(self.messages) < count:
            if time.time() > deadline:
                raise AssertionError("received %r" % self.messages)
            time.sleep(0.05)
        return list(self.messages)

    def stop(self):
        import asyncio

        async def shutdown():
            self.client.disconnect()
            await asyncio.sleep(0.3)
            tasks = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for t in tasks:
                t.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            self.loop.stop()

        asyncio.run_coroutine_threadsafe(shutdown(), self.loop)
        self.thread.join(5)
        self.loop.close()


# ---- a scripted server ---------------------------------------------------------------------

HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'"
          " id='s%d' from='%s' version='1.0'>")
NS_SASL = "urn:ietf:params:xml:ns:xmpp-sasl"
# a pattern that matches nothing: read (and record) until the client closes
NEVER = r"(?!x)x"
MECHANISMS = "<mechanisms xmlns='%s'>%s</mechanisms>" % (NS_SASL, "%s")


class ScriptedXMPP(ScriptedServer):
    """behaviour: "digest" (DIGEST-MD5 and PLAIN offered without TLS; logs in, binds and
    opens the session), "plain_only" (only PLAIN, without TLS), "stream_error", "end"
    (closes the stream), "failure" (refuses the login), "session_error" (the session
    request fails) or "never" (offers no session, so it is never ready)."""

    def __init__(self, behaviour, domain):
        self.behaviour = behaviour
        self.domain = domain
        self.received = []  # the text of each connection
        super().__init__()

    def text(self):
        return "".join(self.received)

    def _talk(self, conn):
        index = len(self.received)
        self.received.append("")
        buf = ""
        conn.settimeout(60)

        def read_until(pattern):
            nonlocal buf
            while True:
                m = re.search(pattern, buf, re.S)
                if m:
                    buf = buf[m.end():]
                    return m
                chunk = conn.recv(65536)
                if not chunk:
                    raise EOFError
                text = chunk.decode(errors="replace")
                self.received[index] += text
                buf += text

        def send(text):
            conn.sendall(text.encode())

        b = self.behaviour
        try:
            read_until(r"<stream:stream[^>]*>")
            send(HEADER % (1, self.domain))
            if b == "stream_error":
                send("<stream:error><host-unknown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>")
                read_until(NEVER)
            if b == "end":
                send("</stream:stream>")
                read_until(NEVER)
            mechs = "<mechanism>PLAIN</mechanism>" if b == "plain_only" else \
                "<mechanism>DIGEST-MD5</mechanism><mechanism>PLAIN</mechanism>"
            send("<stream:features>%s</stream:features>" % (MECHANISMS % mechs))
            m = read_until(r"<auth [^>]*mechanism=['\"]([A-Z0-9-]+)['\"][^>]*(/>|>.*?</auth>)")
            if m.group(1) == "DIGEST-MD5":
                challenge = 'realm="%s",nonce="OA6MG9tEQGm2hh",qop="auth",charset=utf-8,algorithm=md5-sess' \
                    % self.domain
                send("<challenge xmlns='%s'>%s</challenge>" % (NS_SASL, base64.b64encode(challenge.encode()).decode()))
                read_until(r"<response[^>]*>.*?</response>")
                if b == "failure":
                    send("<failure xmlns='%s'><not-authorized/></failure>" % NS_SASL)
                    read_until(NEVER)
                rspauth = base64.b64encode(b"rspauth=ea40f60335c427b5527b84dbabcdfff").decode()
                send("<challenge xmlns='%s'>%s</challenge>" % (NS_SASL, rspauth))
                read_until(r"<response[^>]*(/>|>.*?</response>)")
            send("<success xmlns='%s'/>" % NS_SASL)
            read_until(r"<stream:stream[^>]*>")
            send(HEADER % (2, self.domain))
            session = "" if b == "never" else "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>"
            send("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>%s</stream:features>" % session)
            m = read_until(r"<iq[^>]*type=['\"]set['\"][^>]*>.*?</iq>")
            bind_id = re.search(r"id=['\"]([^'\"]*)['\"]", m.group(0))
            send("<iq type='result'%s><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>bound@%s/VORLAN</jid>"
                 "</bind></iq>" % (" id='%s'" % bind_id.group(1) if bind_id else "", self.domain))
            if b == "never":
                read_until(NEVER)
            read_until(r"<iq[^>]*id=['\"]auth['\"][^>]*>.*?</iq>")
            if b == "session_error":
                send("<iq type='error' id='auth'><error type='cancel'><not-allowed/></error></iq>")
            else:
                send("<iq type='result' id='auth'/>")
            read_until(NEVER)
        except (EOFError, OSError):
            pass
        finally:
            conn.close()


# ---- DNS -----------------------------------------------------------------------------------

class DnsPeer:
    """Answers SRV questions from records {name: [(priority, weight, port, target)]};
    everything else is NXDOMAIN."""

    def __init__(self, addr, records):
        from dnslib import QTYPE, RCODE, RR, SRV
        from dnslib.server import BaseResolver, DNSServer

        peer = self
        self.records = records
        self.questions = []

        class Resolver(BaseResolver):
            def resolve(self, request, handler):
                reply = request.reply()
                qname = str(request.q.qname).rstrip(".")
                peer.questions.append((qname, QTYPE[request.q.qtype]))
                found = peer.records.get(qname) if request.q.qtype == QTYPE.SRV else None
                if not found:
                    reply.header.rcode = RCODE.NXDOMAIN
                for priority, weight, port, target in found or ():
                    reply.add_answer(RR(request.q.qname, QTYPE.SRV, ttl=60,
                                        rdata=SRV(priority, weight, port, target)))
                return reply

        class QuietLogger:
            def __getattr__(self, name):
                return lambda *args: None

        self.server = DNSServer(Resolver(), address=addr, port=53, logger=QuietLogger())

    def start(self):
        self.server.start_thread()
        return self

    def stop(self):
        self.server.stop()
