#!/usr/bin/python3
"""SSH item throughput against the local sshd, beside OpenSSH's own client.

A real sshd on loopback (an account of its own, logging in by public key, its host key
in the known_hosts file of SSHKeyLocation) serves 200 ssh.run items of one host, each
running "echo N", all due at once (a 1-second interval) and polled by the default number
of pollers (StartPollers=5) of a release server; the figure is the time from the first
value to the first value of the last item (the clocks of the history_str rows).  In the
same run, OpenSSH's ssh runs the same 200 commands with the same key and known_hosts
file, 5 processes at a time.  Values per second for both and their ratio (target at
least 0.8).

Needs root (the account lives in a mount namespace of its own), the VRL_TEST_DB_*
variables of a private MariaDB (scripts/testdb start DIR; . DIR/env) and a release build
with -DVRL_BENCH=ON (VRL_BUILD_DIR, default build/release).
Usage: bench/bench_ssh.py [--items N]
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if not os.environ.get("VRL_BUILD_DIR"):
    os.environ["VRL_BUILD_DIR"] = os.path.join(HERE, "..", "build", "release")

import vrl_db  # noqa: E402
from vrl_common import free_port  # noqa: E402
from vrl_daemon import VrlServer  # noqa: E402
from vrl_peers import Peers  # noqa: E402

sys.path.insert(0, HERE)
from bench_odbc import POLLERS, first_round, threads_rate  # noqa: E402

CONFIG = ("StartPollers=%d\nStartTrappers=1\nStartPingers=0\nStartHTTPPollers=0\nStartDiscoverers=0\n"
          "StartProxyPollers=0\nCacheSize=64M\nValueCacheSize=0\nTimeout=10\nLogSlowQueries=0\n"
          "SSHKeyLocation=%s\n")
USER = "vrl_bench"


def server_rate(args, folder, keys, port):
    db = vrl_db.unique_name("bench_ssh")
    vrl_db.create_database(db)
    server = None
    try:
        sql = ("insert into hosts (hostid,host,name,status) values (100,'ssh','ssh',0);"
               "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
               " values (100,100,1,1,1,'127.0.0.1','','10050');")
        rows = ",".join("(%d,100,100,13,'echo','ssh.run[%d,,%d]',1,1,90,0,0,'echo %d','%s',1,'id.pub','id')"
                        % (1000 + i, i, port, i, USER) for i in range(args.items))
        sql += ("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,"
                "status,params,username,authtype,publickey,privatekey) values %s;" % rows)
        vrl_db.run_sql(sql, db)
        os.makedirs(folder, exist_ok=True)
        server = VrlServer(folder, db, CONFIG % (POLLERS, keys))
        server.start()
        rate = first_round(db, args.items, "history_str")
        errors = int(vrl_db.run_sql("select count(*) from items where state=1", db)[0][0])
        server.stop()
        server = None
        if errors:
            raise RuntimeError("%d items not supported" % errors)
        return rate
    finally:
        if server is not None:
            server.kill_all()
        vrl_db.drop_database(db)


def client_rate(args, keys, port):
    """OpenSSH's client, POLLERS processes at a time, over the items' commands."""
    def worker(first):
        for i in range(first, args.items, POLLERS):
            out = subprocess.run(["ssh", "-q", "-o", "BatchMode=yes", "-o",
                                  "UserKnownHostsFile=%s/known_hosts" % keys, "-o", "StrictHostKeyChecking=yes",
                                  "-i", "%s/id" % keys, "-p", str(port), "%s@127.0.0.1" % USER, "echo %d" % i],
                                 check=True, stdout=subprocess.PIPE, text=True).stdout
            if out.strip() != str(i):
                raise RuntimeError(out)

    return threads_rate(args.items, worker)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, default=200)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        keys = os.path.join(folder, "keys")
        os.makedirs(keys)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, "id")], check=True)
        with open(os.path.join(keys, "id.pub")) as f:
            user_key = f.read().strip()
        peers = Peers(os.path.join(folder, "peers"))
        os.makedirs(peers.folder)
        try:
            port = free_port()
            host_key = peers.sshd_accounts(port, {USER: (None, "publickey")}, keys={USER: user_key})
            with open(os.path.join(keys, "known_hosts"), "w") as f:
                f.write("[127.0.0.1]:%d %s\n" % (port, " ".join(host_key.split()[:2])))
            server = server_rate(args, os.path.join(folder, "server"), keys, port)
            print("server: %d ssh.run items, %d pollers: %.1f values/s" % (args.items, POLLERS, server))
            client = client_rate(args, keys, port)
            print("OpenSSH ssh: the same commands, %d processes: %.1f values/s" % (POLLERS, client))
            print("ratio server/ssh: %.2f (target at least 0.8)" % (server / client))
        finally:
            peers.stop()


if __name__ == "__main__":
    main()
