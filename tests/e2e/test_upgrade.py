"""The upgrade of older databases by the real server.  Databases at 2010000 (a 2.0
database, without its version table), 2020000 and 2040000 (the starts of the 2.4 and 3.0
series) are built by the schema tool (--at-version) with some rows in their old form; the
first start brings them to 3000000 with the progress lines, and then every table has the
columns, indexes and foreign keys of a database the schema tool makes, with its rows
converted.  Also: a server killed in the middle of a patch finishes on the next start; a
patch that finds duplicates stops the upgrade until they are removed; a database without
a super administrator is refused at the owner patches; broken version tables and tables
that lack or have extra columns are refused with their messages and left as they are."""

import os
import signal
import subprocess
import time

import pytest

import vrl_db
from vrl_daemon import STOPPED, make_server, server_db, wait_for  # noqa: F401

MINIMAL = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
           "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n")

ODBC_PASSWORD = "s3cr3t-odbc"


def old_database(name, version, rows=""):
    """(Re)creates database name in the form of version, with rows (SQL) added."""
    p = subprocess.run([vrl_db.schema_tool(), "--admin-password", vrl_db.ADMIN_PASSWORD, "--at-version",
                        str(version)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert p.returncode == 0, p.stderr.decode()
    vrl_db.run_sql("drop database if exists `%s`; create database `%s` character set utf8mb4 collate utf8mb4_bin;"
                   % (name, name))
    r = subprocess.run(vrl_db.mariadb_command(name), input=p.stdout + rows.encode(), env=vrl_db.client_env(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert r.returncode == 0, r.stderr.decode()


def form(db):
    """Every table's columns (name, type, default, nullability), indexes and foreign keys."""
    columns = set(vrl_db.run_sql(
        "select table_name, column_name, column_type, coalesce(column_default, '(none)'), is_nullable "
        "from information_schema.columns where table_schema = '%s'" % db))
    indexes = set(vrl_db.run_sql(
        "select table_name, index_name, non_unique, group_concat(column_name order by seq_in_index) "
        "from information_schema.statistics where table_schema = '%s' "
        "group by table_name, index_name, non_unique" % db))
    foreign_keys = set(vrl_db.run_sql(
        "select r.table_name, r.constraint_name, k.column_name, k.referenced_table_name, "
        "k.referenced_column_name, r.delete_rule from information_schema.referential_constraints r "
        "join information_schema.key_column_usage k on k.table_schema = '%s' "
        "and k.table_name = r.table_name and k.constraint_name = r.constraint_name "
        "where r.constraint_schema = '%s'" % (db, db)))
    return {"columns": columns, "indexes": indexes, "foreign keys": foreign_keys}


def assert_same_form(got, want):
    for kind in want:
        assert sorted(got[kind] - want[kind]) == [] and sorted(want[kind] - got[kind]) == [], kind


@pytest.fixture(scope="module")
def new_form():
    """The form of a database the schema tool creates."""
    name = vrl_db.unique_name("upg_new")
    vrl_db.create_database(name)
    try:
        yield form(name)
    finally:
        vrl_db.drop_database(name)


@pytest.fixture
def database(request):
    """A database name of the test's own, dropped afterwards."""
    name = vrl_db.unique_name("upg_%s" % request.node.name[5:20].strip("_[]").replace("-", "_"))
    yield name
    vrl_db.drop_database(name)


def version(db):
    return vrl_db.run_sql("select mandatory, optional from dbversion", db)


def progress(server):
    return [int(t.split()[1][:-1]) for t in server.messages() if t.startswith("completed ")]


def upgrade(make_server, db, extra="", name="server"):
    """Starts the server on db and waits until its workers run; returns the server (each
    start of a test needs a name of its own, which names its log)."""
    s = make_server(MINIMAL + extra, db=db, name=name)
    s.start(foreground=True, wait=False)
    s.wait_started(timeout=300)
    return s


def refused(make_server, db, name="server"):
    """Starts the server on db, which must end it with exit status 1; returns the server."""
    s = make_server(MINIMAL, db=db, name=name)
    s.start(foreground=True, wait=False)
    assert s.wait_stopped(timeout=300) == 1, s.log_text()
    assert not any(t.startswith("server #") and "main process" not in t for t in s.messages())
    return s


# ---- a 2.0 database with rows ------------------------------------------------------------

# 1970-01-09 01:01:05 UTC, a Friday: a weekly time in the old form
FRIDAY = 604800 + 86400 + 3600 + 60 + 5

ROWS_2_0 = """
update config set event_history=400, alert_history=500, severity_color_0='DBDBDB', severity_color_1='D6F6FF',
  severity_color_2='FFF6A5', severity_color_3='FFB689', severity_color_4='FF9999', severity_color_5='FF3838',
  default_theme='originalblue';
update users set theme='originalblue' where userid=1;
insert into users (userid, alias, type) values (2, 'guest', 1);
insert into hosts (hostid, host, name, status) values (10001, 'db host', 'db host', 0), (10002, 'tmpl', 'tmpl', 3);
insert into applications (applicationid, hostid, name, templateid) values (1, 10002, 'app', null),
  (2, 10001, 'app', 1);
insert into httptest (httptestid, name, applicationid, macros) values (1, 'web', 2, '{$A}=1');
insert into items (itemid, hostid, type, key_, name, params, status, lastvalue, value_type) values
  (1, 10001, 11, 'db.odbc.select[test]', 'odbc', 'DSN=db1\\nuser = admin\\npassword=%(pw)s\\nsql=select 1', 0, '1', 3),
  (2, 10001, 7, 'eventlog[System,,,,4625]', 'log', '', 0, null, 2),
  (3, 10001, 15, 'calc', 'calc', 'last("k[a|b]")|1', 3, null, 0),
  (5, 10001, 0, 'net.tcp.service[ntp]', 'ntp', '', 0, null, 3);
insert into items (itemid, hostid, type, key_, name, flags, snmp_oid, filter) values
  (4, 10001, 4, 'rule', 'rule', 1, '1.3.6.1.2.1.2.2.1.2', '{#FSTYPE}:^ext');
insert into triggers (triggerid, expression, description, value_flags) values
  (1, '{db host:calc.last(0)}#0&{db host:calc.last(0)}>1', 't', 1);
insert into services (serviceid, name) values (1, 'service');
insert into services_times (timeid, serviceid, type, ts_from, ts_to) values (1, 1, 0, %(friday)d, 604800);
insert into scripts (scriptid, name) values (1, 'a/b');
insert into events (eventid, source, object, objectid, clock, value, value_changed) values
  (1, 0, 0, 1, 1000, 1, 1), (2, 0, 0, 1, 1001, 2, 1), (3, 0, 0, 1, 1002, 0, 0);
insert into proxy_history (id, itemid, clock, status) values (1, 1, 1000, 3);
insert into sysmaps (sysmapid, name) values (1, 'map');
insert into slideshows (slideshowid, name) values (1, 'show');
insert into screens (screenid, name, templateid) values (1, 'screen', null), (2, 'template screen', 10002);
insert into media_type (mediatypeid, type, description) values (1, 1, 'script');
""" % {"pw": ODBC_PASSWORD, "friday": FRIDAY}


def test_upgrade_from_2_0(make_server, database, new_form, monkeypatch):
    monkeypatch.setenv("TZ", "UTC")
    old_database(database, 2010000, ROWS_2_0)
    assert not vrl_db.run_sql("show tables like 'dbversion'", database)

    # every statement is logged at debug level 4: the ODBC password must never show
    s = upgrade(make_server, database, "DebugLevel=4\n")
    messages = s.messages(s.pid)
    assert messages.index("current database version (mandatory/optional): 02010000/02010000") < \
        messages.index("required mandatory version: 03000000") < \
        messages.index("starting automatic database upgrade") < \
        messages.index("database upgrade fully completed")
    assert progress(s) == list(range(0, 101))
    assert ODBC_PASSWORD not in s.log_text()
    assert s.stop() == 0
    assert version(database) == [("3000000", "3000000")]

    assert_same_form(form(database), new_form)

    def rows(sql):
        return vrl_db.run_sql(sql, database)

    # the rows as the migrations convert them
    assert rows("select key_, username, password, params from items where itemid=1") == [
        ("db.odbc.select[test,db1]", "admin", ODBC_PASSWORD, "select 1")]
    assert rows("select key_ from items where itemid in (2, 5) order by itemid") == [
        ("eventlog[System,,,,^4625$]",), ("net.udp.service[ntp]",)]
    assert rows("select params, state, status from items where itemid=3") == [('last("k[a|b]") or 1', "1", "0")]
    assert rows("select snmp_oid, evaltype from items where itemid=4") == [
        ("discovery[{#SNMPVALUE},1.3.6.1.2.1.2.2.1.2]", "0")]
    assert rows("select item_conditionid, itemid, operator, macro, value from item_condition") == [
        ("4", "4", "8", "{#FSTYPE}", "^ext")]
    assert rows("select expression, state from triggers") == [
        ("{db host:calc.last(0)}<>0 and {db host:calc.last(0)}>1", "1")]
    assert rows("select ts_from, ts_to from services_times") == [(str(5 * 86400 + 3600 + 60), "604800")]
    assert rows("select name from scripts") == [("a\\/b",)]
    assert rows("select application_templateid, applicationid, templateid from application_template") == [
        ("1", "2", "1")]
    assert rows("select hostid, variables from httptest") == [("10001", "{$A}=1")]
    # events of the unknown value or without a change of value go
    assert rows("select eventid from events order by eventid") == [("1",)]
    assert rows("select state, flags from proxy_history") == [("1", "0")]
    assert rows("select hk_events_mode, hk_events_trigger, hk_events_internal, hk_history_mode, "
                "server_check_interval, default_theme, severity_color_0, severity_color_5 from config") == [
        ("0", "500", "500", "0", "10", "blue-theme", "97AAB3", "E45959")]
    assert rows("select theme from users where userid=1") == [("blue-theme",)]
    assert rows("select userid, private from sysmaps") == [("1", "0")]
    assert rows("select userid, private from slideshows") == [("1", "0")]
    assert rows("select screenid, userid from screens order by screenid") == [("1", "1"), ("2", None)]
    assert rows("select exec_params from media_type") == [("{ALERT.SENDTO}\n{ALERT.SUBJECT}\n{ALERT.MESSAGE}\n",)]
    assert rows("select graphthemeid, theme from graph_theme order by graphthemeid") == [
        ("1", "blue-theme"), ("2", "dark-theme")]
    assert rows("select count(*) from ids") == [("0",)]

    # a second start finds nothing to do
    s = upgrade(make_server, database, name="again")
    assert "starting automatic database upgrade" not in s.messages(s.pid)
    assert "current database version (mandatory/optional): 03000000/03000000" in s.messages(s.pid)
    assert s.stop() == 0


ROWS_2_4 = """
insert into hosts (hostid, host, name, status) values (10001, 'h', 'h', 0);
insert into items (itemid, hostid, type, key_, name, params) values (3, 10001, 15, 'calc', 'calc', 'last(k)&1');
insert into items (itemid, hostid, type, key_, name, flags, filter) values (4, 10001, 0, 'rule', 'rule', 1, '{#A}:b');
insert into triggers (triggerid, expression, description) values (1, '{h:calc.last(0)}|1', 't');
insert into usrgrp (usrgrpid, name) values (10, 'operators');
"""

ROWS_3_0 = """
insert into hosts (hostid, host, name, status) values (10001, 'h', 'h', 0);
insert into items (itemid, hostid, type, key_, name, flags, snmp_oid) values (4, 10001, 1, 'rule', 'rule', 1, 'a,b'),
  (5, 10001, 0, 'net.tcp.service.perf[service.ntp,,123]', 'ntp', 0, '');
insert into sysmaps (sysmapid, name) values (1, 'map');
"""


@pytest.mark.parametrize("start,rows,checks", [
    (2020000, ROWS_2_4, [
        ("select params from items where itemid=3", [("last(k) and 1",)]),
        ("select macro, value from item_condition", [("{#A}", "b")]),
        ("select expression from triggers", [("{h:calc.last(0)} or 1",)]),
    ]),
    (2040000, ROWS_3_0, [
        ("select snmp_oid from items where itemid=4", [('discovery[{#SNMPVALUE},"a,b"]',)]),
        ("select key_ from items where itemid=5", [("net.udp.service.perf[ntp,,123]",)]),
        ("select userid from sysmaps", [("1",)]),
    ]),
], ids=["2.4", "3.0"])
def test_upgrade_from_the_start_of_a_series(make_server, database, new_form, start, rows, checks):
    old_database(database, start, rows)
    s = upgrade(make_server, database)
    assert "current database version (mandatory/optional): %08d/%08d" % (start, start) in s.messages()
    assert progress(s)[0] == 0 and progress(s)[-1] == 100
    assert "database upgrade fully completed" in s.messages()
    assert s.stop() == 0
    assert version(database) == [("3000000", "3000000")]
    assert_same_form(form(database), new_form)
    for sql, want in checks:
        assert vrl_db.run_sql(sql, database) == want, sql


# ---- interrupted and failing upgrades ----------------------------------------------------

def test_killed_during_a_patch_resumes(make_server, database, new_form):
    old_database(database, 2010000)

    # a second session keeps a lock on triggers, so patch 2010008 (alter table triggers)
    # waits inside its transaction until the server is killed there
    holder = subprocess.Popen(vrl_db.mariadb_command(database), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=vrl_db.client_env())
    try:
        holder.stdin.write(b"start transaction; select count(*) from triggers; select sleep(600);\n")
        holder.stdin.flush()
        wait_for(lambda: vrl_db.run_sql("select 1 from information_schema.processlist where db='%s' and "
                                        "info like 'select sleep%%'" % database), what="the lock holder")

        s = make_server(MINIMAL, db=database)
        s.start(foreground=True, wait=False)
        wait_for(lambda: vrl_db.run_sql("select 1 from information_schema.processlist where db='%s' and "
                                        "info like 'alter table triggers modify%%'" % database, ),
                 timeout=120, what="the patch waiting for its lock")
        os.kill(s.pid, signal.SIGKILL)
        s.wait_stopped(workers=False)
        # the patches before it are recorded, the one that was running is not
        assert version(database) == [("2010003", "2010007")]
    finally:
        holder.kill()
        holder.wait()

    s = upgrade(make_server, database, name="again")
    assert "current database version (mandatory/optional): 02010003/02010007" in s.messages(s.pid)
    assert "database upgrade fully completed" in s.messages(s.pid)
    assert s.stop() == 0
    assert version(database) == [("3000000", "3000000")]
    assert_same_form(form(database), new_form)


def test_duplicates_stop_the_upgrade_until_removed(make_server, database, new_form):
    old_database(database, 2020000, "insert into usrgrp (usrgrpid, name) values (10, 'ops'), (11, 'ops');")

    s = refused(make_server, database)
    messages = s.messages(s.pid)
    assert ('Duplicate data "ops" for field "name" is found in table "usrgrp". Remove it manually and restart the '
            'process.') in messages
    assert messages[-1] == "database upgrade failed" or "database upgrade failed" in messages
    assert version(database) == [("2030086", "2030086")]
    # nothing after the failed patch was applied
    assert not vrl_db.run_sql("show columns from httptest like 'ssl_cert_file'", database)
    assert vrl_db.run_sql("select non_unique from information_schema.statistics where table_schema='%s' and "
                          "table_name='users' and index_name='users_1'" % database) == [("1",)]

    vrl_db.run_sql("delete from usrgrp where usrgrpid=11", database)
    s = upgrade(make_server, database, name="repaired")
    assert "current database version (mandatory/optional): 02030086/02030086" in s.messages(s.pid)
    assert s.stop() == 0
    assert_same_form(form(database), new_form)


def test_owner_patches_need_a_super_administrator(make_server, database, new_form):
    old_database(database, 2040000, "insert into sysmaps (sysmapid, name) values (1, 'map'); "
                 "update users set type=1;")

    s = refused(make_server, database)
    assert ('cannot give the rows of table "sysmaps" an owner: there is no user of type 3 (Super Admin). Create '
            'one and restart the process.') in s.messages(s.pid)
    assert "database upgrade failed" in s.messages(s.pid)
    assert version(database) == [("2050077", "2050077")]
    assert vrl_db.run_sql("select userid from sysmaps", database) == [(None,)]

    vrl_db.run_sql("update users set type=3 where userid=1", database)
    s = upgrade(make_server, database, name="repaired")
    assert s.stop() == 0
    assert vrl_db.run_sql("select userid from sysmaps", database) == [("1",)]
    assert_same_form(form(database), new_form)


# ---- bad input ---------------------------------------------------------------------------

AMBIGUOUS = 'table "dbversion" holds 2 rows instead of one: the database version is ambiguous'
NO_VERSION = "Cannot get the database version. Exiting ..."


@pytest.mark.parametrize("start,sql,messages", [
    (2040000, "insert into dbversion values (2010000, 2010000);", [AMBIGUOUS, NO_VERSION]),
    (2040000, "delete from dbversion;", [NO_VERSION]),
    (2040000, "update dbversion set mandatory=-1;", [NO_VERSION]),
    (3000000, "update dbversion set mandatory=3000001, optional=3000001;", [
        "The server does not match Vorlan database. Current database version (mandatory/optional): "
        "03000001/03000001. Required mandatory version: 03000000."]),
    (2010000, "alter table config drop column server_check_interval;", [
        "Cannot upgrade database: the database must correspond to version 2.0 or later. Exiting ..."]),
], ids=["two-rows", "empty", "mandatory-1", "newer", "older-than-2.0"])
def test_bad_version_tables(make_server, database, start, sql, messages):
    old_database(database, start, sql)
    before = form(database)
    rows_before = vrl_db.run_sql("select * from dbversion", database) if start != 2010000 else None

    s = refused(make_server, database)
    for message in messages:
        assert message in s.messages(s.pid), s.log_text()
    assert "starting automatic database upgrade" not in s.messages()
    assert form(database) == before
    if rows_before is not None:
        assert vrl_db.run_sql("select * from dbversion", database) == rows_before


@pytest.mark.parametrize("sql,failed_after,absent", [
    # a column that patch 2010068 reads is missing
    ("alter table config drop column event_history;", ("2010067", "2010067"), ("config", "alert_history", True)),
    # a column that patch 2010010 adds is there in another form
    ("alter table httptest add hostid varchar(10) default '' not null;", ("2010009", "2010009"),
     ("httptest", "templateid", False)),
], ids=["missing-column", "extra-column"])
def test_tables_that_differ_from_the_patches(make_server, database, sql, failed_after, absent):
    old_database(database, 2010000, sql)
    s = refused(make_server, database)
    messages = s.messages(s.pid)
    assert "database upgrade failed" in messages
    assert any("[V3005] query failed" in t for t in messages)
    assert version(database) == [failed_after]
    # nothing after the failed patch was applied
    table, column, present = absent
    assert bool(vrl_db.run_sql("show columns from %s like '%s'" % (table, column), database)) == present


def test_extra_column_of_the_wanted_form_is_taken(make_server, database, new_form):
    old_database(database, 2010000, "alter table httptest add http_proxy varchar(255) default '' not null;")
    s = upgrade(make_server, database)
    assert "database upgrade fully completed" in s.messages(s.pid)
    assert s.stop() == 0
    assert_same_form(form(database), new_form)
