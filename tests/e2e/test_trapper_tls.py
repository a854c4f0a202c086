"""Pushed values and active checks against the hosts' TLS settings: unencrypted, PSK
(through openssl s_client, as Python's ssl has no PSK) and certificates with issuer and
subject (Python's ssl with certificates made by the openssl tool)."""

import json
import os
import re
import ssl
import socket
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import sender  # noqa: E402
import vrl_server  # noqa: E402
from sender import record  # noqa: E402

PSK1_ID, PSK1 = "psk-one", "a1b2c3d4e5f60718293a4b5c6d7e8f90"
PSK2_ID, PSK2 = "psk-two", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
ISSUER = "CN=Test CA,O=Vorlan Test"
SUBJECT = "CN=agent1,O=Vorlan Test"

CERTS = r"""
set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -subj "/O=Vorlan Test/CN=Test CA"
for n in server agent1; do
  openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj "/O=Vorlan Test/CN=$n"
  openssl x509 -req -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out $n.crt -days 30
done
"""

ITEMS = {}


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    folder = tmp_path_factory.mktemp("trapper_tls")
    subprocess.run(["bash", "-c", CERTS], cwd=str(folder), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    conf = "TLSCAFile=%s/ca.crt\nTLSCertFile=%s/server.crt\nTLSKeyFile=%s/server.key\n" % (folder, folder, folder)
    s = vrl_server.Server(folder, vrl_server.vrl_db.unique_name("e2e_trapper_tls"), extra_conf=conf)
    s.create_database()
    hosts = {
        "plain": s.add_host("plain", tls_accept=1),
        "psk1": s.add_host("psk1", tls_accept=2, tls_psk_identity=PSK1_ID, tls_psk=PSK1),
        "psk2": s.add_host("psk2", tls_accept=2, tls_psk_identity=PSK2_ID, tls_psk=PSK2),
        "cert": s.add_host("cert", tls_accept=4, tls_issuer=ISSUER, tls_subject=SUBJECT),
        "cert_any": s.add_host("cert_any", tls_accept=4),
        "cert_subject": s.add_host("cert_subject", tls_accept=4, tls_subject="CN=other,O=Vorlan Test"),
        "cert_issuer": s.add_host("cert_issuer", tls_accept=4, tls_issuer="CN=Other CA"),
        "mixed": s.add_host("mixed", tls_accept=7),
    }
    for host, hostid in hosts.items():
        ITEMS[(host, "t")] = s.add_item(hostid, "t")
        ITEMS[(host, "a")] = s.add_item(hostid, "a", type_=7)
    s.folder_path = str(folder)
    s.start()
    yield s
    rc = s.stop()
    s.drop_database()
    assert rc == 0


def summary(raw):
    m = re.match(r'^\{"response":"success","info":"processed: (\d+); failed: (\d+); total: (\d+); ',
                 sender.unframe(raw).decode())
    assert m, raw
    return tuple(int(x) for x in m.groups())


def psk_exchange(srv, identity, psk, data):
    """One exchange over TLS with PSK through openssl s_client; the bytes the server sent."""
    p = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % srv.port, "-tls1_2",
                        "-psk_identity", identity, "-psk", psk, "-cipher", "PSK-AES128-CBC-SHA", "-quiet",
                        "-ign_eof"],
                       input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    return p.stdout


def cert_exchange(srv, data, cert="agent1"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_verify_locations(os.path.join(srv.folder_path, "ca.crt"))
    ctx.check_hostname = False
    ctx.load_cert_chain(os.path.join(srv.folder_path, cert + ".crt"), os.path.join(srv.folder_path, cert + ".key"))
    with socket.create_connection(("127.0.0.1", srv.port), timeout=20) as raw:
        with ctx.wrap_socket(raw) as s:
            s.sendall(data)
            reply = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except (ssl.SSLError, ConnectionResetError):
                    break
                if not chunk:
                    break
                reply += chunk
            return reply


def values(host, key="t", value="1"):
    return sender.frame(sender.sender_message([record(host, key, value)]))


def test_unencrypted(srv):
    assert summary(sender.exchange(values("plain"), port=srv.port)) == (1, 0, 1)
    assert summary(sender.exchange(values("mixed"), port=srv.port)) == (1, 0, 1)
    assert summary(sender.exchange(values("psk1"), port=srv.port)) == (0, 1, 1)
    assert srv.log_has('connection of type "unencrypted" is not allowed for host "psk1" item "t" '
                       '(not every rejected item might be reported)')
    assert summary(sender.exchange(values("cert", "a"), port=srv.port)) == (0, 1, 1)


def test_psk(srv):
    assert summary(psk_exchange(srv, PSK1_ID, PSK1, values("psk1"))) == (1, 0, 1)
    assert srv.wait_history(ITEMS[("psk1", "t")], 1)[0][2] == "1"
    # a host that takes PSK among other types still needs its own identity
    assert summary(psk_exchange(srv, PSK1_ID, PSK1, values("mixed", "a"))) == (0, 1, 1)

    # a PSK session of one host cannot deliver values of another PSK host
    assert summary(psk_exchange(srv, PSK1_ID, PSK1, values("psk2"))) == (0, 1, 1)
    assert srv.log_has('false PSK identity for host "psk2" item "t" (not every rejected item might be '
                       'reported): configured identity "psk-two", received identity "psk-one"')
    assert PSK1 not in srv.log() and PSK2 not in srv.log()

    # PSK to a host that takes unencrypted connections only
    assert summary(psk_exchange(srv, PSK1_ID, PSK1, values("plain"))) == (0, 1, 1)
    assert srv.log_has('connection of type "TLS with PSK" is not allowed for host "plain" item "t"')

    # an identity no host has: no session at all
    assert psk_exchange(srv, "nobody", PSK1, values("psk1")) == b""


def test_certificates(srv):
    assert summary(cert_exchange(srv, values("cert"))) == (1, 0, 1)
    assert summary(cert_exchange(srv, values("cert_any", "a"))) == (1, 0, 1)
    assert summary(cert_exchange(srv, values("cert_subject"))) == (0, 1, 1)
    assert srv.log_has('certificate subject does not match for host "cert_subject" item "t" '
                       '(not every rejected item might be reported)')
    assert summary(cert_exchange(srv, values("cert_issuer"))) == (0, 1, 1)
    assert srv.log_has('certificate issuer does not match for host "cert_issuer" item "t"')
    assert summary(cert_exchange(srv, values("plain"))) == (0, 1, 1)
    assert srv.log_has('connection of type "TLS with certificate" is not allowed for host "plain" item "t"')


def test_active_checks_over_tls(srv):
    def checks(raw):
        return json.loads(sender.unframe(raw).decode())

    assert checks(cert_exchange(srv, sender.frame(b'{"request":"active checks","host":"cert"}')))["response"] == \
        "success"
    assert checks(sender.exchange(sender.frame(b'{"request":"active checks","host":"cert"}'), port=srv.port)) == \
        {"response": "failed", "info": 'connection of type "unencrypted" is not allowed for host "cert"'}
    assert checks(cert_exchange(srv, sender.frame(b'{"request":"active checks","host":"cert_subject"}'))) == \
        {"response": "failed", "info": 'certificate subject does not match for host "cert_subject"'}
    assert checks(cert_exchange(srv, sender.frame(b'{"request":"active checks","host":"cert_issuer"}'))) == \
        {"response": "failed", "info": 'certificate issuer does not match for host "cert_issuer"'}
    assert checks(psk_exchange(srv, PSK1_ID, PSK1,
                               sender.frame(b'{"request":"active checks","host":"psk1"}')))["response"] == "success"
    assert checks(psk_exchange(srv, PSK1_ID, PSK1, sender.frame(b'{"request":"active checks","host":"psk2"}'))) == \
        {"response": "failed", "info": 'false PSK identity for host "psk2"'}
