"""Simple checks of the pollers: the service checks against real servers on loopback
(nginx for HTTP and HTTPS, aiosmtpd, pyftpdlib, slapd, sshd) and against fakes for what
real servers do not give (greetings of several lines, wrong codes, silence, SSH banners,
NTP answers), each with what the service received back; the keys' parameter errors; and
the built-in agent-style keys, which item configuration must never reach."""

import os
import sys

import vrl_db
from vrl_common import free_port
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import FLOAT, POLLER_CONFIG, SIMPLE, UINT, history, host_sql, item_sql, item_state, wait_error
from vrl_peers import fakes, make_ca, peers  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from line_server import SILENT, LineServer, NtpServer  # noqa: E402

HOST = 30000


def value(db, itemid, value_type=UINT):
    rows = wait_for(lambda: history(db, itemid, value_type), 30, "a value of item %d" % itemid)
    return rows[0][2]


def test_service_checks(make_server, server_db, peers, fakes, tmp_path):
    def line(script, **kwargs):
        f = LineServer(script, **kwargs)
        fakes.append(f)
        return f

    def ntp(mode):
        f = NtpServer(mode)
        fakes.append(f)
        return f

    ca = make_ca(str(tmp_path / "ca"))
    http, https, https_500, https_stranger = free_port(), free_port(), free_port(), free_port()
    tls = "ssl_certificate %s; ssl_certificate_key %s;" % (ca["server.crt"], ca["server.key"])
    access = peers.nginx([(http, ""), (https, tls), (https_500, tls + " location / { return 500; }"),
                          (https_stranger, "ssl_certificate %s; ssl_certificate_key %s;"
                           % (ca["stranger.crt"], ca["stranger.key"]))])
    smtp, ftp, ldap, ssh = free_port(), free_port(), free_port(), free_port()
    peers.smtp(smtp)
    peers.ftp(ftp)
    peers.ldap(ldap)
    peers.sshd(ssh)
    closed = free_port()

    smtp_multi = line(b"220-first\r\n220-second\r\n220 ready\r\n")
    imap = line(b"* OK IMAP ready\r\n")
    ssh_fake = line(b"SSH-2.0-fake\r\n")
    ssh_no_newline = line(b"SSH-2.0-fake", close_after_script=True)
    silent = line(SILENT)

    # item id: (key, value type, expected value)
    checks = {
        30101: ("net.tcp.service[http,,%d]" % http, UINT, "1"),
        30102: ("net.tcp.service[https,,%d]" % https, UINT, "1"),
        30103: ("net.tcp.service[https,,%d]" % https_500, UINT, "1"),
        30104: ("net.tcp.service[https,,%d]" % https_stranger, UINT, "0"),
        30105: ("net.tcp.service[smtp,,%d]" % smtp, UINT, "1"),
        30106: ("net.tcp.service[ftp,,%d]" % ftp, UINT, "1"),
        30107: ("net.tcp.service[ldap,,%d]" % ldap, UINT, "1"),
        30108: ("net.tcp.service[ssh,,%d]" % ssh, UINT, "1"),
        30109: ("net.tcp.service[ldap,,%d]" % closed, UINT, "0"),
        30110: ("net.tcp.service[smtp,127.0.0.1,%d]" % smtp_multi.port, UINT, "1"),
        30111: ("net.tcp.service[smtp,,%d]" % line(b"554 go away\r\n").port, UINT, "0"),
        30112: ("net.tcp.service[smtp,,%d]" % line(b"220x\r\n").port, UINT, "0"),
        30113: ("net.tcp.service[imap,,%d]" % imap.port, UINT, "1"),
        30114: ("net.tcp.service[pop,,%d]" % line(b"+OK POP3 ready\r\n").port, UINT, "1"),
        30115: ("net.tcp.service[nntp,,%d]" % line(b"201 no posting\r\n").port, UINT, "1"),
        30116: ("net.tcp.service[nntp,,%d]" % line(b"502 denied\r\n").port, UINT, "0"),
        30117: ("net.tcp.service[ftp,,%d]" % line(b"230-a\r\n220-b\r\n", close_after_script=True).port, UINT,
                "0"),
        30118: ("net.tcp.service[smtp,,%d]" % silent.port, UINT, "0"),
        30119: ("net.tcp.service[ssh,,%d]" % ssh_fake.port, UINT, "1"),
        30120: ("net.tcp.service[ssh,,%d]" % ssh_no_newline.port, UINT, "0"),
        30121: ("net.tcp.service[telnet,,%d]" % line(b"\xff\xfd\x18Debian\r\nlogin: ").port, UINT, "1"),
        30122: ("net.tcp.service[telnet,,%d]" % silent.port, UINT, "0"),
        30123: ("net.tcp.service[tcp,,%d]" % closed, UINT, "0"),
        30127: ("net.tcp.service[ldap,,%d]" % silent.port, UINT, "0"),
        30124: ("net.tcp.service.perf[tcp,,%d]" % http, FLOAT, None),
        30125: ("net.tcp.service.perf[tcp,,%d]" % closed, FLOAT, "0.0000"),
        30126: ("net.udp.service[ntp,,%d]" % ntp("good").port, UINT, "1"),
    }
    for i, mode in enumerate(("short", "long", "version4", "mode3", "stratum16", "zero_transmit", "wrong_origin")):
        checks[30130 + i] = ("net.udp.service[ntp,,%d]" % ntp(mode).port, UINT, "0")

    # item id: (key, error)
    refused = {
        30201: ("net.tcp.service[ssh,,]", "Invalid third parameter."),
        30202: ("net.tcp.service[tcp,127.0.0.1]", "Invalid third parameter."),
        30203: ("net.udp.service[ssh]", "Invalid first parameter."),
        30204: ("net.tcp.service[SSH]", "Invalid first parameter."),
        30205: ("net.tcp.service[ssh,127.0.0.1,22,x]", "Too many parameters."),
        30206: ("net.tcp.service[ssh,,70000]", "Invalid third parameter."),
        # the built-in agent-style keys: never reachable from item configuration
        30211: ("vfs.file.contents[/etc/passwd]", "Unsupported item key."),
        30212: ("web.page.get[127.0.0.1,,%d]" % http, "Unsupported item key."),
        30213: ("system.run[id]", "Remote commands are not enabled."),
        30214: ("system.users.num", "Unsupported item key."),
        30215: ("vfs.file.md5sum[/etc/passwd]", "Unsupported item key."),
        30216: ("net.dns.record[,example.com,SOA]", "Unsupported item key."),
        30217: ("vmware.unknown.key[x]", "Unsupported item key."),
        # a server without VMware collectors has no event log to read
        30218: ("vmware.eventlog[https://127.0.0.1]", "No \"vmware collector\" processes started."),
        30219: ("no.such.key", "Unsupported item key."),
    }

    sql = host_sql(HOST, "S")
    for itemid, (key, value_type, _) in checks.items():
        sql += item_sql(itemid, HOST, key, type_=SIMPLE, value_type=value_type, delay=30)
    for itemid, (key, _) in refused.items():
        sql += item_sql(itemid, HOST, key, type_=SIMPLE, delay=30)
    vrl_db.run_sql(sql, server_db)

    s = make_server(POLLER_CONFIG.replace("StartPollers=2", "StartPollers=5") + "SSLCALocation=%s\n" % ca["cadir"])
    s.start()

    for itemid, (key, value_type, expected) in checks.items():
        got = value(server_db, itemid, value_type)
        if expected is None:
            assert float(got) >= 0.0001, key
        else:
            assert got == expected, key
        assert item_state(server_db, itemid) == (0, ""), key

    for itemid, (key, error) in refused.items():
        assert wait_error(server_db, itemid, 30) == error, key

    # what the services received back
    assert smtp_multi.received and smtp_multi.received[0] == b"QUIT\r\n"
    assert imap.received and imap.received[0] == b"a1 LOGOUT\r\n"
    assert ssh_fake.received and ssh_fake.received[0] == b"SSH-2.0-vorlan_agent\r\n"
    assert ssh_no_newline.received and ssh_no_newline.received[0] == b"0\n"
    # a silent service holds no poller past "Timeout" (2 seconds)
    assert silent.durations and max(silent.durations) < 3.5
    with open(access) as f:
        log = f.read()
    assert 'HEAD "Vorlan 3.0.0" 200' in log and 'HEAD "Vorlan 3.0.0" 500' in log

    s.stop()
    assert s.ipc_left() == set()
