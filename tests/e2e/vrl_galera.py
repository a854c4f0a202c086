"""A MariaDB Galera cluster of three nodes on loopback for the end-to-end tests: each node
in a folder of its own with its own ports (client, group communication, incremental and
full state transfer), started and stopped by its pid.  The first node founds the cluster,
the others join it by an rsync state transfer.  As root the nodes run as the mysql user:
the rsync daemon of a state transfer drops root's rights and could not write otherwise.
"""

import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

from vrl_common import free_port, wait_until

PROVIDER = "/usr/lib/galera/libgalera_smm.so"
# a node that lost the others notices it within seconds
EVS = "evs.keepalive_period=PT0.5S;evs.suspect_timeout=PT2S;evs.inactive_timeout=PT3S;evs.install_timeout=PT3S"


class Node:
    def __init__(self, cluster, n):
        self.cluster = cluster
        self.name = "n%d" % n
        self.dir = os.path.join(cluster.dir, self.name)
        self.socket = os.path.join(self.dir, "mysqld.sock")
        self.port, self.gcomm, self.ist, self.sst = (free_port() for _ in range(4))
        self.proc = None

    def start(self, new_cluster=False):
        c = self.cluster
        args = ["/usr/sbin/mariadbd", "--no-defaults", "--user=" + c.user, "--datadir=" + self.dir + "/data",
                "--tmpdir=" + self.dir + "/tmp", "--socket=" + self.socket, "--port=%d" % self.port,
                "--bind-address=127.0.0.1", "--pid-file=" + self.dir + "/mysqld.pid",
                "--log-error=" + self.dir + "/mysqld.err", "--skip-name-resolve", "--innodb-buffer-pool-size=64M",
                "--innodb-log-file-size=16M", "--innodb-flush-log-at-trx-commit=2", "--binlog-format=ROW",
                "--innodb-autoinc-lock-mode=2", "--character-set-server=utf8mb4", "--collation-server=utf8mb4_bin",
                "--max-allowed-packet=256M", "--wsrep-on=ON", "--wsrep-provider=" + PROVIDER,
                "--wsrep-cluster-address=gcomm://" + ",".join("127.0.0.1:%d" % x.gcomm for x in c.nodes),
                "--wsrep-node-address=127.0.0.1:%d" % self.gcomm, "--wsrep-node-name=" + self.name,
                "--wsrep-sst-method=rsync", "--wsrep-sst-receive-address=127.0.0.1:%d" % self.sst,
                "--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:%d;ist.recv_addr=127.0.0.1:%d;"
                "gcache.size=16M;%s" % (self.gcomm, self.ist, EVS)]
        if new_cluster:
            args.append("--wsrep-new-cluster")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)

    def sql(self, text, check=True):
        """Runs SQL as root over the node's socket: the output of its selects, tab-separated."""
        p = subprocess.run(["mariadb", "--no-defaults", "-uroot", "-S", self.socket, "-N", "-B"], input=text.encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if check and p.returncode != 0:
            raise RuntimeError("SQL on %s failed: %s" % (self.name, p.stderr.decode(errors="replace")))
        return p.stdout.decode() if p.returncode == 0 else None

    def status(self, name):
        out = self.sql("show status like '%s'" % name, check=False)
        return out.split("\t")[1].strip() if out and "\t" in out else None

    def wait_synced(self, size, timeout=90):
        def ready():
            if self.proc.poll() is not None:
                raise RuntimeError("%s ended:\n%s" % (self.name, self.log()[-3000:]))
            return self.status("wsrep_local_state_comment") == "Synced" and \
                self.status("wsrep_cluster_size") == str(size)
        if not wait_until(ready, timeout=timeout, interval=0.2):
            raise RuntimeError("%s did not join a cluster of %d:\n%s" % (self.name, size, self.log()[-3000:]))

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.kill()

    def log(self):
        try:
            with open(self.dir + "/mysqld.err", errors="replace") as f:
                return f.read()
        except OSError:
            return ""


class Cluster:
    def __init__(self, size=3):
        root = os.geteuid() == 0
        self.user = "mysql" if root else pwd.getpwuid(os.getuid()).pw_name
        # the nodes' user must reach their folders: as root they live outside root's own
        # temporary folders
        self.dir = tempfile.mkdtemp(prefix="vrl-galera-", dir="/tmp" if root else None)
        os.chmod(self.dir, 0o755)
        self.nodes = [Node(self, n + 1) for n in range(size)]
        for node in self.nodes:
            for sub in ("data", "tmp"):
                os.makedirs(os.path.join(node.dir, sub))
            if root:
                for path in (node.dir, node.dir + "/data", node.dir + "/tmp"):
                    shutil.chown(path, self.user, self.user)

    def start(self):
        first = self.nodes[0]
        p = subprocess.run(["mariadb-install-db", "--no-defaults", "--user=" + self.user, "--datadir=" + first.dir + "/data",
                            "--tmpdir=" + first.dir + "/tmp", "--auth-root-authentication-method=normal",
                            "--skip-test-db"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            raise RuntimeError("mariadb-install-db failed:\n" + p.stdout.decode(errors="replace"))
        first.start(new_cluster=True)
        first.wait_synced(1)
        for i, node in enumerate(self.nodes[1:], 2):
            node.start()
            node.wait_synced(i)

    def env(self, node):
        """The VRL_TEST_DB_* variables of a node, for vrl_db (root over the socket)."""
        return {"VRL_TEST_DB_HOST": "127.0.0.1", "VRL_TEST_DB_PORT": str(node.port),
                "VRL_TEST_DB_SOCKET": node.socket, "VRL_TEST_DB_USER": "root", "VRL_TEST_DB_PASSWORD": ""}

    def destroy(self):
        for node in self.nodes:
            node.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
