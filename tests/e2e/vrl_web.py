"""Seeding web scenarios for the end-to-end tests and reading their items back.

A scenario of id t has its items t*100+1 (download speed), t*100+2 (failed step) and
t*100+3 (last error); its step number i (from 1) has the id t*100+10*i and the items
step+0 (response code), step+1 (response time) and step+2 (download speed)."""

from vrl_items import FLOAT, STR, UINT, history
from vrl_items import q as _q


def q(text):
    """a SQL string literal that keeps carriage returns (the client drops them as bytes)"""
    return _q(text).replace("\r", "\\r")

WEB_CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=0\nStartPingers=0\n"
              "StartHTTPPollers=2\nStartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\n"
              "StartDBSyncers=1\nStartEscalators=1\nTimeout=3\n")

# scenario items: (type, value type, id offset); step items likewise
TEST_ITEMS = ((2, FLOAT, 1), (3, UINT, 2), (4, STR, 3))
STEP_ITEMS = ((0, UINT, 0), (1, FLOAT, 1), (2, FLOAT, 2))


def host_sql(hostid, name):
    return "insert into hosts (hostid,host,name,status) values (%d,%s,%s,0);" % (hostid, q(name), q(name))


def web_item_sql(itemid, hostid, key, value_type):
    return ("insert into items (itemid,hostid,type,name,key_,value_type,delay,history,trends,status)"
            " values (%d,%d,9,%s,%s,%d,60,90,365,0);" % (itemid, hostid, q(key), q(key), value_type))


def step(name, url, **kwargs):
    s = {"name": name, "url": url, "timeout": 5, "posts": "", "required": "", "status_codes": "",
         "variables": "", "follow_redirects": 0, "retrieve_mode": 0, "headers": ""}
    s.update(kwargs)
    return s


def scenario_sql(t, hostid, name, steps, **kwargs):
    f = {"variables": "", "headers": "", "agent": "Vorlan", "authentication": 0, "http_user": "",
         "http_password": "", "http_proxy": "", "retries": 1, "ssl_cert_file": "", "ssl_key_file": "",
         "ssl_key_password": "", "verify_peer": 0, "verify_host": 0}
    f.update(kwargs)
    sql = ("insert into httptest (httptestid,name,nextcheck,delay,status,variables,headers,agent,authentication,"
           "http_user,http_password,hostid,http_proxy,retries,ssl_cert_file,ssl_key_file,ssl_key_password,"
           "verify_peer,verify_host) values (%d,%s,0,3600,0,%s,%s,%s,%d,%s,%s,%d,%s,%d,%s,%s,%s,%d,%d);"
           % (t, q(name), q(f["variables"]), q(f["headers"]), q(f["agent"]), f["authentication"],
              q(f["http_user"]), q(f["http_password"]), hostid, q(f["http_proxy"]), f["retries"],
              q(f["ssl_cert_file"]), q(f["ssl_key_file"]), q(f["ssl_key_password"]), f["verify_peer"],
              f["verify_host"]))
    for type_, value_type, offset in TEST_ITEMS:
        itemid = t * 100 + offset
        sql += web_item_sql(itemid, hostid, "web.test[%s,%d]" % (name, type_), value_type)
        sql += ("insert into httptestitem (httptestitemid,httptestid,itemid,type) values (%d,%d,%d,%d);"
                % (itemid, t, itemid, type_))
    for i, s in enumerate(steps, 1):
        stepid = t * 100 + 10 * i
        sql += ("insert into httpstep (httpstepid,httptestid,name,no,url,timeout,posts,required,status_codes,"
                "variables,follow_redirects,retrieve_mode,headers) values (%d,%d,%s,%d,%s,%d,%s,%s,%s,%s,%d,%d,%s);"
                % (stepid, t, q(s["name"]), i, q(s["url"]), s["timeout"], q(s["posts"]), q(s["required"]),
                   q(s["status_codes"]), q(s["variables"]), s["follow_redirects"], s["retrieve_mode"],
                   q(s["headers"])))
        for type_, value_type, offset in STEP_ITEMS:
            itemid = stepid + offset
            sql += web_item_sql(itemid, hostid, "web.test.step[%s,%s,%d]" % (name, s["name"], type_), value_type)
            sql += ("insert into httpstepitem (httpstepitemid,httpstepid,itemid,type) values (%d,%d,%d,%d);"
                    % (itemid, stepid, itemid, type_))
    return sql


def values(db, itemid, value_type):
    return [v for _, _, v in history(db, itemid, value_type)]


def outcome(db, t):
    """(failed step, last error or None) of the scenario's first run, None before it ran"""
    failed = values(db, t * 100 + 2, UINT)
    if not failed:
        return None
    errors = values(db, t * 100 + 3, STR)
    return int(failed[0]), (errors[0] if errors else None)


def step_values(db, t, i):
    """(response code, response time, download speed) values of step i (lists)"""
    stepid = t * 100 + 10 * i
    return (values(db, stepid, UINT), values(db, stepid + 1, FLOAT), values(db, stepid + 2, FLOAT))
