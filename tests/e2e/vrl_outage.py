"""A steady stream of sender values, for the tests that take the database away under
load (with vrl_daemon.private_db, a MariaDB of the test's own).

Stream runs SENDERS threads that each push increasing numbers to their own item and
remember which values a "processed" reply acknowledged; check_stored waits until every
acknowledged value is in history and finds none twice.
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import sender  # noqa: E402
from sender import record  # noqa: E402
from vrl_common import wait_until  # noqa: E402

SENDERS = 4
VALUES_PER_REQUEST = 20


class Stream:
    """SENDERS threads, each pushing increasing numbers to its own item "s<i>" of host
    "h1"."""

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

    def total(self):
        return sum(len(a) for a in self.acked)


def check_stored(history, itemids, stream, timeout=90):
    """Waits until every acknowledged value of sender i is among the values history(itemids[i])
    returns ((clock, ns, value) rows), then asserts that none is there twice; returns
    {sender: [stored values]}."""
    def seen():
        values = {i: [int(v) for _, _, v in history(itemid)] for i, itemid in enumerate(itemids)}
        return values, {i: sorted(set(stream.acked[i]) - set(values[i])) for i in range(SENDERS)}

    values, missing = wait_until(seen, lambda vm: not any(vm[1].values()), timeout=timeout, interval=1)
    for i in range(SENDERS):
        assert not missing[i], "sender %d: %d acknowledged values missing, first %s" % (
            i, len(missing[i]), missing[i][:10])
        dups = len(values[i]) - len(set(values[i]))
        assert dups == 0, "sender %d: %d values stored twice" % (i, dups)
    return values
