#!/usr/bin/python3
"""1,000 new active agents registering at once through the trapper, reported as hosts
created per second.

The server (StartTrappers=8, pollers off) runs on a database with an auto-registration
action that adds the host and links a template of 10 agent items.  8 client processes
each ask for the active checks of --agents/8 unknown host names (one connection per
request, host metadata "Linux bench").  Measured from the first request: the time until
every agent has its autoreg_host row, and the time until every agent is a monitored host
with the template's items.  When the build has no actions processing yet, no host is made
and the second figure says so.

The floor: the rows the run made for each agent (its autoreg_host, event, host,
interface, group, template link, items and escalation rows) written again by one mariadb
client into a database seeded alike, one transaction per agent as each registration is
its own request, a statement per table (the items in one); hosts per second of the
client, and the server's ratio to it.

Needs the VRL_TEST_DB_* variables of a private MariaDB (scripts/testdb start DIR; . DIR/env)
and a release build (VRL_BUILD_DIR, default build/release) with vorlan_server and
vorlan_schema.  Usage: bench/bench_autoreg.py [--agents N]
"""

import argparse
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "peers"))
if not os.environ.get("VRL_BUILD_DIR"):
    os.environ["VRL_BUILD_DIR"] = os.path.join(HERE, "..", "build", "release")

import agent  # noqa: E402
import vrl_db  # noqa: E402
import vrl_server  # noqa: E402

CLIENTS = 8
TEMPLATEID = 20000
TEMPLATE_ITEMS = 10


def seed(sql):
    sql("insert into hosts (hostid,host,name,status) values (%d,'Template Agent','Template Agent',3)"
            % TEMPLATEID)
    sql("insert into items (itemid,hostid,type,name,key_,value_type,delay) values %s"
            % ",".join("(%d,%d,7,'item %d','agent.item[%d]',3,60)" % (TEMPLATEID + 1 + i, TEMPLATEID, i, i)
                       for i in range(TEMPLATE_ITEMS)))
    sql("insert into actions (actionid,name,eventsource,evaltype,status,esc_period,def_shortdata,"
            "def_longdata,recovery_msg,r_shortdata,r_longdata,formula) values"
            " (1,'register',2,0,0,0,'','',0,'','','')")
    sql("insert into operations (operationid,actionid,operationtype,esc_period,esc_step_from,esc_step_to,"
            "evaltype) values (1,1,2,0,1,1,0),(2,1,6,0,1,1,0)")
    sql("insert into optemplate (optemplateid,operationid,templateid) values (1,2,%d)" % TEMPLATEID)


def register(client, agents, port, barrier, results):
    names = ["agent-%04d" % n for n in range(client, agents, CLIENTS)]
    barrier.wait()
    failed = 0
    for name in names:
        reply = agent.active_checks(name, port, host_metadata="Linux bench")
        failed += reply is None
    results.put(failed)


def count(srv, query):
    return int(srv.sql(query)[0][0])


AGENT_HOSTS = "h.host like 'agent-%'"
# (table, select of the host id and then every column of the table's rows of the agents' hosts)
FLOOR_ROWS = (
    ("autoreg_host", "select h.hostid,a.* from autoreg_host a,hosts h where a.host=h.host and " + AGENT_HOSTS),
    ("events", "select h.hostid,e.* from events e,autoreg_host a,hosts h where e.source=2 and e.object=3"
               " and e.objectid=a.autoreg_hostid and a.host=h.host and " + AGENT_HOSTS),
    ("hosts", "select h.hostid,h.* from hosts h where " + AGENT_HOSTS),
    ("host_inventory", "select h.hostid,t.* from host_inventory t,hosts h where t.hostid=h.hostid and " + AGENT_HOSTS),
    ("interface", "select h.hostid,t.* from interface t,hosts h where t.hostid=h.hostid and " + AGENT_HOSTS),
    ("hosts_groups", "select h.hostid,t.* from hosts_groups t,hosts h where t.hostid=h.hostid and " + AGENT_HOSTS),
    ("hosts_templates", "select h.hostid,t.* from hosts_templates t,hosts h where t.hostid=h.hostid and "
                        + AGENT_HOSTS),
    ("items", "select h.hostid,t.* from items t,hosts h where t.hostid=h.hostid and " + AGENT_HOSTS),
)


def literal(value):
    if value is None:
        return "null"
    return "'" + value.replace("\\", "\\\\").replace("'", "''") + "'"


def client_floor(srv):
    """seconds one mariadb client takes to write the agents' rows again, one transaction
    per agent, into a database seeded alike; and the number of agents"""
    per_host = {}
    for table, query in FLOOR_ROWS:
        rows = {}
        for row in srv.sql(query):
            rows.setdefault(row[0], []).append("(" + ",".join(literal(v) for v in row[1:]) + ")")
        for hostid, values in rows.items():
            per_host.setdefault(hostid, []).append("insert into %s values %s;" % (table, ",".join(values)))
    # the escalation row each matched event made in the same transaction (the escalator
    # may have removed it since)
    for hostid, eventid in srv.sql("select h.hostid,e.eventid from events e,autoreg_host a,hosts h where e.source=2"
                                   " and e.object=3 and e.objectid=a.autoreg_hostid and a.host=h.host and "
                                   + AGENT_HOSTS):
        per_host.setdefault(hostid, []).append("insert into escalations (escalationid,actionid,status,eventid)"
                                               " values (%s,1,0,%s);" % (eventid, eventid))
    db = srv.db_name + "_floor"
    vrl_db.create_database(db)
    try:
        seed(lambda text: vrl_db.run_sql(text, db))
        with tempfile.NamedTemporaryFile("w", suffix=".sql", delete=False) as f:
            for statements in per_host.values():
                f.write("begin;\n%s\ncommit;\n" % "\n".join(statements))
            path = f.name
        try:
            with open(path) as f:
                start = time.time()
                subprocess.run(vrl_db.mariadb_command(db), stdin=f, env=vrl_db.client_env(), check=True)
                seconds = time.time() - start
        finally:
            os.remove(path)
    finally:
        vrl_db.drop_database(db)
    return seconds, len(per_host)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--agents", type=int, default=1000)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="vrl-bench-autoreg-") as folder:
        srv = vrl_server.Server(folder, "bench_autoreg", extra_conf="StartTrappers=8\n")
        srv.create_database()
        seed(srv.sql)
        srv.start()
        try:
            barrier = multiprocessing.Barrier(CLIENTS + 1)
            results = multiprocessing.Queue()
            procs = [multiprocessing.Process(target=register, args=(c, args.agents, srv.port, barrier, results))
                     for c in range(CLIENTS)]
            for p in procs:
                p.start()
            barrier.wait()
            t0 = time.time()
            failed = sum(results.get() for _ in procs)
            for p in procs:
                p.join()
            t_replies = time.time() - t0

            while count(srv, "select count(*) from autoreg_host") < args.agents and time.time() - t0 < 300:
                time.sleep(0.1)
            t_rows = time.time() - t0

            hosts_query = ("select count(*) from hosts h where h.status=0 and h.host like 'agent-%%' and"
                           " (select count(*) from items i where i.hostid=h.hostid)=%d" % TEMPLATE_ITEMS)
            last, last_change = 0, time.time()
            while True:
                made = count(srv, hosts_query)
                if made >= args.agents:
                    break
                if made != last:
                    last, last_change = made, time.time()
                elif time.time() - last_change > 10:
                    break
                time.sleep(0.1)
            t_hosts = time.time() - t0

            print("%d agents (%d without a reply): replies in %.2f s; autoreg_host rows in %.2f s = %.0f"
                  " registrations/s" % (args.agents, failed, t_replies, t_rows, args.agents / t_rows))
            if made >= args.agents:
                print("hosts with the template's %d items: %d in %.2f s = %.0f hosts created/s"
                      % (TEMPLATE_ITEMS, made, t_hosts, made / t_hosts))
                floor, floor_hosts = client_floor(srv)
                print("the same rows through one mariadb client, a transaction per agent: %d hosts in %.2f s ="
                      " %.0f hosts/s; ratio %.2f (target at least 0.3)"
                      % (floor_hosts, floor, floor_hosts / floor, (made / t_hosts) / (floor_hosts / floor)))
            else:
                print("hosts with the template's %d items: %d of %d (%s)" % (
                    TEMPLATE_ITEMS, made, args.agents,
                    "this build runs no actions" if 0 == made else "stalled for 10 s"))
        finally:
            srv.stop()
            srv.drop_database()


if __name__ == "__main__":
    main()
