"""A real snmpd with a known interface table: snmpd and the server run inside a network
namespace that the test creates, with a bridge device eth0 beside loopback (ifIndex 1 and
2; a bridge, as the kernels of the test machines have no dummy devices).  A dynamic-index
item finds eth0's row, an SNMP discovery rule turns the rows into items; when the
interfaces are renumbered (eth0 renamed and a new eth0 added), the item finds the new row
and discovery follows."""

import subprocess

import pytest

import vrl_db
from vrl_daemon import server_db, wait_for  # noqa: F401
from vrl_items import POLLER_CONFIG, UINT, history, snmp_host_sql, snmp_item_sql
from vrl_netns import NetnsServer, namespace_peers, network_namespace


@pytest.fixture
def netns():
    with network_namespace("vrl-snmp", [["ip", "link", "add", "eth0", "type", "bridge"],
                                        ["ip", "link", "set", "eth0", "up"]]) as name:
        yield name


def ns(name, *args):
    subprocess.run(["ip", "netns", "exec", name] + list(args), check=True)


def test_interface_table_of_a_real_device(netns, server_db, tmp_path):
    with namespace_peers(netns, tmp_path / "peers") as peers:
        server = None
        try:
            # the default port: nothing else listens inside the namespace
            peers.snmpd(161, communities=("public",))
            sql = ("delete from item_discovery; delete from items; delete from interface; delete from hosts;" +
                   snmp_host_sql(60000, "N", 161) +
                   snmp_item_sql(60001, 60000, "ifIndex[index,ifDescr,eth0]") +
                   snmp_item_sql(60002, 60000, "discovery[{#IFNAME},ifDescr]", value_type=4, flags=1,
                                 community="public", delay=2) +
                   snmp_item_sql(60003, 60000, "ifIndex.{#SNMPINDEX}", flags=2).replace(
                       "'snmp.item[60003]'", "'if.index[{#IFNAME}]'") +
                   "insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_)"
                   " values (60003,60003,60002,'');")
            vrl_db.run_sql(sql, server_db)

            server = NetnsServer(netns, str(tmp_path), server_db, POLLER_CONFIG + "CacheUpdateFrequency=1\n")
            server.start()

            def values(itemid):
                return [v for _, _, v in history(server_db, itemid, UINT)]

            def discovered():
                return vrl_db.run_sql("select key_,snmp_oid from items where flags=4 order by key_", server_db)

            assert wait_for(lambda: values(60001), 30, "eth0's index")[0] == "2"
            assert wait_for(lambda: len(discovered()) == 2 and discovered(), 30, "two discovered items") == [
                ("if.index[eth0]", "ifIndex.2"), ("if.index[lo]", "ifIndex.1")]

            # renumbered: the old eth0 is old0 now and a new eth0 takes row 3 (snmpd keeps the
            # rows of removed devices, so the old one is renamed rather than removed)
            ns(netns, "ip", "link", "set", "eth0", "name", "old0")
            ns(netns, "ip", "link", "add", "eth0", "type", "bridge")
            assert wait_for(lambda: "3" in values(60001) and values(60001), 60, "eth0's new index")[-1] == "3"
            assert wait_for(lambda: ("if.index[old0]", "ifIndex.2") in discovered() and discovered(), 60,
                            "the renamed interface discovered") == [
                ("if.index[eth0]", "ifIndex.3"), ("if.index[lo]", "ifIndex.1"), ("if.index[old0]", "ifIndex.2")]

            server.stop()
            assert server.ipc_left() == set()
        finally:
            if server is not None:
                server.kill_all()
