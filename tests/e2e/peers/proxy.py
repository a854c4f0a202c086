#!/usr/bin/python3
"""Proxy peers of the server: an active proxy that connects to the listening port and a
passive proxy that the proxy pollers connect to.

ActiveProxy speaks the requests of an active proxy ("proxy config", "history data",
"discovery data", "auto registration", "host availability", "proxy heartbeat"), framed
JSON, one request per connection, in the clear or with a pre-shared key through
openssl s_client (Python's ssl has no PSK).

PassiveProxy listens on loopback and answers the requests of a proxy poller the way a
passive proxy does: it takes the configuration it is sent ("proxy config"), answers
"host availability", "history data", "discovery data" and "auto registration" with what
the test queued (at most 1000 records a message), and counts records as delivered only
when the server's acknowledgement arrives; records that were not acknowledged are sent
again.  Every request is logged with the connection it came on."""

import json
import os
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sender  # noqa: E402
from tcp_peer import TcpPeer  # noqa: E402

HEADER = b"VRLD\x01"
TABLES = ["globalmacro", "hosts", "interface", "hosts_templates", "hostmacro", "items", "drules", "dchecks",
          "regexps", "expressions", "groups", "config", "httptest", "httptestitem", "httpstep", "httpstepitem"]
# the fields of each table, record id first, as the schema flags them for proxies
FIELDS = {
    "globalmacro": "globalmacroid,macro,value",
    "hosts": "hostid,host,status,ipmi_authtype,ipmi_privilege,ipmi_username,ipmi_password,name,tls_connect,"
             "tls_accept,tls_issuer,tls_subject,tls_psk_identity,tls_psk",
    "interface": "interfaceid,hostid,main,type,useip,ip,dns,port,bulk",
    "hosts_templates": "hosttemplateid,hostid,templateid",
    "hostmacro": "hostmacroid,hostid,macro,value",
    "items": "itemid,type,snmp_community,snmp_oid,hostid,key_,delay,status,value_type,trapper_hosts,"
             "snmpv3_securityname,snmpv3_securitylevel,snmpv3_authpassphrase,snmpv3_privpassphrase,lastlogsize,"
             "logtimefmt,delay_flex,params,ipmi_sensor,data_type,authtype,username,password,publickey,privatekey,"
             "mtime,flags,interfaceid,port,snmpv3_authprotocol,snmpv3_privprotocol,snmpv3_contextname",
    "drules": "druleid,name,iprange,delay",
    "dchecks": "dcheckid,druleid,type,key_,snmp_community,ports,snmpv3_securityname,snmpv3_securitylevel,"
               "snmpv3_authpassphrase,snmpv3_privpassphrase,uniq,snmpv3_authprotocol,snmpv3_privprotocol,"
               "snmpv3_contextname",
    "regexps": "regexpid,name",
    "expressions": "expressionid,regexpid,expression,expression_type,exp_delimiter,case_sensitive",
    "groups": "groupid",
    "config": "configid,refresh_unsupported,discovery_groupid,snmptrap_logging",
    "httptest": "httptestid,name,delay,variables,agent,authentication,http_user,http_password,hostid,http_proxy,"
                "retries,ssl_cert_file,ssl_key_file,ssl_key_password,verify_peer,verify_host,headers",
    "httptestitem": "httptestitemid,httptestid,itemid,type",
    "httpstep": "httpstepid,httptestid,name,no,url,timeout,posts,required,status_codes,variables,follow_redirects,"
                "retrieve_mode,headers",
    "httpstepitem": "httpstepitemid,httpstepid,itemid,type",
}
RECORDS_MAX = 1000


def dumps(obj):
    return json.dumps(obj, separators=(",", ":")).encode()


def read_frame(sock):
    """One framed message from a socket (None when the peer closed first)."""
    head = b""
    while len(head) < 13:
        chunk = sock.recv(13 - len(head))
        if not chunk:
            return None
        head += chunk
    if not head.startswith(HEADER):
        raise ValueError("not a frame: %r" % head)
    (length,) = struct.unpack("<Q", head[5:13])
    data = bytearray()
    while len(data) < length:
        chunk = sock.recv(min(1 << 20, length - len(data)))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def tables(config):
    """{table: [row dicts]} of a configuration object."""
    out = {}
    for name, table in config.items():
        out[name] = [dict(zip(table["fields"], row)) for row in table["data"]]
    return out


# ---- the active proxy ---------------------------------------------------------------------

class ActiveProxy:
    def __init__(self, port, name, psk_identity=None, psk=None, host="127.0.0.1", timeout=60.0):
        self.port = port
        self.name = name
        self.psk_identity = psk_identity
        self.psk = psk
        self.host = host
        self.timeout = timeout

    def exchange(self, data):
        """Sends one framed message; returns the raw bytes the server sent until it closed."""
        if self.psk is None:
            return sender.exchange(sender.frame(data), self.host, self.port, self.timeout)
        p = subprocess.run(["openssl", "s_client", "-connect", "%s:%d" % (self.host, self.port), "-tls1_2",
                            "-psk_identity", self.psk_identity, "-psk", self.psk, "-cipher", "PSK-AES128-CBC-SHA",
                            "-quiet", "-ign_eof"],
                           input=sender.frame(data), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=self.timeout)
        return p.stdout

    def request(self, request, **body):
        """Sends {"request":..., "host":<name>, ...}; returns the decoded JSON reply, or None
        when the server sent nothing."""
        msg = {"request": request}
        if self.name is not None:
            msg["host"] = self.name
        msg.update(body)
        raw = self.exchange(dumps(msg))
        if not raw:
            return None
        return json.loads(sender.unframe(raw))

    def config(self):
        return self.request("proxy config")

    def history(self, records, clock=None, ns=0):
        return self.request("history data", data=records, clock=int(time.time()) if clock is None else clock, ns=ns)

    def discovery(self, records, clock=None):
        return self.request("discovery data", data=records, clock=int(time.time()) if clock is None else clock)

    def autoregistration(self, records, clock=None):
        return self.request("auto registration", data=records, clock=int(time.time()) if clock is None else clock)

    def availability(self, records):
        return self.request("host availability", data=records)

    def heartbeat(self):
        return self.request("proxy heartbeat")


# ---- the passive proxy --------------------------------------------------------------------

class PassiveProxy(TcpPeer):
    """A passive proxy on a free loopback port.

    The test queues records with add_history(), add_discovery(), add_autoregistration()
    and sets availability; answers may be replaced per request name with script(name,
    reply) where reply is bytes sent as they are ("" framed for an empty answer, None to
    close without answering).  requests holds (connection number, request object) in
    order; delivered holds the history records the server acknowledged."""

    def __init__(self, config_reply=b'{"response":"success"}'):
        self.lock = threading.Lock()
        self.requests = []
        self.configs = []
        self.acks = []
        self.connections = 0
        self.config_reply = config_reply
        self.pending = {"history data": [], "discovery data": [], "auto registration": []}
        self.delivered = {"history data": [], "discovery data": [], "auto registration": []}
        # one answer of a kind at a time, from taking the records to reading the
        # acknowledgement: the poller asks again at once after a full answer, and its
        # next connection can be served before this side has read the last
        # acknowledgement; without this both would send and count the same records
        self.in_flight = {name: threading.Lock() for name in self.pending}
        self.availability = []
        self.scripted = {}
        self.once = set()
        self.clock_offset = 0
        self.ack_timeout = 600.0
        super().__init__()

    # the test's side

    def add_history(self, records):
        with self.lock:
            self.pending["history data"].extend(records)

    def add_discovery(self, records):
        with self.lock:
            self.pending["discovery data"].extend(records)

    def add_autoregistration(self, records):
        with self.lock:
            self.pending["auto registration"].extend(records)

    def script(self, request, reply, once=False):
        """With once the reply stands in front of the queued records until the server
        acknowledges it, as the head of a real proxy's backlog does."""
        with self.lock:
            self.scripted[request] = reply
            if once:
                self.once.add(request)
            else:
                self.once.discard(request)

    def request_names(self):
        with self.lock:
            return [r.get("request") for _, r in self.requests]

    def wait_requests(self, predicate, timeout=30.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                names = [r.get("request") for _, r in self.requests]
            if predicate(names):
                return names
            time.sleep(0.05)
        raise AssertionError("the proxy poller did not ask as expected: %r" % self.request_names())

    # the poller's side

    def serve(self, conn):
        with conn:
            conn.settimeout(60)
            try:
                data = read_frame(conn)
            except (OSError, ValueError):
                return
            if data is None:
                return
            request = json.loads(data)
            name = request.get("request")
            with self.lock:
                self.connections += 1
                self.requests.append((self.connections, request))
                scripted = self.scripted.get(name, False)
            if scripted is not False:
                if scripted is not None:
                    conn.sendall(sender.frame(scripted) if not scripted.startswith(HEADER) else scripted)
                    conn.settimeout(10)
                    try:
                        ack = read_frame(conn)
                    except OSError:
                        return
                    self._record_ack(name, ack)
                    if ack is not None and json.loads(ack) == {"response": "success"}:
                        with self.lock:
                            if name in self.once and self.scripted.get(name) is scripted:
                                del self.scripted[name]
                                self.once.discard(name)
                return
            if name == "proxy config":
                with self.lock:
                    self.configs.append(request.get("data"))
                conn.sendall(sender.frame(self.config_reply))
                return
            if name == "host availability":
                with self.lock:
                    answer = {"data": list(self.availability)}
                self._answer(conn, name, answer, [])
                return
            if name in self.pending:
                with self.in_flight[name]:
                    with self.lock:
                        batch = self.pending[name][:RECORDS_MAX]
                    now = int(time.time()) + self.clock_offset
                    answer = {"data": batch, "clock": now}
                    if name == "history data":
                        answer["ns"] = 0
                    self._answer(conn, name, answer, batch)

    def _record_ack(self, name, ack):
        with self.lock:
            self.acks.append((name, ack))

    def _answer(self, conn, name, answer, batch):
        conn.sendall(sender.frame(dumps(answer)))
        conn.settimeout(self.ack_timeout)
        try:
            ack = read_frame(conn)
        except OSError:
            ack = None
        self._record_ack(name, ack)
        if ack is not None and json.loads(ack) == {"response": "success"}:
            with self.lock:
                # records are dropped only once the server has them
                if name in self.pending:
                    del self.pending[name][:len(batch)]
                    self.delivered[name].extend(batch)
