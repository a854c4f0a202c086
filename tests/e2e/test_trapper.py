"""The listening port with senders: "sender data" (framed, unframed, with and without
clocks), the legacy text and XML forms, the reply texts, the acceptance rules of pushed
values, and bad input that must never stop the trappers.  The real server runs against
its own database on the test MariaDB; the peers are the Python ones of peers/."""

import json
import os
import random
import re
import socket
import struct
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import agent  # noqa: E402
import sender  # noqa: E402
import vrl_server  # noqa: E402
from sender import record  # noqa: E402
from vrl_common import wait_until  # noqa: E402

SUMMARY = re.compile(r'^\{"response":"(success|failed)","info":"processed: (\d+); failed: (\d+); total: (\d+); '
                     r'seconds spent: \d+\.\d{6}"\}$')

NOW = int(time.time())
MAINT_FROM = NOW - 100

ITEMS = {}  # (host, key) -> itemid


def seed(s):
    hosts = {
        "h1": s.add_host("h1"),
        "h_off": s.add_host("h_off", status=1),
        "h_tls": s.add_host("h_tls", tls_accept=2, tls_psk_identity="id1", tls_psk="0123456789abcdef" * 2),
        "h_maint": s.add_host("h_maint", maintenance=(1, 1, MAINT_FROM)),
        "h_maint_data": s.add_host("h_maint_data", maintenance=(1, 0, MAINT_FROM)),
    }
    # the maintenances behind the two hosts' state: the timer's step on whole minutes would
    # take hosts without one out of maintenance
    for mid, mtype, host in ((1, 1, "h_maint"), (2, 0, "h_maint_data")):
        s.sql("insert into maintenances (maintenanceid,name,maintenance_type,active_since,active_till)"
              " values (%d,'m%d',%d,%d,%d)" % (mid, mid, mtype, MAINT_FROM, NOW + 86400))
        s.sql("insert into timeperiods (timeperiodid,timeperiod_type,every,month,dayofweek,day,start_time,period,"
              "start_date) values (%d,0,1,0,0,0,0,86400,%d)" % (mid, MAINT_FROM))
        s.sql("insert into maintenances_windows (maintenance_timeperiodid,maintenanceid,timeperiodid)"
              " values (%d,%d,%d)" % (mid, mid, mid))
        s.sql("insert into maintenances_hosts (maintenance_hostid,maintenanceid,hostid) values (%d,%d,%d)"
              % (mid, mid, hosts[host]))
    proxy = s.add_host("p1", status=5)
    hosts["h_proxy"] = s.add_host("h_proxy", proxy_hostid=proxy)
    s.sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,%d,'{$ALLOW}','127.0.0.1'),"
          "(2,%d,'{$DENY}','10.1.2.3')" % (hosts["h1"], hosts["h1"]))

    def item(host, key, **kw):
        ITEMS[(host, key)] = s.add_item(hosts[host], key, **kw)

    for key in ("uint", "legacy", "xml", "clock", "noclock", "ns", "ns_missing", "batch", "unframed",
                "notsup", "notsup_text", "blank", "conv", "quoted", "bad_after", "cli", "cli_legacy",
                "forged"):
        item("h1", key)
    item("h1", "float", value_type=0)
    item("h1", "str", value_type=1)
    item("h1", "text", value_type=4)
    item("h1", "hex", data_type=2)
    item("h1", "disabled", status=1)
    item("h1", "aggregate", type_=8)
    item("h1", "calculated", type_=15)
    item("h1", "passive", type_=0)
    item("h1", "active", type_=7)
    item("h1", "allow_other", trapper_hosts="127.0.0.2")
    item("h1", "allow_self", trapper_hosts="10.9.9.9,127.0.0.1")
    item("h1", "allow_macro", trapper_hosts="{$ALLOW}")
    item("h1", "deny_macro", trapper_hosts="{$DENY}")
    item("h1", 'quote.key["it\'s",\'x\']')
    item("h_off", "uint")
    item("h_proxy", "uint")
    item("h_tls", "a")
    item("h_tls", "b")
    item("h_maint", "uint")
    item("h_maint_data", "uint")


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    s = vrl_server.Server(tmp_path_factory.mktemp("trapper"), vrl_server.vrl_db.unique_name("e2e_trapper"))
    s.create_database()
    seed(s)
    s.start()
    yield s
    rc = s.stop()
    s.drop_database()
    assert rc == 0, s.log()[-4000:]


def send(srv, records, **kw):
    data = sender.sender_message(records, kw.pop("clock", None), kw.pop("ns", None), kw.pop("request",
                                 "sender data"))
    raw = sender.exchange(sender.frame(data) if kw.pop("framed", True) else data, port=srv.port)
    assert not kw
    return sender.unframe(raw).decode()


def counts(reply):
    m = SUMMARY.match(reply)
    assert m, reply
    return m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4))


def history(srv, host, key, count, table="history_uint"):
    return srv.wait_history(ITEMS[(host, key)], count, table)


# ---- sender data and the legacy forms --------------------------------------------------

def test_sender_data_framed_and_unframed(srv):
    reply = send(srv, [record("h1", "uint", "42"), record("h1", "uint", "43")])
    assert counts(reply) == ("success", 2, 0, 2)

    # the same request without the frame header gets a framed reply all the same
    raw = sender.exchange(sender.sender_message([record("h1", "unframed", "7")]), port=srv.port)
    assert raw.startswith(b"VRLD\x01")
    assert counts(sender.unframe(raw).decode()) == ("success", 1, 0, 1)

    assert [v for _, _, v in history(srv, "h1", "uint", 2)] == ["42", "43"]
    assert [v for _, _, v in history(srv, "h1", "unframed", 1)] == ["7"]


def test_value_types_reach_their_tables(srv):
    reply = send(srv, [record("h1", "float", " +1.5 "), record("h1", "str", "abc"),
                       record("h1", "text", "long text"), record("h1", "hex", "ff")])
    assert counts(reply) == ("success", 4, 0, 4)
    assert [float(v) for _, _, v in history(srv, "h1", "float", 1, "history")] == [1.5]
    assert [v for _, _, v in history(srv, "h1", "str", 1, "history_str")] == ["abc"]
    assert [v for _, _, v in history(srv, "h1", "text", 1, "history_text")] == ["long text"]
    assert [v for _, _, v in history(srv, "h1", "hex", 1)] == ["255"]


def test_legacy_text_and_xml(srv):
    # the value keeps every further colon; trailing line ends are cut
    assert sender.exchange(b"h1:legacy:1:2:3\r\n", port=srv.port) == b"OK"
    assert sender.exchange(sender.legacy_xml("h1", "xml", "42"), port=srv.port) == b"OK"
    # an unknown host or key is answered "OK" as well; too few colons get no answer
    assert sender.exchange(b"nohost:legacy:5", port=srv.port) == b"OK"
    assert sender.exchange(b"h1:legacy", port=srv.port) == b""
    assert sender.exchange(b"h1legacy", port=srv.port) == b""

    rows = history(srv, "h1", "legacy", 1, "history_uint")
    assert rows == []  # "1:2:3" is no unsigned number: the item became not supported
    st = wait_until(lambda: srv.sql("select state,error from items where itemid=%d" % ITEMS[("h1", "legacy")]),
                    lambda st: st[0][0] == "1")
    assert st[0][0] == "1" and "1:2:3" in st[0][1]
    assert [v for _, _, v in history(srv, "h1", "xml", 1)] == ["42"]


def test_clock_correction_and_server_time(srv):
    now = int(time.time())
    reply = send(srv, [record("h1", "clock", "1", clock=now - 3610)], clock=now - 3600, ns=0)
    assert counts(reply) == ("success", 1, 0, 1)
    reply = send(srv, [record("h1", "noclock", "1")], clock=now - 3600)
    assert counts(reply)[1] == 1

    (clock, _, _), = history(srv, "h1", "clock", 1)
    assert abs(clock - (now - 10)) <= 2
    (clock, _, _), = history(srv, "h1", "noclock", 1)
    assert abs(clock - now) <= 2


def test_nanosecond_clocks_keep_their_order(srv):
    t = int(time.time()) - 50
    recs = [record("h1", "ns", str(i), clock=t, ns=ns) for i, ns in enumerate((5, 10, 999999999, 7, 8))]
    assert counts(send(srv, recs))[1] == 5
    rows = history(srv, "h1", "ns", 5)
    assert [(c, n, v) for c, n, v in rows] == [(t, 5, "0"), (t, 7, "3"), (t, 8, "4"), (t, 10, "1"),
                                               (t, 999999999, "2")]

    # values of one second without nanoseconds take the message's (here none): all are kept
    recs = [record("h1", "ns_missing", str(i), clock=t) for i in range(5)]
    assert counts(send(srv, recs))[1] == 5
    rows = history(srv, "h1", "ns_missing", 5)
    assert sorted(v for _, _, v in rows) == ["0", "1", "2", "3", "4"]
    assert set((c, n) for c, n, _ in rows) == {(t, 0)}


def test_batches_of_256(srv):
    t = int(time.time()) - 600
    recs = [record("h1", "batch", str(i), clock=t + i) for i in range(257)]
    assert counts(send(srv, recs)) == ("success", 257, 0, 257)
    rows = history(srv, "h1", "batch", 257)
    assert [int(v) for _, _, v in rows] == list(range(257))


def test_not_supported_values(srv):
    reply = send(srv, [record("h1", "notsup", "VRL_NOTSUPPORTED"),
                       record("h1", "notsup_text", "error text", state=1),
                       record("h1", "conv", "abc"),
                       record("h1", "blank", " VRL_NOTSUPPORTED")])
    # a text for a numeric item is a failed conversion; the not supported values are processed
    assert counts(reply) == ("success", 2, 2, 4)

    def state(key):
        (st, err), = wait_until(lambda: srv.sql("select state,error from items where itemid=%d" % ITEMS[("h1", key)]),
                                lambda rows: rows[0][0] == "1")
        return st, err

    assert state("notsup") == ("1", "VRL_NOTSUPPORTED")
    assert state("notsup_text") == ("1", "error text")
    st, err = state("conv")
    assert st == "1" and err.startswith("Received value [abc] is not suitable for value type")
    # a leading blank makes it an ordinary (here unconvertible) value
    assert state("blank")[1].startswith("Received value [VRL_NOTSUPPORTED] is not suitable")

    # a legacy value of exactly VRL_NOTSUPPORTED, trailing blanks cut first
    assert sender.exchange(b"h1:uint:VRL_NOTSUPPORTED  ", port=srv.port) == b"OK"
    assert state("uint") == ("1", "VRL_NOTSUPPORTED")


def test_error_texts_of_a_sender_cannot_forge_log_lines(srv):
    forged = "\n 4242:20260101:000000.000 forged %s line \xff\x85 \u2028"

    def pushed(text, line):
        assert counts(send(srv, [record("h1", "forged", text, state=1)])) == ("success", 1, 0, 1)
        assert srv.log_has(line, timeout=15), srv.log()[-3000:]

    # the first error makes the item not supported, the second changes its reason
    pushed("first" + forged % "became", 'item "h1:forged" became not supported: first\\n 4242:20260101')
    pushed("second" + forged % "reason", 'error reason for "h1:forged" changed: second\\n 4242:20260101')
    with open(srv.log_path, "rb") as f:
        raw = f.read()
    raw.decode("utf-8")  # one byte that is no UTF-8 character would fail here
    text = raw.decode()
    assert vrl_server.well_formed_log(text) == []
    line = [x for x in text.splitlines() if "forged reason" in x][0]
    # a valid character stays, the line breaks beyond ASCII are escaped
    assert line.endswith("forged reason line \u00ff\\xc2\\x85 \\xe2\\x80\\xa8"), line


def test_sender_command_line(srv):
    peer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers", "sender.py")
    p = subprocess.run([sys.executable, peer, "--port", str(srv.port), "--host", "h1", "--key", "cli", "--value",
                        "5", "--clock", str(int(time.time()) - 30), "--ns", "7"], stdout=subprocess.PIPE, timeout=60)
    assert p.returncode == 0
    assert counts(p.stdout.decode().strip()) == ("success", 1, 0, 1)
    p = subprocess.run([sys.executable, peer, "--port", str(srv.port), "--host", "h1", "--key", "cli_legacy",
                        "--value", "6", "--legacy", "text"], stdout=subprocess.PIPE, timeout=60)
    assert (p.returncode, p.stdout) == (0, b"OK\n")
    p = subprocess.run([sys.executable, peer, "--port", str(srv.port), "--host", "h1", "--key", "nokey",
                        "--value", "6"], stdout=subprocess.PIPE, timeout=60)
    assert p.returncode == 1
    assert history(srv, "h1", "cli", 1)[0][1:] == (7, "5")
    assert history(srv, "h1", "cli_legacy", 1)[0][2] == "6"


def test_trapper_titles(srv):
    titles = [t for t in srv.pids().values() if ": trapper #" in t]
    assert len(titles) == 3
    for t in titles:
        assert re.search(r": trapper #[123] \[(processed data in \d+\.\d{6} sec, waiting for connection|"
                         r"processing data)\]$", t), t


# ---- acceptance rules --------------------------------------------------------------------

REFUSED = [
    ("nohost", "uint"),            # unknown host
    ("h1", "nokey"),               # unknown item
    ("h1", "disabled"),            # disabled item
    ("h_off", "uint"),             # host not monitored
    ("h_proxy", "uint"),           # host monitored by a proxy
    ("h1", "aggregate"),
    ("h1", "calculated"),
    ("h1", "passive"),             # an item type that is not pushed
    ("h1", "allow_other"),         # trapper allowed hosts without the peer
    ("h1", "deny_macro"),          # ... also through a user macro
    ("h_maint", "uint"),           # maintenance without data collection
]


@pytest.mark.parametrize("host,key", REFUSED)
def test_refused_values(srv, host, key):
    assert counts(send(srv, [record(host, key, "1")])) == ("success", 0, 1, 1)


def test_accepted_values_and_their_rules(srv):
    recs = [record("h1", "active", "1"), record("h1", "allow_self", "2"), record("h1", "allow_macro", "3"),
            record("h_maint_data", "uint", "4"),
            # older than the maintenance start: still taken
            record("h_maint", "uint", "5", clock=MAINT_FROM - 10)]
    assert counts(send(srv, recs)) == ("success", 5, 0, 5)
    assert history(srv, "h1", "active", 1)[0][2] == "1"
    assert history(srv, "h1", "allow_macro", 1)[0][2] == "3"
    assert history(srv, "h_maint", "uint", 1) == [(MAINT_FROM - 10, 0, "5")]


def test_refusal_logs(srv):
    send(srv, [record("h1", "allow_other", "1")])
    assert srv.log_has('cannot process trapper item "allow_other": ')

    # two values of one host in a row: one refusal line for the run
    mark = srv.log().count("is not allowed for host \"h_tls\"")
    assert counts(send(srv, [record("h_tls", "a", "1"), record("h_tls", "b", "2")])) == ("success", 0, 2, 2)
    assert srv.log_has('connection of type "unencrypted" is not allowed for host "h_tls" item "a" '
                       '(not every rejected item might be reported)')
    time.sleep(0.5)
    assert srv.log().count("is not allowed for host \"h_tls\"") == mark + 1


def test_sql_quotes_in_names(srv):
    key = 'quote.key["it\'s",\'x\']'
    reply = send(srv, [record("h1", key, "11"), record("h1'; delete from items; --", "uint", "1"),
                       record("h1", "uint' or '1'='1", "1")])
    assert counts(reply) == ("success", 1, 2, 3)
    assert history(srv, "h1", key, 1)[0][2] == "11"
    assert sender.exchange(("h1:%s:12" % key).encode(), port=srv.port) == b"OK"
    assert len(history(srv, "h1", key, 2)) == 2
    assert int(srv.sql("select count(*) from items")[0][0]) == len(ITEMS)

    # a host name with a quote is no host name: refused before any SQL
    reply = agent.active_checks("a'b", srv.port)
    assert reply == {"response": "failed", "info": "invalid host name [a'b]: name contains invalid character '''"}


# ---- the dispatcher's own answers ----------------------------------------------------------

def test_dispatcher_answers(srv):
    raw = sender.exchange(sender.frame(b"{abc"), port=srv.port)
    reply = json.loads(sender.unframe(raw))
    assert reply["response"] == "failed" and reply["info"]
    assert srv.log_has("received invalid JSON object from 127.0.0.1: ")

    assert sender.exchange(sender.frame(b"{}"), port=srv.port) == b""
    assert sender.exchange(sender.frame(b'{"request":"Sender data"}'), port=srv.port) == b""
    assert srv.log_has("unknown request received [Sender data]")

    reply = send(srv, [])
    assert counts(reply) == ("success", 0, 0, 0)
    raw = sender.exchange(sender.frame(b'{"request":"sender data"}'), port=srv.port)
    assert counts(sender.unframe(raw).decode()) == ("failed", 0, 0, 0)
    assert srv.log_has('cannot find "data" pair')

    # records before a broken element are still stored, the reply says failed
    raw = sender.exchange(sender.frame(b'{"request":"sender data","data":[{"host":"h1","key":"bad_after",'
                                       b'"value":"9"},5]}'), port=srv.port)
    assert counts(sender.unframe(raw).decode()) == ("failed", 1, 0, 1)
    assert history(srv, "h1", "bad_after", 1)[0][2] == "9"

    # requests this server does not know
    for name in ("no such request", "Proxy Config"):
        assert sender.exchange(sender.frame(json.dumps({"request": name, "host": "p1"}).encode()),
                               port=srv.port) == b""
        assert srv.log_has("unknown request received [%s]" % name)


def test_proxy_history_and_heartbeat_refusals(srv):
    def ask(msg):
        return json.loads(sender.unframe(sender.exchange(sender.frame(json.dumps(msg).encode()),
                                                         port=srv.port)))

    assert ask({"request": "proxy heartbeat"}) == {"response": "failed", "info": "missing name of proxy"}
    assert ask({"request": "proxy heartbeat", "host": "p9"}) == \
        {"response": "failed", "info": 'proxy "p9" not found'}
    assert srv.log_has('cannot parse heartbeat from active proxy at "127.0.0.1": proxy "p9" not found')
    assert ask({"request": "history data", "host": "bad/name", "data": []})["info"].startswith(
        'invalid proxy name "bad/name": ')
    assert srv.log_has('cannot parse history data from active proxy at "127.0.0.1": invalid proxy name')
    assert ask({"request": "proxy heartbeat", "host": "p" * 200})["info"] == \
        'invalid proxy name "%s": name is too long (max 128 characters)' % ("p" * 200)
    assert ask({"request": "proxy heartbeat", "host": "h1"}) == \
        {"response": "failed", "info": 'proxy "h1" not found'}


def test_proxy_history_and_heartbeat(srv):
    def ask(msg):
        return sender.unframe(sender.exchange(sender.frame(json.dumps(msg).encode()), port=srv.port)).decode()

    # the server's time() reads the coarse clock, which may still show the last second for a
    # few milliseconds after this precise clock passed into the next one
    before = int(time.time() - 0.1)
    assert ask({"request": "proxy heartbeat", "host": "p1"}) == '{"response":"success"}'
    (lastaccess,), = srv.sql("select lastaccess from hosts where host='p1'")
    assert int(lastaccess) >= before

    # a proxy delivers the values of its own hosts only, with its clock corrected
    now = int(time.time())
    reply = ask({"request": "history data", "host": "p1", "clock": now - 100, "ns": 0,
                 "data": [record("h_proxy", "uint", "77", clock=now - 110, ns=0),
                          record("h1", "uint", "78", clock=now - 110, ns=0)]})
    assert counts(reply) == ("success", 1, 1, 2)
    (clock, _, value), = history(srv, "h_proxy", "uint", 1)
    assert value == "77" and abs(clock - (now - 10)) <= 2


def test_unusable_proxy_history_is_acknowledged(srv):
    """A proxy sends again what was answered "failed": a history message that can never be
    applied is taken unapplied with one warning, or it would come back for ever and hold
    the proxy's history behind it."""
    def ask(msg):
        return sender.unframe(sender.exchange(sender.frame(json.dumps(msg).encode()), port=srv.port)).decode()

    now = int(time.time())
    good = record("h_proxy", "uint", "91", clock=now - 5, ns=0)
    cases = [
        ({}, 'no "data" list'),
        ({"data": {"host": "h_proxy"}}, '"data" is not an array'),
        ({"data": "x"}, '"data" is not an array'),
        ({"data": [good, 5]}, "a record is not an object"),
        ({"data": [[good]]}, "a record is not an object"),
    ]
    for extra, reason in cases:
        msg = {"request": "history data", "host": "p1", "clock": now}
        msg.update(extra)
        assert ask(msg) == '{"response":"success"}', reason
        line = ('active proxy "p1" at "127.0.0.1" sent invalid history data: %s; the message is acknowledged'
                ' without being applied' % reason)
        assert srv.log_has(line), reason
    # nothing of such a message is applied, a record before the broken element included: a
    # good message after them is stored alone
    before = len(srv.history(ITEMS[("h_proxy", "uint")], "history_uint"))
    reply = ask({"request": "history data", "host": "p1", "clock": now,
                 "data": [record("h_proxy", "uint", "92", clock=now - 4, ns=0)]})
    assert counts(reply) == ("success", 1, 0, 1)
    rows = history(srv, "h_proxy", "uint", before + 1)
    assert [v for _, _, v in rows].count("91") == 0 and len(rows) == before + 1


# ---- bad input -----------------------------------------------------------------------------

def raw_connection(srv):
    s = socket.create_connection(("127.0.0.1", srv.port), timeout=20)
    return s


def read_all(s):
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def bad_random_bytes(srv):
    rnd = random.Random(12)
    for n in (1, 100, 2047, 2048, 5000, 70000):
        data = bytes(rnd.randrange(256) for _ in range(n))
        reply = sender.exchange(data, port=srv.port)
        assert reply in (b"", b"OK") or reply.startswith(b"VRLD\x01")


def bad_huge_header(srv):
    assert sender.exchange(b"VRLD\x01" + struct.pack("<Q", 1 << 30) + b"{", port=srv.port) == b""
    assert srv.log_has("exceeds the maximum size 134217728 bytes. Message ignored.")


def bad_truncated_frame(srv):
    body = sender.sender_message([record("h1", "uint", "1")])
    with raw_connection(srv) as s:
        s.sendall(b"VRLD\x01" + struct.pack("<Q", len(body) + 100) + body)
        s.shutdown(socket.SHUT_WR)
        assert read_all(s) == b""


def bad_silent_connection(srv):
    started = time.time()
    with raw_connection(srv) as silent:
        # the other trappers keep serving meanwhile
        assert counts(send(srv, [record("h1", "nokey", "1")]))[3] == 1
        assert read_all(silent) == b""
        # dropped once it has sent nothing for "Timeout" (3 seconds here)
        assert time.time() - started <= 15


def bad_nested_json(srv):
    data = b'{"request":"sender data","data":' + b"[" * 100000 + b"]" * 100000 + b"}"
    reply = json.loads(sender.unframe(sender.exchange(sender.frame(data), port=srv.port)))
    assert reply["response"] == "failed"
    assert srv.log_has("received invalid JSON object from 127.0.0.1")


def bad_invalid_utf8(srv):
    data = b'{"request":"sender data","data":[{"host":"h1","key":"str","value":"\xff\xfe\xc3"}]}'
    reply = sender.exchange(sender.frame(data), port=srv.port)
    assert reply.startswith(b"VRLD\x01")
    # the legacy text path takes the bytes as they are: the stored text is valid UTF-8
    assert sender.exchange(b"h1:str:ab\xffcd", port=srv.port) == b"OK"
    values = wait_until(lambda: [v for _, _, v in srv.history(ITEMS[("h1", "str")], "history_str")],
                        lambda values: any(v.startswith("ab") and v.endswith("cd") for v in values))
    assert any(v.startswith("ab") and v.endswith("cd") for v in values), values


def bad_unknown_request(srv):
    name = "x\n 1234:20260101:000000.000 forged line " + "z" * 5000
    assert sender.exchange(sender.frame(json.dumps({"request": name}).encode()), port=srv.port) == b""
    assert srv.log_has("unknown request received [x\\n 1234:20260101:000000.000 forged line zzz")
    assert vrl_server.well_formed_log(srv.log()) == []
    line = [x for x in srv.log_lines() if "forged line" in x][0]
    assert len(line) < 400


@pytest.mark.parametrize("case", [bad_random_bytes, bad_huge_header, bad_truncated_frame, bad_silent_connection,
                                  bad_nested_json, bad_invalid_utf8, bad_unknown_request],
                         ids=lambda f: f.__name__)
def test_bad_input_keeps_the_trappers_serving(srv, case):
    before = srv.trapper_pids()
    assert len(before) == 3
    case(srv)
    assert counts(send(srv, [record("h1", "nokey", "1")]))[3] == 1
    assert srv.trapper_pids() == before
    assert srv.proc.poll() is None
