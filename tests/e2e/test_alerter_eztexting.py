"""The Ez Texting medium in the running server against a local HTTPS endpoint (its host
is the "EzTextingHost" setting, its certificate from a test CA in SSLCALocation): the
exact body fields and user agent, the counting and cutting rules, every answer code, a
limit code that sends nothing, and redirects followed to HTTPS only."""

import os
import sys

import vrl_alerts
from vrl_alerts import alert_actions, clean_alerts  # noqa: F401
from vrl_daemon import make_server, server_db  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from certs import CA  # noqa: E402
from eztexting import EzTexting  # noqa: E402

ANSWERS = {
    "11": "-1", "12": "-2", "15": "-5", "17": "-7", "110": "-10", "1104": "-104", "1106": "-106",
    "142": "42", "1abc": "abc", "1empty": "",
}
TEXTS = {
    "-1": "Invalid user and/or password or API is not allowed",
    "-2": "Credit limit reached",
    "-5": "Locally opted out phone number",
    "-7": "Message too long or contains invalid characters",
    "-10": "Unknown error (please contact Ez Texting)",
    "-104": "Globally opted out phone number",
    "-106": "Incorrectly formatted phone number",
    "42": "Unknown return value: [42]",
    "abc": "Did not receive a proper response: [abc]",
    "": "Did not receive a proper response: [(null)]",
}


def test_ez_texting(make_server, server_db, tmp_path):
    db = server_db
    ca = CA(tmp_path / "certs")
    cert = ca.server_cert("localhost", ["localhost", "IP:127.0.0.1"])
    plain = EzTexting(None, {}).start()
    other = EzTexting(cert, {}).start()
    answers = dict(ANSWERS)
    answers["1redirect"] = ("redirect", "https://127.0.0.1:%d/api/sending" % other.port)
    answers["1http"] = ("redirect", "http://127.0.0.1:%d/api/sending" % plain.port)
    service = EzTexting(cert, answers).start()
    try:
        vrl_alerts.media_type(db, 101, 100, username="user@vorlan.test", passwd="p&ss=w rd", exec_path="0")
        vrl_alerts.media_type(db, 102, 100, username="u", passwd="p", exec_path="1")
        vrl_alerts.media_type(db, 103, 100, username="u", passwd="p", exec_path="2")
        cases = {
            1001: (101, "(555) 123-4567", "a" * 170),
            1002: (101, "5551230002", "b" * 159 + "%"),
            1003: (102, "5551230003", "c" * 140),
            1004: (101, "5551230004", "é<\tx\n~y\r\nz"),
            1005: (103, "5551230005", "limit code 2"),
            1006: (101, "1redirect", "redirected"),
            1007: (101, "1http", "to plain http"),
        }
        for i, code in enumerate(ANSWERS):
            cases[1100 + i] = (101, code, "answer")
        for alertid, (mediatypeid, sendto, message) in cases.items():
            vrl_alerts.alert(db, alertid, mediatypeid, sendto, "ignored subject", message)

        s = make_server(vrl_alerts.CONFIG + "EzTextingHost=127.0.0.1:%d\nSSLCALocation=%s\n" % (service.port, ca.cadir))
        s.start()
        st = {a: vrl_alerts.wait_tried(db, a, 1, 60) for a in cases}
    finally:
        service.stop()
        other.stop()
        plain.stop()

    for a in (1001, 1002, 1003, 1004, 1006):
        assert st[a] == (1, 0, ""), (a, st[a])
    sent = {r["fields"]["phonenumber"]: r for r in service.requests}

    r = sent["5551234567"]
    assert r["path"] == "/api/sending" and r["agent"] == "Vorlan 3.0.0"
    assert r["body"] == "user=user%40vorlan.test&pass=p%26ss%3Dw%20rd&phonenumber=5551234567&subject=&message=" + "a" * 160
    # "%" counts 2 and would pass 160: it is dropped; the Canadian limit is 136
    assert sent["5551230002"]["fields"]["message"] == "b" * 159
    assert sent["5551230003"]["fields"]["message"] == "c" * 136
    assert sent["5551230004"]["fields"]["message"] == "?? x\n~y\r\nz"

    # the limit code 2 sends nothing
    assert st[1005] == (0, 1, "Could not determine proper length limit: [2]")
    assert "5551230005" not in sent

    # a redirect is followed to HTTPS; the body never goes to plain HTTP
    assert [r["fields"]["message"] for r in other.requests] == ["redirected"]
    assert st[1007] == (0, 1, "Error doing curl_easy_perform(): [Unsupported protocol]")
    assert plain.requests == []

    for i, code in enumerate(ANSWERS):
        assert st[1100 + i] == (0, 1, TEXTS[ANSWERS[code]]), code
