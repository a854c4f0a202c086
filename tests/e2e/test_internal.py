"""Internal checks through the running server: the "vorlan[...]" keys polled by the
pollers give the server's own figures (configuration cache counts, history row counts,
the item's host, a proxy's last access, process counts and busy shares, the history,
configuration, value and VMware caches), and every key of the wrong form its own
error."""

import time

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import FLOAT, STR, UINT, history, item_state, q

INTERNAL = 5
HOST, MAINTAINED, PROXY = 41000, 41100, 41200

CONFIG = ("StartPollers=3\nStartPollersUnreachable=1\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=2\nStartEscalators=1\n"
          "StartJavaPollers=0\nCacheSize=16M\nHistoryCacheSize=16M\nValueCacheSize=8M\n")

TABLES = ("history", "history_str", "history_uint", "history_text", "history_log", "trends", "trends_uint",
          "functions", "triggers", "items", "interface", "maintenances_hosts", "maintenances_windows", "hosts",
          "timeperiods", "maintenances")

# key: the error it gives
ERRORS = {
    "vorlan": "Invalid number of parameters.",
    "vorlan[items,x]": "Invalid number of parameters.",
    "vorlan[no_such]": "Invalid first parameter.",
    "vorlan.other[triggers]": "Unsupported item key for this item type.",
    "vorlan[queue,10m,5m]": "Parameters represent an invalid interval.",
    "vorlan[queue,x]": "Invalid second parameter.",
    "vorlan[queue,1,y]": "Invalid third parameter.",
    "vorlan[host,x,maintenance]": "Invalid second parameter.",
    "vorlan[host,usb,available]": "Invalid second parameter.",
    "vorlan[host,,nothing]": "Invalid third parameter.",
    "vorlan[proxy,no such proxy,lastaccess]": "Proxy \"no such proxy\" does not exist.",
    "vorlan[proxy,vrl proxy,lastseen]": "Invalid third parameter.",
    "vorlan[process,data sender]": "Invalid second parameter.",
    "vorlan[process,no such type,avg,busy]": "Invalid second parameter.",
    "vorlan[process,poller,count,busy]": "Invalid number of parameters.",
    "vorlan[process,poller,0]": "Invalid third parameter.",
    "vorlan[process,poller,middle]": "Invalid third parameter.",
    "vorlan[process,poller,4]": "Process \"poller #4\" is not started.",
    "vorlan[process,poller,avg,asleep]": "Invalid fourth parameter.",
    "vorlan[process,java poller,avg,busy]": "No \"java poller\" processes started.",
    "vorlan[wcache,values,bool]": "Invalid third parameter.",
    "vorlan[wcache,history,half]": "Invalid third parameter.",
    "vorlan[wcache,nothing]": "Invalid second parameter.",
    "vorlan[rcache,cache]": "Invalid second parameter.",
    "vorlan[rcache,buffer,half]": "Invalid third parameter.",
    "vorlan[vcache,cache]": "Invalid third parameter.",
    "vorlan[vcache,buffer,half]": "Invalid third parameter.",
    "vorlan[vcache,nothing,hits]": "Invalid second parameter.",
    "vorlan[vmware,buffer,pfree]": "No \"vmware collector\" processes started.",
    "vorlan[proxy_history]": "Internal check is not supported.",
}


def internal_sql(itemid, hostid, key, value_type, delay=1):
    return ("insert into items (itemid,hostid,type,name,key_,value_type,delay,history,trends,status)"
            " values (%d,%d,%d,%s,%s,%d,%d,90,365,0);" % (itemid, hostid, INTERNAL, q(key), q(key), value_type,
                                                         delay))


def plain_host_sql(hostid, name, status=0, extra_columns="", extra_values=""):
    return ("insert into hosts (hostid,host,name,status%s) values (%d,%s,%s,%d%s);"
            % (extra_columns, hostid, q(name), q(name), status, extra_values))


@pytest.fixture
def db(server_db):
    vrl_db.run_sql("".join("delete from %s;" % t for t in TABLES), server_db)
    return server_db


def latest(db, itemid, value_type):
    rows = history(db, itemid, value_type)
    return rows[-1][2] if rows else None


def value_of(db, itemid, value_type, timeout=30):
    return wait_for(lambda: latest(db, itemid, value_type), timeout, "a value of item %d" % itemid)


def error_of(db, itemid, timeout=30):
    def error():
        state, text = item_state(db, itemid)
        return text if state == 1 else None

    return wait_for(error, timeout, "item %d not supported" % itemid)


def test_internal_keys(make_server, db):
    now = int(time.time())
    # a maintenance with data collection over the second host since a while, for a day
    sql = ("insert into maintenances (maintenanceid,name,maintenance_type,active_since,active_till)"
           " values (410,'internal m',0,%d,%d);"
           "insert into timeperiods (timeperiodid,timeperiod_type,every,month,dayofweek,day,start_time,period,"
           "start_date) values (410,0,1,0,0,0,0,86400,%d);"
           "insert into maintenances_windows (maintenance_timeperiodid,maintenanceid,timeperiodid)"
           " values (410,410,410);" % (now - 3600, now + 86400, now - 600))
    sql += plain_host_sql(HOST, "internal host", extra_columns=",snmp_available,ipmi_available",
                         extra_values=",1,2")
    # in the maintenance below already, which keeps it there
    sql += plain_host_sql(MAINTAINED, "maintained host",
                          extra_columns=",maintenanceid,maintenance_status,maintenance_type,maintenance_from",
                          extra_values=",410,1,0,%d" % (now - 600))
    sql += plain_host_sql(PROXY, "vrl proxy", status=5, extra_columns=",lastaccess", extra_values=",123456789")
    sql += ("insert into maintenances_hosts (maintenance_hostid,maintenanceid,hostid) values (410,410,%d);"
            % MAINTAINED)
    # rows of items that do not exist: the row counts know them exactly
    sql += "".join("insert into history_log (id,itemid,clock,ns,value) values (%d,1,%d,0,'x');" % (i, now)
                   for i in range(1, 6))
    sql += "".join("insert into history_text (id,itemid,clock,ns,value) values (%d,1,%d,0,'x');" % (i, now)
                   for i in range(1, 4))
    sql += "".join("insert into trends_uint (itemid,clock,num,value_min,value_avg,value_max)"
                   " values (1,%d,1,1,1,1);" % (3600 * i) for i in range(1, 5))

    values = {
        1: ("vorlan[triggers]", UINT),
        2: ("vorlan[items]", UINT),
        3: ("vorlan[items_unsupported]", UINT),
        4: ("vorlan[hosts]", UINT),
        5: ("vorlan[history_log]", UINT),
        6: ("vorlan[history_text]", UINT),
        7: ("vorlan[trends_uint]", UINT),
        8: ("vorlan[queue]", UINT),
        9: ("vorlan[queue,,1h]", UINT),
        10: ("vorlan[requiredperformance]", FLOAT),
        11: ("vorlan[uptime]", UINT),
        12: ("vorlan[boottime]", UINT),
        13: ("vorlan[host,agent,available]", UINT),
        14: ("vorlan[host,snmp,available]", UINT),
        15: ("vorlan[host,ipmi,available]", UINT),
        16: ("vorlan[host,,maintenance]", UINT),
        17: ("vorlan[host,,items]", UINT),
        18: ("vorlan[host,,items_unsupported]", UINT),
        19: ("vorlan[proxy,vrl proxy,lastaccess]", UINT),
        20: ("vorlan[process,poller,count]", UINT),
        21: ("vorlan[process,history syncer,count]", UINT),
        22: ("vorlan[process,poller,avg,busy]", FLOAT),
        23: ("vorlan[process,poller,max,idle]", FLOAT),
        24: ("vorlan[process,poller,3]", FLOAT),
        25: ("vorlan[wcache,values]", UINT),
        26: ("vorlan[wcache,values,not supported]", UINT),
        27: ("vorlan[wcache,history,total]", UINT),
        28: ("vorlan[wcache,history]", FLOAT),
        29: ("vorlan[wcache,index,used]", UINT),
        30: ("vorlan[rcache,buffer,total]", UINT),
        31: ("vorlan[rcache,buffer]", FLOAT),
        32: ("vorlan[vcache,buffer,total]", UINT),
        33: ("vorlan[vcache,buffer,pused]", FLOAT),
        34: ("vorlan[vcache,cache,mode]", UINT),
        35: ("vorlan[vcache,cache,requests]", UINT),
    }
    errors = {100 + n: k for n, k in enumerate(ERRORS)}
    for itemid, (k, value_type) in values.items():
        sql += internal_sql(itemid, HOST, k, value_type)
    for itemid, k in errors.items():
        sql += internal_sql(itemid, HOST, k, STR)
    # the maintained host's own items, one checked every 2 seconds
    sql += internal_sql(200, MAINTAINED, "vorlan[host,,maintenance]", UINT)
    sql += internal_sql(201, MAINTAINED, "vorlan[host,,items]", UINT, delay=2)
    sql += internal_sql(202, MAINTAINED, "vorlan[host,,items_unsupported]", UINT)
    # two functional triggers and a disabled one
    for triggerid, status in ((410, 0), (411, 0), (412, 1)):
        sql += ("insert into triggers (triggerid,expression,description,status,value,state,priority,type)"
                " values (%d,'{%d}>100000',%s,%d,0,0,3,0);"
                "insert into functions (functionid,itemid,triggerid,function,parameter)"
                " values (%d,1,%d,'last','0');" % (triggerid, triggerid, q("t%d" % triggerid), status, triggerid,
                                                    triggerid))
    vrl_db.run_sql(sql, db)

    items = len(values) + len(errors) + 3
    started = int(time.time())
    s = make_server(CONFIG)
    s.start()

    for itemid, k in errors.items():
        assert error_of(db, itemid) == ERRORS[k], k

    def eventually(itemid, value_type, expected):
        wait_for(lambda: latest(db, itemid, value_type) == expected, 30, "item %d to be %s" % (itemid, expected))

    eventually(1, UINT, "2")
    eventually(2, UINT, str(items))
    eventually(3, UINT, str(len(errors)))
    eventually(4, UINT, "2")
    eventually(5, UINT, "5")
    eventually(6, UINT, "3")
    # a passing hour may add trends of the test's own items
    assert int(value_of(db, 7, UINT)) >= 4
    eventually(8, UINT, "0")
    eventually(9, UINT, "0")
    # every item is checked each second but one, every 2 seconds
    assert abs(float(value_of(db, 10, FLOAT)) - (items - 0.5)) < 0.001
    assert 0 <= int(value_of(db, 11, UINT)) <= int(time.time()) - started + 5
    assert started - 5 <= int(value_of(db, 12, UINT)) <= int(time.time())
    # never checked, available, unavailable
    eventually(13, UINT, "2")
    eventually(14, UINT, "1")
    eventually(15, UINT, "0")
    eventually(16, UINT, "0")
    eventually(17, UINT, str(len(values) + len(errors)))
    eventually(18, UINT, str(len(errors)))
    eventually(19, UINT, "123456789")
    eventually(20, UINT, "3")
    eventually(21, UINT, "2")
    for itemid in (22, 23, 24):
        assert 0.0 <= float(value_of(db, itemid, FLOAT)) <= 100.0
    # values keep coming, some of them errors
    first = int(value_of(db, 25, UINT))
    wait_for(lambda: int(latest(db, 25, UINT)) > first, 30, "more processed values")
    assert int(value_of(db, 26, UINT)) > 0
    assert 15 * 1048576 <= int(value_of(db, 27, UINT)) <= 16 * 1048576
    assert 0.0 < float(value_of(db, 28, FLOAT)) <= 100.0
    assert int(value_of(db, 29, UINT)) > 0
    assert 15 * 1048576 <= int(value_of(db, 30, UINT)) <= 16 * 1048576
    assert 0.0 < float(value_of(db, 31, FLOAT)) < 100.0
    assert 7 * 1048576 <= int(value_of(db, 32, UINT)) <= 8 * 1048576
    assert 0.0 <= float(value_of(db, 33, FLOAT)) < 100.0
    eventually(34, UINT, "0")
    assert int(value_of(db, 35, UINT)) >= 0

    eventually(200, UINT, "1")
    eventually(201, UINT, "3")
    eventually(202, UINT, "0")


def test_caches_off(make_server, db):
    """Without a value cache its keys have nothing to report."""
    sql = plain_host_sql(HOST, "internal host")
    sql += internal_sql(1, HOST, "vorlan[vcache,cache,hits]", UINT)
    sql += internal_sql(2, HOST, "vorlan[vcache,buffer,free]", UINT)
    sql += internal_sql(3, HOST, "vorlan[vcache,nothing]", UINT)
    sql += internal_sql(4, HOST, "vorlan[process,poller,avg,busy]", FLOAT)
    vrl_db.run_sql(sql, db)

    s = make_server(CONFIG.replace("ValueCacheSize=8M", "ValueCacheSize=0").replace("StartPollers=3",
                                                                                       "StartPollers=1"))
    s.start()

    for itemid in (1, 2, 3):
        assert error_of(db, itemid) == "Value cache is disabled."
    assert 0.0 <= float(value_of(db, 4, FLOAT)) <= 100.0
