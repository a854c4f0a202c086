"""Real third-party servers for the service checks, started on loopback by the tests with
their own configuration in a temporary folder: nginx (HTTP and HTTPS), an SMTP server
(aiosmtpd), an FTP server (pyftpdlib), an LDAP server (slapd) and sshd, and a small CA
made with the openssl tool for the HTTPS certificates.  Peers is a pytest fixture helper:
every process it starts is stopped by its pid when the test ends.  A prefix (for example
["ip", "netns", "exec", name]) runs the servers inside a network namespace."""

import os
import signal
import socket
import subprocess
import sys

from vrl_common import wait_until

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
