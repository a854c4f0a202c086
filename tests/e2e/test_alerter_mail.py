"""The e-mail medium in the running server: mails to a real SMTP server (aiosmtpd) with
every header, the Base64 body and RFC 2047 names; the libcurl path with STARTTLS,
implicit TLS and AUTH against a test CA in SSLCALocation (and a certificate of another
CA refused); a scripted SMTP peer for multi-line greetings, 251 and 550 replies and
silence with the exact error texts, and one that greets with random bytes; mailboxes with
line ends or other control characters refused before any connection, and subjects whose
line ends or control characters stay on the subject's line."""

import base64
import os
import random
import re
import sys

import pytest

import vrl_alerts
from vrl_alerts import alert_actions, clean_alerts  # noqa: F401
from vrl_daemon import make_server, server_db  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from certs import CA  # noqa: E402
from smtp_peers import MailSink, ScriptedSMTP  # noqa: E402

USER, PASSWORD = "mailer", "s3cret-pass"


@pytest.fixture(scope="module")
def cas(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certs")
    return CA(folder, "ca"), CA(folder, "rogue")


def smtp_type(db, mediatypeid, port, helo="vorlan.test", email="Vorlan Server <vorlan@vorlan.test>", **kw):
    vrl_alerts.media_type(db, mediatypeid, 0, smtp_server=kw.pop("server", "127.0.0.1"), smtp_port=port,
                          smtp_helo=helo, smtp_email=email, **kw)


def decoded_body(message):
    return base64.b64decode("".join(message.body_lines())).decode()


def by_rcpt(sink):
    return {m.rcpt_tos[0]: m for m in sink.messages}


def test_plain_mail_headers_and_body(make_server, server_db):
    db = server_db
    sink = MailSink().start()
    try:
        smtp_type(db, 101, sink.port)
        smtp_type(db, 102, sink.port, email="Änderung Überwachung Größe Prüfung Sehr Langer Absendername "
                                          "<vorlan@vorlan.test>")
        body100 = "x" * 100
        vrl_alerts.alert(db, 1001, 101, "Two Words <two@vorlan.test>", "Problem: cpu\r\nis high\nnow", body100)
        vrl_alerts.alert(db, 1002, 101, "bare@vorlan.test", "Störung: Festplatte", "line 1\nline 2\r\nline 3")
        vrl_alerts.alert(db, 1003, 102, "=?x?= Name <enc@vorlan.test>", "plain", "ü")
        vrl_alerts.alert(db, 1004, 101, "=?a?= <x?=y@vorlan.test>", "bare CR\rBcc: victim@vorlan.test\x07end", "b")

        s = make_server(vrl_alerts.CONFIG)
        s.start()
        assert vrl_alerts.wait_done(db, [1001, 1002, 1003, 1004], 30) == {a: (1, 0, "") for a in (1001, 1002, 1003,
                                                                                                   1004)}
        mails = by_rcpt(sink)
    finally:
        sink.stop()

    m = mails["two@vorlan.test"]
    assert m.mail_from == "vorlan@vorlan.test" and m.helo == "vorlan.test"
    head = m.raw.split(b"\r\n\r\n", 1)[0].decode().split("\r\n")
    assert head[0] == "From: Vorlan Server <vorlan@vorlan.test>"
    assert head[1] == "To: Two Words <two@vorlan.test>"
    assert re.match(r"^Date: \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}$", head[2]), head[2]
    assert head[3:] == ["Subject: Problem: cpu is high now", "MIME-Version: 1.0",
                        'Content-Type: text/plain; charset="UTF-8"', "Content-Transfer-Encoding: base64"]
    # 100 bytes are 136 Base64 characters: one line of 76 and one of 60
    assert [len(line) for line in m.body_lines()] == [76, 60]
    assert decoded_body(m) == body100

    m = mails["bare@vorlan.test"]
    assert m.header("To") == "<bare@vorlan.test>"
    assert m.header("Subject").startswith("=?UTF-8?B?")
    assert m.parsed()["Subject"] == "Störung: Festplatte"
    assert decoded_body(m) == "line 1\r\nline 2\r\nline 3"

    # a non-ASCII display name, and one that looks like an encoded word, become
    # encoded words of at most 45 source bytes joined by a folded line
    m = mails["enc@vorlan.test"]
    # (the blank before "<" belongs to the name and is encoded with it)
    assert m.header("To") == "=?UTF-8?B?%s?=<enc@vorlan.test>" % base64.b64encode(b"=?x?= Name ").decode()
    words = m.header("From").split("\r\n ")
    assert len(words) == 2 and words[-1].endswith("?=<vorlan@vorlan.test>")
    raw = b"".join(base64.b64decode(re.match(r"^=\?UTF-8\?B\?(.*)\?=", w).group(1)) for w in words)
    assert raw.decode() == "Änderung Überwachung Größe Prüfung Sehr Langer Absendername "
    assert len(base64.b64decode(re.match(r"^=\?UTF-8\?B\?(.*)\?=", words[0]).group(1))) <= 45

    # a carriage return or another control character of the subject is a blank on its
    # line, never the start of a header; a name with the markers of an encoded word is
    # encoded, whatever the address holds
    m = mails["x?=y@vorlan.test"]
    head = m.raw.split(b"\r\n\r\n", 1)[0]
    assert b"\rBcc" not in head and b"\x07" not in head
    assert m.header("Subject") == "bare CR Bcc: victim@vorlan.test end"
    assert m.header("Bcc") is None
    assert m.header("To") == "=?UTF-8?B?PT9hPz0g?=<x?=y@vorlan.test>"


def test_address_errors_before_any_connection(make_server, server_db):
    db = server_db
    peer = ScriptedSMTP().start()
    try:
        smtp_type(db, 201, peer.port)
        smtp_type(db, 202, peer.port, email="vorlan@vorlan.test\r\nBcc: everyone@vorlan.test")
        cases = {
            2001: ("no-at-sign", "no '@' in email address: no-at-sign"),
            2002: ("Name <jörg@vorlan.test>",
                   "email address local or domain part contains UTF-8 character: Name <jörg@vorlan.test>"),
            2003: ("jörg@vorlan.test", "email address local or domain part contains UTF-8 character: jörg@vorlan.test"),
            2004: ("a@vorlan.test>\r\nRCPT TO:<evil@vorlan.test",
                   "control character in email address: a@vorlan.test>??RCPT TO:<evil@vorlan.test"),
            2005: ("a@vorlan.test\x1b", "control character in email address: a@vorlan.test?"),
        }
        for alertid, (sendto, _) in cases.items():
            vrl_alerts.alert(db, alertid, 201, sendto)
        vrl_alerts.alert(db, 2006, 202, "ok@vorlan.test")

        s = make_server(vrl_alerts.CONFIG)
        s.start()
        for alertid, (_, error) in cases.items():
            assert vrl_alerts.wait_tried(db, alertid, 1, 30) == (0, 1, error)
        assert vrl_alerts.wait_tried(db, 2006, 1, 30) == (
            0, 1, "control character in email address: vorlan@vorlan.test??Bcc: everyone@vorlan.test")
        s.wait_log("no '@' in email address: no-at-sign")
        assert peer.received == []
    finally:
        peer.stop()


def test_scripted_dialogue(make_server, server_db):
    db = server_db
    peers = {
        "multi": ScriptedSMTP(greeting=("220-first line", "220-second line", "220 ready"),
                              replies={"RCPT": ["251 user not local; will forward"]}),
        "nohelo": ScriptedSMTP(),
        "rcpt550": ScriptedSMTP(replies={"RCPT": ["550 no such user"]}),
        "greeting": ScriptedSMTP(greeting=("554 go away",)),
        "helo": ScriptedSMTP(replies={"HELO": ["501-syntax", "501 bad helo"]}),
        "data": ScriptedSMTP(replies={"DATA": ["451 try later"]}),
        "end": ScriptedSMTP(replies={".": ["552 too big"]}),
    }
    try:
        for p in peers.values():
            p.start()
        expected = {}
        for i, (name, p) in enumerate(peers.items()):
            mediatypeid, alertid = 301 + i, 3001 + i
            smtp_type(db, mediatypeid, p.port, helo="" if name == "nohelo" else "vorlan.test")
            vrl_alerts.alert(db, alertid, mediatypeid, "%s@vorlan.test" % name)
            expected[name] = alertid

        s = make_server(vrl_alerts.CONFIG)
        s.start()
        st = {name: vrl_alerts.wait_tried(db, a, 1, 30) for name, a in expected.items()}
        assert st["multi"] == (1, 0, "")
        assert st["nohelo"] == (1, 0, "")
        assert st["rcpt550"] == (0, 1, 'wrong answer on RCPT TO "550 no such user"')
        assert st["greeting"] == (0, 1, 'no welcome message 220* from SMTP server "554 go away"')
        assert st["helo"] == (0, 1, 'wrong answer on HELO "501 bad helo"')
        assert st["data"] == (0, 1, 'wrong answer on DATA "451 try later"')
        assert st["end"] == (0, 1, 'wrong answer on end of data "552 too big"')

        multi = bytes(peers["multi"].received[0]).decode()
        assert multi.startswith("HELO vorlan.test\r\nMAIL FROM:<vorlan@vorlan.test>\r\n"
                                "RCPT TO:<multi@vorlan.test>\r\nDATA\r\nFrom: ")
        assert multi.endswith("\r\n.\r\nQUIT\r\n")
        assert bytes(peers["nohelo"].received[0]).decode().startswith("MAIL FROM:<vorlan@vorlan.test>\r\n")
    finally:
        for p in peers.values():
            p.stop()


def test_garbage_greeting(make_server, server_db):
    """A server that greets with random bytes: the alert ends failed after its tries with a
    readable error, and the log holds nothing that is not valid UTF-8."""
    db = server_db
    noise = bytes(b for b in random.Random(39).randbytes(300) if b not in b"\r\n\0")
    peer = ScriptedSMTP(greeting=(b"\xff\xfe" + noise,)).start()
    try:
        smtp_type(db, 601, peer.port)
        vrl_alerts.alert(db, 6001, 601, "noise@vorlan.test")
        s = make_server(vrl_alerts.CONFIG)
        s.start()
        status, retries, error = vrl_alerts.wait_done(db, [6001], 60)[6001]
        assert (status, retries) == (2, 3)
        assert error.startswith('no welcome message 220* from SMTP server "??'), error
        assert len(error) == 128 and "\ufffd" not in error
        with open(s.log_file, "rb") as f:
            log = f.read()
        log.decode("utf-8")
        assert b"no welcome message 220* from SMTP server" in log
    finally:
        peer.stop()


def test_libcurl_tls_and_authentication(make_server, server_db, cas):
    db = server_db
    ca, rogue = cas
    cert = ca.server_cert("localhost", ["localhost", "IP:127.0.0.1"])
    rogue_cert = rogue.server_cert("localhost", ["localhost", "IP:127.0.0.1"])
    sinks = {
        "starttls": MailSink("starttls", cert, (USER, PASSWORD)),
        "smtps": MailSink("smtps", cert, (USER, PASSWORD)),
        "plainauth": MailSink("plain", None, (USER, PASSWORD)),
        "rogue": MailSink("starttls", rogue_cert),
    }
    try:
        for k in sinks.values():
            k.start()
        # (sink, security, verify peer, verify host, authentication, password)
        cases = {
            4001: ("starttls", 1, 1, 1, 1, PASSWORD),
            4002: ("smtps", 2, 1, 1, 1, PASSWORD),
            4003: ("plainauth", 0, 0, 0, 1, PASSWORD),
            4004: ("rogue", 1, 1, 1, 0, ""),
            4005: ("rogue", 1, 0, 0, 0, ""),
            4006: ("starttls", 1, 1, 1, 1, "wrong"),
        }
        for alertid, (name, sec, peer, host, auth, password) in cases.items():
            mediatypeid = alertid - 4000 + 400
            smtp_type(db, mediatypeid, sinks[name].port, smtp_security=sec, smtp_verify_peer=peer,
                      smtp_verify_host=host, smtp_authentication=auth, username=USER, passwd=password)
            vrl_alerts.alert(db, alertid, mediatypeid, "to%d@vorlan.test" % alertid, "subject %d" % alertid,
                             "body %d" % alertid)

        s = make_server(vrl_alerts.CONFIG + "SSLCALocation=%s\nDebugLevel=5\n" % ca.cadir)
        s.start()
        st = {a: vrl_alerts.wait_tried(db, a, 1, 60) for a in cases}
        for a in (4001, 4002, 4003, 4005):
            assert st[a] == (1, 0, ""), (a, st[a])
        assert st[4004][:2] == (0, 1) and st[4004][2].startswith("SSL peer certificate or SSH remote key was not OK"), st
        assert st[4006][:2] == (0, 1) and st[4006][2].startswith("Login denied"), st

        for a, name in ((4001, "starttls"), (4002, "smtps"), (4003, "plainauth")):
            m = by_rcpt(sinks[name])["to%d@vorlan.test" % a]
            assert m.login == USER and m.mail_from == "vorlan@vorlan.test"
            # libcurl greets with the URL's path, the media type's helo
            assert m.helo == "vorlan.test"
            assert m.parsed()["Subject"] == "subject %d" % a and decoded_body(m) == "body %d" % a
        assert "to4005@vorlan.test" in by_rcpt(sinks["rogue"])

        # the trace log shows the dialogue, never the credentials
        log = s.log_text()
        assert re.search(r"> AUTH (PLAIN|LOGIN)( \*\*\*\*\*\*)?\n.*< 334 *\n.*> \*\*\*\*\*\*\n", log), log[-3000:]
        assert PASSWORD not in log and base64.b64encode(PASSWORD.encode()).decode() not in log
        assert base64.b64encode(("\0%s\0%s" % (USER, PASSWORD)).encode()).decode() not in log
    finally:
        for k in sinks.values():
            k.stop()


def test_silent_server_times_out(make_server, server_db):
    db = server_db
    peer = ScriptedSMTP(greeting=None).start()
    try:
        smtp_type(db, 501, peer.port)
        vrl_alerts.alert(db, 5001, 501, "silence@vorlan.test")
        s = make_server(vrl_alerts.CONFIG)
        s.start()
        # the whole dialogue is bounded by the medium's 40 seconds
        assert vrl_alerts.wait_tried(db, 5001, 1, 70) == (
            0, 1, "error receiving initial string from SMTP server: [4] Interrupted system call")
    finally:
        peer.stop()
