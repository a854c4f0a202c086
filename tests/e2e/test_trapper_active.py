"""Active agents at the listening port: the list of active checks (JSON and the plain
"VRL_GET_ACTIVE_CHECKS" form) with macros, global regular expressions, not supported
items and refusals; "agent data" with log items and log positions; and the
auto-registration of agents whose host the server does not monitor."""

import json
import os
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import agent  # noqa: E402
import sender  # noqa: E402
import vrl_server  # noqa: E402
from sender import record  # noqa: E402
from vrl_common import wait_until  # noqa: E402

ITEMS = {}
LOGFMT = "yyyy-MM-dd hh:mm:ss"


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    s = vrl_server.Server(tmp_path_factory.mktemp("trapper_active"), vrl_server.vrl_db.unique_name("e2e_active"))
    s.create_database()
    a1 = s.add_host("agent1")
    a2 = s.add_host("agent2")
    a3 = s.add_host("agent3")
    off = s.add_host("off", status=1)
    proxy = s.add_host("p1", status=5)
    s.add_host("viaproxy", proxy_hostid=proxy)
    s.add_item(off, "agent.ping", type_=7)
    s.sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,%d,'{$F}','/tmp/x')" % a1)
    s.sql("insert into regexps (regexpid,name) values (1,'errs'),(2,'warn'),(3,'unused');"
          "insert into expressions (expressionid,regexpid,expression,expression_type,exp_delimiter,case_sensitive)"
          " values (1,1,'error',0,',',1),(2,1,'fail',3,',',0),(3,2,'warn',1,'|',1),(4,3,'x',0,',',0)")

    def item(hostid, key, **kw):
        ITEMS[key] = s.add_item(hostid, key, **kw)

    item(a1, "agent.ping", type_=7, delay=30)
    item(a1, "log[{$F}]", type_=7, value_type=2, delay=5, logtimefmt=LOGFMT)
    item(a1, "log[/var/log/a,@errs]", type_=7, value_type=2, delay=5)
    item(a1, 'logrt["/var/log/b.*",@errs]', type_=7, value_type=2, delay=5)
    item(a1, "eventlog[System,@nope,@warn,,@errs]", type_=7, value_type=2, delay=5)
    item(a1, "disabled.item", type_=7, status=1)
    item(a1, "proto.item[{#X}]", type_=7, flags=2)
    item(a1, "passive.item", type_=0)
    item(a2, "agent.ping", type_=7, delay=60)
    item(a3, "notsup.item", type_=7, delay=10)
    s.sql("update config set refresh_unsupported=600")
    s.start()
    yield s
    rc = s.stop()
    s.drop_database()
    assert rc == 0


def test_json_list(srv):
    reply = agent.active_checks_raw("agent2", srv.port)
    assert sender.unframe(reply) == \
        b'{"response":"success","data":[{"key":"agent.ping","delay":60,"lastlogsize":0,"mtime":0}]}'

    reply = agent.active_checks("agent1", srv.port, host_metadata="linux")
    assert reply["response"] == "success"
    assert reply["data"] == [
        {"key": "agent.ping", "delay": 30, "lastlogsize": 0, "mtime": 0},
        {"key": "log[/tmp/x]", "key_orig": "log[{$F}]", "delay": 5, "lastlogsize": 0, "mtime": 0},
        {"key": "log[/var/log/a,@errs]", "delay": 5, "lastlogsize": 0, "mtime": 0},
        {"key": 'logrt["/var/log/b.*",@errs]', "delay": 5, "lastlogsize": 0, "mtime": 0},
        {"key": "eventlog[System,@nope,@warn,,@errs]", "delay": 5, "lastlogsize": 0, "mtime": 0},
    ]
    # each named expression once, in the cache's order; a name that does not exist adds nothing
    regexps = sorted(reply["regexp"], key=lambda r: (r["name"], r["expression"]))
    assert regexps == [
        {"name": "errs", "expression": "error", "expression_type": 0, "exp_delimiter": ",", "case_sensitive": 1},
        {"name": "errs", "expression": "fail", "expression_type": 3, "exp_delimiter": ",", "case_sensitive": 0},
        {"name": "warn", "expression": "warn", "expression_type": 1, "exp_delimiter": "|", "case_sensitive": 1},
    ]
    assert "regexp" not in agent.active_checks("agent2", srv.port)


def test_plain_list(srv):
    assert agent.active_checks_plain("agent2", srv.port) == "agent.ping:60:0\nVRL_EOF\n"
    lines = agent.active_checks_plain("agent1", srv.port).split("\n")
    assert lines[:3] == ["agent.ping:30:0", "log[{$F}]:5:0", "log[/var/log/a,@errs]:5:0"]
    assert lines[-2:] == ["VRL_EOF", ""]
    # the host ends at the next line end; a request without any gets nothing
    assert agent.active_checks_plain("agent2\nmore", srv.port) == "agent.ping:60:0\nVRL_EOF\n"
    assert sender.exchange(b"VRL_GET_ACTIVE_CHECKS", port=srv.port) == b""
    assert srv.log_has('cannot send list of active checks to "127.0.0.1": host is null')
    assert agent.active_checks_plain("off", srv.port) == ""
    assert srv.log_has('cannot send list of active checks to "127.0.0.1": host [off] not monitored')


def test_refusals(srv):
    assert agent.active_checks("off", srv.port) == {"response": "failed", "info": "host [off] not monitored"}
    assert agent.active_checks("bad/name", srv.port)["info"].startswith("invalid host name [bad/name]: ")
    assert agent.active_checks_raw("", srv.port) != b""
    reply = json.loads(sender.unframe(sender.exchange(sender.frame(b'{"request":"active checks"}'),
                                                      port=srv.port)))
    assert reply == {"response": "failed", "info": 'Can\'t find pair with name "host"'}
    assert srv.sql("select count(*) from autoreg_host where host in ('off','bad/name','')") == [("0",)]


def test_hostile_host_names_keep_the_log_and_the_reply_clean(srv):
    # raw bytes that are no UTF-8, and a JSON-escaped line end with a fake log prefix
    for host, shown in ((b"bad\xffname", b"bad\\xffname"),
                        (b"x\\n 4242:20260101:000000.000 forged", b"x\\n 4242:20260101:000000.000 forged")):
        raw = sender.exchange(sender.frame(b'{"request":"active checks","host":"' + host + b'"}'), port=srv.port)
        reply = json.loads(sender.unframe(raw).decode("utf-8"))
        assert reply["response"] == "failed"
        assert reply["info"].startswith("invalid host name [" + shown.decode() + "]: "), reply
    # the plain form answers nothing, but logs the refusal
    assert sender.exchange(b"VRL_GET_ACTIVE_CHECKS\nplain\xfe\x01name\n", port=srv.port) == b""
    assert srv.log_has('cannot send list of active checks to "127.0.0.1": invalid host name [plain\\xfe\\x01name]')
    with open(srv.log_path, "rb") as f:
        text = f.read().decode("utf-8")  # one byte that is no UTF-8 character would fail here
    assert vrl_server.well_formed_log(text) == []
    assert "invalid host name [bad\\xffname]: name contains invalid character '\\xff'" in text


def test_agent_data_with_log_items(srv):
    now = int(time.time())
    key = "log[{$F}]"
    reply = agent.agent_data([
        record("agent1", key, "2026-02-27 10:11:12 first line", clock=now - 5, ns=1, lastlogsize=120, mtime=7,
               timestamp=100, source="app", severity=4, eventid=42),
        record("agent1", key, "no date here", clock=now - 4, ns=2, lastlogsize=200, mtime=8),
    ], srv.port)
    assert sender.summary(reply) == (2, 0, 2)

    rows = wait_until(lambda: srv.sql("select clock,ns,timestamp,source,severity,value,logeventid from history_log "
                                      "where itemid=%d order by clock,ns" % ITEMS[key]),
                      lambda rows: len(rows) >= 2, timeout=15)
    expected_ts = int(time.mktime(time.strptime("2026-02-27 10:11:12", "%Y-%m-%d %H:%M:%S")))
    assert rows == [(str(now - 5), "1", str(expected_ts), "app", "4", "2026-02-27 10:11:12 first line", "42"),
                    (str(now - 4), "2", "0", "", "0", "no date here", "0")]

    # a log position alone moves the position: the next list carries it
    reply = agent.agent_data([record("agent1", "log[/var/log/a,@errs]", lastlogsize=500, mtime=77),
                              record("agent1", "log[/var/log/a,@errs]")], srv.port)
    assert sender.summary(reply) == (1, 1, 2)

    def positions():
        return {d["key"]: (d["lastlogsize"], d["mtime"]) for d in agent.active_checks("agent1", srv.port)["data"]}

    wait_until(positions, lambda p: p["log[/var/log/a,@errs]"] == (500, 77))
    assert positions()["log[/var/log/a,@errs]"] == (500, 77)
    assert positions()["log[/tmp/x]"] == (200, 8)
    assert agent.active_checks_plain("agent1", srv.port).split("\n")[2] == "log[/var/log/a,@errs]:5:500"


def test_not_supported_item_comes_back_after_refresh(srv):
    def keys():
        return [d["key"] for d in agent.active_checks("agent3", srv.port)["data"]]

    assert keys() == ["notsup.item"]
    now = int(time.time())
    assert sender.summary(agent.agent_data([record("agent3", "notsup.item", "VRL_NOTSUPPORTED", clock=now)],
                                           srv.port)) == (1, 0, 1)
    wait_until(keys, lambda k: not k)
    assert keys() == []
    assert agent.active_checks_plain("agent3", srv.port) == "VRL_EOF\n"

    # a not supported value from longer ago than refresh_unsupported (600 s): offered again
    assert sender.summary(agent.agent_data([record("agent3", "notsup.item", "VRL_NOTSUPPORTED",
                                                   clock=now - 700)], srv.port)) == (1, 0, 1)
    wait_until(keys)
    assert keys() == ["notsup.item"]


def autoreg(srv, host):
    return srv.sql("select autoreg_hostid,proxy_hostid,host,listen_ip,listen_port,host_metadata from autoreg_host "
                   "where host='%s'" % host)


def events(srv, objectid):
    return srv.sql("select source,object,value from events where objectid=%s and source=2 order by eventid"
                   % objectid)


def test_auto_registration(srv):
    meta = "linux; x'); delete from hosts; --"
    reply = agent.active_checks("newhost", srv.port, host_metadata=meta, ip="::ffff:127.0.0.7", agent_port=10055)
    assert reply == {"response": "failed", "info": "host [newhost] not found"}
    (regid, proxy, host, ip, port, metadata), = autoreg(srv, "newhost")
    assert (proxy, host, ip, port, metadata) == (None, "newhost", "127.0.0.7", "10055", meta)
    assert events(srv, regid) == [("2", "3", "1")]
    assert int(srv.sql("select count(*) from hosts")[0][0]) >= 6

    # the same agent again: the same row, updated, and a second event
    agent.active_checks("newhost", srv.port, host_metadata="other", agent_port="abc")
    (regid2, _, _, ip, port, metadata), = autoreg(srv, "newhost")
    assert (regid2, ip, port, metadata) == (regid, "127.0.0.1", "10050", "other")
    assert events(srv, regid) == [("2", "3", "1"), ("2", "3", "1")]

    agent.active_checks("newhost", srv.port, agent_port=70000)
    assert autoreg(srv, "newhost")[0][4] == "10050"

    # a host monitored through a proxy is not found at the server, and registered there
    assert agent.active_checks("viaproxy", srv.port)["info"] == "host [viaproxy] not found"
    assert autoreg(srv, "viaproxy")[0][1] is None

    # the plain form registers as well, with the peer's address and the default port
    assert agent.active_checks_plain("plainhost", srv.port) == ""
    assert autoreg(srv, "plainhost")[0][3:5] == ("127.0.0.1", "10050")


def test_registration_texts_are_cut_to_the_columns(srv):
    host = "h" * 100
    reply = agent.active_checks(host, srv.port, host_metadata="m" * 300, ip="1" * 60)
    assert reply["info"] == "host [%s] not found" % host
    (_, _, name, ip, _, metadata), = autoreg(srv, "h" * 64)
    # an "ip" that is no address registers the connection's address
    assert (name, ip, metadata) == ("h" * 64, "127.0.0.1", "m" * 255)
