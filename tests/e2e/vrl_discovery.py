"""Seeding and reading network discovery for the end-to-end tests: rules and checks, one
scan of a rule at a time, and what the discoverer wrote back (dhosts, dservices and the
discovery events in the order they were raised).

A scan is started by setting the rule's nextcheck to 0 and is over when the discoverer
has moved it on.  The rules under test have a long delay, so they never run by
themselves; a rule without checks and a delay of 1 second keeps the discoverer from
sleeping longer than a second between its looks at the rules."""

import vrl_db
from vrl_daemon import wait_for
from vrl_items import q

# service types
SSH, SMTP, HTTP, TCP, AGENT, SNMPV2C_AGENT, ICMP = 0, 2, 4, 8, 9, 11, 12
# statuses and event values
UP, DOWN, DISCOVERED, LOST = 0, 1, 2, 3
# event objects
DHOST, DSERVICE = 1, 2

REAL_FPING = "FpingLocation=/usr/bin/fping\nFping6Location=/usr/bin/fping6\n"
DISCOVERY_CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=0\n"
                    "StartHTTPPollers=0\nStartDiscoverers=1\nStartProxyPollers=0\nStartTimers=1\n"
                    "StartDBSyncers=1\nStartEscalators=1\nTimeout=2\n" + REAL_FPING)

# the rule that keeps the discoverer awake
TICK_RULE = 1


def reset_sql():
    return ("delete from events; delete from dservices; delete from dhosts; delete from dchecks;"
            " delete from drules;"
            "insert into drules (druleid,name,iprange,delay,nextcheck,status)"
            " values (%d,'tick','127.0.0.254',1,0,0);" % TICK_RULE)


def rule_sql(druleid, name, iprange, proxy_hostid=None, delay=3600, nextcheck=2000000000):
    return ("insert into drules (druleid,proxy_hostid,name,iprange,delay,nextcheck,status)"
            " values (%d,%s,%s,%s,%d,%d,0);"
            % (druleid, "null" if proxy_hostid is None else proxy_hostid, q(name), q(iprange), delay, nextcheck))


def check_sql(dcheckid, druleid, type_, ports="0", key="", uniq=0):
    return ("insert into dchecks (dcheckid,druleid,type,key_,ports,uniq) values (%d,%d,%d,%s,%s,%d);"
            % (dcheckid, druleid, type_, q(key), q(ports), uniq))


def scan(db, druleid, timeout=60):
    """Runs one scan of the rule and waits until it is over."""
    vrl_db.run_sql("update drules set nextcheck=0 where druleid=%d" % druleid, db)
    wait_for(lambda: int(vrl_db.run_sql("select nextcheck from drules where druleid=%d" % druleid, db)[0][0]) > 0,
             timeout, "the scan of rule %d" % druleid)


def dhosts(db, druleid):
    """{dhostid: (status, lastup set, lastdown set)} of the rule"""
    return {int(i): (int(s), int(u) > 0, int(d) > 0) for i, s, u, d in vrl_db.run_sql(
        "select dhostid,status,lastup,lastdown from dhosts where druleid=%d" % druleid, db)}


def dservices(db, druleid):
    """{(ip, port, dcheckid): (dhostid, status, value)} of the rule's hosts"""
    return {(ip, int(port), int(c)): (int(h), int(s), v) for ip, port, c, h, s, v in vrl_db.run_sql(
        "select ds.ip,ds.port,ds.dcheckid,ds.dhostid,ds.status,ds.value from dservices ds,dhosts dh"
        " where ds.dhostid=dh.dhostid and dh.druleid=%d" % druleid, db)}


def events(db, after=0):
    """(object, objectid, value) of the discovery events with an id above after, in the
    order they were raised, and the last id"""
    rows = vrl_db.run_sql("select eventid,object,objectid,value from events where source=1 and eventid>%d"
                          " order by eventid" % after, db)
    return [(int(o), int(i), int(v)) for _, o, i, v in rows], (int(rows[-1][0]) if rows else after)
