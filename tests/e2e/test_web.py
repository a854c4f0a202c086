"""Web scenarios against nginx started by the test (status codes, redirects and a
redirect loop, basic authentication, a page of 100 MB, HTTPS with a test CA and a client
certificate) and against a Python http.server fixture (cookies, POST echo, pages for
regex extraction, a connection dropped without an answer): the step and scenario items,
variables, the failed-step and last-error items with their exact texts, retries, required
patterns, headers-only steps, and the faults a page or a configuration must not cause."""

import os
import subprocess
import sys

import pytest

import vrl_db
from vrl_common import free_port
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_peers import make_ca, peers  # noqa: F401
from vrl_web import WEB_CONFIG, host_sql, outcome, scenario_sql, step, step_values

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from web_server import WebServer  # noqa: E402

HOST = 70000


@pytest.fixture
def web():
    w = WebServer()
    yield w
    w.stop()


def wait_outcome(db, t, with_error=True, timeout=40):
    def done():
        o = outcome(db, t)
        return o if o is not None and (o[1] is not None or not with_error) else None
    return wait_for(done, timeout, "the outcome of scenario %d" % t)


def reset(db):
    vrl_db.run_sql("delete from httptest; delete from items; delete from hosts;" + host_sql(HOST, "H"), db)


def test_steps_and_errors(make_server, server_db, peers, web, tmp_path):
    http = free_port()
    big = str(tmp_path / "big")
    subprocess.run(["truncate", "-s", "100M", big], check=True)
    htpasswd = str(tmp_path / "htpasswd")
    hashed = subprocess.run(["openssl", "passwd", "-apr1", "pass"], stdout=subprocess.PIPE, check=True,
                            text=True).stdout.strip()
    with open(htpasswd, "w") as f:
        f.write("user:%s\n" % hashed)
    # a file, not a "return": nginx answers a return before it checks access
    secret = str(tmp_path / "secret")
    with open(secret, "w") as f:
        f.write("secret\n")
    peers.nginx([(http, "location = / { return 200 'OK page'; }"
                        " location = /404 { return 404; }"
                        " location = /302 { return 302 /; }"
                        " location = /loop { return 302 /loop; }"
                        " location = /big { alias %s; }"
                        " location = /auth { auth_basic 'area'; auth_basic_user_file %s; alias %s; }"
                  % (big, htpasswd, secret))])
    n = "http://127.0.0.1:%d" % http
    w = "http://127.0.0.1:%d" % web.port

    reset(server_db)
    sql = ""
    # a 404 in the second of three steps
    sql += scenario_sql(1, HOST, "W", [step("S1", n + "/", status_codes="200,300-399"),
                                        step("S2", n + "/404", status_codes="200,300-399"),
                                        step("S3", n + "/")])
    # a value cut out of the first page goes into the second URL; the cookie follows
    sql += scenario_sql(2, HOST, "regex", [step("login", w + "/login", variables="{id}=regex:id=([0-9]+)"),
                                            step("next", w + "/next?id={id}&x={unknown}&y={open",
                                                 required="cookie=session=abc123")])
    # variable errors, found on the first page
    sql += scenario_sql(3, HOST, "v1", [step("a", w + "/v1")], variables="{a}=")
    sql += scenario_sql(4, HOST, "v2", [step("a", w + "/v2")], variables="=x")
    sql += scenario_sql(5, HOST, "v3", [step("a", w + "/v3")], variables="a=x\r\n{b}=y")
    sql += scenario_sql(6, HOST, "v4", [step("a", w + "/login", variables="{id}=regex:id=[0-9]+")])
    # a required pattern missing; a headers-only step checks neither pattern nor variables
    sql += scenario_sql(7, HOST, "req", [step("r", n + "/", required="OK$", retrieve_mode=1,
                                              variables="{z}=regex:(nomatch)"),
                                         step("q", n + "/", required="^OK page$"),
                                         step("p", n + "/", required="OK$")])
    sql += scenario_sql(8, HOST, "req2", [step("r", n + "/404", required="nothing")])
    # success: failed step 0 and no error value; 302 passes the codes unfollowed
    sql += scenario_sql(9, HOST, "ok", [step("a", n + "/302", status_codes="200,300-399"),
                                        step("b", n + "/302", follow_redirects=1, status_codes="200",
                                             required="OK page")])
    # retries: every attempt is a connection dropped without an answer
    sql += scenario_sql(10, HOST, "retry0", [step("d", w + "/drop?r0")], retries=0)
    sql += scenario_sql(11, HOST, "retry3", [step("d", w + "/drop?r3")], retries=3)
    # a redirect loop, a page of 100 MB
    sql += scenario_sql(12, HOST, "loop", [step("l", n + "/loop", follow_redirects=1)])
    sql += scenario_sql(13, HOST, "big", [step("b", n + "/big")])
    sql += scenario_sql(14, HOST, "after big", [step("a", n + "/", required="OK")])
    # basic authentication
    sql += scenario_sql(15, HOST, "auth", [step("a", n + "/auth", status_codes="200", required="secret")],
                        authentication=1, http_user="user", http_password="pass")
    sql += scenario_sql(16, HOST, "auth bad", [step("a", n + "/auth", status_codes="200")],
                        authentication=1, http_user="user", http_password="wrong")
    vrl_db.run_sql(sql, server_db)

    s = make_server(WEB_CONFIG)
    s.start()

    assert wait_outcome(server_db, 1) == (2, 'response code "404" did not match any of the required status codes'
                                             ' "200,300-399"')
    codes, times, speeds = step_values(server_db, 1, 1)
    assert codes == ["200"] and len(times) == 1 and len(speeds) == 1 and float(times[0]) > 0
    assert step_values(server_db, 1, 2)[0] == ["404"]
    assert step_values(server_db, 1, 3) == ([], [], [])
    s.wait_log('cannot process step "S2" of web scenario "W" on host "H": response code "404" did not match any'
               ' of the required status codes "200,300-399"')

    assert wait_outcome(server_db, 2, with_error=False) == (0, None)
    nexts = web.requests("/next")
    assert [r.path for r in nexts] == ["/next?id=123&x={unknown}&y={open"]
    assert nexts[0].headers.get("Cookie") == "session=abc123"
    assert nexts[0].headers.get("User-Agent") == "Vorlan"

    assert wait_outcome(server_db, 3) == (1, 'error in scenario variables "{a}=": missing variable value (only name'
                                             ' provided): "{a}"')
    assert wait_outcome(server_db, 4) == (1, 'error in scenario variables "=x": missing variable name (only value'
                                             ' provided): "x"')
    assert wait_outcome(server_db, 5) == (1, 'error in scenario variables "a=x {b}=y": "a" not enclosed in {}')
    assert wait_outcome(server_db, 6) == (1, 'error in step variables "{id}=regex:id=[0-9]+": cannot extract the'
                                             ' value of "{id}" from response')

    assert wait_outcome(server_db, 7) == (3, 'required pattern "OK$" was not found on %s/' % n)
    assert step_values(server_db, 7, 1)[0] == ["200"]
    assert wait_outcome(server_db, 8) == (1, 'required pattern "nothing" was not found on %s/404' % n)

    assert wait_outcome(server_db, 9, with_error=False) == (0, None)
    assert step_values(server_db, 9, 1)[0] == ["302"] and step_values(server_db, 9, 2)[0] == ["200"]

    drop_error = "Server returned nothing (no headers, no data): Empty reply from server"
    assert wait_outcome(server_db, 10) == (1, drop_error)
    assert wait_outcome(server_db, 11) == (1, drop_error)
    assert len(web.requests("/drop?r0")) == 1
    assert len(web.requests("/drop?r3")) == 3

    assert wait_outcome(server_db, 12) == (1, "Number of redirects hit maximum amount: Maximum (10) redirects"
                                              " followed")
    assert wait_outcome(server_db, 13) == (1, "page is larger than 16 MB")
    # the poller goes on
    assert wait_outcome(server_db, 14, with_error=False) == (0, None)

    assert wait_outcome(server_db, 15, with_error=False) == (0, None)
    assert wait_outcome(server_db, 16) == (1, 'response code "401" did not match any of the required status codes'
                                              ' "200"')
    s.stop()
    assert s.ipc_left() == set()


def client_cert(ca, folder):
    """a client certificate signed by the test CA: (certificate folder, key folder)"""
    certs, keys = os.path.join(folder, "certs"), os.path.join(folder, "keys")
    os.makedirs(certs)
    os.makedirs(keys)
    cadir = os.path.dirname(ca["ca.crt"])
    subprocess.run(["bash", "-c", "set -e; openssl req -newkey rsa:2048 -nodes -subj /CN=client -keyout '%s/client.key'"
                    " -out '%s/client.csr' 2>/dev/null; openssl x509 -req -in '%s/client.csr' -CA '%s/ca.crt'"
                    " -CAkey '%s/ca.key' -CAcreateserial -days 2 -out '%s/client.crt' 2>/dev/null"
                    % (keys, folder, folder, cadir, cadir, certs)], check=True)
    return certs, keys


def test_https_client_certificate(make_server, server_db, peers, tmp_path):
    ca = make_ca(str(tmp_path / "ca"))
    certs, keys = client_cert(ca, str(tmp_path / "client"))
    https = free_port()
    peers.nginx([(https, "ssl_certificate %s; ssl_certificate_key %s; ssl_client_certificate %s;"
                         " ssl_verify_client on; location = / { return 200 'tls ok'; }"
                  % (ca["server.crt"], ca["server.key"], ca["ca.crt"]))])
    u = "https://127.0.0.1:%d/" % https

    reset(server_db)
    tls = {"verify_peer": 1, "verify_host": 1}
    vrl_db.run_sql(
        scenario_sql(21, HOST, "cert", [step("a", u, status_codes="200", required="tls ok")],
                     ssl_cert_file="client.crt", ssl_key_file="client.key", **tls) +
        scenario_sql(22, HOST, "no cert", [step("a", u, status_codes="200")], **tls) +
        # names from the scenario must not leave their folders
        scenario_sql(23, HOST, "escape cert", [step("a", u)], ssl_cert_file="../keys/client.key", **tls) +
        scenario_sql(24, HOST, "escape key", [step("a", u)], ssl_cert_file="client.crt",
                     ssl_key_file="/etc/ssl/private/x.key", **tls), server_db)

    s = make_server(WEB_CONFIG + "SSLCALocation=%s\nSSLCertLocation=%s\nSSLKeyLocation=%s\n"
                    % (ca["cadir"], certs, keys))
    s.start()
    assert wait_outcome(server_db, 21, with_error=False) == (0, None)
    assert step_values(server_db, 21, 1)[0] == ["200"]
    assert wait_outcome(server_db, 22) == (1, 'response code "400" did not match any of the required status codes'
                                              ' "200"')
    assert wait_outcome(server_db, 23) == (1, 'cannot use SSL certificate file "../keys/client.key": it is outside'
                                              ' of "SSLCertLocation"')
    # the session failed before the step: the first step has zero measurements
    assert step_values(server_db, 23, 1)[0] == ["0"]
    assert wait_outcome(server_db, 24) == (1, 'cannot use SSL private key file "/etc/ssl/private/x.key": it is'
                                              ' outside of "SSLKeyLocation"')
    s.stop()


def test_posts_headers_and_page_values(make_server, server_db, web):
    """A post with a password from a variable reaches the page but not the debug log; a
    value cut out of a page that runs over a line end cannot add a header line; step
    headers replace the scenario's."""
    w = "http://127.0.0.1:%d" % web.port
    reset(server_db)
    vrl_db.run_sql(
        scenario_sql(31, HOST, "post", [step("p", w + "/echo", posts="user=u&pass={pw}", required="pass=s3cr3t"),
                                        step("h", w + "/hdr1"),
                                        step("i", w + "/hdr2", headers=" X-Step: {pw}\r\n\r\n")],
                     variables="{pw}=s3cr3t", headers="X-Scenario: 1\nX-Other:  2 ") +
        scenario_sql(32, HOST, "crlf", [step("c", w + "/crlf"), step("n", w + "/after", headers="X-Token: {tok}")],
                     variables="{tok}=regex:tok=(.*)"), server_db)

    s = make_server(WEB_CONFIG + "DebugLevel=4\n")
    s.start()
    assert wait_outcome(server_db, 31, with_error=False) == (0, None)
    post = web.requests("/echo")[0]
    assert post.method == "POST" and post.body == b"user=u&pass=s3cr3t"
    hdr1 = web.requests("/hdr1")[0]
    assert hdr1.method == "GET" and hdr1.headers.get("X-Scenario") == "1" and hdr1.headers.get("X-Other") == "2"
    hdr2 = web.requests("/hdr2")[0]
    assert hdr2.headers.get("X-Step") == "s3cr3t" and "X-Scenario" not in hdr2.headers

    assert wait_outcome(server_db, 32) == (1, 'error in scenario variables "{tok}=regex:tok=(.*)": the value of'
                                              ' "{tok}" extracted from response contains CR or LF')
    assert web.requests("/after") == []
    s.stop()

    log = s.log_text()
    assert "use post" in log and "s3cr3t" not in log


def test_many_scenarios_of_one_pass(make_server, server_db, peers):
    """One poller with more due scenarios than it reads at once: every scenario, in each
    part of the pass, stores its own steps' and its own outcome, and is due again a delay
    later."""
    http = free_port()
    peers.nginx([(http, "location = /missing { return 404; } location / { return 200 'page'; }")])
    n = "http://127.0.0.1:%d" % http
    # ids of their own: the history of the scenarios of the other tests stays
    scenarios = range(1001, 1301)
    failing = {t for t in scenarios if t % 50 == 7}

    reset(server_db)
    sql = ""
    for t in scenarios:
        steps = [step("s", n + ("/missing" if t in failing else "/p?t=%d" % t), status_codes="200")]
        if t % 100 == 0:
            steps.append(step("second", n + "/p?second=%d" % t, status_codes="200"))
        sql += scenario_sql(t, HOST, "w%d" % t, steps)
    vrl_db.run_sql(sql, server_db)

    s = make_server(WEB_CONFIG.replace("StartHTTPPollers=2", "StartHTTPPollers=1"))
    s.start()
    started = int(vrl_db.run_sql("select unix_timestamp()", server_db)[0][0])

    def all_ran():
        rows = vrl_db.run_sql("select count(distinct itemid) from history_uint where itemid %% 100=2 and itemid"
                              " between %d and %d" % (scenarios[0] * 100, scenarios[-1] * 100 + 99), server_db)
        return int(rows[0][0]) == len(scenarios) or None
    wait_for(all_ran, 60, "every scenario's outcome")

    for t in scenarios:
        if t in failing:
            assert outcome(server_db, t) == (1, 'response code "404" did not match any of the required status codes'
                                                ' "200"'), t
            assert step_values(server_db, t, 1)[0] == ["404"], t
        else:
            assert outcome(server_db, t) == (0, None), t
            assert step_values(server_db, t, 1)[0] == ["200"], t
        if t % 100 == 0:
            assert step_values(server_db, t, 2)[0] == ["200"], t
    s.stop()

    nextchecks = vrl_db.run_sql("select min(nextcheck),max(nextcheck) from httptest", server_db)[0]
    assert started + 3600 - 5 <= int(nextchecks[0]) and int(nextchecks[1]) <= started + 3600 + 65
