#!/usr/bin/python3
"""Alert rows per second written by the escalator, next to the same rows inserted by the
mariadb client in the same run.

1. The server (release build, the default one escalator, collecting workers off, the
   alerter's pass far away) starts on a database with 10,000 triggers in PROBLEM, their
   events, and one action whose only step sends its default message ({TRIGGER.NAME},
   {HOST.NAME}, {TRIGGER.SEVERITY}, {EVENT.ID}, {EVENT.DATE}, {EVENT.TIME}) to two users
   with read permission and one medium each.  Then the 10,000 due escalation rows are
   inserted at once; the figure is the rows written per second from the first alert rows
   seen until every alert row is written (20,000) and every escalation is gone: the
   escalator's wait of up to 3 seconds is left out, and with it the rows written at
   once with the first (the escalator writes the rows of a batch of escalations
   together).  The time from the insert is shown too.
2. The same 20,000 alert rows (as the escalator wrote them) are inserted into a copy of
   the table by the mariadb client from an SQL file of multi-row inserts of 1,000 rows.
   The ratio is the escalator's rows per second over the client's.
The escalator's memory: its peak resident size (VmHWM, which counts the pages of the
shared caches it touched) and the peak of its private pages (RssAnon, sampled every 20 ms).
With --runs N the whole run is repeated N times and the median ratio is printed last.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release).  Usage:
bench/bench_escalator.py [--escalations N] [--runs N]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

from vrl_bench import MemoryWatcher, seeded_server
import vrl_db  # noqa: E402
from vrl_actions import Config  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=1\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nSenderFrequency=3600\n"
          "CacheSize=67108864\n")

HOSTS = 100
FIRST_EVENTID = 1000000


def seed(db, n):
    c = Config(1000)
    group = c.group("Bench hosts")
    readers = c.user_group("Bench readers", rights=[(group, 2)])
    users = [c.user("user%d" % i, [readers]) for i in range(2)]
    mediatype = c.media_type()
    for i, userid in enumerate(users):
        c.media(userid, mediatype, "user%d@bench.test" % i)
    hosts = [c.host("bench-host-%d" % h, [group], visible="Bench host %d" % h) for h in range(HOSTS)]
    c.run(db)

    action = c.action("Bench action", subject="Problem: {TRIGGER.NAME}",
                      message="Host: {HOST.NAME}\nSeverity: {TRIGGER.SEVERITY}\nEvent: {EVENT.ID}\n"
                              "Time: {EVENT.DATE} {EVENT.TIME}")
    c.message(action, users=users)
    c.run(db)

    sql, now = [], int(time.time()) - 600
    items, triggers, functions, events = [], [], [], []
    for j in range(n):
        itemid = triggerid = 2000000 + j
        items.append("(%d,%d,'load[%d]','load %d',2,0,0,90,365,0)" % (itemid, hosts[j % HOSTS], j, j))
        triggers.append("(%d,'{%d}>5','Load %d on {HOST.NAME}',0,1,0,%d,0)" % (triggerid, triggerid, j, j % 6))
        functions.append("(%d,%d,%d,'last','0')" % (triggerid, itemid, triggerid))
        events.append("(%d,0,0,%d,%d,0,1)" % (FIRST_EVENTID + j, triggerid, now))
    for table, columns, rows in (
            ("items", "itemid,hostid,key_,name,type,value_type,delay,history,trends,status", items),
            ("triggers", "triggerid,expression,description,status,value,state,priority,type", triggers),
            ("functions", "functionid,itemid,triggerid,function,parameter", functions),
            ("events", "eventid,source,object,objectid,clock,ns,value", events)):
        for k in range(0, len(rows), 1000):
            sql.append("insert into %s (%s) values %s;" % (table, columns, ",".join(rows[k:k + 1000])))
    vrl_db.run_sql("".join(sql), db)
    return action


def count(db, table):
    return int(vrl_db.run_sql("select count(*) from %s" % table, db)[0][0])


def poll(db, done, timeout, what):
    """Polls the alert and escalation counts until done(alerts, escalations): the time
    right after the answer that was done, and the number of alert rows then."""
    end = time.time() + timeout
    while time.time() < end:
        alerts, escalations = (int(v) for v in vrl_db.run_sql(
            "select (select count(*) from alerts),(select count(*) from escalations)", db)[0])
        at = time.time()
        if done(alerts, escalations):
            return at, alerts
        time.sleep(0.01)
    raise AssertionError("timed out waiting for %s" % what)


def escalator_run(server, db, action, n):
    """Seconds from the insert of the due escalations until every alert row is written and
    every escalation is gone; and the rows written after the first ones were seen, with
    their seconds (the escalator's wait of up to 3 seconds left out; the escalator writes
    its rows a batch at a time, so the first batch is left out with it)."""
    rows = ",".join("(%d,%d,%d,%d,0,0,0)" % (j + 1, action, 2000000 + j, FIRST_EVENTID + j) for j in range(n))
    vrl_db.run_sql("insert into escalations (escalationid,actionid,triggerid,eventid,nextcheck,esc_step,status)"
                   " values %s;" % rows, db)
    t0 = time.time()
    t1, first = poll(db, lambda alerts, escalations: 0 < alerts, 60, "the first alert row")
    t2, _ = poll(db, lambda alerts, escalations: 2 * n == alerts and 0 == escalations, 3600, "every alert row")
    return t2 - t0, 2 * n - first, t2 - t1


def client_run(folder, db):
    """Seconds the client takes to insert the escalator's rows into a copy of the table."""
    columns = "alertid,actionid,eventid,userid,clock,mediatypeid,sendto,subject,message,status,retries,error,esc_step,alerttype"
    rows = vrl_db.run_sql("select %s from alerts order by alertid" % columns, db)
    vrl_db.run_sql("create table alerts_copy like alerts;", db)

    def lit(v):
        if v is None:
            return "null"
        return "'%s'" % v.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n")

    path = os.path.join(folder, "alerts.sql")
    with open(path, "w") as f:
        for k in range(0, len(rows), 1000):
            f.write("insert into alerts_copy (%s) values %s;\n" % (
                columns, ",".join("(%s)" % ",".join(lit(v) for v in r) for r in rows[k:k + 1000])))
    with open(path, "rb") as f:
        t0 = time.time()
        subprocess.run(vrl_db.mariadb_command(db), stdin=f, env=vrl_db.client_env(), check=True)
        seconds = time.time() - t0
    assert count(db, "alerts_copy") == len(rows)
    return len(rows), seconds


def one_run(escalations):
    """One seeded server and client run: (seconds with the escalator's wake-up, rows
    written after the first ones, their seconds, rows of the client, client seconds, the
    escalator's memory watcher)."""
    seeded = {}

    def seed_db(db):
        seeded["action"] = seed(db, escalations)

    with tempfile.TemporaryDirectory(prefix="bench_escalator_") as folder:
        with seeded_server("bench_escalator", os.path.join(folder, "server"), CONFIG, seed_db) as (server, db):
            watcher = MemoryWatcher(server.workers_of("escalator")[0])
            watcher.start()
            total, written, escalator = escalator_run(server, db, seeded["action"], escalations)
            watcher.running = False
            watcher.join()
            rows, client = client_run(folder, db)
    return total, written, escalator, rows, client, watcher


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--escalations", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()

    ratios = []
    for _ in range(args.runs):
        total, written, escalator, rows, client, watcher = one_run(args.escalations)
        ratio = (written / escalator) / (rows / client)
        ratios.append(ratio)
        print("escalator: %d escalations, %d alert rows; %d rows in %.2f s after the first ones: %.0f rows/s;"
              " all in %.2f s with the escalator's wake-up" % (args.escalations, rows, written, escalator,
                                                               written / escalator, total))
        print("escalator memory: peak %.1f MiB resident (VmHWM, with %.1f MiB of shared caches at the end),"
              " peak %.1f MiB private (RssAnon)" % (watcher.last.get("VmHWM", 0), watcher.last.get("RssShmem", 0),
                                                   watcher.peak.get("RssAnon", 0)))
        print("client:    %d alert rows in %.2f s: %.0f rows/s" % (rows, client, rows / client))
        print("ratio escalator/client: %.3f" % ratio)
    if 1 < args.runs:
        print("median ratio escalator/client over %d runs: %.3f" % (args.runs, statistics.median(ratios)))


if __name__ == "__main__":
    main()
