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
                        read_text, server_binary, wait_until)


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
        """A host row; maintenance is (status, type, from) or None."""
        hostid = hostid or self.next_id()
        m_status, m_type, m_from = maintenance or (0, 0, 0)
        self.sql("insert into hosts (hostid,host,name,status,proxy_hostid,tls_accept,tls_issuer,tls_subject,"
                 "tls_psk_identity,tls_psk,maintenance_status,maintenance_type,maintenance_from,flags)"
                 " values (%d,%s,%s,%d,%s,%d,%s,%s,%s,%s,%d,%d,%d,%d)"
                 % (hostid, sql_str(host), sql_str(host), status,
                    "null" if proxy_hostid is None else str(proxy_hostid), tls_accept, sql_str(tls_issuer),
                    sql_str(tls_subject), sql_str(tls_psk_identity), sql_str(tls_psk), m_status, m_type,
                    m_from, flags))
        if m_status:
            self.add_maintenance(hostid, m_type, m_from)
        return hostid

    def add_maintenance(self, hostid, m_type, m_from, length=2 * 86400):
        """The maintenance that keeps a host marked in maintenance there: the server's timer
        takes every host out of maintenance that no active maintenance covers."""
        mid = self.next_id()
        self.sql("insert into maintenances (maintenanceid,name,maintenance_type,active_since,active_till)"
                 " values (%d,'m%d',%d,%d,%d);"
                 "insert into timeperiods (timeperiodid,timeperiod_type,start_date,period) values (%d,0,%d,%d);"
                 "insert into maintenances_windows (maintenance_timeperiodid,maintenanceid,timeperiodid)"
                 " values (%d,%d,%d);"
                 "insert into maintenances_hosts (maintenance_hostid,maintenanceid,hostid) values (%d,%d,%d);"
                 "update hosts set maintenanceid=%d where hostid=%d"
                 % (mid, mid, m_type, m_from, m_from + length, mid, m_from, length, mid, mid, mid, mid, mid, hostid,
                    mid, hostid))
        return mid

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
        return wait_until(lambda: self.history(itemid, table), lambda rows: len(rows) >= count, timeout)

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
        def listening():
            if self.proc.poll() is not None:
                raise RuntimeError("server ended with %s: %s\n%s" % (self.proc.returncode,
                                   self.proc.stderr.read().decode(errors="replace"), self.log()))
            try:
                # that probe itself is one (silent) connection, which its trapper drops
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                return False

        if not wait_until(listening, timeout=timeout, interval=0.1):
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
        if not wait_until(lambda: any("forced reloading of the configuration cache" in line
                                      for line in self.log_lines()[mark:]), timeout=30, interval=0.1):
            raise RuntimeError("the configuration cache was not reloaded")
        # the reload itself follows the line at once; give it a moment to finish
        time.sleep(1.0)

    def log(self):
        return read_text(self.log_path)

    def log_lines(self):
        return self.log().splitlines()

    def log_has(self, text, timeout=5.0):
        return wait_until(lambda: text in self.log(), timeout=timeout, interval=0.1)

    def pids(self):
        """pid -> title of the server's processes (children of the main process)."""
        titles = {pid: read_cmdline(pid) for pid in children(self.proc.pid)}
        return {pid: title for pid, title in titles.items() if title is not None}

    def trapper_pids(self):
        return sorted(pid for pid, title in self.pids().items() if ": trapper #" in title)


def well_formed_log(text):
    """Lines of a log that do not start like a log line (continuations or forged lines)."""
    return [line for line in text.splitlines() if line and not LOG_PREFIX.match(line)]
