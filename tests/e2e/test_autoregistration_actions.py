"""Auto-registration actions in the running server: an active agent the server does not
monitor asks for its checks; the registration event matches an action that adds the host
and links a template, so the host is created in the discovery group with the agent's
interface and the template's active item, and once the configuration cache has it the
agent's next request is answered with that item.  A second request of the same agent
makes no second host.  An agent nobody vouched for cannot make the registration's
command run anything: its metadata reaches the command as data, and an "ip" that is not
an address is not registered."""

import os
import sys

import vrl_db
from vrl_actions import Config, alerts
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import agent  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n")

AUTOREGISTRATION = 2
HOST_ADD, TEMPLATE_ADD = 2, 6


def setup_action(db):
    c = Config(44000)
    template = c.host("Template Active", interface=False, status=3)
    c.add("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status)"
          " values (%d,%d,'version','agent.version',7,1,60,90,365,0);" % (c.id(), template))
    action = c.action("Register agents", source=AUTOREGISTRATION)
    c.operation(action, HOST_ADD)
    link = c.operation(action, TEMPLATE_ADD)
    c.add("insert into optemplate (optemplateid,operationid,templateid) values (%d,%d,%d);"
          % (c.id(), link, template))
    c.run(db)
    return template


def test_a_registered_agent_becomes_a_host_with_the_template_and_gets_its_checks(make_server, server_db):
    template = setup_action(server_db)
    s = make_server(CONFIG + "CacheUpdateFrequency=1\n")
    s.start()

    first = agent.active_checks("reg-host", s.port, host_metadata="Linux", agent_port=10070)
    assert first["response"] == "failed", first

    def host():
        return vrl_db.run_sql("select hostid,status from hosts where host='reg-host'", server_db)

    ((hostid, status),) = wait_for(host, 30, "the registered host")
    assert status == "0"
    assert vrl_db.run_sql("select templateid from hosts_templates where hostid=%s" % hostid, server_db) == \
        [(str(template),)]
    assert vrl_db.run_sql("select type,ip,port from interface where hostid=%s" % hostid, server_db) == \
        [("1", "127.0.0.1", "10070")]
    assert vrl_db.run_sql("select g.groupid from hosts_groups g join config c on c.discovery_groupid=g.groupid"
                          " where g.hostid=%s" % hostid, server_db) != []
    assert vrl_db.run_sql("select key_,templateid is not null from items where hostid=%s" % hostid, server_db) == \
        [("agent.version", "1")]

    # the configuration cache picks the host up: the agent gets the template's check
    def checks():
        reply = agent.active_checks("reg-host", s.port, host_metadata="Linux", agent_port=10070)
        return reply if reply and reply.get("response") == "success" and reply.get("data") else None

    reply = wait_for(checks, 30, "the host's active checks")
    assert [d["key"] for d in reply["data"]] == ["agent.version"]
    assert vrl_db.run_sql("select count(*) from hosts where host='reg-host'", server_db) == [("1",)]

    s.stop()
    assert s.ipc_left() == set()


def test_an_unknown_agent_cannot_make_the_registration_command_run_its_text(make_server, server_db, tmp_path):
    out, pwned = str(tmp_path / "registered.txt"), str(tmp_path / "pwned")
    c = Config(44100)
    action = c.action("Tell about agents", source=AUTOREGISTRATION)
    c.command(action, 'printf "%%s\\n" "{HOST.METADATA}" "{HOST.IP}" >> %s' % out, execute_on=1, current_host=True)
    c.run(server_db)
    s = make_server(CONFIG)
    s.start()

    metadata = 'L"; touch %s; echo "$(touch %s)' % (pwned, pwned)
    assert len(metadata) <= 255, "the column holds 255 characters"
    reply = agent.active_checks("stranger-1", s.port, host_metadata=metadata, ip="1.2.3.4$(id)")
    assert reply["response"] == "failed", reply
    s.wait_log('active checks request from "127.0.0.1": "ip" [1.2.3.4$(id)] is not an IP address, the'
               ' connection\'s address is registered')
    assert vrl_db.run_sql("select listen_ip from autoreg_host where host='stranger-1'", server_db) == [("127.0.0.1",)]

    wait_for(lambda: [a for a in alerts(server_db) if a["actionid"] == str(action) and a["status"] != "0"], 30,
             "the registration command")
    with open(out) as f:
        assert f.read() == "L touch %s echo touch %s\n127.0.0.1\n" % (pwned, pwned)
    assert not os.path.exists(pwned)

    s.stop()
    assert s.ipc_left() == set()
