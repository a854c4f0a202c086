"""Actions, their conditions and operations, users, user groups, rights and media for the
end-to-end tests of action matching, escalations and remote commands.

Config collects the rows as SQL text with ids of its own (each test module picks a base
so that its rows never meet another module's); run() writes them to the test database.
The alert-script medium records every alert it is given (one line per alert: send-to,
subject and message with their line ends escaped) in a file, so the tests see both what
the escalator wrote and what the alerter sent.
"""

import json
import os
import stat

import vrl_db

# condition types and operators
HOST_GROUP, HOST, TRIGGER, TRIGGER_NAME, SEVERITY, TRIGGER_VALUE, TIME_PERIOD = 0, 1, 2, 3, 4, 5, 6
HOST_TEMPLATE, ACKNOWLEDGED, APPLICATION, MAINTENANCE, EVENT_TYPE = 13, 14, 15, 16, 23
EQUAL, NOT_EQUAL, LIKE, NOT_LIKE, IN, MORE_EQUAL, LESS_EQUAL, NOT_IN = range(8)

# a period that always covers now, and one that never does (its range is empty)
ALWAYS = "1-7,00:00-24:00"
NEVER = "1-7,00:00-00:00"


def q(text):
    """An SQL string literal that keeps every byte."""
    return "_utf8mb4 X'%s'" % text.encode().hex() if text else "''"


def recording_script(folder, name="record.sh"):
    """An alert script that appends its three arguments as one JSON line to a file; returns
    (the scripts folder, the record file)."""
    scripts = os.path.join(str(folder), "alertscripts")
    os.makedirs(scripts, exist_ok=True)
    record = os.path.join(str(folder), "alerts.txt")
    path = os.path.join(scripts, name)
    with open(path, "w") as f:
        f.write("#!/usr/bin/python3\nimport json, sys\n"
                "with open(%r, 'a') as f:\n    f.write(json.dumps(sys.argv[1:4]) + '\\n')\n" % record)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return scripts, record


def recorded(record):
    """The alerts the recording script was given: (send-to, subject, message) tuples."""
    try:
        with open(record) as f:
            return [tuple(json.loads(line)) for line in f if line.strip()]
    except OSError:
        return []


class Config:
    def __init__(self, base):
        self.base = base
        self.next = base
        self.sql = []

    def id(self):
        self.next += 1
        return self.next

    def add(self, text):
        self.sql.append(text)

    def run(self, db):
        vrl_db.run_sql("".join(self.sql), db)
        self.sql = []

    # ---- hosts and monitoring -----------------------------------------------------------

    def group(self, name):
        groupid = self.id()
        self.add("insert into groups (groupid,name,internal) values (%d,%s,0);" % (groupid, q(name)))
        return groupid

    def host(self, name, groups=(), visible=None, ip="127.0.0.1", port="10050", interface=True, status=0):
        hostid = self.id()
        self.add("insert into hosts (hostid,host,name,status,description) values (%d,%s,%s,%d,%s);"
                 % (hostid, q(name), q(visible or name), status, q("about " + name)))
        if interface:
            self.add("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
                     " (%d,%d,1,1,1,%s,'',%s);" % (hostid, hostid, q(ip), q(port)))
        for groupid in groups:
            self.add("insert into hosts_groups (hostgroupid,hostid,groupid) values (%d,%d,%d);"
                     % (self.id(), hostid, groupid))
        return hostid

    def item(self, hostid, key, name=None, value_type=0, units=""):
        itemid = self.id()
        self.add("insert into items (itemid,hostid,name,key_,type,value_type,delay,history,trends,status,units)"
                 " values (%d,%d,%s,%s,2,%d,0,90,365,0,%s);"
                 % (itemid, hostid, q(name or key), q(key), value_type, q(units)))
        return itemid

    def trigger(self, itemid, rest, description, priority=4, function="last", parameter="0", comments="",
                url="", status=0):
        """A trigger "{functionid}" + rest over one item; its id is also the function's."""
        triggerid = self.id()
        self.add("insert into triggers (triggerid,expression,description,status,value,state,priority,type,comments,"
                 "url) values (%d,%s,%s,%d,0,0,%d,0,%s,%s);"
                 % (triggerid, q("{%d}%s" % (triggerid, rest)), q(description), status, priority, q(comments),
                    q(url)))
        self.add("insert into functions (functionid,itemid,triggerid,function,parameter) values (%d,%d,%d,%s,%s);"
                 % (triggerid, itemid, triggerid, q(function), q(parameter)))
        return triggerid

    # ---- users --------------------------------------------------------------------------

    def user_group(self, name, disabled=False, rights=()):
        """rights: (host group id, permission) pairs"""
        usrgrpid = self.id()
        self.add("insert into usrgrp (usrgrpid,name,users_status) values (%d,%s,%d);"
                 % (usrgrpid, q(name), 1 if disabled else 0))
        for groupid, permission in rights:
            self.add("insert into rights (rightid,groupid,permission,id) values (%d,%d,%d,%d);"
                     % (self.id(), usrgrpid, permission, groupid))
        return usrgrpid

    def user(self, alias, groups=(), type_=1, name=None, surname="Tester"):
        userid = self.id()
        self.add("insert into users (userid,alias,name,surname,passwd,type) values (%d,%s,%s,%s,'',%d);"
                 % (userid, q(alias), q(name or alias.capitalize()), q(surname), type_))
        for usrgrpid in groups:
            self.add("insert into users_groups (id,usrgrpid,userid) values (%d,%d,%d);" % (self.id(), usrgrpid, userid))
        return userid

    def media_type(self, exec_path="record.sh", status=0, description=None):
        mediatypeid = self.id()
        self.add("insert into media_type (mediatypeid,type,description,exec_path,exec_params,status) values"
                 " (%d,1,%s,%s,%s,%d);" % (mediatypeid, q(description or "recorder %d" % mediatypeid), q(exec_path),
                                          q("{ALERT.SENDTO}\n{ALERT.SUBJECT}\n{ALERT.MESSAGE}\n"), status))
        return mediatypeid

    def media(self, userid, mediatypeid, sendto, severity=63, period=ALWAYS, active=0):
        mediaid = self.id()
        self.add("insert into media (mediaid,userid,mediatypeid,sendto,active,severity,period) values"
                 " (%d,%d,%d,%s,%d,%d,%s);" % (mediaid, userid, mediatypeid, q(sendto), active, severity, q(period)))
        return mediaid

    def session(self, userid, status=0):
        sessionid = "%032x" % self.id()
        self.add("insert into sessions (sessionid,userid,lastaccess,status) values (%s,%d,0,%d);"
                 % (q(sessionid), userid, status))
        return sessionid

    # ---- actions ------------------------------------------------------------------------

    def action(self, name, subject="", message="", source=0, evaltype=0, formula="", esc_period=0,
               recovery=False, r_subject="", r_message="", status=0):
        actionid = self.id()
        self.add("insert into actions (actionid,name,eventsource,evaltype,status,esc_period,def_shortdata,"
                 "def_longdata,recovery_msg,r_shortdata,r_longdata,formula) values"
                 " (%d,%s,%d,%d,%d,%d,%s,%s,%d,%s,%s,%s);"
                 % (actionid, q(name), source, evaltype, status, esc_period, q(subject), q(message),
                    1 if recovery else 0, q(r_subject), q(r_message), q(formula)))
        return actionid

    def condition(self, actionid, type_, operator, value, conditionid=None):
        conditionid = conditionid or self.id()
        self.add("insert into conditions (conditionid,actionid,conditiontype,operator,value) values"
                 " (%d,%d,%d,%d,%s);" % (conditionid, actionid, type_, operator, q(str(value))))
        return conditionid

    def operation(self, actionid, type_=0, step_from=1, step_to=1, esc_period=0, evaltype=0):
        operationid = self.id()
        self.add("insert into operations (operationid,actionid,operationtype,esc_period,esc_step_from,esc_step_to,"
                 "evaltype) values (%d,%d,%d,%d,%d,%d,%d);"
                 % (operationid, actionid, type_, esc_period, step_from, step_to, evaltype))
        return operationid

    def message(self, actionid, users=(), groups=(), default=True, subject="", message="", mediatypeid=None,
                **kwargs):
        operationid = self.operation(actionid, 0, **kwargs)
        self.add("insert into opmessage (operationid,default_msg,subject,message,mediatypeid) values"
                 " (%d,%d,%s,%s,%s);" % (operationid, 1 if default else 0, q(subject), q(message),
                                          "null" if mediatypeid is None else str(mediatypeid)))
        for userid in users:
            self.add("insert into opmessage_usr (opmessage_usrid,operationid,userid) values (%d,%d,%d);"
                     % (self.id(), operationid, userid))
        for usrgrpid in groups:
            self.add("insert into opmessage_grp (opmessage_grpid,operationid,usrgrpid) values (%d,%d,%d);"
                     % (self.id(), operationid, usrgrpid))
        return operationid

    def command(self, actionid, command, type_=0, execute_on=1, hosts=(), groups=(), current_host=False,
                scriptid=None, port="", username="", password="", authtype=0, publickey="", privatekey="",
                **kwargs):
        operationid = self.operation(actionid, 1, **kwargs)
        self.add("insert into opcommand (operationid,type,scriptid,execute_on,port,authtype,username,password,"
                 "publickey,privatekey,command) values (%d,%d,%s,%d,%s,%d,%s,%s,%s,%s,%s);"
                 % (operationid, type_, "null" if scriptid is None else str(scriptid), execute_on, q(port),
                    authtype, q(username), q(password), q(publickey), q(privatekey), q(command)))
        for hostid in hosts:
            self.add("insert into opcommand_hst (opcommand_hstid,operationid,hostid) values (%d,%d,%d);"
                     % (self.id(), operationid, hostid))
        if current_host:
            self.add("insert into opcommand_hst (opcommand_hstid,operationid,hostid) values (%d,%d,null);"
                     % (self.id(), operationid))
        for groupid in groups:
            self.add("insert into opcommand_grp (opcommand_grpid,operationid,groupid) values (%d,%d,%d);"
                     % (self.id(), operationid, groupid))
        return operationid

    def script(self, name, command, type_=0, execute_on=1, groupid=None, usrgrpid=None, host_access=2):
        scriptid = self.id()
        self.add("insert into scripts (scriptid,name,command,host_access,usrgrpid,groupid,type,execute_on) values"
                 " (%d,%s,%s,%d,%s,%s,%d,%d);"
                 % (scriptid, q(name), q(command), host_access, "null" if usrgrpid is None else str(usrgrpid),
                    "null" if groupid is None else str(groupid), type_, execute_on))
        return scriptid


def alerts(db, where="1=1"):
    """The alert rows as dicts, oldest first."""
    columns = ("alertid", "actionid", "eventid", "userid", "mediatypeid", "sendto", "subject", "message", "status",
               "retries", "error", "esc_step", "alerttype")
    rows = vrl_db.run_sql("select %s from alerts where %s order by alertid" % (",".join(columns), where), db)
    return [dict(zip(columns, row)) for row in rows]


def escalations(db):
    return vrl_db.run_sql("select actionid,triggerid,itemid,eventid,r_eventid,esc_step,status from escalations"
                          " order by escalationid", db)
