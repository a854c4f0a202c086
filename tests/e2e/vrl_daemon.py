"""Running the real server in the end-to-end tests.

VrlServer writes a configuration file of its own in a folder (its own PidFile, LogFile,
a free ListenPort and the test database of vrl_db), starts the binary as a daemon or in
the foreground, reads its log, lists its worker processes by their titles
(/proc/<pid>/cmdline), stops it, and tells which of its System V segments and semaphore
sets are left.  Every IPC key of a server derives from its configuration file's path,
so each server gets a file whose keys no other running test uses.
"""

import os
import re
import shutil
import signal
import subprocess

import vrl_db
# free_port and children are also the test modules' (from vrl_daemon import ...)
from vrl_common import (LOG_PREFIX, children, database_config, free_port, read_cmdline,  # noqa: F401
                        read_text, server_binary, wait_until)

STOPPED = "Vorlan Server stopped. Vorlan 3.0.0 (revision 58460)."
STARTED = re.compile(r"^server #(\d+) started \[(.+) #(\d+)\]$")

# worker counts the configuration file sets, with their defaults, and the workers of
# the types that always run one process
COUNTS = {"StartPollers": 5, "StartPollersUnreachable": 1, "StartTrappers": 5, "StartPingers": 1,
          "StartTimers": 1, "StartHTTPPollers": 1, "StartDiscoverers": 1, "StartDBSyncers": 4,
          "StartEscalators": 1, "StartIPMIPollers": 0, "StartJavaPollers": 0, "StartSNMPTrapper": 0,
          "StartProxyPollers": 1, "StartVMwareCollectors": 0}
FIXED_WORKERS = 5

# the letters of the server's segments and of its semaphore set
SHM_LETTERS = "hHtgsSvw"
SEM_LETTER = "z"


def ftok(path, letter):
    """The key the C library's ftok() gives for a path and a project letter."""
    st = os.stat(path)
    return ((ord(letter) & 0xff) << 24 | (st.st_dev & 0xff) << 16 | (st.st_ino & 0xffff)) & 0xffffffff


def _ipc_keys(kind):
    """The keys of the existing segments ("shm") or semaphore sets ("sem")."""
    keys = set()
    with open("/proc/sysvipc/" + kind) as f:
        next(f)
        for line in f:
            keys.add(int(line.split()[0]) & 0xffffffff)
    return keys


def ipc_keys(path):
    """{letter: key} of every segment and of the semaphore set of a configuration file."""
    return {c: ftok(path, c) for c in SHM_LETTERS + SEM_LETTER}


def unique_config(folder, name, text):
    """Writes text to a configuration file in folder whose IPC keys nobody uses now (a
    server removes the objects of its keys when it starts); returns its path."""
    used = _ipc_keys("shm") | _ipc_keys("sem")
    for i in range(100):
        path = os.path.join(str(folder), "%s-%d.conf" % (name, i))
        with open(path, "w") as f:
            f.write(text)
        if not any(key in used for key in ipc_keys(path).values()):
            return path
    raise RuntimeError("no configuration path with free IPC keys")


def ipc_left(keys, kind=None, letters=None):
    """Those of the keys ({letter: key}) whose segment or semaphore set exists."""
    if kind is None:
        return ipc_left(keys, "shm", SHM_LETTERS) | ipc_left(keys, "sem", SEM_LETTER)
    return {keys[c] for c in letters} & _ipc_keys(kind)


def _ipc_in_use(kind, key):
    """Whether a live process uses the object of that key: another server whose
    configuration file gives the same key (ftok keeps 16 bits of the inode) has a segment
    attached, or was the last to use a semaphore of the set."""
    with open("/proc/sysvipc/" + kind) as f:
        header = next(f).split()
        rows = [dict(zip(header, line.split())) for line in f]
    for row in rows:
        if int(row["key"]) & 0xffffffff != key:
            continue
        if "shm" == kind:
            return 0 < int(row["nattch"])
        out = subprocess.run(["ipcs", "-s", "-i", row["semid"]], capture_output=True, text=True).stdout
        lines = out.split("semnum", 1)[-1].splitlines()[1:]
        return any(process_alive(int(x.split()[4])) for x in lines if 5 <= len(x.split()) and x.split()[4] != "0")
    return False


def remove_ipc(keys):
    """Removes whatever is left of the segments and semaphore set of those keys, unless a
    live process of another server uses it."""
    for kind, letters, flag in (("shm", SHM_LETTERS, "-M"), ("sem", SEM_LETTER, "-S")):
        for key in ipc_left(keys, kind, letters):
            if _ipc_in_use(kind, key):
                continue
            subprocess.run(["ipcrm", flag, "0x%08x" % key], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


def process_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2:].split()[0] not in ("Z", "X")


def wait_for(predicate, timeout=30.0, what="condition"):
    """The first true value of predicate(); a timeout is a test failure naming what."""
    value = wait_until(predicate, timeout=timeout, interval=0.05)
    if not value:
        raise AssertionError("timed out waiting for %s" % what)
    return value


def stack_of(pid):
    """The call stack of a live process, when gdb is there to read it (a server that does
    not stop shows where each process waits)."""
    gdb = shutil.which("gdb")
    if not gdb:
        return []
    try:
        p = subprocess.run([gdb, "-batch", "-nx", "-p", str(pid), "-ex", "bt 25"], capture_output=True,
                           timeout=20, text=True, errors="replace")
    except (OSError, subprocess.TimeoutExpired):
        return []
    return [x for x in p.stdout.splitlines() if x.startswith("#")]


class VrlServer:
    def __init__(self, folder, db, extra="", name="server", database=None, allow_root=True):
        self.folder = str(folder)
        self.db = db
        self.port = free_port()
        self.log_file = os.path.join(self.folder, name + ".log")
        self.pid_file = os.path.join(self.folder, name + ".pid")
        self.proc = None
        self.out = self.err = None
        self.pid = None
        self.seen = set()
        text = ("%sLogType=file\nLogFile=%s\nPidFile=%s\nListenPort=%d\nListenIP=127.0.0.1\n"
                "AllowRoot=%d\n%s" % (database_config(db) if database is None else database, self.log_file,
                                       self.pid_file, self.port, 1 if allow_root else 0, extra))
        self.config = unique_config(self.folder, name, text)
        self.keys = ipc_keys(self.config)

    # ---- start and stop -----------------------------------------------------------------

    def command(self, *args):
        return [server_binary(), "-c", self.config] + list(args)

    def start(self, foreground=False, wait=True, console=False, extra_args=()):
        """Starts the server; with wait, returns once every worker has logged its start."""
        if foreground:
            self.proc = subprocess.Popen(self.command("-f", *extra_args), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         start_new_session=True)
            self.pid = self.proc.pid
        else:
            r = subprocess.run(self.command(*extra_args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
            assert r.returncode == 0, r.stderr.decode()
            self.pid = wait_for(self.read_pid, what="the PID file")
        if wait:
            self.wait_started()
        return self

    def read_pid(self):
        try:
            with open(self.pid_file) as f:
                text = f.read()
        except OSError:
            return None
        return int(text) if text.isdigit() else None

    def expected_workers(self):
        """The number of workers the configuration file asks for."""
        counts = dict(COUNTS)
        with open(self.config) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                if name in counts:
                    counts[name] = int(value)
        return sum(counts.values()) + FIXED_WORKERS

    def wait_started(self, timeout=60.0):
        """Waits for the start line of every worker; returns the start lines as
        (server_num, type, process_num, pid) in the order of their numbers."""
        expected = self.expected_workers()

        def done():
            started = self.started_lines()
            if len(started) >= expected:
                return started
            if any("Cannot connect to the database" in t or t == STOPPED for t in self.messages()):
                raise AssertionError("the server stopped during start-up:\n" + self.log_text())
            return None

        started = sorted(wait_for(done, timeout, "the start lines of the workers"))
        self.seen.update(pid for _, _, _, pid in started)
        return started

    def stop(self, sig=signal.SIGTERM, timeout=30.0, workers=True):
        """Signals the main process and waits until it has gone (and, with workers, every
        worker seen); returns the exit status in the foreground, else None."""
        if self.pid and process_alive(self.pid):
            os.kill(self.pid, sig)
        return self.wait_stopped(timeout, workers)

    def wait_stopped(self, timeout=30.0, workers=True):
        rc = None
        try:
            if self.proc is not None:
                rc = self.proc.wait(timeout)
                if self.out is None:
                    self.out, self.err = (x.decode("utf-8", "replace") for x in self.proc.communicate())
            else:
                wait_for(lambda: not process_alive(self.pid), timeout, "the main process to end")
            if workers:
                # workers end on the SIGTERM the main process sends them
                wait_for(lambda: not any(process_alive(p) for p in self.seen), timeout, "the workers to end")
        except (AssertionError, subprocess.TimeoutExpired) as e:
            raise AssertionError("the server did not stop within %.0f s (%s)\n%s" % (timeout, e, self.stop_report()))
        return rc

    def stop_report(self):
        """What is left of a server that does not stop: its live processes with their titles
        and states, and the end of its log without the debug lines."""
        pids = set(self.seen)
        if self.pid:
            pids.add(self.pid)
            pids.update(children(self.pid))
        out = ["processes still alive:"]
        for pid in sorted(pids):
            if not process_alive(pid):
                continue
            state = ""
            try:
                with open("/proc/%d/status" % pid) as f:
                    state = " ".join(x.split(None, 1)[1].strip() for x in f
                                     if x.startswith(("State:", "SigPnd:", "ShdPnd:")))
                with open("/proc/%d/wchan" % pid) as f:
                    state += " wchan " + f.read().strip()
            except OSError:
                pass
            out.append("  %d %s [%s]" % (pid, read_cmdline(pid) or "?", state))
            out.extend("    " + x for x in stack_of(pid))
        lines = [x for x in (self.log_text() or "").splitlines() if " In " not in x and " End of " not in x]
        out.append("end of the log:")
        out.extend("  " + x for x in lines[-40:])
        return "\n".join(out)

    def kill_all(self):
        """Ends whatever is left of this server (a failed test must not leave processes)."""
        pids = set(self.seen)
        if self.pid:
            pids.add(self.pid)
            pids.update(children(self.pid))
        killed = []
        for pid in pids:
            if process_alive(pid) and (read_cmdline(pid) or "").startswith(server_binary()):
                try:
                    os.kill(pid, signal.SIGKILL)
                    killed.append(pid)
                except OSError:
                    pass
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # a process still dying keeps its segments attached, and what is attached stays
        wait_until(lambda: not any(process_alive(pid) for pid in killed), timeout=10, interval=0.05)
        remove_ipc(self.keys)

    # ---- what can be seen of it ---------------------------------------------------------

    def log_text(self):
        return read_text(self.log_file)

    def log_lines(self):
        """(pid, message) of every prefixed line of the log file."""
        lines = []
        for line in self.log_text().splitlines():
            m = LOG_PREFIX.match(line)
            if m:
                lines.append((int(m.group(1)), m.group(2)))
        return lines

    def messages(self, pid=None):
        return [t for p, t in self.log_lines() if pid is None or p == pid]

    def wait_log(self, text, timeout=30.0, count=1, pid=None):
        """Waits until the log holds a message (equal to text, or matching a compiled
        pattern) count times; returns the (pid, message) pairs."""
        def match(t):
            return text.search(t) if hasattr(text, "search") else t == text

        def found():
            hits = [(p, t) for p, t in self.log_lines() if match(t) and (pid is None or p == pid)]
            return hits if len(hits) >= count else None

        return wait_for(found, timeout, "log message %r" % (text,))

    def started_lines(self):
        out = []
        for pid, text in self.log_lines():
            m = STARTED.match(text)
            if m and m.group(2) != "main process":
                out.append((int(m.group(1)), m.group(2), int(m.group(3)), pid))
        return out

    def workers(self):
        """{pid: title} of the running workers (the title after the program path's ": ")."""
        out = {}
        for pid in children(self.pid):
            cmd = read_cmdline(pid)
            if cmd and ": " in cmd:
                out[pid] = cmd.split(": ", 1)[1]
                self.seen.add(pid)
        return out

    def workers_of(self, process_type):
        """pids of the workers of one type, ordered by their number."""
        found = []
        for pid, title in self.workers().items():
            m = re.match(r"^(.+?)(?: #(\d+))? \[", title)
            if m and m.group(1) == process_type:
                found.append((int(m.group(2) or 1), pid))
        return [pid for _, pid in sorted(found)]

    def ipc_left(self, kind=None, letters=None):
        """The keys of this server's segments and semaphore set that still exist."""
        return ipc_left(self.keys, kind, letters)

    def rtc(self, option):
        """Runs "-R option" against this server; (exit status, stderr text)."""
        r = subprocess.run(self.command("-R", option), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        return r.returncode, r.stderr.decode("utf-8", "replace")


# ---- pytest fixtures (import them into a test module) -------------------------------------

import pytest  # noqa: E402


@pytest.fixture(scope="module")
def server_db(request):
    """One test database for the tests of a module."""
    name = vrl_db.unique_name("srv_" + request.module.__name__.replace("test_", "")[:20])
    vrl_db.create_database(name)
    yield name
    vrl_db.drop_database(name)


@pytest.fixture
def make_server(tmp_path, server_db):
    """make_server(extra="", db=None, name="server", ...): a VrlServer in tmp_path; whatever is
    left of it is ended when the test is over."""
    made = []

    def make(extra="", db=None, name="server", **kwargs):
        s = VrlServer(kwargs.pop("folder", tmp_path), db or server_db, extra, name, **kwargs)
        made.append(s)
        return s

    yield make
    for s in made:
        s.kill_all()


def scripts_dir():
    return os.path.join(os.environ.get("VRL_SOURCE_DIR") or
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."), "scripts")


@pytest.fixture
def private_db(tmp_path, monkeypatch):
    """A MariaDB of this test alone, in its own folder (scripts/testdb), that the test may
    stop and start; VRL_TEST_DB_* point at it while the test runs."""
    folder = str(tmp_path / "db")
    testdb = os.path.join(scripts_dir(), "testdb")
    subprocess.run([testdb, "start", folder], check=True, stdout=subprocess.DEVNULL)
    env = {}
    with open(os.path.join(folder, "env")) as f:
        for line in f:
            name, _, value = line.strip()[len("export "):].partition("=")
            env[name] = value
    for name, value in env.items():
        monkeypatch.setenv(name, value)

    class Db:
        def stop(self):
            subprocess.run([testdb, "stop", folder], check=True)

        def start(self):
            subprocess.run([testdb, "start", folder], check=True, stdout=subprocess.DEVNULL)

    yield Db()
    subprocess.run([testdb, "stop", folder], check=False)
