"""The server on a node of a MariaDB Galera cluster of three nodes on loopback (vrl_galera):
under a steady sender stream the two other nodes are killed, so the server's node leaves the
primary component and answers "not ready" ([1047]) to everything, and the commits in flight
get errors that do not say whether they wrote.  30 seconds later the last node is
bootstrapped into a primary component of its own.  A server started meanwhile waits for the
node instead of taking it for no server database.  Every acknowledged value is stored once,
the server keeps its workers, and no worker logs more than a few lines a second."""

import collections
import re
import time

import vrl_db
from vrl_common import wait_until
from vrl_daemon import VrlServer
from vrl_galera import Cluster
from vrl_outage import Stream, check_stored, seed

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartDBSyncers=2\nHistoryCacheSize=64M\n"
          "TrapperTimeout=5\n")

# seconds of the log's time stamps ("pid:yyyymmdd:hhmmss.mmm ...")
STAMP = re.compile(r"^\s*(\d+):(\d{8}:\d{6})\.\d{3} ")




def busiest_second(log_text, since):
    """(lines, pid) of the process that wrote the most lines in one second from the time
    since on (the start's banner is one burst)."""
    counts = collections.Counter()
    first = time.strftime("%Y%m%d:%H%M%S", time.localtime(since))
    for line in log_text.splitlines():
        m = STAMP.match(line)
        if m and m.group(2) >= first:
            counts[(int(m.group(1)), m.group(2))] += 1
    if not counts:
        return 0, None
    (pid, _), n = counts.most_common(1)[0]
    return n, pid


def test_a_node_that_leaves_the_primary_component(tmp_path, monkeypatch):
    cluster = Cluster(3)
    servers = []
    stream = None
    try:
        cluster.start()
        node = cluster.nodes[0]
        for name, value in cluster.env(node).items():
            monkeypatch.setenv(name, value)

        db = vrl_db.unique_name("e2e_galera")
        vrl_db.create_database(db)
        itemids = seed(db)
        late_db = db + "_late"
        vrl_db.create_database(late_db)

        def rows(itemid):
            return vrl_db.run_sql("select clock,ns,value from history_uint where itemid=%d" % itemid, db)

        s = VrlServer(tmp_path, db, CONFIG)
        servers.append(s)
        s.start(foreground=True)
        workers = set(s.workers())
        stream = Stream(s.port)
        stream.start()
        time.sleep(3)

        for other in cluster.nodes[1:]:
            other.kill()
        killed = time.time()
        if not wait_until(lambda: node.status("wsrep_cluster_status") == "non-Primary", timeout=30, interval=0.2):
            raise AssertionError("the node stayed primary:\n" + node.log()[-3000:])

        # a start against the node now waits for it
        late = VrlServer(tmp_path, late_db, CONFIG, name="late")
        servers.append(late)
        late.start(foreground=True, wait=False)

        time.sleep(max(0.0, killed + 30 - time.time()))
        assert late.proc.poll() is None, late.log_text()[-3000:]
        assert any(m.startswith("database is down:") for m in late.messages(late.pid)), late.log_text()[-3000:]
        node.sql("set global wsrep_provider_options='pc.bootstrap=YES'")
        if not wait_until(lambda: node.status("wsrep_cluster_status") == "Primary", timeout=30, interval=0.2):
            raise AssertionError("the node did not become primary:\n" + node.log()[-3000:])

        late.wait_started(timeout=60)
        s.wait_log("database connection re-established", timeout=40)
        time.sleep(5)
        stream.finish()
        values = check_stored(rows, itemids, stream, timeout=60)

        assert s.proc.poll() is None, s.log_text()[-3000:]
        assert set(s.workers()) == workers, "workers were started again:\n" + s.log_text()[-3000:]
        messages = s.messages()
        assert any("[1047]" in m for m in messages), "the node never answered not ready"
        assert not any("was not written" in m or "Exiting" in m for m in messages), s.log_text()[-5000:]
        lines, pid = busiest_second(s.log_text(), killed)
        assert lines <= 10, "process %s wrote %d lines in one second:\n%s" % (pid, lines, s.log_text()[-5000:])
        print("acknowledged %d values, stored %d; at most %d lines a second" % (
            stream.total(), sum(len(v) for v in values.values()), lines))

        for srv in servers:
            assert srv.stop(timeout=60) == 0, srv.log_text()[-3000:]
    finally:
        if stream is not None:
            stream.finish()
        for srv in servers:
            srv.kill_all()
        cluster.destroy()

