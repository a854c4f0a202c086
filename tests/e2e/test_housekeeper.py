"""The housekeeper of the running server with HousekeepingFrequency=0: it waits for
"-R housekeeper_execute", logs and shows what each run deleted, removes per-item history
in slices bounded by the item's period and by four hours a run, serves the housekeeper
queue 500 rows at a time (MaxHousekeeperDelete) and refuses a queue row naming another
column, deletes events by source and object, old sessions, service alarms and audit
records, and follows the global history override once the configuration is reloaded."""

import re
import time

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n"
          "HousekeepingFrequency=0\nMaxHousekeeperDelete=500\n")

DAY, HOUR = 86400, 3600
DONE = re.compile(r"^housekeeper \[deleted (\d+) hist/trends, (\d+) items, (\d+) events, (\d+) sessions, (\d+) alarms,"
                  r" (\d+) audit items in \d+\.\d{6} sec, waiting for user command\]$")
# (source, object) of the events rules, with their period in days, and one pair of no rule
EVENT_PAIRS = {(0, 0): 10, (1, 1): 20, (1, 2): 20, (2, 3): 30, (3, 0): 40, (3, 4): 40, (3, 5): 40, (0, 4): 10}


def seed(db, now):
    sql = ["update config set hk_events_mode=1,hk_events_trigger=10,hk_events_discovery=20,hk_events_autoreg=30,"
           "hk_events_internal=40,hk_sessions_mode=1,hk_sessions=2,hk_services_mode=1,hk_services=100,"
           "hk_audit_mode=1,hk_audit=50,hk_history_mode=1,hk_history_global=0,hk_history=90,hk_trends_mode=1",
           "insert into hosts (hostid,host,name,status) values (33000,'hk-host','hk-host',0)",
           "insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status) values"
           " (33001,33000,'a','a',2,3,0,7,365,0),(33002,33000,'b','b',2,3,0,30,365,0)",
           "insert into history_uint (itemid,clock,value) values (33001,%d,1),(33001,%d,2),(33001,%d,3),"
           "(33002,%d,4),(33002,%d,5)" % (now - 7 * DAY - 6 * HOUR, now - 7 * DAY - HOUR, now - HOUR,
                                          now - 8 * DAY, now - 6 * DAY),
           # a deleted item's 1200 rows, and a queue row that names another column
           "insert into history_uint (itemid,clock,value) values " + ",".join(
               "(33099,%d,%d)" % (now - 10 * DAY - i, i) for i in range(1200)),
           "insert into housekeeper (housekeeperid,tablename,field,value) values (33001,'history_uint','itemid',33099),"
           "(33002,'history_uint','clock',0)",
           "insert into sessions (sessionid,userid,lastaccess,status) values ('hk-old',1,%d,0),('hk-new',1,%d,0)"
           % (now - 2 * DAY - 60, now - 2 * DAY + 600),
           "insert into services (serviceid,name) values (33000,'hk')",
           "insert into service_alarms (servicealarmid,serviceid,clock,value) values (33001,33000,%d,1),"
           "(33002,33000,%d,0)" % (now - 100 * DAY - 60, now - 99 * DAY),
           "insert into auditlog (auditid,userid,clock,action,resourcetype) values (33001,1,%d,0,0),(33002,1,%d,0,0)"
           % (now - 50 * DAY - 60, now - 49 * DAY)]
    events, eventid = [], 33000
    for (source, obj), days in EVENT_PAIRS.items():
        for clock in (now - days * DAY - 60, now - days * DAY + 600):
            eventid += 1
            events.append("(%d,%d,%d,1,%d,0)" % (eventid, source, obj, clock))
    sql.append("insert into events (eventid,source,object,objectid,clock,value) values " + ",".join(events))
    vrl_db.run_sql(";".join(sql) + ";", db)


def rtc(server, option):
    rc, err = server.rtc(option)
    assert rc == 0 and err.splitlines()[-1].endswith("]: command sent successfully"), err


def run_housekeeper(server, runs_before):
    """Asks for a run and returns its counts once it has logged them."""
    rtc(server, "housekeeper_execute")
    lines = server.wait_log(DONE, count=runs_before + 1)
    return tuple(int(n) for n in DONE.match(lines[runs_before][1]).groups())


def test_housekeeping_on_request(make_server, server_db):
    now = int(time.time())
    seed(server_db, now)

    s = make_server(CONFIG)
    s.start()
    housekeeper = s.workers_of("housekeeper")[0]
    assert s.workers()[housekeeper] == "housekeeper [waiting for user command]"

    # deleted: the item's oldest row (its next one is older than its 7 days as well, but
    # beyond the 4 hours of this run), 500 rows of the queue, one event of each rule's
    # pair, the old session, alarm and audit record
    assert run_housekeeper(s, 0) == (1, 500, 7, 1, 1, 1)
    messages = s.messages(housekeeper)
    assert messages.index("forced execution of the housekeeper") < messages.index("executing housekeeper")
    assert DONE.match(s.workers()[housekeeper]), s.workers()[housekeeper]
    assert vrl_db.run_sql("select clock from history_uint where itemid=33001 order by clock", server_db) == [
        (str(now - 7 * DAY - HOUR),), (str(now - HOUR),)]
    assert vrl_db.run_sql("select count(*) from history_uint where itemid=33099", server_db) == [("700",)]
    for (source, obj), days in EVENT_PAIRS.items():
        assert vrl_db.run_sql("select count(*) from events where source=%d and object=%d" % (source, obj),
                              server_db) == [("1",) if (source, obj) != (0, 4) else ("2",)], (source, obj)
    assert vrl_db.run_sql("select sessionid from sessions where sessionid like 'hk-%'", server_db) == [("hk-new",)]
    assert vrl_db.run_sql("select servicealarmid from service_alarms", server_db) == [("33002",)]
    assert vrl_db.run_sql("select auditid from auditlog where auditid>=33000", server_db) == [("33002",)]
    s.wait_log('housekeeper entry 33002 asks to delete from "history_uint" by "clock" = "0": only the item id of'
               ' history and trend tables is accepted, the entry is skipped')

    # the next run reaches the item's other old row; the queue goes on, 500 and then 200
    assert run_housekeeper(s, 1) == (1, 500, 0, 0, 0, 0)
    assert vrl_db.run_sql("select clock from history_uint where itemid=33001", server_db) == [(str(now - HOUR),)]
    assert vrl_db.run_sql("select housekeeperid from housekeeper order by 1", server_db) == [("33001",), ("33002",)]
    assert run_housekeeper(s, 2) == (0, 200, 0, 0, 0, 0)
    assert vrl_db.run_sql("select housekeeperid from housekeeper", server_db) == [("33002",)]
    assert vrl_db.run_sql("select count(*) from history_uint where itemid=33099", server_db) == [("0",)]

    # the global history period of 7 days overrides the item's 30
    vrl_db.run_sql("update config set hk_history_global=1,hk_history=7;", server_db)
    syncer = s.workers_of("configuration syncer")[0]
    synced = len([t for t in s.messages(syncer) if t == "forced reloading of the configuration cache"])
    rtc(s, "config_cache_reload")
    s.wait_log("forced reloading of the configuration cache", count=synced + 1)
    time.sleep(2)  # the woken syncer starts within a second
    wait_for(lambda: s.workers()[syncer].startswith("configuration syncer [synced configuration in ")
             and s.workers()[syncer].endswith(" sec, idle 60 sec]"), what="the synchronisation")
    assert run_housekeeper(s, 3) == (1, 0, 0, 0, 0, 0)
    assert vrl_db.run_sql("select clock from history_uint where itemid=33002", server_db) == [(str(now - 6 * DAY),)]
    # the refused entry was reported once
    assert len([t for t in s.messages(housekeeper) if t.startswith("housekeeper entry 33002 ")]) == 1

    s.stop()
    assert s.ipc_left() == set()
