"""The database watchdog of the running server, against a MariaDB of this test alone that
the test stops: once the watchdog has read the alert group's media, the stop makes it
send "Vorlan database is down." through an alert script once to each active medium
within a minute (the repeat interval of 900 seconds is a unit test's, on the watchdog's
own clock), and show the outage in its title."""

import os
import re
import time

import vrl_db
from vrl_daemon import VrlServer, private_db, wait_for  # noqa: F401

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n")
NOTICE = "Vorlan database is down."
DOWN_TITLE = re.compile(r"^db watchdog \[database is down, checking took \d+\.\d{6} sec, idle 60 sec\]$")


def sent_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def test_notice_when_the_database_stops(tmp_path, private_db):
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    out = str(tmp_path / "sent")
    with open(scripts / "notify.sh", "w") as f:
        f.write("#!/bin/sh\nprintf '%%s|%%s|%%s\\n' \"$1\" \"$2\" \"$3\" >> '%s'\n" % out)
    os.chmod(scripts / "notify.sh", 0o755)

    db = vrl_db.unique_name("e2e_watchdog")
    vrl_db.create_database(db)
    vrl_db.run_sql("insert into users (userid,alias,passwd) values (2,'ops','');"
                   "insert into users_groups (id,usrgrpid,userid) values (2,1,2);"
                   "insert into media_type (mediatypeid,type,description,exec_path,exec_params,status) values"
                   " (1,1,'script','notify.sh','{ALERT.SENDTO}\\n{ALERT.SUBJECT}\\n{ALERT.MESSAGE}\\n',0);"
                   "insert into media (mediaid,userid,mediatypeid,sendto,active) values (1,1,1,'admin@example.com',0),"
                   "(2,2,1,'ops@example.com',0),(3,2,1,'off@example.com',1);", db)

    (tmp_path / "server").mkdir()
    s = VrlServer(tmp_path / "server", db, CONFIG + "AlertScriptsPath=%s\n" % scripts)
    try:
        s.start()
        watchdog = s.workers_of("db watchdog")[0]
        wait_for(lambda: s.workers()[watchdog].startswith("db watchdog [synced alerts config in "), 30,
                 "the watchdog's first reading of the recipients")
        stopped = time.time()
        private_db.stop()

        # the next check, a minute after the first, finds the database down
        wait_for(lambda: len(sent_lines(out)) >= 2, 80, "the notices")
        assert time.time() - stopped < 75
        time.sleep(1)
        assert sorted(sent_lines(out)) == ["admin@example.com|%s|%s" % (NOTICE, NOTICE),
                                           "ops@example.com|%s|%s" % (NOTICE, NOTICE)]
        assert s.messages(watchdog).count("watchdog: database is down") == 1
        wait_for(lambda: DOWN_TITLE.match(s.workers()[watchdog]), 10, "the title of the outage")

        # the database comes back before the server stops, so that the stop can flush
        private_db.start()
        s.stop()
        assert len(sent_lines(out)) == 2
        assert s.ipc_left() == set()
    finally:
        s.kill_all()
