#!/usr/bin/python3
"""The proxy exchange: how long the configuration of a large proxy takes to build and
send, and how fast values come in through an active proxy's "history data".

1. Configuration: an active proxy with 1,000 hosts (each with an agent interface and a
   user macro) and 50 agent items on each, 50,000 items.  The figure is the time from the
   peer's "proxy config" request to the last byte of the answer (median of --runs runs),
   against the floor: the same selects (the host ids, the template pass, the web scenario
   ids and the 16 table selects, with the same select lists, conditions and ordering) run
   by the mariadb client in batch mode into /dev/null (median of as many runs).
2. Values: 10 hosts of 1,000 trapper items behind an active proxy and 10 hosts of 1,000
   trapper items of the server's own.  8 peers each send --requests requests of 1,000
   values, framed, one connection per request: as "sender data" to the server's hosts,
   then as the proxy's "history data" to the proxy's hosts, in --rounds alternating
   rounds.  The figures are values per second until every value is a row of history_uint
   (and until the last reply), and their ratio proxy/sender.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release) with vorlan_server and
vorlan_schema.  Usage: bench/bench_proxy.py [--runs N] [--requests N] [--rounds N]
"""

import argparse
import json
import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "peers"))
if not os.environ.get("VRL_BUILD_DIR"):
    os.environ["VRL_BUILD_DIR"] = os.path.join(HERE, "..", "build", "release")

import proxy  # noqa: E402
import sender  # noqa: E402
import vrl_db  # noqa: E402
import vrl_server  # noqa: E402

PROXYID = 100
CONFIG_HOSTS = 1000
ITEMS_PER_CONFIG_HOST = 50
FIRST_HOSTID = 10001
FIRST_ITEMID = 1000001

VALUE_PROXYID = 200
VALUE_HOSTS = 10
ITEMS_PER_VALUE_HOST = 1000
PEERS = 8
VALUES_PER_REQUEST = 1000


def seed(srv):
    srv.sql("insert into hosts (hostid,host,name,status) values (%d,'bproxy','bproxy',5),"
            "(%d,'vproxy','vproxy',5)" % (PROXYID, VALUE_PROXYID))
    srv.sql("insert into globalmacro (globalmacroid,macro,value) values (1,'{$G}','g')")
    for start in range(0, CONFIG_HOSTS, 500):
        ids = range(FIRST_HOSTID + start, FIRST_HOSTID + min(start + 500, CONFIG_HOSTS))
        srv.sql("insert into hosts (hostid,host,name,status,proxy_hostid) values %s"
                % ",".join("(%d,'ch%d','ch%d',0,%d)" % (h, h, h, PROXYID) for h in ids))
        srv.sql("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values %s"
                % ",".join("(%d,%d,1,1,1,'127.0.0.1','','10050')" % (h, h) for h in ids))
        srv.sql("insert into hostmacro (hostmacroid,hostid,macro,value) values %s"
                % ",".join("(%d,%d,'{$M}','value of %d')" % (h, h, h) for h in ids))
    rows = []
    for n in range(CONFIG_HOSTS * ITEMS_PER_CONFIG_HOST):
        h = FIRST_HOSTID + n // ITEMS_PER_CONFIG_HOST
        rows.append("(%d,%d,0,'item %d','net.if.in[eth%d]',3,60,%d)" % (FIRST_ITEMID + n, h, n, n, h))
    for i in range(0, len(rows), 2000):
        srv.sql("insert into items (itemid,hostid,type,name,key_,value_type,delay,interfaceid) values %s"
                % ",".join(rows[i:i + 2000]))

    for h in range(2 * VALUE_HOSTS):
        behind = h < VALUE_HOSTS
        srv.sql("insert into hosts (hostid,host,name,status,proxy_hostid) values (%d,'vh%d','vh%d',0,%s)"
                % (20001 + h, h, h, VALUE_PROXYID if behind else "null"))
        srv.sql("insert into items (itemid,hostid,type,name,key_,value_type,delay,trends) values %s"
                % ",".join("(%d,%d,2,'v%d','v%d',3,0,0)" % (value_itemid(h, i), 20001 + h, i, i)
                           for i in range(ITEMS_PER_VALUE_HOST)))


def value_itemid(h, i):
    return 3000001 + h * ITEMS_PER_VALUE_HOST + i


# ---- configuration -----------------------------------------------------------------------------

def floor_selects():
    """The selects the server runs for the proxy's configuration, as the client runs them."""
    hosts = "t.hostid between %d and %d" % (FIRST_HOSTID, FIRST_HOSTID + CONFIG_HOSTS - 1)
    tail = {
        "hosts": " where " + hosts, "interface": " where " + hosts, "hosts_templates": " where " + hosts,
        "hostmacro": " where " + hosts,
        "items": ",hosts r where t.hostid=r.hostid and r.proxy_hostid=%d and r.status in (0,1) and t.type in "
                 "(0,7,1,4,6,12,2,3,9,10,11,13,14,16,17,5)" % PROXYID,
        "drules": " where t.proxy_hostid=%d and t.status=0" % PROXYID,
        "dchecks": ",drules r where t.druleid=r.druleid and r.proxy_hostid=%d and r.status=0" % PROXYID,
        "groups": ",config r where t.groupid=r.discovery_groupid",
    }
    sql = ["select hostid from hosts where proxy_hostid=%d and status in (0,1) and flags<>2;" % PROXYID,
           "select distinct templateid from hosts_templates where hostid between %d and %d;"
           % (FIRST_HOSTID, FIRST_HOSTID + CONFIG_HOSTS - 1),
           "select httptestid from httptest t,hosts h where t.hostid=h.hostid and t.status=0 and h.proxy_hostid=%d"
           " and h.status=0;" % PROXYID]
    for table in proxy.TABLES:
        if table.startswith("http"):
            continue  # no web scenario ids: the server runs no query either
        fields = proxy.FIELDS[table].split(",")
        sql.append("select %s from %s t%s order by t.%s;" % (",".join("t." + f for f in fields), table,
                                                            tail.get(table, ""), fields[0]))
    return "\n".join(sql) + "\n"


def client_floor(db, folder, runs):
    path = os.path.join(folder, "selects.sql")
    with open(path, "w") as f:
        f.write(floor_selects())
    times = []
    for _ in range(runs):
        with open(path) as stdin, open(os.devnull, "w") as out:
            t0 = time.perf_counter()
            subprocess.run(vrl_db.mariadb_command(db, ["-B", "-N"]), stdin=stdin, stdout=out,
                           env=vrl_db.client_env(), check=True)
            times.append(time.perf_counter() - t0)
    return statistics.median(times)


def configuration(srv, runs):
    peer = proxy.ActiveProxy(srv.port, "bproxy", timeout=300)
    request = proxy.dumps({"request": "proxy config", "host": "bproxy"})
    times, size = [], 0
    for _ in range(runs):
        t0 = time.perf_counter()
        raw = peer.exchange(request)
        times.append(time.perf_counter() - t0)
        size = len(raw)
    config = json.loads(sender.unframe(raw))
    assert len(config["items"]["data"]) == CONFIG_HOSTS * ITEMS_PER_CONFIG_HOST
    assert len(config["hosts"]["data"]) == CONFIG_HOSTS
    return statistics.median(times), size


# ---- values -----------------------------------------------------------------------------------

def payloads(kind, p, requests, clock):
    """The requests of peer p: 1,000 consecutive items from a peer-specific start, with
    time stamps that keep every row distinct."""
    out = []
    first_host = 0 if kind == "proxy" else VALUE_HOSTS
    for r in range(requests):
        recs = []
        start = (p * 1250 + r * VALUES_PER_REQUEST) % (VALUE_HOSTS * ITEMS_PER_VALUE_HOST)
        for j in range(VALUES_PER_REQUEST):
            n = (start + j) % (VALUE_HOSTS * ITEMS_PER_VALUE_HOST)
            h, i = divmod(n, ITEMS_PER_VALUE_HOST)
            recs.append(sender.record("vh%d" % (first_host + h), "v%d" % i, str(p * 1000003 + r * 1009 + j),
                                      clock + r, p * VALUES_PER_REQUEST + j))
        if kind == "proxy":
            msg = {"request": "history data", "host": "vproxy", "data": recs, "clock": clock + r, "ns": 0}
        else:
            msg = {"request": "sender data", "data": recs}
        out.append(sender.frame(proxy.dumps(msg)))
    return out


def send_all(kind, p, requests, clock, port, barrier, results):
    data = payloads(kind, p, requests, clock)
    barrier.wait()
    processed = 0
    for d in data:
        reply = json.loads(sender.unframe(sender.exchange(d, port=port, timeout=300)))
        processed += sender.summary(reply)[0]
    results.put(processed)


def row_count(db):
    return int(vrl_db.run_sql("select count(*) from history_uint", db)[0][0])


def values_round(srv, kind, requests, clock):
    total = PEERS * requests * VALUES_PER_REQUEST
    before = row_count(srv.db_name)
    barrier = multiprocessing.Barrier(PEERS + 1)
    results = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=send_all, args=(kind, p, requests, clock, srv.port, barrier, results))
             for p in range(PEERS)]
    for p in procs:
        p.start()
    barrier.wait()
    t0 = time.time()
    processed = sum(results.get() for _ in procs)
    t_replies = time.time()
    for p in procs:
        p.join()
    assert processed == total, "%s: processed %d of %d" % (kind, processed, total)
    while row_count(srv.db_name) < before + total:
        time.sleep(0.1)
    return total / (time.time() - t0), total / (t_replies - t0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5, help="configuration requests and client runs")
    ap.add_argument("--requests", type=int, default=50, help="requests of 1,000 values per peer and round")
    ap.add_argument("--rounds", type=int, default=2, help="alternating sender and proxy rounds")
    args = ap.parse_args()

    folder = tempfile.mkdtemp(prefix="bench_proxy.")
    srv = vrl_server.Server(folder, vrl_db.unique_name("bench_proxy"),
                            extra_conf="StartTrappers=8\nStartDBSyncers=4\nStartProxyPollers=0\n"
                            "HistoryCacheSize=512M\nHistoryIndexCacheSize=128M\nCacheSize=256M\n"
                            "TrapperTimeout=300\nTimeout=30\n")
    srv.create_database()
    try:
        seed(srv)
        srv.start()
        floor = client_floor(srv.db_name, folder, args.runs)
        config_seconds, size = configuration(srv, args.runs)

        rates = {"sender": [], "proxy": []}
        clock = int(time.time()) - 86400
        for r in range(args.rounds):
            for kind in ("sender", "proxy"):
                rates[kind].append(values_round(srv, kind, args.requests, clock + r * 1000 +
                                                (0 if kind == "sender" else 500)))
    finally:
        srv.stop()
        srv.drop_database()

    print("configuration of a proxy with %d hosts and %d items: %d bytes in %.3f s (median of %d)"
          % (CONFIG_HOSTS, CONFIG_HOSTS * ITEMS_PER_CONFIG_HOST, size, config_seconds, args.runs))
    print("the same selects by the mariadb client into /dev/null: %.3f s (median of %d)" % (floor, args.runs))
    print("ratio server/client: %.2f (target at most 2)" % (config_seconds / floor))
    sender_rows = statistics.mean(r[0] for r in rates["sender"])
    proxy_rows = statistics.mean(r[0] for r in rates["proxy"])
    sender_replies = statistics.mean(r[1] for r in rates["sender"])
    proxy_replies = statistics.mean(r[1] for r in rates["proxy"])
    per = PEERS * args.requests * VALUES_PER_REQUEST
    print("values, %d peers, %d values a round, %d rounds each:" % (PEERS, per, args.rounds))
    print("  sender data: %.0f values/s to history rows, %.0f values/s to the last reply"
          % (sender_rows, sender_replies))
    print("  history data of an active proxy: %.0f values/s to history rows, %.0f values/s to the last reply"
          % (proxy_rows, proxy_replies))
    print("ratio proxy/sender: %.2f to history rows, %.2f to the last reply (target at least 0.9)"
          % (proxy_rows / sender_rows, proxy_replies / sender_replies))


if __name__ == "__main__":
    main()
