"""Passive proxies polled by the proxy poller: the request sequence on connections of
their own, the configuration pushed, data pulled again while answers are full, the
port macro, empty, refused and broken answers, the title and the last access, and a
database outage while the poller pulls values.  The peer is the listening Python
passive proxy of peers/proxy.py against the real server and its own database."""

import json
import os
import re
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import proxy  # noqa: E402
import vrl_server  # noqa: E402
from proxy import TABLES, PassiveProxy  # noqa: E402
from sender import record  # noqa: E402
from vrl_daemon import private_db  # noqa: E402,F401

SEQUENCE = ["proxy config", "host availability", "history data", "discovery data", "auto registration"]
CONF = "StartProxyPollers=1\nProxyConfigFrequency=1\nProxyDataFrequency=1\n"

_ids = iter(range(1000, 100000, 100))


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    s = vrl_server.Server(tmp_path_factory.mktemp("proxy_passive"),
                          vrl_server.vrl_db.unique_name("e2e_proxy_pas"), extra_conf=CONF)
    s.create_database()
    s.start()
    yield s
    rc = s.stop()
    s.drop_database()
    assert rc == 0


@pytest.fixture
def peers():
    made = []
    yield made
    for p in made:
        p.stop()


class Site:
    """A passive proxy row with one monitored host and a trapper item behind it."""

    def __init__(self, srv, peer, port=None, name=None):
        base = next(_ids)
        self.proxyid, self.hostid, self.itemid = base, base + 1, base + 2
        self.name = name or "pp%d" % base
        self.host = "ph%d" % base
        srv.sql("insert into hosts (hostid,host,name,status) values (%d,'%s','%s',6);"
                "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
                " (%d,%d,1,0,1,'127.0.0.1','','%s');"
                "insert into hosts (hostid,host,name,status,proxy_hostid) values (%d,'%s','%s',0,%d);"
                "insert into items (itemid,hostid,type,name,key_,value_type,delay) values (%d,%d,2,'t','t',3,0);"
                % (self.proxyid, self.name, self.name, base + 3, self.proxyid,
                   port if port is not None else peer.port, self.hostid, self.host, self.host, self.proxyid,
                   self.itemid, self.hostid))

    def lastaccess(self, srv):
        return int(srv.sql("select lastaccess from hosts where hostid=%d" % self.proxyid)[0][0])

    def remove(self, srv):
        """Takes the proxy out of the poller's queue, so that its peer may stop."""
        srv.sql("update hosts set status=5 where hostid=%d" % self.proxyid)
        srv.reload_config()


def start_site(srv, peers, port=None, **kw):
    peer = PassiveProxy(**kw)
    peers.append(peer)
    site = Site(srv, peer, port)
    return peer, site


def passes(names):
    """The requests split into passes (each begins with the configuration push)."""
    out = []
    for name in names:
        if name == "proxy config" or not out:
            out.append([])
        out[-1].append(name)
    return out


def test_request_sequence(srv, peers):
    peer, site = start_site(srv, peers)
    now = int(time.time())
    # the proxy's clock is an hour behind the server's
    peer.clock_offset = -3600
    peer.add_history([record(site.host, "t", str(i), clock=now - 3600 - 10 + i, ns=0) for i in range(3)])
    srv.reload_config()

    names = peer.wait_requests(lambda n: len(passes(n)) >= 3)
    for p in passes(names)[:2]:
        assert p == SEQUENCE
    # every request on a connection of its own, every data answer acknowledged
    assert peer.connections == len(peer.requests)
    assert all(ack is not None and json.loads(ack) == {"response": "success"} for _, ack in peer.acks)

    config = peer.configs[0]
    assert list(config) == TABLES
    assert [h["host"] for h in proxy.tables(config)["hosts"]] == [site.host]
    assert [i["itemid"] for i in proxy.tables(config)["items"]] == [site.itemid]

    rows = srv.wait_history(site.itemid, 3)
    assert [v for _, _, v in rows] == ["0", "1", "2"]
    assert all(abs(c - (now - 10 + int(v))) <= 2 for c, _, v in rows)
    assert srv.log_has('sending configuration data to proxy "%s" at "127.0.0.1", datalen ' % site.name)

    vrl_server_wait(lambda: site.lastaccess(srv) >= now)
    titles = [t for t in srv.pids().values() if ": proxy poller #1 [" in t]
    assert len(titles) == 1
    assert re.search(r": proxy poller #1 \[exchanged data with \d+ proxies in \d+\.\d{6} sec, "
                     r"(idle \d+ sec|exchanging data)\]$", titles[0]), titles[0]
    site.remove(srv)


def vrl_server_wait(predicate, timeout=20.0):
    deadline = time.time() + timeout
    while not predicate():
        assert time.time() < deadline, "timed out"
        time.sleep(0.1)


@pytest.mark.parametrize("count,history_requests", [(999, 1), (1000, 2), (2500, 3)])
def test_full_answers_are_followed_by_more(srv, peers, count, history_requests):
    peer, site = start_site(srv, peers)
    now = int(time.time())
    peer.add_history([record(site.host, "t", str(i), clock=now - count + i, ns=0) for i in range(count)])
    srv.reload_config()

    names = peer.wait_requests(lambda n: len(passes(n)) >= 2)
    first = passes(names)[0]
    assert first == SEQUENCE[:2] + ["history data"] * history_requests + SEQUENCE[3:]
    rows = srv.wait_history(site.itemid, count)
    assert sorted(int(v) for _, _, v in rows) == list(range(count))
    site.remove(srv)


def test_answers_that_stay_full_do_not_hold_the_poller(srv, peers):
    """A proxy whose history answers stay full (it never drops what it sent) is asked at
    most 100 times in a pass; the other proxies are served between its passes."""
    stuck, stuck_site = start_site(srv, peers)
    now = int(time.time())
    # records of a host nobody monitors: taken and acknowledged, never stored
    stuck.script("history data", proxy.dumps({"data": [record("nohost", "t", "1", clock=now)] * 1000,
                                              "clock": now, "ns": 0}))
    other, other_site = start_site(srv, peers)
    other.add_history([record(other_site.host, "t", "5", clock=now)])
    srv.reload_config()

    vrl_server_wait(lambda: other.delivered["history data"], timeout=60)
    names = stuck.wait_requests(lambda n: len(passes(n)) >= 2, timeout=120)
    assert passes(names)[0] == SEQUENCE[:2] + ["history data"] * 100 + SEQUENCE[3:]
    assert [v for _, _, v in srv.wait_history(other_site.itemid, 1)] == ["5"]
    stuck_site.remove(srv)
    other_site.remove(srv)


def test_port_macro(srv, peers):
    peer = PassiveProxy()
    peers.append(peer)
    srv.sql("insert into globalmacro (globalmacroid,macro,value) values (%d,'{$PPORT}','%d'),"
            "(%d,'{$PTEXT}','abc')" % (next(_ids), peer.port, next(_ids)))
    good = Site(srv, peer, port="{$PPORT}")
    bad = Site(srv, peer, port="{$PTEXT}")
    srv.reload_config()

    names = peer.wait_requests(lambda n: len(passes(n)) >= 2)
    assert passes(names)[0] == SEQUENCE
    assert srv.log_has('invalid proxy "%s" port: "abc"' % bad.name)
    vrl_server_wait(lambda: good.lastaccess(srv) > 0)
    # the bad one never connected: every connection was the good one's
    assert all(proxy.tables(c)["hosts"][0]["host"] == good.host for c in peer.configs)
    assert bad.lastaccess(srv) == 0
    good.remove(srv)
    bad.remove(srv)


def test_empty_and_refused_answers(srv, peers):
    empty, empty_site = start_site(srv, peers)
    empty.script("host availability", b"")
    refused, refused_site = start_site(srv, peers, config_reply=b'{"response":"failed","info":"x"}')
    srv.reload_config()

    empty.wait_requests(lambda n: n.count("host availability") >= 2)
    refused.wait_requests(lambda n: n.count("proxy config") >= 2)
    assert srv.log_has('proxy "%s" at "127.0.0.1" returned no host availability data: check allowed connection'
                       ' types and access rights' % empty_site.name)
    assert srv.log_has('cannot send configuration data to proxy "%s" at "127.0.0.1": x' % refused_site.name)
    # nothing more in those passes, and no contact noted
    assert set(empty.request_names()) == {"proxy config", "host availability"}
    assert set(refused.request_names()) == {"proxy config"}
    assert empty_site.lastaccess(srv) == 0 and refused_site.lastaccess(srv) == 0
    empty_site.remove(srv)
    refused_site.remove(srv)


# (kind, answer that can never be applied, reason in the warning); the records queued
# behind it must come once it is acknowledged
UNUSABLE = [
    ("history data", b"not json", None),
    ("history data", {"clock": 1, "ns": 0}, 'no "data" list'),
    ("history data", {"data": {"host": "h", "key": "t", "value": "1"}, "clock": 1, "ns": 0},
     '"data" is not an array'),
    ("history data", {"data": ["RECORD", 5], "clock": 1, "ns": 0}, "a record is not an object"),
    ("discovery data", {"data": [{"clock": 1, "drule": 1, "type": -1, "dcheck": "", "ip": "127.0.0.1"}]},
     'no "clock"'),
    ("discovery data", {"data": "x", "clock": 1}, '"data" is not an array'),
    ("auto registration", {"data": [[1]], "clock": 1}, "a record is not an object"),
    ("host availability", {"data": 5}, '"data" is not an array'),
]
KIND_NAMES = {"history data": "history", "discovery data": "discovery", "auto registration": "auto registration",
              "host availability": "host availability"}


def test_unusable_answers_are_acknowledged(srv, peers):
    """An answer that can never be applied is acknowledged once with one warning that
    names the proxy and the reason, nothing of it is stored, and the records behind it
    follow; the other kinds of the pass are still asked for."""
    cases = []
    now = int(time.time())
    for kind, answer, reason in UNUSABLE:
        peer, site = start_site(srv, peers)
        if isinstance(answer, dict):
            answer = json.loads(json.dumps(answer).replace('"RECORD"', json.dumps(
                record(site.host, "t", "7", clock=now))))
            answer = proxy.dumps(answer)
        peer.script(kind, answer, once=True)
        behind = None
        if kind == "history data":
            behind = record(site.host, "t", "8", clock=now)
            peer.add_history([behind])
        elif kind == "discovery data":
            behind = {"clock": now, "drule": 1, "type": -1, "dcheck": "", "ip": "127.0.0.9"}
            peer.add_discovery([behind])
        elif kind == "auto registration":
            behind = {"clock": now, "host": "pa%d" % site.proxyid}
            peer.add_autoregistration([behind])
        cases.append((kind, reason, peer, site, behind))
    srv.reload_config()

    for kind, reason, peer, site, behind in cases:
        if behind is not None:
            vrl_server_wait(lambda: peer.delivered[kind] == [behind], timeout=30)
        else:
            peer.wait_requests(lambda n: n.count(kind) >= 2)
        prefix = 'proxy "%s" at "127.0.0.1" returned invalid %s data: ' % (site.name, KIND_NAMES[kind])
        suffix = "; the answer is acknowledged without being applied"
        assert srv.log_has(prefix)
        lines = [line for line in srv.log_lines() if prefix in line]
        assert len(lines) == 1, lines
        assert lines[0].endswith(suffix) and (reason is None or lines[0].endswith(reason + suffix)), lines[0]
        # the unusable answer ended its kind, and the kinds after it were still asked for
        assert passes(peer.request_names())[0] == SEQUENCE
        first = [ack for name, ack in peer.acks if name == kind][0]
        assert json.loads(first) == {"response": "success"}
    # the history values: the one queued behind is stored, the one inside the broken list is not
    for kind, reason, peer, site, behind in cases:
        if kind == "history data":
            rows = srv.wait_history(site.itemid, 1)
            assert [v for _, _, v in rows] == ["8"]
    for _, _, _, site, _ in cases:
        site.remove(srv)


def test_discovery_registration_and_availability(srv, peers):
    peer, site = start_site(srv, peers)
    druleid, dcheckid = next(_ids), next(_ids)
    srv.sql("insert into drules (druleid,proxy_hostid,name,iprange,delay,status) values (%d,%d,'pr%d','127.0.0.1',"
            "60,0);insert into dchecks (dcheckid,druleid,type,ports) values (%d,%d,8,'80')"
            % (druleid, site.proxyid, druleid, dcheckid, druleid))
    now = int(time.time())
    peer.availability = [{"hostid": site.hostid, "available": 2, "error": "down"}]
    peer.add_discovery([{"clock": now, "drule": druleid, "type": 8, "dcheck": dcheckid, "ip": "127.0.0.6",
                         "port": 80, "status": 0},
                        {"clock": now, "drule": druleid, "type": -1, "dcheck": "", "ip": "127.0.0.6", "status": 0}])
    peer.add_autoregistration([{"clock": now - 30, "host": "pagent%d" % site.proxyid, "ip": "127.0.0.6"}])
    srv.reload_config()

    vrl_server_wait(lambda: srv.sql("select count(*) from dservices where dcheckid=%d" % dcheckid)[0][0] == "1")
    vrl_server_wait(lambda: srv.sql("select count(*) from autoreg_host where proxy_hostid=%d" % site.proxyid)
                    [0][0] == "1")
    vrl_server_wait(lambda: srv.sql("select available,error from hosts where hostid=%d" % site.hostid)[0] ==
                    ("2", "down"))
    assert peer.pending["discovery data"] == [] and peer.pending["auto registration"] == []
    site.remove(srv)


# ---- the database goes away while values are pulled --------------------------------------------

def test_values_survive_a_database_outage(tmp_path, private_db, peers):  # noqa: F811
    s = vrl_server.Server(tmp_path / "srv", vrl_server.vrl_db.unique_name("e2e_proxy_down"),
                          extra_conf="StartProxyPollers=1\nProxyConfigFrequency=3600\nProxyDataFrequency=1\n")
    s.create_database()
    peer = PassiveProxy()
    peers.append(peer)
    site = Site(s, peer)
    stop = threading.Event()
    sent = []

    def feed():
        i = 0
        while not stop.is_set():
            now = int(time.time())
            batch = [record(site.host, "t", str(i + k), clock=now, ns=k) for k in range(20)]
            i += 20
            sent.extend(batch)
            peer.add_history(batch)
            time.sleep(0.2)

    feeder = threading.Thread(target=feed)
    try:
        s.start()
        feeder.start()
        vrl_server_wait(lambda: len(peer.delivered["history data"]) > 100)
        private_db.stop()
        time.sleep(30)
        private_db.start()
        # the poller pulls again once the database answers
        delivered_at_start = len(peer.delivered["history data"])
        vrl_server_wait(lambda: len(peer.delivered["history data"]) > delivered_at_start + 100, timeout=120)
        stop.set()
        feeder.join()
        vrl_server_wait(lambda: not peer.pending["history data"], timeout=60)

        delivered = sorted(int(r["value"]) for r in peer.delivered["history data"])
        assert delivered == list(range(len(sent)))
        rows = s.wait_history(site.itemid, len(delivered), timeout=120)
        values = sorted(int(v) for _, _, v in rows)
        # every value the proxy let go of is stored, none twice
        assert values == delivered
        assert s.log_has("database is down")
    finally:
        stop.set()
        if feeder.is_alive():
            feeder.join()
        rc = s.stop()
        s.drop_database()
    assert rc == 0
