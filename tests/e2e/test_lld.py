"""Low-level discovery in the running server: a trapper discovery rule gets its JSON value
through "sender data"; the discovered items, applications, triggers with their
dependency and graphs become rows, the items enter the configuration cache and take
pushed values, their triggers fire; a value with one row fewer marks its objects lost, and
after the lifetime they are deleted with their housekeeper rows; a value that is not
discovery data only sets the rule's error."""

import json
import os
import sys
import time

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import POLLER_CONFIG, UINT, host_sql, item_sql, wait_value

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402
from passive_agent import PassiveAgent  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=2\nStartEscalators=1\n"
          "CacheUpdateFrequency=1\n")

HOST = "lld-host"


@pytest.fixture(scope="module", autouse=True)
def configuration(server_db):
    vrl_db.run_sql(
        "insert into hosts (hostid,host,name,status) values (32000,'%s','%s',0);"
        "insert into hostmacro (hostmacroid,hostid,macro,value) values (32000,32000,'{$LT}','1');"
        # the rule and an item prototype with its application prototype
        "insert into items (itemid,hostid,name,key_,type,value_type,delay,flags,lifetime)"
        " values (32100,32000,'file systems','lld.fs',2,4,0,1,'{$LT}');"
        "insert into items (itemid,hostid,name,key_,type,value_type,delay,flags,history,trends)"
        " values (32101,32000,'Free on {#FSNAME}','fs.free[{#FSNAME}]',2,3,0,2,90,365);"
        "insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (32101,32101,32100,'');"
        "insert into application_prototype (application_prototypeid,itemid,name) values (32100,32100,'FS {#FSNAME}');"
        "insert into item_application_prototype (item_application_prototypeid,application_prototypeid,itemid)"
        " values (32100,32100,32101);"
        # two trigger prototypes, the first depending on the second, and a graph prototype
        "insert into triggers (triggerid,description,expression,status,value,state,priority,flags) values"
        " (32200,'Low space on {#FSNAME}','{32300}<10',0,0,0,3,2),"
        " (32201,'No space on {#FSNAME}','{32301}<1',0,0,0,4,2);"
        "insert into functions (functionid,itemid,triggerid,function,parameter) values"
        " (32300,32101,32200,'last','0'),(32301,32101,32201,'last','0');"
        "insert into trigger_depends (triggerdepid,triggerid_down,triggerid_up) values (32200,32200,32201);"
        "insert into graphs (graphid,name,flags) values (32400,'FS {#FSNAME}',2);"
        "insert into graphs_items (gitemid,graphid,itemid,color) values (32400,32400,32101,'FF0000');"
        % (HOST, HOST), server_db)


def push(server, key, value, expect=(1, 0, 1)):
    reply = sender.send_values([sender.record(HOST, key, value, clock=int(time.time()), ns=0)], port=server.port)
    return sender.summary(reply) == expect


def discovery(rows):
    return json.dumps({"data": [{"{#FSNAME}": r} for r in rows]})


def query(db, sql):
    return vrl_db.run_sql(sql, db)


def test_discovery_through_the_trapper(make_server, server_db):
    s = make_server(CONFIG)
    s.start()

    assert push(s, "lld.fs", discovery(["/", "/boot"]))

    # items, applications, triggers with their dependency and graphs as rows
    wait_for(lambda: len(query(server_db, "select itemid from graphs_items gi,graphs g where"
                               " g.graphid=gi.graphid and g.flags=4")) == 2, 10, "the discovered graphs")
    assert query(server_db, "select key_,name from items where flags=4 order by key_") == [
        ("fs.free[/]", "Free on /"), ("fs.free[/boot]", "Free on /boot")]
    assert query(server_db, "select a.name,i.key_ from applications a,items_applications ia,items i where"
                 " a.applicationid=ia.applicationid and i.itemid=ia.itemid order by a.name") == [
        ("FS /", "fs.free[/]"), ("FS /boot", "fs.free[/boot]")]
    assert query(server_db, "select description from triggers where flags=4 order by description") == [
        ("Low space on /",), ("Low space on /boot",), ("No space on /",), ("No space on /boot",)]
    assert query(server_db, "select d.description,u.description from trigger_depends td,triggers d,triggers u"
                 " where d.triggerid=td.triggerid_down and u.triggerid=td.triggerid_up and d.flags=4"
                 " order by 1") == [("Low space on /", "No space on /"), ("Low space on /boot", "No space on /boot")]
    assert query(server_db, "select error from items where itemid=32100") == [("",)]

    # the next synchronisation brings the items into the cache: they take values and
    # their triggers fire
    wait_for(lambda: push(s, "fs.free[/]", "5"), 15, "the discovered item to accept a value")
    itemid = query(server_db, "select itemid from items where key_='fs.free[/]'")[0][0]
    low = query(server_db, "select triggerid from triggers where description='Low space on /'")[0][0]
    wait_for(lambda: query(server_db, "select value from triggers where triggerid=%s" % low) == [("1",)], 10,
             "the discovered trigger in PROBLEM")
    assert query(server_db, "select value from history_uint where itemid=%s" % itemid) == [("5",)]
    assert query(server_db, "select value from events where source=0 and object=0 and objectid=%s" % low) == [
        ("1",)]

    # one row fewer: /boot is lost and kept for the lifetime of one day
    boot = query(server_db, "select itemid from items where key_='fs.free[/boot]'")[0][0]
    assert push(s, "lld.fs", discovery(["/"]))
    wait_for(lambda: query(server_db, "select ts_delete<>0 from item_discovery where itemid=%s" % boot) == [("1",)],
             10, "the lost item")
    lastcheck, ts_delete = query(server_db, "select lastcheck,ts_delete from item_discovery where itemid=%s" % boot)[0]
    assert int(ts_delete) == int(lastcheck) + 86400

    # past its lifetime it goes with its trigger, graph and seven housekeeper rows
    query(server_db, "update item_discovery set lastcheck=lastcheck-2*86400 where itemid=%s" % boot)
    assert push(s, "lld.fs", discovery(["/"]))
    wait_for(lambda: query(server_db, "select count(*) from items where itemid=%s" % boot) == [("0",)], 10,
             "the deleted item")
    assert query(server_db, "select tablename from housekeeper where value=%s order by housekeeperid" % boot) == [
        ("history",), ("history_str",), ("history_uint",), ("history_log",), ("history_text",), ("trends",),
        ("trends_uint",)]
    assert query(server_db, "select count(*) from triggers where flags=4") == [("2",)]
    assert query(server_db, "select name from graphs where flags=4") == [("FS /",)]

    # a value that is not discovery data: only the rule's error changes
    assert push(s, "lld.fs", "not json")
    wait_for(lambda: query(server_db, "select error from items where itemid=32100") == [
        ("Value should be a JSON object.",)], 10, "the rule's error")
    assert query(server_db, "select count(*) from items where flags=4") == [("1",)]

    s.stop()
    assert s.ipc_left() == set()


@pytest.fixture
def agent():
    a = PassiveAgent()
    yield a
    a.stop()


@pytest.fixture
def agent_db():
    """A database of its own, so that the objects of the trapper test do not mix in."""
    name = vrl_db.unique_name("srv_lld_agent")
    vrl_db.create_database(name)
    yield name
    vrl_db.drop_database(name)


def test_discovery_rule_polled_from_an_agent(make_server, agent_db, agent):
    server_db = agent_db
    agent.set("vfs.fs.discovery", json.dumps({"data": [{"{#FSNAME}": "/"}, {"{#FSNAME}": "/var"}]}).encode())
    agent.set("vfs.fs.size[/,free]", b"3")
    agent.set("vfs.fs.size[/var,free]", b"70")
    vrl_db.run_sql(
        host_sql(33000, "lld-agent", agent.port) + item_sql(33100, 33000, "vfs.fs.discovery", value_type=4) +
        "update items set flags=1 where itemid=33100;" +
        item_sql(33101, 33000, "vfs.fs.size[{#FSNAME},free]", value_type=UINT) +
        "update items set flags=2,name='Free on {#FSNAME}' where itemid=33101;"
        "insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (33101,33101,33100,'');"
        "insert into triggers (triggerid,description,expression,status,value,state,priority,flags) values"
        " (33200,'Low space on {#FSNAME}','{33300}<10',0,0,0,3,2);"
        "insert into functions (functionid,itemid,triggerid,function,parameter) values (33300,33101,33200,'last','0');",
        server_db)

    s = make_server(POLLER_CONFIG + "CacheUpdateFrequency=1\n", db=agent_db)
    s.start()

    # the pollers check the rule, its value makes the agent items, which they check in turn
    wait_for(lambda: len(query(server_db, "select itemid from items where hostid=33000 and flags=4")) == 2, 20,
             "the discovered agent items")
    assert query(server_db, "select key_,type,interfaceid from items where flags=4 and hostid=33000 order by key_") == [
        ("vfs.fs.size[/,free]", "0", "33000"), ("vfs.fs.size[/var,free]", "0", "33000")]
    root = int(query(server_db, "select itemid from items where key_='vfs.fs.size[/,free]'")[0][0])
    assert wait_value(server_db, root, UINT) == "3"
    def trigger_value(itemid):
        return query(server_db, "select t.value from triggers t,functions f where t.triggerid=f.triggerid and"
                     " f.itemid=%d" % itemid)

    wait_for(lambda: trigger_value(root) == [("1",)], 20, "the discovered trigger of / in PROBLEM")
    var = int(query(server_db, "select itemid from items where key_='vfs.fs.size[/var,free]'")[0][0])
    assert wait_value(server_db, var, UINT) == "70"
    wait_for(lambda: trigger_value(var) == [("0",)], 20, "the discovered trigger of /var evaluated")
    assert query(server_db, "select error from items where itemid=33100") == [("",)]

    s.stop()
    assert s.ipc_left() == set()
