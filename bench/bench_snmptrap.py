#!/usr/bin/python3
"""Trap intake: a trap file of 100,000 records (one line each, from 100 sender addresses,
each the SNMP interface of a host with one "snmptrap" item) read by the SNMP trapper of
a release server until every trap is a row in history_str, timed from the trapper's first
read (it looks at the file once a second) and from the write; in the same run the same
100,000 values pushed through "sender data" to 100 trapper items (requests of 250
values, one at a time, as the sender does) until every value is a row.  Values per
second for both and their ratio.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_snmptrap.py [--records N] [--hosts N] [--rounds N]
(the figures are the medians of the rounds: this machine is shared)
"""

import argparse
import os
import sys
import tempfile
import time

from vrl_bench import HERE, seeded_server

sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "peers"))
import vrl_db  # noqa: E402
from sender import exchange, frame, record, sender_message  # noqa: E402

BATCH = 250
CONFIG = ("StartPollers=1\nStartTrappers=1\nStartPingers=0\nStartHTTPPollers=0\nStartDiscoverers=0\n"
          "StartProxyPollers=0\nCacheSize=128M\nHistoryCacheSize=256M\nHistoryIndexCacheSize=64M\n"
          "ValueCacheSize=0\nTimeout=3\nLogSlowQueries=0\nStartSNMPTrapper=1\nSNMPTrapperFile=%s\n")


def seed(db, hosts):
    sql = []
    for h in range(hosts):
        trap_host, sender_host = 100000 + h, 200000 + h
        sql.append("insert into hosts (hostid,host,name,status) values (%d,'trap-%d','trap-%d',0),"
                   "(%d,'send-%d','send-%d',0);" % (trap_host, h, h, sender_host, h, h))
        sql.append("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
                   " values (%d,%d,1,2,1,'10.3.%d.%d','','161');" % (trap_host, trap_host, h // 250, h % 250 + 1))
        sql.append("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,"
                   "status) values (%d,%d,%d,17,'t','snmptrap',1,0,90,365,0),"
                   "(%d,%d,null,2,'s','trap.value',1,0,90,365,0);"
                   % (trap_host, trap_host, trap_host, sender_host, sender_host))
    vrl_db.run_sql("".join(sql), db)


def rows(db, low, high):
    return int(vrl_db.run_sql("select count(*) from history_str where itemid>=%d and itemid<%d" % (low, high),
                              db)[0][0])


def wait_rows(db, low, high, count):
    deadline = time.time() + 600
    while rows(db, low, high) < count:
        if time.time() > deadline:
            raise RuntimeError("not every value became a row")
        time.sleep(0.05)
    return time.time()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--hosts", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        trap_file = os.path.join(folder, "traps.tmp")
        with seeded_server("bench_snmptrap", os.path.join(folder, "server"), CONFIG % trap_file,
                           lambda db: seed(db, args.hosts)) as (server, db):
            trap_rates, write_rates, sender_rates = [], [], []
            for r in range(args.rounds):
                data = "".join("12:00:00 VRLTRAP 10.3.%d.%d trap value %d\n"
                               % ((i % args.hosts) // 250, (i % args.hosts) % 250 + 1, i) for i in range(args.records))
                before = int(vrl_db.run_sql("select snmp_lastsize from globalvars", db)[0][0])
                start = time.time()
                with open(trap_file, "a") as f:
                    f.write(data)
                # the trapper looks at the file once a second: its first read ends that wait
                while int(vrl_db.run_sql("select snmp_lastsize from globalvars", db)[0][0]) == before:
                    time.sleep(0.01)
                first_read = time.time()
                done = wait_rows(db, 100000, 200000, args.records * (r + 1))
                trap_rates.append(args.records / (done - first_read))
                write_rates.append(args.records / (done - start))

                messages = []
                for b in range(0, args.records, BATCH):
                    messages.append(frame(sender_message([record("send-%d" % (i % args.hosts), "trap.value",
                                                                 "trap value %d" % i)
                                                          for i in range(b, min(b + BATCH, args.records))])))
                start = time.time()
                for m in messages:
                    exchange(m, port=server.port)
                done = wait_rows(db, 200000, 300000, args.records * (r + 1))
                sender_rates.append(args.records / (done - start))
                print("round %d: trap file %.0f values/s from the trapper's first read (%.0f from the write),"
                      " sender data %.0f values/s" % (r + 1, trap_rates[-1], write_rates[-1], sender_rates[-1]))

            trap, write, sender = (sorted(x)[len(x) // 2] for x in (trap_rates, write_rates, sender_rates))
            print("median of %d rounds of %d values: trap file %.0f values/s from the trapper's first read,"
                  " %.0f values/s from the write; sender data (%d requests of %d) %.0f values/s"
                  % (args.rounds, args.records, trap, write, (args.records + BATCH - 1) // BATCH, BATCH, sender))
            print("ratio trap file/sender data: %.2f from the first read (target at least 0.8), %.2f from the write"
                  % (trap / sender, write / sender))


if __name__ == "__main__":
    main()
