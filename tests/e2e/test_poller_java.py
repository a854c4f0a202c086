"""Java pollers against a fake Java gateway (peers/java_gateway.py): the request's members
in their order, the credentials given only when set, the items of one interface in one
batch with the answer's values mapped back in request order, and every malformed or
partial answer: failures of the whole answer count against the host's JMX availability
(its error text once it is unavailable), failures of one value make that item not
supported.  A gateway that goes silent ends the exchange at "Timeout" while the poller
goes on, and the JMX password never reaches the log."""

import os
import sys
import time

import vrl_db
from vrl_common import free_port
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import (JMX, POLLER_CONFIG, STR, UINT, history, host_availability, host_sql, item_sql, item_state,
                       wait_error)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from java_gateway import CLOSE, SILENT, JavaGateway, framed, values_answer  # noqa: E402

JAVA_CONFIG = POLLER_CONFIG + "StartJavaPollers=1\nJavaGateway=127.0.0.1\nJavaGatewayPort=%d\n"
# every host's items are due in a second of their own, so that one batch is one host
DELAY = 15

# host id: (answer of the gateway, error of the host once unavailable)
HOST_FAILURES = {
    # one element fewer than keys (the unreachable poller asks for one key at a time)
    3103: (lambda r: framed({"response": "success", "data": [{"value": "1"}] * (len(r["keys"]) - 1)}),
           "Not all values included in received JSON"),
    3104: (lambda r: framed({"response": "failed", "error": "JMX connection refused"}), "JMX connection refused"),
    3105: (lambda r: framed({"response": "failed"}), "Cannot get error message describing reasons for failure"),
    3106: (lambda r: framed("this is no JSON"), "Cannot open received JSON"),
    3107: (lambda r: framed({"data": []}), "No 'response' tag in received JSON"),
    3108: (lambda r: framed({"response": "maybe"}), "Bad 'response' tag value 'maybe' in received JSON"),
    3109: (lambda r: framed({"response": "success"}), "Cannot open data array in received JSON"),
    3110: (lambda r: framed({"response": "success", "data": ["1", "2", "3"]}),
           "Cannot open value object in received JSON"),
    3111: (lambda r: CLOSE, None),
}


def itemid(ports, hostid, n):
    """The host's n-th item: due in the same second as its host's other items, in another
    second than every other host's."""
    return 500000 + n * DELAY + sorted(ports).index(hostid)


def keys_of(hostid):
    return ['jmx["java.lang:type=Memory",Heap%d.k%d]' % (hostid, n) for n in range(3)]


def test_java_gateway(make_server, server_db):
    port = free_port()
    ports = {hostid: free_port() for hostid in [3101, 3102, 3112, 3113] + list(HOST_FAILURES)}

    def script(request):
        hostid = next(h for h, p in ports.items() if p == request.get("port"))
        if hostid in HOST_FAILURES:
            return HOST_FAILURES[hostid][0](request)
        if hostid == 3112:
            # one value, one error, one element with neither, in request order
            return framed({"response": "success", "data": [{"value": "abc"}, {"error": "No such attribute"},
                                                          {"other": "x"}]})
        if hostid == 3113:
            return SILENT
        return values_answer(request, lambda key: str(len(key)) + key[-2])

    gateway = JavaGateway(script, port=port)
    try:
        sql = ""
        for hostid in sorted(ports):
            sql += host_sql(hostid, "J%d" % hostid, port=ports[hostid], interface_type=4)
            credentials = {"username": "", "password": ""} if hostid == 3102 else {"username": "monitor",
                                                                                    "password": "s3cr3t"}
            for n, key in enumerate(keys_of(hostid)):
                sql += item_sql(itemid(ports, hostid, n), hostid, key, type_=JMX, delay=DELAY,
                                value_type=UINT, **credentials)
        vrl_db.run_sql(sql, server_db)

        s = make_server(JAVA_CONFIG % port)
        s.start()
        assert s.rtc("log_level_increase=java poller")[0] == 0

        # three items of one interface: one request, every value in its place
        for hostid in (3101, 3102):
            for n, key in enumerate(keys_of(hostid)):
                rows = wait_for(lambda: history(server_db, itemid(ports, hostid, n), UINT), 30, key)
                assert rows[0][2] == str(len(key)) + key[-2]
        first = gateway.requests_for(ports[3101])[0]
        assert first.members == ["request", "conn", "port", "username", "password", "keys"]
        # (the keys in the order the batch holds the items: each value above went to its own)
        first.data["keys"].sort()
        assert first.data == {"request": "java gateway jmx", "conn": "127.0.0.1", "port": ports[3101],
                              "username": "monitor", "password": "s3cr3t", "keys": keys_of(3101)}
        # no credentials: no members for them
        assert gateway.requests_for(ports[3102])[0].members == ["request", "conn", "port", "keys"]

        # one value's failure: that item alone is not supported.  The answer's elements go to
        # the keys in the order the request asked for them (the host's items are due in the
        # same second, so the batch holds them in the queue's order, not by id)
        asked = wait_for(lambda: gateway.requests_for(ports[3112]), 30, "a request for 3112")[0].data["keys"]
        assert sorted(asked) == keys_of(3112)
        expected = ["Received value [abc] is not suitable for value type [Numeric (unsigned)] and data type [Decimal]",
                    "No such attribute", "Cannot get item value or error message"]
        for key, error in zip(asked, expected):
            assert wait_error(server_db, itemid(ports, 3112, keys_of(3112).index(key))) == error, key
        assert host_availability(server_db, 3112, "jmx_")[0] == 1

        # failures of the whole answer: the host's JMX interface becomes unavailable
        for hostid, (_, error) in HOST_FAILURES.items():
            available, text, _, _ = wait_for(lambda: (lambda a: a if a[0] == 2 else None)(
                host_availability(server_db, hostid, "jmx_")), 60, "host %d unavailable" % hostid)
            if error is not None:
                assert text == error, hostid
            for n in range(3):
                assert item_state(server_db, itemid(ports, hostid, n)) == (0, "")

        # a silent gateway: the exchange ends at "Timeout" (2 seconds) and the poller goes on
        silent = wait_for(lambda: [r for r in gateway.requests_for(ports[3113]) if r.closed], 30, "silent ends")
        assert silent[0].closed - silent[0].connected < 3.0
        text = wait_for(lambda: (lambda a: a[1] if a[0] == 2 else None)(host_availability(server_db, 3113, "jmx_")),
                        60, "silent host unavailable")
        assert text == "VRL_TCP_READ() failed: [4] Interrupted system call"
        later = len(gateway.requests)
        wait_for(lambda: len(gateway.requests) > later + 2, 30, "more requests after the silent one")

        # the debug line of each request shows the password as "******"
        log = s.log_text()
        assert "JSON before sending [" in log
        assert '"password":"******"' in log
        assert "s3cr3t" not in log

        s.stop()
        assert s.ipc_left() == set()
    finally:
        gateway.stop()
