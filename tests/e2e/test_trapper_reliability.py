"""Acknowledged values survive: senders push a steady stream while the database is
stopped for 30 seconds and started again (a private MariaDB of this test, never the
shared one), and while the server is told to stop with SIGTERM.  Every value whose
request got a "processed" reply must be in the history table afterwards, none twice."""

import time

from vrl_daemon import private_db  # noqa: F401
from vrl_outage import SENDERS, Stream, check_stored
import vrl_server  # noqa: E402  (a peer: vrl_outage puts peers/ on the path)


def seed(srv):
    hostid = srv.add_host("h1")
    return [srv.add_item(hostid, "s%d" % i) for i in range(SENDERS)]


def test_database_down_for_30_seconds(tmp_path, private_db):
    srv = vrl_server.Server(tmp_path / "server", "e2e_reliability", extra_conf="HistoryCacheSize=64M\n")
    srv.create_database()
    itemids = seed(srv)
    srv.start()
    stream = Stream(srv.port)
    try:
        stream.start()
        time.sleep(3)
        before = stream.total()
        private_db.stop()
        time.sleep(30)
        during = stream.total() - before
        private_db.start()
        time.sleep(5)
        stream.finish()
        assert during > 0, "no value was acknowledged while the database was down"
        values = check_stored(srv.history, itemids, stream)
        assert sum(len(v) for v in values.values()) >= stream.total()
        print("acknowledged %d values, %d of them while the database was down"
              % (stream.total(), during))
    finally:
        stream.finish()
        rc = srv.stop()
    assert rc == 0, srv.log()[-3000:]
    assert srv.proc.returncode == 0


def test_sigterm_during_a_steady_stream(tmp_path):
    srv = vrl_server.Server(tmp_path / "server", vrl_server.vrl_db.unique_name("e2e_sigterm"))
    srv.create_database()
    itemids = seed(srv)
    srv.start()
    stream = Stream(srv.port, pause=0.0)
    try:
        stream.start()
        time.sleep(3)
        rc = srv.stop()
        # whatever is still in flight fails now: the port is closed
        time.sleep(1)
        stream.finish()
        assert rc == 0, srv.log()[-3000:]
        assert stream.total() > 0
        check_stored(srv.history, itemids, stream, timeout=5)
        print("acknowledged %d values before the shutdown" % stream.total())
    finally:
        stream.finish()
        srv.stop()
        srv.drop_database()
