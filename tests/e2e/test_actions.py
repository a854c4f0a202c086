"""The road to the alert rows in the running server: a pushed value flips a trigger, its
PROBLEM event matches an action by host group, severity, trigger name, time period,
maintenance and a formula, the escalation writes one alert per permitted user and medium
with the subject and message expanded for that user (and the alerter sends it), and the
OK event sends the recovery to the same users and media and ends the escalation.  Users
in a disabled group or without read permission get nothing, a user without media gets
the failed "No media defined" row, media outside their severity mask or period get no
row; an action whose conditions do not hold starts nothing, and one whose formula cannot
be evaluated is no match with a warning.  The golden path of the e-mail medium: the
problem and recovery alerts of an action reach a real SMTP server with their texts."""

import base64
import os
import sys
import time

import pytest

import vrl_alerts
import vrl_db
from vrl_actions import (ALWAYS, EQUAL, HOST_GROUP, IN, LIKE, MAINTENANCE, MORE_EQUAL, NEVER, NOT_IN, SEVERITY,
                         TIME_PERIOD, TRIGGER, TRIGGER_NAME, TRIGGER_VALUE, Config, alerts, escalations, recorded, recording_script)
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import sender  # noqa: E402
from smtp_peers import MailSink  # noqa: E402

CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=2\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n"
          "SenderFrequency=5\n")

HOST = "road-host"


class Road:
    """The configuration of the main road, with the ids the assertions need."""

    def __init__(self, db):
        c = Config(41000)
        self.group = c.group("Road servers")
        other = c.group("Other servers")
        self.hostid = c.host(HOST, [self.group], visible="Road host")
        self.itemid = c.item(self.hostid, "cpu.load[all]", name="CPU load of $1", value_type=0)
        self.triggerid = c.trigger(self.itemid, ">5", "Load on {HOST.NAME} is {ITEM.VALUE}", priority=4,
                                   comments="Load comment {HOST.HOST}")

        readers = c.user_group("Road readers", rights=[(self.group, 2)])
        disabled = c.user_group("Road disabled", disabled=True, rights=[(self.group, 2)])
        strangers = c.user_group("Road strangers", rights=[(other, 3)])
        self.alice = c.user("alice", [readers])
        self.bob = c.user("bob", [readers])
        self.carol = c.user("carol", [readers, disabled])
        self.dave = c.user("dave", [strangers])
        self.erin = c.user("erin", [readers])

        self.mediatype = c.media_type()
        self.disabled_type = c.media_type(status=1)
        self.alice_media = c.media(self.alice, self.mediatype, "alice@road")
        c.media(self.alice, self.disabled_type, "alice@disabled")
        c.media(self.bob, self.mediatype, "bob@mask", severity=15)
        c.media(self.bob, self.mediatype, "bob@never", period=NEVER)
        c.media(self.carol, self.mediatype, "carol@road")
        c.media(self.dave, self.mediatype, "dave@road")

        self.action = c.action("Road action", subject="Problem: {TRIGGER.NAME}",
                               message="Host: {HOST.NAME}\nItem: {ITEM.NAME} = {ITEM.VALUE}\n"
                                       "Severity: {TRIGGER.SEVERITY} ({TRIGGER.NSEVERITY})\n"
                                       "Status: {TRIGGER.STATUS}\nAge: {EVENT.AGE}\nEvent: {EVENT.ID}\n"
                                       "Groups: {TRIGGER.HOSTGROUP.NAME}\nComment: {TRIGGER.DESCRIPTION}\n"
                                       "Action: {ACTION.NAME}\nUnknown: {EVENT.FOO} {HOST.NAME2}\n{ESC.HISTORY}",
                               evaltype=3, recovery=True, r_subject="Resolved: {TRIGGER.NAME}",
                               r_message="Recovery {EVENT.RECOVERY.ID} of {EVENT.ID}: {ITEM.VALUE} "
                                         "{EVENT.RECOVERY.STATUS}\n{ESC.HISTORY}")
        conditions = [c.condition(self.action, HOST_GROUP, EQUAL, self.group),
                      c.condition(self.action, SEVERITY, MORE_EQUAL, 4),
                      c.condition(self.action, TRIGGER_NAME, LIKE, "Load on Road host"),
                      c.condition(self.action, TIME_PERIOD, IN, ALWAYS),
                      c.condition(self.action, MAINTENANCE, NOT_IN, ""),
                      c.condition(self.action, TRIGGER_VALUE, EQUAL, 1)]
        c.add("update actions set formula=%s where actionid=%d;"
              % (vrl_db_quote(" and ".join("{%d}" % i for i in conditions)), self.action))
        c.message(self.action, users=[self.dave, self.erin], groups=[readers, disabled])

        # does not hold: severity above the trigger's
        self.quiet = c.action("Quiet action", subject="never", message="never", recovery=True)
        c.condition(self.quiet, SEVERITY, MORE_EQUAL, 5)
        c.message(self.quiet, users=[self.alice])

        # a formula that names a condition the action does not have
        self.broken = c.action("Broken formula", subject="never", message="never", evaltype=3, formula="{1} or {2}")
        c.message(self.broken, users=[self.alice])
        c.run(db)


def vrl_db_quote(text):
    return "'%s'" % text.replace("\\", "\\\\").replace("'", "\\'")


@pytest.fixture(scope="module")
def road(server_db):
    return Road(server_db)


def push(server, value, clock):
    reply = sender.send_values([sender.record(HOST, "cpu.load[all]", value, clock=clock, ns=0)], port=server.port)
    assert sender.summary(reply) == (1, 0, 1), reply


def event_ids(db, triggerid):
    return [int(r[0]) for r in vrl_db.run_sql("select eventid from events where source=0 and object=0 and"
                                              " objectid=%d order by eventid" % triggerid, db)]


def date_time(clock):
    t = time.localtime(clock)
    return time.strftime("%Y.%m.%d", t), time.strftime("%H:%M:%S", t)


def test_main_road_to_the_alert_rows(make_server, server_db, road, tmp_path):
    scripts, record = recording_script(tmp_path)
    s = make_server(CONFIG + "AlertScriptsPath=%s\n" % scripts)
    s.start()
    clock = int(time.time()) - 90

    push(s, "10", clock)
    wait_for(lambda: len(event_ids(server_db, road.triggerid)) == 1, 15, "the PROBLEM event")
    problem = event_ids(server_db, road.triggerid)[0]

    # the escalation runs its only step and sleeps until the recovery
    wait_for(lambda: escalations(server_db) == [(str(road.action), str(road.triggerid), None, str(problem), None,
                                                 "0", "2")], 15, "the sleeping escalation")
    rows = alerts(server_db)
    by_send = {r["sendto"]: r for r in rows}
    assert sorted(by_send) == ["", "alice@disabled", "alice@road"], rows
    assert all(r["actionid"] == str(road.action) and r["eventid"] == str(problem) and r["esc_step"] == "0" and
               r["alerttype"] == "0" for r in rows)

    alice = by_send["alice@road"]
    day, hms = date_time(clock)
    assert alice["userid"] == str(road.alice) and alice["mediatypeid"] == str(road.mediatype)
    assert alice["subject"] == "Problem: Load on Road host is 10"
    assert alice["message"] == (
        "Host: Road host\nItem: CPU load of all = 10\nSeverity: High (4)\nStatus: PROBLEM\nAge: 1m\n"
        "Event: %d\nGroups: Road servers\nComment: Load comment road-host\nAction: Road action\n"
        "Unknown: {EVENT.FOO} *UNKNOWN*\nProblem started: %s %s Age: 1m" % (problem, day, hms))
    assert (by_send["alice@disabled"]["status"], by_send["alice@disabled"]["error"]) == ("2", "Media type disabled")
    erin = by_send[""]
    assert (erin["userid"], erin["mediatypeid"], erin["status"], erin["retries"], erin["error"]) == (
        str(road.erin), None, "2", "3", 'No media defined for user "Erin Tester (erin)"')

    # the alerter sends the pending row through the recording script
    wait_for(lambda: recorded(record), 20, "the alert script run")
    assert recorded(record) == [("alice@road", alice["subject"], alice["message"])]

    # the actions that do not hold start nothing; the broken formula says why
    assert all(r[0] == str(road.action) for r in vrl_db.run_sql("select actionid from escalations", server_db))
    s.wait_log("action id:%d: cannot evaluate its condition formula \"{1} or {2}\": Cannot evaluate expression:"
               " expected numeric token at \"{1} or {2}\"." % road.broken, 5)

    # the OK event: the recovery goes to the same user and media type, the escalation ends
    push(s, "2", clock + 30)
    wait_for(lambda: len(event_ids(server_db, road.triggerid)) == 2, 15, "the OK event")
    recovery = event_ids(server_db, road.triggerid)[1]
    wait_for(lambda: escalations(server_db) == [], 15, "the escalation to end")
    # (the disabled media type got a problem row, so it gets a failed recovery row too)
    rows = {r["sendto"]: r for r in alerts(server_db, "eventid=%d" % recovery)}
    assert sorted(rows) == ["alice@disabled", "alice@road"], rows
    assert rows["alice@disabled"]["error"] == "Media type disabled"
    r = rows["alice@road"]
    assert (r["userid"], r["mediatypeid"], r["sendto"], r["esc_step"]) == (str(road.alice), str(road.mediatype),
                                                                           "alice@road", "0")
    assert r["subject"] == "Resolved: Load on Road host is 2"
    end_day, end_hms = date_time(clock + 30)
    assert r["message"].startswith("Recovery %d of %d: 2 OK\nProblem started: %s %s Age: " % (
        recovery, problem, day, hms))
    assert r["message"].endswith("Problem ended: %s %s" % (end_day, end_hms))
    history = r["message"].split("\n")[2:-1]
    assert len(history) == 3 and all(h.startswith(day + " ") for h in history), r["message"]
    assert any(h.endswith('recorder %d alice@road "Alice Tester (alice)"' % road.mediatype) for h in history)
    assert any('failed' in h and h.endswith('No media defined for user "Erin Tester (erin)"') for h in history)

    s.stop()
    assert s.ipc_left() == set()


def test_steps_periods_and_cancellation(make_server, server_db, road):
    c = Config(41500)
    hostid = c.host("step-host", [road.group])
    itemid = c.item(hostid, "steps", value_type=3)
    triggerid = c.trigger(itemid, ">5", "Steps on {HOST.HOST}", priority=2)
    action = c.action("Steps", subject="step {ESC.HISTORY}", message="note-free", esc_period=3600)
    c.condition(action, TRIGGER, EQUAL, triggerid)
    c.message(action, users=[road.alice], step_from=1, step_to=1, esc_period=120)
    c.message(action, users=[road.alice], step_from=2, step_to=3)
    c.run(server_db)

    s = make_server(CONFIG)
    s.start()
    reply = sender.send_values([sender.record("step-host", "steps", "9", clock=int(time.time()) - 5, ns=0)],
                               port=s.port)
    assert sender.summary(reply) == (1, 0, 1), reply

    def steps():
        return vrl_db.run_sql("select esc_step,status,nextcheck from escalations where actionid=%d" % action,
                              server_db)

    def subjects():
        return [r["subject"] for r in alerts(server_db, "actionid=%d and mediatypeid=%d" % (action, road.mediatype))]

    # step 1, then the step's own period (120) instead of the action's
    wait_for(lambda: steps() and steps()[0][0] == "1", 15, "the first step")
    step, status, nextcheck = steps()[0]
    assert status == "0" and 110 <= int(nextcheck) - time.time() <= 121
    assert len(subjects()) == 1 and subjects()[0].startswith("step Problem started: ")

    # the next step once it is due: the action's period
    vrl_db.run_sql("update escalations set nextcheck=0 where actionid=%d" % action, server_db)
    wait_for(lambda: steps()[0][0] == "2", 15, "the second step")
    assert 3590 <= int(steps()[0][2]) - time.time() <= 3601
    assert len(subjects()) == 2

    # the trigger disabled: the due step runs once more with the note and the escalation ends
    vrl_db.run_sql("update triggers set status=1 where triggerid=%d" % triggerid, server_db)
    assert s.rtc("config_cache_reload")[0] == 0
    s.wait_log("forced reloading of the configuration cache", 10)
    time.sleep(2)
    vrl_db.run_sql("update escalations set nextcheck=0 where actionid=%d" % action, server_db)
    wait_for(lambda: steps() == [], 15, "the cancelled escalation to go")
    last = alerts(server_db, "actionid=%d and mediatypeid=%d" % (action, road.mediatype))[-1]
    assert last["message"] == 'NOTE: Escalation cancelled: trigger "Steps on step-host" disabled.\nnote-free'
    assert len(subjects()) == 3
    s.wait_log('escalation cancelled: trigger "Steps on {HOST.HOST}" disabled.', 5)

    s.stop()
    assert s.ipc_left() == set()


def test_problem_and_recovery_mails_reach_an_smtp_server(make_server, server_db):
    c = Config(42000)
    group = c.group("Mail servers")
    hostid = c.host("mail-host", [group], visible="Mail host")
    itemid = c.item(hostid, "queue", name="Mail queue", value_type=3)
    triggerid = c.trigger(itemid, ">5", "Queue on {HOST.NAME} is {ITEM.VALUE}", priority=3)
    mediatypeid = c.id()
    c.media(1, mediatypeid, "admin@vorlan.test")
    action = c.action("Mail action", subject="Problem: {TRIGGER.NAME}",
                      message="Host: {HOST.NAME}\nItem: {ITEM.NAME} = {ITEM.VALUE}\n"
                              "Severity: {TRIGGER.SEVERITY}\nEvent: {EVENT.ID}",
                      recovery=True, r_subject="Resolved: {TRIGGER.NAME}",
                      r_message="Recovery {EVENT.RECOVERY.ID} of {EVENT.ID}: {ITEM.VALUE} {EVENT.RECOVERY.STATUS}")
    # (the OK event must not start the action anew: it recovers the escalation)
    c.condition(action, TRIGGER, EQUAL, triggerid)
    c.condition(action, TRIGGER_VALUE, EQUAL, 1)
    c.message(action, users=[1])

    sink = MailSink().start()
    try:
        vrl_alerts.media_type(server_db, mediatypeid, 0, smtp_server="127.0.0.1", smtp_port=sink.port,
                              smtp_helo="vorlan.test", smtp_email="Vorlan Server <vorlan@vorlan.test>")
        c.run(server_db)
        s = make_server(CONFIG)
        s.start()
        clock = int(time.time()) - 60

        reply = sender.send_values([sender.record("mail-host", "queue", "12", clock=clock, ns=0)], port=s.port)
        assert sender.summary(reply) == (1, 0, 1), reply
        mail = sink.wait(1)[0]
        problem = event_ids(server_db, triggerid)[0]
        assert mail.rcpt_tos == ["admin@vorlan.test"] and mail.mail_from == "vorlan@vorlan.test"
        assert mail.parsed()["Subject"] == "Problem: Queue on Mail host is 12"
        assert base64.b64decode("".join(mail.body_lines())).decode() == (
            "Host: Mail host\r\nItem: Mail queue = 12\r\nSeverity: Average\r\nEvent: %d" % problem)

        reply = sender.send_values([sender.record("mail-host", "queue", "3", clock=clock + 30, ns=0)], port=s.port)
        assert sender.summary(reply) == (1, 0, 1), reply
        mail = sink.wait(2)[1]
        recovery = event_ids(server_db, triggerid)[1]
        assert mail.rcpt_tos == ["admin@vorlan.test"]
        assert mail.parsed()["Subject"] == "Resolved: Queue on Mail host is 3"
        assert base64.b64decode("".join(mail.body_lines())).decode() == "Recovery %d of %d: 3 OK" % (
            recovery, problem)

        rows = alerts(server_db, "actionid=%d" % action)
        assert [(r["eventid"], r["userid"], r["mediatypeid"]) for r in rows] == [
            (str(problem), "1", str(mediatypeid)), (str(recovery), "1", str(mediatypeid))]
        assert vrl_alerts.wait_done(server_db, [int(r["alertid"]) for r in rows], 30) == {
            int(r["alertid"]): (1, 0, "") for r in rows}
        s.stop()
        assert s.ipc_left() == set()
    finally:
        sink.stop()
