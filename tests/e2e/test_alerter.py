"""The alerter of the running server: alert scripts from a temporary AlertScriptsPath
with their parameters and quoting, script names that are refused, three failures that
end an alert with its last error cut to 128 characters, alerts whose media type is gone
or disabled, an alert whose row update fails (not sent twice), and a mail server that is
down and comes back (every retried alert sent once)."""

import os
import sys
import time

import vrl_alerts
from vrl_alerts import alert_actions, clean_alerts  # noqa: F401
import vrl_db
from vrl_daemon import make_server, server_db  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from smtp_peers import MailSink  # noqa: E402

PARAMS = "{ALERT.SENDTO}\n{ALERT.SUBJECT}\n{ALERT.MESSAGE}"
# the script records its arguments (NUL-separated) in <sendto>.args and counts its runs
SCRIPT = """#!/bin/sh
out="%s/$1"
: > "$out.tmp"
for a in "$@"; do printf '%%s\\0' "$a" >> "$out.tmp"; done
mv "$out.tmp" "$out.args"
echo run >> "$out.runs"
"""


def scripts_folder(tmp_path):
    """A scripts folder whose name the shell would take apart, and the output folder."""
    folder = tmp_path / "alert scripts $(touch pwned) ;x"
    out = tmp_path / "out"
    folder.mkdir()
    out.mkdir()
    for name, mode in (("record.sh", 0o755), ("noexec.sh", 0o644)):
        path = folder / name
        path.write_text(SCRIPT % out)
        os.chmod(path, mode)
    return folder, out


def args_of(out, name):
    with open(os.path.join(out, name + ".args"), "rb") as f:
        return f.read().decode().split("\0")[:-1]


def runs_of(out, name):
    try:
        with open(os.path.join(out, name + ".runs")) as f:
            return len(f.read().split())
    except OSError:
        return 0


def test_alert_scripts(make_server, server_db, tmp_path):
    folder, out = scripts_folder(tmp_path)
    db = server_db
    vrl_alerts.media_type(db, 101, 1, exec_path="record.sh", exec_params=PARAMS)
    vrl_alerts.media_type(db, 102, 1, exec_path="record.sh", exec_params=PARAMS + "\n")
    vrl_alerts.media_type(db, 103, 1, exec_path="../record.sh", exec_params=PARAMS)
    vrl_alerts.media_type(db, 104, 1, exec_path="missing.sh", exec_params=PARAMS)
    vrl_alerts.media_type(db, 105, 1, exec_path="noexec.sh", exec_params=PARAMS)
    vrl_alerts.media_type(db, 106, 1, exec_path="record.sh", exec_params="")
    subject = "it's \"quoted\" $HOME `id` \\ end"
    vrl_alerts.alert(db, 1001, 101, "two", subject, "the message")
    vrl_alerts.alert(db, 1002, 102, "three", "s'", "line 1\nline 2 'x'")
    vrl_alerts.alert(db, 1003, 103, "parent")
    vrl_alerts.alert(db, 1004, 104, "missing")
    vrl_alerts.alert(db, 1005, 105, "noexec")
    vrl_alerts.alert(db, 1006, 106, "none")

    s = make_server(vrl_alerts.CONFIG + "AlertScriptsPath=%s\n" % folder)
    s.start()
    states = vrl_alerts.wait_done(db, [1001, 1002, 1006], 30)
    assert all(v == (1, 0, "") for v in states.values()), states

    # the text after the last line feed is no parameter; quotes and shell characters
    # arrive as they are, one argument each
    assert args_of(out, "two") == ["two", subject]
    assert args_of(out, "three") == ["three", "s'", "line 1\nline 2 'x'"]
    # without parameters the script runs with none ($1 empty)
    assert args_of(out, "") == [] and runs_of(out, "") == 1
    assert not os.path.exists(os.path.join(tmp_path, "pwned")) and not os.path.exists("pwned")

    # refused and missing scripts fail at once, nothing runs, and they are tried again
    first = {a: vrl_alerts.wait_tried(db, a, 1, 30) for a in (1003, 1004, 1005)}
    assert first[1003] == (0, 1, 'invalid alert script name "../record.sh"')
    # (the error is stored cut to 128 characters: the folder's path may be long)
    assert first[1004] == (0, 1, ("%s/missing.sh: [2] No such file or directory" % folder)[:128])
    assert first[1005] == (0, 1, ("%s/noexec.sh: [13] Permission denied" % folder)[:128])
    assert runs_of(out, "parent") == 0 and runs_of(out, "noexec") == 0


def test_three_failures_and_ended_media_types(make_server, server_db, tmp_path):
    db = server_db
    long_name = "x" * 250
    vrl_alerts.media_type(db, 201, 4)
    vrl_alerts.media_type(db, 202, 1, exec_path=long_name)
    vrl_alerts.media_type(db, 203, 1, exec_path="record.sh", status=1)
    vrl_alerts.alert(db, 2001, 201, "unknown type")
    vrl_alerts.alert(db, 2002, 202, "long error")
    vrl_alerts.alert(db, 2003, 203, "disabled")
    vrl_alerts.alert(db, 2004, None, "no media type")

    folder = tmp_path / "scripts"
    folder.mkdir()
    s = make_server(vrl_alerts.CONFIG + "AlertScriptsPath=%s\n" % folder)
    s.start()

    # media types that are gone or disabled end the alert at the first pass
    assert vrl_alerts.wait_done(db, [2003, 2004], 30) == {2003: (2, 0, "Media type disabled"),
                                                          2004: (2, 0, "Media type does not exist")}

    # the first failure is retried in the next pass; the third one ends it
    assert vrl_alerts.wait_tried(db, 2001, 1, 30) == (0, 1, "unsupported media type [4]")
    s.wait_log("alert ID [2001]: unsupported media type [4]")
    states = vrl_alerts.wait_done(db, [2001, 2002], 60)
    assert states[2001] == (2, 3, "unsupported media type [4]")
    error = "%s/%s: [2] No such file or directory" % (folder, long_name)
    assert states[2002] == (2, 3, error[:128])


FAIL_UPDATE_TRIGGER = """
create table fail_update (alertid bigint unsigned primary key);
delimiter //
create trigger alerts_fail_update before update on alerts for each row
begin
  if exists (select 1 from fail_update where alertid=new.alertid) then
    signal sqlstate '45000' set message_text='update refused by the test';
  end if;
end//
delimiter ;
"""


def test_failed_update_is_not_sent_again(make_server, server_db, tmp_path):
    db = server_db
    folder, out = scripts_folder(tmp_path)
    vrl_db.run_sql(FAIL_UPDATE_TRIGGER + "insert into fail_update values (3001);", db)
    try:
        vrl_alerts.media_type(db, 301, 1, exec_path="record.sh", exec_params=PARAMS)
        vrl_alerts.alert(db, 3001, 301, "once")

        s = make_server(vrl_alerts.CONFIG + "AlertScriptsPath=%s\n" % folder)
        s.start()
        s.wait_log("cannot update alert ID [3001]: it will not be sent again, the update is retried")
        # two more passes: the row still looks pending, the script is not run again
        s.wait_log("cannot update alert ID [3001]: it will not be sent again, the update is retried", 30, 3)
        assert vrl_alerts.state(db, 3001) == (0, 0, "")
        assert runs_of(out, "once") == 1

        vrl_db.run_sql("delete from fail_update;", db)
        assert vrl_alerts.wait_done(db, [3001], 30) == {3001: (1, 0, "")}
        assert runs_of(out, "once") == 1
    finally:
        vrl_db.run_sql("drop trigger if exists alerts_fail_update; drop table if exists fail_update;", db)


def test_mail_server_down_and_back(make_server, server_db):
    db = server_db
    sink = MailSink()  # not started yet: the port refuses connections
    vrl_alerts.media_type(db, 401, 0, smtp_server="127.0.0.1", smtp_port=sink.port, smtp_helo="vorlan.test",
                          smtp_email="Vorlan <vorlan@vorlan.test>")
    ids = list(range(4001, 4006))
    for a in ids:
        vrl_alerts.alert(db, a, 401, "user%d@vorlan.test" % a, "subject %d" % a, "body %d" % a)

    s = make_server(vrl_alerts.CONFIG)
    s.start()
    for a in ids:
        status, retries, error = vrl_alerts.wait_tried(db, a, 1, 30)
        assert (status, retries) == (0, 1)
        assert error.startswith('cannot connect to SMTP server "127.0.0.1": '), error

    sink.start()
    try:
        states = vrl_alerts.wait_done(db, ids, 30)
        assert all(v == (1, 1, "") for v in states.values()), states
        time.sleep(6)  # one more pass sends nothing
        got = sorted(m.rcpt_tos[0] for m in sink.messages)
        assert got == sorted("user%d@vorlan.test" % a for a in ids)
    finally:
        sink.stop()
