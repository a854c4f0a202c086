"""The real server for the end-to-end tests of the listening port.

A Server has its own database on the test MariaDB (created from the schema tool's SQL,
seeded by the test), its own folder with configuration, log and PID file, and a
listening port of its own.  It runs in the foreground as a child of the test and is
stopped with SIGTERM.
"""

import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import vrl_db  # noqa: E402
from vrl_common import (LOG_PREFIX, children, database_config, free_port, read_cmdline,  # noqa: E402
                        read_text, server_binary)


def sql_str(text):
    """A SQL string literal (the tests' own seed data)."""
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


class Server:
    """The server process with its database.  Use start(), then the peers on .port."""

    def __init__(self, folder, name, db_env=None, extra_conf="", defaults=()):
        """defaults: names of parameters of the usual test configuration to leave out, so
        that the server's own defaults apply."""
        self.folder = str(folder)
        self.db_name = name
        self.port = free_port()
        self.proc = None
        self.log_path = os.path.join(self.folder, "server.log")
        self.conf_path = os.path.join(self.folder, "server.conf")
        self.pid_path = os.path.join(self.folder, "server.pid")
        self.db_env = db_env or vrl_db.db_env()
        self.extra_conf = extra_conf
        self.defaults = set(defaults)
        self._next_id = 1000

    # ---- database -----------------------------------------------------------------

    def create_database(self):
        vrl_db.create_database(self.db_name)

    def drop_database(self):
        vrl_db.drop_database(self.db_name)

    def sql(self, text):
        return vrl_db.run_sql(text, self.db_name)

    def next_id(self):
        self._next_id += 1
        return self._next_id

    def add_host(self, host, status=0, proxy_hostid=None, tls_accept=1, tls_issuer="", tls_subject="",
                 tls_psk_identity="", tls_psk="", maintenance=None, hostid=None, flags=0):
        """A host row; maintenance is (status, type, from) or None.  A host in maintenance
        gets a one-time maintenance over it for a day from then, so that the timer, which
        takes hosts out of maintenances that are over on whole minutes, leaves it there."""
        hostid = hostid or self.next_id()
        m_status, m_type, m_from = maintenance or (0, 0, 0)
        maintenanceid = None
        if m_status:
            maintenanceid = self.next_id()
            self.sql("insert into maintenances (maintenanceid,name,maintenance_type,active_since,active_till)"
                     " values (%d,%s,%d,%d,%d);"
                     "insert into timeperiods (timeperiodid,timeperiod_type,every,month,dayofweek,day,start_time,"
                     "period,start_date) values (%d,0,1,0,0,0,0,86400,%d);"
                     "insert into maintenances_windows (maintenance_timeperiodid,maintenanceid,timeperiodid)"
                     " values (%d,%d,%d)"
                     % (maintenanceid, sql_str("maintenance of " + host), m_type, m_from, m_from + 86400,
                        maintenanceid, m_from, maintenanceid, maintenanceid, maintenanceid))
        self.sql("insert into hosts (hostid,host,name,status,proxy_hostid,tls_accept,tls_issuer,tls_subject,"
                 "tls_psk_identity,tls_psk,maintenanceid,maintenance_status,maintenance_type,maintenance_from,"
                 "flags) values (%d,%s,%s,%d,%s,%d,%s,%s,%s,%s,%s,%d,%d,%d,%d)"
                 % (hostid, sql_str(host), sql_str(host), status,
                    "null" if proxy_hostid is None else str(proxy_hostid), tls_accept, sql_str(tls_issuer),
                    sql_str(tls_subject), sql_str(tls_psk_identity), sql_str(tls_psk),
                    "null" if maintenanceid is None else str(maintenanceid), m_status, m_type, m_from, flags))
        if maintenanceid is not None:
            self.sql("insert into maintenances_hosts (maintenance_hostid,maintenanceid,hostid) values (%d,%d,%d)"
                     % (maintenanceid, maintenanceid, hostid))
        return hostid

    def add_item(self, hostid, key, type_=2, value_type=3, status=0, trapper_hosts="", delay=30,
                 data_type=0, logtimefmt="", state=0, flags=0, itemid=None, lastlogsize=0, mtime=0):
        itemid = itemid or self.next_id()
        self.sql("insert into items (itemid,hostid,type,name,key_,value_type,status,trapper_hosts,delay,"
                 "data_type,logtimefmt,state,flags,lastlogsize,mtime)"
                 " values (%d,%d,%d,%s,%s,%d,%d,%s,%d,%d,%s,%d,%d,%d,%d)"
                 % (itemid, hostid, type_, sql_str(key), sql_str(key), value_type, status,
                    sql_str(trapper_hosts), delay, data_type, sql_str(logtimefmt), state, flags, lastlogsize,
                    mtime))
        return itemid

    def history(self, itemid, table="history_uint"):
        """(clock, ns, value) rows of an item in time order, values as text."""
        return [(int(c), int(n), v) for c, n, v in
                self.sql("select clock,ns,value from %s where itemid=%d order by clock,ns" % (table, itemid))]

    def wait_history(self, itemid, count, table="history_uint", timeout=15.0):
        """Waits until the item has at least count rows and returns them."""
        deadline = time.time() + timeout
        while True:
            rows = self.history(itemid, table)
            if len(rows) >= count or time.time() > deadline:
                return rows
            time.sleep(0.2)

    # ---- process ------------------------------------------------------------------

    def config_text(self):
        lines = [
            "LogFile=%s" % self.log_path,
            "LogFileSize=0",
            "DebugLevel=3",
            "PidFile=%s" % self.pid_path,
            "ListenIP=127.0.0.1",
            "ListenPort=%d" % self.port,
            "AllowRoot=1",
            "StartTrappers=3",
            "StartPollers=0",
            "StartPollersUnreachable=0",
            "StartPingers=0",
            "StartDiscoverers=0",
            "StartHTTPPollers=0",
            "StartDBSyncers=2",
            "TrapperTimeout=5",
            "Timeout=3",
        ]
        lines = [line for line in lines if line.partition("=")[0] not in self.defaults]
        return database_config(self.db_name, self.db_env) + "\n".join(lines) + "\n" + self.extra_conf

    def start(self, wait=True):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.conf_path, "w") as f:
            f.write(self.config_text())
        self.proc = subprocess.Popen([server_binary(), "-f", "-c", self.conf_path], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if wait:
            self.wait_listening()
        return self

    def wait_listening(self, timeout=30.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("server ended with %s: %s\n%s" % (self.proc.returncode,
                                   self.proc.stderr.read().decode(errors="replace"), self.log()))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    pass
                # that probe itself is one (silent) connection: give its trapper time to drop it
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("server does not listen on %d:\n%s" % (self.port, self.log()))

    def stop(self, timeout=60.0):
        """SIGTERM and wait; returns the exit code (None when it was not running)."""
        if self.proc is None or self.proc.poll() is not None:
            return None if self.proc is None else self.proc.returncode
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def reload_config(self):
        """Asks the running server to synchronise its configuration cache now and waits for it."""
        mark = len(self.log_lines())
        subprocess.run([server_binary(), "-c", self.conf_path, "-R", "config_cache_reload"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        deadline = time.time() + 30
        while time.time() < deadline:
            lines = self.log_lines()[mark:]
            if any("forced reloading of the configuration cache" in line for line in lines):
                # the reload itself follows the line at once; give it a moment to finish
                time.sleep(1.0)
                return
            time.sleep(0.1)
        raise RuntimeError("the configuration cache was not reloaded")

    def log(self):
        return read_text(self.log_path)

    def log_lines(self):
        return self.log().splitlines()

    def log_has(self, text, timeout=5.0):
        deadline = time.time() + timeout
        while True:
            if text in self.log():
                return True
            if time.time() > deadline:
                return False
            time.sleep(0.1)

    def pids(self):
        """pid -> title of the server's processes (children of the main process)."""
        titles = {pid: read_cmdline(pid) for pid in children(self.proc.pid)}
        return {pid: title for pid, title in titles.items() if title is not None}

    def trapper_pids(self):
        return sorted(pid for pid, title in self.pids().items() if ": trapper #" in title)


def well_formed_log(text):
    """Lines of a log that do not start like a log line (continuations or forged lines)."""
    return [line for line in text.splitlines() if line and not LOG_PREFIX.match(line)]
