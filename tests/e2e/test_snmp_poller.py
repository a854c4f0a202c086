"""Pollers asking SNMP items: a real snmpd on a UDP port of loopback answers SNMPv1 and
SNMPv2c communities and SNMPv3 users with SHA/AES and MD5/DES; wrong pass phrases are
answered not-supported, a wrong community is never answered; the hosts' SNMP
availability follows; no community or pass phrase reaches the log even at debug level.
The scripted agent (peers/snmp_agent.py) plays a device that times out above 10
variables (the batches grow 1, 2, 3, 4, 6, 9, 13, split, and settle below the failing
size), one that answers garbage, and one with an interface table for dynamic-index
items (one walk, then one GET per poll, a walk again after renumbering) and SNMP
discovery rules, whose rows become items that are polled in their turn."""

import json
import os

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import (POLLER_CONFIG, SNMPV1, SNMPV2C, SNMPV3, STR, TEXT, UINT, history, item_state, snmp_host_sql,
                       snmp_item_sql, wait_error, wait_value)
from vrl_peers import free_udp_port, peers  # noqa: F401

SHA_AUTH, SHA_PRIV = "shaauth-secret-1", "shapriv-secret-2"
MD5_AUTH, MD5_PRIV = "md5auth-secret-3", "md5priv-secret-4"
COMMUNITY = "c0mmunity-secret-5"
WRONG_AUTH = "wrongauth-secret-6"
WRONG_COMMUNITY = "wrong-c0mmunity-secret-7"


def snmp_availability(db, hostid):
    a, e = vrl_db.run_sql("select snmp_available,snmp_error from hosts where hostid=%d" % hostid, db)[0]
    return int(a), e


@pytest.fixture(autouse=True)
def empty_configuration(server_db):
    vrl_db.run_sql("delete from item_discovery; delete from items; delete from interface; delete from hosts;",
                   server_db)


def test_snmpd_versions_credentials_and_availability(make_server, server_db, peers):
    def item_sql(*args, **kwargs):
        kwargs.setdefault("community", COMMUNITY)
        return snmp_item_sql(*args, **kwargs)

    port = free_udp_port()
    peers.snmpd(port, communities=(COMMUNITY,),
                users=(("shauser", "SHA", SHA_AUTH, "AES", SHA_PRIV), ("md5user", "MD5", MD5_AUTH, "DES", MD5_PRIV),
                       ("wronguser", "SHA", SHA_AUTH, "AES", SHA_PRIV)))
    sha = ("shauser", 2, 1, SHA_AUTH, 1, SHA_PRIV)
    md5 = ("md5user", 2, 0, MD5_AUTH, 0, MD5_PRIV)
    wrong = ("wronguser", 2, 1, WRONG_AUTH, 1, SHA_PRIV)
    sql = snmp_host_sql(20100, "S1", port)
    sql += item_sql(20101, 20100, ".1.3.6.1.2.1.1.1.0", SNMPV1, STR)
    sql += item_sql(20102, 20100, ".1.3.6.1.2.1.1.6.0", SNMPV2C, STR)
    sql += item_sql(20103, 20100, ".1.3.6.1.2.1.1.3.0", SNMPV2C, UINT)
    sql += item_sql(20104, 20100, ".1.3.6.1.2.1.1.4.0", SNMPV3, STR, v3=sha)
    sql += item_sql(20105, 20100, ".1.3.6.1.2.1.1.5.0", SNMPV3, STR, v3=md5)
    sql += item_sql(20106, 20100, ".1.3.6.1.4.1.99.99.0", SNMPV2C, UINT)
    sql += snmp_host_sql(20200, "S2", port) + item_sql(20201, 20200, ".1.3.6.1.2.1.1.5.0", SNMPV3, STR, v3=wrong)
    sql += snmp_host_sql(20300, "S3", port) + item_sql(20301, 20300, ".1.3.6.1.2.1.1.5.0", SNMPV2C, STR,
                                                            community=WRONG_COMMUNITY)
    vrl_db.run_sql(sql, server_db)

    s = make_server(POLLER_CONFIG + "DebugLevel=4\n")
    s.start()

    assert wait_value(server_db, 20101, STR) == "vrl test device"
    assert wait_value(server_db, 20102, STR) == "rack 7"
    assert int(wait_value(server_db, 20103, UINT)) > 0
    assert wait_value(server_db, 20104, STR) == "ops@vorlan.test"
    assert wait_value(server_db, 20105, STR) == "snmp-device"
    assert wait_error(server_db, 20106) == "No Such Object available on this agent at this OID"
    # the device answered: the item is not supported, the host stays reachable
    assert wait_error(server_db, 20201) == ('Cannot connect to "127.0.0.1:%d": Authentication failure (incorrect'
                                            ' password, community or key).' % port)
    for itemid in (20101, 20102, 20103, 20104, 20105):
        assert item_state(server_db, itemid) == (0, "")
    s.wait_log('enabling SNMP agent checks on host "S1": host became available')
    assert snmp_availability(server_db, 20100) == (1, "")
    s.wait_log('enabling SNMP agent checks on host "S2": host became available')

    # a community the device does not know is never answered: the host becomes unavailable
    assert wait_for(lambda: snmp_availability(server_db, 20300)[0] == 2 and snmp_availability(server_db, 20300),
                    40, "S3 unavailable")[1] == 'Timeout while connecting to "127.0.0.1:%d".' % port
    s.wait_log('SNMP agent item "snmp.item[20301]" on host "S3" failed: first network error, wait for 1 seconds')
    assert item_state(server_db, 20301) == (0, "")

    # no community and no pass phrase in the log, at debug level
    text = s.log_text()
    assert "SNMP [******@127.0.0.1:%d]" % port in text
    for secret in (COMMUNITY, SHA_AUTH, SHA_PRIV, MD5_AUTH, MD5_PRIV, WRONG_AUTH, WRONG_COMMUNITY):
        assert secret not in text, secret


def requests_of(log):
    """The agent's requests as "pdu:n" texts."""
    try:
        with open(log) as f:
            return ["%s:%d" % (r["pdu"], r["n"]) for r in map(json.loads, f)]
    except OSError:
        return []


def write_scenario(path, rows, **extra):
    scenario = dict(extra, mib=rows)
    with open(path + ".tmp", "w") as f:
        json.dump(scenario, f)
    os.rename(path + ".tmp", path)


IFTABLE = [[".1.3.6.1.2.1.2.2.1.2.1", "str", "lo"], [".1.3.6.1.2.1.2.2.1.2.2", "str", "eth0"],
           [".1.3.6.1.2.1.2.2.1.10.1", "counter", 11], [".1.3.6.1.2.1.2.2.1.10.2", "counter", 55],
           [".1.3.6.1.2.1.2.2.1.10.3", "counter", 66], [".1.3.6.1.4.1.99.3.1", "counter64", 4294967301]]


def test_scripted_devices(make_server, server_db, peers, tmp_path):
    # a device of 40 values that cannot answer more than 10 variables at once
    bulk_scenario, bulk_log = str(tmp_path / "bulk.json"), str(tmp_path / "bulk.log")
    write_scenario(bulk_scenario, [[".1.3.6.1.4.1.99.1.%d" % i, "int", i] for i in range(1, 41)], max_vars=10)
    bulk_port = peers.snmp_agent(bulk_scenario, bulk_log)
    garbage_scenario = str(tmp_path / "garbage.json")
    write_scenario(garbage_scenario, [], mode="garbage")
    garbage_port = peers.snmp_agent(garbage_scenario, str(tmp_path / "garbage.log"))
    dyn_scenario, dyn_log = str(tmp_path / "dyn.json"), str(tmp_path / "dyn.log")
    write_scenario(dyn_scenario, IFTABLE)
    dyn_port = peers.snmp_agent(dyn_scenario, dyn_log)
    disc_scenario, disc_log = str(tmp_path / "disc.json"), str(tmp_path / "disc.log")
    write_scenario(disc_scenario, IFTABLE)
    disc_port = peers.snmp_agent(disc_scenario, disc_log)

    sql = snmp_host_sql(30100, "D1", bulk_port)
    for i in range(1, 41):
        sql += snmp_item_sql(30100 + i, 30100, ".1.3.6.1.4.1.99.1.%d" % i, delay=2)
    sql += snmp_host_sql(30200, "D2", garbage_port) + snmp_item_sql(30201, 30200, ".1.3.6.1.2.1.1.1.0")
    sql += snmp_host_sql(30300, "D3", dyn_port)
    sql += snmp_item_sql(30301, 30300, "ifInOctets[index,ifDescr,eth0]")
    sql += snmp_host_sql(30400, "D4", disc_port)
    sql += snmp_item_sql(30401, 30400, "discovery[{#IFNAME},ifDescr]", value_type=TEXT, flags=1, delay=2)
    sql += snmp_item_sql(30402, 30400, "discovery[{#SNMPINDEX},ifDescr]", value_type=TEXT, flags=1, delay=2)
    sql += snmp_item_sql(30403, 30400, ".1.3.6.1.4.1.99.3.1", delay=2)
    # an item prototype of the first rule: one item per row, its OID of the row's index
    sql += snmp_item_sql(30404, 30400, "ifInOctets.{#SNMPINDEX}", flags=2).replace(
        "'snmp.item[30404]'", "'if.in[{#IFNAME}]'")
    sql += "insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (30404,30404,30401,'');"
    vrl_db.run_sql(sql, server_db)

    s = make_server(POLLER_CONFIG.replace("StartPollers=2", "StartPollers=1") + "CacheUpdateFrequency=1\n")
    s.start()

    # every value of the large device arrives; its batches grow until a request times
    # out, are split, and settle just below the failing size
    for i in range(1, 41):
        assert wait_value(server_db, 30100 + i, UINT, timeout=60) == str(i)
    gets = wait_for(lambda: [r for r in requests_of(bulk_log) if r.startswith("get:")]
                    if "get:11" in requests_of(bulk_log) else None, 60, "a request of 11 variables")
    assert gets[:9] == ["get:1", "get:2", "get:3", "get:4", "get:6", "get:9", "get:13", "get:6", "get:7"]
    settle = len(requests_of(bulk_log))
    wait_for(lambda: len(requests_of(bulk_log)) > settle + 10, 30, "more requests")
    later = [int(r.split(":")[1]) for r in requests_of(bulk_log)[settle:]]
    assert max(later) <= 10 and 10 in later

    # garbage is no answer: the host's SNMP interface fails, the poller goes on
    assert wait_for(lambda: snmp_availability(server_db, 30200)[0] == 2 and snmp_availability(server_db, 30200),
                    40, "D2 unavailable")[1] == 'Timeout while connecting to "127.0.0.1:%d".' % garbage_port

    # dynamic index: one walk and the value, then a verification and the value per poll
    assert wait_value(server_db, 30301, UINT) == "55"
    def polls():
        r = requests_of(dyn_log)
        return r if "get:1" in r and len(r) >= r.index("get:1") + 5 else None

    first = wait_for(polls, 20, "three polls of the dynamic item")
    walk = first.index("get:1")
    assert walk > 0 and set(first[:walk]) == {"getbulk:1"}
    assert first[walk:walk + 5] == ["get:1"] * 5

    # renumbered: eth0 is row 3 now; the verification fails and the column is walked again
    renumbered = [r for r in IFTABLE if not r[0].startswith(".1.3.6.1.2.1.2.2.1.2.")]
    renumbered += [[".1.3.6.1.2.1.2.2.1.2.1", "str", "lo"], [".1.3.6.1.2.1.2.2.1.2.2", "str", "eth1"],
                   [".1.3.6.1.2.1.2.2.1.2.3", "str", "eth0"]]
    write_scenario(dyn_scenario, renumbered)
    wait_for(lambda: "66" in [v for _, _, v in history(server_db, 30301, UINT)], 20, "the value of the new row")
    walked_again = requests_of(dyn_log)[walk + 5:]
    assert "getbulk:1" in walked_again

    # discovery rules walk their columns and stay supported; a rule of the server's own
    # macro is refused
    assert wait_error(server_db, 30402) == 'Invalid SNMP OID: macro "{#SNMPINDEX}" is not allowed.'
    assert wait_value(server_db, 30403, UINT) == "4294967301"
    assert item_state(server_db, 30401) == (0, "")
    assert history(server_db, 30401, TEXT) == []

    # the rows in walk order became items, which are polled in their turn
    def discovered():
        rows = vrl_db.run_sql("select itemid,key_,snmp_oid from items where flags=4 order by key_", server_db)
        return rows if len(rows) == 2 else None

    rows = wait_for(discovered, 30, "the discovered items")
    assert [(k, o) for _, k, o in rows] == [("if.in[eth0]", "ifInOctets.2"), ("if.in[lo]", "ifInOctets.1")]
    assert wait_value(server_db, int(rows[0][0]), UINT, timeout=30) == "55"
    assert wait_value(server_db, int(rows[1][0]), UINT, timeout=30) == "11"
