"""A scripted vSphere service for what the simulator cannot show: the exact bytes of every
request, faults in chosen steps, answers that are not XML, too large, too slow or never
end, paging tokens, "-1" samples and events with chosen keys and times.

One HTTPS (or plain HTTP) server in a thread of the test process serves many services,
one per URL path ("/a/sdk", "/b/sdk", ...): Fake.service(path, **options) gives each its
own small inventory (a vCenter server with two hosts, a cluster and one machine per host,
or a stand-alone host) and its own changes to the script.  Every request is recorded
(time, path, SOAPAction and Content-Type headers, body) for the tests to compare.

Options of a service (all optional):
  esx           a stand-alone host: login on "SessionManager" refused as not authenticated
  password      the one password the login takes (a wrong one answers a login fault)
  answers       {request element (or "Login:<session manager>"): answer}, where an answer is
                the bytes of a whole HTTP body, ("fault", text) for a SOAP fault (text None:
                a fault without faultstring), ("slow", seconds) for an answer that comes
                that late, ("endless",) for one that never ends, ("huge", bytes) for one of
                that size, or a callable(body) -> one of these or None for the usual
                answer; "*" stands for every request
  refresh       {entity id: refresh rate text or None (no refreshRate element)}
  samples       {entity id: {(counter id, instance): value text}} replacing the computed ones
  events        [(key text, message or None, createdTime or None)]
"""

import http.server
import re
import socket
import ssl
import threading
import time

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>')

# the counters of the fake's table: path -> id (one row has a key that is not a number)
COUNTERS = {
    "cpu/ready[summation]": 12, "cpu/usage[average]": 2, "net/packetsRx[summation]": 146,
    "net/packetsTx[summation]": 147, "net/received[average]": 148, "net/transmitted[average]": 149,
    "virtualDisk/numberReadAveraged[average]": 171, "virtualDisk/numberWriteAveraged[average]": 172,
    "virtualDisk/read[average]": 173, "virtualDisk/write[average]": 174,
    "datastore/totalReadLatency[average]": 182, "datastore/totalWriteLatency[average]": 183,
}

EVENTS = [("5", "event five", "2015-03-04T10:20:30.123Z"), ("7", "event seven", "2015-03-04T10:20:32.5Z"),
          ("6", "event six <&> 'q' \\b", "2015-03-04T10:20:31.000Z"), ("x", "not a key", None),
          ("8", None, "2015-03-04T10:20:33.0Z")]


def envelope(inner):
    return (ENVELOPE % inner).encode()


def fault(text):
    string = "" if text is None else "<faultstring>%s</faultstring>" % escape(text)
    return envelope('<soapenv:Fault><faultcode>ServerFaultCode</faultcode>%s<detail/></soapenv:Fault>' % string)


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def sample(counter_id, instance):
    return str(counter_id * 100 + len(instance))


class Service:
    def __init__(self, path, esx=False, password="pass", answers=None, refresh=None, samples=None, events=None):
        self.path = path
        self.esx = esx
        self.password = password
        self.answers = dict(answers or {})
        self.refresh = dict(refresh or {})
        self.samples = dict(samples or {})
        self.events = EVENTS if events is None else events
        self.hosts = ["ha-host"] if esx else ["host-1", "host-2"]

    # ---- the inventory ------------------------------------------------------------------

    def host_uuid(self, host):
        return "hv-uuid-" + host

    def vm_of(self, host):
        return "vm-" + host.split("-")[-1] if host != "ha-host" else "vm-1"

    def vm_uuid(self, vm):
        return ("bios-" if self.esx else "inst-") + vm

    def host_props(self, host):
        vm = self.vm_of(host)
        health = "unknown" if host == "host-2" else "green"
        parent = ('<propSet><name>parent</name><val type="ClusterComputeResource">c-1</val></propSet>'
                  if not self.esx else '<propSet><name>parent</name><val type="ComputeResource">cr-1</val></propSet>')
        return envelope(
            '<RetrievePropertiesResponse xmlns="urn:vim25"><returnval><obj type="HostSystem">%s</obj>'
            '<propSet><name>name</name><val>%s</val></propSet>'
            '<propSet><name>vm</name><val><ManagedObjectReference type="VirtualMachine">%s</ManagedObjectReference>'
            '</val></propSet>'
            '<propSet><name>summary.quickStats</name><val><overallCpuUsage>10</overallCpuUsage>'
            '<overallMemoryUsage>20</overallMemoryUsage><uptime>30</uptime></val></propSet>'
            '<propSet><name>summary.config</name><val><name>name of %s</name><product><fullName>Fake ESXi</fullName>'
            '<version>6.7.0</version></product></val></propSet>'
            '<propSet><name>summary.hardware</name><val><vendor>Fake</vendor><model>M1</model><uuid>%s</uuid>'
            '<memorySize>1024</memorySize><cpuModel>CPU</cpuModel><cpuMhz>2000</cpuMhz><numCpuCores>4</numCpuCores>'
            '<numCpuThreads>8</numCpuThreads></val></propSet>%s'
            '<propSet><name>datastore</name><val><ManagedObjectReference type="Datastore">ds-1</ManagedObjectReference>'
            '</val></propSet>'
            '<propSet><name>runtime.healthSystemRuntime.systemHealthInfo</name><val><numericSensorInfo>'
            '<name>VMware Rollup Health State</name><healthState><key>%s</key></healthState></numericSensorInfo>'
            '</val></propSet></returnval></RetrievePropertiesResponse>'
            % (host, host, vm, host, self.host_uuid(host), parent, health))

    def vm_props(self, vm):
        return envelope(
            '<RetrievePropertiesExResponse xmlns="urn:vim25"><returnval><objects><obj type="VirtualMachine">%s</obj>'
            '<propSet><name>config.hardware</name><val>'
            '<device xsi:type="VirtualIDEController"><key>200</key><busNumber>1</busNumber></device>'
            '<device xsi:type="ParaVirtualSCSIController"><key>1000</key><busNumber>0</busNumber>'
            '<scsiCtlrUnitNumber>7</scsiCtlrUnitNumber></device>'
            '<device xsi:type="VirtualDisk"><key>2000</key><deviceInfo><label>Hard disk 1</label></deviceInfo>'
            '<controllerKey>1000</controllerKey><unitNumber>0</unitNumber></device>'
            '<device xsi:type="VirtualDisk"><key>2001</key><deviceInfo><label>Hard disk 2</label></deviceInfo>'
            '<controllerKey>200</controllerKey><unitNumber>0</unitNumber></device>'
            '<device xsi:type="VirtualDisk"><key>2002</key><controllerKey>999</controllerKey>'
            '<unitNumber>0</unitNumber></device>'
            '<device xsi:type="VirtualVmxnet3"><key>4000</key><deviceInfo><label>Network adapter 1</label>'
            '</deviceInfo><macAddress>00:50:56:00:00:01</macAddress></device>'
            '<device xsi:type="VirtualE1000"><key>4001</key><macAddress>00:50:56:00:00:02</macAddress></device>'
            '</val></propSet>'
            '<propSet><name>config.uuid</name><val>bios-%s</val></propSet>'
            '<propSet><name>config.instanceUuid</name><val>inst-%s</val></propSet>'
            '<propSet><name>summary</name><val><config><name>machine %s</name><numCpu>2</numCpu>'
            '<memorySizeMB>512</memorySizeMB></config><runtime><powerState>suspended</powerState></runtime>'
            '<quickStats><balloonedMemory>3</balloonedMemory><uptimeSeconds>99</uptimeSeconds></quickStats>'
            '<storage><committed>1</committed><uncommitted>2</uncommitted><unshared>3</unshared></storage>'
            '</val></propSet>'
            '<propSet><name>guest</name><val><disk><diskPath>/</diskPath><capacity>1000</capacity>'
            '<freeSpace>400</freeSpace></disk><disk><diskPath>/empty</diskPath><capacity>0</capacity>'
            '<freeSpace>0</freeSpace></disk></val></propSet>'
            '</objects></returnval></RetrievePropertiesExResponse>' % (vm, vm, vm, vm))

    def instances(self, entity, counter_id):
        """The instances the fake reports for a counter of an entity."""
        path = next((p for p, i in COUNTERS.items() if i == counter_id), "")
        if entity.startswith("vm-"):
            if path.startswith("virtualDisk/"):
                return ["", "scsi0:0", "ide1:0"]
            if path.startswith("net/"):
                return ["", "4000", "4001"]
        elif path.startswith("datastore/"):
            return ["", "abc"]
        return [""]

    def query_perf(self, body):
        out = []
        for spec in re.findall(r"<ns0:querySpec>(.*?)</ns0:querySpec>", body):
            etype, eid = re.search(r'<ns0:entity type="([^"]*)">([^<]*)</ns0:entity>', spec).groups()
            series = ""
            for cid in re.findall(r"<ns0:counterId>(\d+)</ns0:counterId>", spec):
                cid = int(cid)
                for inst in self.instances(eid, cid):
                    value = self.samples.get(eid, {}).get((cid, inst), sample(cid, inst))
                    if value is None:
                        continue
                    ident = "<counterId>%d</counterId>" % cid + ("<instance>%s</instance>" % inst if inst else "")
                    series += "<value><id>%s</id><value>%s</value></value>" % (ident, value)
            out.append('<returnval><entity type="%s">%s</entity>%s</returnval>' % (etype, eid, series))
        return envelope('<QueryPerfResponse xmlns="urn:vim25">%s</QueryPerfResponse>' % "".join(out))

    def counter_table(self):
        rows = ""
        for path, cid in COUNTERS.items():
            group, rest = path.split("/")
            name, rollup = rest[:-1].split("[")
            rows += ("<PerfCounterInfo><key>%d</key><nameInfo><key>%s</key></nameInfo><groupInfo><key>%s</key>"
                     "</groupInfo><rollupType>%s</rollupType></PerfCounterInfo>" % (cid, name, group, rollup))
        rows += ("<PerfCounterInfo><key>x1</key><nameInfo><key>bad</key></nameInfo><groupInfo><key>cpu</key>"
                 "</groupInfo><rollupType>none</rollupType></PerfCounterInfo>")
        return envelope('<RetrievePropertiesResponse xmlns="urn:vim25"><returnval><obj type="PerformanceManager">'
                        'PerfMgr</obj><propSet><name>perfCounter</name><val>%s</val></propSet></returnval>'
                        '</RetrievePropertiesResponse>' % rows)

    def events_answer(self):
        events = ""
        for k, message, created in self.events:
            events += "<Event><key>%s</key>" % k
            if created is not None:
                events += "<createdTime>%s</createdTime>" % created
            if message is not None:
                events += "<fullFormattedMessage>%s</fullFormattedMessage>" % escape(message)
            events += "</Event>"
        return envelope('<RetrievePropertiesExResponse xmlns="urn:vim25"><returnval><objects>'
                        '<obj type="EventHistoryCollector">session[s1]c1</obj><propSet><name>latestPage</name>'
                        '<val>%s</val></propSet></objects></returnval></RetrievePropertiesExResponse>' % events)

    # ---- the script ---------------------------------------------------------------------

    def answer(self, body):
        """The answer to one request body: bytes, or one of the special tuples."""
        m = re.search(r"<ns1:Body><ns0:(\w+)", body)
        name = m.group(1) if m else ""
        this = re.search(r"<ns0:_this[^>]*>([^<]*)</ns0:_this>", body)
        this = this.group(1) if this else ""
        for k in (name + ":" + this, name, "*"):
            if k in self.answers:
                a = self.answers[k]
                a = a(body) if callable(a) else a
                if a is not None:
                    return a

        if name == "Login":
            password = re.search(r"<ns0:password>(.*?)</ns0:password>", body).group(1)
            if self.esx and this == "SessionManager":
                return envelope('<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>The session is'
                                ' not authenticated.</faultstring><detail><NotAuthenticatedFault xmlns="urn:vim25">'
                                '<object type="SessionManager">SessionManager</object><privilegeId>System.View'
                                '</privilegeId></NotAuthenticatedFault></detail></soapenv:Fault>')
            if password != escape(self.password).replace("'", "&apos;"):
                return fault("Cannot complete login due to an incorrect user name or password.")
            return envelope('<LoginResponse xmlns="urn:vim25"><returnval><key>secret-session</key></returnval>'
                            '</LoginResponse>')
        if name == "RetrieveServiceContent":
            return envelope('<RetrieveServiceContentResponse xmlns="urn:vim25"><returnval><about><fullName>Fake vCenter'
                            ' 6.7</fullName><version>6.7.0</version></about></returnval>'
                            '</RetrieveServiceContentResponse>')
        if name == "RetrieveProperties" and "<ns0:type>PerformanceManager</ns0:type>" in body:
            return self.counter_table()
        if name == "RetrieveProperties" and "<ns0:type>HostSystem</ns0:type>" in body:
            host = re.search(r'<ns0:obj type="HostSystem">([^<]*)</ns0:obj>', body).group(1)
            return self.host_props(host) if host in self.hosts else fault("no such host")
        if name == "RetrievePropertiesEx" and "<ns0:propSet><ns0:type>HostSystem</ns0:type>" in body:
            return envelope('<RetrievePropertiesExResponse xmlns="urn:vim25"><returnval><token>t&amp;1</token>'
                            '<objects><obj type="HostSystem">host-1</obj></objects></returnval>'
                            '</RetrievePropertiesExResponse>')
        if name == "ContinueRetrievePropertiesEx":
            return envelope('<ContinueRetrievePropertiesExResponse xmlns="urn:vim25"><returnval><objects>'
                            '<obj type="HostSystem">host-2</obj></objects></returnval>'
                            '</ContinueRetrievePropertiesExResponse>')
        if name == "RetrievePropertiesEx" and "<ns0:type>Datastore</ns0:type>" in body:
            return envelope('<RetrievePropertiesExResponse xmlns="urn:vim25"><returnval><objects>'
                            '<obj type="Datastore">ds-1</obj><propSet><name>summary</name><val><name>DS1</name>'
                            '<url>ds:///vmfs/volumes/abc/</url></val></propSet></objects></returnval>'
                            '</RetrievePropertiesExResponse>')
        if name == "RetrievePropertiesEx" and "<ns0:type>VirtualMachine</ns0:type>" in body:
            vm = re.search(r'<ns0:obj type="VirtualMachine">([^<]*)</ns0:obj>', body).group(1)
            return self.vm_props(vm)
        if name == "CreateCollectorForEvents":
            return envelope('<CreateCollectorForEventsResponse xmlns="urn:vim25"><returnval type='
                            '"EventHistoryCollector">session[s1]c1</returnval></CreateCollectorForEventsResponse>')
        if name == "RetrievePropertiesEx" and "EventHistoryCollector" in body:
            return self.events_answer()
        if name == "DestroyCollector":
            return envelope('<DestroyCollectorResponse xmlns="urn:vim25"></DestroyCollectorResponse>')
        if name == "RetrievePropertiesEx" and "Folder" in body and "ClusterComputeResource" in body:
            return envelope('<RetrievePropertiesExResponse xmlns="urn:vim25"><returnval><objects>'
                            '<obj type="ClusterComputeResource">c-1</obj><propSet><name>name</name><val>C1</val>'
                            '</propSet></objects></returnval></RetrievePropertiesExResponse>')
        if name == "RetrievePropertiesEx" and "ClusterComputeResource" in body:
            return envelope('<RetrievePropertiesExResponse xmlns="urn:vim25"><returnval><objects>'
                            '<obj type="ClusterComputeResource">c-1</obj><propSet><name>summary</name><val>'
                            '<overallStatus>yellow</overallStatus></val></propSet></objects></returnval>'
                            '</RetrievePropertiesExResponse>')
        if name == "QueryPerfProviderSummary":
            eid = re.search(r"<ns0:entity[^>]*>([^<]*)</ns0:entity>", body).group(1)
            rate = self.refresh.get(eid, "20")
            element = "" if rate is None else "<refreshRate>%s</refreshRate>" % rate
            return envelope('<QueryPerfProviderSummaryResponse xmlns="urn:vim25"><returnval><entity>%s</entity>%s'
                            '</returnval></QueryPerfProviderSummaryResponse>' % (eid, element))
        if name == "QueryPerf":
            return self.query_perf(body)
        return fault("unexpected request " + name)


class Fake:
    def __init__(self, cert=None):
        self.services = {}
        self.requests = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode("utf-8", "replace")
                with fake.lock:
                    fake.requests.append({"time": time.time(), "path": self.path, "body": body,
                                          "soapaction": self.headers.get("Soapaction"),
                                          "content_type": self.headers.get("Content-Type")})
                service = fake.services.get(self.path)
                answer = service.answer(body) if service else fault("no such service")
                if isinstance(answer, tuple):
                    kind = answer[0]
                    if kind == "fault":
                        answer = fault(answer[1])
                    elif kind == "slow":
                        fake.stopping.wait(answer[1])
                        answer = envelope("<slow/>")
                    elif kind == "endless":
                        self.endless()
                        return
                    elif kind == "huge":
                        self.huge(answer[1])
                        return
                self.send_response(200)
                self.send_header("Content-Type", "text/xml; charset=utf-8")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def endless(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/xml; charset=utf-8")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                chunk = b"<x>" + b"a" * 100 + b"</x>"
                try:
                    while not fake.stopping.is_set():
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                        self.wfile.flush()
                        fake.stopping.wait(0.05)
                except OSError:
                    pass
                self.close_connection = True

            def huge(self, size):
                self.send_response(200)
                self.send_header("Content-Type", "text/xml; charset=utf-8")
                self.send_header("Content-Length", str(size))
                self.end_headers()
                block = b"<a>" + b"x" * 65529 + b"</a>"
                sent = 0
                try:
                    while sent < size:
                        part = block[:size - sent]
                        self.wfile.write(part)
                        sent += len(part)
                except OSError:
                    pass
                self.close_connection = True

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def get_request(self):
                sock, addr = self.socket.accept()
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return sock, addr

        self.server = Server(("127.0.0.1", 0), Handler)
        self.scheme = "http"
        if cert is not None:
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(*cert)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
            self.scheme = "https"
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()

    def service(self, path, **options):
        """Adds a service at the path; returns its URL."""
        self.services[path] = Service(path, **options)
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.port, path)

    def bodies(self, path, element=None):
        """The bodies of the requests to a service (with the request element only those)."""
        with self.lock:
            return [r["body"] for r in self.requests if r["path"] == path and
                    (element is None or re.search("<ns1:Body><ns0:%s[ >/]" % element, r["body"]))]

    def times(self, path, element):
        with self.lock:
            return [r["time"] for r in self.requests if r["path"] == path and
                    re.search("<ns1:Body><ns0:%s[ >/]" % element, r["body"])]
