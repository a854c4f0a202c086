#!/usr/bin/python3
"""Poller throughput and lateness against a fast fake passive agent (bench_fake_agent).

1. Throughput: 20,000 agent items on 200 hosts, all due at once (a 1-second interval),
   polled by the default number of pollers (StartPollers=5) of a release server; the
   figures are the time from the agent's first request to its first request for the last
   item not asked for before, and to the moment every item has a row in history_uint
   (which adds the history syncers' wait of up to a second).  Alongside, the plain client of bench_fake_agent does the same
   20,000 connect/send/receive exchanges with the same number of processes (5).  Items per
   second for both and their ratio.
2. Lateness: the same items at a 30-second interval, steady for --steady seconds after
   the first period; every history row's clock against the item's due time (the due
   times of an item lie on the seconds congruent to its id modulo 30).  The largest and
   the 99th percentile lateness.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build with -DVRL_BENCH=ON (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_poller.py [--items N] [--hosts N] [--steady S]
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
          "StartProxyPollers=0\nCacheSize=128M\nHistoryCacheSize=64M\nHistoryIndexCacheSize=16M\n"
          "ValueCacheSize=0\nTimeout=3\nLogSlowQueries=0\n" % POLLERS)


class Agent:
    def __init__(self, keys=0):
        self.proc = subprocess.Popen([os.path.join(os.environ["VRL_BUILD_DIR"], "bench", "bench_fake_agent"),
                                      "serve", str(keys)], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])
        self.first = None
        self.all = None
        self.served = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            word, value = line.split()
            if word == "first":
                self.first = float(value)
            elif word == "all":
                self.all = float(value)
            elif word == "served":
                self.served = int(value)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def seed(db, hosts, items, delay, port):
    per_host = items // hosts
    sql = []
    for h in range(hosts):
        hostid = 100000 + h
        sql.append("insert into hosts (hostid,host,name,status) values (%d,'bench-%d','bench-%d',0);"
                   "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
                   " values (%d,%d,1,1,1,'127.0.0.1','','%d');" % (hostid, h, h, hostid, hostid, port))
        rows = ",".join("(%d,%d,%d,0,'ping','agent.ping[%d]',3,%d,90,365,0)"
                        % (1000000 + h * per_host + i, hostid, hostid, 1000000 + h * per_host + i, delay)
                        for i in range(per_host))
        sql.append("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,"
                   "status) values %s;" % rows)
    vrl_db.run_sql("".join(sql), db)


def distinct_items(db):
    return int(vrl_db.run_sql("select count(distinct itemid) from history_uint", db)[0][0])


def run_server(folder, db):
    os.makedirs(folder, exist_ok=True)
    s = VrlServer(folder, db, CONFIG)
    s.start()
    return s


def throughput(args, folder):
    db = vrl_db.unique_name("bench_poller")
    vrl_db.create_database(db)
    agent = Agent(args.items)
    server = None
    try:
        seed(db, args.hosts, args.items, 1, agent.port)
        server = run_server(folder, db)
        deadline = time.time() + 300
        while distinct_items(db) < args.items:
            if time.time() > deadline:
                raise RuntimeError("not every item got a value")
            time.sleep(0.2)
        done = time.time()
        server.stop()
        server = None
        polled = agent.all - agent.first
        elapsed = done - agent.first
        print("server: %d items polled in %.2f s: %.0f items/s; every value a row after %.2f s: %.0f items/s"
              % (args.items, polled, args.items / polled, elapsed, args.items / elapsed))
    finally:
        if server is not None:
            server.kill_all()
        agent.stop()
        vrl_db.drop_database(db)

    agent = Agent()
    try:
        out = subprocess.run([os.path.join(os.environ["VRL_BUILD_DIR"], "bench", "bench_fake_agent"), "client",
                              str(agent.port), str(args.items), str(POLLERS)], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
        plain = float(out.split("rate")[1].split()[0])
        print("plain client: %d exchanges with %d processes: %.0f items/s" % (args.items, POLLERS, plain))
    finally:
        agent.stop()
    print("ratio server/plain: %.2f polled, %.2f as rows (target at least 0.6)"
          % (args.items / polled / plain, args.items / elapsed / plain))


def lateness(args, folder):
    db = vrl_db.unique_name("bench_poller_late")
    vrl_db.create_database(db)
    agent = Agent()
    server = None
    try:
        seed(db, args.hosts, args.items, 30, agent.port)
        server = run_server(folder, db)
        while agent.first is None:
            time.sleep(0.1)
        start = agent.first
        # the first period fills the schedule; the steady run follows it
        time.sleep(30 + args.steady + 5)
        server.stop()
        server = None
        rows = vrl_db.run_sql("select itemid,clock,ns from history_uint where clock>=%d and clock<%d"
                              % (int(start) + 30, int(start) + 30 + args.steady), db)
        late = sorted(((int(c) - int(i)) % 30) + int(n) / 1e9 for i, c, n in rows)
        expected = args.items * args.steady // 30
        print("lateness: %d values in a steady run of %d s (%d expected at 30 s): largest %.3f s, 99th"
              " percentile %.3f s, median %.3f s (target: largest under 2 s)"
              % (len(late), args.steady, expected, late[-1], late[int(len(late) * 0.99)], late[len(late) // 2]))
    finally:
        if server is not None:
            server.kill_all()
        agent.stop()
        vrl_db.drop_database(db)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, default=20000)
    parser.add_argument("--hosts", type=int, default=200)
    parser.add_argument("--steady", type=int, default=60)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        throughput(args, os.path.join(folder, "t"))
        lateness(args, os.path.join(folder, "l"))


if __name__ == "__main__":
    main()
