#!/usr/bin/python3
"""Web scenario throughput against curl's command-line tool.

500 one-step scenarios, each fetching its own page of a local nginx, all due at once, run
by the default number of HTTP pollers (StartHTTPPollers=1) of a release server.  The
server's figure is the time from the start of the first step (its time stamp less its
response time) to the time stamp of the last step.  Alongside, with the same number of
processes (one), curl fetches the same 500 pages: as 500 runs of the tool one after the
other (a new connection per page, as the scenarios have a session each), as one run of
the tool given all 500 addresses (one connection for all), and as one run with a new
connection per page ("Connection: close").  Scenarios per
second for each and the ratios, and the memory of the HTTP poller after the run: its peak
resident size (VmHWM, the caches' shared memory it touched included) and the private part
of what it holds then (RssAnon).

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_web.py [--scenarios N]
"""

import argparse
import os
import subprocess
import tempfile
import time

from vrl_bench import seeded_server

import vrl_db  # noqa: E402
from vrl_common import free_port  # noqa: E402
from vrl_peers import Peers  # noqa: E402

HTTPPOLLERS = 1
CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=%d\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nCacheSize=64M\nHistoryCacheSize=32M\nValueCacheSize=0\n"
          "LogSlowQueries=0\n" % HTTPPOLLERS)


def seed(db, urls):
    sql = ["insert into hosts (hostid,host,name,status) values (100000,'bench','bench',0);"]
    tests, steps, items, stepitems = [], [], [], []
    for i, url in enumerate(urls):
        t, s, item = 100000 + i, 200000 + i, 300000 + i
        tests.append("(%d,'web %d',0,3600,0,100000)" % (t, i))
        steps.append("(%d,%d,'page',1,'%s',15,'200')" % (s, t, url))
        items.append("(%d,100000,9,'code %d','web.code[%d]',3,60,90,365,0)" % (item, i, i))
        items.append("(%d,100000,9,'time %d','web.time[%d]',0,60,90,365,0)" % (item + 100000, i, i))
        stepitems.append("(%d,%d,%d,0)" % (item, s, item))
        stepitems.append("(%d,%d,%d,1)" % (item + 100000, s, item + 100000))
    sql.append("insert into httptest (httptestid,name,nextcheck,delay,status,hostid) values %s;" % ",".join(tests))
    sql.append("insert into httpstep (httpstepid,httptestid,name,no,url,timeout,status_codes) values %s;"
               % ",".join(steps))
    sql.append("insert into items (itemid,hostid,type,name,key_,value_type,delay,history,trends,status) values %s;"
               % ",".join(items))
    sql.append("insert into httpstepitem (httpstepitemid,httpstepid,itemid,type) values %s;" % ",".join(stepitems))
    vrl_db.run_sql("".join(sql), db)


def poller_memory(server):
    """VmHWM and RssAnon of the first HTTP poller in MiB"""
    values = {}
    for pid in server.workers_of("http poller")[:1]:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("VmHWM", "RssAnon"):
                    values[name] = int(rest.split()[0]) / 1024.0
    return values


def server_run(folder, urls):
    with seeded_server("bench_web", folder, CONFIG, lambda db: seed(db, urls)) as (server, db):
        deadline = time.time() + 600
        while int(vrl_db.run_sql("select count(distinct itemid) from history_uint", db)[0][0]) < len(urls):
            if time.time() > deadline:
                raise RuntimeError("not every scenario got a value")
            time.sleep(0.2)
        rows = vrl_db.run_sql("select clock,ns,value from history_uint order by clock,ns", db)
        first = rows[0]
        # the first step began its response time before its time stamp
        took = float(vrl_db.run_sql("select value from history where clock=%s and ns=%s" % (first[0], first[1]),
                                    db)[0][0])
        memory = poller_memory(server)
    ok = sum(1 for _, _, v in rows if v == "200")
    started = int(first[0]) + int(first[1]) / 1e9 - took
    return rows[-1], started, ok, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenarios", type=int, default=500)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        peers = Peers(os.path.join(folder, "peers"))
        os.makedirs(peers.folder)
        try:
            port = free_port()
            pages = os.path.join(folder, "pages")
            os.makedirs(pages)
            for i in range(args.scenarios):
                with open(os.path.join(pages, "p%d.html" % i), "w") as f:
                    f.write("<html><body>page %d</body></html>\n" % i)
            peers.nginx([(port, "location / { root %s; }" % pages)])
            urls = ["http://127.0.0.1:%d/p%d.html" % (port, i) for i in range(args.scenarios)]

            last, started, ok, memory = server_run(os.path.join(folder, "s"), urls)
            server = int(last[0]) + int(last[1]) / 1e9 - started

            start = time.time()
            for url in urls:
                subprocess.run(["curl", "-s", "-o", "/dev/null", "-A", "Vorlan", url], check=True)
            runs = time.time() - start

            start = time.time()
            subprocess.run(["curl", "-s", "-A", "Vorlan"] + [a for u in urls for a in ("-o", "/dev/null", u)],
                           check=True)
            one = time.time() - start

            start = time.time()
            subprocess.run(["curl", "-s", "-A", "Vorlan", "-H", "Connection: close"] +
                           [a for u in urls for a in ("-o", "/dev/null", u)], check=True)
            close = time.time() - start
        finally:
            peers.stop()

    n = args.scenarios
    print("server: %d one-step scenarios (%d answered 200) with %d HTTP poller(s) in %.3f s: %.0f scenarios/s"
          % (n, ok, HTTPPOLLERS, server, n / server))
    print("curl, %d runs of the tool one after the other: %.3f s: %.0f pages/s" % (n, runs, n / runs))
    print("curl, one run of the tool for all %d pages: %.3f s: %.0f pages/s" % (n, one, n / one))
    print("curl, one run of the tool for all %d pages, a new connection for each: %.3f s: %.0f pages/s"
          % (n, close, n / close))
    print("ratio server/curl runs: %.2f; server/one curl run: %.2f (target at least 0.5); server/one curl run"
          " without keep-alive: %.2f" % (runs / server, one / server, close / server))
    print("HTTP poller memory: peak %.1f MiB resident (VmHWM), %.1f MiB private after the run (RssAnon)"
          % (memory.get("VmHWM", 0), memory.get("RssAnon", 0)))


if __name__ == "__main__":
    main()
