"""Real third-party servers for the service checks, started on loopback by the tests with
their own configuration in a temporary folder: nginx (HTTP and HTTPS), an SMTP server
(aiosmtpd), an FTP server (pyftpdlib), an LDAP server (slapd) and sshd, and a small CA
made with the openssl tool for the HTTPS certificates, snmpd and snmptrapd, and the
scripted SNMP agent of the tests.  Peers is a pytest fixture helper:
every process it starts is stopped by its pid when the test ends.  A prefix (for example
["ip", "netns", "exec", name]) runs the servers inside a network namespace."""

import os
import signal
import socket
import subprocess
import sys

from vrl_common import free_port, read_text, wait_until

PYTHON = "/usr/bin/python3"


def wait_port(port, host="127.0.0.1", timeout=15.0, prefix=()):
    """Waits until something accepts connections on the port."""
    def accepts():
        if prefix:
            probe = subprocess.run(list(prefix) + [PYTHON, "-c", "import socket,sys; socket.create_connection(("
                                   "sys.argv[1], int(sys.argv[2])), 1)", host, str(port)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return probe.returncode == 0
        try:
            with socket.create_connection((host, port), timeout=1):
                return True
        except OSError:
            return False

    if not wait_until(accepts, timeout=timeout, interval=0.1):
        raise RuntimeError("nothing listens on %s:%d" % (host, port))


def make_ca(folder):
    """A CA (its certificate rehashed into folder/cadir for a CA path), a server certificate
    for 127.0.0.1 signed by it, and a self-signed stranger; returns their paths."""
    os.makedirs(os.path.join(folder, "cadir"), exist_ok=True)
    script = r"""
set -e
cd "$1"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vorlan Test CA" -keyout ca.key -out ca.crt \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
    -out server.crt 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -keyout stranger.key \
    -out stranger.crt -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
cp ca.crt cadir/
openssl rehash cadir
"""
    subprocess.run(["bash", "-c", script, "make_ca", folder], check=True)
    return {name: os.path.join(folder, name) for name in
            ("ca.crt", "server.crt", "server.key", "stranger.crt", "stranger.key", "cadir")}


class Peers:
    def __init__(self, folder, prefix=()):
        self.folder = str(folder)
        self.prefix = list(prefix)
        self.procs = []

    def spawn(self, args, **kwargs):
        p = subprocess.Popen(self.prefix + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.procs.append(p)
        return p

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                # the session leader's group: a server's own workers end with it
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except OSError:
                    pass
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def path(self, *names):
        return os.path.join(self.folder, *names)

    # ---- the servers --------------------------------------------------------------------

    def nginx(self, servers):
        """nginx with one server block per (port, extra lines); the access log records the
        method and the user agent of each request.  Returns the access log's path."""
        prefix = self.path("nginx")
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        def block(port, extra):
            ssl = " ssl" if "ssl_certificate" in extra else ""
            location = "" if "location" in extra else " location / { return 200 'ok'; }"
            return "server { listen 127.0.0.1:%d%s; %s%s }\n" % (port, ssl, extra, location)

        blocks = "".join(block(port, extra) for port, extra in servers)
        access = os.path.join(prefix, "logs", "access.log")
        conf = ("user root; worker_processes 1; daemon off; pid %s/nginx.pid; error_log %s/logs/error.log;\n"
                "events { worker_connections 64; }\n"
                "http { log_format peer '$request_method \"$http_user_agent\" $status';\n"
                "access_log %s peer;\n"
                "client_body_temp_path %s/tmp; proxy_temp_path %s/tmp; fastcgi_temp_path %s/tmp;\n"
                "uwsgi_temp_path %s/tmp; scgi_temp_path %s/tmp;\n%s}\n"
                % (prefix, prefix, access, prefix, prefix, prefix, prefix, prefix, blocks))
        with open(os.path.join(prefix, "nginx.conf"), "w") as f:
            f.write(conf)
        self.spawn(["/usr/sbin/nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")])
        for port, _ in servers:
            wait_port(port, prefix=self.prefix)
        return access

    def smtp(self, port):
        self.spawn([PYTHON, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:%d" % port])
        wait_port(port, prefix=self.prefix)

    def ftp(self, port):
        root = self.path("ftproot")
        os.makedirs(root, exist_ok=True)
        self.spawn([PYTHON, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", str(port), "-d", root])
        wait_port(port, prefix=self.prefix)

    def ldap(self, port):
        folder = self.path("slapd")
        os.makedirs(os.path.join(folder, "db"), exist_ok=True)
        conf = os.path.join(folder, "slapd.conf")
        with open(conf, "w") as f:
            f.write("include /etc/ldap/schema/core.schema\n"
                    "pidfile %s/slapd.pid\n"
                    "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                    "database mdb\nsuffix \"dc=vorlan,dc=test\"\nrootdn \"cn=admin,dc=vorlan,dc=test\"\n"
                    "directory %s/db\nmaxsize 10485760\n" % (folder, folder))
        self.spawn(["/usr/sbin/slapd", "-d", "0", "-h", "ldap://127.0.0.1:%d/" % port, "-f", conf])
        wait_port(port, prefix=self.prefix)

    def sshd(self, port):
        folder = self.path("sshd")
        os.makedirs(folder, exist_ok=True)
        key = os.path.join(folder, "host_key")
        if not os.path.exists(key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        conf = os.path.join(folder, "sshd_config")
        with open(conf, "w") as f:
            f.write("ListenAddress 127.0.0.1\nPidFile %s/sshd.pid\nUsePAM no\n" % folder)
        # sshd wants its privilege separation folder
        os.makedirs("/run/sshd", exist_ok=True)
        self.spawn(["/usr/sbin/sshd", "-D", "-e", "-p", str(port), "-f", conf, "-h", key])
        wait_port(port, prefix=self.prefix)

    # ---- SNMP ---------------------------------------------------------------------------

    def snmpd(self, port, communities=("public",), users=(), extra=""):
        """snmpd on 127.0.0.1:port (UDP) answering the SNMPv1/v2c communities and the SNMPv3
        users (name, auth protocol, auth pass phrase, privacy protocol, privacy pass phrase)
        read-only, with the system group's texts set; its persistent files in its folder."""
        folder = self.path("snmpd-%d" % port)
        os.makedirs(folder, exist_ok=True)
        lines = ["sysDescr vrl test device", "sysLocation rack 7",
                 "sysContact ops@vorlan.test", "sysName snmp-device"]
        lines += ["rocommunity %s 127.0.0.1" % c for c in communities]
        for name, auth, auth_pass, priv, priv_pass in users:
            lines += ['createUser %s %s "%s" %s "%s"' % (name, auth, auth_pass, priv, priv_pass),
                      "rouser %s priv" % name]
        conf = os.path.join(folder, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n" + extra)
        env = dict(os.environ, SNMP_PERSISTENT_DIR=folder, MIBS="")
        self.spawn(["/usr/sbin/snmpd", "-f", "-Lf", os.path.join(folder, "snmpd.log"), "-C", "-c", conf,
                    "-p", os.path.join(folder, "snmpd.pid"), "udp:127.0.0.1:%d" % port], env=env)
        if communities:
            wait_snmp(port, communities[0], prefix=self.prefix)
        else:
            wait_started(os.path.join(folder, "snmpd.log"), "snmpd")

    def snmptrapd(self, port, trap_file):
        """snmptrapd on 127.0.0.1:port (UDP) for the community "public"; its trap handler
        appends every trap to trap_file as one record: a time stamp, "VRLTRAP", the sender's
        address and the trap's lines."""
        folder = self.path("snmptrapd-%d" % port)
        os.makedirs(folder, exist_ok=True)
        handler = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers", "trap_writer.py")
        conf = os.path.join(folder, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("authCommunity log,execute,net public\n"
                    "traphandle default %s %s %s\n" % (PYTHON, handler, trap_file))
        env = dict(os.environ, SNMP_PERSISTENT_DIR=folder, MIBS="")
        self.spawn(["/usr/sbin/snmptrapd", "-f", "-On", "-Lf", os.path.join(folder, "snmptrapd.log"), "-C",
                    "-c", conf, "-p", os.path.join(folder, "snmptrapd.pid"), "udp:127.0.0.1:%d" % port], env=env)
        # snmptrapd has no answer to wait for: its log tells when it listens
        wait_started(os.path.join(folder, "snmptrapd.log"), "snmptrapd")

    def snmp_agent(self, scenario, log):
        """The scripted SNMP agent of peers/snmp_agent.py; returns its UDP port."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers", "snmp_agent.py")
        p = subprocess.Popen(self.prefix + [PYTHON, script, scenario, "--log", log], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True, text=True)
        self.procs.append(p)
        return int(p.stdout.readline().split()[1])


def free_udp_port():
    """A UDP port of 127.0.0.1 that nothing is bound to now."""
    return free_port(socket.SOCK_DGRAM)


def wait_snmp(port, community, timeout=15.0, prefix=()):
    """Waits until an SNMP agent on 127.0.0.1:port answers sysDescr.0."""
    def answers():
        r = subprocess.run(list(prefix) + ["snmpget", "-v2c", "-c", community, "-t", "0.5", "-r", "0",
                                           "127.0.0.1:%d" % port, ".1.3.6.1.2.1.1.1.0"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, MIBS=""))
        return r.returncode == 0

    if not wait_until(answers, timeout=timeout, interval=0.1):
        raise RuntimeError("no SNMP agent answers on 127.0.0.1:%d" % port)


def wait_started(log, name, timeout=15.0):
    """Waits until a net-snmp daemon's log file shows its start line (it listens then)."""
    if "NET-SNMP version" not in wait_until(lambda: read_text(log), lambda t: "NET-SNMP version" in t,
                                            timeout=timeout, interval=0.1):
        raise RuntimeError("%s did not start" % name)


# ---- pytest fixtures (import them into a test module) -------------------------------------

import pytest  # noqa: E402


@pytest.fixture
def peers(tmp_path):
    """The third-party servers of a test, in tmp_path/peers; stopped when it ends."""
    p = Peers(tmp_path / "peers")
    os.makedirs(p.folder, exist_ok=True)
    yield p
    p.stop()


@pytest.fixture
def fakes():
    """A list of the test's fake peers (objects with stop()); each is stopped when it ends."""
    made = []
    yield made
    for f in made:
        f.stop()
