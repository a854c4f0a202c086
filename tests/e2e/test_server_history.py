"""Values on their way through the running server: pushed by a sender to a trapper, kept
in the history cache and written by the history syncers within about a second; values
still in the cache when the server stops (the history syncers held still) are written by
the shutdown's flush, with their trends, whether the stop was asked for with SIGTERM or
came from a worker that died; nothing of the server's shared memory is left."""

import os
import re
import signal
import sys
import time

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=2\nStartEscalators=1\n")

HOST = "history-host"
# value type: (item id, key, table, values)
ITEMS = {
    0: (30700, "trap.float", "history", ["1.5", "2.25", "-3"]),
    1: (30701, "trap.str", "history_str", ["a", "b c", "ü"]),
    2: (30702, "trap.log", "history_log", ["line one", "line two", "line three"]),
    3: (30703, "trap.uint", "history_uint", ["1", "20", "300"]),
    4: (30704, "trap.text", "history_text", ["x" * 300, "y", "z"]),
}


@pytest.fixture(scope="module", autouse=True)
def items(server_db):
    sql = "insert into hosts (hostid,host,name,status) values (10700,'%s','%s',0);" % (HOST, HOST)
    for value_type, (itemid, key, _, _) in ITEMS.items():
        sql += ("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                " values (%d,10700,'%s','%s',2,%d,0,90,365,0);" % (itemid, key, key, value_type))
    vrl_db.run_sql(sql, server_db)


def clear_history(db):
    vrl_db.run_sql("".join("delete from %s;" % t for t in
                           ("history", "history_str", "history_log", "history_uint", "history_text",
                            "trends", "trends_uint")), db)


def push_all(server, clock):
    records = []
    for _, key, _, values in ITEMS.values():
        for i, value in enumerate(values):
            records.append(sender.record(HOST, key, value, clock=clock + i, ns=i))
    reply = sender.send_values(records, port=server.port)
    assert sender.summary(reply) == (len(records), 0, len(records)), reply


def stored(db):
    """{table: [(itemid, clock, ns, value)]} of every history table."""
    out = {}
    for itemid, _, table, _ in ITEMS.values():
        out[table] = vrl_db.run_sql("select itemid,clock,ns,value from %s order by clock,ns" % table, db)
    return out


def expected(clock):
    return {table: [(str(itemid), str(clock + i), str(i), _norm(table, v)) for i, v in enumerate(values)]
            for itemid, _, table, values in ITEMS.values()}


def _norm(table, value):
    if table == "history":
        return "%.4f" % float(value)
    return value


def normalise(rows):
    return {table: [(i, c, n, "%.4f" % float(v) if table == "history" else v) for i, c, n, v in r]
            for table, r in rows.items()}


def test_history_syncers_write_pushed_values(make_server, server_db):
    clear_history(server_db)
    s = make_server(CONFIG)
    s.start()
    s.wait_started()
    clock = int(time.time()) - 100
    push_all(s, clock)
    # the history syncers sleep a second when idle: the values are there soon after, and
    # for the next second a title tells how many a syncer wrote
    synced = re.compile(r"^history syncer #[12] \[synced ([1-9]\d*) items in \d+\.\d{6} sec, idle 1 sec\]$")
    wait_for(lambda: any(synced.match(t) for t in s.workers().values()), 10, "a title with synced values")
    wait_for(lambda: normalise(stored(server_db)) == expected(clock), 10, "the values in the history tables")
    s.stop()
    assert s.ipc_left() == set()


@pytest.mark.parametrize("how", ["sigterm", "dead worker"])
def test_the_shutdown_flushes_cached_values(make_server, server_db, how):
    clear_history(server_db)
    s = make_server(CONFIG)
    s.start(foreground=True)
    s.wait_started()
    syncers = s.workers_of("history syncer")
    assert len(syncers) == 2

    # hold the history syncers while they sleep, so that the values stay in the cache
    for pid in syncers:
        wait_for(lambda: s.workers()[pid].endswith(" idle 1 sec]"), what="an idle history syncer")
        os.kill(pid, signal.SIGSTOP)
    try:
        # minute 10 of an hour two hours ago: the three values of an item share an hour
        now = int(time.time())
        clock = now - now % 3600 - 7200 + 600
        push_all(s, clock)
        time.sleep(1.5)
        assert all(rows == [] for rows in stored(server_db).values())

        if how == "sigterm":
            assert s.stop(workers=False) == 0
        else:
            os.kill(s.workers_of("timer")[0], signal.SIGKILL)
            assert s.wait_stopped(workers=False) == 1
    finally:
        for pid in syncers:
            try:
                os.kill(pid, signal.SIGCONT)
            except OSError:
                pass

    assert normalise(stored(server_db)) == expected(clock)
    # the open trend hours are flushed too
    assert vrl_db.run_sql("select itemid,num,value_min,value_max from trends_uint", server_db) == [
        ("30703", "3", "1", "300")]
    messages = s.messages(s.pid)
    assert messages.index("syncing history data...") < messages.index("syncing history data done") \
        < messages.index("syncing trends data done") < len(messages) - 1
    assert messages[-1] == "Vorlan Server stopped. Vorlan 3.0.0 (revision 58460)."
    s.wait_stopped()
    assert s.ipc_left() == set()


def test_syncer_loops_run_on_their_own(make_server, server_db):
    """Without any runtime control the configuration syncer synchronises every
    "CacheUpdateFrequency" seconds, so an item made after the start is known soon after,
    and the self-monitoring process samples once a second."""
    s = make_server(CONFIG + "CacheUpdateFrequency=1\n")
    s.start()
    s.wait_started()
    syncer = s.workers_of("configuration syncer")[0]
    selfmon = s.workers_of("self-monitoring")[0]

    vrl_db.run_sql("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                   " values (30710,10700,'late','trap.late',2,3,0,90,365,0);", server_db)
    try:
        record = sender.record(HOST, "trap.late", "5")
        wait_for(lambda: sender.summary(sender.send_values([record], port=s.port)) == (1, 0, 1), 15,
                 "the new item accepted")
        synced = re.compile(r"^configuration syncer \[synced configuration in \d+\.\d{6} sec, idle 1 sec\]$")
        sampled = re.compile(r"^self-monitoring \[processed data in \d+\.\d{6} sec, idle 1 sec\]$")
        wait_for(lambda: synced.match(s.workers()[syncer]), 10, "the syncer's idle title")
        wait_for(lambda: sampled.match(s.workers()[selfmon]), 10, "the self-monitoring title")
        s.stop()
        assert s.ipc_left() == set()
    finally:
        vrl_db.run_sql("delete from items where itemid=30710;", server_db)


def test_a_value_at_the_end_of_the_time_range(make_server, server_db):
    """A value with the last clock a time stamp can hold, then a current one, of one
    unsigned item: the hour of the first is written as a trend and the server goes on."""
    clear_history(server_db)
    s = make_server(CONFIG)
    s.start(foreground=True)
    s.wait_started()
    workers = set(s.workers())
    itemid, key = ITEMS[3][0], ITEMS[3][1]
    now = int(time.time())

    for value, clock in (("5", 2147483647), ("6", now)):
        reply = sender.send_values([sender.record(HOST, key, value, clock=clock, ns=0)], port=s.port)
        assert sender.summary(reply) == (1, 0, 1), reply
        wait_for(lambda: (str(clock), value) in vrl_db.run_sql(
            "select clock,value from history_uint where itemid=%d" % itemid, server_db), 10, "the value at %d" % clock)

    wait_for(lambda: vrl_db.run_sql("select clock,num,value_avg from trends_uint where itemid=%d and"
                                    " clock=2147482800" % itemid, server_db) == [("2147482800", "1", "5")], 10,
             "the trend of the last hour")
    # a batch after the one that wrote the trend: the history syncers still work
    reply = sender.send_values([sender.record(HOST, key, "7", clock=now + 1, ns=0)], port=s.port)
    assert sender.summary(reply) == (1, 0, 1), reply
    wait_for(lambda: (str(now + 1), "7") in vrl_db.run_sql(
        "select clock,value from history_uint where itemid=%d" % itemid, server_db), 10, "a later value")
    assert set(s.workers()) == workers
    assert s.stop() == 0
    assert s.ipc_left() == set()
