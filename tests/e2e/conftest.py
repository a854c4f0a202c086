"""With VRL_E2E_REPORTS naming a folder (scripts/test sets it), each test file writes the
outcome of its tests there as a JUnit report named after its ctest entry
("e2e.test_cli.xml"): ctest sees a file as one test, and scripts/test_summary.py counts
the tests inside it, skipped ones apart."""

import os

import pytest


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    folder = os.environ.get("VRL_E2E_REPORTS")
    if not folder or getattr(config.option, "xmlpath", "x") or not config.args:
        return
    name = os.path.splitext(os.path.basename(str(config.args[0]).split("::")[0]))[0]
    os.makedirs(folder, exist_ok=True)
    config.option.xmlpath = os.path.join(folder, "e2e.%s.xml" % name)
