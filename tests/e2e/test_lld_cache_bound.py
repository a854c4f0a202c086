"""A discovery value far larger than the configuration cache: a sender pushes many rows to
a trapper discovery rule of a server with a small CacheSize.  The server makes the items
and triggers that fit below the cache's safe fill, sets the rule's error naming the cache
and CacheSize, keeps running with the same workers, monitors what it made, and starts
again with all of it in the cache."""

import json
import os
import sys
import time

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import UINT, wait_value

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n"
          "CacheUpdateFrequency=1\nCacheSize=1048576\n")

HOST = "lld-bound"
ROWS = 10000


def push(server, key, value):
    reply = sender.send_values([sender.record(HOST, key, value, clock=int(time.time()), ns=0)], port=server.port,
                               timeout=120.0)
    return sender.summary(reply) == (1, 0, 1)


def query(db, sql):
    return vrl_db.run_sql(sql, db)


def test_discovery_value_larger_than_the_cache(make_server, server_db):
    vrl_db.run_sql(
        "insert into hosts (hostid,host,name,status) values (34000,'%s','%s',0);"
        "insert into items (itemid,hostid,name,key_,type,value_type,delay,flags,lifetime)"
        " values (34100,34000,'disks','lld.disks',2,4,0,1,'30');"
        "insert into items (itemid,hostid,name,key_,type,value_type,delay,flags)"
        " values (34101,34000,'Free on {#DISK}','disk.free[{#DISK}]',2,3,0,2);"
        "insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (34101,34101,34100,'');"
        "insert into triggers (triggerid,description,expression,status,value,state,priority,flags)"
        " values (34200,'No space on {#DISK}','{34300}<1',0,0,0,4,2);"
        "insert into functions (functionid,itemid,triggerid,function,parameter) values (34300,34101,34200,'last','0');"
        % (HOST, HOST), server_db)

    s = make_server(CONFIG)
    s.start()
    workers = set(s.workers())

    value = json.dumps({"data": [{"{#DISK}": "/srv/volume%05d" % i} for i in range(ROWS)]})
    assert push(s, "lld.disks", value)

    wait_for(lambda: "CacheSize" in query(server_db, "select error from items where itemid=34100")[0][0], 120,
             "the rule's error naming the cache")
    error = query(server_db, "select error from items where itemid=34100")[0][0]
    made = int(query(server_db, "select count(*) from items where hostid=34000 and flags=4")[0][0])
    assert error.startswith("Cannot create %d items" % (ROWS - made)), error
    assert "configuration cache" in error
    assert 0 < made < ROWS
    assert int(query(server_db, "select count(*) from triggers where flags=4")[0][0]) <= made

    # what was made is monitored: the next synchronisations load it, and the server runs on
    # with the same workers
    first = query(server_db, "select itemid,key_ from items where hostid=34000 and flags=4 order by itemid limit 1")[0]
    wait_for(lambda: push(s, first[1], "7"), 30, "the discovered item to accept a value")
    assert wait_value(server_db, int(first[0]), UINT) == "7"
    assert set(s.workers()) == workers
    assert not [t for t in s.messages() if "out of memory" in t or "configuration cache is full" in t]

    # the same value again finds the cache at its fill: what exists stays discovered
    assert push(s, "lld.disks", value)
    time.sleep(2)
    again = int(query(server_db, "select count(*) from items where hostid=34000 and flags=4")[0][0])
    assert made <= again < ROWS
    assert query(server_db, "select count(*) from item_discovery where ts_delete<>0") == [("0",)]
    assert set(s.workers()) == workers

    s.stop()
    assert s.ipc_left() == set()

    # the server starts again (a log of its own) with everything discovery made in its cache
    r = make_server(CONFIG, name="restarted")
    r.start()
    last = query(server_db, "select itemid,key_ from items where hostid=34000 and flags=4 order by itemid desc"
                 " limit 1")[0]
    wait_for(lambda: push(r, last[1], "9"), 30, "the last discovered item to accept a value after the restart")
    assert wait_value(server_db, int(last[0]), UINT) == "9"
    assert not [t for t in r.messages() if "out of memory" in t or "configuration cache is full" in t]

    r.stop()
    assert r.ipc_left() == set()
