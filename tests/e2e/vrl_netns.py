"""Network namespaces of the end-to-end tests: a namespace the test makes (loopback up,
and whatever links the test asks for), removed when the test ends, the real server run
inside one (its database reached through the socket file) and peers started inside one."""

import contextlib
import os
import random
import subprocess

import pytest

import vrl_db
from vrl_common import require_root
from vrl_daemon import VrlServer
from vrl_peers import Peers


@contextlib.contextmanager
def network_namespace(prefix, setup=()):
    """A new namespace with its loopback up; setup: commands run inside it first."""
    require_root("network namespaces")
    name = "%s-%d-%d" % (prefix, os.getpid(), random.randint(0, 1 << 30))
    subprocess.run(["ip", "netns", "add", name], check=True)
    try:
        for cmd in [["ip", "link", "set", "lo", "up"]] + list(setup):
            subprocess.run(["ip", "netns", "exec", name] + list(cmd), check=True)
        yield name
    finally:
        subprocess.run(["ip", "netns", "del", name], check=False)


class NetnsServer(VrlServer):
    """The server run inside the namespace."""

    def __init__(self, netns, *args, **kwargs):
        self.netns = netns
        super().__init__(*args, **kwargs)

    def command(self, *args):
        return ["ip", "netns", "exec", self.netns] + super().command(*args)


@contextlib.contextmanager
def namespace_peers(netns, folder):
    """Peers started inside the namespace, stopped after the block; fails first when the
    server inside could not reach the test database (only its socket file crosses)."""
    if not vrl_db.db_env().get("socket"):
        pytest.fail("the test database must be reachable through its socket file (VRL_TEST_DB_SOCKET)")
    peers = Peers(folder, prefix=["ip", "netns", "exec", netns])
    os.makedirs(peers.folder, exist_ok=True)
    try:
        yield peers
    finally:
        peers.stop()
