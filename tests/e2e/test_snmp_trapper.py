"""The SNMP trapper following the trap file: a trap sent with snmptrap to a real snmptrapd,
whose trap handler (peers/trap_writer.py) appends it to the file, reaches the SNMP trap
item of the sender's interface; records appended by the test directly reach the items
matched by interface address or DNS name, pattern and global regular expression, or the
fallback item; unmatched traps, binary data, data without a marker and a record larger
than the buffer are handled with their warnings; rotation and truncation start the new
file from its beginning; a trapper that dies while a record waits for its end resumes at
that record after a restart, without taking the earlier ones again; unmatched traps are
logged only while the global setting asks for it."""

import os
import re
import signal
import subprocess

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import POLLER_CONFIG, TEXT, history, q, wait_error
from vrl_peers import free_udp_port, peers  # noqa: F401

SNMPTRAP = 17


def trap_host_sql(hostid, name, ip="", dns=""):
    """A monitored host with one SNMP interface found by its IP, or by its DNS name when
    ip is empty."""
    return ("insert into hosts (hostid,host,name,status) values (%d,%s,%s,0);"
            "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
            " values (%d,%d,1,2,%d,%s,%s,'161');"
            % (hostid, q(name), q(name), hostid, hostid, 1 if ip else 0, q(ip), q(dns)))


def trap_item_sql(itemid, hostid, key, value_type=TEXT):
    return ("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,status)"
            " values (%d,%d,%d,%d,%s,%s,%d,0,90,365,0);"
            % (itemid, hostid, hostid, SNMPTRAP, q(key), q(key), value_type))


def values(db, itemid):
    return [v for _, _, v in history(db, itemid, TEXT)]


def wait_values(db, itemid, count=1, timeout=20.0):
    return wait_for(lambda: len(values(db, itemid)) >= count and values(db, itemid), timeout,
                    "%d values of item %d" % (count, itemid))


def lastsize(db):
    return int(vrl_db.run_sql("select snmp_lastsize from globalvars", db)[0][0])


def append(path, data):
    with open(path, "ab") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def trapper_config(trap_file):
    return (POLLER_CONFIG.replace("StartPollers=2", "StartPollers=1") +
            "StartSNMPTrapper=1\nSNMPTrapperFile=%s\n" % trap_file)


def test_traps_reach_their_items(make_server, server_db, peers, tmp_path):
    trap_file = str(tmp_path / "traps.tmp")
    sql = ("delete from items; delete from interface; delete from hosts; delete from globalvars;"
           "delete from expressions; delete from regexps;"
           "insert into regexps (regexpid,name,test_string) values (1,'Links','');"
           "insert into expressions (expressionid,regexpid,expression,expression_type,exp_delimiter,case_sensitive)"
           " values (1,1,'link(Up|Down)',3,',',1);")
    sql += trap_host_sql(40100, "T1", ip="127.0.0.1") + trap_item_sql(40101, 40100, "snmptrap")
    sql += trap_host_sql(40200, "T2", ip="10.1.1.1")
    for itemid, key in ((40201, "snmptrap"), (40202, "snmptrap[linkDown]"), (40203, "snmptrap[@Links]"),
                        (40204, "snmptrap[@nosuch]"), (40205, "snmptrap.fallback")):
        sql += trap_item_sql(itemid, 40200, key)
    sql += trap_host_sql(40300, "T3", ip="10.1.1.2")
    sql += trap_item_sql(40301, 40300, "snmptrap[linkUp]") + trap_item_sql(40302, 40300, "snmptrap.fallback")
    sql += trap_host_sql(40400, "T4", dns="trapdev.test") + trap_item_sql(40401, 40400, "snmptrap")
    vrl_db.run_sql(sql, server_db)

    port = free_udp_port()
    peers.snmptrapd(port, trap_file)
    s = make_server(trapper_config(trap_file))
    s.start()

    # a real trap through snmptrapd and its handler
    subprocess.run(["snmptrap", "-v", "2c", "-c", "public", "127.0.0.1:%d" % port, "", ".1.3.6.1.4.1.99.0.1",
                    ".1.3.6.1.4.1.99.1.1", "s", "hello trap"], check=True, env=dict(os.environ, MIBS=""))
    trap = wait_values(server_db, 40101)[0]
    assert re.match(r"^\d\d:\d\d:\d\d \S+\n", trap), trap
    assert '.1.3.6.1.4.1.99.1.1 "hello trap"' in trap

    # records appended directly: the prefix before the marker and the lines after the
    # address make the trap; every matching item takes it, the fallback only when none
    append(trap_file, "12:00:01 VRLTRAP 10.1.1.1 linkDown eth0\nline2\nline3\n"
                      "VRLTRAP 10.1.1.2 coldStart\n"
                      "VRLTRAP\t10.1.1.2 linkUp now\n"
                      "VRLTRAP trapdev.test by name\n"
                      "VRLTRAP 10.9.9.9 nobody\n"
                      "VRLTRAP not-an-address!! x")
    expected = "12:00:01 linkDown eth0\nline2\nline3"
    for itemid in (40201, 40202, 40203):
        assert wait_values(server_db, itemid) == [expected], itemid
    assert wait_error(server_db, 40204) == 'Global regular expression "nosuch" does not exist.'
    assert wait_values(server_db, 40302) == ["coldStart"]
    assert wait_values(server_db, 40301) == ["linkUp now"]
    assert wait_values(server_db, 40401) == ["by name"]
    s.wait_log('unmatched trap received from "10.9.9.9": nobody')
    # the last record has no end yet: it is taken once the file has not grown for a while
    s.wait_log('unmatched trap received from "not-an-address!!": x')
    assert values(server_db, 40205) == [] and values(server_db, 40302) == ["coldStart"]
    wait_for(lambda: lastsize(server_db) == os.path.getsize(trap_file), 10, "the position at the file's end")

    # binary data reaches the item as text; data without a marker is reported
    append(trap_file, b"\nVRLTRAP 10.1.1.1 bin\x00\xff\xfe end\n")
    assert wait_values(server_db, 40201, 2)[1] == "bin??? end"
    append(trap_file, "junk without a marker\n")
    s.wait_log(re.compile(r'^invalid trap data found "junk without a marker'))

    # a record larger than the buffer is cut at 65535 bytes
    append(trap_file, "VRLTRAP 10.1.1.1 " + "x" * 70000 + "\n")
    s.wait_log("SNMP trapper buffer is full, trap data might be truncated")
    assert wait_values(server_db, 40201, 3)[2] == "x" * (65535 - len("VRLTRAP 10.1.1.1 "))

    # rotation (a new inode) and truncation: the new data is read from its start
    os.rename(trap_file, trap_file + ".old")
    append(trap_file, "VRLTRAP 10.1.1.1 after rotation\n")
    assert wait_values(server_db, 40201, 4)[3] == "after rotation"
    with open(trap_file, "w") as f:
        f.write("VRLTRAP 10.1.1.1 cut\n")
    assert wait_values(server_db, 40201, 5)[4] == "cut"
    wait_for(lambda: lastsize(server_db) == os.path.getsize(trap_file), 10, "the position at the new file's end")

    # a trapper that dies while the last record waits for its end: the position covers
    # only the processed record, so the next start takes the waiting one and no other
    before = lastsize(server_db)
    append(trap_file, "VRLTRAP 10.1.1.1 first-of-two\nVRLTRAP 10.1.1.1 second-of-two\n")
    waiting = before + len("VRLTRAP 10.1.1.1 first-of-two\n")
    wait_for(lambda: lastsize(server_db) != before, 10, "the read of the two records")
    trapper = s.workers_of("snmp trapper")[0]
    os.kill(trapper, signal.SIGSTOP)
    assert lastsize(server_db) == waiting
    os.kill(trapper, signal.SIGKILL)
    s.wait_stopped()

    # unmatched traps are logged only while the global setting asks for it
    vrl_db.run_sql("update config set snmptrap_logging=0", server_db)
    s2 = make_server(trapper_config(trap_file), name="restarted")
    s2.start()
    assert wait_values(server_db, 40201, 7)[5:] == ["first-of-two", "second-of-two"]
    wait_for(lambda: lastsize(server_db) == os.path.getsize(trap_file), 10, "the position at the file's end")
    assert values(server_db, 40201)[:5] == [expected, "bin??? end", "x" * 65518, "after rotation", "cut"]
    append(trap_file, "VRLTRAP 10.9.9.9 quiet\nVRLTRAP 10.1.1.1 last\n")
    assert wait_values(server_db, 40201, 8)[7] == "last"
    assert "unmatched trap received" not in s2.log_text()
    s2.stop()
