#!/usr/bin/python3
"""ICMP pinger throughput against fping run directly.

2,000 icmpping items (three packets, fping's own defaults otherwise) on 2,000 loopback
addresses, all due at once, answered by the default number of pingers (StartPingers=1) of
a release server.  The server's figure is the time from the first group's ping (the
earliest value's time stamp) to the moment every item has a row in history_uint (which
adds the history syncer's wait of up to a second).  Alongside, the same fping program
pings the same 2,000 addresses with the same options ("-C3") in one run.  Targets per
second for both and their ratio.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env),
root (fping's raw sockets) and a release build (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_pinger.py [--targets N]
"""

import argparse
import os
import subprocess
import tempfile
import time

from vrl_bench import seeded_server

import vrl_db  # noqa: E402

FPING = "/usr/bin/fping"
CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=1\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nCacheSize=64M\nHistoryCacheSize=32M\nValueCacheSize=0\n"
          "LogSlowQueries=0\nFpingLocation=%s\nFping6Location=/usr/bin/fping6\n" % FPING)


def addresses(n):
    return ["127.1.%d.%d" % (i // 250, i % 250 + 1) for i in range(n)]


def seed(db, targets):
    rows = ",".join("(%d,100000,100000,3,'ping','icmpping[%s]',3,1,90,365,0)" % (1000000 + i, a)
                    for i, a in enumerate(targets))
    vrl_db.run_sql("insert into hosts (hostid,host,name,status) values (100000,'bench','bench',0);"
                   "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
                   " values (100000,100000,1,1,1,'127.0.0.1','','10050');"
                   "insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,"
                   "status) values %s;" % rows, db)


def server_run(folder, targets):
    with seeded_server("bench_pinger", folder, CONFIG, lambda db: seed(db, targets)) as (_, db):
        deadline = time.time() + 900
        while int(vrl_db.run_sql("select count(distinct itemid) from history_uint", db)[0][0]) < len(targets):
            if time.time() > deadline:
                raise RuntimeError("not every item got a value")
            time.sleep(0.2)
        done = time.time()
        first = vrl_db.run_sql("select clock,ns from history_uint order by clock,ns limit 1", db)[0]
        up = int(vrl_db.run_sql("select count(distinct itemid) from history_uint where value=1", db)[0][0])
    return done - (int(first[0]) + int(first[1]) / 1e9), up


def direct_run(folder, targets):
    path = os.path.join(folder, "targets")
    with open(path, "w") as f:
        f.write("".join(a + "\n" for a in targets))
    start = time.time()
    with open(path) as f:
        out = subprocess.run([FPING, "-C3"], stdin=f, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    elapsed = time.time() - start
    summaries = [line for line in out.splitlines() if " : " in line and "[" not in line]
    return elapsed, len(summaries)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--targets", type=int, default=2000)
    args = parser.parse_args()
    targets = addresses(args.targets)
    with tempfile.TemporaryDirectory() as folder:
        server, up = server_run(os.path.join(folder, "s"), targets)
        direct, summaries = direct_run(folder, targets)
    print("server: %d icmpping items (%d answered 1) in %.2f s: %.1f targets/s" % (len(targets), up, server,
                                                                                   len(targets) / server))
    print("fping directly: %d targets (%d summaries) with -C3 in %.2f s: %.1f targets/s"
          % (len(targets), summaries, direct, len(targets) / direct))
    print("ratio server/direct: %.2f (target at least 0.8)" % (direct / server))


if __name__ == "__main__":
    main()
