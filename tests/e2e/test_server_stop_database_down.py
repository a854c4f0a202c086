"""A stop while the database is down, under a steady sender stream (a private MariaDB of
each test, never the shared one): told to stop with SIGTERM, or because a history syncer
was killed, the main process waits for the database as long as it is down, then writes
every cached value, removes its segments and semaphore set and ends after its last
worker; every acknowledged value is in history, none twice.  SIGKILL still ends the main
process at once, and its workers go with it."""

import os
import signal
import time

import pytest

import vrl_db
from vrl_daemon import VrlServer, private_db, process_alive, wait_for  # noqa: F401
from vrl_outage import SENDERS, Stream, check_stored

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=4\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartDBSyncers=2\nHistoryCacheSize=64M\n"
          "TrapperTimeout=5\n")

DOWN = "database is down: reconnecting in 10 seconds"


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
    sql = "insert into hosts (hostid,host,name,status) values (10900,'h1','h1',0);"
    for i in range(SENDERS):
        sql += ("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                " values (%d,10900,'s%d','s%d',2,3,0,90,365,0);" % (30900 + i, i, i))
    vrl_db.run_sql(sql, db)
    itemids = [30900 + i for i in range(SENDERS)]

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
    s.wait_log(DOWN, timeout=20, pid=s.pid)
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
