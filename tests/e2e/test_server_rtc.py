"""Runtime control of the running server ("-R"): log levels of every process, of one
type, of one process of a type and of one pid, with the messages of targets that do not
exist; "config_cache_reload" wakes the configuration syncer, which loads a new item at
once; "housekeeper_execute" wakes the housekeeper; values nobody sends with "-R" (an
unknown scope or command, a plain SIGUSR1) are ignored and the server goes on; a command
during the shutdown is answered that the shutdown is in progress."""

import ctypes
import os
import signal
import sys
import time

import vrl_db
from vrl_common import wait_until
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402

BASE = ("StartPollers=2\nStartPollersUnreachable=1\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
        "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=2\nStartEscalators=1\n")


class _Sigval(ctypes.Union):
    _fields_ = [("sival_int", ctypes.c_int), ("sival_ptr", ctypes.c_void_p)]


def sigqueue(pid, value):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.sigqueue.argtypes = [ctypes.c_int, ctypes.c_int, _Sigval]
    assert libc.sigqueue(pid, signal.SIGUSR1, _Sigval(sival_int=value)) == 0


class Since:
    """The log lines written after this point."""

    def __init__(self, server):
        self.server = server
        self.mark = len(server.log_lines())

    def lines(self):
        return self.server.log_lines()[self.mark:]

    def wait(self, text, count=1):
        def found():
            hits = [(p, t) for p, t in self.lines() if t == text]
            return hits if len(hits) >= count else None

        return wait_for(found, 30, "log message %r" % text)


def sent(server, option):
    rc, err = server.rtc(option)
    assert rc == 0 and err.splitlines()[-1].endswith("]: command sent successfully"), err


def test_log_levels_and_targets(make_server):
    s = make_server(BASE)
    s.start()
    workers = {pid: (t, n) for _, t, n, pid in s.wait_started()}
    by_type = {}
    for pid, (t, n) in workers.items():
        by_type.setdefault(t, {})[n] = pid

    # every worker, never the main process
    since = Since(s)
    sent(s, "log_level_increase")
    hits = since.wait("log level has been increased to 4 (debug)", count=len(workers))
    assert sorted(p for p, _ in hits) == sorted(workers)

    # all processes of one type
    since = Since(s)
    sent(s, "log_level_decrease=history syncer")
    hits = since.wait("log level has been decreased to 3 (warning)", count=2)
    assert sorted(p for p, _ in hits) == sorted(by_type["history syncer"].values())

    # one process of a type, up to the highest level and beyond
    poller2 = by_type["poller"][2]
    since = Since(s)
    sent(s, "log_level_increase=poller,2")
    since.wait("log level has been increased to 5 (trace)")
    sent(s, "log_level_increase=poller,2")
    since.wait("cannot increase log level: maximum level has been already set")
    mine = [t for p, t in since.lines() if t.startswith(("log level", "cannot increase"))]
    assert mine == ["log level has been increased to 5 (trace)",
                    "cannot increase log level: maximum level has been already set"]
    assert {p for p, t in since.lines() if t.startswith(("log level", "cannot"))} == {poller2}

    # one pid, down to the lowest level and beyond
    alerter = by_type["alerter"][1]
    since = Since(s)
    expected = ["log level has been decreased to 3 (warning)", "log level has been decreased to 2 (error)",
                "log level has been decreased to 1 (critical)", "log level has been decreased to 0 (none)",
                "cannot decrease log level: minimum level has been already set"]
    for text in expected:
        # one command at a time: a signal that is still pending takes no second one
        sent(s, "log_level_decrease=%d" % alerter)
        since.wait(text)
    assert [t for p, t in since.lines() if p == alerter and "level" in t] == expected

    # targets that do not exist
    since = Since(s)
    sent(s, "log_level_increase=poller,3")
    sent(s, "log_level_increase=java poller")
    since.wait('cannot redirect signal: "poller #3" process does not exist')
    since.wait('cannot redirect signal: "java poller" process does not exist')
    assert all(p == s.pid for p, t in since.lines() if "redirect" in t)

    s.stop()
    assert s.ipc_left() == set()


def test_values_not_from_the_option_are_ignored(make_server):
    s = make_server(BASE)
    s.start()
    workers = {pid for _, _, _, pid in s.wait_started()}
    since = Since(s)

    # a log-level command with a scope that is no process type, an unknown command, and
    # a plain SIGUSR1 without a value; a pending signal takes no second one, so each is
    # sent once the one before has been seen
    sigqueue(s.pid, 1 + (0x30 << 8))
    since.wait("ignoring runtime control command 0x00003001: unknown log level control scope 48")
    sigqueue(s.pid, 2 + (0xff << 8) + (7 << 16))
    since.wait("ignoring runtime control command 0x0007ff02: unknown log level control scope 255")
    sigqueue(s.pid, 0x55)
    time.sleep(0.3)
    os.kill(s.pid, signal.SIGUSR1)
    time.sleep(0.3)

    # the server goes on and still answers
    since = Since(s)
    sent(s, "log_level_increase=timer")
    since.wait("log level has been increased to 4 (debug)")
    assert set(s.workers()) == workers
    s.stop()
    assert s.ipc_left() == set()


def test_config_cache_reload_and_housekeeper_execute(make_server, server_db):
    s = make_server(BASE.replace("StartTrappers=0", "StartTrappers=1") + "CacheUpdateFrequency=3600\n")
    s.start()
    s.wait_started()
    syncer = s.workers_of("configuration syncer")[0]
    housekeeper = s.workers_of("housekeeper")[0]
    assert s.workers()[syncer] == "configuration syncer [waiting 3600 sec for processes]"

    # an item made after the start is unknown until the cache is reloaded
    vrl_db.run_sql("insert into hosts (hostid,host,name,status) values (10601,'rtc-host','rtc-host',0);"
                   "insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                   " values (30601,10601,'t','rtc.trap',2,3,0,90,365,0);", server_db)
    record = sender.record("rtc-host", "rtc.trap", "7")
    assert sender.summary(sender.send_values([record], port=s.port)) == (0, 1, 1)

    since = Since(s)
    sent(s, "config_cache_reload")
    assert since.wait("forced reloading of the configuration cache") == [
        (syncer, "forced reloading of the configuration cache")]
    wait_for(lambda: s.workers()[syncer].startswith("configuration syncer [synced configuration in ")
             and s.workers()[syncer].endswith(" sec, idle 3600 sec]"), what="the synchronisation")
    assert sender.summary(sender.send_values([record], port=s.port)) == (1, 0, 1)
    wait_for(lambda: vrl_db.run_sql("select value from history_uint where itemid=30601", server_db),
             what="the value in history_uint")

    sent(s, "housekeeper_execute")
    assert since.wait("forced execution of the housekeeper") == [
        (housekeeper, "forced execution of the housekeeper")]
    s.stop()
    assert s.ipc_left() == set()


def test_command_during_the_shutdown(make_server):
    s = make_server(BASE)
    s.start()
    s.wait_started()
    # a worker that does not end keeps the shutdown waiting for two seconds
    alerter = s.workers_of("alerter")[0]
    os.kill(alerter, signal.SIGSTOP)
    try:
        os.kill(s.pid, signal.SIGTERM)
        s.wait_log("Got signal [signal:15(SIGTERM),sender_pid:%d,sender_uid:%d,reason:0]. Exiting ..."
                   % (os.getpid(), os.getuid()), pid=s.pid)
        sent(s, "config_cache_reload")
        s.wait_log("cannot redirect signal: shutdown in progress", pid=s.pid)
    finally:
        os.kill(alerter, signal.SIGCONT)
    s.wait_stopped()
    assert s.ipc_left() == set()


def test_commands_in_a_burst_are_all_forwarded(make_server):
    """Commands that reach the main process while it forwards earlier ones are forwarded
    too, not left waiting for some later signal. (The kernel keeps one pending SIGUSR1,
    so not every command of a burst arrives; each one that arrives is passed on.) At the
    debug level forwarding logs two lines per command, so many commands come in while
    the main process is busy."""
    s = make_server(BASE + "DebugLevel=4\n")
    s.start()
    timer = [pid for _, t, _, pid in s.wait_started() if t == "timer"][0]

    def changes():
        return sum(1 for p, t in s.log_lines() if p == timer and t.startswith("log level has been"))

    def settled():
        # the count of the timer's level changes stays the same for a second
        counts = [changes()]

        def steady():
            counts.append(changes())
            return counts[-1] == counts[-2]

        time.sleep(1)
        wait_until(steady, timeout=300, interval=1)
        return counts[-1]

    for _ in range(3):
        for i in range(300):
            sigqueue(s.pid, (1 if i % 2 == 0 else 2) + (0x81 << 8) + (timer << 16))
        forwarded = settled()
        # a command nobody acts on wakes the main process's loop: nothing was left over
        sigqueue(s.pid, 0x55)
        time.sleep(1)
        assert changes() == forwarded
    s.stop()
    assert s.ipc_left() == set()
