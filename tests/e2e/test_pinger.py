"""The ICMP pinger: icmpping, icmppingloss and icmppingsec items answered through the real
fping on loopback, through a fake fping (peers/fake_fping.py) for partial loss, missing
targets, no output, garbage, a run that hangs and the grouping of items by their
options, every error of the keys, and the programs' default locations, which Debian
does not use."""

import json
import os

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import FLOAT, POLLER_CONFIG, SIMPLE, UINT, history, host_sql, item_sql, item_state, wait_error

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers")
PINGER_CONFIG = POLLER_CONFIG.replace("StartPingers=0", "StartPingers=1")
REAL_FPING = "FpingLocation=/usr/bin/fping\nFping6Location=/usr/bin/fping6\n"


def value(db, itemid, value_type, timeout=30):
    return wait_for(lambda: history(db, itemid, value_type), timeout, "a value of item %d" % itemid)[0][2]


def seed(db, hostid, items):
    """items: {itemid: (key, value type)} of ICMP items on a host whose interface is 127.0.0.1"""
    sql = "delete from items; delete from interface; delete from hosts;" + host_sql(hostid, "P%d" % hostid)
    for itemid, (key, value_type) in items.items():
        sql += item_sql(itemid, hostid, key, type_=SIMPLE, value_type=value_type)
    vrl_db.run_sql(sql, db)


def test_real_fping(make_server, server_db):
    items = {
        40001: ("icmpping", UINT),
        40002: ("icmpping[127.0.0.1,3,20]", UINT),
        40003: ("icmppingloss[127.0.0.1,2,20]", FLOAT),
        40004: ("icmppingsec[127.0.0.1,3,20,,,max]", FLOAT),
        # a timeout that a loaded test machine keeps to: a late reply would be a lost packet
        40005: ("icmppingsec[::1,2,20,64,1000]", FLOAT),
        40006: ("icmpping[{$TARGET}]", UINT),
    }
    seed(server_db, 40000, items)
    vrl_db.run_sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (40000,40000,'{$TARGET}',"
                   "'127.0.0.2');", server_db)

    s = make_server(PINGER_CONFIG + REAL_FPING)
    s.start()
    assert value(server_db, 40001, UINT) == "1"
    assert value(server_db, 40002, UINT) == "1"
    assert float(value(server_db, 40003, FLOAT)) == 0
    for itemid in (40004, 40005):
        # (a loopback round trip under 50 microseconds is stored as 0.0000)
        assert 0 <= float(value(server_db, itemid, FLOAT)) < 0.1
        assert item_state(server_db, itemid) == (0, "")
    assert value(server_db, 40006, UINT) == "1"
    s.stop()
    assert s.ipc_left() == set()


def test_key_errors_and_default_locations(make_server, server_db):
    """Every key error of the pinger; with the programs' default locations, which Debian's
    fping does not use, the one good item says that both are missing."""
    errors = {
        40101: ("icmpping[,0]", 'Number of packets "0" is not between 1 and 10000.'),
        40102: ("icmpping[,10001]", 'Number of packets "10001" is not between 1 and 10000.'),
        40103: ("icmppingloss[,3,10]", 'Interval "10" should be at least 20.'),
        40104: ("icmpping[,3,20,23]", 'Packet size "23" is not between 24 and 65507.'),
        40105: ("icmpping[,3,20,65508]", 'Packet size "65508" is not between 24 and 65507.'),
        40106: ("icmpping[,3,20,24,49]", 'Timeout "49" should be at least 50.'),
        40107: ("icmppingsec[,,,,,med]", 'Mode "med" is not supported.'),
        40108: ("icmpping[a,b,c,d,e,f]", "Too many arguments."),
        40109: ("icmppingsec[a,,,,,avg,x]", "Too many arguments."),
        40110: ("icmpping[,x]", 'Number of packets "x" is not between 1 and 10000.'),
        40111: ("icmpping[,-1]", 'Number of packets "-1" is not between 1 and 10000.'),
        40112: ("icmpping[,3,2147483648]", 'Interval "2147483648" should be at least 20.'),
        # the macro expansion reads the key first and gives its own message
        40113: ("icmpping[127.0.0.1", "Invalid item key at position 18"),
        40114: ("icmpping[,,,,,min]", "Too many arguments."),
        40199: ("icmpping[127.0.0.1]",
                "At least one of '/usr/sbin/fping', '/usr/sbin/fping6' must exist. Both are missing in the system."),
    }
    seed(server_db, 40100, {itemid: (key, UINT) for itemid, (key, _) in errors.items()})
    assert not os.path.exists("/usr/sbin/fping") and not os.path.exists("/usr/sbin/fping6")

    s = make_server(PINGER_CONFIG)
    s.start()
    for itemid, (key, error) in errors.items():
        assert wait_error(server_db, itemid, 30) == error, key
    s.stop()


def fake_fping(tmp_path):
    """the fake fping behind a wrapper at FpingLocation: (program, log of its runs)"""
    log = str(tmp_path / "fping.log")
    fake = str(tmp_path / "fping")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\nexec /usr/bin/python3 %s %s \"$@\"\n" % (os.path.join(PEERS, "fake_fping.py"), log))
    os.chmod(fake, 0o755)
    return fake, log


def test_fake_fping(make_server, server_db, tmp_path):
    fake, log = fake_fping(tmp_path)

    items = {
        # partial loss: one of three packets answered
        40201: ("icmppingloss[127.0.0.2]", FLOAT),
        40202: ("icmppingsec[127.0.0.2]", FLOAT),
        40203: ("icmpping[127.0.0.2]", UINT),
        # every packet lost
        40204: ("icmpping[127.0.0.5]", UINT),
        40205: ("icmppingloss[127.0.0.5]", FLOAT),
        40206: ("icmppingsec[127.0.0.5,,,,,min]", FLOAT),
        # a target missing from the output
        40207: ("icmpping[127.0.0.3]", UINT),
        # no output, garbage: the whole group fails
        40208: ("icmpping[127.0.0.1,3,,99]", UINT),
        40209: ("icmpping[127.0.0.2,3,,99]", UINT),
        40210: ("icmpping[127.0.0.1,3,,98]", UINT),
        # grouping: equal options share a run and a target line, other options run apart
        40211: ("icmpping[127.0.0.4,2]", UINT),
        40212: ("icmppingloss[127.0.0.4,2]", FLOAT),
        40213: ("icmpping[127.0.0.4,2,25]", UINT),
        40214: ("icmppingsec[127.0.0.1,2]", FLOAT),
    }
    seed(server_db, 40200, items)

    s = make_server(PINGER_CONFIG + "FpingLocation=%s\nFping6Location=/nonexistent/fping6\n" % fake)
    s.start()
    assert float(value(server_db, 40201, FLOAT)) == 66.6667
    assert float(value(server_db, 40202, FLOAT)) == 0.002
    assert value(server_db, 40203, UINT) == "1"
    assert value(server_db, 40204, UINT) == "0"
    assert float(value(server_db, 40205, FLOAT)) == 100
    assert float(value(server_db, 40206, FLOAT)) == 0
    assert wait_error(server_db, 40207) == "Cannot send ICMP ping packets to this host."
    assert wait_error(server_db, 40208) == "fping failed: no output"
    assert wait_error(server_db, 40209) == "fping failed: no output"
    assert wait_error(server_db, 40210) == "fping failed: 127.0."
    for itemid in (40211, 40213):
        assert value(server_db, itemid, UINT) == "0"
    assert float(value(server_db, 40212, FLOAT)) == 100
    assert float(value(server_db, 40214, FLOAT)) == 0.001
    s.stop()

    with open(log) as f:
        runs = [json.loads(line) for line in f]
    # every run: options first, each target once
    for run in runs:
        assert run["args"][0].startswith("-C")
        assert len(run["targets"]) == len(set(run["targets"])), run
    grouped = [r for r in runs if "127.0.0.4" in r["targets"]]
    assert {tuple(r["args"]) for r in grouped} == {("-C2",), ("-C2", "-p25")}
    assert [r for r in runs if r["args"] == ["-C3", "-b99"]]
    # the two items of equal options got their values from one run: one time stamp
    a, b = history(server_db, 40211, UINT), history(server_db, 40212, FLOAT)
    assert {(c, n) for c, n, _ in a} & {(c, n) for c, n, _ in b}
    # the other options ran apart: no common time stamp
    c = history(server_db, 40213, UINT)
    assert not {(t, n) for t, n, _ in a} & {(t, n) for t, n, _ in c}


def test_hung_fping_is_killed(make_server, server_db, tmp_path):
    """A run that does not end is killed at the limit of its options; its items get the
    error and the pinger goes on with the other groups."""
    fake, log = fake_fping(tmp_path)
    seed(server_db, 40300, {40301: ("icmpping[127.0.0.1,1,20,97,50]", UINT), 40302: ("icmpping[127.0.0.1,1,20]", UINT)})

    s = make_server(PINGER_CONFIG + "FpingLocation=%s\nFping6Location=/nonexistent/fping6\n" % fake)
    s.start()
    assert wait_error(server_db, 40301, 60) == "fping did not end within 6 seconds: the run was killed."
    after = len(history(server_db, 40302, UINT))
    wait_for(lambda: len(history(server_db, 40302, UINT)) >= after + 2, 30, "values after the hung run")
    s.stop()

    with open(log) as f:
        hung = [json.loads(line) for line in f if "-b97" in line]
    assert hung and all(r["args"] == ["-C1", "-p20", "-b97", "-t50"] for r in hung)
