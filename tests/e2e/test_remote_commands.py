"""Remote commands of escalations in the running server: a custom script on the server gets
the item value (sent by a sender, shell metacharacters and all) without the characters a
shell acts on and runs nothing else; a custom script on the event's host reaches the fake
passive agent as the exact system.run key; a command that would break out of its
system.run parameter is refused and never sent; global scripts run with their host-group
check; SSH commands log in to a real sshd through the SSH check; every run leaves its
command alert row.  A command whose database goes away for 30 seconds while it runs runs
once, and its step's message is sent once."""

import os
import sys
import time

import pytest

import vrl_db
from vrl_common import free_port
from vrl_peers import peers  # noqa: F401
from vrl_actions import EQUAL, TRIGGER, TRIGGER_VALUE, Config, alerts, escalations, recorded, recording_script
from vrl_daemon import VrlServer, make_server, private_db, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402
from passive_agent import PassiveAgent  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n")

HOST = "cmd-host"


@pytest.fixture
def agent():
    a = PassiveAgent()
    yield a
    a.stop()


def setup_commands(db, agent_port, folder):
    c = Config(42000)
    group = c.group("Command hosts")
    other = c.group("Other hosts")
    hostid = c.host(HOST, [group], visible="Command host", port=str(agent_port))
    itemid = c.item(hostid, "cmd.value", value_type=1)
    triggerid = c.trigger(itemid, "=1", "Boom on {HOST.NAME}", function="str", parameter="boom")

    action = c.action("Commands", esc_period=0)
    c.condition(action, TRIGGER, EQUAL, triggerid)
    c.condition(action, TRIGGER_VALUE, EQUAL, 1)

    out = os.path.join(folder, "value.txt")
    pwned = os.path.join(folder, "pwned")
    # the value reaches the shell as data, whatever it holds
    c.command(action, 'printf \'%%s|%%s\' "{ITEM.VALUE}" "{HOST.NAME}" > %s' % out, execute_on=1, hosts=[hostid])
    # on the agent of the event's host
    c.command(action, 'echo "hi there"', execute_on=0, current_host=True)
    c.command(action, "echo refused\\", execute_on=0, hosts=[hostid])
    # global scripts: one allowed for the host's group, one for another group
    allowed = c.script("allowed", "echo {HOST.HOST} >> %s" % os.path.join(folder, "global.txt"), groupid=group)
    denied = c.script("denied", "echo denied", groupid=other)
    c.command(action, "", type_=4, scriptid=allowed, hosts=[hostid])
    c.command(action, "", type_=4, scriptid=denied, hosts=[hostid])
    c.run(db)
    return triggerid, out, pwned


def test_remote_commands_run_on_the_server_the_agent_and_as_global_scripts(make_server, server_db, agent, tmp_path):
    agent.set('system.run["echo \\"hi there\\"","nowait"]', b"1")
    triggerid, out, pwned = setup_commands(server_db, agent.port, str(tmp_path))
    s = make_server(CONFIG)
    s.start()

    value = 'boom"; touch %s; echo "$(touch %s)' % (pwned, pwned)
    reply = sender.send_values([sender.record(HOST, "cmd.value", value, clock=int(time.time()) - 10, ns=0)],
                               port=s.port)
    assert sender.summary(reply) == (1, 0, 1), reply

    # a command's row is written before it runs and gets its result after
    wait_for(lambda: len(alerts(server_db, "status<>0")) == 5, 20, "the command alerts")
    rows = sorted((r["message"], r["status"], r["error"]) for r in alerts(server_db))
    assert all(r["alerttype"] == "1" and r["esc_step"] == "0" for r in alerts(server_db))
    refusal = "Command cannot be sent to the agent: it has a backslash before a double quote or at its end."
    assert rows == sorted([
        (':printf \'%%s|%%s\' "boom touch %s echo touch %s" "Command host" > %s' % (pwned, pwned, out), "1", ""),
        ('%s:echo "hi there"' % HOST, "1", ""),
        ("%s:echo refused\\" % HOST, "2", refusal),
        ("%s:" % HOST, "1", ""),
        ("%s:" % HOST, "2", "Insufficient permissions. Host is not in an allowed host group."),
    ]), rows

    # the monitored value was data, not a command
    with open(out) as f:
        assert f.read() == "boom touch %s echo touch %s|Command host" % (pwned, pwned)
    assert not os.path.exists(pwned)
    with open(os.path.join(str(tmp_path), "global.txt")) as f:
        assert f.read() == HOST + "\n"

    # the agent got exactly one key, the escaped command without waiting for its end
    assert agent.received_keys() == [b'system.run["echo \\"hi there\\"","nowait"]\n']
    wait_for(lambda: escalations(server_db) == [], 10, "the escalation to end")

    s.stop()
    assert s.ipc_left() == set()


def test_ssh_commands_log_in_through_the_ssh_check(make_server, server_db, peers, tmp_path):
    sshd = free_port()
    peers.sshd_accounts(sshd, {"vrl_pass": ("pass1", "password")})
    c = Config(43000)
    group = c.group("SSH hosts")
    hostid = c.host("ssh-host", [group])
    itemid = c.item(hostid, "cmd.value", value_type=1)
    triggerid = c.trigger(itemid, "=1", "Boom", function="str", parameter="boom")
    action = c.action("SSH commands", esc_period=0)
    c.condition(action, TRIGGER, EQUAL, triggerid)
    c.condition(action, TRIGGER_VALUE, EQUAL, 1)
    c.command(action, "echo ssh-ok", type_=2, port=str(sshd), username="vrl_pass", password="pass1",
              hosts=[hostid])
    c.command(action, "echo wrong-password", type_=2, port=str(sshd), username="vrl_pass", password="nope",
              hosts=[hostid])
    c.run(server_db)
    s = make_server(CONFIG)
    s.start()

    reply = sender.send_values([sender.record("ssh-host", "cmd.value", "boom", clock=int(time.time()) - 10, ns=0)],
                               port=s.port)
    assert sender.summary(reply) == (1, 0, 1), reply

    def ssh_alerts():
        return [r for r in alerts(server_db, "status<>0") if r["message"].startswith("ssh-host:")]

    wait_for(lambda: len(ssh_alerts()) == 2, 30, "the SSH command alerts")
    rows = {r["message"]: (r["status"], r["error"]) for r in ssh_alerts()}
    assert rows["ssh-host:echo ssh-ok"] == ("1", ""), rows
    status, error = rows["ssh-host:echo wrong-password"]
    assert status == "2" and error and "not available" not in error, rows

    s.stop()
    assert s.ipc_left() == set()


def test_a_command_runs_once_while_the_database_is_down(tmp_path, private_db):  # noqa: F811
    """The database stops for 30 seconds while a step's command runs: the command ran once,
    the step's message was sent once, one alert row each, and the escalation is done."""
    db = vrl_db.unique_name("e2e_cmd_outage")
    vrl_db.create_database(db)
    ran = str(tmp_path / "ran.txt")
    scripts, record = recording_script(tmp_path)
    c = Config(45000)
    group = c.group("Outage hosts")
    hostid = c.host("outage-host", [group])
    itemid = c.item(hostid, "cmd.value", value_type=1)
    triggerid = c.trigger(itemid, "=1", "Outage {ITEM.VALUE}", function="str", parameter="boom")
    readers = c.user_group("Outage readers", rights=[(group, 2)])
    user = c.user("outage", [readers])
    c.media(user, c.media_type(), "outage@vorlan.test")
    action = c.action("Outage", subject="Problem: {TRIGGER.NAME}", message="m", esc_period=0)
    c.condition(action, TRIGGER, EQUAL, triggerid)
    c.condition(action, TRIGGER_VALUE, EQUAL, 1)
    c.command(action, "echo run >> %s && sleep 8" % ran, execute_on=1, hosts=[hostid])
    c.message(action, users=[user])
    c.run(db)
    s = VrlServer(tmp_path, db, CONFIG + "SenderFrequency=5\nAlertScriptsPath=%s\n" % scripts)
    try:
        s.start()
        reply = sender.send_values([sender.record("outage-host", "cmd.value", "boom", clock=int(time.time()) - 10,
                                                  ns=0)], port=s.port)
        assert sender.summary(reply) == (1, 0, 1), reply

        wait_for(lambda: os.path.exists(ran), 30, "the command to start")
        private_db.stop()
        time.sleep(30)
        private_db.start()

        def done():
            rows = alerts(db)
            return rows if len(rows) == 2 and all(r["status"] == "1" for r in rows) else None

        rows = wait_for(done, 90, "the command's result and the message to be written")
        assert sorted(r["alerttype"] for r in rows) == ["0", "1"], rows
        assert escalations(db) == []
        with open(ran) as f:
            assert f.read() == "run\n"
        assert [subject for _, subject, _ in recorded(record)] == ["Problem: Outage boom"]
        s.stop()
        assert s.ipc_left() == set()
    finally:
        s.kill_all()
        vrl_db.drop_database(db)
