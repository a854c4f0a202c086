"""The Jabber medium in the running server.  A real Prosody server (STARTTLS required,
SASL PLAIN) and a second client (slixmpp) that receives the messages; the server's
certificate verified against a test CA in SSLCALocation and one of another CA refused;
the SRV look-up through a local DNS peer (lowest priority, then greatest weight) and the
fallback to port 5222 of the domain; a scripted XMPP server for DIGEST-MD5, a stream
without TLS that offers only PLAIN (refused), stream errors, failed logins and a server
that never finishes.  The server runs in a mount namespace of its own whose
/etc/hosts and /etc/resolv.conf point the test domains at loopback peers."""

import os
import sys

import pytest

import vrl_alerts
from vrl_alerts import alert_actions, clean_alerts  # noqa: F401
from vrl_common import require_root
from vrl_daemon import make_server, server_db  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from certs import CA  # noqa: E402
from xmpp_peers import DnsPeer, Prosody, Receiver, ScriptedXMPP, free_loopback_address  # noqa: E402

PASSWORD = "alert-pass"
SCRIPTED = ("digest", "plain_only", "stream_error", "end", "failure", "session_error", "never")


def in_namespace(server, hosts, resolv):
    """Runs the server with its own /etc/hosts and /etc/resolv.conf."""
    base = server.command
    script = 'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf && shift 2 && exec "$@"'
    server.command = lambda *args: ["unshare", "-m", "sh", "-c", script, "sh", hosts, resolv] + base(*args)
    return server


@pytest.fixture(scope="module")
def peers(tmp_path_factory):
    require_root("a mount namespace for /etc/hosts and a DNS peer on port 53")
    folder = tmp_path_factory.mktemp("xmpp")
    ca, rogue = CA(folder / "ca", "ca"), CA(folder / "rogue", "rogue")
    addr, dns_addr = free_loopback_address(), free_loopback_address()
    started = []
    try:
        prosody = Prosody(folder / "prosody", addr, {
            "vorlan.test": ca.server_cert("vorlan.test", ["vorlan.test"]),
            "srv.test": ca.server_cert("srv.test", ["srv.test"]),
            "rogue.test": rogue.server_cert("rogue.test", ["rogue.test"]),
        }, ports=(5222, 15222))
        for user, domain in (("alerter", "vorlan.test"), ("admin", "vorlan.test"), ("alerter", "srv.test"),
                             ("alerter", "rogue.test")):
            prosody.register(user, domain, PASSWORD)
        started.append(prosody.start())
        scripted = {b: ScriptedXMPP(b, "%s.test" % b.replace("_", "-")).start() for b in SCRIPTED}
        started.extend(scripted.values())

        # srv.test: the priority-5 record of the greater weight is the one that answers
        records = {"_xmpp-client._tcp.srv.test": [(10, 100, 5223, "xmpp.srv.test"), (5, 20, 5224, "xmpp.srv.test"),
                                                  (5, 40, 15222, "xmpp.srv.test"), (5, 40, 5225, "xmpp.srv.test")]}
        for b, peer in scripted.items():
            records["_xmpp-client._tcp.%s" % peer.domain] = [(0, 0, peer.port, "xmpp.%s" % peer.domain)]
        dns = DnsPeer(dns_addr, records).start()
        started.append(dns)

        hosts = folder / "hosts"
        hosts.write_text("127.0.0.1 localhost\n%s vorlan.test rogue.test xmpp.srv.test\n%s\n" % (
            addr, "\n".join("127.0.0.1 xmpp.%s" % p.domain for p in scripted.values())))
        resolv = folder / "resolv.conf"
        resolv.write_text("nameserver %s\noptions timeout:1 attempts:1\n" % dns_addr)
        receiver = Receiver("admin@vorlan.test", PASSWORD, addr, 5222, ca.crt)
        started.append(receiver)
        yield {"ca": ca, "addr": addr, "prosody": prosody, "scripted": scripted, "dns": dns,
               "hosts": str(hosts), "resolv": str(resolv), "receiver": receiver}
    finally:
        for p in reversed(started):
            p.stop()


def jabber_type(db, mediatypeid, account, password=PASSWORD):
    vrl_alerts.media_type(db, mediatypeid, 3, username=account, passwd=password)


def test_prosody_srv_and_certificates(make_server, server_db, peers):
    db = server_db
    jabber_type(db, 101, "alerter@vorlan.test")
    jabber_type(db, 102, "alerter@srv.test/pager")
    jabber_type(db, 103, "alerter@vorlan.test", "wrong")
    jabber_type(db, 104, "alerter@rogue.test")
    vrl_alerts.alert(db, 1001, 101, "admin@vorlan.test", "Problem: disk", "Disk is full\non host <a&b>")
    vrl_alerts.alert(db, 1002, 102, "admin@vorlan.test", "via SRV", "found by SRV")
    vrl_alerts.alert(db, 1003, 103, "admin@vorlan.test", "s", "wrong password")
    vrl_alerts.alert(db, 1004, 104, "admin@vorlan.test", "s", "rogue")

    s = in_namespace(make_server(vrl_alerts.CONFIG + "SSLCALocation=%s\n" % peers["ca"].cadir),
                     peers["hosts"], peers["resolv"])
    s.start()
    st = {a: vrl_alerts.wait_tried(db, a, 1, 90) for a in (1001, 1002, 1003, 1004)}
    assert st[1001] == (1, 0, "") and st[1002] == (1, 0, ""), st
    assert st[1003] == (0, 1, "sasl authentication failed")
    assert st[1004][:2] == (0, 1) and st[1004][2].startswith("tls handshake failed: "), st[1004]
    s.wait_log("JABBER: [alerter@vorlan.test] sasl authentication failed")

    got = sorted(peers["receiver"].wait(2))
    # an account without a resource logs in as "VORLAN"
    assert got == [("alerter@srv.test/pager", "via SRV", "found by SRV"),
                   ("alerter@vorlan.test/VORLAN", "Problem: disk", "Disk is full\non host <a&b>")]
    # the domain without SRV records was asked for them, then reached on port 5222
    assert ("_xmpp-client._tcp.vorlan.test", "SRV") in peers["dns"].questions
    assert ("_xmpp-client._tcp.srv.test", "SRV") in peers["dns"].questions


def test_scripted_servers(make_server, server_db, peers):
    db = server_db
    scripted = peers["scripted"]
    ids = {}
    for i, (b, peer) in enumerate(scripted.items()):
        jabber_type(db, 201 + i, "%s@%s" % (b, peer.domain))
        ids[b] = 2001 + i
        vrl_alerts.alert(db, ids[b], 201 + i, "admin@%s" % peer.domain, "subject %s" % b, "body %s" % b)

    s = in_namespace(make_server(vrl_alerts.CONFIG), peers["hosts"], peers["resolv"])
    s.start()
    st = {b: vrl_alerts.wait_tried(db, a, 1, 120) for b, a in ids.items()}
    assert st["digest"] == (1, 0, "")
    assert st["plain_only"] == (0, 1, "PLAIN authentication refused on an unencrypted stream")
    assert st["stream_error"] == (0, 1, "stream error")
    assert st["end"] == (0, 1, "server disconnected")
    assert st["failure"] == (0, 1, "sasl authentication failed")
    assert st["session_error"] == (0, 1, "authorization failed")
    assert st["never"] == (0, 1, "no session with the Jabber server was established")

    # DIGEST-MD5 is preferred to PLAIN; the message carries the account id as given
    digest = scripted["digest"].text()
    assert "mechanism='DIGEST-MD5'" in digest or 'mechanism="DIGEST-MD5"' in digest
    assert "<subject>subject digest</subject>" in digest and "<body>body digest</body>" in digest
    assert "from='digest@digest.test'" in digest or 'from="digest@digest.test"' in digest
    # the password never went out over the unencrypted stream
    assert "<auth" not in scripted["plain_only"].text()
