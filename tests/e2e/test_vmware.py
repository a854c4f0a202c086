"""VMware monitoring through the running server against the govmomi simulator: a vCenter
server (a cluster of hosts, a stand-alone host and virtual machines, the host list in
pages) and a stand-alone ESX host.  Every VMware item key and the event log get their
values in history from the pollers reading the VMware cache that the collectors fill;
the discovery keys give their JSON; the keys' parameter and lookup errors; a password
with "<" and "&" and a user name with quotes reach the service escaped and never the
log."""

import json
import os
import sys

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import FLOAT, LOG, SIMPLE, STR, TEXT, UINT, host_sql, history, item_state, q

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from certs import CA  # noqa: E402
from vcsim import Vcsim  # noqa: E402

HOST = 40000
USER = "o'brien\\adm"
PASSWORD = "p<&ss\"'"

VMWARE_CONFIG = ("StartPollers=3\nStartPollersUnreachable=1\nStartTrappers=0\nStartPingers=0\n"
                 "StartHTTPPollers=0\nStartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\n"
                 "StartDBSyncers=2\nStartEscalators=1\nStartVMwareCollectors=2\nVMwareFrequency=10\n"
                 "VMwarePerfFrequency=10\nVMwareTimeout=5\nDebugLevel=4\nLogFileSize=0\n")

MB = 1048576


def vmware_item_sql(itemid, key, value_type, username=USER, password=PASSWORD, delay=2):
    return ("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,status,"
            "username,password) values (%d,%d,%d,%d,%s,%s,%d,%d,90,365,0,%s,%s);"
            % (itemid, HOST, HOST, SIMPLE, q(key), q(key), value_type, delay, q(username), q(password)))


def key(name, *params):
    """An item key with its parameters quoted where they need it."""
    def quote(p):
        if any(c in p for c in ',]"') or p.startswith(" "):
            return '"' + p.replace('"', '\\"') + '"'
        return p

    return "vmware.%s[%s]" % (name, ",".join(quote(p) for p in params))


@pytest.fixture
def db(server_db):
    """The module's database without the hosts, items and values of an earlier test."""
    vrl_db.run_sql("".join("delete from %s;" % t for t in ("history", "history_str", "history_uint", "history_text",
                                                           "history_log", "items", "interface", "hosts")),
                   server_db)
    return server_db


@pytest.fixture
def sims():
    made = []
    yield made
    for s in made:
        s.stop()


def start_sim(sims, folder, **kwargs):
    s = Vcsim(folder, **kwargs)
    sims.append(s)
    return s.start()


def value_of(db, itemid, value_type, timeout=60):
    rows = wait_for(lambda: history(db, itemid, value_type), timeout, "a value of item %d" % itemid)
    return rows[-1][2]


def error_of(db, itemid, timeout=60):
    def error():
        state, text = item_state(db, itemid)
        return text if state == 1 else None

    return wait_for(error, timeout, "item %d not supported" % itemid)


def expected_checks(sim, url):
    """item id: (key, value type, expected value) of every VMware key of the simulator's
    inventory: both hypervisor kinds (in the cluster, stand-alone), a machine of each."""
    hosts = sim.hosts()
    chosen = [next(h for h in hosts if not h["cluster_name"])]
    chosen += [h for h in hosts if h["cluster_name"] and h["vms"]][:1]
    c = sim.counter
    s = sim.sample

    checks = {
        1: (key("version", url), STR, sim.inventory["version"]),
        2: (key("fullname", url), STR, sim.inventory["full_name"]),
    }
    if sim.inventory["clusters"]:
        cluster = sim.inventory["clusters"][0]
        checks[3] = (key("cluster.status", url, cluster["name"]), UINT,
                     str({"gray": 0, "green": 1, "yellow": 2, "red": 3}[cluster["status"]]))

    n = 100
    for h in chosen:
        f, uuid = h["figures"], h["uuid"]
        ds = h["datastores"][0]
        for name, value_type, expected in (
                ("hv.cpu.usage", UINT, int(f["cpu_usage"]) * 1000000),
                ("hv.fullname", STR, f["full_name"]),
                ("hv.hw.cpu.num", UINT, f["cpu_cores"]),
                ("hv.hw.cpu.freq", UINT, int(f["cpu_mhz"]) * 1000000),
                ("hv.hw.cpu.model", STR, f["cpu_model"]),
                ("hv.hw.cpu.threads", UINT, f["cpu_threads"]),
                ("hv.hw.memory", UINT, f["memory"]),
                ("hv.hw.model", STR, f["model"]),
                ("hv.hw.uuid", STR, uuid),
                ("hv.hw.vendor", STR, f["vendor"]),
                ("hv.memory.used", UINT, int(f["memory_used"]) * MB),
                ("hv.uptime", UINT, f["uptime"]),
                ("hv.version", STR, f["version"]),
                ("hv.status", UINT, {"gray": 0, "green": 1, "yellow": 2, "red": 3}[h["health"]]),
                ("hv.memory.size.ballooned", UINT,
                 sum(v["quick_stats"]["balloonedMemory"] for v in h["vms"]) * MB),
                ("hv.vm.num", UINT, len(h["vms"])),
                ("hv.cluster.name", STR, h["cluster_name"])):
            checks[n] = (key(name, url, uuid), value_type, str(expected))
            n += 1
        checks[n] = (key("hv.network.in", url, uuid), UINT, str(s(c("net/received[average]")) * 1024))
        checks[n + 1] = (key("hv.network.out", url, uuid, "bps"), UINT,
                         str(s(c("net/transmitted[average]")) * 1024))
        checks[n + 2] = (key("hv.datastore.read", url, uuid, ds["name"]), UINT,
                         str(s(c("datastore/totalReadLatency[average]"), ds["uuid"])))
        checks[n + 3] = (key("hv.datastore.write", url, uuid, ds["name"], "latency"), UINT,
                         str(s(c("datastore/totalWriteLatency[average]"), ds["uuid"])))
        # not collected for hosts until an item asks for it
        checks[n + 4] = (key("hv.perfcounter", url, uuid, "cpu/usage[average]"), UINT,
                         str(s(c("cpu/usage[average]"))))
        checks[n + 5] = (key("hv.perfcounter", url, uuid, "net/received[average]", "vmnic0"), UINT,
                         str(s(c("net/received[average]"), "vmnic0")))
        n += 10

    uuid_of = (lambda vm: vm["uuid"]) if sim.esx else (lambda vm: vm["instance_uuid"])
    n = 300
    for vm in (h["vms"][0] for h in chosen):
        qs, uuid = vm["quick_stats"], uuid_of(vm)
        nic, disk = vm["nics"][0]["instance"], vm["disks"][0]["instance"]
        for name, value_type, expected in (
                ("vm.cpu.num", UINT, vm["num_cpu"]),
                ("vm.cpu.usage", UINT, qs["overallCpuUsage"] * 1000000),
                ("vm.memory.size", UINT, vm["memory_mb"] * MB),
                ("vm.memory.size.ballooned", UINT, qs["balloonedMemory"] * MB),
                ("vm.memory.size.compressed", UINT, qs["compressedMemory"] * MB),
                ("vm.memory.size.swapped", UINT, qs["swappedMemory"] * MB),
                ("vm.memory.size.usage.guest", UINT, qs["guestMemoryUsage"] * MB),
                ("vm.memory.size.usage.host", UINT, qs["hostMemoryUsage"] * MB),
                ("vm.memory.size.private", UINT, qs["privateMemory"] * MB),
                ("vm.memory.size.shared", UINT, qs["sharedMemory"] * MB),
                ("vm.powerstate", UINT, {"poweredOff": 0, "poweredOn": 1, "suspended": 2}[vm["power_state"]]),
                ("vm.storage.committed", UINT, vm["storage"]["committed"]),
                ("vm.storage.unshared", UINT, vm["storage"]["unshared"]),
                ("vm.storage.uncommitted", UINT, vm["storage"]["uncommitted"]),
                ("vm.uptime", UINT, qs["uptimeSeconds"]),
                ("vm.cluster.name", STR, sim.host_of(vm)["cluster_name"]),
                ("vm.hv.name", STR, sim.host_of(vm)["name"]),
                ("vm.cpu.ready", UINT, s(c("cpu/ready[summation]")))):
            checks[n] = (key(name, url, uuid), value_type, str(expected))
            n += 1
        for name, params, value_type, expected in (
                ("vm.net.if.in", (nic,), UINT, s(c("net/received[average]"), nic) * 1024),
                ("vm.net.if.in", (nic, "pps"), UINT, s(c("net/packetsRx[summation]"), nic)),
                ("vm.net.if.out", (nic, "bps"), UINT, s(c("net/transmitted[average]"), nic) * 1024),
                ("vm.net.if.out", (nic, "pps"), UINT, s(c("net/packetsTx[summation]"), nic)),
                ("vm.vfs.dev.read", (disk,), UINT, s(c("virtualDisk/read[average]"), disk) * 1024),
                ("vm.vfs.dev.read", (disk, "ops"), UINT, s(c("virtualDisk/numberReadAveraged[average]"), disk)),
                ("vm.vfs.dev.write", (disk, "bps"), UINT, s(c("virtualDisk/write[average]"), disk) * 1024),
                ("vm.vfs.dev.write", (disk, "ops"), UINT, s(c("virtualDisk/numberWriteAveraged[average]"), disk)),
                ("vm.perfcounter", ("cpu/usage[average]",), UINT, s(c("cpu/usage[average]"))),
                ("vm.perfcounter", ("net/received[average]", nic), UINT, s(c("net/received[average]"), nic))):
            checks[n] = (key(name, url, uuid, *params), value_type, str(expected))
            n += 1
        for fs in vm["file_systems"]:
            cap, free = fs["capacity"], fs["free"]
            for mode, value_type, expected in (("", UINT, cap), ("total", UINT, cap), ("free", UINT, free),
                                               ("used", UINT, cap - free), ("pfree", FLOAT, 100.0 * free / cap),
                                               ("pused", FLOAT, 100.0 - 100.0 * free / cap)):
                checks[n] = (key("vm.vfs.fs.size", url, uuid, fs["path"], mode), value_type,
                             expected if value_type == FLOAT else str(expected))
                n += 1
        n = 400
    return checks


def expected_discovery(sim, url):
    hosts = sim.hosts()
    uuid_of = (lambda vm: vm["uuid"]) if sim.esx else (lambda vm: vm["instance_uuid"])
    some_vm = hosts[0]["vms"][0] if hosts[0]["vms"] else next(h["vms"][0] for h in hosts if h["vms"])
    checks = {
        500: (key("cluster.discovery", url), [{"{#CLUSTER.ID}": c["id"], "{#CLUSTER.NAME}": c["name"]}
                                                for c in sim.inventory["clusters"]]),
        501: (key("hv.discovery", url), [{"{#HV.UUID}": h["uuid"], "{#HV.ID}": h["id"], "{#HV.NAME}": h["name"],
                                           "{#CLUSTER.NAME}": h["cluster_name"]} for h in hosts]),
        502: (key("hv.datastore.discovery", url, hosts[0]["uuid"]),
              [{"{#DATASTORE}": d["name"]} for d in hosts[0]["datastores"]]),
        503: (key("vm.discovery", url), [{"{#VM.UUID}": uuid_of(v), "{#VM.ID}": v["id"], "{#VM.NAME}": v["name"],
                                           "{#HV.NAME}": h["name"], "{#CLUSTER.NAME}": h["cluster_name"]}
                                          for h in hosts for v in h["vms"]]),
        504: (key("vm.net.if.discovery", url, uuid_of(some_vm)),
              [{"{#IFNAME}": d["instance"], "{#IFDESC}": d["label"]} for d in some_vm["nics"]]),
        505: (key("vm.vfs.dev.discovery", url, uuid_of(some_vm)),
              [{"{#DISKNAME}": d["instance"], "{#DISKDESC}": d["label"]} for d in some_vm["disks"]]),
        506: (key("vm.vfs.fs.discovery", url, uuid_of(some_vm)),
              [{"{#FSNAME}": f["path"]} for f in some_vm["file_systems"]]),
    }
    return checks


def sorted_rows(rows):
    return sorted(rows, key=lambda r: json.dumps(r, sort_keys=True))


def check_inventory(server, db, sim, url, refused):
    checks = expected_checks(sim, url)
    discovery = expected_discovery(sim, url)

    sql = host_sql(HOST, "vmware host")
    for itemid, (k, value_type, _) in checks.items():
        sql += vmware_item_sql(itemid, k, value_type)
    for itemid, (k, _) in discovery.items():
        sql += vmware_item_sql(itemid, k, TEXT)
    for itemid, (k, _) in refused.items():
        sql += vmware_item_sql(itemid, k, STR)
    sql += vmware_item_sql(700, key("eventlog", url), LOG)
    vrl_db.run_sql(sql, db)

    server.start()

    for itemid, (k, value_type, expected) in checks.items():
        got = value_of(db, itemid, value_type)
        if value_type == FLOAT:
            assert abs(float(got) - expected) < 0.001, k
        else:
            assert got == expected, k
        assert item_state(db, itemid) == (0, ""), k

    for itemid, (k, expected) in discovery.items():
        got = json.loads(value_of(db, itemid, TEXT))
        assert list(got) == ["data"], k
        assert sorted_rows(got["data"]) == sorted_rows(expected), k

    for itemid, (k, error) in refused.items():
        assert error_of(db, itemid) == error, k

    # the event log: one value per event, oldest key first, with its key and creation time
    events = wait_for(lambda: vrl_db.run_sql("select logeventid,timestamp,value from history_log where itemid=700"
                                             " order by clock,ns", db), 60, "events")
    keys = [int(e[0]) for e in events]
    assert keys == sorted(keys) and len(set(keys)) == len(keys)
    assert all(int(e[1]) > 1500000000 for e in events)
    logins = [e[2] for e in events if "logged in" in e[2]]
    assert logins and all(USER in text for text in logins)
    return checks


def test_vcenter(make_server, db, sims, tmp_path):
    ca = CA(tmp_path / "ca")
    sim = start_sim(sims, tmp_path / "vcsim", cert=ca.server_cert("vcsim", ["IP:127.0.0.1"]), user=USER,
                    password=PASSWORD, page=2, rename="vm \"q\" 'a' \\b <&>")
    url = sim.url
    standalone = next(h for h in sim.hosts() if not h["cluster_name"])
    vm = standalone["vms"][0]

    refused = {
        600: (key("hv.cpu.usage", url, "no-such-uuid"), "Unknown hypervisor uuid."),
        601: (key("hv.cpu.usage", url, ""), "Invalid second parameter."),
        602: (key("hv.cpu.usage", url), "Invalid number of parameters."),
        603: (key("vm.cpu.num", url, "no-such-uuid"), "Unknown virtual machine uuid."),
        604: (key("vm.net.if.in", url, vm["instance_uuid"], "4000", "xyz"), "Invalid fourth parameter."),
        605: (key("vm.vfs.fs.size", url, vm["instance_uuid"], "/", "x"), "Invalid fourth parameter."),
        606: (key("hv.network.in", url, standalone["uuid"], "xyz"), "Invalid third parameter."),
        607: (key("hv.perfcounter", url, standalone["uuid"], "no/such[counter]"),
              "Performance counter is not available."),
        608: (key("cluster.status", url, "no such cluster"), "Unknown cluster name."),
        609: (key("vm.hv.name", url, "no-such-uuid"), "Unknown virtual machine uuid."),
        610: (key("vm.net.if.in", url, vm["instance_uuid"], ""), "Invalid third parameter."),
        611: (key("hv.perfcounter", url, standalone["uuid"], "net/received[average]", "vmnic9"),
              "Performance counter instance was not found."),
        612: (key("version", url, "x"), "Invalid number of parameters."),
        613: (key("eventlog", url, "x"), "Invalid number of parameters."),
        614: ("vmware.no.such.key[%s]" % url, "Unsupported item key."),
    }

    # trace level: every answer of the service reaches the log, never the password
    s = make_server(VMWARE_CONFIG.replace("DebugLevel=4", "DebugLevel=5") + "SSLVerifyVMware=0\n")
    check_inventory(s, db, sim, url, refused)

    # a machine that no hypervisor holds is in no cluster, but has no hypervisor name
    vrl_db.run_sql(vmware_item_sql(620, key("vm.cluster.name", url, "no-such-uuid"), STR), db)
    s.rtc("config_cache_reload")
    assert value_of(db, 620, STR) == ""

    log = s.log_text()
    # the password and the session are nobody's business
    assert PASSWORD not in log and "p<&ss" not in log and "p&lt;&amp;ss" not in log
    assert "continue retrieving properties with token: 'page-1'" in log
    # every request reached the service well formed: the simulator logs what it cannot parse
    assert "XML syntax error" not in sim.error_text()


def test_esx(make_server, db, sims, tmp_path):
    """A stand-alone host refuses the login on "SessionManager" with a not-authenticated
    fault: the collector takes it for a host and logs in on "ha-sessionmgr"."""
    ca = CA(tmp_path / "ca")
    sim = start_sim(sims, tmp_path / "vcsim", esx=True, cert=ca.server_cert("vcsim", ["IP:127.0.0.1"]), user=USER,
                    password=PASSWORD)
    url = sim.url
    host = sim.hosts()[0]
    assert host["id"] == "ha-host"

    refused = {
        600: (key("cluster.status", url, "DC0_C0"), "Unknown cluster name."),
        # a host knows its machines by their BIOS uuid
        601: (key("vm.cpu.num", url, host["vms"][0]["instance_uuid"]), "Unknown virtual machine uuid."),
    }

    s = make_server(VMWARE_CONFIG + "SSLVerifyVMware=0\n")
    check_inventory(s, db, sim, url, refused)
