"""Silent peers at the listening port, with the server's default "StartTrappers" (5),
"Timeout" (3 s) and "TrapperTimeout" (300 s): as many connections as there are trappers
that never send a byte, renewed as soon as the server drops one, must not keep a sender
from being answered; nor may a peer that stops in the middle of its message hold a
trapper for the whole "TrapperTimeout"."""

import os
import selectors
import socket
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import sender  # noqa: E402
import vrl_server  # noqa: E402
from sender import record  # noqa: E402
from vrl_common import wait_until  # noqa: E402

TRAPPERS = 5          # the default "StartTrappers"
TIMEOUT = 3           # the default "Timeout"
# far below the default "TrapperTimeout" of 300 s, far above "Timeout" plus one second
GENEROUS = 60


class SilentPeers:
    """Keeps `count` connections open that never send anything; each one the server
    closes is replaced by a new one at once."""

    def __init__(self, port, count):
        self.port = port
        self.count = count
        self.stop = threading.Event()
        self.opened = 0
        self.dropped = 0
        self.sel = selectors.DefaultSelector()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open_one(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.setblocking(False)
        self.sel.register(s, selectors.EVENT_READ)
        self.opened += 1

    def run(self):
        for _ in range(self.count):
            self.open_one()
        while not self.stop.is_set():
            for key, _ in self.sel.select(0.1):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if data:
                    continue
                self.sel.unregister(s)
                s.close()
                self.dropped += 1
                if not self.stop.is_set():
                    self.open_one()

    def start(self):
        self.thread.start()

    def finish(self):
        self.stop.set()
        self.thread.join(10)
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()
        self.sel.close()


@pytest.fixture
def srv(tmp_path):
    s = vrl_server.Server(tmp_path, vrl_server.vrl_db.unique_name("e2e_silent"),
                          defaults=("StartTrappers", "Timeout", "TrapperTimeout"))
    s.create_database()
    s.itemid = s.add_item(s.add_host("h1"), "k")
    s.start()
    yield s
    rc = s.stop()
    s.drop_database()
    assert rc == 0


def trappers(srv):
    wait_until(srv.trapper_pids, lambda pids: len(pids) >= TRAPPERS, timeout=30, interval=0.1)
    return srv.trapper_pids()


def test_silent_connections_do_not_hold_the_trappers(srv):
    assert len(trappers(srv)) == TRAPPERS
    silent = SilentPeers(srv.port, TRAPPERS)
    silent.start()
    try:
        # let the trappers take the silent connections, then let one round of them be
        # dropped and renewed
        wait_until(lambda: silent.dropped, lambda dropped: dropped >= TRAPPERS, timeout=GENEROUS, interval=0.1)
        assert silent.dropped >= TRAPPERS, "the server held silent connections for %d s" % GENEROUS

        dropped = silent.dropped
        waits = []
        for i in range(3):
            started = time.time()
            reply = sender.send_values([record("h1", "k", str(i))], srv.port, timeout=GENEROUS)
            waits.append(time.time() - started)
            assert reply is not None and sender.summary(reply) == (1, 0, 1)
        print("a sender beside %d renewed silent connections was answered after %s s (Timeout %d s)"
              % (TRAPPERS, ", ".join("%.2f" % w for w in waits), TIMEOUT))
        # the silent connections were held and renewed all the while: the drop that let
        # the sender in may reach the peers' thread only after the last reply
        wait_until(lambda: silent.dropped, lambda now: now > dropped, timeout=GENEROUS, interval=0.1)
        assert silent.dropped > dropped
    finally:
        silent.finish()
    assert len(srv.wait_history(srv.itemid, 3)) == 3


def test_a_peer_that_stalls_mid_message_is_dropped(srv):
    before = trappers(srv)
    body = sender.sender_message([record("h1", "k", "1")])
    wire = sender.frame(body)
    for cut in (5, 13, 13 + len(body) // 2):
        with socket.create_connection(("127.0.0.1", srv.port), timeout=GENEROUS) as s:
            s.sendall(wire[:cut])
            started = time.time()
            try:
                data = s.recv(4096)
            except ConnectionResetError:
                data = b""
            assert data == b"", "a reply to a message cut at byte %d" % cut
            print("a peer that stopped after %d bytes was dropped after %.2f s" % (cut, time.time() - started))
    # the trappers are all still there and serving
    assert sender.summary(sender.send_values([record("h1", "k", "2")], srv.port)) == (1, 0, 1)
    assert srv.trapper_pids() == before and len(before) == TRAPPERS
