"""Active proxies against the listening port: the configuration they ask for (the 16
tables, their fields from the schema's proxy flags, the rows a proxy gets and their
encoding, over PSK too), the refusals, and the discovery, auto-registration and
availability data they push, with the bad input a proxy may send.  The peer is the
Python active proxy of peers/proxy.py against the real server and its own database."""

import json
import os
import socket
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import proxy  # noqa: E402
import sender  # noqa: E402
import vrl_server  # noqa: E402
from proxy import FIELDS, TABLES, ActiveProxy  # noqa: E402
from sender import record  # noqa: E402

PSK_ID, PSK = "proxy-psk", "5a6b7c8d9e0f112233445566778899aa"

P1, P_EMPTY, P_PSK, P_PASSIVE, P2 = 100, 110, 120, 130, 140
H1, H_OFF, H_PROTO, H_SERVER, H_P2, T1, T2 = 101, 102, 103, 104, 105, 201, 202
DR1, DR_OFF, DR_SERVER, DR_P2 = 301, 302, 303, 304
DC1, DC1_UNIQ, DC_OFF, DC_SERVER = 311, 312, 313, 314

SEED = """
insert into globalmacro (globalmacroid,macro,value) values (1,'{$G1}','gv1'),(2,'{$SECRET}','g-secret');
insert into hosts (hostid,host,name,status,tls_accept,tls_psk_identity,tls_psk) values
 (100,'p1','p1',5,1,'',''),(110,'p_empty','p_empty',5,1,'',''),(120,'p_psk','p_psk',5,2,'proxy-psk',
 '5a6b7c8d9e0f112233445566778899aa'),(130,'p_passive','p_passive',6,1,'',''),(140,'p2','p2',5,1,'','');
insert into hosts (hostid,host,name,status,proxy_hostid,ipmi_password,tls_psk_identity,tls_psk,flags) values
 (101,'h1','Host one',0,100,'ipmi-secret','h1-id','00112233445566778899aabbccddeeff',0),
 (102,'h_off','h_off',1,100,'','','',0),
 (103,'h_proto','h_proto',0,100,'','','',2),
 (105,'h_p2','h_p2',0,140,'','','',0),
 (106,'h_psk','h_psk',0,120,'','','',0);
insert into hosts (hostid,host,name,status) values (104,'h_server','h_server',0),(201,'T1','T1',3),(202,'T2','T2',3);
insert into hosts_templates (hosttemplateid,hostid,templateid) values (1,101,201),(2,201,202),(3,202,201),
 (4,104,202);
insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values
 (401,101,1,1,1,'127.0.0.1','','10050'),(402,104,1,1,1,'127.0.0.2','','10050'),(403,202,1,1,1,'10.0.0.1','','1');
insert into hostmacro (hostmacroid,hostid,macro,value) values (1,101,'{$H1}','hv1'),(2,202,'{$T2}','tv2'),
 (3,104,'{$S}','sv');
insert into items (itemid,hostid,type,name,key_,value_type,delay,interfaceid,snmp_community,password,status) values
 (501,101,0,'agent','agent.ping',3,30,401,'','',0),
 (502,101,2,'trap','trap',3,0,null,'','',0),
 (503,101,8,'aggr','grpsum[g,k,last,0]',0,30,null,'','',0),
 (504,101,15,'calc','calc',0,30,null,'','',0),
 (505,101,5,'lastaccess','vorlan[proxy,p1,lastaccess]',3,30,null,'','',0),
 (506,101,5,'internal','vorlan[items]',3,30,null,'','',0),
 (507,101,4,'snmp','ifIn',3,30,401,'snmp-secret','',1),
 (508,101,13,'ssh','ssh.run[x]',4,30,401,'','ssh-secret',0),
 (509,102,0,'off','agent.ping',3,30,null,'','',0),
 (510,201,0,'tpl','agent.ping',3,30,null,'','',0),
 (511,104,0,'srv','agent.ping',3,30,402,'','',0),
 (512,105,2,'p2','trap',3,0,null,'','',0),
 (513,101,5,'maint','vorlan[host,,maintenance]',3,30,null,'','',0);
insert into drules (druleid,proxy_hostid,name,iprange,delay,status) values
 (301,100,'dr1','127.0.0.1-5',60,0),(302,100,'dr_off','127.0.0.1',60,1),(303,null,'dr_server','127.0.0.1',60,0),
 (304,140,'dr_p2','127.0.0.1',60,0);
insert into dchecks (dcheckid,druleid,type,key_,snmp_community,ports,uniq) values
 (311,301,8,'','','80',0),(312,301,9,'agent.hostname','dc-secret','10050',1),(313,302,8,'','','22',0),
 (314,303,8,'','','22',0);
insert into regexps (regexpid,name) values (1,'errors');
insert into expressions (expressionid,regexpid,expression,expression_type,exp_delimiter,case_sensitive) values
 (1,1,'err.*',3,',',1);
insert into httptest (httptestid,name,hostid,status,http_password) values (601,'web',101,0,'web-secret'),
 (602,'web_off',101,1,''),(603,'web_tpl',201,0,''),(604,'web_hoff',102,0,'');
insert into httpstep (httpstepid,httptestid,name,no,url,posts) values (701,601,'s1',1,'http://x','pw=step-secret'),
 (702,602,'s2',1,'http://y','');
insert into items (itemid,hostid,type,name,key_,value_type,delay) values (520,101,9,'w','web.test.in[web,,bps]',0,60),
 (521,101,9,'ws','web.test.time[web,s1,resp]',0,60);
insert into httptestitem (httptestitemid,httptestid,itemid,type) values (801,601,520,2);
insert into httpstepitem (httpstepitemid,httpstepid,itemid,type) values (901,701,521,1);
"""


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    s = vrl_server.Server(tmp_path_factory.mktemp("proxy_active"), vrl_server.vrl_db.unique_name("e2e_proxy_act"),
                          extra_conf="StartProxyPollers=0\n")
    s.create_database()
    s.sql(SEED)
    s.start()
    yield s
    rc = s.stop()
    s.drop_database()
    assert rc == 0


def raw_config(srv, name="p1"):
    return ActiveProxy(srv.port, name).exchange(proxy.dumps({"request": "proxy config", "host": name}))


# ---- configuration ----------------------------------------------------------------------------

def test_configuration_tables(srv):
    raw = raw_config(srv)
    text = sender.unframe(raw).decode()
    config = json.loads(text)

    # the bare object: the 16 tables in order, no "response"
    assert raw.startswith(b"VRLD\x01")
    assert list(config) == TABLES
    for name in TABLES:
        assert list(config[name]) == ["fields", "data"]
        assert ",".join(config[name]["fields"]) == FIELDS[name], name
        ids = [row[0] for row in config[name]["data"]]
        assert ids == sorted(ids), name
    t = proxy.tables(config)

    # the proxy's hosts and the whole template chain (the circle T1 -> T2 -> T1 ends)
    assert [h["hostid"] for h in t["hosts"]] == [H1, H_OFF, T1, T2]
    assert [r["hosttemplateid"] for r in t["hosts_templates"]] == [1, 2, 3]
    assert [m["macro"] for m in t["hostmacro"]] == ["{$H1}", "{$T2}"]
    assert [i["interfaceid"] for i in t["interface"]] == [401, 403]
    h1 = t["hosts"][0]
    assert h1["host"] == "h1" and h1["name"] == "Host one" and h1["status"] == 0
    assert h1["tls_psk"] == "00112233445566778899aabbccddeeff" and h1["ipmi_password"] == "ipmi-secret"

    # items: the proxy's hosts (a disabled host too), not the templates', not those the
    # server keeps (aggregate, calculated, its internal items); numbers, null, texts
    items = {i["itemid"]: i for i in t["items"]}
    assert sorted(items) == [501, 502, 506, 507, 508, 509, 520, 521]
    assert items[501]["interfaceid"] == 401 and items[502]["interfaceid"] is None
    assert items[501]["delay"] == 30 and items[501]["key_"] == "agent.ping" and items[501]["logtimefmt"] == ""
    assert items[507]["snmp_community"] == "snmp-secret" and items[507]["status"] == 1
    assert isinstance(items[501]["port"], str)

    assert [d["druleid"] for d in t["drules"]] == [DR1]
    assert [(d["dcheckid"], d["uniq"]) for d in t["dchecks"]] == [(DC1, 0), (DC1_UNIQ, 1)]
    assert t["groups"] == [{"groupid": 1}]
    assert [c["configid"] for c in t["config"]] == [1] and t["config"][0]["discovery_groupid"] == 1
    assert [m["macro"] for m in t["globalmacro"]] == ["{$G1}", "{$SECRET}"]
    assert t["regexps"] == [{"regexpid": 1, "name": "errors"}]
    assert t["expressions"][0]["expression"] == "err.*" and t["expressions"][0]["expression_type"] == 3
    assert [w["httptestid"] for w in t["httptest"]] == [601]
    assert [s["httpstepid"] for s in t["httpstep"]] == [701]
    assert [x["httptestitemid"] for x in t["httptestitem"]] == [801]
    assert [x["httpstepitemid"] for x in t["httpstepitem"]] == [901]

    assert srv.log_has('sending configuration data to proxy "p1" at "127.0.0.1", datalen %d' % len(text))
    (lastaccess,), = srv.sql("select lastaccess from hosts where hostid=%d" % P1)
    assert abs(int(lastaccess) - time.time()) < 30


def test_configuration_of_an_empty_proxy(srv):
    t = proxy.tables(json.loads(sender.unframe(raw_config(srv, "p_empty"))))
    assert list(t) == TABLES
    for name in ("hosts", "interface", "hosts_templates", "hostmacro", "items", "drules", "dchecks", "httptest",
                 "httptestitem", "httpstep", "httpstepitem"):
        assert t[name] == [], name
    assert len(t["globalmacro"]) == 2 and len(t["regexps"]) == 1 and len(t["expressions"]) == 1
    assert t["groups"] == [{"groupid": 1}] and len(t["config"]) == 1


def test_configuration_over_psk(srv):
    p = ActiveProxy(srv.port, "p_psk", PSK_ID, PSK)
    t = proxy.tables(p.config())
    assert [h["host"] for h in t["hosts"]] == ["h_psk"]
    # the same proxy unencrypted is refused
    assert ActiveProxy(srv.port, "p_psk").config() == \
        {"response": "failed", "info": 'connection of type "unencrypted" is not allowed for proxy "p_psk"'}
    # and p1, which takes unencrypted connections only, over PSK gets no session at all
    assert ActiveProxy(srv.port, "p1", PSK_ID, PSK).config() == \
        {"response": "failed", "info": 'connection of type "TLS with PSK" is not allowed for proxy "p1"'}


@pytest.mark.parametrize("name,info", [
    ("p9", 'proxy "p9" not found'),
    ("h1", 'proxy "h1" not found'),
    ("p_passive", 'proxy "p_passive" is configured in passive mode'),
    (None, "missing name of proxy"),
])
def test_configuration_refusals(srv, name, info):
    raw = ActiveProxy(srv.port, name).exchange(proxy.dumps(
        {"request": "proxy config"} if name is None else {"request": "proxy config", "host": name}))
    # a refusal is the reply and nothing more
    assert sender.unframe(raw).decode() == json.dumps({"response": "failed", "info": info}, separators=(",", ":"))
    assert raw == sender.frame(sender.unframe(raw))
    assert srv.log_has('cannot parse proxy configuration data request from active proxy at "127.0.0.1": ' + info)


def test_configuration_secrets_stay_out_of_the_debug_log(tmp_path):
    s = vrl_server.Server(tmp_path, vrl_server.vrl_db.unique_name("e2e_proxy_dbg"),
                          extra_conf="StartProxyPollers=0\n", defaults=("DebugLevel",))
    s.extra_conf += "DebugLevel=4\n"
    s.create_database()
    try:
        s.sql(SEED)
        s.start()
        t = proxy.tables(json.loads(sender.unframe(raw_config(s))))
        assert t["hosts"][0]["tls_psk"] == "00112233445566778899aabbccddeeff"
        assert s.log_has('sending configuration data to proxy "p1"')
        log = s.log()
        assert '"globalmacro":{"fields":["globalmacroid","macro","value"]' in log
        for secret in ("ipmi-secret", "00112233445566778899aabbccddeeff", "snmp-secret", "ssh-secret",
                       "web-secret", "step-secret", "g-secret", "dc-secret", "hv1"):
            assert secret not in log, secret
        assert '"******"' in log
    finally:
        assert s.stop() == 0
        s.drop_database()


# ---- discovery, auto-registration, availability ------------------------------------------------

def events(srv, source, obj):
    return srv.sql("select objectid,clock,value from events where source=%d and object=%d order by eventid"
                   % (source, obj))


def test_discovery_data(srv):
    p = ActiveProxy(srv.port, "p1")
    now = int(time.time())
    reply = p.discovery([
        {"clock": now - 20, "drule": DR1, "type": 8, "dcheck": DC1, "ip": "127.0.0.3", "port": 80, "status": 0},
        {"clock": now - 20, "drule": DR1, "type": 9, "dcheck": DC1_UNIQ, "ip": "127.0.0.3", "port": 10050,
         "key": "agent.hostname", "value": "box3", "dns": "box3.local", "status": 0},
        {"clock": now - 20, "drule": DR1, "type": -1, "dcheck": "", "ip": "127.0.0.3", "status": 0},
    ], clock=now)
    assert reply == {"response": "success"}

    (dhostid, status, lastup), = srv.sql("select dhostid,status,lastup from dhosts where druleid=%d" % DR1)
    assert status == "0" and abs(int(lastup) - (now - 20)) <= 2
    services = srv.sql("select dcheckid,type,port,value,dns,status from dservices where dhostid=%s order by port"
                       % dhostid)
    assert services == [(str(DC1), "8", "80", "", "", "0"),
                        (str(DC1_UNIQ), "9", "10050", "box3", "box3.local", "0")]
    hosts = events(srv, 1, 1)
    assert [int(o) for o, _, _ in hosts] == [int(dhostid)] * 2
    assert all(abs(int(c) - (now - 20)) <= 2 for _, c, _ in hosts)
    assert len(events(srv, 1, 2)) == 4


def test_discovery_data_refused_and_invalid(srv):
    p = ActiveProxy(srv.port, "p1")
    now = int(time.time())
    before = srv.sql("select count(*) from dservices")[0][0]
    reply = p.discovery([
        # rules that are not the proxy's: the server's own and another proxy's
        {"clock": now, "drule": DR_SERVER, "type": 8, "dcheck": DC_SERVER, "ip": "127.0.0.4", "port": 22},
        {"clock": now, "drule": DR_P2, "type": -1, "dcheck": "", "ip": "127.0.0.4"},
        # a check of another rule, a deleted rule
        {"clock": now, "drule": DR1, "type": 8, "dcheck": DC_OFF, "ip": "127.0.0.4", "port": 22},
        {"clock": now, "drule": 999, "type": -1, "dcheck": "", "ip": "127.0.0.4"},
        # malformed records
        {"clock": now, "drule": DR1, "type": 8, "dcheck": "", "ip": "127.0.0.4"},
        {"clock": now, "drule": DR1, "type": 8, "ip": "127.0.0.4"},
        {"clock": now, "drule": DR1, "type": 8, "dcheck": DC1, "ip": "not-an-ip"},
        {"clock": now, "drule": DR1, "type": 8, "dcheck": DC1, "ip": "127.0.0.4", "status": 7},
        {"clock": now, "drule": DR1, "type": 99, "dcheck": DC1, "ip": "127.0.0.4"},
        {"clock": now, "drule": "x", "type": 8, "dcheck": DC1, "ip": "127.0.0.4"},
        {"clock": 99999999999999, "drule": DR1, "type": 8, "dcheck": DC1, "ip": "127.0.0.4"},
        {"clock": -now, "drule": DR1, "type": 8, "dcheck": DC1, "ip": "127.0.0.4"},
    ], clock=now)
    assert reply == {"response": "success"}
    assert srv.sql("select count(*) from dservices")[0][0] == before
    assert srv.log_has('discovery data from proxy "p1" ignored for discovery rule %d that is not the proxy\'s'
                       % DR_SERVER)
    assert srv.log_has('discovery data from proxy "p1" ignored for discovery rule %d that is not the proxy\'s'
                       % DR_P2)
    for reason in ("a service record without \"dcheck\"", "Can't find pair with name \"dcheck\"",
                   "\"ip\" is not an address", "\"status\" is not 0 or 1", "unknown check \"type\"",
                   "\"drule\" is not an id", "\"clock\" out of range"):
        assert srv.log_has("invalid discovery data: " + reason), reason

    # a message without "clock", and one whose list breaks: nothing, or what came before
    assert p.request("discovery data", data=[]) == {"response": "success"}
    assert srv.log_has("invalid discovery data: Can't find pair with name \"clock\"")
    assert p.request("discovery data", clock=now, data=[5]) == {"response": "success"}
    assert srv.log_has("invalid discovery data: record is not an object")


def test_auto_registration_data(srv):
    p = ActiveProxy(srv.port, "p1")
    now = int(time.time())
    reply = p.autoregistration([
        {"clock": now - 30, "host": "agent1", "host_metadata": "linux", "ip": "127.0.0.7", "dns": "a1.local",
         "port": 10055},
        {"clock": now - 30, "host": "agent2", "ip": "127.0.0.8"},
        {"clock": now - 30, "host": "agent3", "port": 0},
        {"clock": now - 30, "host": "agent4", "port": "x"},
        # the proxy monitors h1 already: no registration
        {"clock": now - 30, "host": "h1"},
    ], clock=now)
    assert reply == {"response": "success"}
    rows = srv.sql("select autoreg_hostid,proxy_hostid,host,listen_ip,listen_dns,listen_port,host_metadata"
                   " from autoreg_host where host like 'agent%' or host='h1' order by host")
    assert [r[1:] for r in rows] == [
        (str(P1), "agent1", "127.0.0.7", "a1.local", "10055", "linux"),
        (str(P1), "agent2", "127.0.0.8", "", "10050", ""),
        (str(P1), "agent3", "", "", "0", ""),
        (str(P1), "agent4", "", "", "10050", ""),
    ]
    ev = {o: int(c) for o, c, v in events(srv, 2, 3)}
    for r in rows:
        assert abs(ev[r[0]] - (now - 30)) <= 2


def test_auto_registration_data_invalid(srv):
    p = ActiveProxy(srv.port, "p1")
    now = int(time.time())
    before = srv.sql("select count(*) from autoreg_host")[0][0]
    assert p.autoregistration([
        {"host": "agent_noclock"},
        {"clock": now},
        {"clock": now, "host": "bad/name"},
        {"clock": now, "host": "x" * 200},
        {"clock": now, "host": "agent_badip", "ip": "127.0.0.1;drop"},
        {"clock": -5 * now, "host": "agent_past"},
        {"clock": 10 * now, "host": "agent_future"},
    ], clock=now) == {"response": "success"}
    assert srv.sql("select count(*) from autoreg_host")[0][0] == before
    for reason in ("Can't find pair with name \"clock\"", "Can't find pair with name \"host\"",
                   "invalid host name \"bad/name\"", "\"ip\" is not an address",
                   "\"clock\" out of range"):
        assert srv.log_has("invalid auto registration data: " + reason), reason

    # a clock far back is taken as the proxy saw it, as long as it is a time stamp
    assert p.autoregistration([{"clock": 1000, "host": "agent_old"}], clock=now) == {"response": "success"}
    (autoreg_hostid,), = srv.sql("select autoreg_hostid from autoreg_host where host='agent_old'")
    (clock,), = srv.sql("select clock from events where source=2 and object=3 and objectid=%s" % autoreg_hostid)
    assert abs(int(clock) - (time.time() - (now - 1000))) <= 5


def availability(srv, hostid):
    return srv.sql("select available,error,snmp_available,snmp_error,ipmi_available,ipmi_error,jmx_available,"
                   "jmx_error from hosts where hostid=%d" % hostid)[0]


def test_host_availability(srv):
    p = ActiveProxy(srv.port, "p1")
    start = availability(srv, H1)
    assert p.availability([{"hostid": H1, "snmp_error": "boom"}]) == {"response": "success"}
    vrl_server_wait(lambda: availability(srv, H1)[3] == "boom")
    assert availability(srv, H1) == start[:3] + ("boom",) + start[4:]

    assert p.availability([{"hostid": H1, "available": 1, "error": "", "jmx_available": 2,
                            "jmx_error": "no gateway"}]) == {"response": "success"}
    vrl_server_wait(lambda: availability(srv, H1)[6] == "2")
    assert availability(srv, H1) == ("1", "", start[2], "boom", start[4], start[5], "2", "no gateway")

    # the server's own host, another proxy's, a disabled one: nothing changes
    assert p.availability([{"hostid": H_SERVER, "available": 2, "error": "forged"},
                           {"hostid": H_P2, "available": 2, "error": "forged"}]) == {"response": "success"}
    assert srv.log_has('host availability data from proxy "p1" ignored for hosts that the proxy does not monitor:'
                       ' hostid %d,%d' % (H_SERVER, H_P2))
    assert availability(srv, H_SERVER)[:2] == ("0", "") and availability(srv, H_P2)[:2] == ("0", "")

    # invalid records
    assert p.availability([{"hostid": H1}, {"available": 1}, {"hostid": "x", "available": 1},
                           {"hostid": H1, "available": 5}, 7]) == {"response": "success"}
    assert srv.log_has("invalid host availability data: Can't find pair with name \"hostid\"")
    assert srv.log_has("invalid host availability data: \"hostid\" is not a number")
    assert srv.log_has("invalid host availability data: \"available\" is not 0, 1 or 2")
    assert srv.log_has("invalid host availability data: record is not an object")
    assert any(line.endswith(" invalid host availability data") for line in srv.log_lines())
    assert p.request("host availability") == {"response": "success"}
    assert srv.log_has("invalid host availability data: Can't find pair with name \"data\"")
    assert availability(srv, H1) == ("1", "", start[2], "boom", start[4], start[5], "2", "no gateway")


def vrl_server_wait(predicate, timeout=10.0):
    deadline = time.time() + timeout
    while not predicate():
        assert time.time() < deadline, "timed out"
        time.sleep(0.1)


def test_refused_proxy_changes_nothing(srv):
    before = srv.sql("select count(*) from autoreg_host")[0][0]
    for name, kind in (("p9", "autoregistration data"), ("p_passive", "discovery data"),
                       ("p_psk", "host availability data")):
        p = ActiveProxy(srv.port, name)
        now = int(time.time())
        info = {"p9": 'proxy "p9" not found', "p_passive": 'proxy "p_passive" is configured in passive mode',
                "p_psk": 'connection of type "unencrypted" is not allowed for proxy "p_psk"'}[name]
        request = {"autoregistration data": "auto registration", "discovery data": "discovery data",
                   "host availability data": "host availability"}[kind]
        reply = p.request(request, clock=now, data=[{"clock": now, "host": "refused_agent", "hostid": H1,
                                                      "available": 2, "drule": DR1, "type": -1, "dcheck": "",
                                                      "ip": "127.0.0.9"}])
        assert reply == {"response": "failed", "info": info}
        assert srv.log_has('cannot parse %s from active proxy at "127.0.0.1": %s' % (kind, info))
    assert srv.sql("select count(*) from autoreg_host")[0][0] == before
    assert availability(srv, H1)[0] != "2"


# ---- volume and floods -------------------------------------------------------------------------

def test_large_messages(srv):
    """100,000 records in one message of each kind: taken or refused without stopping the
    trappers, whose other requests go on meanwhile."""
    trappers = srv.trapper_pids()
    p = ActiveProxy(srv.port, "p1", timeout=600)
    now = int(time.time())
    itemid = 502
    reply = p.history([record("h1", "trap", str(i), clock=now - 100000 + i, ns=0) for i in range(100000)],
                      clock=now)
    assert reply["response"] == "success" and "processed: 100000; failed: 0; total: 100000;" in reply["info"]

    # foreign rules and hosts: refused in bulk, one warning each
    assert p.discovery([{"clock": now, "drule": DR_SERVER, "type": 8, "dcheck": DC_SERVER, "ip": "127.0.0.5",
                         "port": i % 65536} for i in range(100000)], clock=now) == {"response": "success"}
    assert sum("ignored for discovery rule %d" % DR_SERVER in line for line in srv.log_lines()) >= 1
    assert p.availability([{"hostid": H_SERVER, "available": 1} for _ in range(100000)]) == {"response": "success"}
    assert srv.log_has("hostid %d,%d,%d" % (H_SERVER, H_SERVER, H_SERVER))

    # invalid registrations: every record is looked at and skipped
    assert p.autoregistration([{"clock": now, "host": "bad/%d" % i} for i in range(100000)], clock=now) == \
        {"response": "success"}

    rows = srv.wait_history(itemid, 100000, timeout=120)
    assert len([r for r in rows if r[0] >= now - 100000]) >= 100000
    assert srv.trapper_pids() == trappers and srv.proc.poll() is None


def test_configuration_request_flood(srv):
    """Many proxies asking at once, some not reading their answer, some refused: every
    answer is whole or a refusal, and the trappers go on serving values."""
    trappers = srv.trapper_pids()
    results = []

    def ask(i):
        name = ("p1", "p_empty", "p9")[i % 3]
        if i % 5 == 0:
            # a peer that asks and goes away
            with socket.create_connection(("127.0.0.1", srv.port), timeout=30) as s:
                s.sendall(sender.frame(proxy.dumps({"request": "proxy config", "host": name})))
            return
        reply = json.loads(sender.unframe(raw_config(srv, name)))
        results.append((name, list(reply)))

    threads = [threading.Thread(target=ask, args=(i,)) for i in range(60)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    assert len(results) == 48
    for name, keys in results:
        assert keys == (["response", "info"] if name == "p9" else TABLES)
    reply = sender.send_values([record("h_server", "nokey", "1")], port=srv.port)
    assert reply["response"] == "success"
    assert srv.trapper_pids() == trappers and srv.proc.poll() is None
