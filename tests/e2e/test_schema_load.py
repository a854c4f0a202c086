"""The schema tool's SQL loads into a fresh MariaDB database, and the result matches the
compiled-in schema table: tables, columns (type, length, default, nullability, order),
keys, foreign keys and the first rows; the tool's command line."""

import hashlib
import subprocess

import pytest

import vrl_db

NO_FOREIGN_KEYS = {"history", "history_uint", "history_str", "history_log", "history_text",
                   "trends", "trends_uint", "proxy_history", "escalations"}
ADMIN_PASSWORD = "Test'pass\\word \u00e9"


def schema_columns():
    """table -> [(column, type, length, default or None, not null)] from --list-columns."""
    out = subprocess.run([vrl_db.schema_tool(), "--list-columns"], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    tables = {}
    for line in out.splitlines():
        table, column, type_, length, default, notnull = line.split("\t")
        tables.setdefault(table, []).append(
            (column, type_, int(length), None if default == "\\N" else default, notnull == "1"))
    return tables


@pytest.fixture(scope="module")
def db():
    name = vrl_db.unique_name("e2e_schema")
    vrl_db.create_database(name, ADMIN_PASSWORD)
    yield name
    vrl_db.drop_database(name)
    assert vrl_db.run_sql("show databases like '%s'" % name) == []


@pytest.fixture(scope="module")
def schema():
    return schema_columns()


def expected_column(type_, length):
    """(data_type, character_maximum_length, numeric_precision, numeric_scale, unsigned)"""
    return {
        "int": ("int", None, "10", "0", False),
        "char": ("varchar", str(length), None, None, False),
        "float": ("double", None, "16", "4", False),
        "blob": ("longblob", "4294967295", None, None, False),
        "text": ("text", "65535", None, None, False),
        "shorttext": ("text", "65535", None, None, False),
        "longtext": ("longtext", "4294967295", None, None, False),
        "uint": ("bigint", None, "20", "0", True),
        "id": ("bigint", None, "20", "0", True),
    }[type_]


def test_columns_match_the_schema(db, schema):
    assert len(schema) == 113
    assert sum(len(c) for c in schema.values()) == 926

    rows = vrl_db.run_sql(
        "select table_name, engine, table_collation from information_schema.tables "
        "where table_schema = '%s'" % db)
    assert sorted(r[0] for r in rows) == sorted(schema)
    assert {(r[1], r[2]) for r in rows} == {("InnoDB", "utf8mb4_bin")}

    rows = vrl_db.run_sql(
        "select table_name, column_name, data_type, character_maximum_length, numeric_precision, "
        "numeric_scale, column_type, column_default, is_nullable from information_schema.columns "
        "where table_schema = '%s' order by table_name, ordinal_position" % db)
    actual = {}
    for r in rows:
        actual.setdefault(r[0], []).append(r[1:])

    for table, columns in schema.items():
        assert [c[0] for c in actual[table]] == [c[0] for c in columns], table
        for (name, type_, length, default, notnull), got in zip(columns, actual[table]):
            where = "%s.%s" % (table, name)
            data_type, max_len, precision, scale, unsigned = expected_column(type_, length)
            assert got[1:5] == (data_type, max_len, precision, scale), where
            assert ("unsigned" in got[5]) == unsigned, where
            assert got[7] == ("NO" if notnull else "YES"), where

            got_default = got[6]
            if got_default == "NULL":   # how a nullable column without default shows
                got_default = None
            if default is None:
                assert got_default is None, where
            elif type_ in ("char", "text", "shorttext", "blob", "longtext"):
                assert got_default == "'%s'" % default.replace("'", "''"), where
            elif type_ == "float":
                assert float(got_default) == float(default), where
            else:
                assert got_default == default, where


def test_keys(db, schema):
    pk = {}
    for table, column in vrl_db.run_sql(
            "select table_name, column_name from information_schema.key_column_usage "
            "where table_schema = '%s' and constraint_name = 'PRIMARY' "
            "order by table_name, ordinal_position" % db):
        pk.setdefault(table, []).append(column)

    for table in ("history", "history_uint", "history_str", "dbversion"):
        assert table not in pk
    assert pk["ids"] == ["table_name", "field_name"]
    assert pk["trends"] == ["itemid", "clock"]
    assert pk["trends_uint"] == ["itemid", "clock"]
    assert pk["sessions"] == ["sessionid"]
    assert pk["items"] == ["itemid"]
    assert len(pk) == 113 - 4

    # unique keys refuse duplicates, case-sensitively (utf8mb4_bin)
    unique = vrl_db.run_sql(
        "select table_name, index_name, group_concat(column_name order by seq_in_index) "
        "from information_schema.statistics where table_schema = '%s' and non_unique = 0 "
        "and index_name <> 'PRIMARY' group by table_name, index_name" % db)
    assert ("items", "items_1", "hostid,key_") in unique
    assert ("users", "users_1", "alias") in unique

    # the indexes the server's queries use
    indexes = {(r[0], r[1]) for r in vrl_db.run_sql(
        "select table_name, group_concat(column_name order by seq_in_index) "
        "from information_schema.statistics where table_schema = '%s' "
        "group by table_name, index_name" % db)}
    for table in ("history", "history_uint", "history_str", "history_log", "history_text"):
        assert (table, "itemid,clock") in indexes
    assert ("events", "source,object,objectid,clock") in indexes
    assert ("alerts", "status,retries") in indexes
    assert ("escalations", "actionid,triggerid,itemid,escalationid") in indexes


def test_foreign_keys(db):
    rows = vrl_db.run_sql(
        "select r.table_name, k.column_name, r.referenced_table_name, k.referenced_column_name, "
        "r.delete_rule, r.constraint_name from information_schema.referential_constraints r "
        "join information_schema.key_column_usage k on k.table_schema = '%s' "
        "and k.table_name = r.table_name and k.constraint_name = r.constraint_name "
        "where r.constraint_schema = '%s'" % (db, db))
    # every reference but those of the history and trend tables and of escalations
    assert len(rows) == 170 - 13
    assert sum(1 for r in rows if r[4] == "CASCADE") == 133 - 13
    assert not {r[0] for r in rows} & NO_FOREIGN_KEYS
    assert ("items", "hostid", "hosts", "hostid", "CASCADE", "c_items_1") in rows
    assert ("hosts", "proxy_hostid", "hosts", "hostid", "RESTRICT", "c_hosts_1") in rows
    assert ("screens", "userid", "users", "userid", "RESTRICT", "c_screens_3") in rows


def test_first_rows(db):
    assert vrl_db.run_sql("select mandatory, optional from dbversion", db) == [("3000000", "3000000")]
    digest = hashlib.md5(ADMIN_PASSWORD.encode()).hexdigest()
    assert vrl_db.run_sql(
        "select u.alias, u.type, u.passwd, g.name from users u join users_groups ug on ug.userid = u.userid "
        "join usrgrp g on g.usrgrpid = ug.usrgrpid", db) == [("Admin", "3", digest, "Vorlan administrators")]
    assert vrl_db.run_sql(
        "select c.configid, g.name, u.name, c.refresh_unsupported, c.work_period, c.hk_history, "
        "c.default_inventory_mode from config c join `groups` g on g.groupid = c.discovery_groupid "
        "join usrgrp u on u.usrgrpid = c.alert_usrgrpid", db) == [
            ("1", "Discovered hosts", "Vorlan administrators", "0", "1-5,00:00-24:00", "90", "-1")]
    for table in ("ids", "hosts", "items", "history", "media_type", "sessions"):
        assert vrl_db.run_sql("select count(*) from `%s`" % table, db) == [("0",)], table


def test_constraints_at_work(db):
    sql = """
        insert into hosts (hostid, host, name, description) values (10, 'h1', 'h1', '');
        insert into items (itemid, hostid, key_, params, description) values (20, 10, 'k', '', '');
        insert into items (itemid, hostid, key_, params, description) values (21, 10, 'K', '', '');
        insert into history (itemid, clock, value, ns) values (20, 1, 1.5, 0);
        insert into history_str (itemid, clock, value, ns) values (999999, 1, 'orphan', 0);
        insert into trends (itemid, clock, num, value_min, value_avg, value_max)
            values (999999, 3600, 1, 1, 1, 1);
        insert into users (userid, alias) values (2, 'admin');
        insert into hosts (hostid, host, name, description) values (11, 'h2', '\U0001F600', '');
    """
    vrl_db.run_sql(sql, db)

    # an item needs its host; two items may not share a key on one host
    for bad in ("insert into items (itemid, hostid, key_, params, description) values (22, 99, 'x', '', '')",
                "insert into items (itemid, hostid, key_, params, description) values (23, 10, 'k', '', '')"):
        with pytest.raises(RuntimeError):
            vrl_db.run_sql(bad, db)

    # deleting the host takes its items along, not the history
    vrl_db.run_sql("delete from hosts where hostid = 10", db)
    assert vrl_db.run_sql("select count(*) from items", db) == [("0",)]
    assert vrl_db.run_sql("select count(*) from history", db) == [("1",)]
    assert vrl_db.run_sql("select name from hosts where hostid = 11", db) == [("\U0001F600",)]


def run_tool(*args, input=None):
    return subprocess.run([vrl_db.schema_tool(), *args], input=input, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)


def test_tool_command_line():
    p = run_tool("--help")
    assert p.returncode == 0
    assert b'"vorlan"' in p.stdout and b"--admin-password" in p.stdout

    p = run_tool()
    assert p.returncode == 0
    assert b"default password" in p.stderr
    assert hashlib.md5(b"vorlan").hexdigest().encode() in p.stdout

    p = run_tool("--admin-password", "OtherSecret")
    assert p.returncode == 0 and p.stderr == b""
    assert hashlib.md5(b"OtherSecret").hexdigest().encode() in p.stdout
    assert b"OtherSecret" not in p.stdout

    p = run_tool("--admin-password-file", "-", input=b"FromFile\n")
    assert p.returncode == 0
    assert hashlib.md5(b"FromFile").hexdigest().encode() in p.stdout

    for args in (("--bogus",), ("--admin-password",), ("--admin-password", ""),
                 ("--admin-password-file", "/nonexistent/file"), ("--admin-password", "a", "--admin-password", "b")):
        p = run_tool(*args)
        assert p.returncode == 1, args
        assert p.stdout == b"", args
        assert p.stderr != b"", args
