"""VMware collectors against a scripted vSphere service (peers/vsphere_fake.py): the exact
bytes of every request of a full and a performance update; the detection of a stand-alone
host; the edge values the simulator cannot give (a paging token to escape, a datastore
path ending in "/", IDE disks, "-1" samples, events with chosen keys and times); every
fault of a step with its exact error; answers that are not XML, too large, too slow or
never end, after which the collector goes on with the next service; the collectors'
update and performance intervals; and certificate verification."""

import json
import os
import re
import subprocess
import sys
import time

import vrl_db
from test_vmware import MB, USER, db, key, value_of, error_of, vmware_item_sql  # noqa: F401
from vrl_common import require_root
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import FLOAT, LOG, STR, TEXT, UINT, history, host_sql, item_state
from vrl_peers import fakes  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from certs import CA  # noqa: E402
from vsphere_fake import COUNTERS, Fake, envelope, sample  # noqa: E402
from vcsim import Vcsim  # noqa: E402

HOST = 40000
PASSWORD = "p<&ss\"'"

CONFIG = ("StartPollers=3\nStartPollersUnreachable=1\nStartTrappers=0\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=2\nStartEscalators=1\n"
          "VMwareFrequency=10\nVMwarePerfFrequency=10\nVMwareTimeout=2\nDebugLevel=4\nLogFileSize=0\n")

ENV = ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:ns0="urn:vim25"'
       ' xmlns:ns1="http://schemas.xmlsoap.org/soap/envelope/"'
       ' xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"'
       ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><SOAP-ENV:Header/><ns1:Body>%s</ns1:Body>'
       '</SOAP-ENV:Envelope>')


def start_fake(fakes, cert=None):
    f = Fake(cert)
    fakes.append(f)
    return f.start()


def traversal(set_type, path_set=""):
    def spec(name, type_, path, refs):
        return ('<ns0:selectSet xsi:type="ns0:TraversalSpec"><ns0:name>%s</ns0:name><ns0:type>%s</ns0:type>'
                '<ns0:path>%s</ns0:path><ns0:skip>false</ns0:skip>%s</ns0:selectSet>'
                % (name, type_, path, "".join("<ns0:selectSet><ns0:name>%s</ns0:name></ns0:selectSet>" % r
                                              for r in refs)))

    objects = ('<ns0:objectSet><ns0:obj type="Folder">group-d1</ns0:obj><ns0:skip>false</ns0:skip>' +
               spec("visitFolders", "Folder", "childEntity",
                    ["visitFolders", "dcToHf", "dcToVmf", "crToH", "crToRp", "dcToDs", "hToVm", "rpToVm"]) +
               spec("dcToVmf", "Datacenter", "vmFolder", ["visitFolders"]) +
               spec("dcToDs", "Datacenter", "datastore", ["visitFolders"]) +
               spec("dcToHf", "Datacenter", "hostFolder", ["visitFolders"]) +
               spec("crToH", "ComputeResource", "host", []) +
               spec("crToRp", "ComputeResource", "resourcePool", ["rpToRp", "rpToVm"]) +
               spec("rpToRp", "ResourcePool", "resourcePool", ["rpToRp", "rpToVm"]) +
               spec("hToVm", "HostSystem", "vm", ["visitFolders"]) +
               spec("rpToVm", "ResourcePool", "vm", []) + '</ns0:objectSet>')
    return ('<ns0:RetrievePropertiesEx xsi:type="ns0:RetrievePropertiesExRequestType"><ns0:_this type='
            '"PropertyCollector">propertyCollector</ns0:_this><ns0:specSet><ns0:propSet><ns0:type>%s</ns0:type>%s'
            '</ns0:propSet>%s</ns0:specSet><ns0:options/></ns0:RetrievePropertiesEx>' % (set_type, path_set, objects))


def login(manager, user="o&apos;brien", password="p&lt;&amp;ss&quot;&apos;"):
    return ('<ns0:Login xsi:type="ns0:LoginRequestType"><ns0:_this type="SessionManager">%s</ns0:_this>'
            '<ns0:userName>%s</ns0:userName><ns0:password>%s</ns0:password></ns0:Login>' % (manager, user, password))


def full_update_requests(esx=False):
    """The bodies of the first full update of a fake service, in order."""
    pc = "ha-property-collector" if esx else "propertyCollector"
    perf = "ha-perfmgr" if esx else "PerfMgr"

    def host(hid):
        return ('<ns0:RetrieveProperties><ns0:_this type="PropertyCollector">%s</ns0:_this><ns0:specSet>'
                '<ns0:propSet><ns0:type>HostSystem</ns0:type><ns0:pathSet>name</ns0:pathSet><ns0:pathSet>vm'
                '</ns0:pathSet><ns0:pathSet>summary.quickStats</ns0:pathSet><ns0:pathSet>summary.config'
                '</ns0:pathSet><ns0:pathSet>summary.hardware</ns0:pathSet><ns0:pathSet>parent</ns0:pathSet>'
                '<ns0:pathSet>datastore</ns0:pathSet><ns0:pathSet>runtime.healthSystemRuntime.systemHealthInfo'
                '</ns0:pathSet></ns0:propSet><ns0:objectSet><ns0:obj type="HostSystem">%s</ns0:obj></ns0:objectSet>'
                '</ns0:specSet></ns0:RetrieveProperties>' % (pc, hid))

    def datastore(dsid):
        return ('<ns0:RetrievePropertiesEx><ns0:_this type="PropertyCollector">%s</ns0:_this><ns0:specSet>'
                '<ns0:propSet><ns0:type>Datastore</ns0:type><ns0:pathSet>summary</ns0:pathSet></ns0:propSet>'
                '<ns0:objectSet><ns0:obj type="Datastore">%s</ns0:obj></ns0:objectSet></ns0:specSet><ns0:options/>'
                '</ns0:RetrievePropertiesEx>' % (pc, dsid))

    def vm(vmid):
        return ('<ns0:RetrievePropertiesEx><ns0:_this type="PropertyCollector">%s</ns0:_this><ns0:specSet>'
                '<ns0:propSet><ns0:type>VirtualMachine</ns0:type><ns0:pathSet>config.hardware</ns0:pathSet>'
                '<ns0:pathSet>config.uuid</ns0:pathSet><ns0:pathSet>config.instanceUuid</ns0:pathSet>'
                '<ns0:pathSet>summary</ns0:pathSet><ns0:pathSet>guest</ns0:pathSet></ns0:propSet><ns0:objectSet>'
                '<ns0:obj type="VirtualMachine">%s</ns0:obj></ns0:objectSet></ns0:specSet><ns0:options>'
                '</ns0:options></ns0:RetrievePropertiesEx>' % (pc, vmid))

    requests = [login("SessionManager")]
    if esx:
        requests.append(login("ha-sessionmgr"))
    requests += [
        '<ns0:RetrieveProperties><ns0:_this type="PropertyCollector">%s</ns0:_this><ns0:specSet><ns0:propSet>'
        '<ns0:type>PerformanceManager</ns0:type><ns0:pathSet>perfCounter</ns0:pathSet></ns0:propSet><ns0:objectSet>'
        '<ns0:obj type="PerformanceManager">%s</ns0:obj></ns0:objectSet></ns0:specSet></ns0:RetrieveProperties>'
        % (pc, perf),
        '<ns0:RetrieveServiceContent><ns0:_this type="ServiceInstance">ServiceInstance</ns0:_this>'
        '</ns0:RetrieveServiceContent>']
    if esx:
        requests += [host("ha-host"), datastore("ds-1"), vm("vm-1")]
    else:
        requests += [traversal("HostSystem"),
                     '<ns0:ContinueRetrievePropertiesEx xsi:type="ns0:ContinueRetrievePropertiesExRequestType">'
                     '<ns0:_this type="PropertyCollector">propertyCollector</ns0:_this><ns0:token>t&amp;1</ns0:token>'
                     '</ns0:ContinueRetrievePropertiesEx>',
                     host("host-1"), datastore("ds-1"), vm("vm-1"), host("host-2"), datastore("ds-1"), vm("vm-2")]
    requests += [
        '<ns0:CreateCollectorForEvents><ns0:_this type="EventManager">%s</ns0:_this><ns0:filter/>'
        '</ns0:CreateCollectorForEvents>' % ("ha-eventmgr" if esx else "EventManager"),
        '<ns0:RetrievePropertiesEx><ns0:_this type="PropertyCollector">%s</ns0:_this><ns0:specSet><ns0:propSet>'
        '<ns0:type>EventHistoryCollector</ns0:type><ns0:all>true</ns0:all></ns0:propSet><ns0:objectSet>'
        '<ns0:obj type="EventHistoryCollector">session[s1]c1</ns0:obj><ns0:skip>false</ns0:skip></ns0:objectSet>'
        '</ns0:specSet><ns0:options/></ns0:RetrievePropertiesEx>' % pc,
        '<ns0:DestroyCollector><ns0:_this type="EventHistoryCollector">session[s1]c1</ns0:_this>'
        '</ns0:DestroyCollector>']
    if not esx:
        requests += [traversal("ClusterComputeResource", "<ns0:pathSet>name</ns0:pathSet>"),
                     '<ns0:RetrievePropertiesEx><ns0:_this type="PropertyCollector">propertyCollector</ns0:_this>'
                     '<ns0:specSet><ns0:propSet><ns0:type>ClusterComputeResource</ns0:type><ns0:all>false</ns0:all>'
                     '<ns0:pathSet>summary</ns0:pathSet></ns0:propSet><ns0:objectSet>'
                     '<ns0:obj type="ClusterComputeResource">c-1</ns0:obj></ns0:objectSet></ns0:specSet>'
                     '<ns0:options></ns0:options></ns0:RetrievePropertiesEx>']
    return [ENV % r for r in requests]


def seed(db, items):
    """items: {itemid: (key, value type[, lastlogsize])}, all on one host, username and password as
    the fake wants them."""
    sql = host_sql(HOST, "vmware host")
    for itemid, item in items.items():
        sql += vmware_item_sql(itemid, item[0], item[1], username="o'brien", password=PASSWORD)
        if len(item) > 2:
            sql += "update items set lastlogsize=%d where itemid=%d;" % (item[2], itemid)
    vrl_db.run_sql(sql, db)


def test_requests_and_values(make_server, db, fakes, tmp_path):
    fake = start_fake(fakes)
    url = fake.service("/vc/sdk", password=PASSWORD, refresh={"vm-1": None, "host-2": "abc"},
                       samples={"host-1": {(148, ""): "-1"}, "vm-2": {k: "-1" for k in
                                                                         [(c, i) for c in COUNTERS.values()
                                                                          for i in ("", "4000", "4001", "scsi0:0",
                                                                                    "ide1:0")]}})
    esx = fake.service("/esx/sdk", esx=True, password=PASSWORD)

    items = {
        1: (key("version", url), STR),
        2: (key("hv.datastore.read", url, "hv-uuid-host-1", "DS1"), UINT),
        3: (key("hv.network.in", url, "hv-uuid-host-1"), UINT),
        4: (key("hv.status", url, "hv-uuid-host-2"), UINT),
        5: (key("cluster.status", url, "C1"), UINT),
        6: (key("vm.powerstate", url, "inst-vm-1"), UINT),
        7: (key("vm.vfs.fs.size", url, "inst-vm-1", "/empty", "pused"), FLOAT),
        8: (key("vm.vfs.fs.size", url, "inst-vm-1", "/empty", "pfree"), FLOAT),
        9: (key("vm.cluster.name", url, "inst-vm-2"), STR),
        10: (key("vm.vfs.dev.discovery", url, "inst-vm-1"), TEXT),
        11: (key("vm.net.if.discovery", url, "inst-vm-1"), TEXT),
        12: (key("hv.discovery", url), TEXT),
        13: (key("eventlog", url), LOG, 5),
        # the same key written differently: a second item of the one event log
        14: ('vmware.eventlog["%s"]' % url, TEXT),
        15: (key("vm.cpu.ready", url, "inst-vm-2"), UINT),
        16: (key("hv.datastore.read", url, "hv-uuid-host-1", "no such datastore"), UINT),
        18: (key("vm.memory.size", url, "inst-vm-1"), FLOAT),
        20: (key("version", esx), STR),
        21: (key("hv.vm.num", esx, "hv-uuid-ha-host"), UINT),
        22: (key("vm.cpu.num", esx, "bios-vm-1"), UINT),
        23: (key("cluster.discovery", esx), TEXT),
        24: (key("hv.datastore.read", esx, "hv-uuid-ha-host", "DS1", "latency"), UINT),
    }
    seed(db, items)
    s = make_server(CONFIG + "StartVMwareCollectors=1\n")
    s.start()

    # the first full update and performance update of each service, byte for byte
    wait_for(lambda: len(fake.bodies("/vc/sdk", "QueryPerf")) >= 1, 60, "a performance update")
    wait_for(lambda: len(fake.bodies("/esx/sdk", "QueryPerf")) >= 1, 60, "a performance update")
    for path, kind in (("/vc/sdk", False), ("/esx/sdk", True)):
        expected = full_update_requests(kind)
        assert fake.bodies(path)[:len(expected)] == expected, path
        perf = fake.bodies(path)[len(expected):]
        assert perf[0] == ENV % login("ha-sessionmgr" if kind else "SessionManager")
    with fake.lock:
        assert {(r["soapaction"], r["content_type"]) for r in fake.requests} == {
            ("urn:vim25/4.1", "text/xml; charset=utf-8")}

    # the refresh rate of every entity asked once, a rate that cannot be read asked again
    rates = fake.bodies("/vc/sdk", "QueryPerfProviderSummary")
    assert sorted(rates[:4]) == sorted(
        ENV % ('<ns0:QueryPerfProviderSummary><ns0:_this type="PerformanceManager">PerfMgr</ns0:_this>'
               '<ns0:entity type="%s">%s</ns0:entity></ns0:QueryPerfProviderSummary>' % e)
        for e in (("HostSystem", "host-1"), ("HostSystem", "host-2"), ("VirtualMachine", "vm-1"),
                  ("VirtualMachine", "vm-2")))
    s.wait_log('cannot get refresh rate for VirtualMachine "vm-1": Cannot find refreshRate.')
    s.wait_log('cannot get refresh rate for HostSystem "host-2": Cannot convert refreshRate from abc.')

    # the query: one querySpec element per entity with a rate, counters in id order, every instance
    query = fake.bodies("/vc/sdk", "QueryPerf")[0]
    specs = re.findall(r"<ns0:querySpec>.*?</ns0:querySpec>", query)
    host_ids = sorted(COUNTERS[p] for p in ("net/packetsRx[summation]", "net/packetsTx[summation]",
                                            "net/received[average]", "net/transmitted[average]",
                                            "datastore/totalReadLatency[average]",
                                            "datastore/totalWriteLatency[average]"))
    vm_ids = sorted(COUNTERS[p] for p in ("virtualDisk/read[average]", "virtualDisk/write[average]",
                                          "virtualDisk/numberReadAveraged[average]",
                                          "virtualDisk/numberWriteAveraged[average]", "net/packetsRx[summation]",
                                          "net/packetsTx[summation]", "net/received[average]",
                                          "net/transmitted[average]", "cpu/ready[summation]"))
    assert sorted(specs) == sorted(
        '<ns0:querySpec><ns0:entity type="%s">%s</ns0:entity><ns0:maxSample>1</ns0:maxSample>%s'
        '<ns0:intervalId>20</ns0:intervalId></ns0:querySpec>'
        % (t, e, "".join("<ns0:metricId><ns0:counterId>%d</ns0:counterId><ns0:instance>*</ns0:instance>"
                         "</ns0:metricId>" % i for i in ids))
        for t, e, ids in (("HostSystem", "host-1", host_ids), ("VirtualMachine", "vm-2", vm_ids)))
    assert query == ENV % ('<ns0:QueryPerf><ns0:_this type="PerformanceManager">PerfMgr</ns0:_this>%s'
                           '</ns0:QueryPerf>' % "".join(specs))
    # the rates that could not be read are asked again at the next update, the others not
    wait_for(lambda: len(fake.bodies("/vc/sdk", "QueryPerfProviderSummary")) >= 6, 60, "the rates asked again")
    assert all(">vm-1<" in b or ">host-2<" in b for b in fake.bodies("/vc/sdk", "QueryPerfProviderSummary")[4:])

    assert value_of(db, 1, STR) == "6.7.0"
    # a datastore path ending in "/" names the same datastore
    assert value_of(db, 2, UINT) == sample(182, "abc")
    assert value_of(db, 4, UINT) == "0"
    assert value_of(db, 5, UINT) == "2"
    assert value_of(db, 6, UINT) == "2"
    assert float(value_of(db, 7, FLOAT)) == 100.0
    assert float(value_of(db, 8, FLOAT)) == 0.0
    assert value_of(db, 9, STR) == "C1"
    assert json.loads(value_of(db, 10, TEXT)) == {"data": [{"{#DISKNAME}": "scsi0:0", "{#DISKDESC}": "Hard disk 1"},
                                                            {"{#DISKNAME}": "ide1:0", "{#DISKDESC}": "Hard disk 2"}]}
    assert json.loads(value_of(db, 11, TEXT)) == {"data": [{"{#IFNAME}": "4000", "{#IFDESC}": "Network adapter 1"},
                                                            {"{#IFNAME}": "4001"}]}
    # both pages of the host list, in order
    assert [h["{#HV.ID}"] for h in json.loads(value_of(db, 12, TEXT))["data"]] == ["host-1", "host-2"]
    assert float(value_of(db, 18, FLOAT)) == 512.0 * MB
    assert value_of(db, 20, STR) == "6.7.0"
    assert value_of(db, 21, UINT) == "1"
    assert value_of(db, 22, UINT) == "2"
    assert json.loads(value_of(db, 23, TEXT)) == {"data": []}
    assert value_of(db, 24, UINT) == sample(182, "abc")

    # events above the item's last log size, oldest key first, their time taken as UTC
    events = wait_for(lambda: vrl_db.run_sql("select logeventid,timestamp,value from history_log where itemid=13"
                                             " order by clock,ns", db), 60, "events")
    assert events[:2] == [("6", "1425464431", "event six <&> 'q' \\b"), ("7", "1425464432", "event seven")]
    texts = wait_for(lambda: history(db, 14, TEXT), 60, "events as texts")
    assert [t[2] for t in texts[:3]] == ["event five", "event six <&> 'q' \\b", "event seven"]
    assert vrl_db.run_sql("select lastlogsize from items where itemid in (13,14)", db) == [("7",), ("7",)]

    # an entity whose samples are all "-1" has no data; one real sample keeps the others
    assert error_of(db, 15) == "Performance counter data is not available."
    time.sleep(3)
    assert history(db, 3, UINT) == [] and item_state(db, 3) == (0, "")
    assert history(db, 16, UINT) == [] and item_state(db, 16) == (0, "")

    log = s.log_text()
    assert "p<&ss" not in log and "secret-session" not in log


FAULTS = {
    # path: (options of the service, key, error of the item)
    "/password/sdk": ({"password": "other"}, "version",
                      "Cannot complete login due to an incorrect user name or password."),
    "/nocollector/sdk": ({"answers": {"CreateCollectorForEvents": envelope(
        '<CreateCollectorForEventsResponse xmlns="urn:vim25"/>')}}, "version",
        "Cannot get EventHistoryCollector session."),
    "/events/sdk": ({"answers": {"RetrievePropertiesEx": lambda body: ("fault", "events are gone")
                                 if "EventHistoryCollector" in body else None}}, "version", "events are gone"),
    "/nocounters/sdk": ({"answers": {"RetrieveProperties": lambda body: envelope(
        '<RetrievePropertiesResponse xmlns="urn:vim25"><returnval><propSet><name>perfCounter</name><val/>'
        '</propSet></returnval></RetrievePropertiesResponse>') if "PerformanceManager" in body else None}},
        "version", "Cannot find items in performance counter list."),
    "/badcounters/sdk": ({"answers": {"RetrieveProperties": lambda body: b"<<<not xml"
                                      if "PerformanceManager" in body else None}}, "version",
                         "Cannot parse performance counter list."),
    "/emptyfault/sdk": ({"answers": {"Login": ("fault", None)}}, "version", "Unknown VMware service error."),
    "/garbage/sdk": ({"answers": {"*": b"garbage \x00\xff"}}, "version", "Cannot parse performance counter list."),
    "/cluster/sdk": ({"answers": {"RetrievePropertiesEx": lambda body: ("fault", "no summary")
                                  if "<ns0:all>false</ns0:all>" in body else None}}, "version", "no summary"),
    "/huge/sdk": ({"answers": {"RetrieveProperties": lambda body: ("huge", 50 * MB)
                               if "HostSystem" in body else None,
                               "CreateCollectorForEvents": lambda body: ("huge", 50 * MB)}},
                  "version", "Failed writing received data to disk/application"),
    "/slow/sdk": ({"answers": {"Login": ("slow", 5)}}, "version", "Timeout was reached"),
    "/endless/sdk": ({"answers": {"RetrieveServiceContent": ("endless",)}}, "version", "Timeout was reached"),
}


def test_faults(make_server, db, fakes, tmp_path):
    """One collector for all: a service that fails, however it fails, leaves it free for the
    next one; each item tells its service's error."""
    fake = start_fake(fakes)
    items, urls = {}, {}
    for n, (path, (options, name, _)) in enumerate(FAULTS.items()):
        urls[path] = fake.service(path, **dict({"password": PASSWORD}, **options))
        items[100 + n] = (key(name, urls[path]), STR)
    refused = "http://127.0.0.1:%d/sdk" % fake_closed_port()
    items[200] = (key("version", refused), STR)
    good = fake.service("/good/sdk", password=PASSWORD)
    items[201] = (key("version", good), STR)
    seed(db, items)

    s = make_server(CONFIG + "StartVMwareCollectors=1\n")
    s.start()

    for n, (path, (_, _, error)) in enumerate(FAULTS.items()):
        assert error_of(db, 100 + n, 120) == error, path
    assert error_of(db, 200) == "Couldn't connect to server"
    assert value_of(db, 201, STR) == "6.7.0"
    s.wait_log(re.compile(r"^vmware_service_get_hv_data\(\) the answer of the VMware service is larger than"
                          r" \d+ bytes \(\"VMwareCacheSize\"\)$"))

    # a failed login leaves the type unknown: every update tries "SessionManager" again
    wait_for(lambda: len(fake.bodies("/password/sdk", "Login")) >= 2, 60, "a second update")
    assert all("<ns0:_this type=\"SessionManager\">SessionManager</ns0:_this>" in b
               for b in fake.bodies("/password/sdk", "Login"))
    # the event collector goes even when its events could not be read
    assert len(fake.bodies("/events/sdk", "DestroyCollector")) >= 1
    # the collector went on: the good service had its updates all along
    assert len(fake.bodies("/good/sdk", "CreateCollectorForEvents")) >= 1


def fake_closed_port():
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def test_performance_faults(make_server, db, fakes, tmp_path):
    """A performance update that fails keeps the values of the last one that did not; a
    fault answer of the query is a failure too."""
    fake = start_fake(fakes)
    state = {"fail": False}
    url = fake.service("/perf/sdk", password=PASSWORD, answers={
        "QueryPerf": lambda body: ("fault", "perf is down") if state["fail"] else None})
    seed(db, {1: (key("hv.network.in", url, "hv-uuid-host-1"), UINT),
              2: (key("vm.perfcounter", url, "inst-vm-1", "cpu/usage[average]"), UINT)})
    s = make_server(CONFIG + "StartVMwareCollectors=1\n")
    s.start()

    assert value_of(db, 1, UINT) == str(int(sample(148, "")) * 1024)
    # the counter an item asked for is collected from the next update on
    wait_for(lambda: "<ns0:counterId>2</ns0:counterId>" in fake.bodies("/perf/sdk", "QueryPerf")[-1], 60,
             "the new counter in the query")
    assert value_of(db, 2, UINT) == sample(2, "")

    state["fail"] = True
    s.wait_log('cannot update performance statistics of vmware service "%s": perf is down' % url, 60)
    before = len(history(db, 1, UINT))
    wait_for(lambda: len(history(db, 1, UINT)) > before + 2, 30, "values after the failed update")
    assert {r[2] for r in history(db, 1, UINT)} == {str(int(sample(148, "")) * 1024)}
    assert item_state(db, 1) == (0, "")


def test_intervals_and_memory(make_server, db, fakes, tmp_path):
    """Full updates every VMwareFrequency seconds after the end of the last one, performance
    updates every VMwarePerfFrequency; the cache's memory figures as the internal items see
    them."""
    fake = start_fake(fakes)
    url = fake.service("/iv/sdk", password=PASSWORD, answers={
        # a full update takes a second: the next one is due ten seconds after its end
        "DestroyCollector": lambda body: (time.sleep(1), None)[1]})
    seed(db, {1: (key("version", url), STR)})
    sql = ""
    for n, mode in enumerate(("total", "used", "free", "pfree", "pused")):
        sql += ("insert into items (itemid,hostid,type,name,key_,value_type,delay,history,trends,status) values"
                " (%d,%d,5,'m','vorlan[vmware,buffer,%s]',%d,1,90,365,0);"
                % (10 + n, HOST, mode, FLOAT if mode.startswith("p") else UINT))
    vrl_db.run_sql(sql, db)
    s = make_server(CONFIG + "StartVMwareCollectors=1\nVMwareCacheSize=1M\n")
    s.start()

    wait_for(lambda: len(fake.times("/iv/sdk", "CreateCollectorForEvents")) >= 3, 60, "three full updates")
    ends = fake.times("/iv/sdk", "DestroyCollector")
    collectors = fake.times("/iv/sdk", "CreateCollectorForEvents")
    for end, start in zip(ends, collectors[1:]):
        # an update ends a second after its collector's destruction was asked; the next
        # one begins ten seconds after that end, not ten seconds after the last begin.  The
        # collector keeps whole seconds: counted from the end, the next begin comes later
        # than ten seconds after the request (from a begin it would come before)
        assert 10.0 < start - end <= 17.5
    perf = fake.times("/iv/sdk", "QueryPerf")
    assert len(perf) >= 2
    for a, b in zip(perf, perf[1:]):
        # due by whole seconds: the first late in its second, the next early in its own
        assert 9.0 < b - a <= 17.5

    total, used, free = (int(value_of(db, 10 + n, UINT)) for n in range(3))
    assert 900 * 1024 < total < 1024 * 1024
    assert used > 0 and free == total - used
    pfree, pused = float(value_of(db, 13, FLOAT)), float(value_of(db, 14, FLOAT))
    assert abs(pfree + pused - 100.0) < 0.01
    # the inventory in the cache: the used part grew once the first update was published
    value_of(db, 1, STR)
    wait_for(lambda: int(history(db, 11, UINT)[-1][2]) > 20000, 30, "the inventory in the cache")


def test_certificate_verification(make_server, db, fakes, tmp_path):
    """SSLVerifyVMware=1 (the default): a service whose certificate no system CA signed is
    refused with libcurl's error; one signed by a CA of the system's store is taken."""
    stranger = CA(tmp_path / "stranger", "stranger")
    trusted = CA(tmp_path / "trusted", "vrl-vmware-test-%d" % os.getpid())
    refused = start_fake(fakes, stranger.server_cert("fake", ["IP:127.0.0.1"]))
    taken = start_fake(fakes, trusted.server_cert("fake", ["IP:127.0.0.1"]))
    bad = refused.service("/a/sdk", password=PASSWORD)
    good = taken.service("/b/sdk", password=PASSWORD)
    seed(db, {1: (key("version", bad), STR), 2: (key("version", good), STR)})

    link = trust(trusted.crt)
    try:
        s = make_server(CONFIG + "StartVMwareCollectors=1\n")
        s.start()
        assert error_of(db, 1) == "SSL peer certificate or SSH remote key was not OK"
        assert value_of(db, 2, STR) == "6.7.0"
    finally:
        os.unlink(link)


def trust(crt):
    """Puts the CA into the system's certificate folder under its hash (OpenSSL looks
    certificates up there by hash); returns the link to remove."""
    require_root("a test CA in the system's certificate folder /etc/ssl/certs")
    h = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", crt], stdout=subprocess.PIPE,
                       check=True).stdout.decode().strip()
    for n in range(10):
        link = "/etc/ssl/certs/%s.%d" % (h, n)
        if not os.path.lexists(link):
            os.symlink(crt, link)
            return link
    raise RuntimeError("no free hash link for the test CA")


def test_simulator_verified(make_server, db, fakes, tmp_path):
    """The simulator with a 2048-bit certificate of a CA that the system trusts, verified."""
    ca = CA(tmp_path / "ca", "vrl-vcsim-test-%d" % os.getpid())
    sim = Vcsim(tmp_path / "vcsim", cert=ca.server_cert("vcsim", ["IP:127.0.0.1"]))
    link = trust(ca.crt)
    try:
        sim.start()
        vrl_db.run_sql(host_sql(HOST, "vmware host") +
                       vmware_item_sql(1, key("version", sim.url), STR, username="user", password="pass"), db)
        s = make_server(CONFIG + "StartVMwareCollectors=1\n")
        s.start()
        assert value_of(db, 1, STR) == sim.inventory["version"]
    finally:
        sim.stop()
        os.unlink(link)
