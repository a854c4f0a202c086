#!/usr/bin/python3
"""How long network discovery takes to scan 127.0.0.1-254 with an ICMP check and one TCP
service check, for a number of discoverers.

With one discoverer the range is one rule.  With N discoverers it is split into N rules
of neighbouring addresses whose ids give each discoverer one (a rule is scanned by one
process, address after address, check after check).  A listener on every address of the
range answers the TCP check, and every address answers ICMP, so every address is a
discovered host with two services.  The figure is the time from the server's start (every
rule due) to the moment every rule's next check has moved on.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env),
root (fping's raw sockets) and a release build (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_discovery.py [--discoverers 1,4]
"""

import argparse
import os
import random
import selectors
import socket
import tempfile
import threading
import time

from vrl_bench import seeded_server

import vrl_db  # noqa: E402

ADDRESSES = 254


class Listeners:
    """A TCP listener on 127.0.0.1-254 at one port, accepting and closing connections."""

    def __init__(self):
        for _ in range(100):
            self.port = random.randint(20000, 30000)
            self.socks = []
            try:
                for i in range(1, ADDRESSES + 1):
                    s = socket.socket()
                    self.socks.append(s)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    s.bind(("127.0.0.%d" % i, self.port))
                    s.listen(64)
                    s.setblocking(False)
                break
            except OSError:
                for s in self.socks:
                    s.close()
        else:
            raise RuntimeError("no port free on every address")
        self.accepted = 0
        self._stop = False
        self._sel = selectors.DefaultSelector()
        for s in self.socks:
            self._sel.register(s, selectors.EVENT_READ)
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        while not self._stop:
            for key, _ in self._sel.select(0.2):
                try:
                    conn, _ = key.fileobj.accept()
                    conn.close()
                    self.accepted += 1
                except OSError:
                    pass

    def stop(self):
        self._stop = True
        self._thread.join(5)
        for s in self.socks:
            s.close()


def config(discoverers):
    return ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
            "StartDiscoverers=%d\nStartProxyPollers=0\nValueCacheSize=0\nLogSlowQueries=0\n"
            "FpingLocation=/usr/bin/fping\nFping6Location=/usr/bin/fping6\n" % discoverers)


def seed(db, discoverers, port):
    sql = []
    per = -(-ADDRESSES // discoverers)
    for r in range(discoverers):
        first, last = r * per + 1, min((r + 1) * per, ADDRESSES)
        druleid = r + 1
        sql.append("insert into drules (druleid,name,iprange,delay,nextcheck,status) values (%d,'bench %d',"
                   "'127.0.0.%d-%d',3600,0,0);" % (druleid, druleid, first, last))
        sql.append("insert into dchecks (dcheckid,druleid,type,ports) values (%d,%d,12,'0'),(%d,%d,8,'%d');"
                   % (druleid * 10, druleid, druleid * 10 + 1, druleid, port))
    vrl_db.run_sql("".join(sql), db)


def run(folder, discoverers, listeners):
    with seeded_server("bench_disc", folder, config(discoverers),
                       lambda db: seed(db, discoverers, listeners.port)) as (_, db):
        start = time.time()
        while int(vrl_db.run_sql("select count(*) from drules where nextcheck=0", db)[0][0]) > 0:
            if time.time() - start > 3600:
                raise RuntimeError("the scan did not end")
            time.sleep(0.2)
        elapsed = time.time() - start
        hosts = int(vrl_db.run_sql("select count(*) from dhosts where status=0", db)[0][0])
        services = int(vrl_db.run_sql("select count(*) from dservices where status=0", db)[0][0])
    return elapsed, hosts, services


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--discoverers", default="1,4")
    args = parser.parse_args()
    listeners = Listeners()
    try:
        with tempfile.TemporaryDirectory() as folder:
            for n in (int(x) for x in args.discoverers.split(",")):
                elapsed, hosts, services = run(os.path.join(folder, "d%d" % n), n, listeners)
                print("%d discoverer(s), %d rule(s): 127.0.0.1-%d with an ICMP and a TCP check scanned in %.1f s"
                      " (%.2f s per address); %d hosts and %d services up"
                      % (n, n, ADDRESSES, elapsed, elapsed * n / ADDRESSES, hosts, services))
    finally:
        listeners.stop()


if __name__ == "__main__":
    main()
