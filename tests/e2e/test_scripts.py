"""The project's scripts as a newcomer runs them: scripts/testdb refuses a folder that a live
MariaDB serves and stops only the server of its folder; scripts/run beside a running copy
(refused, the first copy's database and server untouched), over a database it did not
start (left running), and the README's push example pasted twice against it; every
program that the configuration of scripts/run names comes with the run packages;
scripts/deps without root and without sudo; scripts/no-services and its policy-rc.d; and
scripts/test_summary.py over the reports that real ctest and pytest runs write."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import vrl_db
from vrl_common import LOG_PREFIX, free_port, wait_until
from vrl_daemon import STARTED, process_alive, scripts_dir, wait_for
from vrl_items import SIMPLE, UINT, history, host_sql, item_sql

SOURCE = os.path.dirname(scripts_dir())
TESTDB = os.path.join(scripts_dir(), "testdb")


def run(args, **kwargs):
    kwargs.setdefault("timeout", 120)
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **kwargs)


def db_pid(folder):
    r = run([TESTDB, "running", folder])
    return int(r.stdout) if r.returncode == 0 else None


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.strip()[len("export "):].partition("=")
            env[name] = value
    return env


def answers(folder):
    env = read_env(os.path.join(folder, "env"))
    return run(["mariadb", "--no-defaults", "-uroot", "--socket=" + env["VRL_TEST_DB_SOCKET"], "-N", "-e",
                "select 1"]).stdout.strip() == "1"


def test_testdb_refuses_a_served_folder_and_stops_only_its_own_server(tmp_path):
    # a folder deeper than a socket path may be: the socket goes to a short folder
    folder = str(tmp_path / ("a-folder-as-deep-as-a-project-of-a-newcomer-" * 2) / "db")
    assert len(os.path.join(folder, "mysqld.sock")) > 107
    assert run([TESTDB, "start", folder, "--fast"]).returncode == 0
    try:
        first = db_pid(folder)
        assert first and answers(folder)
        sock = read_env(os.path.join(folder, "env"))["VRL_TEST_DB_SOCKET"]
        assert len(sock) <= 107 and os.path.exists(sock)

        # a second start over the same data is refused, and the first server keeps its
        # socket, its pid file and its clients
        r = run([TESTDB, "start", folder])
        assert r.returncode == 1
        assert r.stderr == ("testdb: a MariaDB server (pid %d) already serves %s; stop it first: %s stop %s\n"
                            % (first, folder, TESTDB, folder))
        assert db_pid(folder) == first and answers(folder)

        assert run([TESTDB, "stop", folder]).returncode == 0
        assert db_pid(folder) is None and not process_alive(first)
        assert not os.path.exists(os.path.dirname(sock))
    finally:
        run([TESTDB, "stop", folder])

    # a pid file left by a killed server may name another process by now: stop leaves
    # that process alone, and start takes the folder
    other = subprocess.Popen(["sleep", "60"])
    try:
        with open(os.path.join(folder, "mysqld.pid"), "w") as f:
            f.write(str(other.pid))
        assert db_pid(folder) is None
        assert run([TESTDB, "stop", folder]).returncode == 0
        assert other.poll() is None
        assert run([TESTDB, "start", folder, "--fast"]).returncode == 0
        assert db_pid(folder) not in (None, other.pid) and answers(folder)
    finally:
        run([TESTDB, "stop", folder])
        other.kill()
        other.wait()


# ---- scripts/run -------------------------------------------------------------------------

STAND_IN = """cmake_minimum_required(VERSION 3.16)
project(vorlan_stand_in NONE)
# the programs of the test build stand in for those scripts/run would build
add_custom_target(programs ALL
  COMMAND ${CMAKE_COMMAND} -E create_symlink %(build)s/vorlan_server ${CMAKE_BINARY_DIR}/vorlan_server
  COMMAND ${CMAKE_COMMAND} -E create_symlink %(build)s/vorlan_schema ${CMAKE_BINARY_DIR}/vorlan_schema)
"""


def project_copy(folder):
    """A project folder with the real scripts, the README and the test peers, whose build
    links the test build's programs instead of compiling them."""
    os.makedirs(os.path.join(folder, "tests", "e2e"))
    shutil.copytree(scripts_dir(), os.path.join(folder, "scripts"))
    shutil.copy(os.path.join(SOURCE, "README.md"), folder)
    os.symlink(os.path.join(SOURCE, "tests", "e2e", "peers"), os.path.join(folder, "tests", "e2e", "peers"))
    with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
        f.write(STAND_IN % {"build": os.path.abspath(vrl_db.build_dir())})
    return folder


class ScriptRun:
    """scripts/run of a project folder, its output in a file."""

    def __init__(self, folder, port):
        self.folder = folder
        self.out_path = os.path.join(folder, "run-%d.out" % time.monotonic_ns())
        env = dict(os.environ, VRL_LISTEN_PORT=str(port))
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen([os.path.join(folder, "scripts", "run")], cwd=folder, env=env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True)

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def messages(self):
        return [m.group(2) for m in map(LOG_PREFIX.match, self.output().splitlines()) if m]

    def wait_started(self):
        """Waits for every worker of the default configuration (26) to log its start."""
        def started():
            if self.proc.poll() is not None:
                raise AssertionError("scripts/run ended: " + self.output())
            return len([t for t in self.messages() if STARTED.match(t)]) == 26
        wait_for(started, 120, "the server of scripts/run")

    def stop(self):
        """SIGTERM to the script alone: it stops its server, then what it started."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(90)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise


def server_pid(folder):
    try:
        with open(os.path.join(folder, "run", "vorlan_server.pid")) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def readme_push_example(folder):
    """The indented block of the README's "Pushing a value"."""
    with open(os.path.join(folder, "README.md")) as f:
        text = f.read()
    section = text.split("## Pushing a value", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"\n\n((?:    .*\n|\n)+)", section).group(1)
    return "\n".join(line[4:] for line in block.splitlines())


def test_scripts_run_beside_itself_and_the_push_example(tmp_path, monkeypatch):
    folder = project_copy(str(tmp_path / "project"))
    port = free_port()
    db_folder = os.path.join(folder, "run", "db")
    first = ScriptRun(folder, port)
    second = None
    try:
        first.wait_started()
        database, server = db_pid(db_folder), server_pid(folder)
        assert database and server

        # a second copy stops at once and leaves the first one's database and server as
        # they were
        second = ScriptRun(folder, port)
        assert second.proc.wait(120) == 1
        assert "scripts/run: a server of %s/run is running already (pid %d)" % (folder, server) in second.output()
        assert db_pid(db_folder) == database and answers(db_folder)
        assert server_pid(folder) == server and process_alive(server)

        # the README's example, pasted twice: each paste pushes one value and shows its row
        example = readme_push_example(folder)
        for rows in (1, 2):
            r = run(["bash", "-e", "-c", example], cwd=folder, env=dict(os.environ, VRL_LISTEN_PORT=str(port)),
                    timeout=60)
            assert r.returncode == 0, r.stdout + r.stderr
            assert '"info":"processed: 1; failed: 0; total: 1;' in r.stdout
            assert len(re.findall(r"^20001\t.*\t42$", r.stdout, re.M)) == rows, r.stdout

        # every program that its configuration names is there and comes with the run
        # packages: an ICMP item under scripts/run gets its value
        with open(os.path.join(folder, "run", "vorlan_server.conf")) as f:
            conf = dict(line.strip().split("=", 1) for line in f if "=" in line)
        run_packages = run([os.path.join(scripts_dir(), "deps"), "--list", "run"]).stdout.split()
        for name in ("FpingLocation", "Fping6Location"):
            path = conf[name]
            assert os.access(path, os.X_OK), path
            owner = run(["dpkg-query", "-S", os.path.realpath(path)]).stdout.split(":")[0]
            assert owner in run_packages, (path, owner)
        for name, value in read_env(os.path.join(db_folder, "env")).items():
            monkeypatch.setenv(name, value)
        vrl_db.run_sql(host_sql(10002, "pinged") + item_sql(20002, 10002, "icmpping", type_=SIMPLE, value_type=UINT),
                       "vorlan")
        assert run([os.path.join(folder, "build", "release", "vorlan_server"), "-c", "run/vorlan_server.conf", "-R",
                    "config_cache_reload"], cwd=folder).returncode == 0
        values = wait_for(lambda: history("vorlan", 20002, UINT), 60, "a value of the ICMP item")
        assert values[0][2] == "1"

        # its own server and database stop with it
        assert first.stop() == 0
        assert not process_alive(server) and not process_alive(database)
    finally:
        for r in (first, second):
            if r and r.proc.poll() is None:
                r.stop()
        run([TESTDB, "stop", db_folder])

    # over a database that it did not start, scripts/run leaves it running
    assert run([TESTDB, "start", db_folder, "--fast"]).returncode == 0
    try:
        database = db_pid(db_folder)
        third = ScriptRun(folder, port)
        try:
            third.wait_started()
            assert "using the MariaDB (pid %d) that serves %s already; it is left running" % (
                database, db_folder) in third.output()
        finally:
            assert third.stop() == 0
        assert db_pid(db_folder) == database and answers(db_folder)
    finally:
        run([TESTDB, "stop", db_folder])


# ---- scripts/deps and scripts/no-services -------------------------------------------------

def test_deps_lists_and_without_root_or_sudo(tmp_path):
    deps = os.path.join(scripts_dir(), "deps")
    lists = {what: run([deps, "--list", what]).stdout.split() for what in ("build", "run", "test")}
    assert set(lists["build"]) < set(lists["run"]) < set(lists["test"])
    assert "fping" in lists["run"] and "mariadb-server" in lists["run"]
    assert run([deps, "--list", "nothing"]).returncode == 2

    # as a user that is not root, on a machine without sudo and with everything missing
    # (a dpkg database of its own, empty)
    prefix = []
    if os.geteuid() == 0:
        prefix = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"]
    # (not under TMPDIR, which may be the test run's user's alone)
    folder = tempfile.mkdtemp(prefix="vrl_deps_", dir="/tmp")
    try:
        os.chmod(folder, 0o755)
        bin_dir, admin_dir = os.path.join(folder, "bin"), os.path.join(folder, "dpkg")
        os.makedirs(bin_dir)
        os.makedirs(admin_dir)
        open(os.path.join(admin_dir, "status"), "w").close()
        for tool in ("bash", "dpkg-query", "grep", "id", "dirname"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        env = {"PATH": bin_dir, "DPKG_ADMINDIR": admin_dir, "HOME": folder}
        r = run(prefix + [deps, "run"], env=env)
        assert r.returncode == 1 and r.stdout == ""
        lines = r.stderr.splitlines()
        assert len(lines) == 1, r.stderr
        assert lines[0] == ("scripts/deps: %d Debian packages are missing and installing them needs root, but sudo "
                            "is not installed: run \"su -c '%s run'\" (as root), then run this command again"
                            % (len(lists["run"]), deps))
    finally:
        shutil.rmtree(folder)


NO_SERVICES = os.path.join(scripts_dir(), "no-services")


def test_no_services_keeps_services_from_starting(tmp_path):
    policy = str(tmp_path / "policy-rc.d")
    env = dict(os.environ, VRL_POLICY_RC_D=policy)
    seen = tmp_path / "seen"
    # what an install's maintainer script asks: may the service start?
    ask = '"$VRL_POLICY_RC_D" ssh.service start; echo $? > %s; exit 3' % seen

    r = run([NO_SERVICES, "sh", "-c", ask], env=env)
    assert r.returncode == 3 and seen.read_text() == "101\n"
    assert not os.path.exists(policy)

    # interrupted as Ctrl-C interrupts it: the policy goes all the same
    p = subprocess.Popen([NO_SERVICES, "sleep", "60"], env=env, start_new_session=True)
    try:
        assert wait_until(lambda: os.path.exists(policy), timeout=10, interval=0.05)
        os.killpg(p.pid, signal.SIGINT)
        assert p.wait(30) == 130
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    assert not os.path.exists(policy)

    # a policy of the machine's own is left as it is
    with open(policy, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(policy, 0o755)
    r = run([NO_SERVICES, "sh", "-c", ask], env=env)
    assert r.returncode == 3 and seen.read_text() == "0\n"
    with open(policy) as f:
        assert f.read() == "#!/bin/sh\nexit 0\n"


# ---- scripts/test_summary.py -------------------------------------------------------------

SUMMARY_PROJECT = """cmake_minimum_required(VERSION 3.16)
project(summary NONE)
enable_testing()
add_test(NAME Suite.Passes COMMAND true)
add_test(NAME Suite.Skips COMMAND sh -c "echo 'x.cpp:7: Skipped'; echo 'no IPv6 here'; echo '[  SKIPPED ] Suite.Skips'")
set_tests_properties(Suite.Skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME Suite.Missing COMMAND /nonexistent/program)
foreach(name test_mixed test_crash)
  add_test(NAME e2e.${name} COMMAND %(python)s -m pytest -q -p no:cacheprovider ${name}.py
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endforeach()
add_test(NAME e2e.test_broken COMMAND false)
add_test(NAME e2e.test_unreported COMMAND true)
add_test(NAME fuzz.fuzz_x COMMAND true)
"""

MIXED = """import pytest

def test_passes():
    pass

@pytest.mark.skipif(True, reason="needs root: network namespaces")
def test_needs_root():
    pass

def test_fails():
    assert False
"""

# every test passes, then the process dies with a status of its own
CRASH = """import atexit
import os

atexit.register(lambda: os._exit(3))

def test_passes():
    pass
"""


def test_summary_of_real_ctest_and_pytest_reports(tmp_path):
    project = tmp_path / "project"
    project.mkdir()
    (project / "CMakeLists.txt").write_text(SUMMARY_PROJECT % {"python": sys.executable})
    (project / "test_mixed.py").write_text(MIXED)
    (project / "test_crash.py").write_text(CRASH)
    shutil.copy(os.path.join(SOURCE, "tests", "e2e", "conftest.py"), str(project))
    build, reports = str(tmp_path / "build"), str(tmp_path / "reports")
    assert run(["cmake", "-S", str(project), "-B", build]).returncode == 0
    run(["ctest", "--test-dir", build, "--output-junit", str(tmp_path / "tests.xml")],
        env=dict(os.environ, VRL_E2E_REPORTS=reports), timeout=300)

    missing = str(tmp_path / "missing.xml")
    r = run([sys.executable, os.path.join(scripts_dir(), "test_summary.py"), "--e2e", reports,
             str(tmp_path / "tests.xml"), missing])
    assert r.returncode == 1
    assert r.stdout.splitlines() == [
        "e2e.test_crash failed outside its tests (a crash or a time-out)",
        "no test report %s: [Errno 2] No such file or directory: '%s'" % (missing, missing),
        # a missing program fails; a test that skipped itself is counted apart
        "unit: 1 passed, 1 failed, 1 skipped",
        # the tests inside the files, a file without a report as one test
        "e2e: 3 passed, 3 failed, 1 skipped",
        "fuzz: 1 passed, 0 failed",
        "skipped 1: needs root: network namespaces (test_mixed::test_needs_root)",
        "skipped 1: no IPv6 here (Suite.Skips)",
        "5 passed, 5 failed, 2 skipped",
    ]
