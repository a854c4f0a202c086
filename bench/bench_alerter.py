#!/usr/bin/python3
"""Mails per second through the alerter, against Python's smtplib sending the same mails
to the same SMTP server in the same run.

1. An aiosmtpd sink runs in a process of its own on loopback (tests/e2e/peers/
   smtp_peers.py).  The server (release build, collecting workers off) starts on a
   database with a plain-SMTP media type pointing at the sink; then --alerts pending
   e-mail alerts are inserted at once, as the escalator would write them.  The figure is
   the alerter's own pass time for them (its process title "sent alerts: N success, ...
   in S sec"), checked against the sink's count.
2. The same number of mails (same sender, recipients, subject and Base64 body) are sent
   by smtplib from one process, each over a new connection (connect, HELO, MAIL, RCPT,
   DATA, QUIT), as the alerter does.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release).  Usage:
bench/bench_alerter.py [--alerts N]
"""

import argparse
import base64
import os
import re
import smtplib
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if not os.environ.get("VRL_BUILD_DIR"):
    os.environ["VRL_BUILD_DIR"] = os.path.join(HERE, "..", "build", "release")

import vrl_alerts  # noqa: E402
import vrl_db  # noqa: E402
from vrl_daemon import VrlServer, read_cmdline, wait_for  # noqa: E402

SUBJECT = "Problem: processor load is too high on host %d"
BODY = ("Trigger: processor load is too high\nTrigger status: PROBLEM\nTrigger severity: High\n"
        "Item values:\n1. processor load (host %d:system.cpu.load): 12.5\n")
SENDER = "vorlan@bench.test"


class Sink:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "tests", "e2e", "peers",
                                                                   "smtp_peers.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def count(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()
        return int(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def insert_alerts(db, n):
    rows = ",".join("(%d,%d,%d,1,1,501,'user%d@bench.test','%s','%s',0,0,'',1,0)"
                    % (100000 + i, vrl_alerts.ACTIONID, vrl_alerts.EVENTID, i, SUBJECT % i, BODY % i)
                    for i in range(n))
    vrl_db.run_sql("insert into alerts (alertid,actionid,eventid,userid,clock,mediatypeid,sendto,subject,"
                   "message,status,retries,error,esc_step,alerttype) values %s;" % rows.replace("\n", "\\n"), db)


def alerter_pass(server, n):
    """Seconds of the alerter's pass that sent the n alerts."""
    pattern = re.compile(r"alerter \[sent alerts: (\d+) success, (\d+) fail in ([0-9.]+) sec")

    def done():
        for pid in server.workers_of("alerter"):
            m = pattern.search(read_cmdline(pid) or "")
            if m and int(m.group(1)) + int(m.group(2)) == n:
                return int(m.group(1)), float(m.group(3))
        return None

    return wait_for(done, 600, "the alerter's pass")


def alerter_run(folder, sink, n):
    db = vrl_db.unique_name("bench_alerter")
    vrl_db.create_database(db)
    server = VrlServer(folder, db, vrl_alerts.CONFIG, name="bench")
    try:
        vrl_alerts.setup(db)
        vrl_alerts.media_type(db, 501, 0, smtp_server="127.0.0.1", smtp_port=sink.port, smtp_helo="bench.test",
                              smtp_email="Vorlan <%s>" % SENDER)
        server.start()
        # the first pass found nothing: the alerts wait for the next one
        wait_for(lambda: alerter_pass_empty(server), 60, "the alerter's first pass")
        before = sink.count()
        insert_alerts(db, n)
        sent, seconds = alerter_pass(server, n)
        assert sent == n, "the alerter sent %d of %d" % (sent, n)
        assert sink.count() - before == n
        return seconds
    finally:
        server.stop()
        server.kill_all()
        vrl_db.drop_database(db)


def alerter_pass_empty(server):
    for pid in server.workers_of("alerter"):
        if "sent alerts: 0 success, 0 fail" in (read_cmdline(pid) or ""):
            return True
    return False


def smtplib_run(sink, n):
    before = sink.count()
    t0 = time.time()
    for i in range(n):
        body = base64.encodebytes((BODY % i).replace("\n", "\r\n").encode()).decode().replace("\n", "\r\n")
        msg = ("From: Vorlan <%s>\r\nTo: <user%d@bench.test>\r\nDate: %s\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n%s"
               % (SENDER, i, time.strftime("%a, %d %b %Y %H:%M:%S %z"), SUBJECT % i, body))
        with smtplib.SMTP("127.0.0.1", sink.port) as smtp:
            smtp.helo("bench.test")
            smtp.sendmail(SENDER, ["user%d@bench.test" % i], msg)
    seconds = time.time() - t0
    assert sink.count() - before == n
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--alerts", type=int, default=2000)
    args = parser.parse_args()

    sink = Sink()
    try:
        with tempfile.TemporaryDirectory(prefix="bench_alerter_") as folder:
            alerter = alerter_run(folder, sink, args.alerts)
        reference = smtplib_run(sink, args.alerts)
    finally:
        sink.stop()

    a, r = args.alerts / alerter, args.alerts / reference
    print("alerter:  %d mails in %.2f s: %.0f mails/s" % (args.alerts, alerter, a))
    print("smtplib:  %d mails in %.2f s: %.0f mails/s (new connection per mail)" % (args.alerts, reference, r))
    print("ratio alerter/smtplib: %.2f (target >= 0.8)" % (a / r))


if __name__ == "__main__":
    main()
