#!/usr/bin/python3
"""Database-monitor throughput through ODBC, beside unixODBC's isql.

1,000 db.odbc.select items of one host, each running "select N" through a data source
name of odbc-mariadb on the test MariaDB, all due at once (a 1-second interval) and polled
by the default number of pollers (StartPollers=5) of a release server; the figure is the
time from the first value to the first value of the last item (the clocks of the
history_uint rows).  Each check opens its own connection, so in the same run isql runs
the same statements the same way: 5 processes at a time, one isql (one connection) per
statement.  Values per second for both and their ratio (target at least 0.8).  For
scale, the figure of 5 isql sessions that each send their share of the statements over
one connection is printed as well.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR;
. DIR/env) and a release build with -DVRL_BENCH=ON (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_odbc.py [--items N]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if not os.environ.get("VRL_BUILD_DIR"):
    os.environ["VRL_BUILD_DIR"] = os.path.join(HERE, "..", "build", "release")

import vrl_db  # noqa: E402
from vrl_daemon import VrlServer  # noqa: E402

POLLERS = 5
CONFIG = ("StartPollers=%d\nStartTrappers=1\nStartPingers=0\nStartHTTPPollers=0\nStartDiscoverers=0\n"
          "StartProxyPollers=0\nCacheSize=64M\nHistoryCacheSize=32M\nValueCacheSize=0\nTimeout=10\n"
          "LogSlowQueries=0\n" % POLLERS)


def first_round(db, items, table):
    """Values per second of the first round: every item's first value, from the first to the last."""
    deadline = time.time() + 300
    while int(vrl_db.run_sql("select count(distinct itemid) from %s" % table, db)[0][0]) < items:
        if time.time() > deadline:
            raise RuntimeError("not every item got a value")
        time.sleep(0.5)
    firsts = sorted(int(c) + int(n) / 1e9 for c, n in vrl_db.run_sql(
        "select h.clock,min(h.ns) from %s h,(select itemid,min(clock) clock from %s group by itemid) f"
        " where h.itemid=f.itemid and h.clock=f.clock group by h.itemid" % (table, table), db))
    return (items - 1) / (firsts[-1] - firsts[0])


def threads_rate(items, worker):
    """Values per second of POLLERS threads running worker(0) .. worker(POLLERS - 1), each
    its share of the items; the error of any of them ends the run."""
    errors = []

    def run(first):
        try:
            worker(first)
        except Exception as e:  # noqa: BLE001 (reported by the caller)
            errors.append(e)

    threads = [threading.Thread(target=run, args=(n,)) for n in range(POLLERS)]
    start = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return items / (time.time() - start)


def server_rate(args, folder, db, env):
    server = None
    try:
        sql = ("insert into hosts (hostid,host,name,status) values (100,'db','db',0);"
               "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
               " values (100,100,1,1,1,'127.0.0.1','','10050');")
        rows = ",".join("(%d,100,100,11,'select','db.odbc.select[%d,maria]',3,1,90,0,0,'select %d','%s','%s')"
                        % (1000 + i, i, i, env["user"], env["password"]) for i in range(args.items))
        sql += ("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,"
                "status,params,username,password) values %s;" % rows)
        vrl_db.run_sql(sql, db)
        os.makedirs(folder, exist_ok=True)
        server = VrlServer(folder, db, CONFIG)
        server.start()
        rate = first_round(db, args.items, "history_uint")
        errors = int(vrl_db.run_sql("select count(*) from items where state=1", db)[0][0])
        server.stop()
        server = None
        if errors:
            raise RuntimeError("%d items not supported" % errors)
        return rate
    finally:
        if server is not None:
            server.kill_all()


def isql_rate(args, env, per_statement):
    """isql, POLLERS processes at a time, over the items' statements: one isql per statement,
    or one session each."""
    def per_statement_worker(first):
        for i in range(first, args.items, POLLERS):
            out = subprocess.run(["isql", "-b", "-d|", "maria", env["user"], env["password"]],
                                 input="select %d\n" % i, stdout=subprocess.PIPE, text=True, check=True).stdout
            if out.strip() != str(i):
                raise RuntimeError(out)

    def session_worker(first):
        proc = subprocess.Popen(["stdbuf", "-oL", "isql", "-b", "-d|", "maria", env["user"], env["password"]],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        try:
            for i in range(first, args.items, POLLERS):
                proc.stdin.write("select %d\n" % i)
                proc.stdin.flush()
                # one line: the value (delimited output prints nothing else)
                if proc.stdout.readline().strip() != str(i):
                    raise RuntimeError("isql answered otherwise")
        finally:
            proc.stdin.close()
            proc.wait()

    return threads_rate(args.items, per_statement_worker if per_statement else session_worker)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, default=1000)
    args = parser.parse_args()
    env = vrl_db.db_env()
    db = vrl_db.unique_name("bench_odbc")
    vrl_db.create_database(db)
    try:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "odbc.ini"), "w") as f:
                f.write("[maria]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\nServer=%s\nPort=%s\n"
                        "Database=%s\n" % (env["host"] or "127.0.0.1", env["port"], db))
            open(os.path.join(folder, "odbcinst.ini"), "w").close()
            os.environ["ODBCINI"] = os.path.join(folder, "odbc.ini")
            os.environ["ODBCSYSINI"] = folder
            server = server_rate(args, os.path.join(folder, "server"), db, env)
            print("server: %d db.odbc.select items, %d pollers: %.0f values/s" % (args.items, POLLERS, server))
            isql = isql_rate(args, env, True)
            print("isql: the same statements, %d processes, one connection each: %.0f values/s" % (POLLERS, isql))
            print("ratio server/isql: %.2f (target at least 0.8)" % (server / isql))
            sessions = isql_rate(args, env, False)
            print("isql: %d sessions, every statement on the session's one connection: %.0f values/s"
                  % (POLLERS, sessions))
    finally:
        vrl_db.drop_database(db)


if __name__ == "__main__":
    main()
