"""Pollers against a fake passive agent on loopback: the wire carries the key and a line
feed, every kind of answer (values plain and framed, the agent's not-supported and error
answers, texts that do not convert, invalid UTF-8, a NUL in the middle, garbage) reaches
the item as its value or error, the failures of the connection (an empty answer, an agent
that never answers, 20 MB, a refused port) count against the host's availability and
leave the item alone, a port macro out of range makes the item unusable, and the host's
availability goes through its transitions with the warnings, the hosts row and the
triggers that turn unknown."""

import os
import sys
import time

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import (FLOAT, POLLER_CONFIG, STR, TEXT, UINT, history, host_availability, host_sql, item_sql,
                       item_state, q, trigger_sql, wait_error, wait_value)
from vrl_common import free_port

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from passive_agent import CLOSE, SILENT, PassiveAgent, frame  # noqa: E402

EMPTY = ("Received empty response from Vorlan Agent at [127.0.0.1]. Assuming that agent dropped connection"
         " because of access permissions.")

# key: (item id, value type, answer, expected value or None, expected error or None)
ANSWERS = {
    "agent.ping": (10101, UINT, b"1", "1", None),
    "spaced": (10102, UINT, b"  42\r\n", "42", None),
    "float": (10103, FLOAT, b"3.5\n", "3.5000", None),
    "framed": (10104, TEXT, frame(b"framed text"), "framed text", None),
    "utf8": (10105, STR, b"caf\xc3\xa9 \xff\xfe!", "caf\u00e9 ??!", None),
    "nul": (10106, UINT, b"12\x00garbage", "12", None),
    "notsup.reason": (10107, UINT, b"VRL_NOTSUPPORTED\x00Unsupported item key.", None, "Unsupported item key."),
    "notsup": (10108, UINT, b"VRL_NOTSUPPORTED", None, "Not supported by Vorlan Agent"),
    # the word framed: its reason is looked for within the answer's own bytes only
    "notsup.framed": (10112, UINT, frame(b"VRL_NOTSUPPORTED"), None, "Not supported by Vorlan Agent"),
    "notsup.utf8": (10113, UINT, b"VRL_NOTSUPPORTED\x00bad \xff reason", None, "bad ? reason"),
    "agent.error": (10109, UINT, b"VRL_ERROR", None, "Vorlan Agent non-critical error"),
    "abc": (10110, UINT, b"abc", None,
            "Received value [abc] is not suitable for value type [Numeric (unsigned)] and data type [Decimal]"),
    "garbage": (10111, FLOAT, b"\xfe\xff 7e\r\nzz", None,
                "Received value [?? 7ezz] is not suitable for value type [Numeric (float)]"),
}


@pytest.fixture
def agent():
    a = PassiveAgent()
    yield a
    a.stop()


@pytest.fixture(autouse=True)
def empty_configuration(server_db):
    vrl_db.run_sql("delete from functions; delete from triggers; delete from events; delete from items;"
                   "delete from interface; delete from hostmacro; delete from hosts;", server_db)


def test_answers_and_connection_failures(make_server, server_db, agent):
    for key, (_, _, answer, _, _) in ANSWERS.items():
        agent.set(key, answer)
    agent.set("echo[A]", b"echoed")
    agent.set("empty", CLOSE)
    agent.set("silent", SILENT)
    agent.set("big", b"x" * (20 * 1024 * 1024))

    refused = free_port()
    sql = host_sql(10100, "A", agent.port)
    for key, (itemid, value_type, _, _, _) in ANSWERS.items():
        sql += item_sql(itemid, 10100, key, value_type=value_type)
    sql += item_sql(10120, 10100, "echo[{HOST.HOST}]", value_type=STR)
    # each failing connection on a host of its own: their availability is their own
    for hostid, name, key, port in ((10200, "B", "empty", agent.port), (10300, "C", "silent", agent.port),
                                    (10400, "D", "big", agent.port), (10500, "E", "agent.ping", refused),
                                    (10600, "F", "agent.ping", "{$P}")):
        sql += host_sql(hostid, name, port) + item_sql(hostid + 1, hostid, key)
    sql += "insert into hostmacro (hostmacroid,hostid,macro,value) values (10600,10600,'{$P}','70000');"
    vrl_db.run_sql(sql, server_db)

    s = make_server(POLLER_CONFIG)
    s.start()

    for key, (itemid, value_type, _, value, error) in ANSWERS.items():
        if value is not None:
            assert wait_value(server_db, itemid, value_type) == value, key
            assert item_state(server_db, itemid) == (0, ""), key
        else:
            assert wait_error(server_db, itemid) == error, key
            assert history(server_db, itemid, value_type) == [], key
    assert wait_value(server_db, 10120, STR) == "echoed"

    # the wire: exactly the key and a line feed, macros of the key expanded
    assert agent.connections_for("agent.ping")
    assert b"echo[A]\n" in agent.received_keys()
    assert all(k.endswith(b"\n") and k.count(b"\n") == 1 and not k.startswith(b"VRLD")
               for k in agent.received_keys())

    # host A answered every time (not-supported and error answers are answers)
    s.wait_log('enabling Vorlan agent checks on host "A": host became available')
    assert host_availability(server_db, 10100)[:3] == (1, "", 0)

    # the failing connections: the hosts become unavailable with the reason, the items
    # keep their state and get no value
    def unavailable(hostid):
        return wait_for(lambda: host_availability(server_db, hostid)[0] == 2 and host_availability(server_db, hostid),
                        30, "host %d unavailable" % hostid)

    assert unavailable(10200)[1] == EMPTY
    assert unavailable(10300)[1].startswith("Get value from agent failed: ")
    assert unavailable(10400)[1] == ("Get value from agent failed: message is longer than 16777216 bytes allowed"
                                     " for plain text")
    assert unavailable(10500)[1].startswith("Get value from agent failed: cannot connect to [[127.0.0.1]:%d]: "
                                            % refused)
    for itemid in (10201, 10301, 10401, 10501):
        assert item_state(server_db, itemid) == (0, "")
        assert history(server_db, itemid, UINT) == []
    s.wait_log('Vorlan agent item "empty" on host "B" failed: first network error, wait for 1 seconds')

    # no poller waits past "Timeout" (2 seconds) for an agent that never answers
    silent = agent.connections_for("silent")
    assert silent
    for c in silent:
        if c.closed is not None:
            assert c.closed - c.accepted < 3.0

    # the port macro out of range: the item is unusable, the host's availability untouched
    assert wait_error(server_db, 10601) == "Invalid port number [{$P}]"
    assert host_availability(server_db, 10600) == (0, "", 0, 0)

    s.stop()
    assert s.ipc_left() == set()


def test_availability_transitions(make_server, server_db, agent):
    agent.set("agent.ping", CLOSE)
    # host R answers, fails once, and answers again before it becomes unavailable
    agent.set("ping.r", lambda n: CLOSE if n == 2 else b"1")

    sql = (host_sql(20000, "H", agent.port) + item_sql(20001, 20000, "agent.ping") +
           item_sql(20002, 20000, "trap", type_=2) + host_sql(20500, "R", agent.port) +
           item_sql(20501, 20500, "ping.r"))
    # over the agent item only: turns unknown; with a time function, or with an item of a
    # type that keeps no availability: left alone
    sql += trigger_sql(20101, 20001, description="agent down")
    sql += trigger_sql(20102, 20001, function="nodata", parameter="600", rest="=1")
    sql += trigger_sql(20103, 20001) + ("insert into functions (functionid,itemid,triggerid,function,parameter)"
                                        " values (20104,20002,20103,'last','0');"
                                        "update triggers set expression='{20103}=0 and {20104}=0'"
                                        " where triggerid=20103;")
    vrl_db.run_sql(sql, server_db)

    s = make_server(POLLER_CONFIG)
    s.start()

    s.wait_log('Vorlan agent item "agent.ping" on host "H" failed: first network error, wait for 1 seconds')
    s.wait_log('Vorlan agent item "agent.ping" on host "H" failed: another network error, wait for 1 seconds')
    s.wait_log('temporarily disabling Vorlan agent checks on host "H": host unavailable')
    available, error, errors_from, disable_until = host_availability(server_db, 20000)
    assert (available, error) == (2, EMPTY)
    assert errors_from > 0 and disable_until > errors_from

    def trigger(triggerid):
        return vrl_db.run_sql("select value,state,error from triggers where triggerid=%d" % triggerid, server_db)[0]

    assert wait_for(lambda: trigger(20101)[1] == "1", 10, "the trigger unknown") and \
        trigger(20101) == ("0", "1", "Agent is unavailable.")
    assert vrl_db.run_sql("select source,object,value from events where objectid=20101", server_db) == [
        ("3", "0", "1")]
    # the unavailability leaves them alone; the timer may still find the nodata trigger
    # unknown for a reason of its own (too little data since the start) when its pass
    # falls into this window
    assert trigger(20102)[2] != "Agent is unavailable." and trigger(20103)[1] == "0"

    # the agent is back: the host becomes available again
    agent.set("agent.ping", b"1")
    s.wait_log('enabling Vorlan agent checks on host "H": host became available', timeout=20)
    assert wait_value(server_db, 20001, UINT) == "1"
    assert host_availability(server_db, 20000) == (1, "", 0, 0)

    s.wait_log('Vorlan agent item "ping.r" on host "R" failed: first network error, wait for 1 seconds')
    s.wait_log('resuming Vorlan agent checks on host "R": connection restored', timeout=20)
    assert host_availability(server_db, 20500)[0] == 1

    s.stop()
    assert s.ipc_left() == set()
