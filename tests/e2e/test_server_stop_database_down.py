"""A stop while the database is down or refuses the server, under a steady sender stream (a
private MariaDB of each test, never the shared one): told to stop with SIGTERM, or because
a history syncer was killed, the main process waits for the database as long as it is down,
full or denies the server's user its rights, with one line at each try naming the refusal
and the values still cached, then writes every cached value, removes its segments and
semaphore set and ends after its last worker; every acknowledged value is in history, none
twice.  SIGKILL still ends the main process at once, and its workers go with it."""

import os
import re
import signal
import time

import pytest

import vrl_db
from vrl_daemon import VrlServer, private_db, process_alive, wait_for  # noqa: F401
from vrl_outage import MAX_CONNECTIONS, SERVER_USER, SlotTaker, Stream, check_stored, seed, server_user

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=4\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartDBSyncers=2\nHistoryCacheSize=64M\n"
          "TrapperTimeout=5\n")

# the main process's line at each try: the refusal and what waits for the database
DOWN = re.compile(r"^database is down: (?:reconnecting|retrying) in 10 seconds \(\[(\d+)\] (.+)\): (\d+) history"
                  r" values still cached$")




def history(db):
    def rows(itemid):
        return vrl_db.run_sql("select clock,ns,value from history_uint where itemid=%d order by clock,ns"
                              % itemid, db)
    return rows


@pytest.fixture
def running(tmp_path, private_db):
    """A server on a database of the private MariaDB, with a stream of values that has
    been running for 3 seconds, then for 5 more with the database stopped."""
    db = vrl_db.unique_name("e2e_stopdown")
    vrl_db.create_database(db)
    itemids = seed(db)

    s = VrlServer(tmp_path, db, CONFIG)
    stream = None
    try:
        s.start(foreground=True)
        s.wait_started()
        stream = Stream(s.port)
        stream.start()
        time.sleep(3)
        before = stream.total()
        private_db.stop()
        time.sleep(5)
        assert stream.total() > before, "no value was acknowledged while the database was down"
        yield s, stream, private_db, history(db), itemids
    finally:
        if stream is not None:
            stream.finish()
        s.kill_all()


@pytest.mark.parametrize("how", ["sigterm", "killed history syncer"])
def test_stop_waits_for_the_database_and_writes_every_value(running, how):
    s, stream, private_db, rows, itemids = running
    workers = set(s.seen)

    if how == "sigterm":
        os.kill(s.pid, signal.SIGTERM)
    else:
        os.kill(s.workers_of("history syncer")[0], signal.SIGKILL)
    stopped = time.time()

    # the main process waits for the database as the normal connection does
    _, line = s.wait_log(DOWN, timeout=20, pid=s.pid)[0]
    assert int(DOWN.match(line).group(3)) > 0, line
    stream.finish()
    time.sleep(max(0.0, stopped + 30 - time.time()))
    assert process_alive(s.pid), s.log_text()[-3000:]
    assert s.ipc_left() != set()
    private_db.start()

    rc = s.wait_stopped(timeout=90, workers=False)
    # no worker outlives the main process
    assert not [p for p in workers if process_alive(p)]
    assert rc == (0 if how == "sigterm" else 1), s.log_text()[-3000:]
    messages = s.messages(s.pid)
    assert "database connection re-established" in messages
    assert messages.index("syncing history data...") < messages.index("syncing history data done") \
        < messages.index("syncing trends data done")
    assert messages[-1] == "Vorlan Server stopped. Vorlan 3.0.0 (revision 58460)."
    assert s.ipc_left() == set()
    assert not os.path.exists(s.pid_file)

    values = check_stored(rows, itemids, stream, timeout=5)
    print("%s: acknowledged %d values, stored %d" % (how, stream.total(), sum(len(v) for v in values.values())))


@pytest.mark.parametrize("when", ["while the stop waits for the database", "while the syncers wait for it"])
def test_sigkill_ends_the_main_process_and_its_workers_at_once(running, when):
    s, _, _, _, _ = running
    workers = set(s.seen)

    if when.startswith("while the stop"):
        os.kill(s.pid, signal.SIGTERM)
        s.wait_log(DOWN, timeout=20, pid=s.pid)
    os.kill(s.pid, signal.SIGKILL)
    assert s.proc.wait(5) == -signal.SIGKILL
    wait_for(lambda: not any(process_alive(p) for p in workers), 5, "the workers to end with the main process")


def kill_sessions(user):
    ids = vrl_db.run_sql("select id from information_schema.processlist where user='%s'" % user)
    for (sid,) in ids:
        try:
            vrl_db.run_sql("kill %s" % sid)
        except RuntimeError:
            pass  # ended meanwhile


@pytest.mark.parametrize("refusal", ["full", "rights revoked"])
def test_stop_waits_for_a_database_that_refuses(tmp_path, private_db, refusal):
    db = vrl_db.unique_name("e2e_stoprefused")
    vrl_db.create_database(db)
    itemids = seed(db)
    config = server_user(db)
    vrl_db.run_sql("set global max_connections=%d" % MAX_CONNECTIONS)
    grants = ["'%s'@'%s'" % (SERVER_USER, host) for host in ("localhost", "127.0.0.1")]

    s = VrlServer(tmp_path, db, CONFIG, database=config)
    stream = None
    taker = SlotTaker(120, tmp_path)
    try:
        s.start(foreground=True)
        stream = Stream(s.port)
        stream.start()
        time.sleep(3)

        # the history syncers cannot write from now on: the values wait in the cache
        if refusal == "full":
            taker.start()
            code = 1040
        else:
            for g in grants:
                vrl_db.run_sql("revoke all on `%s`.* from %s" % (db, g))
            kill_sessions(SERVER_USER)
            code = 1044
        time.sleep(3)

        os.kill(s.pid, signal.SIGTERM)
        stopped = time.time()
        _, line = s.wait_log(DOWN, timeout=30, pid=s.pid)[0]
        m = DOWN.match(line)
        assert int(m.group(1)) == code, line
        assert int(m.group(3)) > 0, line
        stream.stop.set()

        # it goes on waiting, a line at each try
        time.sleep(max(0.0, stopped + 22 - time.time()))
        assert process_alive(s.pid), s.log_text()[-3000:]
        assert len(s.wait_log(DOWN, timeout=1, count=2, pid=s.pid)) >= 2

        if refusal == "full":
            taker.stop()
        else:
            for g in grants:
                vrl_db.run_sql("grant all on `%s`.* to %s" % (db, g))

        rc = s.wait_stopped(timeout=60, workers=False)
        assert rc == 0, s.log_text()[-3000:]
        messages = s.messages(s.pid)
        assert "database connection re-established" in messages
        assert messages[-1] == "Vorlan Server stopped. Vorlan 3.0.0 (revision 58460)."
        stream.finish()
        values = check_stored(history(db), itemids, stream, timeout=5)
        print("%s: acknowledged %d values, stored %d" % (refusal, stream.total(),
                                                         sum(len(v) for v in values.values())))
    finally:
        if stream is not None:
            stream.finish()
        taker.stop()
        s.kill_all()
