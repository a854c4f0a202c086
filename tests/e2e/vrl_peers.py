"""Real third-party servers for the service checks, started on loopback by the tests with
their own configuration in a temporary folder: nginx (HTTP and HTTPS), an SMTP server
(aiosmtpd), an FTP server (pyftpdlib), an LDAP server (slapd) and sshd, and a small CA
made with the openssl tool for the HTTPS certificates, OpenIPMI's BMC simulator (ipmi_sim)
with SDRs compiled by sdrcomp, sshd or busybox telnetd with their own login accounts (in a
mount namespace of their own, over which private copies of /etc/passwd, /etc/shadow and the
PAM service file lie; needs root: they skip without it), snmpd and snmptrapd, and the
scripted SNMP agent of the tests.  Peers is a pytest fixture helper:
every process it starts is stopped by its pid when the test ends.  A prefix (for example
["ip", "netns", "exec", name]) runs the servers inside a network namespace."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from vrl_common import free_port, read_text, require_root, wait_until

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
        # the homes of login accounts: a folder every user can reach (the test folders are
        # root's own)
        self.homes = None

    def spawn(self, args, log=None, **kwargs):
        """Starts a server; its output goes to the file log when one is given."""
        out = open(log, "ab") if log else subprocess.DEVNULL
        p = subprocess.Popen(self.prefix + list(args), stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                             start_new_session=True, **kwargs)
        if log:
            out.close()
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
        if self.homes:
            shutil.rmtree(self.homes, ignore_errors=True)
            self.homes = None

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

    # ---- servers with login accounts of their own ------------------------------------------

    def _accounts(self, name, users, pam_service, pam_text):
        """The files that make the accounts (name: password or None, first uid 61001, homes in
        the folder) and the command prefix that lays them over the system's ones."""
        require_root("login accounts laid over /etc/passwd and /etc/shadow in a mount namespace")
        folder = self.path(name)
        os.makedirs(folder, exist_ok=True)
        with open("/etc/passwd") as f:
            passwd = f.read()
        with open("/etc/shadow") as f:
            shadow = f.read()
        if self.homes is None:
            # not under TMPDIR: the test run's TMPDIR is root's alone, and sshd reads a
            # user's authorized_keys as that user
            self.homes = tempfile.mkdtemp(prefix="vrl_homes_", dir="/tmp")
            os.chmod(self.homes, 0o755)
        for i, (user, password) in enumerate(sorted(users.items())):
            uid = 61001 + i
            home = self.home(name, user)
            os.makedirs(home, exist_ok=True)
            os.chmod(os.path.dirname(home), 0o755)
            os.chown(home, uid, 65534)
            os.chmod(home, 0o755)
            passwd += "%s:x:%d:65534:test:%s:/bin/sh\n" % (user, uid, home)
            hashed = "*"
            if password is not None:
                hashed = subprocess.run(["openssl", "passwd", "-6", password], check=True, stdout=subprocess.PIPE,
                                        text=True).stdout.strip()
            shadow += "%s:%s:19000:0:99999:7:::\n" % (user, hashed)
        files = {"passwd": passwd, "shadow": shadow, "pam": pam_text}
        for file_name, text in files.items():
            with open(os.path.join(folder, file_name), "w") as f:
                f.write(text)
        os.chmod(os.path.join(folder, "shadow"), 0o600)
        mounts = " && ".join("mount --bind %s %s" % (os.path.join(folder, src), dst) for src, dst in
                             (("passwd", "/etc/passwd"), ("shadow", "/etc/shadow"),
                              ("pam", "/etc/pam.d/" + pam_service)))
        return folder, ["unshare", "-m", "--propagation", "private", "sh", "-c", mounts + ' && exec "$@"', "sh"]

    def home(self, name, user):
        return os.path.join(self.homes, name, user)

    def sshd_accounts(self, port, users, keys=None):
        """sshd on the port with the accounts (user: password), each allowed only the method
        of methods[user] ("password", "keyboard-interactive" or "publickey"); keys maps users
        to the public key text they may log in with.  Returns the host key's public line."""
        methods = {u: m for u, (_, m) in users.items()}
        folder, prefix = self._accounts("sshd-accounts", {u: p for u, (p, _) in users.items()}, "sshd",
                                        "auth required pam_unix.so\naccount required pam_unix.so\n"
                                        "session required pam_permit.so\n")
        for user, key in (keys or {}).items():
            ssh_dir = os.path.join(self.home("sshd-accounts", user), ".ssh")
            os.makedirs(ssh_dir, exist_ok=True)
            with open(os.path.join(ssh_dir, "authorized_keys"), "w") as f:
                f.write(key)
            uid = os.stat(self.home("sshd-accounts", user)).st_uid
            for path in (ssh_dir, os.path.join(ssh_dir, "authorized_keys")):
                os.chown(path, uid, 65534)
            os.chmod(ssh_dir, 0o700)
        key = os.path.join(folder, "host_key")
        if not os.path.exists(key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        conf = os.path.join(folder, "sshd_config")
        with open(conf, "w") as f:
            f.write("ListenAddress 127.0.0.1\nPidFile %s/sshd.pid\nLogLevel DEBUG1\nUsePAM yes\nKbdInteractiveAuthentication yes\n"
                    "PasswordAuthentication yes\nPermitRootLogin no\nMaxStartups 500\nMaxSessions 100\n"
                    "PrintMotd no\n" % folder)
            for user, method in sorted(methods.items()):
                f.write("Match User %s\n  AuthenticationMethods %s\n" % (user, method))
        os.makedirs("/run/sshd", exist_ok=True)
        self.spawn(prefix + ["/usr/sbin/sshd", "-D", "-e", "-p", str(port), "-f", conf, "-h", key],
                   log=os.path.join(folder, "sshd.log"))
        wait_port(port, prefix=self.prefix)
        with open(key + ".pub") as f:
            return f.read().strip()

    def telnetd_accounts(self, port, users):
        """busybox telnetd on the port, logging in through /bin/login to the accounts (user:
        password)."""
        _, prefix = self._accounts("telnetd-accounts", users, "login",
                                   "auth required pam_unix.so\naccount required pam_unix.so\n"
                                   "session required pam_permit.so\n")
        self.spawn(prefix + ["busybox", "telnetd", "-F", "-b", "127.0.0.1:%d" % port, "-l", "/bin/login"])
        wait_port(port, prefix=self.prefix)

    # ---- IPMI ----------------------------------------------------------------------------

    def ipmi_sim(self, name, port, sdrs, emulation, users):
        """ipmi_sim on UDP 127.0.0.1:port with the SDRs (sdrcomp's input), the emulation
        commands and the users (name: (password, privilege)); its chassis control keeps the
        power state in a file.  Returns the process (stop and start it by its pid)."""
        folder = self.path(name)
        state = os.path.join(folder, "state", "ipmi_sim", name)
        os.makedirs(state, exist_ok=True)
        with open(os.path.join(folder, "sim.sdrs"), "w") as f:
            f.write(sdrs)
        subprocess.run(["sdrcomp", "-o", os.path.join(state, "sdr.20.main"), os.path.join(folder, "sim.sdrs")],
                       check=True)
        with open(os.path.join(folder, "sim.emu"), "w") as f:
            f.write(emulation)
        chassis = os.path.join(folder, "chassis.sh")
        with open(chassis, "w") as f:
            f.write("#!/bin/sh\nstate=%s/power\nop=$1; shift\ncase \"$op\" in\n"
                    "  set) while [ $# -gt 1 ]; do [ \"$1\" = power ] && echo \"$2\" > $state; shift 2; done ;;\n"
                    "  get) for n in \"$@\"; do [ \"$n\" = power ] && echo \"power:$(cat $state 2>/dev/null ||"
                    " echo 0)\"; done ;;\nesac\n" % folder)
        os.chmod(chassis, 0o755)
        auths = "none md2 md5 straight"
        conf = os.path.join(folder, "lan.conf")
        with open(conf, "w") as f:
            f.write('name "%s"\nchassis_control "%s"\nset_working_mc 0x20\nstartlan 1\n  addr 127.0.0.1 %d\n'
                    "  priv_limit admin\n" % (name, chassis, port))
            for level in ("callback", "user", "operator", "admin"):
                f.write("  allowed_auths_%s %s\n" % (level, auths))
            f.write("  guid a123456789abcdefa123456789abcdef\nendlan\n")
            for i, (user, (password, privilege)) in enumerate(sorted(users.items())):
                f.write('user %d true "%s" "%s" %s 10 %s\n' % (i + 2, user, password, privilege, auths))
        p = self.spawn(["ipmi_sim", "-n", "-c", conf, "-f", os.path.join(folder, "sim.emu"), "-s",
                        os.path.join(folder, "state")])
        wait_udp_port(port)
        return p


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


def wait_udp_port(port, timeout=15.0):
    """Waits until something has bound the UDP port of 127.0.0.1."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return
        time.sleep(0.1)
    raise RuntimeError("nothing bound UDP port %d" % port)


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
