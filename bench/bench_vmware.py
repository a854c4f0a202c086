#!/usr/bin/python3
"""One VMware collector against a simulated vCenter, against curl sending the same requests.

The govmomi simulator (tests/e2e/peers/vcsim) serves a vCenter with 50 hypervisors (5
stand-alone, 5 clusters of 9) and 500 virtual machines over plain HTTP on loopback.  A
release server with one collector (StartVMwareCollectors=1) and one VMware item of the
service does its inventory updates (every VMwareFrequency) and performance updates (every
VMwarePerfFrequency); their times come from the collector's own "In"/"End of" log lines of
vmware_service_update() and vmware_service_update_perf().  The first run goes through a
recording relay, which keeps the request bodies of each update; afterwards curl sends the
same bodies, in order, with the session cookie, over one connection (the event collector's
id of its own session substituted).  The collector's figures are from a second run without
the relay.  Reported: the median time of an update after the first (which also reads the
counter table and the refresh rates), curl's median time of the same requests, the ratio
of the collector's rate to curl's, and the VMware cache's used bytes (vorlan[vmware,buffer,
used]) after the updates.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_vmware.py [--updates N] [--rounds N]
"""

import argparse
import datetime
import http.client
import http.server
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from vrl_bench import seeded_server

import vrl_db  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "peers"))
from vcsim import Vcsim  # noqa: E402

USER, PASSWORD = "user", "pass"
CONFIG = ("StartPollers=1\nStartPollersUnreachable=1\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartVMwareCollectors=1\nVMwareFrequency=10\n"
          "VMwarePerfFrequency=10\nVMwareTimeout=60\nVMwareCacheSize=64M\nCacheSize=32M\nDebugLevel=4\n"
          "LogFileSize=0\nLogSlowQueries=0\n")
STAMP = re.compile(r"^ *(\d+):(\d{8}:\d{6}\.\d{3}) (In|End of) (vmware_service_update(?:_perf)?|"
                   r"vmware_service_parse_perf_data)\(\)")


class Relay:
    """A plain-HTTP relay to the simulator keeping every request body in order."""

    def __init__(self, target):
        self.target = target
        self.bodies = []
        relay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                relay.bodies.append(body)
                conn = http.client.HTTPConnection(relay.target[0], relay.target[1], timeout=120)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "content-length")}
                conn.request("POST", self.path, body, headers)
                answer = conn.getresponse()
                data = answer.read()
                self.send_response(answer.status)
                for k, v in answer.getheaders():
                    if k.lower() not in ("content-length", "transfer-encoding", "connection"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                conn.close()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/sdk" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def seed(db, url):
    vrl_db.run_sql("insert into hosts (hostid,host,name,status) values (100000,'bench','bench',0);"
                   "insert into items (itemid,hostid,type,name,key_,value_type,delay,history,trends,status,"
                   "username,password) values (1,100000,3,'v','vmware.version[%s]',1,5,90,365,0,'%s','%s'),"
                   "(2,100000,5,'m','vorlan[vmware,buffer,used]',3,5,90,365,0,'','');" % (url, USER, PASSWORD),
                   db)


def update_times(server):
    """{function: [seconds of each update, in order]} from the collector's log lines."""
    begun, times = {}, {"vmware_service_update": [], "vmware_service_update_perf": [],
                        "vmware_service_parse_perf_data": []}
    for line in server.log_text().splitlines():
        m = STAMP.match(line)
        if not m:
            continue
        t = datetime.datetime.strptime(m.group(2), "%Y%m%d:%H%M%S.%f").timestamp()
        if m.group(3) == "In":
            begun[m.group(4)] = t
        elif m.group(4) in begun:
            times[m.group(4)].append(t - begun.pop(m.group(4)))
    return times


def collector_run(folder, url, updates):
    """The times of the collector's updates and the cache's used bytes at the end."""
    with seeded_server("bench_vmware", folder, CONFIG, lambda db: seed(db, url)) as (server, db):
        deadline = time.time() + 600
        while min(len(v) for v in update_times(server).values()) < updates:
            if time.time() > deadline:
                raise RuntimeError("the collector did not make %d updates" % updates)
            time.sleep(0.5)
        time.sleep(6)
        used = vrl_db.run_sql("select value from history_uint where itemid=2 order by clock desc limit 1", db)
        errors = vrl_db.run_sql("select error from items where itemid=1 and state=1", db)
        if errors:
            raise RuntimeError("the VMware item failed: %s" % errors[0][0])
        return update_times(server), int(used[0][0]) if used else None


def jobs(bodies):
    """The request bodies split into the updates (each begins with its Login), with their kind."""
    split = []
    for b in bodies:
        if b"<ns0:Login " in b or not split:
            split.append([])
        split[-1].append(b)
    return [("perf" if any(b"<ns0:QueryPerf>" in b for b in job) else "full", job) for job in split]


def curl_config(folder, bodies, url, jar, last_output):
    lines = []
    for n, body in enumerate(bodies):
        path = os.path.join(folder, "body%d.xml" % n)
        with open(path, "wb") as f:
            f.write(body)
        if n:
            lines.append("next")
        lines += ['url = "%s"' % url, 'data-binary = "@%s"' % path, 'header = "Content-Type: text/xml; charset=utf-8"',
                  'header = "SOAPAction: urn:vim25/4.1"', 'cookie = "%s"' % jar, 'cookie-jar = "%s"' % jar,
                  'output = "%s"' % (last_output if n == len(bodies) - 1 else "/dev/null"), "silent", "fail"]
    config = os.path.join(folder, "curl.conf")
    with open(config, "w") as f:
        f.write("\n".join(lines) + "\n")
    return config


def curl_job(folder, url, bodies):
    """Seconds curl takes for one update's requests: up to the creation of the event
    collector in one run, the rest with the new collector's id in a second run."""
    jar = os.path.join(folder, "cookies")
    if os.path.exists(jar):
        os.unlink(jar)
    cut = next((i for i, b in enumerate(bodies) if b"<ns0:CreateCollectorForEvents>" in b), len(bodies) - 1)
    old = None
    for b in bodies[cut + 1:]:
        m = re.search(rb'type="EventHistoryCollector">([^<]+)<', b)
        if m:
            old = m.group(1)
            break
    out = os.path.join(folder, "created.xml")
    start = time.perf_counter()
    subprocess.run(["curl", "-K", curl_config(folder, bodies[:cut + 1], url, jar, out)], check=True)
    rest = bodies[cut + 1:]
    if rest:
        if old is not None:
            with open(out, "rb") as f:
                new = re.search(rb'type="EventHistoryCollector">([^<]+)<', f.read()).group(1)
            rest = [b.replace(old, new) for b in rest]
        subprocess.run(["curl", "-K", curl_config(folder, rest, url, jar, "/dev/null")], check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--updates", type=int, default=4, help="updates of each kind the collector makes")
    parser.add_argument("--rounds", type=int, default=5, help="times curl sends each update's requests")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench_vmware.") as tmp:
        sim = Vcsim(os.path.join(tmp, "vcsim"), user=USER, password=PASSWORD, hosts=5, clusters=5,
                    cluster_hosts=9, machines=50)
        sim.start()
        relay = None
        try:
            hvs, vms = len(sim.hosts()), len(sim.vms())
            target = re.match(r"http://([^:/]+):(\d+)", sim.url)
            relay = Relay((target.group(1), int(target.group(2))))
            collector_run(os.path.join(tmp, "relayed"), relay.url, 2)
            relay.stop()
            recorded = jobs(relay.bodies)
            relay = None

            times, used = collector_run(os.path.join(tmp, "server"), sim.url, args.updates)

            # the second update of each kind: the first also reads the counters and the rates
            kinds = {}
            for kind, job in recorded:
                kinds.setdefault(kind, []).append(job)
            curl_folder = os.path.join(tmp, "curl")
            os.makedirs(curl_folder)
            print("vCenter: %d hypervisors, %d virtual machines; VMware cache used: %s bytes" % (hvs, vms, used))
            print("the performance answer parsed and stored in %.3f s (median)"
                  % statistics.median(times["vmware_service_parse_perf_data"][1:]))
            for kind, function in (("full", "vmware_service_update"), ("perf", "vmware_service_update_perf")):
                job = kinds[kind][1]
                collector = statistics.median(times[function][1:])
                curl = statistics.median(curl_job(curl_folder, sim.url, job) for _ in range(args.rounds))
                size = sum(len(b) for b in job)
                print("%s update: %d requests (%d bytes sent); collector %.3f s (first %.3f s, %d updates),"
                      " curl %.3f s; collector's rate %.2f of curl's"
                      % ("inventory" if kind == "full" else "performance", len(job), size, collector,
                         times[function][0], len(times[function]), curl, curl / collector))
        finally:
            if relay is not None:
                relay.stop()
            sim.stop()


if __name__ == "__main__":
    main()
