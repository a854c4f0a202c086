"""What the end-to-end tests share about the real server process.

Both ways of running it (vrl_daemon.VrlServer for the daemon's life cycle,
peers/vrl_server.Server for the listening port) take from here where its binary is, a
free listening port, the database lines of its configuration file, its log and its
child processes.  Every test that waits for something the server does waits through
wait_until().
"""

import os
import random
import re
import socket
import time

import vrl_db

# the prefix of a log line: "  pid:yyyymmdd:hhmmss.mmm message"
LOG_PREFIX = re.compile(r"^ *(\d+):\d{8}:\d{6}\.\d{3} (.*)$")


def wait_until(probe, done=bool, timeout=10.0, interval=0.2):
    """Calls probe() until done(value) holds for its value or timeout seconds have passed,
    interval seconds apart, and returns the last value: the caller asserts on it (or raises
    with its own message), so that a failure shows what was seen last."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if done(value) or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def require_root(what):
    """Skips the calling test, with a reason that says so, when the run is not root's; what
    names what the test needs root for.  CI and scripts/test run as root still run it."""
    if os.geteuid() != 0:
        import pytest
        pytest.skip("needs root (%s), and this run is not root" % what)


def server_binary():
    return os.path.join(vrl_db.build_dir(), "vorlan_server")


def free_port(kind=socket.SOCK_STREAM):
    """A port of 127.0.0.1 that nothing is bound to now (TCP, or UDP with
    socket.SOCK_DGRAM), within the range "ListenPort" accepts (1024-32767) and below the
    kernel's ephemeral ports."""
    rnd = random.Random()
    for _ in range(1000):
        port = rnd.randint(12000, 32767)
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise RuntimeError("no free port")


def database_config(db, env=None):
    """The configuration lines of database db on the test MariaDB (env: vrl_db.db_env())."""
    env = env or vrl_db.db_env()
    lines = ["DBName=%s" % db, "DBUser=%s" % env["user"]]
    if env.get("password"):
        lines.append("DBPassword=%s" % env["password"])
    if env.get("socket"):
        lines.append("DBSocket=%s" % env["socket"])
    else:
        lines.append("DBHost=%s" % env["host"])
        if env.get("port"):
            lines.append("DBPort=%s" % env["port"])
    return "\n".join(lines) + "\n"


def read_text(path):
    """A log file's text, "" while it does not exist."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def read_cmdline(pid):
    """A process's title (its first argument), None when it has gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")[0].decode("utf-8", "replace")
    except OSError:
        return None


def children(ppid):
    """The pids whose parent is ppid (zombies left out)."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == ppid and fields[0] != "Z":
            pids.append(int(name))
    return sorted(pids)
