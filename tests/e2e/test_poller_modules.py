"""Loadable modules built by the test build (tests/modules): their keys answer simple
checks, a module without an item list is skipped, a module listed twice is initialised
twice but registers once, the user-parameter flag of a module row is dropped, and the
modules that cannot be used stop the start-up with their messages."""

import os
import subprocess

import pytest

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import POLLER_CONFIG, SIMPLE, STR, history, host_sql, item_sql, item_state, wait_error, wait_value

MODULES = os.path.join(vrl_db.build_dir(), "tests", "modules")


@pytest.fixture
def module_log(tmp_path, monkeypatch):
    path = str(tmp_path / "module.log")
    monkeypatch.setenv("VRL_TEST_MODULE_LOG", path)
    return path


def read(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def test_module_keys(make_server, server_db, module_log):
    vrl_db.run_sql("delete from items; delete from interface; delete from hosts;" + host_sql(40000, "M") +
                   item_sql(40001, 40000, "test.echo[hello]", type_=SIMPLE, value_type=STR) +
                   item_sql(40002, 40000, "test.fail", type_=SIMPLE) +
                   item_sql(40003, 40000, "test.noparams[]", type_=SIMPLE) +
                   item_sql(40004, 40000, "test.userparam[abc]", type_=SIMPLE, value_type=STR) +
                   item_sql(40005, 40000, "test.second", type_=SIMPLE, value_type=STR) +
                   item_sql(40006, 40000, "test.nothing", type_=SIMPLE, value_type=STR) +
                   item_sql(40007, 40000, "net.tcp.service[tcp,,1]", type_=SIMPLE), server_db)

    s = make_server(POLLER_CONFIG + "LoadModulePath=%s\nLoadModule=good.so\nLoadModule=nolist.so\n"
                    "LoadModule=second.so\nLoadModule=good.so\n" % MODULES)
    s.start()

    assert wait_value(server_db, 40001, STR) == "hello"
    assert wait_error(server_db, 40002) == "Unknown error."
    assert wait_error(server_db, 40003) == "Item does not allow parameters."
    assert wait_value(server_db, 40004, STR) == "abc"
    assert wait_value(server_db, 40005, STR) == "second.so"
    # the built-in service keys are still the server's own
    assert wait_value(server_db, 40007, 3) == "0"
    # a handler that stores nothing: no value, and the item stays supported
    assert history(server_db, 40006, STR) == [] and item_state(server_db, 40006) == (0, "")

    messages = s.messages()
    assert [m for m in messages if m.startswith('cannot find "vrl_module_item_list()" function in module "nolist.so"')]
    assert "loaded modules: good.so, second.so" in messages

    s.stop()
    # good.so twice, each told the time-out; every loaded module uninitialised at the stop
    log = read(module_log)
    assert log.count("good.so init 0") == 2 and log.count("good.so timeout 2") == 2
    assert "nolist.so init 0" in log and "second.so uninit 0" in log and "good.so uninit 0" in log
    assert s.ipc_left() == set()


@pytest.mark.parametrize("module, message", [
    ("v2.so", 'unsupported module "v2.so" version: 2'),
    ("noinit.so", 'cannot initialize module "noinit.so"'),
    ("dup.so", 'cannot load module "dup.so": key "net.tcp.service" already exists'),
])
def test_modules_that_stop_the_start(make_server, module, message, module_log):
    s = make_server(POLLER_CONFIG + "LoadModulePath=%s\nLoadModule=%s\n" % (MODULES, module))
    r = subprocess.run(s.command("-f"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=60)
    assert r.returncode == 1
    messages = s.messages()
    assert message in messages, messages
    if module != "dup.so":
        assert messages[-1] == "loading modules failed, exiting..."
    # the start that failed leaves none of its segments or its semaphore set
    assert s.ipc_left() == set()
