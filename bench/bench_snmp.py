#!/usr/bin/python3
"""SNMP GET throughput: 10,000 SNMPv2c items on 20 hosts, each host an endpoint of one
snmpd on its own UDP port of loopback, polled by the default number of pollers
(StartPollers=5) of a release server until every value is a row in history_uint.  The
server's figure runs from the clock of the first value (the first poll) to the moment
the last row is there.

In the same run, net-snmp's own snmpget does the same GET requests with the same
process count (5): per host the batches the pollers ask while they learn the device's
size (1, 2, 3, 4, 6, 9, 13, ... up to 128 variables, then the rest), each batch one
snmpget of its OIDs.  Values per second for both and their ratio.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_snmp.py [--items N] [--hosts N]
"""

import argparse
import os
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from vrl_bench import seeded_server

import vrl_db  # noqa: E402
from vrl_peers import Peers, free_udp_port, wait_snmp  # noqa: E402

POLLERS = 5
CONFIG = ("StartPollers=%d\nStartTrappers=1\nStartPingers=0\nStartHTTPPollers=0\nStartDiscoverers=0\n"
          "StartProxyPollers=0\nCacheSize=128M\nHistoryCacheSize=64M\nHistoryIndexCacheSize=16M\n"
          "ValueCacheSize=0\nTimeout=3\nLogSlowQueries=0\n" % POLLERS)
# snmpd's system group and the interface table of loopback: OIDs every snmpd answers
OIDS = [".1.3.6.1.2.1.1.%d.0" % i for i in (1, 3, 4, 5, 6)] + \
       [".1.3.6.1.2.1.2.2.1.%d.1" % c for c in (1, 3, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19, 20)]
UINT_OIDS = [o for o in OIDS if not o.startswith(".1.3.6.1.2.1.1.") or o == ".1.3.6.1.2.1.1.3.0"]


def snmpd(peers, ports):
    """One snmpd listening on every port."""
    folder = peers.path("snmpd")
    os.makedirs(folder, exist_ok=True)
    conf = os.path.join(folder, "snmpd.conf")
    with open(conf, "w") as f:
        f.write("rocommunity public 127.0.0.1\nsysDescr bench\n")
    endpoints = ",".join("udp:127.0.0.1:%d" % p for p in ports)
    peers.spawn(["/usr/sbin/snmpd", "-f", "-Lf", os.path.join(folder, "snmpd.log"), "-C", "-c", conf, "-p",
                 os.path.join(folder, "snmpd.pid"), endpoints], env=dict(os.environ, SNMP_PERSISTENT_DIR=folder,
                                                                         MIBS=""))
    for p in ports:
        wait_snmp(p, "public")


def learned_batches(total):
    """The batch sizes of one interface while the configuration cache learns that every
    request succeeds: the suggested number after each success, capped at 128."""
    sizes, succeeded = [], 0
    while total > 0:
        n = succeeded * 3 // 2 if succeeded > 1 else succeeded + 1
        n = min(n, 128, total)
        sizes.append(n)
        succeeded = max(succeeded, n)
        total -= n
    return sizes


def seed(db, ports, per_host):
    sql = []
    for h, port in enumerate(ports):
        hostid = 100000 + h
        sql.append("insert into hosts (hostid,host,name,status) values (%d,'snmp-%d','snmp-%d',0);"
                   "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port,bulk)"
                   " values (%d,%d,1,2,1,'127.0.0.1','','%d',1);" % (hostid, h, h, hostid, hostid, port))
        rows = ",".join("(%d,%d,%d,4,'v','snmp[%d]',3,1,90,365,0,'public','%s')"
                        % (1000000 + h * per_host + i, hostid, hostid, i, UINT_OIDS[i % len(UINT_OIDS)])
                        for i in range(per_host))
        sql.append("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,"
                   "status,snmp_community,snmp_oid) values %s;" % rows)
    vrl_db.run_sql("".join(sql), db)


def server_run(folder, ports, per_host):
    items = len(ports) * per_host
    with seeded_server("bench_snmp", folder, CONFIG, lambda db: seed(db, ports, per_host)) as (_, db):
        deadline = time.time() + 300
        while int(vrl_db.run_sql("select count(distinct itemid) from history_uint", db)[0][0]) < items:
            if time.time() > deadline or vrl_db.run_sql("select count(*) from items where state=1", db)[0][0] != "0":
                raise RuntimeError("not every item got a value")
            time.sleep(0.05)
        done = time.time()
        first = float(vrl_db.run_sql("select min(clock+ns/1000000000) from history_uint", db)[0][0])
    return items / (done - first), done - first


def client_run(ports, per_host):
    """The same batches through snmpget, POLLERS requests at a time."""
    requests = []
    for port in ports:
        i = 0
        for n in learned_batches(per_host):
            requests.append((port, [UINT_OIDS[(i + k) % len(UINT_OIDS)] for k in range(n)]))
            i += n
    env = dict(os.environ, MIBS="")

    def get(request):
        port, oids = request
        out = subprocess.run(["snmpget", "-v2c", "-c", "public", "-t", "3", "-r", "0", "-Oqv",
                              "127.0.0.1:%d" % port] + oids, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=env, check=True).stdout
        return len(out.splitlines())

    start = time.time()
    with ThreadPoolExecutor(POLLERS) as pool:
        got = sum(pool.map(get, requests))
    elapsed = time.time() - start
    return got / elapsed, elapsed, len(requests), got


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--hosts", type=int, default=20)
    args = parser.parse_args()
    per_host = args.items // args.hosts
    with tempfile.TemporaryDirectory() as folder:
        peers = Peers(os.path.join(folder, "peers"))
        os.makedirs(peers.folder, exist_ok=True)
        try:
            ports = []
            while len(ports) < args.hosts:
                p = free_udp_port()
                if p not in ports:
                    ports.append(p)
            snmpd(peers, ports)
            rate, elapsed = server_run(os.path.join(folder, "server"), ports, per_host)
            print("server: %d values in %.2f s from the first poll to the last row: %.0f values/s"
                  % (per_host * args.hosts, elapsed, rate))
            crate, celapsed, requests, got = client_run(ports, per_host)
            print("snmpget: %d values in %d requests with %d processes in %.2f s: %.0f values/s"
                  % (got, requests, POLLERS, celapsed, crate))
            print("ratio server/snmpget: %.2f (target at least 0.8)" % (rate / crate))
        finally:
            peers.stop()


if __name__ == "__main__":
    main()
