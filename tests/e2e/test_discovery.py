"""Network discovery: rules over loopback ranges with peers bound to their own 127.0.0.x
addresses (the fake passive agent, line servers for TCP services); the rows of dhosts and
dservices and the exact sequence of discovery events scan after scan; ports and port
ranges; a unique check that joins addresses into one host, and the splitting of a host
without one; rules of proxies; bad ranges; agents that answer garbage or never; SNMP
checks against the scripted SNMP agent.  ICMP
checks of hosts that must be down run in a network namespace the test makes."""

import json
import os
import random
import socket
import subprocess
import sys

import pytest

import vrl_db
from vrl_daemon import make_server, server_db  # noqa: F401
from vrl_discovery import (AGENT, DHOST, DISCOVERED, DISCOVERY_CONFIG, DOWN, DSERVICE, ICMP, LOST,
                           SNMPV2C_AGENT, TCP, UP, check_sql, dhosts, dservices, events, reset_sql, rule_sql, scan)
from vrl_netns import NetnsServer, network_namespace
from vrl_peers import fakes, peers  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from line_server import LineServer  # noqa: E402
from passive_agent import SILENT, PassiveAgent  # noqa: E402


@pytest.fixture
def discoverer(make_server, server_db):
    vrl_db.run_sql(reset_sql(), server_db)
    s = make_server(DISCOVERY_CONFIG)
    s.start()
    yield s
    s.stop()
    assert s.ipc_left() == set()


def test_event_sequence(discoverer, server_db, fakes):
    """An agent check and a TCP check on 127.0.0.2; 127.0.0.3 never answers.  First seen:
    the services and then the host are DISCOVERED and UP; seen again: UP only, and a new
    agent value is stored; gone: LOST and DOWN; still gone: DOWN only."""
    agent = PassiveAgent({"system.uname": b"Linux one"}, host="127.0.0.2")
    tcp = LineServer(b"hello\r\n", host="127.0.0.2")
    fakes.extend([agent, tcp])

    vrl_db.run_sql(rule_sql(10, "R", "127.0.0.2-3") + check_sql(101, 10, AGENT, str(agent.port), "system.uname") +
                   check_sql(102, 10, TCP, str(tcp.port)), server_db)

    scan(server_db, 10)
    hosts = dhosts(server_db, 10)
    assert len(hosts) == 1
    (h, host), = hosts.items()
    assert host == (UP, True, False)
    services = dservices(server_db, 10)
    assert set(services) == {("127.0.0.2", agent.port, 101), ("127.0.0.2", tcp.port, 102)}
    s_agent, s_tcp = (vrl_db.run_sql("select dserviceid from dservices where dcheckid=%d" % c, server_db)[0][0]
                      for c in (101, 102))
    s_agent, s_tcp = int(s_agent), int(s_tcp)
    assert services[("127.0.0.2", agent.port, 101)] == (h, UP, "Linux one")
    assert services[("127.0.0.2", tcp.port, 102)] == (h, UP, "")
    got, last = events(server_db)
    assert got == [(DSERVICE, s_agent, DISCOVERED), (DSERVICE, s_agent, UP), (DSERVICE, s_tcp, DISCOVERED),
                   (DSERVICE, s_tcp, UP), (DHOST, h, DISCOVERED), (DHOST, h, UP)]

    agent.set("system.uname", b"Linux two")
    scan(server_db, 10)
    got, last = events(server_db, last)
    assert got == [(DSERVICE, s_agent, UP), (DSERVICE, s_tcp, UP), (DHOST, h, UP)]
    assert dservices(server_db, 10)[("127.0.0.2", agent.port, 101)] == (h, UP, "Linux two")

    agent.stop()
    tcp.stop()
    scan(server_db, 10)
    got, last = events(server_db, last)
    assert got == [(DSERVICE, s_agent, LOST), (DSERVICE, s_agent, DOWN), (DSERVICE, s_tcp, LOST),
                   (DSERVICE, s_tcp, DOWN), (DHOST, h, LOST), (DHOST, h, DOWN)]
    assert dhosts(server_db, 10) == {h: (DOWN, False, True)}
    # a down service keeps its last value
    assert dservices(server_db, 10)[("127.0.0.2", agent.port, 101)] == (h, DOWN, "Linux two")

    scan(server_db, 10)
    got, last = events(server_db, last)
    assert got == [(DSERVICE, s_agent, DOWN), (DSERVICE, s_tcp, DOWN), (DHOST, h, DOWN)]

    # 127.0.0.3 was never up: no rows
    assert not [k for k in dservices(server_db, 10) if k[0] == "127.0.0.3"]


def free_ports(host, count):
    """count consecutive ports that nothing listens on at host"""
    rnd = random.Random()
    for _ in range(1000):
        base = rnd.randint(20000, 30000)
        socks = []
        try:
            for p in range(base, base + count):
                s = socket.socket()
                socks.append(s)
                s.bind((host, p))
            return list(range(base, base + count))
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free ports")


def test_ports(discoverer, server_db, fakes):
    """"a,b-c" tries a, b, c and no other; a range whose end is below its start tries
    nothing; a text that is no port tries nothing."""
    ports = free_ports("127.0.0.4", 4)
    servers = [LineServer(b"", host="127.0.0.4", port=p) for p in ports]
    fakes.extend(servers)

    vrl_db.run_sql(rule_sql(20, "P", "127.0.0.4") +
                   check_sql(201, 20, TCP, "%d,%d-%d" % (ports[0], ports[1], ports[2])) +
                   check_sql(202, 20, TCP, "%d-%d" % (ports[3], ports[2])) +
                   check_sql(203, 20, TCP, "x,%d-y,-%d" % (ports[3], ports[3])), server_db)
    scan(server_db, 20)

    assert [len(s.received) for s in servers] == [1, 1, 1, 0]
    assert sorted(p for _, p, _ in dservices(server_db, 20)) == ports[:3]


def on_one_port(make, hosts):
    """make(host, port) on every host with one port free on all of them"""
    for _ in range(100):
        port = free_ports(hosts[0], 1)[0]
        made = []
        try:
            for h in hosts:
                made.append(make(h, port))
            return port, made
        except OSError:
            for m in made:
                m.stop()
    raise RuntimeError("no port free on every address")


def test_unique_check_joins_addresses(discoverer, server_db, fakes):
    """Two addresses whose unique check (an agent key) gives the same value are one
    discovered host; the second address had a host of its own, whose row goes and whose
    services move to the host found by the value."""
    port, agents = on_one_port(lambda h, p: PassiveAgent({"agent.hostname": b"box"}, host=h, port=p),
                               ["127.0.0.5", "127.0.0.6"])
    t6 = LineServer(b"", host="127.0.0.6")
    fakes.extend(agents + [t6])

    # 127.0.0.6 is known already: a host of its own with the TCP service
    vrl_db.run_sql(rule_sql(30, "U", "127.0.0.5-6") +
                   check_sql(301, 30, AGENT, str(port), "agent.hostname", uniq=1) +
                   check_sql(302, 30, TCP, str(t6.port)) +
                   "insert into dhosts (dhostid,druleid,status,lastup,lastdown) values (3006,30,0,1,0);"
                   "insert into dservices (dserviceid,dhostid,dcheckid,type,key_,ip,dns,port,status,lastup,lastdown,"
                   "value) values (30062,3006,302,8,'','127.0.0.6','',%d,0,1,0,'');" % t6.port, server_db)
    scan(server_db, 30)

    hosts = dhosts(server_db, 30)
    assert 3006 not in hosts and len(hosts) == 1
    (h, _), = hosts.items()
    services = dservices(server_db, 30)
    assert set(services) == {("127.0.0.5", port, 301), ("127.0.0.6", port, 301), ("127.0.0.6", t6.port, 302)}
    assert {v[0] for v in services.values()} == {h}
    assert services[("127.0.0.6", t6.port, 302)][1] == UP
    assert services[("127.0.0.5", port, 301)][2] == "box"


def test_host_split_without_unique_check(discoverer, server_db, fakes):
    """Without a unique check one host stands for one address: a host found by this
    address that also has services of another one gives this address a new host."""
    t7 = LineServer(b"", host="127.0.0.7")
    fakes.append(t7)
    vrl_db.run_sql(rule_sql(40, "S", "127.0.0.7-8") + check_sql(401, 40, TCP, str(t7.port)) +
                   "insert into dhosts (dhostid,druleid,status,lastup,lastdown) values (4000,40,0,1,0);"
                   "insert into dservices (dserviceid,dhostid,dcheckid,type,key_,ip,dns,port,status,lastup,lastdown,"
                   "value) values (40007,4000,401,8,'','127.0.0.7','',%d,0,1,0,''),"
                   "(40008,4000,401,8,'','127.0.0.8','',%d,0,1,0,'');" % (t7.port, t7.port), server_db)
    scan(server_db, 40)

    services = dservices(server_db, 40)
    h7 = services[("127.0.0.7", t7.port, 401)][0]
    h8 = services[("127.0.0.8", t7.port, 401)][0]
    assert h7 != 4000 and h8 == 4000
    assert dhosts(server_db, 40)[h7][0] == UP
    # nothing listens on 127.0.0.8: the old host is down now
    assert dhosts(server_db, 40)[4000][0] == DOWN


def test_proxy_rule(discoverer, server_db, fakes):
    """A rule of a proxy is not scanned, but its next check moves on and its services
    outside the ranges go, with their host when it keeps none, without events."""
    t = LineServer(b"", host="127.0.0.9")
    fakes.append(t)
    vrl_db.run_sql("delete from hosts where hostid=5999;"
                   "insert into hosts (hostid,host,name,status) values (5999,'proxy','proxy',5);" +
                   rule_sql(50, "X", "127.0.0.9", proxy_hostid=5999) + check_sql(501, 50, TCP, str(t.port)) +
                   "insert into dhosts (dhostid,druleid,status) values (5001,50,0),(5002,50,0);"
                   "insert into dservices (dserviceid,dhostid,dcheckid,type,ip,port,status) values"
                   " (50011,5001,501,8,'127.0.0.9',1,0),(50012,5001,501,8,'127.0.0.10',1,0),"
                   " (50021,5002,501,8,'127.0.0.11',1,0);", server_db)
    _, last = events(server_db)
    scan(server_db, 50)

    assert t.received == []
    assert set(dhosts(server_db, 50)) == {5001}
    assert set(dservices(server_db, 50)) == {("127.0.0.9", 1, 501)}
    assert events(server_db, last)[0] == []


def test_range_errors(discoverer, server_db):
    vrl_db.run_sql(rule_sql(60, "E", "127.0.0.300,127.0.0.1-2x, 127.0.0.0/15,127.0.0.12") +
                   check_sql(601, 60, ICMP), server_db)
    scan(server_db, 60)
    discoverer.wait_log('discovery rule "E": wrong format of IP range "127.0.0.300"')
    discoverer.wait_log('discovery rule "E": wrong format of IP range "127.0.0.1-2x"')
    discoverer.wait_log('discovery rule "E": IP range " 127.0.0.0/15" exceeds 65536 address limit')
    # the good range of the rule is scanned
    assert set(dservices(server_db, 60)) == {("127.0.0.12", 0, 601)}


def test_bad_peers(discoverer, server_db, fakes):
    """Agents that answer garbage, too much or never, and a value with quotes: the values
    are stored cut and escaped, a silent agent is down after Timeout and the scan goes on."""
    port, agents = on_one_port(lambda h, p: PassiveAgent({}, host=h, port=p),
                               ["127.0.0.13", "127.0.0.14", "127.0.0.15", "127.0.0.16"])
    garbage, long_, silent, quote = agents
    garbage.set("k", b"\xff\xfe\x00\x01bin")
    long_.set("k", b"x" * 70000)
    silent.set("k", SILENT)
    quote.set("k", b"it's a \\'value\\'")
    fakes.extend(agents)
    vrl_db.run_sql(rule_sql(70, "B", "127.0.0.13-16") + check_sql(701, 70, AGENT, str(port), "k"), server_db)
    scan(server_db, 70)

    services = dservices(server_db, 70)
    assert services[("127.0.0.13", port, 701)][1] == UP
    assert services[("127.0.0.14", port, 701)][2] == "x" * 255
    assert ("127.0.0.15", port, 701) not in services
    assert services[("127.0.0.16", port, 701)][2] == "it's a \\'value\\'"
    assert silent.connections and silent.connections[0].closed - silent.connections[0].accepted < 3.5


@pytest.fixture
def netns():
    # a veth pair whose far end has no address: nothing answers on its network
    with network_namespace("vrl-disc", [["ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                                        ["ip", "addr", "add", "198.18.0.1/24", "dev", "v0"],
                                        ["ip", "link", "set", "v0", "up"], ["ip", "link", "set", "v1", "up"]]) as name:
        yield name


def test_icmp_in_namespace(netns, server_db, tmp_path):
    """In a namespace of the test's own, 198.18.0.1 is a local address of a link and
    198.18.0.2 answers nobody: one is up, the other leaves nothing; once the address is
    gone from the link, the host is lost."""
    if not vrl_db.db_env().get("socket"):
        pytest.fail("the test database must be reachable through its socket file (VRL_TEST_DB_SOCKET)")
    vrl_db.run_sql(reset_sql() + rule_sql(80, "I", "198.18.0.1-2") + check_sql(801, 80, ICMP), server_db)
    s = NetnsServer(netns, str(tmp_path), server_db, DISCOVERY_CONFIG)
    try:
        s.start()
        scan(server_db, 80)
        (h, host), = dhosts(server_db, 80).items()
        assert host[0] == UP
        assert set(dservices(server_db, 80)) == {("198.18.0.1", 0, 801)}
        _, last = events(server_db)

        subprocess.run(["ip", "netns", "exec", netns, "ip", "addr", "del", "198.18.0.1/24", "dev", "v0"], check=True)
        scan(server_db, 80)
        got, _ = events(server_db, last)
        ds = int(vrl_db.run_sql("select dserviceid from dservices where dcheckid=801", server_db)[0][0])
        assert got == [(DSERVICE, ds, LOST), (DSERVICE, ds, DOWN), (DHOST, h, LOST), (DHOST, h, DOWN)]
        s.stop()
        assert s.ipc_left() == set()
    finally:
        s.kill_all()


def test_snmp_checks(discoverer, server_db, peers, tmp_path):
    """SNMP checks ask the check's OID of the address with its community: the device's
    answer is the service's value; a community the device does not answer is down."""
    scenario = str(tmp_path / "snmp.json")
    with open(scenario, "w") as f:
        json.dump({"community": "public", "mib": [[".1.3.6.1.2.1.1.5.0", "str", "snmp box"]]}, f)
    port = peers.snmp_agent(scenario, str(tmp_path / "snmp.log"))
    sql = reset_sql() + rule_sql(90, "S", "127.0.0.1")
    for dcheckid, community in ((901, "public"), (902, "other")):
        sql += ("insert into dchecks (dcheckid,druleid,type,key_,ports,snmp_community) values"
                " (%d,90,%d,'.1.3.6.1.2.1.1.5.0','%d','%s');" % (dcheckid, SNMPV2C_AGENT, port, community))
    vrl_db.run_sql(sql, server_db)
    scan(server_db, 90)
    (h, host), = dhosts(server_db, 90).items()
    assert host[0] == UP
    assert dservices(server_db, 90) == {("127.0.0.1", port, 901): (h, UP, "snmp box")}
