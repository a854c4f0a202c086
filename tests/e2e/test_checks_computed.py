"""External, aggregate and calculated items polled by the running server: a script of a
temporary ExternalScripts folder answers with its literal arguments, an aggregate sums
the last values of the items of a host group, a calculated item computes a formula over
them, both follow a value pushed later, and the items that cannot be checked (missing
script, no member items, a bad formula) become not supported with their messages while
the others go on."""

import os
import sys
import time

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402

CONFIG = ("StartPollers=2\nStartPollersUnreachable=1\nStartTrappers=1\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=2\nStartEscalators=1\n"
          "Timeout=3\n")

GROUP = "Computed O'Group"
# item id: (host id, key, type, value type, params)
ITEMS = {
    32011: (32001, "load", 2, 3, ""),
    32012: (32002, "load", 2, 3, ""),
    32021: (32003, 'args.sh[a b,"x;y",$HOME]', 10, 4, ""),
    32022: (32003, "nope.sh[1]", 10, 4, ""),
    32031: (32003, '''grpsum["%s",load,last]''' % GROUP, 8, 3, ""),
    32032: (32003, "grpavg[nogroup,load,last]", 8, 3, ""),
    32041: (32003, "calc.double", 15, 0, 'last("computed-1:load")*2+last("computed-2:load")'),
    32042: (32003, "calc.bad", 15, 0, "last(load"),
}


def sql_text(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


@pytest.fixture(scope="module", autouse=True)
def configuration(server_db):
    sql = "insert into groups (groupid,name) values (32000,%s);" % sql_text(GROUP)
    for hostid, name, grouped in ((32001, "computed-1", 1), (32002, "computed-2", 1), (32003, "computed", 0)):
        sql += "insert into hosts (hostid,host,name,status) values (%d,'%s','%s',0);" % (hostid, name, name)
        if grouped:
            sql += ("insert into hosts_groups (hostgroupid,hostid,groupid) values (%d,%d,32000);"
                    % (hostid, hostid))
    for itemid, (hostid, key, item_type, value_type, params) in ITEMS.items():
        sql += ("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status,params)"
                " values (%d,%d,%s,%s,%d,%d,%d,90,365,0,%s);"
                % (itemid, hostid, sql_text(key), sql_text(key), item_type, value_type, 0 if item_type == 2 else 1,
                   sql_text(params)))
    vrl_db.run_sql(sql, server_db)


def latest(db, table, itemid):
    rows = vrl_db.run_sql("select value from %s where itemid=%d order by clock desc,ns desc limit 1"
                          % (table, itemid), db)
    return rows[0][0] if rows else None


def as_float(text):
    return None if text is None else float(text)


def item_state(db, itemid):
    return vrl_db.run_sql("select state,error from items where itemid=%d" % itemid, db)[0]


def test_computed_items_are_polled(make_server, server_db, tmp_path):
    scripts = tmp_path / "external scripts"
    scripts.mkdir()
    script = scripts / "args.sh"
    script.write_text("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n")
    os.chmod(script, 0o755)

    # the group's values are in the history before the first checks
    clock = int(time.time())
    vrl_db.run_sql("insert into history_uint (itemid,clock,ns,value) values (32011,%d,0,5),(32012,%d,0,7)"
                   % (clock - 10, clock - 10), server_db)

    s = make_server(CONFIG + "ExternalScripts=%s\n" % scripts)
    s.start()

    # the script's arguments arrive as the key gave them
    wait_for(lambda: latest(server_db, "history_text", 32021), 20, "the external item's value")
    assert latest(server_db, "history_text", 32021) == "[a b]\n[x;y]\n[$HOME]"

    # the aggregate over the group with a quote in its name, and the formula
    wait_for(lambda: latest(server_db, "history_uint", 32031) == "12", 20, "the aggregate's sum")
    wait_for(lambda: as_float(latest(server_db, "history", 32041)) == 17, 20, "the calculated value")

    # the items that cannot be checked are not supported with their messages
    expected = {
        32022: "%s/nope.sh: No such file or directory" % scripts,
        32032: 'No items for key "load" in group(s) "nogroup".',
        32042: "Cannot evaluate expression: expected numeric token at \"last(load\".",
    }
    for itemid, error in expected.items():
        wait_for(lambda: item_state(server_db, itemid)[0] == "1", 20, "item %d not supported" % itemid)
        assert item_state(server_db, itemid) == ("1", error)

    # a value pushed now is taken up on the next checks
    reply = sender.send_values([sender.record("computed-1", "load", "10", clock=int(time.time()), ns=0)],
                               port=s.port)
    assert sender.summary(reply) == (1, 0, 1), reply
    wait_for(lambda: latest(server_db, "history_uint", 32031) == "17", 20, "the aggregate's new sum")
    wait_for(lambda: as_float(latest(server_db, "history", 32041)) == 27, 20, "the new calculated value")

    s.stop()
    assert s.ipc_left() == set()
