"""The server's front door, run as the real binary: version, usage and help texts, the
option scanner's errors, repeated options and stray arguments, configuration-file
errors (missing, unreadable, unknown parameters, bad values and suffixes, overflows,
long lines, Include of files, folders and patterns with its nesting limit), the checks
of setting combinations, and the runtime-control option: its syntax errors and the
command value it queues with SIGUSR1 to the pid of the PID file."""

import os
import platform
import re
import subprocess
import sys
import textwrap

import pytest

from vrl_common import server_binary
from vrl_daemon import ipc_keys, ipc_left, remove_ipc, unique_config

PREFIX = re.compile(r"^(?P<name>[^ ]+) \[(?P<pid>\d+)\]: (?P<text>.*)$")

USAGE = ("usage:\n"
         "  vorlan_server [-c config-file]\n"
         "  vorlan_server [-c config-file] -R runtime-option\n"
         "  vorlan_server -h\n"
         "  vorlan_server -V\n")

HELP_LINES = [
    "The core daemon of Vorlan software.",
    "",
    "Options:",
    "  -c --config config-file        Path to the configuration file (a relative",
    "                                 path is taken from the current directory)",
    "                                 (default: \"/etc/vorlan/vorlan_server.conf\")",
    "  -f --foreground                Run Vorlan server in foreground",
    "  -R --runtime-control runtime-option   Perform administrative functions",
    "",
    "    Runtime control options:",
    "      config_cache_reload        Reload configuration cache",
    "      housekeeper_execute        Execute the housekeeper",
    "      log_level_increase=target  Increase log level, affects all processes if",
    "                                 target is not specified",
    "      log_level_decrease=target  Decrease log level, affects all processes if",
    "                                 target is not specified",
    "",
    "      Log level control targets:",
    "        pid                      Process identifier",
    "        process-type             All processes of specified type (e.g., poller)",
    "        process-type,N           Process type and number (e.g., poller,3)",
    "",
    "  -h --help                      Display this help message",
    "  -V --version                   Display version number",
]


def source_dir():
    return os.environ.get("VRL_SOURCE_DIR") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")


class Result:
    def __init__(self, proc, name="vorlan_server"):
        self.rc = proc.returncode
        self.stdout = proc.stdout.decode("utf-8", "replace")
        self.stderr = proc.stderr.decode("utf-8", "replace")
        self.pids = set()
        self.messages = []
        for line in self.stderr.splitlines():
            m = PREFIX.match(line)
            assert m and m.group("name") == name, "unexpected standard error line: %r" % line
            self.pids.add(int(m.group("pid")))
            self.messages.append(m.group("text"))


def run(args, exe=None, name="vorlan_server"):
    proc = subprocess.run([exe or server_binary()] + list(args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return Result(proc, name)


def write(path, text):
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return str(path)


@pytest.fixture
def conf(tmp_path):
    """Writes a configuration file: a base that passes every check, plus the given lines.
    A file for a run that goes on to the start (start=True) gets a path whose IPC keys
    nobody uses: the start creates the semaphore set and segments of those keys."""

    started = []

    def make(extra="", name="server.conf", base=True, start=False):
        lines = ""
        if base:
            lines = ("DBName=vorlan\nLogType=file\nLogFile=%s\nPidFile=%s\n"
                     % (tmp_path / "server.log", tmp_path / "server.pid"))
        if start:
            path = unique_config(tmp_path, name.rsplit(".", 1)[0], lines + extra)
            started.append(ipc_keys(path))
            return path
        return write(tmp_path / name, lines + extra)

    yield make
    for keys in started:
        remove_ipc(keys)


def assert_no_ipc_left(path):
    """A start that failed leaves none of the IPC objects it created."""
    assert ipc_left(ipc_keys(path)) == set()


RECEIVER = textwrap.dedent(r"""
    import ctypes, platform, signal, sys
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
    libc = ctypes.CDLL(None, use_errno=True)
    sigset = ctypes.create_string_buffer(128)
    libc.sigemptyset(sigset)
    libc.sigaddset(sigset, signal.SIGUSR1)
    info = ctypes.create_string_buffer(128)
    print("ready", flush=True)
    timeout = (ctypes.c_long * 2)(20, 0)
    if libc.sigtimedwait(sigset, info, timeout) != signal.SIGUSR1:
        print("none", flush=True)
        sys.exit(1)
    code = int.from_bytes(info.raw[8:12], sys.byteorder, signed=True)
    pid = int.from_bytes(info.raw[16:20], sys.byteorder, signed=True)
    value = int.from_bytes(info.raw[24:28], sys.byteorder, signed=True)
    print(code, pid, value, flush=True)
""")


@pytest.fixture
def receiver(tmp_path):
    """A process that waits for one queued SIGUSR1; its pid is in tmp_path/server.pid."""
    procs = []

    def start():
        proc = subprocess.Popen([sys.executable, "-c", RECEIVER], stdout=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        procs.append(proc)
        assert proc.stdout.readline().decode().strip() == "ready"
        (tmp_path / "server.pid").write_text(str(proc.pid))  # as the server writes it: no line end
        return proc

    def received(proc):
        """(si_code, sender pid, value) of the signal the receiver got."""
        out, _ = proc.communicate(timeout=30)
        fields = out.decode().split()
        assert fields != ["none"], "no SIGUSR1 reached the receiver"
        return tuple(int(f) for f in fields)

    start.received = received
    yield start
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


SI_QUEUE = -1
VALUE_LAYOUT_KNOWN = platform.machine() in ("x86_64", "aarch64")


# ---- version, usage, help -------------------------------------------------------------

@pytest.mark.parametrize("args", [["-V"], ["--version"], ["-c", "/nonexistent/x.conf", "-V"],
                                  ["-V", "-c", "/nonexistent/x.conf"], ["-V", "-x"], ["-V", "stray"]])
def test_version(args):
    r = run(args)
    assert r.rc == 0
    assert r.messages == []
    lines = r.stdout.split("\n")
    assert lines[0] == "vorlan_server (Vorlan) 3.0.0"
    assert re.match(r"^Revision 58460 .+, compilation time: .+ \d\d:\d\d:\d\d$", lines[1]), lines[1]
    assert lines[2] == ""
    # four lines of legal notice, then the final line end
    assert len(lines) == 8 and all(lines[3:7]) and lines[7] == "", lines


@pytest.mark.parametrize("args", [["-h"], ["--help"], ["-h", "-c", "/nonexistent/x.conf"],
                                  ["-f", "-h", "-x"], ["-h", "-V"]])
def test_help(args):
    r = run(args)
    assert r.rc == 0
    assert r.messages == []
    assert r.stdout.startswith(USAGE + "\n" + "\n".join(HELP_LINES) + "\n\n")
    closing = r.stdout[len(USAGE + "\n" + "\n".join(HELP_LINES) + "\n\n"):].split("\n")
    assert len(closing) == 4 and all(closing[:3]) and closing[3] == "", closing


def test_version_and_help_act_in_option_order():
    assert run(["-V", "-h"]).stdout.startswith("vorlan_server (Vorlan) 3.0.0\n")
    # an error before -V is reported first
    r = run(["-x", "-V"])
    assert r.rc == 1 and r.messages == ["invalid option -- x"] and r.stdout == USAGE


def test_program_name_and_usage_wrapping(tmp_path):
    """progname is argv[0] after its last "/"; a usage word that would pass column 79
    starts a continuation line of 16 blanks."""
    exe = os.path.abspath(server_binary())

    short = tmp_path / "my_server"
    short.symlink_to(exe)
    r = run(["-x"], exe=str(short), name="my_server")
    assert r.messages == ["invalid option -- x"]
    assert r.stdout == USAGE.replace("vorlan_server", "my_server")

    # 2 + 60 + 1 + 16 = 79 columns: still one line; the next word wraps
    fits = tmp_path / ("v" * 60)
    fits.symlink_to(exe)
    lines = run(["-h"], exe=str(fits), name="v" * 60).stdout.split("\n")
    cont = " " * 16
    assert lines[:6] == ["usage:",
                         "  " + "v" * 60 + " [-c config-file]",
                         "  " + "v" * 60 + " [-c config-file]",
                         cont + "-R runtime-option",
                         "  " + "v" * 60 + " -h",
                         "  " + "v" * 60 + " -V"]
    assert len(lines[1]) == 79

    # one more column and the first word already wraps; the line then counts 16 + word
    wraps = tmp_path / ("w" * 61)
    wraps.symlink_to(exe)
    lines = run(["-h"], exe=str(wraps), name="w" * 61).stdout.split("\n")
    assert lines[:7] == ["usage:",
                         "  " + "w" * 61,
                         cont + "[-c config-file]",
                         "  " + "w" * 61,
                         cont + "[-c config-file] -R runtime-option",
                         "  " + "w" * 61 + " -h",
                         "  " + "w" * 61 + " -V"]


# ---- command-line errors --------------------------------------------------------------

@pytest.mark.parametrize("args,message", [
    (["-x"], "invalid option -- x"),
    (["-f", "-Z"], "invalid option -- Z"),
    (["-fq"], "invalid option -- q"),
    (["--conf=a"], "unrecognized option `--conf'"),
    (["--conf"], "unrecognized option `--conf'"),
    (["--configuration", "a"], "unrecognized option `--configuration'"),
    (["-c"], "option requires an argument -- c"),
    (["-R"], "option requires an argument -- R"),
    (["--config"], "option `--config' requires an argument"),
    (["--runtime-control"], "option `--runtime-control' requires an argument"),
    (["--foreground=1"], "option `--foreground' doesn't allow an argument"),
    (["--help=yes"], "option `--help' doesn't allow an argument"),
])
def test_bad_options(args, message):
    r = run(args)
    assert r.rc == 1
    assert r.messages == [message]
    assert r.stdout == USAGE


@pytest.mark.parametrize("args,messages", [
    (["-c", "a", "-c", "b"], ['option "-c" or "--config" specified multiple times']),
    (["--config=a", "-ca"], ['option "-c" or "--config" specified multiple times']),
    (["-R", "config_cache_reload", "--runtime-control", "housekeeper_execute"],
     ['option "-R" or "--runtime-control" specified multiple times']),
    (["-R", "config_cache_reload", "--config", "a", "-R", "housekeeper_execute", "-c", "b", "stray"],
     ['option "-c" or "--config" specified multiple times',
      'option "-R" or "--runtime-control" specified multiple times']),
])
def test_repeated_options(conf, args, messages):
    # the first path would be usable: the repetition alone is the error
    args = [conf() if a == "a" else a for a in args]
    r = run(args)
    assert r.rc == 1
    assert r.messages == messages
    assert r.stdout == ""


@pytest.mark.parametrize("args,strays", [
    (["foo"], ["foo"]),
    (["foo", "-f", "bar"], ["foo", "bar"]),
    (["-c", "CONF", "extra"], ["extra"]),
    (["-f", "--", "-c", "x"], ["-c", "x"]),
    (["-"], ["-"]),
])
def test_stray_arguments(conf, args, strays):
    args = [conf() if a == "CONF" else a for a in args]
    r = run(args)
    assert r.rc == 1
    assert r.messages == ['invalid parameter "%s"' % s for s in strays]
    assert r.stdout == ""


# ---- the configuration file -----------------------------------------------------------

def test_missing_and_unreadable_files(tmp_path):
    missing = str(tmp_path / "none.conf")
    r = run(["-c", missing])
    assert r.rc == 1
    assert r.messages == ['cannot open config file "%s": No such file or directory' % missing]

    r = run(["-c", str(tmp_path)])
    assert r.rc == 1
    assert r.messages == ['cannot open config file "%s": Is a directory' % tmp_path]

    if not os.path.exists("/etc/vorlan/vorlan_server.conf"):
        r = run([])
        assert r.messages == ['cannot open config file "/etc/vorlan/vorlan_server.conf": '
                              'No such file or directory']

    if os.geteuid() != 0:
        locked = tmp_path / "locked.conf"
        locked.write_text("DBName=x\n")
        locked.chmod(0)
        r = run(["-c", str(locked)])
        assert r.rc == 1
        assert r.messages == ['cannot open config file "%s": Permission denied' % locked]


LONG_VALUE = "x" * (2048 - len("LogFile="))


@pytest.mark.parametrize("lines,message", [
    # unknown parameters, also in other letter case (strict mode)
    ("Foo=1\n", 'unknown parameter "Foo" in config file "%s", line 5'),
    ("dbname=other\n", 'unknown parameter "dbname" in config file "%s", line 5'),
    ("Include2=x\n", 'unknown parameter "Include2" in config file "%s", line 5'),
    # bad values, bad suffixes and ranges
    ("Timeout=3s\n", 'wrong value of "Timeout" in config file "%s", line 5'),
    ("Timeout=-1\n", 'wrong value of "Timeout" in config file "%s", line 5'),
    ("Timeout=\n", 'wrong value of "Timeout" in config file "%s", line 5'),
    ("Timeout=31\n", 'wrong value of "Timeout" in config file "%s", line 5'),
    ("Timeout= 5 x\n", 'wrong value of "Timeout" in config file "%s", line 5'),
    ("ListenPort=0\n", 'wrong value of "ListenPort" in config file "%s", line 5'),
    ("ListenPort=80\n", 'wrong value of "ListenPort" in config file "%s", line 5'),
    ("StartDBSyncers=0\n", 'wrong value of "StartDBSyncers" in config file "%s", line 5'),
    ("StartSNMPTrapper=2\n", 'wrong value of "StartSNMPTrapper" in config file "%s", line 5'),
    ("CacheSize=64K\n", 'wrong value of "CacheSize" in config file "%s", line 5'),
    ("CacheSize=9G\n", 'wrong value of "CacheSize" in config file "%s", line 5'),
    ("CacheSize=16k\n", 'wrong value of "CacheSize" in config file "%s", line 5'),
    ("CacheSize=1.5M\n", 'wrong value of "CacheSize" in config file "%s", line 5'),
    ("DebugLevel=6\n", 'wrong value of "DebugLevel" in config file "%s", line 5'),
    ("DBPort=0\n", 'wrong value of "DBPort" in config file "%s", line 5'),
    ("SSLVerifyVMware=2\n", 'wrong value of "SSLVerifyVMware" in config file "%s", line 5'),
    ("SSLVerifyServiceCheck=yes\n", 'wrong value of "SSLVerifyServiceCheck" in config file "%s", line 5'),
    # numeric overflow: refused with the range message, never wrapped to an accepted value
    ("StartPollers=4294967301\n", 'wrong value of "StartPollers" in config file "%s", line 5'),
    ("StartPollers=18446744073709551621\n", 'wrong value of "StartPollers" in config file "%s", line 5'),
    ("StartPollers=4194305K\n", 'wrong value of "StartPollers" in config file "%s", line 5'),
    ("ValueCacheSize=18446744073709551616\n", 'wrong value of "ValueCacheSize" in config file "%s", line 5'),
    ("ValueCacheSize=16777216T\n", 'wrong value of "ValueCacheSize" in config file "%s", line 5'),
    # notation and encoding
    ("NotAParameter\n", 'invalid entry "NotAParameter" (not following "parameter=value" notation) '
                        'in config file "%s", line 5'),
    ("# comment\n\n  =value\n", 'unknown parameter "" in config file "%s", line 7'),
    # the line limit: 2049 characters before the line end
    ("LogFile=" + LONG_VALUE + "y\n", 'line 5 exceeds 2048 byte length limit in config file "%s"'),
    ("LogFile=" + LONG_VALUE + "y\r\n", 'line 5 exceeds 2048 byte length limit in config file "%s"'),
])
def test_bad_lines(conf, lines, message):
    path = conf(lines)
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == [message % path]
    assert r.stdout == ""


def test_non_utf8_line(conf):
    path = conf()
    with open(path, "ab") as f:
        f.write(b"LogFile=/tmp/\xff\n")
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == ['non-UTF-8 character at line 5 "LogFile=/tmp/\ufffd" in config file "%s"' % path]


def test_missing_mandatory_parameter_comes_before_the_checks(conf, tmp_path):
    # the combination checks would fail too, but the file is refused first
    path = conf("StartJavaPollers=2\nSourceIP=\nLogType=console\n", base=False)
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == ['missing mandatory parameter "DBName" in config file "%s"' % path]


def test_accepted_lines(conf, receiver, tmp_path):
    """Values at their limits, suffixes, comments, a "#" inside a value, repeated
    parameters and a line of exactly 2048 characters pass the whole configuration."""
    path = conf("# a comment\n"
                "   # an indented comment\n"
                "\t\n"
                "MaxHousekeeperDelete=0\n"
                "CacheSize=16M\n"
                "HistoryCacheSize=2G\n"
                "VMwareCacheSize=256K\n"
                "ValueCacheSize=64G\n"
                "Timeout=30\n"
                "  StartPollers \t=\t 1000  \r\n"
                "SSLVerifyServiceCheck=0\n"
                "SSLVerifyVMware=0\n"
                "LoadModule=a.so\n"
                "LoadModule=b.so\n"
                "DBPassword=pa#ss word\n"
                "ListenIP= 127.0.0.1 , ::1 \n"
                "LogFile=" + LONG_VALUE + "\r\n"
                "LogFile=%s\n" % (tmp_path / "server.log"))
    proc = receiver()
    r = run(["-c", path, "-R", "config_cache_reload"])
    assert r.messages == ["command sent successfully"], r.stderr
    assert r.rc == 0
    code, sender, value = receiver.received(proc)
    assert code == SI_QUEUE and sender in r.pids


# ---- Include ------------------------------------------------------------------------

def test_include_file_folder_and_pattern(conf, tmp_path):
    folder = tmp_path / "conf.d"
    (folder / "sub").mkdir(parents=True)
    write(folder / "10-log.conf", "LogFile=%s\n" % (tmp_path / "included.log"))
    write(folder / "20-more.conf", "LoadModule=x.so\n")
    write(folder / "notes.txt", "this is not a configuration line\n")
    write(folder / "sub" / "deep.conf", "Bogus=1\n")
    single = write(tmp_path / "single.conf", "DebugLevel=4\n")

    # a file and a pattern: the log file and the module come from the included files; the
    # start goes as far as loading that module, which is not there
    path = conf("AllowRoot=1\nInclude=%s\nInclude=%s/*.conf\n" % (single, folder), start=True)
    r = run(["-c", path, "-f"])
    assert r.rc == 1, r.stderr
    assert_no_ipc_left(path)
    log = (tmp_path / "included.log").read_text()
    assert "Starting Vorlan Server. Vorlan 3.0.0 (revision 58460)." in log
    assert "using configuration file: %s" % path in log
    assert 'cannot load module "x.so": /usr/lib64/vorlan/modules/x.so: cannot open shared object file' in log
    assert log.rstrip().endswith("loading modules failed, exiting...")

    # a folder reads every regular file, sub-folders not: the text file is refused
    path = conf("Include=%s/\n" % folder, name="folder.conf")
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == ['invalid entry "this is not a configuration line" (not following '
                          '"parameter=value" notation) in config file "%s/notes.txt", line 1' % folder]

    # an error in an included file names that file and its line
    write(folder / "30-bad.conf", "\n\nTimeout=99\n")
    path = conf("Include=%s/3*.conf\n" % folder, name="bad.conf")
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == ['wrong value of "Timeout" in config file "%s/30-bad.conf", line 3' % folder]


@pytest.mark.parametrize("value,message", [
    ("*.conf", "*.conf: path should be absolute"),
    ("conf.d/*.conf", "conf.d/*.conf: path should be absolute"),
    ("{tmp}/*/x.conf", "{tmp}/*/x.conf: glob pattern should be the last component of the path"),
    ("{tmp}/file.conf/*.conf", "{tmp}/file.conf/*.conf: base path is not a directory"),
    ("{tmp}/file.conf/", "{tmp}/file.conf/: base path is not a directory"),
    ("{tmp}/none.conf", "{tmp}/none.conf: No such file or directory"),
    ("{tmp}/none/*.conf", "{tmp}/none: No such file or directory"),
])
def test_include_errors(conf, tmp_path, value, message):
    write(tmp_path / "file.conf", "DebugLevel=3\n")
    path = conf("Include=%s\n" % value.format(tmp=tmp_path))
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == [message.format(tmp=tmp_path)]


def test_include_nesting_limit(conf, tmp_path):
    def chain(files):
        # server.conf includes n2.conf, ... the last one sets the log file
        for i in range(2, files):
            write(tmp_path / ("n%d.conf" % i), "Include=%s\n" % (tmp_path / ("n%d.conf" % (i + 1))))
        write(tmp_path / ("n%d.conf" % files), "LogFile=%s\n" % (tmp_path / "deep.log"))
        # a module that is not there ends the start right after the banner
        return conf("AllowRoot=1\nLoadModule=absent.so\nInclude=%s\n" % (tmp_path / "n2.conf"), start=True)

    # ten files, the main file counted, are read
    path = chain(10)
    r = run(["-c", path, "-f"])
    assert r.rc == 1, r.stderr
    assert_no_ipc_left(path)
    assert "using configuration file" in (tmp_path / "deep.log").read_text()

    # an eleventh is refused
    r = run(["-c", chain(11)])
    assert r.rc == 1
    assert r.messages == ["Recursion detected! Skipped processing of '%s'." % (tmp_path / "n11.conf")]


def test_include_loops(conf, tmp_path):
    path = str(tmp_path / "server.conf")
    conf("Include=%s\n" % path)
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == ["Recursion detected! Skipped processing of '%s'." % path]

    # two files including each other: the main file and nine more are read, then b again
    a, b = tmp_path / "a.conf", tmp_path / "b.conf"
    write(a, "Include=%s\n" % b)
    write(b, "Include=%s\n" % a)
    path = conf("Include=%s\n" % a)
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == ["Recursion detected! Skipped processing of '%s'." % b]

    # a folder that includes itself through one of its files
    folder = tmp_path / "loop.d"
    folder.mkdir()
    write(folder / "self.conf", "Include=%s/\n" % folder)
    path = conf("Include=%s/*.conf\n" % folder, name="folder.conf")
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == ["Recursion detected! Skipped processing of '%s/self.conf'." % folder]


# ---- checks of setting combinations ---------------------------------------------------

UNREACHABLE = ('ERROR: "StartPollersUnreachable" configuration parameter must not be 0 '
               'if regular, IPMI or Java pollers are started')
JAVA = 'ERROR: "JavaGateway" configuration parameter is not specified or empty'
VCACHE = 'ERROR: "ValueCacheSize" configuration parameter must be either 0 or greater than 128KB'
CONSOLE = ('ERROR: "LogType" "console" parameter can only be used with the -f (--foreground) '
           'command line option')
NOFILE = 'ERROR: "LogType" "file" parameter requires "LogFile" parameter to be set'


def source_ip(value):
    return "ERROR: invalid \"SourceIP\" configuration parameter: '%s'" % value


@pytest.mark.parametrize("lines,messages", [
    ("StartPollersUnreachable=0\n", [UNREACHABLE]),
    ("StartPollersUnreachable=0\nStartPollers=0\nStartIPMIPollers=1\n", [UNREACHABLE]),
    ("StartPollersUnreachable=0\nStartPollers=0\nStartJavaPollers=1\nJavaGateway=127.0.0.1\n", [UNREACHABLE]),
    ("StartJavaPollers=2\n", [JAVA]),
    ("StartJavaPollers=1\nJavaGateway=\n", [JAVA]),
    ("StartJavaPollers=2\nSourceIP=\n", [JAVA, source_ip("")]),
    ("ValueCacheSize=131071\n", [VCACHE]),
    ("ValueCacheSize=1\n", [VCACHE]),
    ("SourceIP=localhost\n", [source_ip("localhost")]),
    ("SourceIP=1.2.3\n", [source_ip("1.2.3")]),
    ("LogType=console\n", [CONSOLE]),
    ("LogType=bogus\n", ["ERROR: invalid \"LogType\" configuration parameter: 'bogus'"]),
    ("LogType=file\nLogFile=\n", [NOFILE]),
    # every failure of one run is reported, in the order of the checks
    ("StartPollersUnreachable=0\nStartJavaPollers=1\nValueCacheSize=1K\nSourceIP=x\nLogType=console\n",
     [UNREACHABLE, JAVA, VCACHE, source_ip("x"), CONSOLE]),
])
def test_combination_checks_fail(conf, lines, messages):
    r = run(["-c", conf(lines)])
    assert r.rc == 1
    assert r.messages == messages
    assert r.stdout == ""


def test_log_file_is_required_by_default(tmp_path):
    # "LogType" defaults to "file"
    path = write(tmp_path / "s.conf", "DBName=x\n")
    r = run(["-c", path])
    assert r.rc == 1
    assert r.messages == [NOFILE]


@pytest.mark.parametrize("lines", [
    "StartPollersUnreachable=0\nStartPollers=0\n",
    "StartJavaPollers=1\nJavaGateway=127.0.0.1\n",
    "ValueCacheSize=128K\n",
    "ValueCacheSize=131072\n",
    "ValueCacheSize=0\n",
    "SourceIP=127.0.0.1\n",
    "SourceIP=::1\n",
    "LogType=system\n",
    # console is allowed for a runtime-control run without -f
    "LogType=console\n",
])
def test_combination_checks_pass(conf, receiver, lines):
    proc = receiver()
    r = run(["-c", conf(lines), "-R", "housekeeper_execute"])
    assert r.messages == ["command sent successfully"], r.stderr
    assert r.rc == 0
    code, sender, value = receiver.received(proc)
    assert code == SI_QUEUE and sender in r.pids


def test_start_in_the_foreground(conf, tmp_path):
    """A configuration that passes every check goes on to the start: the banner in the
    foreground and on the console, here up to the loading of a module that is not there
    (the running server is tested by test_server_*.py)."""
    path = conf("LogType=console\nAllowRoot=1\nLoadModule=absent.so\n", start=True)
    r = run(["-c", path, "--foreground"])
    assert r.rc == 1, r.stderr
    assert_no_ipc_left(path)
    assert r.stdout.startswith("Starting Vorlan Server. Vorlan 3.0.0 (revision 58460).\nPress Ctrl+C to exit.\n\n")
    # console lines: pid in six columns, date and time, then the message
    lines = [re.sub(r"^ *\d+:\d{8}:\d{6}\.\d{3} ", "", line) for line in r.stdout.split("\n\n", 1)[1].splitlines()]
    assert lines == [
        "Starting Vorlan Server. Vorlan 3.0.0 (revision 58460).",
        "****** Enabled features ******",
        "SNMP monitoring:           YES",
        "IPMI monitoring:           YES",
        "Web monitoring:            YES",
        "VMware monitoring:         YES",
        "SMTP authentication:       YES",
        "Jabber notifications:      YES",
        "Ez Texting notifications:  YES",
        "ODBC:                      YES",
        "SSH2 support:              YES",
        "IPv6 support:              YES",
        "TLS support:               YES",
        "******************************",
        "using configuration file: %s" % path,
        'cannot load module "absent.so": /usr/lib64/vorlan/modules/absent.so: cannot open shared object file:'
        ' No such file or directory',
        "loading modules failed, exiting...",
    ]


# ---- the shipped configuration file ---------------------------------------------------

def test_shipped_configuration(tmp_path, receiver):
    """conf/vorlan_server.conf is accepted as it is, and so is every default it documents
    when all of them are uncommented."""
    shipped = open(os.path.join(source_dir(), "conf", "vorlan_server.conf")).read()
    overrides = "PidFile=%s\nLogFile=%s\n" % (tmp_path / "server.pid", tmp_path / "server.log")

    documented = re.findall(r"^# ([A-Za-z0-9]+)=(.*)$", shipped, re.M)
    names = [n for n, _ in documented if n != "Include"]
    assert len(names) == len(set(names)) == 73
    assert "DBName" in names

    for text in (shipped, "\n".join("%s=%s" % (n, v) for n, v in documented if v and n != "Include")
                 + "\nDBName=vorlan\n"):
        path = write(tmp_path / "shipped.conf", text + "\n" + overrides)
        proc = receiver()
        r = run(["-c", path, "-R", "config_cache_reload"])
        assert r.messages == ["command sent successfully"], r.stderr
        receiver.received(proc)


# ---- runtime control ------------------------------------------------------------------

@pytest.mark.parametrize("option,message", [
    ("bogus", "invalid runtime control option: bogus"),
    ("log_level_increaseX", "invalid runtime control option: log_level_increaseX"),
    ("log_level_decrease-poller", "invalid runtime control option: log_level_decrease-poller"),
    ("config_cache_reload=1", "invalid runtime control option: config_cache_reload=1"),
    ("housekeeper_executes", "invalid runtime control option: housekeeper_executes"),
    ("", "invalid runtime control option: "),
    ("log_level_increase=", "invalid log level control target: unspecified process identifier or type"),
    ("log_level_increase=0", "invalid log level control target: invalid or unsupported process identifier"),
    ("log_level_decrease=70000", "invalid log level control target: invalid or unsupported process identifier"),
    ("log_level_increase=65536", "invalid log level control target: invalid or unsupported process identifier"),
    ("log_level_increase=12x", "invalid log level control target: invalid or unsupported process identifier"),
    ("log_level_increase=Poller", 'invalid log level control target: unknown process type "Poller"'),
    ("log_level_increase=pollers,1", 'invalid log level control target: unknown process type "pollers"'),
    ("log_level_increase=,3", "invalid log level control target: unspecified process type"),
    ("log_level_increase=poller,", "invalid log level control target: unspecified process number"),
    ("log_level_increase=poller,0",
     'invalid log level control target: invalid or unsupported process number "0"'),
    ("log_level_decrease=history syncer,65536",
     'invalid log level control target: invalid or unsupported process number "65536"'),
    ("log_level_increase=poller,x",
     'invalid log level control target: invalid or unsupported process number "x"'),
    ("log_level_increase=poller,1,2",
     'invalid log level control target: invalid or unsupported process number "1,2"'),
])
def test_runtime_control_syntax(option, message):
    # the option is parsed at once: the configuration file is never looked at
    r = run(["-c", "/nonexistent/x.conf", "-R", option])
    assert r.rc == 1
    assert r.messages == [message]
    assert r.stdout == ""
    r = run(["--runtime-control=" + option, "-c", "/nonexistent/x.conf"])
    assert r.rc == 1 and r.messages == [message]


@pytest.mark.parametrize("option,value", [
    ("config_cache_reload", 8),
    ("housekeeper_execute", 3),
    ("log_level_increase", 1 + (0x81 << 8)),
    ("log_level_decrease", 2 + (0x81 << 8)),
    ("log_level_decrease=1234", 2 + (0x81 << 8) + (1234 << 16)),
    ("log_level_increase=65535", 1 + (0x81 << 8) + (65535 << 16)),
    ("log_level_increase=poller", 1),
    ("log_level_increase=poller,3", 1 + (3 << 16)),
    ("log_level_decrease=history syncer,2", 2 + (10 << 8) + (2 << 16)),
    ("log_level_increase=configuration syncer", 1 + (17 << 8)),
    ("log_level_increase=active checks,65535", 1 + (23 << 8) + (65535 << 16)),
])
def test_runtime_control_value(conf, receiver, option, value):
    proc = receiver()
    r = run(["-c", conf(), "-R", option])
    assert r.messages == ["command sent successfully"], r.stderr
    assert r.rc == 0
    code, sender, received = receiver.received(proc)
    assert code == SI_QUEUE and sender in r.pids
    if VALUE_LAYOUT_KNOWN:
        assert received & 0xffffffff == value


def test_runtime_control_pid_file_errors(conf, tmp_path):
    pidfile = tmp_path / "server.pid"
    r = run(["-c", conf(), "-R", "config_cache_reload"])
    assert r.rc == 1
    assert r.messages == ["cannot open PID file [%s]: No such file or directory" % pidfile]

    pidfile.write_text("not a pid")
    r = run(["-c", conf(), "-R", "config_cache_reload"])
    assert r.rc == 1
    assert r.messages == ["cannot retrieve PID from file [%s]" % pidfile]

    # a process that has ended
    done = subprocess.Popen(["true"])
    done.wait()
    pidfile.write_text(str(done.pid))
    r = run(["-c", conf(), "-R", "config_cache_reload"])
    assert r.rc == 1
    assert r.messages == ["cannot send command to PID [%d]: No such process" % done.pid]


def test_runtime_control_reads_the_whole_configuration(conf):
    # a bad value is refused before any command is sent
    path = conf("Timeout=0\n")
    r = run(["-c", path, "-R", "config_cache_reload"])
    assert r.rc == 1
    assert r.messages == ['wrong value of "Timeout" in config file "%s", line 5' % path]

    r = run(["-c", conf("StartJavaPollers=1\n"), "-R", "config_cache_reload"])
    assert r.rc == 1
    assert r.messages == [JAVA]
