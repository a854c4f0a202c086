"""A steady stream of sender values, for the tests that take the database away under
load (with vrl_daemon.private_db, a MariaDB of the test's own).

Stream runs SENDERS threads that each push increasing numbers to their own item and
remember which values a "processed" reply acknowledged; check_stored waits until every
acknowledged value is in history and finds none twice.
"""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import sender  # noqa: E402
from sender import record  # noqa: E402
import vrl_db  # noqa: E402
from vrl_common import wait_until  # noqa: E402

SENDERS = 4
VALUES_PER_REQUEST = 20


class Stream:
    """SENDERS threads, each pushing increasing numbers to its own item "s<i>" of host
    "h1"."""

    def __init__(self, port, pause=0.05):
        self.port = port
        self.pause = pause
        self.stop = threading.Event()
        self.acked = [[] for _ in range(SENDERS)]
        self.errors = [0] * SENDERS
        self.threads = [threading.Thread(target=self.run, args=(i,), daemon=True) for i in range(SENDERS)]

    def run(self, i):
        seq = 0
        while not self.stop.is_set():
            values = list(range(seq, seq + VALUES_PER_REQUEST))
            seq += VALUES_PER_REQUEST
            recs = [record("h1", "s%d" % i, str(v)) for v in values]
            try:
                reply = sender.send_values(recs, self.port, timeout=120)
            except OSError:
                reply = None
            if reply is not None and reply.get("response") == "success" and \
                    sender.summary(reply) == (VALUES_PER_REQUEST, 0, VALUES_PER_REQUEST):
                self.acked[i].extend(values)
            else:
                self.errors[i] += 1
                time.sleep(0.2)
            time.sleep(self.pause)

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(150)

    def total(self):
        return sum(len(a) for a in self.acked)


def check_stored(history, itemids, stream, timeout=90):
    """Waits until every acknowledged value of sender i is among the values history(itemids[i])
    returns ((clock, ns, value) rows), then asserts that none is there twice; returns
    {sender: [stored values]}."""
    def seen():
        values = {i: [int(v) for _, _, v in history(itemid)] for i, itemid in enumerate(itemids)}
        return values, {i: sorted(set(stream.acked[i]) - set(values[i])) for i in range(SENDERS)}

    values, missing = wait_until(seen, lambda vm: not any(vm[1].values()), timeout=timeout, interval=1)
    for i in range(SENDERS):
        assert not missing[i], "sender %d: %d acknowledged values missing, first %s" % (
            i, len(missing[i]), missing[i][:10])
        dups = len(values[i]) - len(set(values[i]))
        assert dups == 0, "sender %d: %d values stored twice" % (i, dups)
    return values


# ---- a database that refuses the server ------------------------------------------------

SERVER_USER = "vrl_srv"
SERVER_PASSWORD = "vrl_srv"


def seed(db):
    """Host "h1" with the trapper items "s<i>" of the senders in database db; their ids."""
    sql = "insert into hosts (hostid,host,name,status) values (10900,'h1','h1',0);"
    for i in range(SENDERS):
        sql += ("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                " values (%d,10900,'s%d','s%d',2,3,0,90,365,0);" % (30900 + i, i, i))
    vrl_db.run_sql(sql, db)
    return [30900 + i for i in range(SENDERS)]


def server_user(db):
    """Creates the server's own database user with rights on database db only, as in
    production (no reserved connection, read-only applies); returns the configuration lines
    of db for that user over the private MariaDB's socket."""
    env = vrl_db.db_env()
    for host in ("localhost", "127.0.0.1"):
        vrl_db.run_sql("create user if not exists '%s'@'%s' identified by '%s';"
                       "grant all on `%s`.* to '%s'@'%s';" % (SERVER_USER, host, SERVER_PASSWORD, db, SERVER_USER, host))
    return "DBName=%s\nDBUser=%s\nDBPassword=%s\nDBSocket=%s\n" % (db, SERVER_USER, SERVER_PASSWORD, env["socket"])


# An administrator's session that holds every connection for a while: the server's user
# gets "too many connections" the whole time.  It lowers max_connections under the
# sessions already open (the hogs: other sessions of the server's user, opened before,
# each in "select sleep"), kills every other session of that user as it appears, and at
# the end (the time is up, or the stop file exists: nobody else can connect meanwhile)
# ends the hogs, so the server's connections are the next to come in.
KILL_SESSIONS = """
create procedure kill_sessions(in who varchar(64), in hogs int)
begin
  declare done int default 0;
  declare sid bigint;
  declare sessions cursor for select id from information_schema.processlist
      where user=who and (coalesce(info,'') like 'select sleep%%') = hogs and id<>connection_id();
  declare continue handler for not found set done=1;
  -- a session that ended meanwhile
  declare continue handler for sqlexception begin end;
  open sessions;
  l: loop
    fetch sessions into sid;
    if done then leave l; end if;
    set @k = concat('kill ', sid);
    prepare s from @k;
    execute s;
    deallocate prepare s;
  end loop;
  close sessions;
end
"""

TAKE_SLOTS = """
create procedure take_slots(in seconds int, in who varchar(64), in stop_file varchar(512))
begin
  set @until = now() + interval seconds second;
  set global max_connections = %d;
  while now() < @until and load_file(stop_file) is null do
    call kill_sessions(who, 0);
    do sleep(0.2);
  end while;
  call kill_sessions(who, 1);
end
"""

MAX_CONNECTIONS = 10


class SlotTaker:
    """Holds every connection of the private MariaDB (max_connections at its least, 10) with
    sessions of the server's user for a while, in the background: start(), then wait()."""

    def __init__(self, seconds, folder):
        self.seconds = seconds
        self.stop_file = os.path.join(str(folder), "take_slots.stop")
        self.hogs = []
        self.admin = None
        vrl_db.run_sql("create database if not exists vrl_admin; use vrl_admin;\n"
                       "drop procedure if exists kill_sessions; drop procedure if exists take_slots;\n"
                       "delimiter //\n" + KILL_SESSIONS + "//\n" + TAKE_SLOTS % MAX_CONNECTIONS + "//\ndelimiter ;\n")

    def start(self):
        env = vrl_db.db_env()
        vrl_db.run_sql("set global max_connections=500")
        cmd = ["mariadb", "--no-defaults", "-u", SERVER_USER, "--protocol=socket", "-S", env["socket"], "-e",
               "select sleep(%d)" % (self.seconds + 60)]
        penv = dict(os.environ, MYSQL_PWD=SERVER_PASSWORD)
        self.hogs = [subprocess.Popen(cmd, env=penv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                     for _ in range(MAX_CONNECTIONS)]
        sleeping = "select count(*) from information_schema.processlist where user='%s' and info like 'select sleep%%'"
        wait_until(lambda: int(vrl_db.run_sql(sleeping % SERVER_USER)[0][0]) >= MAX_CONNECTIONS, timeout=20,
                   interval=0.1)
        call = "call take_slots(%d, '%s', '%s')" % (self.seconds, SERVER_USER, self.stop_file)
        self.admin = subprocess.Popen(vrl_db.mariadb_command("vrl_admin", ["-e", call]),
                                      env=vrl_db.client_env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.started = time.time()

    def stop(self):
        """Ends the hold now: the administrator's session, then the hogs."""
        if self.admin is not None:
            with open(self.stop_file, "w") as f:
                f.write("stop\n")
        self.wait()

    def wait(self):
        """Waits for the end and stops the hogs' clients (their sessions are ended)."""
        try:
            if self.admin is not None:
                admin, self.admin = self.admin, None
                _, err = admin.communicate(timeout=self.seconds + 60)
                assert admin.returncode == 0, err.decode(errors="replace")
        finally:
            for p in self.hogs:
                if p.poll() is None:
                    p.kill()
                p.wait()
            self.hogs = []
