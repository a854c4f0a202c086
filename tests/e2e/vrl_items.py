"""Seeding and reading the configuration of polled items for the end-to-end tests of
the pollers: hosts with an interface, items of a type on it, triggers over them, and
what the server wrote back (history, item state and error, host availability)."""

import time

import vrl_db
from vrl_daemon import wait_for

# item types and value types
AGENT, SIMPLE, EXTERNAL, DB_MONITOR, IPMI, SSH, TELNET, JMX = 0, 3, 10, 11, 12, 13, 14, 16
SNMPV1, SNMPV2C, SNMPV3 = 1, 4, 6
FLOAT, STR, LOG, UINT, TEXT = 0, 1, 2, 3, 4

HISTORY = {FLOAT: "history", STR: "history_str", LOG: "history_log", UINT: "history_uint", TEXT: "history_text"}

# pollers' settings with short availability timing (the unreachable poller sleeps up to 5
# seconds, so a host fails a few times before it becomes unavailable)
POLLER_CONFIG = ("StartPollers=2\nStartPollersUnreachable=1\nStartTrappers=0\nStartPingers=0\n"
                 "StartHTTPPollers=0\nStartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\n"
                 "StartDBSyncers=2\nStartEscalators=1\nTimeout=2\nUnreachableDelay=1\n"
                 "UnreachablePeriod=10\nUnavailableDelay=1\n")


def q(text):
    """A SQL string literal of the tests' own seed data."""
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def host_sql(hostid, name, port="10050", ip="127.0.0.1", interface_type=1, tls_connect=1, tls_issuer="",
             tls_subject="", tls_psk_identity="", tls_psk=""):
    """A monitored host with one main interface (agent by default)."""
    return ("insert into hosts (hostid,host,name,status,tls_connect,tls_issuer,tls_subject,tls_psk_identity,"
            "tls_psk) values (%d,%s,%s,0,%d,%s,%s,%s,%s);"
            "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
            " values (%d,%d,1,%d,1,%s,'',%s);"
            % (hostid, q(name), q(name), tls_connect, q(tls_issuer), q(tls_subject), q(tls_psk_identity),
               q(tls_psk), hostid, hostid, interface_type, q(ip), q(str(port))))


def item_sql(itemid, hostid, key, type_=AGENT, value_type=UINT, delay=1, data_type=0, params="", **columns):
    """An active item on the host's interface (its id is the host's), checked every delay seconds;
    further columns of the items row (username, password, ipmi_sensor, authtype, ...) as keywords."""
    names = "".join("," + name for name in columns)
    values = "".join("," + (q(v) if isinstance(v, str) else str(v)) for v in columns.values())
    return ("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,data_type,delay,history,"
            "trends,status,params%s) values (%d,%d,%d,%d,%s,%s,%d,%d,%d,90,365,0,%s%s);"
            % (names, itemid, hostid, hostid, type_, q(key), q(key), value_type, data_type, delay, q(params),
               values))


def snmp_host_sql(hostid, name, port, ip="127.0.0.1"):
    """A monitored host with one SNMP interface (bulk requests allowed)."""
    return ("insert into hosts (hostid,host,name,status) values (%d,%s,%s,0);"
            "insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port,bulk)"
            " values (%d,%d,1,2,1,%s,'',%s,1);" % (hostid, q(name), q(name), hostid, hostid, q(ip), q(str(port))))


def snmp_item_sql(itemid, hostid, oid, type_=SNMPV2C, value_type=UINT, community="public", v3=None, flags=0,
                  delay=1):
    """An SNMP item of the host's interface; v3: (security name, level, auth protocol, auth
    pass phrase, privacy protocol, privacy pass phrase)."""
    name, level, authp, auth, privp, priv = v3 or ("", 0, 0, "", 0, "")
    return ("insert into items (itemid,hostid,interfaceid,type,name,key_,value_type,delay,history,trends,status,"
            "flags,snmp_community,snmp_oid,snmpv3_securityname,snmpv3_securitylevel,snmpv3_authprotocol,"
            "snmpv3_authpassphrase,snmpv3_privprotocol,snmpv3_privpassphrase)"
            " values (%d,%d,%d,%d,%s,%s,%d,%d,90,365,0,%d,%s,%s,%s,%d,%d,%s,%d,%s);"
            % (itemid, hostid, hostid, type_, q("item %d" % itemid), q("snmp.item[%d]" % itemid), value_type,
               delay, flags, q(community), q(oid), q(name), level, authp, q(auth), privp, q(priv)))


def trigger_sql(triggerid, itemid, function="last", parameter="0", rest="=0", description=None):
    """A trigger over one function of an item (the function id is the trigger's)."""
    return ("insert into triggers (triggerid,expression,description,status,value,state,priority,type)"
            " values (%d,'{%d}%s',%s,0,0,0,3,0);"
            "insert into functions (functionid,itemid,triggerid,function,parameter)"
            " values (%d,%d,%d,%s,%s);"
            % (triggerid, triggerid, rest, q(description or "trigger %d" % triggerid), triggerid, itemid,
               triggerid, q(function), q(parameter)))


def history(db, itemid, value_type):
    """(clock, ns, value) of the item's history rows, oldest first."""
    return [(int(c), int(n), v) for c, n, v in vrl_db.run_sql(
        "select clock,ns,value from %s where itemid=%d order by clock,ns" % (HISTORY[value_type], itemid), db)]


def item_state(db, itemid):
    """(state, error) of the items row."""
    state, error = vrl_db.run_sql("select state,error from items where itemid=%d" % itemid, db)[0]
    return int(state), error


def host_availability(db, hostid, kind=""):
    """(available, error, errors_from, disable_until) of the host's agent kind ("", "snmp_", "ipmi_" or
    "jmx_")."""
    a, e, f, d = vrl_db.run_sql("select {0}available,{0}error,{0}errors_from,{0}disable_until from hosts"
                                " where hostid={1}".format(kind, hostid), db)[0]
    return int(a), e, int(f), int(d)


def wait_value(db, itemid, value_type, timeout=20.0):
    """The first value of the item once it has one."""
    return wait_for(lambda: history(db, itemid, value_type), timeout, "a value of item %d" % itemid)[0][2]


def wait_error(db, itemid, timeout=20.0):
    """The item's error once it is not supported."""
    def error():
        state, text = item_state(db, itemid)
        return text if state == 1 else None

    return wait_for(error, timeout, "item %d not supported" % itemid)


def settle(seconds):
    time.sleep(seconds)
