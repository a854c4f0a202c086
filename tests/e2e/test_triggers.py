"""Triggers of the running server: values pushed by a sender flip a trigger
"{host:key.last()}>5" to PROBLEM and back with a triggers row and one event each, a
multiple-PROBLEM trigger raises an event for every problem value, a user macro sets a
threshold, a value the item cannot take makes its trigger unknown with the item's error
and an internal event, and the trigger's IT service follows with its alarms."""

import os
import sys
import time

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=2\nStartEscalators=1\n")

HOST = "trigger-host"
# item id: (key, trigger id, expression rest, trigger type)
TRIGGERS = {
    31001: ("cpu", 31101, ">5", 0),
    31002: ("errors", 31102, ">0", 1),
    31003: ("temp", 31103, ">{$LIMIT}", 0),
}


@pytest.fixture(scope="module", autouse=True)
def configuration(server_db):
    sql = ("insert into hosts (hostid,host,name,status) values (31000,'%s','%s',0);"
           "insert into hostmacro (hostmacroid,hostid,macro,value) values (31000,31000,'{$LIMIT}','40');"
           % (HOST, HOST))
    for itemid, (key, triggerid, rest, trigger_type) in TRIGGERS.items():
        sql += ("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                " values (%d,31000,'%s','%s',2,3,0,90,365,0);" % (itemid, key, key))
        sql += ("insert into triggers (triggerid,expression,description,status,value,state,priority,type)"
                " values (%d,'{%d}%s','%s is high',0,0,0,4,%d);" % (triggerid, triggerid, rest, key, trigger_type))
        sql += ("insert into functions (functionid,itemid,triggerid,function,parameter)"
                " values (%d,%d,%d,'last','0');" % (triggerid, itemid, triggerid))
    sql += ("insert into services (serviceid,name,status,algorithm,triggerid) values (31201,'cpu',0,1,31101),"
            "(31200,'all',0,1,null);"
            "insert into services_links (linkid,serviceupid,servicedownid) values (31200,31200,31201);")
    vrl_db.run_sql(sql, server_db)


def push(server, key, value, clock, expect=(1, 0, 1)):
    reply = sender.send_values([sender.record(HOST, key, value, clock=clock, ns=0)], port=server.port)
    assert sender.summary(reply) == expect, reply


def trigger(db, triggerid):
    return vrl_db.run_sql("select value,state,lastchange,error from triggers where triggerid=%d" % triggerid, db)[0]


def events(db, triggerid):
    """(source, clock, value) of the events about a trigger, oldest first."""
    return vrl_db.run_sql("select source,clock,value from events where object=0 and objectid=%d order by eventid"
                          % triggerid, db)


def test_values_drive_triggers_events_and_services(make_server, server_db):
    s = make_server(CONFIG)
    s.start()
    s.wait_started()
    clock = int(time.time()) - 60

    # over the threshold: PROBLEM, one event, the service and its parent follow
    push(s, "cpu", "10", clock)
    wait_for(lambda: trigger(server_db, 31101)[0] == "1", 10, "the trigger in PROBLEM")
    assert trigger(server_db, 31101) == ("1", "0", str(clock), "")
    assert events(server_db, 31101) == [("0", str(clock), "1")]
    wait_for(lambda: vrl_db.run_sql("select serviceid,status from services order by serviceid", server_db) ==
             [("31200", "4"), ("31201", "4")], 10, "the services in problem")
    assert vrl_db.run_sql("select serviceid,value,clock from service_alarms order by servicealarmid", server_db) == [
        ("31201", "4", str(clock)), ("31200", "4", str(clock))]

    # back under: OK with a second event
    push(s, "cpu", "2", clock + 1)
    wait_for(lambda: trigger(server_db, 31101)[0] == "0", 10, "the trigger back to OK")
    assert events(server_db, 31101) == [("0", str(clock), "1"), ("0", str(clock + 1), "0")]
    wait_for(lambda: vrl_db.run_sql("select status from services where serviceid=31200", server_db) == [("0",)],
             10, "the parent service OK again")

    # a multiple-PROBLEM trigger: an event for every problem value
    for i in range(3):
        push(s, "errors", str(i + 1), clock + i)
        wait_for(lambda: len(events(server_db, 31102)) == i + 1, 10, "problem event %d" % (i + 1))
    assert [e[2] for e in events(server_db, 31102)] == ["1", "1", "1"]

    # a threshold from a user macro of the host
    push(s, "temp", "30", clock)
    wait_for(lambda: len(events(server_db, 31103)) == 1, 10, "the first evaluation of the macro trigger")
    push(s, "temp", "50", clock + 1)
    wait_for(lambda: trigger(server_db, 31103)[0] == "1", 10, "the macro trigger in PROBLEM")

    # a value the unsigned item cannot take (counted as failed): the item and its trigger
    # become unknown
    push(s, "cpu", "not a number", clock + 2, expect=(0, 1, 1))
    wait_for(lambda: trigger(server_db, 31101)[1] == "1", 10, "the trigger unknown")
    value, state, lastchange, error = trigger(server_db, 31101)
    item_error = vrl_db.run_sql("select error from items where itemid=31001", server_db)[0][0]
    assert (value, lastchange) == ("0", str(clock + 1))
    assert error != "" and error == item_error[:128]
    assert events(server_db, 31101)[-1] == ("3", str(clock + 2), "1")

    s.stop()
    assert s.ipc_left() == set()
