"""Pending alerts for the alerter's end-to-end tests.

The alert rows are written as the escalator writes them (status 0, an action, an event,
a user, a media type and its send-to), and the running server's alerter sends them.
A server for these tests runs only the workers it needs and sends every 5 seconds.
"""

import pytest

import vrl_db
from vrl_daemon import wait_for

# a server with no collecting workers; the alerter is always there
CONFIG = ("StartPollers=0\nStartPollersUnreachable=0\nStartTrappers=1\nStartPingers=0\nStartHTTPPollers=0\n"
          "StartDiscoverers=0\nStartProxyPollers=0\nStartTimers=1\nStartDBSyncers=1\nStartEscalators=1\n"
          "SenderFrequency=5\n")

ACTIONID = 7001
EVENTID = 7001
USERID = 1  # "Admin" of the schema tool's first rows


def setup(db):
    """The action and the event the alerts belong to."""
    vrl_db.run_sql("insert into actions (actionid,name,eventsource) values (%d,'alerter test',0);"
                   "insert into events (eventid,source,object,objectid,clock,value) values (%d,0,0,0,1,1);"
                   % (ACTIONID, EVENTID), db)


def clean(db):
    """Removes the alerts and media types a test wrote."""
    vrl_db.run_sql("delete from alerts; delete from media_type;", db)


def quote(text):
    """A string literal that carries every byte of the text (the client would take line
    ends and control characters apart)."""
    return "_utf8mb4 X'%s'" % text.encode().hex() if text else "''"


def media_type(db, mediatypeid, type_, **fields):
    """A media_type row; fields are its columns (texts and numbers)."""
    fields = dict(fields, mediatypeid=mediatypeid, type=type_)
    fields.setdefault("description", "media type %d" % mediatypeid)
    names = sorted(fields)
    values = [quote(fields[n]) if isinstance(fields[n], str) else str(fields[n]) for n in names]
    vrl_db.run_sql("insert into media_type (%s) values (%s);" % (",".join(names), ",".join(values)), db)


def alert(db, alertid, mediatypeid, sendto, subject="subject", message="message", retries=0):
    """A pending message alert; mediatypeid None for a row without media type."""
    vrl_db.run_sql("insert into alerts (alertid,actionid,eventid,userid,clock,mediatypeid,sendto,subject,message,"
                   "status,retries,error,esc_step,alerttype) values (%d,%d,%d,%d,1,%s,%s,%s,%s,0,%d,'',1,0);"
                   % (alertid, ACTIONID, EVENTID, USERID, "null" if mediatypeid is None else str(mediatypeid),
                      quote(sendto), quote(subject), quote(message), retries), db)


def state(db, alertid):
    """(status, retries, error) of an alert; the error read byte for byte (the client's
    XML would turn a carriage return into a line feed)."""
    rows = vrl_db.run_sql("select status,retries,hex(error) from alerts where alertid=%d" % alertid, db)
    status, retries, error = rows[0]
    return int(status), int(retries), bytes.fromhex(error).decode()


def wait_done(db, alertids, timeout=60):
    """Waits until none of the alerts is pending; {alertid: (status, retries, error)}."""
    def done():
        states = {a: state(db, a) for a in alertids}
        return states if all(s[0] != 0 for s in states.values()) else None

    return wait_for(done, timeout, "alerts %s to be sent or failed" % (sorted(alertids),))


def wait_tried(db, alertid, retries, timeout=60):
    """Waits until an alert has been tried retries times (or ended)."""
    return wait_for(lambda: (lambda s: s if s[1] >= retries or s[0] != 0 else None)(state(db, alertid)),
                    timeout, "alert %d to be tried %d times" % (alertid, retries))


# ---- pytest fixtures (import them into a test module) -------------------------------------

@pytest.fixture(scope="module", autouse=True)
def alert_actions(server_db):
    """The action and event of the module's alerts."""
    setup(server_db)


@pytest.fixture(autouse=True)
def clean_alerts(server_db):
    """Each test starts without alerts and media types."""
    yield
    clean(server_db)
