"""A database that is full for a while (a private MariaDB of the test's own, max_connections
at its least, 10): under a steady sender stream every connection is taken by other sessions
of the server's own user (a user with rights on its database only, so the server gets no
reserved slot) for 15 seconds while the server's connections are killed.  The server waits
for the database as for one that is down and goes on with the same workers; every
acknowledged value is stored, none twice."""

import time

import vrl_db
from vrl_daemon import VrlServer, private_db  # noqa: F401
from vrl_outage import MAX_CONNECTIONS, SlotTaker, Stream, check_stored, seed, server_user

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartDBSyncers=2\nHistoryCacheSize=64M\n"
          "TrapperTimeout=5\n")

FULL = "Too many connections"




def test_a_full_database_is_waited_for_with_the_same_workers(tmp_path, private_db):
    db = vrl_db.unique_name("e2e_dbfull")
    vrl_db.create_database(db)
    itemids = seed(db)
    config = server_user(db)
    vrl_db.run_sql("set global max_connections=%d" % MAX_CONNECTIONS)

    def rows(itemid):
        return vrl_db.run_sql("select clock,ns,value from history_uint where itemid=%d" % itemid, db)

    s = VrlServer(tmp_path, db, CONFIG, database=config)
    stream = Stream(None)
    taker = SlotTaker(15, tmp_path)
    try:
        s.start(foreground=True)
        workers = set(s.workers())
        stream.port = s.port
        stream.start()
        time.sleep(3)

        taker.start()
        before = stream.total()
        taker.wait()
        assert stream.total() > before, "no value was acknowledged while the database was full"

        # the connections come back in the reconnection steps of the workers
        s.wait_log("database connection re-established", timeout=30)
        time.sleep(3)
        stream.finish()
        values = check_stored(rows, itemids, stream)

        assert s.proc.poll() is None, s.log_text()[-3000:]
        assert set(s.workers()) == workers, "workers were started again:\n" + s.log_text()[-3000:]
        messages = s.messages()
        assert any(FULL in m and "[1040]" in m for m in messages), "the server never met a full database"
        assert "database is down: reconnecting in 10 seconds" in messages
        assert not any("Exiting" in m for m in messages), s.log_text()[-3000:]
        print("acknowledged %d values, stored %d" % (stream.total(), sum(len(v) for v in values.values())))
        assert s.stop(timeout=60) == 0, s.log_text()[-3000:]
    finally:
        stream.finish()
        taker.wait()
        s.kill_all()
