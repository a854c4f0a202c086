"""The vSphere simulator of the VMware tests (peers/vcsim/*.go): built offline with Debian's
Go and govmomi sources in GOPATH mode the first time a test needs it (the binary is kept
under the build folder, rebuilt when a source is newer), started on loopback as a vCenter
server or a stand-alone ESX host, and stopped by its pid.  Vcsim.inventory is what it
printed at start: the URL, the counter ids and every object with the figures the server
must report."""

import fcntl
import json
import os
import select
import signal
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "vcsim")
GOCODE = "/usr/share/gocode"


def build_dir():
    return os.environ.get("VRL_BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build", "test")


def binary():
    """The simulator's binary, built when missing or older than a source."""
    folder = os.path.join(build_dir(), "vcsim")
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "vrlvcsim")
    sources = [os.path.join(SOURCE, f) for f in os.listdir(SOURCE) if f.endswith(".go")]
    with open(os.path.join(folder, "build.lock"), "w") as lock:
        # tests of other processes may build at the same time: one builds, the others wait
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(exe) and all(os.path.getmtime(s) < os.path.getmtime(exe) for s in sources):
            return exe
        gopath = os.path.join(folder, "gopath")
        os.makedirs(os.path.join(gopath, "src"), exist_ok=True)
        link = os.path.join(gopath, "src", "vrlvcsim")
        if os.path.islink(link):
            os.unlink(link)
        os.symlink(SOURCE, link)
        env = dict(os.environ, GO111MODULE="off", GOPROXY="off", GOFLAGS="", GOPATH=gopath + ":" + GOCODE,
                   GOCACHE=os.path.join(folder, "gocache"), CGO_ENABLED="0")
        r = subprocess.run(["go", "build", "-o", exe + ".new", "vrlvcsim"], env=env, cwd=folder,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        if r.returncode != 0:
            raise RuntimeError("cannot build the vSphere simulator:\n" + r.stdout.decode(errors="replace"))
        os.replace(exe + ".new", exe)
    return exe


class Vcsim:
    def __init__(self, folder, esx=False, cert=None, user="user", password="pass", hosts=None, clusters=None,
                 cluster_hosts=None, machines=None, page=0, rename=None):
        self.folder = str(folder)
        self.esx = esx
        os.makedirs(self.folder, exist_ok=True)
        self.args = ["-user", user, "-password", password, "-page", str(page)]
        if esx:
            self.args.append("-esx")
        if cert:
            self.args += ["-cert", cert[0], "-key", cert[1]]
        for flag, value in (("-hosts", hosts), ("-clusters", clusters), ("-cluster-hosts", cluster_hosts),
                            ("-machines", machines), ("-rename-vm", rename)):
            if value is not None:
                self.args += [flag, str(value)]
        self.proc = None
        self.inventory = None
        self.url = None

    def start(self, timeout=120.0):
        exe = binary()
        tmp = os.path.join(self.folder, "tmp")
        os.makedirs(tmp, exist_ok=True)
        self.errors = open(os.path.join(self.folder, "vcsim.err"), "wb")
        # the simulated datastores are folders under TMPDIR
        self.proc = subprocess.Popen([exe] + self.args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=self.errors, env=dict(os.environ, TMPDIR=tmp))
        deadline = time.time() + timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.time()
            if left <= 0 or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("the vSphere simulator did not start: " + self.error_text())
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    continue
                line += chunk
        self.inventory = json.loads(line.decode())
        for host in self.inventory["hosts"]:
            host["vms"] = host.get("vms") or []
            host["datastores"] = host.get("datastores") or []
            for vm in host["vms"]:
                for k in ("nics", "disks", "file_systems"):
                    vm[k] = vm.get(k) or []
        self.inventory["clusters"] = self.inventory.get("clusters") or []
        self.url = self.inventory["url"]
        return self

    def error_text(self):
        try:
            with open(os.path.join(self.folder, "vcsim.err"), errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc.stdout.close()
        self.errors.close()
        self.proc = None

    # ---- the inventory ------------------------------------------------------------------

    def hosts(self):
        return self.inventory["hosts"]

    def vms(self):
        return [vm for h in self.hosts() for vm in h["vms"]]

    def host_of(self, vm):
        return next(h for h in self.hosts() if vm in h["vms"])

    def counter(self, path):
        return self.inventory["counters"][path]

    @staticmethod
    def sample(counter_id, instance=""):
        """The value the simulator gives every series of a counter instance."""
        return counter_id * 100 + len(instance)
