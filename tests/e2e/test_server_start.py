"""The server's start and stop, run as the real binary against the test database: the
daemon (detached, working directory "/", PID file locked), the workers in their fixed
order with their numbers and titles, a second start refused, the database refusals, the
listening socket, the root checks, the shutdown on SIGTERM and Ctrl+C, a worker that dies,
a start after a crash (stale segments replaced) and a stop while the database is down;
after every stop none of the server's shared segments or semaphore sets is left."""

import collections
import errno
import fcntl
import os
import pwd
import signal
import socket
import subprocess
import tempfile
import time

import pytest

import vrl_db
from vrl_daemon import (STOPPED, children, free_port, make_server, process_alive, server_db,  # noqa: F401
                        wait_for)

# every configurable count at its minimum
MINIMAL = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
           "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n")

DEFAULT_ORDER = ([("configuration syncer", 1), ("db watchdog", 1)] + [("poller", 5), ("unreachable poller", 1),
                 ("trapper", 5), ("icmp pinger", 1), ("alerter", 1), ("housekeeper", 1), ("timer", 1),
                 ("http poller", 1), ("discoverer", 1), ("history syncer", 4), ("escalator", 1),
                 ("proxy poller", 1), ("self-monitoring", 1)])

MINIMAL_ORDER = ["configuration syncer", "db watchdog", "alerter", "housekeeper", "timer", "history syncer",
                 "escalator", "self-monitoring"]

# the idle titles of the types of one process and of the idle loops
SINGLE = {"configuration syncer", "db watchdog", "alerter", "housekeeper", "self-monitoring"}


def stat(pid):
    """state, ppid, pgrp, session, tty_nr of a process."""
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3]), int(fields[4])


def expand(order):
    return [(name, n) for name, count in order for n in range(1, count + 1)]


def title_type(title):
    return title.split(" [")[0].split(" #")[0]


def test_daemon_start_workers_and_stop(make_server):
    s = make_server()
    s.start()
    pid = s.pid

    # the PID file holds the pid without a line end and stays write-locked
    with open(s.pid_file) as f:
        assert f.read() == str(pid)
    with open(s.pid_file, "a") as f:
        with pytest.raises(OSError):
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)

    # detached: a new session without terminal, not its leader; "/" and the standard streams
    _, _, pgrp, session, tty = stat(pid)
    assert session != pid and pgrp == session and session != os.getsid(0) and tty == 0
    assert os.readlink("/proc/%d/cwd" % pid) == "/"
    assert os.readlink("/proc/%d/fd/0" % pid) == "/dev/null"
    assert os.readlink("/proc/%d/fd/1" % pid) == s.log_file
    assert os.readlink("/proc/%d/fd/2" % pid) == s.log_file
    with open("/proc/%d/status" % pid) as f:
        assert "Umask:\t0002\n" in f.read()

    # the workers in their order, numbered 1 to 26, each with its title
    started = s.wait_started()
    assert [(t, n) for _, t, n, _ in started] == expand(DEFAULT_ORDER)
    assert [num for num, _, _, _ in started] == list(range(1, 27))
    messages = s.messages(pid)
    assert messages.index("using configuration file: %s" % s.config) < messages.index(
        "server #0 started [main process]")

    workers = wait_for(lambda: (lambda w: w if len(w) == 26 else None)(s.workers()), what="26 workers")
    assert sorted(workers) == sorted(p for _, _, _, p in started)
    counts = collections.Counter(title_type(t) for t in workers.values())
    assert counts == collections.Counter({name: count for name, count in DEFAULT_ORDER})
    for p, title in workers.items():
        name = title_type(title)
        number = [n for _, _, n, q in started if q == p][0]
        prefix = name + " [" if name in SINGLE else "%s #%d [" % (name, number)
        assert title.startswith(prefix), title

    # a second server with the same PID file is refused with the system's message, and
    # the running server's PID file is left as it was
    message = ("Is this process already running? Could not lock PID file [%s]: Resource temporarily unavailable"
               % s.pid_file)
    r = subprocess.run(s.command("-f"), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    assert r.returncode == 1
    assert [line.split("]: ", 1)[1] for line in r.stderr.decode().splitlines()] == [message]
    # started as a daemon, the refusal is written where its standard error goes: the log
    r = subprocess.run(s.command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    assert r.returncode == 0
    wait_for(lambda: message in s.log_text(), what="the refusal in the log")
    with open(s.pid_file) as f:
        assert f.read() == str(pid)
    assert len(s.workers()) == 26

    # SIGTERM: the workers end, the stop is logged by the main process last, nothing is left
    s.stop()
    lines = s.log_lines()
    assert (pid, "Got signal [signal:15(SIGTERM),sender_pid:%d,sender_uid:%d,reason:0]. Exiting ..."
            % (os.getpid(), os.getuid())) in lines
    assert lines[-1] == (pid, STOPPED)
    assert not os.path.exists(s.pid_file)
    assert s.ipc_left() == set()


def test_foreground_minimal_counts_and_ctrl_c(make_server):
    s = make_server(MINIMAL)
    s.start(foreground=True)
    started = s.wait_started()
    assert [(num, t, n) for num, t, n, _ in started] == [(i + 1, t, 1) for i, t in enumerate(MINIMAL_ORDER)]
    assert len(wait_for(lambda: (lambda w: w if len(w) == 8 else None)(s.workers()), what="8 workers")) == 8

    # no trappers: no listening socket, the port is free
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", s.port))

    # Ctrl+C reaches the whole group: the workers ignore it, the main process stops them
    os.killpg(s.pid, signal.SIGINT)
    rc = s.wait_stopped()
    assert rc == 0
    assert s.out.startswith("Starting Vorlan Server. Vorlan 3.0.0 (revision 58460).\nPress Ctrl+C to exit.\n\n")
    lines = s.log_lines()
    assert [t for p, t in lines if "Got signal" in t] == [
        "Got signal [signal:2(SIGINT),sender_pid:%d,sender_uid:%d,reason:0]. Exiting ..." % (os.getpid(), os.getuid())]
    assert lines[-1] == (s.pid, STOPPED)
    assert s.ipc_left() == set() and not os.path.exists(s.pid_file)


@pytest.mark.parametrize("sig,status,worker_lines", [
    (signal.SIGKILL, 9, []),
    # SIGTERM from anyone but the main process is logged as a warning; the worker exits 1
    (signal.SIGTERM, 1, ["Got signal [signal:15(SIGTERM),sender_pid:{sender},sender_uid:{uid},reason:0]. Exiting ..."]),
    # the crash report (the lines given begin lines of the report)
    (signal.SIGSEGV, 1, ["Got signal [signal:11(SIGSEGV),reason:0,refaddr:0x",
                         "====== Fatal information: ======", "=== Registers: ===", "=== Backtrace: ===",
                         "=== Memory map: ===", "Please consider attaching a disassembly listing to your bug report."]),
])
def test_a_dying_worker_stops_the_server(make_server, sig, status, worker_lines):
    s = make_server(MINIMAL)
    s.start(foreground=True)
    victim = s.workers_of("timer")[0]
    os.kill(victim, sig)
    rc = s.wait_stopped()
    # a failure is not reported as a stop that was asked for
    assert rc == 1
    mine = s.messages(victim)
    for text in worker_lines:
        assert any(m.startswith(text.format(sender=os.getpid(), uid=os.getuid())) for m in mine), mine
    lines = s.log_lines()
    assert (s.pid, "One child process died (PID:%d,exitcode/signal:%d). Exiting ..." % (victim, status)) in lines
    assert lines[-1] == (s.pid, STOPPED)
    assert s.ipc_left() == set() and not os.path.exists(s.pid_file)


def test_a_crashing_main_process_takes_its_workers_along(make_server):
    s = make_server(MINIMAL)
    s.start(foreground=True)
    s.wait_started()
    os.kill(s.pid, signal.SIGSEGV)
    assert s.wait_stopped() == 1
    messages = s.messages(s.pid)
    assert any(t.startswith("Got signal [signal:11(SIGSEGV),reason:0,refaddr:") for t in messages)
    assert "=== Backtrace: ===" in messages and messages[-1] == "================================"
    assert not any(process_alive(p) for p in s.seen)
    assert s.ipc_left() == set()


def test_start_after_a_crash_replaces_stale_segments(make_server):
    s = make_server(MINIMAL)
    s.start()
    s.wait_started()
    # a crash: every process of the server killed at once, nothing cleaned up
    pids = [s.pid] + children(s.pid)
    for p in pids:
        os.kill(p, signal.SIGKILL)
    wait_for(lambda: not any(process_alive(p) for p in pids), what="the killed server")
    stale = s.ipc_left()
    assert len(stale) == 8  # 7 segments and the semaphore set
    assert os.path.exists(s.pid_file)

    s.seen.clear()
    s.start()
    s.wait_started()
    assert s.pid not in pids
    s.stop()
    assert s.ipc_left() == set()


@pytest.mark.parametrize("sql,message", [
    ("delete from users;", 'cannot use database "{db}": Vorlan server cannot work with a Vorlan proxy database'),
    ("set foreign_key_checks=0; drop table users;", 'cannot use database "{db}": database is not a Vorlan database'),
    # the version check
    ("update dbversion set mandatory=3000001;", "The server does not match Vorlan database. Current database"
     " version (mandatory/optional): 03000001/03000000. Required mandatory version: 03000000."),
    ("update dbversion set mandatory=1080000,optional=1080000;",
     "cannot upgrade database version 01080000: the oldest version this server upgrades is 02010000"),
])
def test_database_refusals(make_server, tmp_path, sql, message):
    db = vrl_db.unique_name("srv_refuse")
    vrl_db.create_database(db)
    try:
        vrl_db.run_sql(sql, db)
        s = make_server(MINIMAL, db=db)
        s.start(foreground=True, wait=False)
        assert s.wait_stopped() == 1
        assert message.format(db=db) in s.messages(s.pid)
        assert not any(t.startswith("server #") for t in s.messages())
        # the caches were made before the database was looked at: they go with the start
        assert s.ipc_left() == set() and not os.path.exists(s.pid_file)
    finally:
        vrl_db.drop_database(db)


def test_listening_port_taken(make_server):
    with socket.socket() as taken:
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        port = free_port()
        taken.bind(("127.0.0.1", port))
        taken.listen()

        # with trappers the start fails before any worker exists
        s = make_server(MINIMAL, name="trappers")
        _replace_line(s.config, "ListenPort=%d" % port)
        _replace_line(s.config, "StartTrappers=1")
        s.start(foreground=True, wait=False)
        assert s.wait_stopped() == 1
        failed = [t for t in s.messages(s.pid) if t.startswith("listener failed: ")]
        assert failed and str(port) in failed[0], s.log_text()
        assert not any(t.startswith("server #") for t in s.messages())
        assert s.ipc_left() == set()

        # without trappers the port is not opened, so it being taken is no error
        s = make_server(MINIMAL, name="no-trappers")
        _replace_line(s.config, "ListenPort=%d" % port)
        s.start(foreground=True)
        s.wait_started()
        assert s.stop() == 0


def _free_on_both_loopbacks():
    """A port free on 127.0.0.1 and on ::1 (None without IPv6 on loopback)."""
    for _ in range(100):
        port = free_port()
        with socket.socket(socket.AF_INET6) as probe:
            try:
                probe.bind(("::1", port))
            except OSError as e:
                if e.errno == errno.EADDRINUSE:
                    continue
                return None
        return port
    return None


@pytest.mark.parametrize("listen_ip,named", [
    ("127.0.0.1,::1", "127.0.0.1"),
    # every address, as scripts/run listens: the program on 127.0.0.1 holds IPv4's wildcard
    (None, "0.0.0.0"),
])
def test_listening_address_taken_by_another_program(make_server, listen_ip, named):
    port = _free_on_both_loopbacks()
    if port is None:
        pytest.skip("no IPv6 on the loopback interface here")
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", port))
        taken.listen()

        s = make_server(MINIMAL, name="half")
        _replace_line(s.config, "ListenPort=%d" % port)
        _replace_line(s.config, "StartTrappers=1")
        _replace_line(s.config, "ListenIP=%s" % listen_ip if listen_ip else None, remove="ListenIP")
        s.start(foreground=True)
        # the server serves IPv6, and says that IPv4 goes to the other program
        assert ("cannot listen on [[%s]:%d]: [98] Address already in use; listening on the other addresses"
                % (named, port)) in s.messages(s.pid), s.log_text()
        with socket.create_connection(("::1", port), timeout=5):
            pass
        assert s.stop() == 0


def _replace_line(path, line, remove=None):
    """Sets one parameter of a configuration file, replacing the earlier line; with line
    None, the parameter named by remove is only taken out."""
    name = (remove or line.split("=")[0]) + "="
    with open(path) as f:
        lines = [x for x in f.read().splitlines() if not x.startswith(name)]
    with open(path, "w") as f:
        f.write("\n".join(lines + ([line] if line else [])) + "\n")


def test_stop_while_waiting_for_the_database(make_server, tmp_path):
    # a socket path where no database listens: the database counts as down
    s = make_server(MINIMAL, database="DBName=none\nDBSocket=%s\n" % (tmp_path / "no-db.sock"))
    s.start(foreground=True, wait=False)
    s.wait_log("database is down: reconnecting in 10 seconds", pid=s.pid)
    began = time.time()
    assert s.stop() == 0
    assert time.time() - began < 5
    messages = s.messages(s.pid)
    assert messages[-1] == STOPPED
    # nothing was cached, so the stop has nothing to write and no connection to miss
    stop = messages.index("syncing trends data...")
    assert not [m for m in messages[stop:] if "database" in m], messages[stop:]
    assert s.ipc_left() == set() and not os.path.exists(s.pid_file)


@pytest.mark.skipif(os.getuid() != 0, reason="the account checks apply to a server started by root")
@pytest.mark.parametrize("extra,foreground,messages", [
    # in the foreground the "User" account is not even looked at
    ("User=no_such_user_vrl\n", True, ["cannot run as root!"]),
    ("User=root\n", False, ["User=root contradicts AllowRoot=0", "cannot run as root!"]),
    ("User=no_such_user_vrl\n", False, ["user no_such_user_vrl does not exist", "cannot run as root!"]),
])
def test_root_checks(make_server, extra, foreground, messages):
    s = make_server(MINIMAL + extra, allow_root=False)
    r = subprocess.run(s.command(*(["-f"] if foreground else [])), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert r.returncode == 1
    assert [line.split("]: ", 1)[1] for line in r.stderr.decode().splitlines()] == messages
    assert not os.path.exists(s.pid_file) and not os.path.exists(s.log_file)


@pytest.mark.skipif(os.getuid() != 0, reason="the account switch applies to a server started by root")
def test_root_switches_to_the_user_account(make_server, server_db):
    try:
        account = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no account nobody")
    # a folder the account can reach; the database over TCP
    folder = tempfile.mkdtemp(prefix="vrl-user-", dir="/tmp")
    os.chmod(folder, 0o777)
    env = vrl_db.db_env()
    database = "DBName=%s\nDBUser=%s\nDBPassword=%s\nDBHost=%s\nDBPort=%s\n" % (
        server_db, env["user"], env["password"], env["host"] or "127.0.0.1", env["port"])
    try:
        s = make_server(MINIMAL + "User=nobody\n", allow_root=False, database=database, folder=folder)
        os.chmod(s.config, 0o644)
        s.start()
        s.wait_started()
        for p in [s.pid] + list(s.workers()):
            with open("/proc/%d/status" % p) as f:
                uids = [line for line in f if line.startswith("Uid:")][0].split()[1:]
            assert uids == [str(account.pw_uid)] * 4
        s.stop()
        assert s.ipc_left() == set()
    finally:
        subprocess.run(["rm", "-rf", folder])


def test_relative_configuration_path(make_server):
    # the daemon works in "/": a relative path given with -c still names the same file
    s = make_server()
    folder, name = os.path.split(s.config)
    r = subprocess.run([s.command()[0], "-c", name], cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    s.pid = wait_for(s.read_pid, what="the PID file")
    s.wait_started()
    assert "using configuration file: %s" % os.path.realpath(s.config) in s.messages(s.pid)
    s.stop()
    assert s.ipc_left() == set()
