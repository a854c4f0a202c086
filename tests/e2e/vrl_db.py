"""Test databases for the end-to-end tests.

The private MariaDB of the test run is given by VRL_TEST_DB_HOST, _PORT, _SOCKET, _USER
and _PASSWORD (scripts/testdb start DIR, then ". DIR/env"); VRL_BUILD_DIR is the build
folder that holds vorlan_schema.  Everything goes through the mariadb command-line client.
"""

import os
import re
import subprocess
import xml.etree.ElementTree as ET

ADMIN_PASSWORD = "vorlan"

_NAME = re.compile(r"^[A-Za-z0-9_]{1,64}$")
_XSI_NIL = "{http://www.w3.org/2001/XMLSchema-instance}nil"


def db_env():
    """The connection of the test database: host, port, socket, user, password."""
    env = {k: os.environ.get("VRL_TEST_DB_" + k.upper(), "")
           for k in ("host", "port", "socket", "user", "password")}
    if not env["user"] or not (env["socket"] or env["host"]):
        raise RuntimeError("no test database: VRL_TEST_DB_* are not set "
                           "(run scripts/testdb start DIR and source DIR/env)")
    return env


def build_dir():
    return os.environ.get("VRL_BUILD_DIR") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "test")


def schema_tool():
    return os.path.join(build_dir(), "vorlan_schema")


def unique_name(prefix):
    """A database name unique to this test process."""
    return "%s_%d" % (prefix, os.getpid())


def mariadb_command(db=None, extra=()):
    """The client's argument list; the password travels in the environment (client_env)."""
    env = db_env()
    cmd = ["mariadb", "--no-defaults", "--default-character-set=utf8mb4", "-u", env["user"]]
    if env["socket"]:
        cmd += ["--protocol=socket", "-S", env["socket"]]
    else:
        cmd += ["--protocol=tcp", "-h", env["host"]]
        if env["port"]:
            cmd += ["-P", env["port"]]
    cmd += list(extra)
    if db:
        cmd.append(db)
    return cmd


def client_env():
    env = dict(os.environ)
    env["MYSQL_PWD"] = db_env()["password"]
    return env


def _check_name(name):
    if not _NAME.match(name):
        raise ValueError("invalid database name %r" % name)


def run_sql(sql, db=None):
    """Runs SQL text (several statements allowed) and returns the rows of its selects,
    all result sets one after the other, as tuples of strings (None for NULL).  Raises
    RuntimeError with the client's message when a statement fails."""
    p = subprocess.run(mariadb_command(db, ["--xml"]), input=sql.encode(), env=client_env(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if p.returncode != 0:
        raise RuntimeError("SQL failed: %s" % p.stderr.decode(errors="replace").strip())
    rows = []
    out = p.stdout.decode()
    # one XML document per result set
    for doc in out.split('<?xml version="1.0"?>'):
        if not doc.strip():
            continue
        root = ET.fromstring(doc)
        for row in root.iter("row"):
            rows.append(tuple(None if f.get(_XSI_NIL) == "true" else (f.text or "")
                              for f in row.iter("field")))
    return rows


def schema_sql(admin_password=ADMIN_PASSWORD):
    """The SQL of an empty database, as the schema tool prints it."""
    p = subprocess.run([schema_tool(), "--admin-password-file", "-"], input=admin_password.encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if p.returncode != 0:
        raise RuntimeError("vorlan_schema failed: %s" % p.stderr.decode(errors="replace").strip())
    return p.stdout


def create_database(name, admin_password=ADMIN_PASSWORD):
    """(Re)creates database name as an empty version-3000000 database from the schema
    tool's output; its user "Admin" has admin_password."""
    _check_name(name)
    sql = schema_sql(admin_password)
    run_sql("drop database if exists `%s`; create database `%s` character set utf8mb4 "
            "collate utf8mb4_bin;" % (name, name))
    p = subprocess.run(mariadb_command(name), input=sql, env=client_env(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if p.returncode != 0:
        raise RuntimeError("loading the schema failed: %s" % p.stderr.decode(errors="replace").strip())


def drop_database(name):
    _check_name(name)
    run_sql("drop database if exists `%s`;" % name)
