"""Database-monitor items through the pollers: data source names in an odbc.ini of the test
(found through ODBCINI) for the test MariaDB (odbc-mariadb) and an SQLite file
(libsqliteodbc); values of both, a wrong password with the driver's diagnostics, a
discovery rule whose data goes to low-level discovery, and a data source that accepts the
connection and then goes silent, which ends at "Timeout" while the pollers go on."""

import os
import sys

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import DB_MONITOR, POLLER_CONFIG, STR, TEXT, UINT, history, host_sql, item_sql, item_state, q, \
    wait_error

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from line_server import SILENT, LineServer  # noqa: E402

HOST = 6000


def test_odbc_checks(make_server, server_db, tmp_path, monkeypatch):
    env = vrl_db.db_env()
    silent = LineServer(SILENT)
    try:
        with open(tmp_path / "odbc.ini", "w") as f:
            f.write("[maria]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\nServer=%s\nPort=%s\n"
                    "Database=%s\n\n[lite]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                    "Database=%s/lite.db\n\n[silent]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\n"
                    "Server=127.0.0.1\nPort=%d\n"
                    % (env["host"], env["port"], server_db, tmp_path, silent.port))
        open(tmp_path / "odbcinst.ini", "w").close()
        monkeypatch.setenv("ODBCINI", str(tmp_path / "odbc.ini"))
        monkeypatch.setenv("ODBCSYSINI", str(tmp_path))

        user, password = env["user"], env.get("password", "")
        # item id: (key, statement, value type, user, password, value or None, error start or None)
        items = {
            6101: ("db.odbc.select[hosts,maria]", "select count(*) from hosts where hostid=%d" % HOST, UINT, user,
                   password, "1", None),
            6102: ("db.odbc.select[long,maria]", "select repeat('z', 3000)", TEXT, user, password, "z" * 3000, None),
            6103: ("db.odbc.select[lite,lite]", "select 6*7", UINT, "", "", "42", None),
            6104: ("db.odbc.select[wrong,maria]", "select 1", UINT, user, "wrong", None,
                   "Cannot connect to ODBC DSN:[SQL_ERROR]:[28000][1045]["),
            6105: ("db.odbc.select[empty,maria]", "select 1 from dual where 1=0", UINT, user, password, None,
                   "SQL query returned empty result."),
            6106: ("db.odbc.select[silent,silent]", "select 1", UINT, user, password, None,
                   "Cannot connect to ODBC DSN:[SQL_ERROR]:["),
            6107: ("db.odbc.select[macro,maria]", "select '{$DBVALUE}'", STR, user, password, "from a macro", None),
        }
        sql = host_sql(HOST, "D") + "insert into hostmacro (hostmacroid,hostid,macro,value) values (6001,%d,%s,%s);" \
            % (HOST, q("{$DBVALUE}"), q("from a macro"))
        for itemid, (key, statement, value_type, u, p, _, _) in items.items():
            sql += item_sql(itemid, HOST, key, type_=DB_MONITOR, value_type=value_type, delay=30, params=statement,
                            username=u, password=p)
        # a discovery rule with an item prototype: its data goes to low-level discovery, which
        # makes an item of every row
        sql += item_sql(6201, HOST, "db.odbc.discovery[rule,lite]", type_=DB_MONITOR, value_type=TEXT, delay=5,
                        params="select 'a' as fsname union all select 'b'", username="", password="")
        sql += item_sql(6202, HOST, "fs.size[{#FSNAME}]", type_=2, value_type=UINT, delay=0)
        sql += ("update items set flags=1 where itemid=6201; update items set flags=2 where itemid=6202;"
                "insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (6202,6202,6201,'');")
        vrl_db.run_sql(sql, server_db)

        s = make_server(POLLER_CONFIG.replace("StartPollers=2", "StartPollers=3"))
        s.start()
        assert s.rtc("log_level_increase=poller")[0] == 0

        for itemid, (key, _, value_type, _, _, expected, error) in items.items():
            if expected is not None:
                assert wait_for(lambda: history(server_db, itemid, value_type), 30, key)[0][2] == expected, key
                assert item_state(server_db, itemid) == (0, ""), key
            else:
                text = wait_error(server_db, itemid, 30)
                assert text.startswith(error), (key, text)
                assert len(text) <= 254

        discovered = wait_for(lambda: vrl_db.run_sql("select key_ from items where flags=4 order by key_",
                                                     server_db), 30, "the discovered items")
        assert [k for (k,) in discovered] == ["fs.size[a]", "fs.size[b]"]
        assert item_state(server_db, 6201) == (0, "")
        assert history(server_db, 6201, TEXT) == []

        # the silent data source held its poller no longer than "Timeout" (2 seconds)
        assert silent.durations and max(silent.durations) < 3.0

        s.stop()
        assert s.ipc_left() == set()
    finally:
        silent.stop()

