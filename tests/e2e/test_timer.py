"""The timers of the running server, in one run of about a minute and a half (the server
in UTC, every row relative to the start): a date() and a time() trigger change on the
clock, one-time, daily, weekly and monthly maintenance periods put their hosts into
maintenance with the host columns and the configuration cache (a sender's values for a
host without data collection are refused, older ones are not), hosts whose maintenance
is over leave it with catch-up events only after a maintenance with data collection, an
impossible period is logged and skipped, only timer #1 runs maintenance, and a nodata(60)
trigger fires about a minute after its item's last value and recovers with the next."""

import os
import sys
import time

import pytest

import vrl_db
from vrl_common import wait_until
from vrl_daemon import VrlServer, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402

# the server and this test share the time zone: local time is UTC
os.environ["TZ"] = "UTC"
time.tzset()

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=3\nStartDBSyncers=2\nStartEscalators=1\n")

HOST = "timer-host"
START = int(time.time())
# maintenance windows opened ten minutes before the start
OPENED = START - 600
DAY = 86400


def weekday_bit(t):
    return 1 << time.gmtime(t).tm_wday          # bit 0 Monday


def month_bit(t):
    return 1 << (time.gmtime(t).tm_mon - 1)


def week_of_month(t):
    return (time.gmtime(t).tm_mday - 1) // 7 + 1


def time_of_day(t):
    g = time.gmtime(t)
    return g.tm_hour * 10000 + g.tm_min * 100 + g.tm_sec


# host id: (maintenance id, type, timeperiod columns (type, every, month, dayofweek, day, start_time, period,
# start_date), active_since)
START_TIME = OPENED % DAY
MAINTENANCES = {
    32010: (320, 1, (0, 1, 0, 0, 0, 0, 3600, OPENED), START - 1200),
    32020: (321, 0, (2, 1, 0, 0, 0, START_TIME, 3600, 0), START - 10 * DAY),
    32030: (322, 0, (3, 1, 0, weekday_bit(OPENED), 0, START_TIME, 3600, 0), START - 30 * DAY),
    32040: (323, 0, (4, 1, month_bit(OPENED), 0, time.gmtime(OPENED).tm_mday, START_TIME, 3600, 0),
            START - 400 * DAY),
    32050: (324, 0, (4, week_of_month(OPENED), month_bit(OPENED), weekday_bit(OPENED), 0, START_TIME, 3600, 0),
            START - 400 * DAY),
    # every 0 days cannot occur
    32100: (329, 0, (2, 0, 0, 0, 0, START_TIME, 3600, 0), START - 10 * DAY),
}


# the clock of the nodata(60) item's value sent after the start
LAST_VALUE = []


def wait(predicate, timeout, what):
    """wait_for with a poll every half second: each poll runs the mariadb client"""
    if not wait_until(predicate, timeout=timeout, interval=0.5):
        raise AssertionError("timed out waiting for %s" % what)


def sql_row(values):
    return "(" + ",".join(str(v) for v in values) + ")"


@pytest.fixture(scope="module")
def server(server_db, tmp_path_factory):
    sql = []
    hosts = [(32000, HOST), (32060, "by-group"), (32070, "leaves-with-data"), (32080, "leaves-nodata")]
    hosts += [(hostid, "m%d" % hostid) for hostid in MAINTENANCES]
    for hostid, name in hosts:
        sql.append("insert into hosts (hostid,host,name,status) values (%d,'%s','%s',0)" % (hostid, name, name))

    # date(), time() and nodata(60) triggers on trapper items of one host; the time()
    # trigger turns to problem 40 seconds after the start (also across midnight)
    at = time_of_day(START + 40)
    time_expr = ("{32102}>=%06d" % at) if at >= time_of_day(START) else ("{32102}>=%06d and {32102}<120000" % at)
    for itemid, key, triggerid, expression, function, parameter in (
            (32001, "nd", 32101, "{32101}=1", "nodata", "60"),
            (32002, "t", 32102, time_expr, "time", "0"),
            (32003, "d", 32103, "{32103}>=%s" % time.strftime("%Y%m%d", time.gmtime(START)), "date", "0"),
            (32011, "v", None, None, None, None)):
        hostid = 32000 if itemid < 32010 else 32010
        sql.append("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                   " values (%d,%d,'%s','%s',2,3,0,90,365,0)" % (itemid, hostid, key, key))
        if triggerid:
            # decided once before: the first evaluation is no change
            sql.append("insert into triggers (triggerid,expression,description,status,value,state,priority,"
                       "lastchange) values (%d,'%s','%s',0,0,0,3,%d)" % (triggerid, expression, key, START - 3600))
            sql.append("insert into functions (functionid,itemid,triggerid,function,parameter)"
                       " values (%d,%d,%d,'%s','%s')" % (triggerid, itemid, triggerid, function, parameter))

    for hostid, (mid, mtype, tp, since) in MAINTENANCES.items():
        sql.append("insert into maintenances (maintenanceid,name,maintenance_type,active_since,active_till)"
                   " values (%d,'m%d',%d,%d,%d)" % (mid, mid, mtype, since, START + DAY))
        sql.append("insert into timeperiods (timeperiodid,timeperiod_type,every,month,dayofweek,day,start_time,"
                   "period,start_date) values " + sql_row((mid,) + tp))
        sql.append("insert into maintenances_windows (maintenance_timeperiodid,maintenanceid,timeperiodid)"
                   " values (%d,%d,%d)" % (mid, mid, mid))
        sql.append("insert into maintenances_hosts (maintenance_hostid,maintenanceid,hostid) values (%d,%d,%d)"
                   % (mid, mid, hostid))
    # a host of maintenance 320 through its group
    sql.append("insert into groups (groupid,name) values (32060,'timer group')")
    sql.append("insert into hosts_groups (hostgroupid,hostid,groupid) values (32060,32060,32060)")
    sql.append("insert into maintenances_groups (maintenance_groupid,maintenanceid,groupid) values (320,320,32060)")

    # two hosts marked in maintenances that are over; each has a trigger that went to
    # problem while they were in it
    for hostid, mtype in ((32070, 0), (32080, 1)):
        itemid, triggerid = hostid + 1, hostid + 100
        sql.append("update hosts set maintenance_status=1,maintenance_type=%d,maintenance_from=%d where hostid=%d"
                   % (mtype, START - 3600, hostid))
        sql.append("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                   " values (%d,%d,'x','x',2,3,0,90,365,0)" % (itemid, hostid))
        sql.append("insert into triggers (triggerid,expression,description,status,value,state,priority,lastchange)"
                   " values (%d,'{%d}>0','x',0,1,0,3,%d)" % (triggerid, triggerid, START - 1800))
        sql.append("insert into functions (functionid,itemid,triggerid,function,parameter)"
                   " values (%d,%d,%d,'last','0')" % (triggerid, itemid, triggerid))
        sql.append("insert into events (eventid,source,object,objectid,clock,ns,value) values (%d,0,0,%d,%d,0,0)"
                   % (triggerid, triggerid, START - 7200))
    vrl_db.run_sql(";".join(sql) + ";", server_db)

    s = VrlServer(tmp_path_factory.mktemp("timer"), server_db, CONFIG)
    try:
        s.start()
        # the nodata(60) item's last value comes right after the start
        LAST_VALUE.append(int(time.time()))
        reply = sender.send_values([sender.record(HOST, "nd", "1", clock=LAST_VALUE[0], ns=0)], port=s.port)
        assert sender.summary(reply) == (1, 0, 1), reply
        yield s
        s.stop()
        assert s.ipc_left() == set()
    finally:
        s.kill_all()


def host_columns(db, hostid):
    return vrl_db.run_sql("select maintenanceid,maintenance_status,maintenance_type,maintenance_from from hosts"
                          " where hostid=%d" % hostid, db)[0]


def trigger_events(db, triggerid):
    """(clock, value) of a trigger's events, oldest first."""
    return [(int(c), int(v)) for c, v in vrl_db.run_sql(
        "select clock,value from events where source=0 and object=0 and objectid=%d order by eventid" % triggerid, db)]


def trigger_value(db, triggerid):
    return vrl_db.run_sql("select value from triggers where triggerid=%d" % triggerid, db)[0][0]


def test_date_and_time_triggers_change_on_the_clock(server, server_db):
    # date() today: a problem from the first pass of time functions
    wait(lambda: trigger_value(server_db, 32103) == "1", 40, "the date() trigger")
    # time() turns 40 seconds after the start
    assert trigger_value(server_db, 32102) == "0" or time.time() >= START + 40
    wait(lambda: trigger_value(server_db, 32102) == "1", 90, "the time() trigger")
    (clock, value), = trigger_events(server_db, 32102)
    assert value == 1 and START + 40 <= clock <= START + 40 + 35


def test_maintenance_periods_put_hosts_in(server, server_db):
    wait(lambda: host_columns(server_db, 32010)[1] == "1", 90, "the first maintenance step")
    # a one-time period without data collection, directly and through a group
    assert host_columns(server_db, 32010) == ("320", "1", "1", str(OPENED))
    assert host_columns(server_db, 32060) == ("320", "1", "1", str(OPENED))
    # daily, weekly, monthly by day and by weekday, with data collection, each from the
    # start of today's window (active_since lies before it)
    for hostid in (32020, 32030, 32040, 32050):
        assert host_columns(server_db, hostid) == (str(MAINTENANCES[hostid][0]), "1", "0", str(OPENED)), hostid
    # the impossible period applies to nobody and is reported
    assert host_columns(server_db, 32100) == (None, "0", "0", "0")
    server.wait_log("maintenance 329: time period 329 cannot occur (every 0 days), it is skipped")


def test_hosts_leave_maintenance_with_catch_up_events(server, server_db):
    wait(lambda: host_columns(server_db, 32070)[1] == "0", 90, "the first maintenance step")
    assert host_columns(server_db, 32070) == (None, "0", "0", "0")
    assert host_columns(server_db, 32080) == (None, "0", "0", "0")
    # the trigger that changed during the maintenance with data collection gets an event
    # at the step's moment; the one of the host without data collection does not
    events = trigger_events(server_db, 32170)
    assert len(events) == 2 and events[1][1] == 1 and START <= events[1][0] <= time.time(), events
    assert trigger_events(server_db, 32180) == [(START - 7200, 0)]


def test_no_data_maintenance_refuses_sender_values(server, server_db):
    wait(lambda: host_columns(server_db, 32010)[1] == "1", 90, "the first maintenance step")
    now = int(time.time())
    reply = sender.send_values([sender.record("m32010", "v", "5", clock=now, ns=0)], port=server.port)
    assert sender.summary(reply) == (0, 1, 1), reply
    # a value from before the maintenance began is still taken
    reply = sender.send_values([sender.record("m32010", "v", "6", clock=OPENED - 100, ns=0)], port=server.port)
    assert sender.summary(reply) == (1, 0, 1), reply
    wait_for(lambda: vrl_db.run_sql("select value,clock from history_uint where itemid=32011", server_db)
             == [("6", str(OPENED - 100))], 10, "the older value in history_uint")


def test_only_timer_1_runs_maintenance(server):
    titles = {pid: server.workers()[pid] for pid in server.workers_of("timer")}
    pids = server.workers_of("timer")
    assert len(pids) == 3
    assert " maintenances in " in titles[pids[0]] and titles[pids[0]].startswith("timer #1 [processed ")
    for n, pid in enumerate(pids[1:], 2):
        assert titles[pid].startswith("timer #%d [processed " % n) and "maintenances" not in titles[pid], titles[pid]


def test_nodata_fires_a_minute_after_the_last_value_and_recovers(server, server_db):
    last = LAST_VALUE[0]
    assert trigger_value(server_db, 32101) == "0" or time.time() >= last + 60
    wait(lambda: trigger_value(server_db, 32101) == "1", 110, "nodata(60) to fire")
    (clock, value), = trigger_events(server_db, 32101)
    assert value == 1 and last + 60 <= clock <= last + 60 + 35, (clock - last)

    # the next value clears it at once, on the history road
    now = int(time.time())
    reply = sender.send_values([sender.record(HOST, "nd", "2", clock=now, ns=0)], port=server.port)
    assert sender.summary(reply) == (1, 0, 1), reply
    wait_for(lambda: trigger_value(server_db, 32101) == "0", 10, "nodata(60) to recover")
    assert trigger_events(server_db, 32101)[1] == (now, 0)
