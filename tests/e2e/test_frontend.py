"""The front end's requests over the trapper port: "command" runs a global script for the
user of an active session who may use it on the host (super administrators on every host,
others by their lowest right on the host's groups, the script's user group and host
access), with the script's output or the reason as an unframed JSON answer; a wrong,
expired or missing session, a bad tag, an unknown host or script are refused with their
texts.  "queue.get" reports the late items of the configuration cache to super
administrators: the overview by item type and by proxy, and the 501 details, earliest
first."""

import json
import os
import sys
import time

import pytest

import vrl_db
from vrl_actions import Config
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n")

LATE_ITEMS = 600


class FrontEnd:
    def __init__(self, db):
        c = Config(43000)
        self.group = c.group("Front hosts")
        other = c.group("Elsewhere")
        self.hostid = c.host("front-host", [self.group], visible="Front host")
        self.other_host = c.host("other-host", [other])
        # late items for the queue: simple checks that no poller takes
        for i in range(LATE_ITEMS):
            c.add("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
                  " values (%d,%d,'late','net.tcp.service[ssh,,%d]',3,3,1,90,365,0);"
                  % (c.id(), self.hostid, i + 1))

        readers = c.user_group("Front readers", rights=[(self.group, 2)])
        writers = c.user_group("Front writers", rights=[(self.group, 3)])
        nobody = c.user_group("Front nobody")
        self.admin = c.user("boss", [nobody], type_=3)
        self.reader = c.user("reader", [readers])
        self.writer = c.user("writer", [writers])
        self.sid_admin = c.session(self.admin)
        self.sid_reader = c.session(self.reader)
        self.sid_writer = c.session(self.writer)
        self.sid_expired = c.session(self.admin, status=1)

        self.echo = c.script("echo", "echo {HOST.NAME} {HOST.HOST}", host_access=2)
        self.write_only = c.script("write", "echo written", host_access=3)
        self.writers_only = c.script("writers", "echo writers", host_access=2, usrgrpid=writers)
        self.limited = c.script("limited", "echo limited", groupid=other)
        self.failing = c.script("failing", "exit 3", host_access=2)
        c.run(db)


@pytest.fixture(scope="module")
def front(server_db):
    return FrontEnd(server_db)


def request(server, payload, framed=True):
    data = json.dumps(payload).encode()
    reply = sender.exchange(sender.frame(data) if framed else data, port=server.port)
    # the answers are JSON text without the header
    assert not reply.startswith(b"VRLD"), reply
    return json.loads(reply.decode())


def command(server, sid, scriptid, hostid):
    payload = {"request": "command", "scriptid": str(scriptid), "hostid": str(hostid)}
    if sid is not None:
        payload["sid"] = sid
    return request(server, payload)


def failed(info):
    return {"response": "failed", "info": info}


def test_command_request(make_server, server_db, front):
    s = make_server(CONFIG)
    s.start()

    assert command(s, front.sid_admin, front.echo, front.hostid) == {"response": "success",
                                                                     "data": "Front host front-host\n"}
    assert command(s, front.sid_reader, front.echo, front.hostid)["response"] == "success"
    assert command(s, front.sid_writer, front.write_only, front.hostid) == {"response": "success",
                                                                            "data": "written\n"}
    assert command(s, front.sid_writer, front.writers_only, front.hostid)["response"] == "success"

    denied = failed("Permission denied.")
    for sid, scriptid, hostid in (
            (None, front.echo, front.hostid),                  # no session
            ("0" * 32, front.echo, front.hostid),              # a session nobody has
            ("x' or '1'='1", front.echo, front.hostid),        # a session id that would be SQL
            (front.sid_expired, front.echo, front.hostid),     # an expired session
            (front.sid_reader, front.echo, front.other_host),  # no right on the host
            (front.sid_reader, front.write_only, front.hostid),  # read, but the script wants write
            (front.sid_reader, front.writers_only, front.hostid)):  # not in the script's user group
        assert command(s, sid, scriptid, hostid) == denied, (sid, scriptid, hostid)

    assert command(s, front.sid_admin, "1a", front.hostid) == failed("Failed to parse command request tag: scriptid.")
    assert request(s, {"request": "command", "sid": front.sid_admin, "scriptid": str(front.echo)}) == failed(
        "Failed to parse command request tag: hostid.")
    assert command(s, front.sid_admin, front.echo, 999) == failed("Unknown Host ID [999].")
    assert command(s, front.sid_admin, 999, front.hostid) == failed("Unknown Script ID [999]")
    assert command(s, front.sid_admin, front.limited, front.hostid) == failed(
        "Insufficient permissions. Host is not in an allowed host group.")
    assert command(s, front.sid_admin, front.failing, front.hostid) == {"response": "success", "data": ""}

    # the session ids never reach the log
    s.stop()
    log = s.log_text()
    for sid in (front.sid_admin, front.sid_reader, front.sid_writer):
        assert sid not in log
    assert s.ipc_left() == set()


def test_queue_report(make_server, server_db, front):
    s = make_server(CONFIG)
    s.start()

    def overview(kind):
        answer = request(s, {"request": "queue.get", "sid": front.sid_admin, "type": kind})
        assert answer["response"] == "success", answer
        return answer["data"]

    def late():
        return sum(sum(v for k, v in o.items() if k.startswith("delay")) for o in overview("overview"))

    # every late item is counted once it is 6 seconds late
    wait_for(lambda: late() == LATE_ITEMS, 30, "the items to be late")
    by_type = overview("overview")
    assert [o["itemtype"] for o in by_type] == [3]
    assert sorted(by_type[0]) == ["delay10", "delay30", "delay300", "delay5", "delay60", "delay600", "itemtype"]
    by_proxy = overview("overview by proxy")
    assert [(o["proxyid"], sum(v for k, v in o.items() if k != "proxyid")) for o in by_proxy] == [(0, LATE_ITEMS)]

    details = overview("details")
    assert len(details) == 501
    nextchecks = [d["nextcheck"] for d in details]
    assert nextchecks == sorted(nextchecks) and nextchecks[-1] <= int(time.time()) - 6
    itemids = {int(r[0]) for r in vrl_db.run_sql("select itemid from items where type=3", server_db)}
    assert {d["itemid"] for d in details} <= itemids

    for payload, info in (
            ({"request": "queue.get", "type": "details"}, "Permission denied."),
            ({"request": "queue.get", "sid": front.sid_reader, "type": "details"}, "Permission denied."),
            ({"request": "queue.get", "sid": front.sid_expired, "type": "details"}, "Permission denied."),
            ({"request": "queue.get", "sid": front.sid_admin}, "Unsupported request type."),
            ({"request": "queue.get", "sid": front.sid_admin, "type": "everything"}, "Unsupported request type.")):
        assert request(s, payload, framed=False) == failed(info), payload

    s.stop()
    assert s.ipc_left() == set()
