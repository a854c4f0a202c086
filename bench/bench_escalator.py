#!/usr/bin/python3
"""Alert rows per second written by the escalator, next to the same rows inserted by the
mariadb client in the same run.

1. The server (release build, the default one escalator, collecting workers off, the
   alerter's pass far away) starts on a database with 10,000 triggers in PROBLEM, their
   events, and one action whose only step sends its default message ({TRIGGER.NAME},
   {HOST.NAME}, {TRIGGER.SEVERITY}, {EVENT.ID}, {EVENT.DATE}, {EVENT.TIME}) to two users
   with read permission and one medium each.  Then the 10,000 due escalation rows are
   inserted at once; the figure is the time from the first alert row until every alert row
   is written (20,000) and every escalation is gone (and the time from the insert).
2. The same 20,000 alert rows (as the escalator wrote them) are inserted into a copy of
   the table by the mariadb client from an SQL file of multi-row inserts of 1,000 rows.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release).  Usage:
bench/bench_escalator.py [--escalations N]
"""

import argparse
import os
import subprocess
import tempfile
import time

from vrl_bench import seeded_server
import vrl_db  # noqa: E402
from vrl_actions import Config  # noqa: E402
from vrl_daemon import wait_for  # noqa: E402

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


def escalator_run(server, db, action, n):
    """Seconds from the insert of the due escalations until every alert row is written, and
    from the first alert row on (without the escalator's wait of up to 3 seconds)."""
    rows = ",".join("(%d,%d,%d,%d,0,0,0)" % (j + 1, action, 2000000 + j, FIRST_EVENTID + j) for j in range(n))
    vrl_db.run_sql("insert into escalations (escalationid,actionid,triggerid,eventid,nextcheck,esc_step,status)"
                   " values %s;" % rows, db)
    t0 = time.time()
    wait_for(lambda: count(db, "alerts") > 0, 60, "the first alert row")
    t1 = time.time()
    wait_for(lambda: count(db, "alerts") == 2 * n and count(db, "escalations") == 0, 3600, "every alert row")
    t2 = time.time()
    return t2 - t0, t2 - t1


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--escalations", type=int, default=10000)
    args = parser.parse_args()

    seeded = {}

    def seed_db(db):
        seeded["action"] = seed(db, args.escalations)

    with tempfile.TemporaryDirectory(prefix="bench_escalator_") as folder:
        with seeded_server("bench_escalator", os.path.join(folder, "server"), CONFIG, seed_db) as (server, db):
            total, escalator = escalator_run(server, db, seeded["action"], args.escalations)
            rows, client = client_run(folder, db)

    print("escalator: %d escalations, %d alert rows in %.2f s from the first row: %.0f rows/s (%.0f escalations/s);"
          " %.2f s with the escalator's wake-up" % (args.escalations, rows, escalator, rows / escalator,
                                                    args.escalations / escalator, total))
    print("client:    %d alert rows in %.2f s: %.0f rows/s" % (rows, client, rows / client))
    print("ratio escalator/client: %.3f" % (client / escalator))


if __name__ == "__main__":
    main()
