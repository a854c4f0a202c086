"""Auto-registration of active agents the server does not monitor yet, with the texts an
agent may send: names and metadata with quotes and brackets, bytes that are no UTF-8 and a
megabyte of metadata.  Each registration is kept (the texts cut to their columns and made
valid UTF-8) or refused with its reason; the server stays up and nothing else changes."""

import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import agent  # noqa: E402
import sender  # noqa: E402
import vrl_server  # noqa: E402


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    s = vrl_server.Server(tmp_path_factory.mktemp("autoreg"), vrl_server.vrl_db.unique_name("e2e_autoreg"))
    s.create_database()
    s.start()
    yield s
    rc = s.stop()
    s.drop_database()
    assert rc == 0


def raw_request(srv, body):
    """the decoded reply of an "active checks" request of raw JSON bytes"""
    reply = sender.exchange(sender.frame(body), port=srv.port)
    return json.loads(sender.unframe(reply).decode(errors="replace"))


def registration(srv, host):
    return srv.sql("select host,listen_ip,listen_port,host_metadata from autoreg_host where host=%s"
                   % vrl_server.sql_str(host))


def test_metadata_with_quotes_brackets_and_a_megabyte(srv):
    meta = "x'); drop table hosts; -- [\"{$M}\"] " + "m" * (1 << 20)
    reply = agent.active_checks("meta-host", srv.port, host_metadata=meta)
    assert reply["response"] == "failed"
    (row,) = registration(srv, "meta-host")
    assert row[3] == meta[:255]
    assert srv.sql("select count(*) from hosts where host='meta-host'") == [("0",)]


def test_metadata_that_is_no_utf8(srv):
    body = b'{"request":"active checks","host":"utf-host","host_metadata":"ab\xff\xfe\xc3(cd"}'
    assert raw_request(srv, body)["response"] == "failed"
    (row,) = registration(srv, "utf-host")
    assert row[3] == "ab???(cd"


def registrations(srv):
    return int(srv.sql("select count(*) from autoreg_host")[0][0])


@pytest.mark.parametrize("host", ["it's", "[x]", 'a"b', "h" * (1 << 20)],
                         ids=["quote", "brackets", "double-quote", "megabyte"])
def test_names_a_host_may_not_have_are_refused(srv, host):
    before = registrations(srv)
    reply = agent.active_checks(host, srv.port)
    assert reply["response"] == "failed"
    assert reply["info"].startswith("invalid host name ["), reply["info"][:100]
    assert registrations(srv) == before
