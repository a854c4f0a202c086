"""Service checks on their default ports: the server and the services run inside a
network namespace that the test creates (a port below 1024 needs one: CI runs as root),
so that "net.tcp.service[ssh]" and the other keys without a port reach the real or fake
service on its well-known port of the item's interface address."""

import os

import pytest

import vrl_db
from vrl_daemon import make_server, server_db  # noqa: F401
from vrl_items import POLLER_CONFIG, SIMPLE, host_sql, item_sql, item_state, wait_value
from vrl_netns import NetnsServer, namespace_peers, network_namespace
from vrl_peers import PYTHON, make_ca

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers")


@pytest.fixture
def netns():
    with network_namespace("vrl-svc") as name:
        yield name


def test_default_ports(netns, server_db, tmp_path):
    with namespace_peers(netns, tmp_path / "peers") as peers:
        server = None
        try:
            ca = make_ca(str(tmp_path / "ca"))
            peers.nginx([(80, ""), (443, "ssl_certificate %s; ssl_certificate_key %s;" % (ca["server.crt"],
                                                                                         ca["server.key"]))])
            peers.sshd(22)
            peers.smtp(25)
            peers.ftp(21)
            peers.ldap(389)
            for port, greeting in ((110, b"+OK ready\r\n"), (119, b"200 news\r\n"), (143, b"* OK imap\r\n"),
                                   (23, b"login: ")):
                peers.spawn([PYTHON, os.path.join(PEERS, "line_server.py"), "tcp", str(port), greeting.hex()])
            peers.spawn([PYTHON, os.path.join(PEERS, "line_server.py"), "ntp", "123", "good"])

            keys = ["net.tcp.service[%s]" % s for s in ("ssh", "http", "https", "smtp", "ftp", "ldap", "pop", "nntp",
                                                          "imap", "telnet")] + ["net.udp.service[ntp]"]
            sql = "delete from items; delete from interface; delete from hosts;" + host_sql(50000, "N")
            for i, key in enumerate(keys):
                sql += item_sql(50001 + i, 50000, key, type_=SIMPLE, delay=30)
            vrl_db.run_sql(sql, server_db)

            # the HTTPS check without certificate checks (the certificate's CA is unknown here)
            config = POLLER_CONFIG.replace("StartPollers=2", "StartPollers=4") + "SSLVerifyServiceCheck=0\n"
            server = NetnsServer(netns, str(tmp_path), server_db, config)
            server.start()
            for i, key in enumerate(keys):
                assert wait_value(server_db, 50001 + i, 3, timeout=30) == "1", key
                assert item_state(server_db, 50001 + i) == (0, ""), key
            server.stop()
            assert server.ipc_left() == set()
        finally:
            if server is not None:
                server.kill_all()
