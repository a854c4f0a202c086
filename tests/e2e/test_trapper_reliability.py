"""Acknowledged values survive: senders push a steady stream while the database is
stopped for 30 seconds and started again (a private MariaDB of this test, never the
shared one), and while the server is told to stop with SIGTERM.  Every value whose
request got a "processed" reply must be in the history table afterwards, none twice."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import sender  # noqa: E402
import vrl_server  # noqa: E402
from sender import record  # noqa: E402
from vrl_daemon import private_db  # noqa: E402,F401

SENDERS = 4
VALUES_PER_REQUEST = 20


class Stream:
    """SENDERS threads, each pushing increasing numbers to its own item."""

    def __init__(self, port, pause=0.05):
        self.port = port
        self.pause = pause
        self.stop = threading.Event()
        self.acked = [[] for _ in range(SENDERS)]
        self.errors = [0] * SENDERS
        self.threads = [threading.Thread(target=self.run, args=(i,), daemon=True) for i in range(SENDERS)]

    def run(self, i):
        seq = 0
        while not self.stop.is_set():
            values = list(range(seq, seq + VALUES_PER_REQUEST))
            seq += VALUES_PER_REQUEST
            recs = [record("h1", "s%d" % i, str(v)) for v in values]
            try:
                reply = sender.send_values(recs, self.port, timeout=120)
            except OSError:
                reply = None
            if reply is not None and reply.get("response") == "success" and \
                    sender.summary(reply) == (VALUES_PER_REQUEST, 0, VALUES_PER_REQUEST):
                self.acked[i].extend(values)
            else:
                self.errors[i] += 1
                time.sleep(0.2)
            time.sleep(self.pause)

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(150)


def stored(srv, itemids):
    """item index -> list of stored values."""
    result = {}
    for i, itemid in enumerate(itemids):
        result[i] = [int(v) for _, _, v in srv.history(itemid)]
    return result


def check_stored(srv, itemids, stream, timeout=90):
    deadline = time.time() + timeout
    while True:
        values = stored(srv, itemids)
        missing = {i: sorted(set(stream.acked[i]) - set(values[i])) for i in range(SENDERS)}
        if not any(missing.values()) or time.time() > deadline:
            break
        time.sleep(1)
    for i in range(SENDERS):
        assert not missing[i], "sender %d: %d acknowledged values missing, first %s" % (
            i, len(missing[i]), missing[i][:10])
        dups = len(values[i]) - len(set(values[i]))
        assert dups == 0, "sender %d: %d values stored twice" % (i, dups)
    return values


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
        before = sum(len(a) for a in stream.acked)
        private_db.stop()
        time.sleep(30)
        during = sum(len(a) for a in stream.acked) - before
        private_db.start()
        time.sleep(5)
        stream.finish()
        assert during > 0, "no value was acknowledged while the database was down"
        values = check_stored(srv, itemids, stream)
        assert sum(len(v) for v in values.values()) >= sum(len(a) for a in stream.acked)
        print("acknowledged %d values, %d of them while the database was down"
              % (sum(len(a) for a in stream.acked), during))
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
        assert sum(len(a) for a in stream.acked) > 0
        check_stored(srv, itemids, stream, timeout=5)
        print("acknowledged %d values before the shutdown" % sum(len(a) for a in stream.acked))
    finally:
        stream.finish()
        srv.stop()
        srv.drop_database()
