#!/usr/bin/python3
"""Start-up and shutdown of the real server on a large database.

The database is the one of the configuration-cache benchmark (bench_dbconfig.cpp, the
same rows): 10,000 hosts with an agent interface, 200,000 items (20 per host, one of them
a trapper item), 100,000 triggers with their functions.  The server starts in the
foreground with its default worker counts; the figure is the time from the launch to the
start line of the last worker.  Then the history syncers are held (SIGSTOP), 1,000,000
values are pushed through the trappers into the history cache (100 per trapper item,
within one hour), and the server is stopped with SIGTERM: the figure is the time to the
end of the main process, with the flush of the history cache and of the trends inside it
taken from the log.  Alongside, the same rows (item, clock, ns, value) are written by one
mariadb client as multi-row INSERTs of 1,000 rows into an empty copy of the schema: the
flush's values per second against the client's rows per second.  The peak memory of the
main process is its VmHWM (with the part of it that is shared memory of the caches).

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a build (VRL_BUILD_DIR, default build/release) with vorlan_server and vorlan_schema.
Usage: bench/bench_startup.py [--values N]
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "peers"))
if not os.environ.get("VRL_BUILD_DIR"):
    os.environ["VRL_BUILD_DIR"] = os.path.join(HERE, "..", "build", "release")

import sender  # noqa: E402
import vrl_db  # noqa: E402
from vrl_daemon import VrlServer, wait_for  # noqa: E402
from vrl_bench import MemoryWatcher  # noqa: E402

HOSTS, ITEMS, TRIGGERS = 10000, 200000, 100000
KEYS = ["system.cpu.load[percpu,avg1]", "vm.memory.size[available]", "net.if.in[eth0]", "net.if.out[eth0]",
        "vfs.fs.size[/,pfree]", "proc.num[]", "agent.ping", "system.uptime", "kernel.maxproc",
        "system.swap.size[,free]"]
ITEM_TYPE_AGENT, ITEM_TYPE_TRAPPER, ITEM_TYPE_SNMPV2C = 0, 2, 4


def batches(head, rows, size=2000):
    for i in range(0, len(rows), size):
        yield head + ",".join(rows[i:i + size]) + ";\n"


def seed_sql():
    """The rows of bench_dbconfig.cpp's seed() as SQL text."""
    out = ["set foreign_key_checks=0;\n", "update config set refresh_unsupported=600;\n"]
    hosts, interfaces = [], []
    for h in range(1, HOSTS + 1):
        hosts.append("(%d,'host %d','Host %d',0,1)" % (h, h, h))
        interfaces.append("(%d,%d,1,1,1,'10.%d.%d.%d','host%d.example','10050')"
                          % (h, h, h // 65536, h // 256 % 256, h % 256, h))
    out += batches("insert into hosts (hostid,host,name,status,available) values ", hosts)
    out += batches("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values ", interfaces)
    items = []
    for i in range(1, ITEMS + 1):
        hostid, n = (i - 1) % HOSTS + 1, (i - 1) // HOSTS
        key = KEYS[n % 10] if n < 10 else "custom.key[%d]" % n
        type_ = ITEM_TYPE_SNMPV2C if n == 18 else ITEM_TYPE_TRAPPER if n == 19 else ITEM_TYPE_AGENT
        items.append("(%d,%d,%d,'%s','item %d',%d,%d,%d,'%s',90,365,0,'%s','%s')" % (
            i, hostid, type_, key, n, 30 + 30 * (n % 4), 0 if n % 2 == 0 else 3, hostid,
            "%" if n % 2 == 0 else "B", "IF-MIB::ifInOctets.1" if n == 18 else "", "public" if n == 18 else ""))
    out += batches("insert into items (itemid,hostid,type,key_,name,delay,value_type,interfaceid,units,"
                   "history,trends,status,snmp_oid,snmp_community) values ", items)
    triggers, functions = [], []
    for t in range(1, TRIGGERS + 1):
        triggers.append("(%d,'{%d}>%d','Problem on {HOST.NAME} %d',0,0,0,%d)" % (t, t, t % 100, t, t % 6))
        functions.append("(%d,%d,%d,'%s','%s')" % (t, 2 * t - 1, t, "nodata" if t % 50 == 0 else "last",
                                                   "5m" if t % 50 == 0 else "0"))
    out += batches("insert into triggers (triggerid,expression,description,status,value,state,priority) values ",
                   triggers)
    out += batches("insert into functions (functionid,itemid,triggerid,function,parameter) values ", functions)
    out.append("set foreign_key_checks=1;\n")
    return "".join(out)


def client_rows_per_second(rows, folder):
    """The rows (itemid, clock, ns, value) written by one mariadb client as multi-row
    INSERTs of 1,000 rows into an empty copy of the schema: rows per second."""
    db = vrl_db.unique_name("vrl_bench_startup_sql")
    vrl_db.create_database(db)
    try:
        path = os.path.join(folder, "client.sql")
        with open(path, "w") as f:
            for i in range(0, len(rows), 1000):
                f.write("insert into history_uint (itemid,clock,ns,value) values %s;\n"
                        % ",".join("(%d,%d,%d,%s)" % r for r in rows[i:i + 1000]))
        t = time.time()
        with open(path) as f:
            subprocess.run(vrl_db.mariadb_command(db), stdin=f, env=vrl_db.client_env(), check=True)
        seconds = time.time() - t
        count = int(vrl_db.run_sql("select count(*) from history_uint", db)[0][0])
        return count, seconds
    finally:
        vrl_db.drop_database(db)


def log_time(line):
    m = re.match(r"^ *\d+:(\d{8}):(\d{2})(\d{2})(\d{2})\.(\d{3}) ", line)
    h, mi, s, ms = (int(x) for x in m.groups()[1:])
    return h * 3600 + mi * 60 + s + ms / 1000.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--values", type=int, default=1000000)
    args = ap.parse_args()

    db = vrl_db.unique_name("vrl_bench_startup")
    t = time.time()
    vrl_db.create_database(db)
    p = subprocess.run(vrl_db.mariadb_command(db), input=seed_sql().encode(), env=vrl_db.client_env(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("seeding failed: " + p.stderr.decode())
    print("seeded %d hosts, %d items, %d triggers and functions in %.1f s" % (HOSTS, ITEMS, TRIGGERS, time.time() - t))

    folder = tempfile.mkdtemp(prefix="vrl-bench-startup-")
    server = VrlServer(folder, db, "CacheSize=512M\nHistoryCacheSize=2G\nHistoryIndexCacheSize=512M\n"
                       "TrendCacheSize=256M\nValueCacheSize=256M\nTimeout=30\nTrapperTimeout=300\nLogFileSize=0\n")
    try:
        began = time.time()
        server.start(foreground=True, wait=False)
        watcher = MemoryWatcher(server.pid)
        watcher.start()
        started = server.wait_started(timeout=600)
        startup = time.time() - began
        lines = open(server.log_file).read().splitlines()
        sync_from = [log_time(x) for x in lines if "required mandatory version" in x][0]
        sync_to = [log_time(x) for x in lines if "server #0 started [main process]" in x][0]
        start_memory = dict(watcher.last)
        print("start-up to the last of %d workers started: %.2f s (loading the configuration cache: %.2f s)"
              % (len(started), startup, sync_to - sync_from))

        # hold the history syncers, then fill the history cache through the trappers
        syncers = server.workers_of("history syncer")
        for pid in syncers:
            wait_for(lambda: server.workers()[pid].endswith(" idle 1 sec]"), what="an idle history syncer")
            os.kill(pid, signal.SIGSTOP)
        clock = int(time.time()) // 3600 * 3600 - 3600
        per_item = max(1, args.values // HOSTS)
        messages, sent = [], []
        for k in range(per_item):
            # one message: one value of each of 1000 trapper items
            for first in range(1, HOSTS + 1, 1000):
                messages.append([sender.record("host %d" % h, "custom.key[19]", str(k * 7 + h % 13),
                                               clock=clock + k * 30, ns=h)
                                 for h in range(first, min(first + 1000, HOSTS + 1))])
                sent.extend((19 * HOSTS + h, clock + k * 30, h, k * 7 + h % 13)
                            for h in range(first, min(first + 1000, HOSTS + 1)))
        failed = []
        pushed = [0]

        def push(part):
            for records in part:
                reply = sender.send_values(records, port=server.port, timeout=300)
                processed, bad, _ = sender.summary(reply)
                pushed[0] += processed
                if bad:
                    failed.append(bad)

        t = time.time()
        parts = [messages[i::5] for i in range(5)]
        threads = [threading.Thread(target=push, args=(part,)) for part in parts]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        print("pushed %d values through the trappers in %.1f s%s" % (
            pushed[0], time.time() - t, " (%d refused)" % sum(failed) if failed else ""))

        t = time.time()
        os.kill(server.pid, signal.SIGTERM)
        server.proc.wait(600)
        shutdown = time.time() - t
        watcher.running = False
        for pid in syncers:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass  # the main process ended it after the bounded wait
        # the log may have been rotated during the flush: its older part comes first
        lines = []
        for path in (server.log_file + ".old", server.log_file):
            if os.path.exists(path):
                lines += open(path).read().splitlines()
        flush_from = [log_time(x) for x in lines if x.endswith(" syncing history data...")][0]
        flush_to = [log_time(x) for x in lines if x.endswith(" syncing history data done")][0]
        trends_to = [log_time(x) for x in lines if x.endswith(" syncing trends data done")][0]
        rows = vrl_db.run_sql("select count(*) from history_uint", db)[0][0]
        print("shutdown with %d values cached: %.2f s (history flush %.2f s, trends %.2f s, and the bounded"
              " 2 s wait for the held history syncers); %s rows in history_uint"
              % (pushed[0], shutdown, flush_to - flush_from, trends_to - flush_to, rows))
        client_rows, client_seconds = client_rows_per_second(
            sent, folder)
        flush_rate, client_rate = pushed[0] / (flush_to - flush_from), client_rows / client_seconds
        print("history flush %.0f values/s; mariadb client, 1 connection, multi-row INSERTs of 1,000 rows:"
              " %d rows in %.2f s: %.0f rows/s; ratio flush/client %.2f"
              % (flush_rate, client_rows, client_seconds, client_rate, flush_rate / client_rate))
        peak = watcher.last
        print("main process memory: peak %.0f MiB resident (VmHWM); after start-up %.0f MiB resident of which"
              " %.0f MiB shared cache pages; at the end of the shutdown %.0f MiB of which %.0f MiB shared"
              % (peak.get("VmHWM", 0), start_memory.get("VmRSS", 0), start_memory.get("RssShmem", 0),
                 peak.get("VmRSS", 0), peak.get("RssShmem", 0)))
    finally:
        server.kill_all()
        vrl_db.drop_database(db)
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
