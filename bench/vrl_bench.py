"""What the end-to-end benchmark drivers share: the test helpers of tests/e2e on the path,
the release build as the default build folder, a release server run over a database of
its own that the driver seeds first (the server and the database are gone afterwards,
also when the driver fails), and the memory figures of a process."""

import contextlib
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if not os.environ.get("VRL_BUILD_DIR"):
    os.environ["VRL_BUILD_DIR"] = os.path.join(HERE, "..", "build", "release")

import vrl_db  # noqa: E402
from vrl_daemon import VrlServer  # noqa: E402


@contextlib.contextmanager
def seeded_server(name, folder, config, seed):
    """A started server in folder over a new database named after name, seeded by
    seed(db) before the start; yields (server, db) and stops the server after the block."""
    db = vrl_db.unique_name(name)
    vrl_db.create_database(db)
    server = None
    try:
        seed(db)
        os.makedirs(folder, exist_ok=True)
        server = VrlServer(folder, db, config)
        server.start()
        yield server, db
        server.stop()
        server = None
    finally:
        if server is not None:
            server.kill_all()
        vrl_db.drop_database(db)


def process_memory(pid):
    """VmHWM, VmRSS, RssAnon and RssShmem of a process in MiB ({} once it is gone)."""
    values = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("VmHWM", "VmRSS", "RssAnon", "RssShmem"):
                    values[name] = int(rest.split()[0]) / 1024.0
    except OSError:
        pass
    return values


class MemoryWatcher(threading.Thread):
    """The last memory figures of a process and the peak of each, sampled every 20 ms
    until it ends or running is set to False."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.last, self.peak, self.running = pid, {}, {}, True

    def run(self):
        while self.running:
            m = process_memory(self.pid)
            if not m:
                break
            self.last = m
            for name, value in m.items():
                self.peak[name] = max(self.peak.get(name, 0.0), value)
            time.sleep(0.02)
