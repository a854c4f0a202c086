#!/usr/bin/python3
"""New values per second through the listening port, end to end, against the same rows
written by the mariadb client; and single-value requests per second against a plain
loopback echo server.

1. The server (StartTrappers=8, the other counts default, pollers off) runs on a database
   with 10 hosts of 1,000 trapper items each, half unsigned, half float.  8 sender
   processes each send --requests requests of 1,000 values (framed "sender data", one
   connection per request, every item in turn); the figure is the time from the first
   request to the moment every value is a row of history_uint or history (found without
   counting rows while they are written: see all_written()).  Measured alongside: the
   CPU seconds of the trappers and of the history syncers (utime+stime from /proc) and
   the server's peak memory (the largest sum of the proportional set
   sizes of all its processes, sampled every 0.2 s, and the largest VmHWM of one process).
2. The same rows (item, clock, ns, value) as multi-row INSERTs of 1,000 rows, through 4
   mariadb client processes in parallel into an empty copy of the schema.
3. For --rps-seconds seconds, 8 client processes send single-value "sender data" requests
   (every item in turn),
   each over a new connection, to the server, and then the same bytes to an echo server
   of 8 forked processes on loopback (accept, read, write back, close).

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release) with vorlan_server and
vorlan_schema.  Usage: bench/bench_trapper.py [--requests N] [--rps-seconds S]
"""

import argparse
import json
import multiprocessing
import os
import random
import signal
import socket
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
import vrl_common  # noqa: E402
import vrl_db  # noqa: E402
import vrl_server  # noqa: E402

HOSTS = 10
ITEMS_PER_HOST = 1000
ITEMS = HOSTS * ITEMS_PER_HOST
SENDERS = 8
VALUES_PER_REQUEST = 1000
FIRST_ITEMID = 100001
CLOCK = int(time.time()) - 7200


def item_of(n):
    """host name, key, itemid and value type of item number n (0 .. ITEMS-1)."""
    h, i = divmod(n, ITEMS_PER_HOST)
    value_type = 3 if i < ITEMS_PER_HOST // 2 else 0
    return "bh%d" % h, "v%d" % i, FIRST_ITEMID + n, value_type


def seed(srv):
    for h in range(HOSTS):
        srv.sql("insert into hosts (hostid,host,name,status) values (%d,'bh%d','bh%d',0)" % (10001 + h, h, h))
    rows = []
    for n in range(ITEMS):
        host, key, itemid, value_type = item_of(n)
        rows.append("(%d,%d,2,'%s','%s',%d,0,0)" % (itemid, 10001 + n // ITEMS_PER_HOST, key, key, value_type))
    for i in range(0, len(rows), 1000):
        srv.sql("insert into items (itemid,hostid,type,name,key_,value_type,delay,trends) values %s"
                % ",".join(rows[i:i + 1000]))


def value_of(s, r, j, value_type):
    """The value of record j of request r of sender s: the same in both runs."""
    if value_type == 3:
        return str((s * 1000003 + r * 1009 + j) % 1000000007)
    return "%.4f" % (((s * 7919 + r * 104729 + j * 31) % 10000000) / 10000.0)


def records(s, r):
    """Request r of sender s: 1,000 consecutive items from a sender-specific start, with
    time stamps that keep every row of an item distinct."""
    start = ((s * 1250) + r * VALUES_PER_REQUEST) % ITEMS
    out = []
    for j in range(VALUES_PER_REQUEST):
        n = (start + j) % ITEMS
        host, key, itemid, value_type = item_of(n)
        out.append((host, key, itemid, value_type, CLOCK + r, s * VALUES_PER_REQUEST + j,
                    value_of(s, r, j, value_type)))
    return out


def send_all(s, requests, port, barrier, results):
    """Sender s: builds its requests first, then sends them one connection each once every
    sender is ready; puts the count of processed values."""
    payloads = []
    for r in range(requests):
        recs = [sender.record(host, key, value, clock, ns) for host, key, _, _, clock, ns, value in records(s, r)]
        payloads.append(sender.frame(sender.sender_message(recs)))
    barrier.wait()
    processed = 0
    for data in payloads:
        reply = sender.exchange(data, port=port, timeout=300)
        processed += sender.summary(json.loads(sender.unframe(reply)))[0]
    results.put(processed)


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def hwm_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class MemorySampler(threading.Thread):
    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids = pids
        self.peak_pss = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            self.peak_pss = max(self.peak_pss, sum(pss_kb(p) for p in self.pids))
            time.sleep(0.2)


def row_count(db):
    rows = vrl_db.run_sql("select (select count(*) from history_uint)+(select count(*) from history)", db)
    return int(rows[0][0])


def syncer_titles(syncers):
    return [vrl_common.read_cmdline(p) or "" for p in syncers]


def all_written(db, syncers, total):
    """The moment every value was a row.  Counting the rows while the syncers write is
    slow (seconds at a million rows, each count a scan that competes with the inserts),
    so that moment is found from the syncers' titles: all of them idle, and unchanged
    across an exact count that finds every row, means nothing was written after it."""
    while True:
        titles = syncer_titles(syncers)
        if all("idle" in t for t in titles):
            idle_at = time.time()
            if row_count(db) >= total and syncer_titles(syncers) == titles:
                return idle_at
        time.sleep(0.02)


def end_to_end(folder, requests):
    srv = vrl_server.Server(folder, "bench_trapper", extra_conf="StartTrappers=8\nStartDBSyncers=4\n"
                            "HistoryCacheSize=512M\nHistoryIndexCacheSize=128M\nTrapperTimeout=300\n")
    srv.create_database()
    seed(srv)
    srv.start()
    try:
        # the workers set their titles after the fork: wait until every one has its own
        deadline = time.time() + 30
        while True:
            titles = srv.pids()
            trappers = [p for p, t in titles.items() if ": trapper #" in t]
            syncers = [p for p, t in titles.items() if ": history syncer #" in t]
            if (len(trappers), len(syncers)) == (8, 4) or time.time() > deadline:
                break
            time.sleep(0.1)
        total = SENDERS * requests * VALUES_PER_REQUEST
        sampler = MemorySampler([srv.proc.pid] + list(titles))
        sampler.start()

        barrier = multiprocessing.Barrier(SENDERS + 1)
        results = multiprocessing.Queue()
        procs = [multiprocessing.Process(target=send_all, args=(s, requests, srv.port, barrier, results))
                 for s in range(SENDERS)]
        for p in procs:
            p.start()
        barrier.wait()
        cpu0 = {p: cpu_seconds(p) for p in trappers + syncers}
        t0 = time.time()
        processed = sum(results.get() for _ in procs)
        t_replies = time.time()
        for p in procs:
            p.join()
        assert processed == total, "processed %d of %d" % (processed, total)
        t1 = all_written(srv.db_name, syncers, total)
        sampler.stop.set()
        sampler.join()

        cpu_trappers = sum(cpu_seconds(p) - cpu0[p] for p in trappers)
        cpu_syncers = sum(cpu_seconds(p) - cpu0[p] for p in syncers)
        hwm = max(hwm_kb(p) for p in [srv.proc.pid] + list(titles))
        return {
            "values": total, "seconds": t1 - t0, "replies_seconds": t_replies - t0,
            "cpu_trappers": cpu_trappers, "cpu_syncers": cpu_syncers, "trappers": len(trappers),
            "syncers": len(syncers), "peak_pss_kb": sampler.peak_pss, "peak_hwm_kb": hwm, "server": srv,
        }
    except BaseException:
        srv.stop()
        raise


def client_baseline(folder, requests):
    db = "bench_trapper_sql"
    vrl_db.create_database(db)
    streams = [[] for _ in range(4)]
    k = 0
    for s in range(SENDERS):
        for r in range(requests):
            uints, floats = [], []
            for _, _, itemid, value_type, clock, ns, value in records(s, r):
                (uints if value_type == 3 else floats).append("(%d,%d,%d,%s)" % (itemid, clock, ns, value))
            for table, rows in (("history_uint", uints), ("history", floats)):
                if rows:
                    streams[k % 4].append("insert into %s (itemid,clock,ns,value) values %s;\n"
                                          % (table, ",".join(rows)))
                    k += 1
    paths = []
    for i, stream in enumerate(streams):
        path = os.path.join(folder, "stream%d.sql" % i)
        with open(path, "w") as f:
            f.write("".join(stream))
        paths.append(path)
    t0 = time.time()
    procs = [subprocess.Popen(vrl_db.mariadb_command(db), stdin=open(p), env=vrl_db.client_env()) for p in paths]
    for p in procs:
        assert p.wait() == 0
    seconds = time.time() - t0
    rows = row_count(db)
    vrl_db.drop_database(db)
    return rows, seconds


def single_value_frames(c):
    """Client c's single-value requests: every item in turn from a client-specific start.
    One value per request for each item keeps the history queue as wide as the items: the
    syncers write one value of an item per batch, so requests that all named one item
    would leave a queue of one item for the shutdown to write value by value."""
    frames = []
    for j in range(ITEMS):
        host, key, _, value_type = item_of((c * (ITEMS // SENDERS) + j) % ITEMS)
        frames.append(sender.frame(sender.sender_message([sender.record(host, key, "1")])))
    return frames


def rps_client(args):
    port, seconds, c = args
    frames = single_value_frames(c)
    n = 0
    deadline = time.time() + seconds
    while time.time() < deadline:
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(frames[n % len(frames)])
            while s.recv(65536):
                pass
        n += 1
    return n


def echo_server(listener):
    while True:
        c, _ = listener.accept()
        with c:
            data = c.recv(65536)
            c.sendall(data)


def requests_per_second(port, seconds):
    with multiprocessing.Pool(SENDERS) as pool:
        t0 = time.time()
        n = sum(pool.map(rps_client, [(port, seconds, c) for c in range(SENDERS)]))
        return n / (time.time() - t0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--requests", type=int, default=250, help="requests of 1,000 values per sender")
    ap.add_argument("--rps-seconds", type=float, default=10.0)
    args = ap.parse_args()

    folder = tempfile.mkdtemp(prefix="bench_trapper.")
    e2e = end_to_end(os.path.join(folder, "server"), args.requests)
    srv = e2e["server"]
    try:
        rps_server = requests_per_second(srv.port, args.rps_seconds)
    finally:
        srv.stop()
        srv.drop_database()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    echo_pids = []
    for _ in range(SENDERS):
        pid = os.fork()
        if pid == 0:
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            echo_server(listener)
            os._exit(0)
        echo_pids.append(pid)
    try:
        rps_echo = requests_per_second(listener.getsockname()[1], args.rps_seconds)
    finally:
        for pid in echo_pids:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)

    rows, sql_seconds = client_baseline(folder, args.requests)

    server_rate = e2e["values"] / e2e["seconds"]
    client_rate = rows / sql_seconds
    print("end to end: %d values in %.2f s (replies after %.2f s): %.0f values/s"
          % (e2e["values"], e2e["seconds"], e2e["replies_seconds"], server_rate))
    print("mariadb client, 4 connections, multi-row INSERTs of 1,000 rows: %d rows in %.2f s: %.0f rows/s"
          % (rows, sql_seconds, client_rate))
    print("ratio server/client: %.2f" % (server_rate / client_rate))
    print("CPU: %d trappers %.2f s (%.0f%% of one core over the run), %d history syncers %.2f s (%.0f%%)"
          % (e2e["trappers"], e2e["cpu_trappers"], 100 * e2e["cpu_trappers"] / e2e["seconds"], e2e["syncers"],
             e2e["cpu_syncers"], 100 * e2e["cpu_syncers"] / e2e["seconds"]))
    print("peak memory: %.1f MiB proportional set size of all server processes, largest VmHWM %.1f MiB"
          % (e2e["peak_pss_kb"] / 1024.0, e2e["peak_hwm_kb"] / 1024.0))
    print("single-value requests over new connections, 8 clients: server %.0f/s, echo server %.0f/s, ratio %.2f"
          % (rps_server, rps_echo, rps_server / rps_echo))


if __name__ == "__main__":
    main()
