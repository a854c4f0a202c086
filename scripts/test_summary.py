#!/usr/bin/python3
"""Sums up the JUnit reports of a run of scripts/test: those that ctest wrote
(--output-junit) for the unit, e2e and fuzz runs, and, with "--e2e FOLDER", the reports of
the tests inside each e2e file that pytest wrote there (tests/e2e/conftest.py).  Prints a
line per kind, a line per reason for which tests were skipped, and one last line
"N passed, N failed, N skipped" for them all.  A report that is missing or unreadable
counts as a failure, and so does an e2e file that ctest saw fail while its own report
shows no failed test (a crash, a time-out).  The exit status is 1 when anything failed.

    test_summary.py [--e2e FOLDER] CTEST_REPORT..."""

import collections
import os
import re
import sys
import xml.etree.ElementTree as ET

# the ways in which ctest marks a test that ran and said it skipped itself; any other
# test that did not run (a missing program, a failed fixture) is a failure
CTEST_SKIPPED = ("SKIP_REGULAR_EXPRESSION_MATCHED", "SKIP_RETURN_CODE")


def kind(name):
    for prefix in ("e2e", "fuzz"):
        if name.startswith(prefix + "."):
            return prefix
    return "unit"


def read_report(path):
    """The testcase elements of a JUnit report; raises OSError or ET.ParseError."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    # a test's output may hold bytes that XML does not allow
    text = re.sub("[\x00-\x08\x0b\x0c\x0e-\x1f]", "?", text)
    return list(ET.fromstring(text).iter("testcase"))


def gtest_skip_reason(case):
    """The text that GTEST_SKIP() gave, from the test's output."""
    out = case.findtext("system-out") or ""
    m = re.search(r": Skipped\n(.*)\n", out)
    return m.group(1).strip() if m and m.group(1).strip() else "skipped by the test"


def ctest_outcome(case):
    """("passed" | "failed" | "skipped", reason) of one ctest entry."""
    failed = case.find("failure") is not None or case.find("error") is not None
    if case.get("status") == "run" and not failed:
        return "passed", None
    skipped = case.find("skipped")
    if case.get("status") == "notrun" and skipped is not None and not failed and \
            skipped.get("message", "").startswith(CTEST_SKIPPED):
        return "skipped", gtest_skip_reason(case)
    return "failed", None


def pytest_outcomes(case_file):
    """(name, outcome, reason) of each test of one e2e file's pytest report."""
    out = []
    for case in read_report(case_file):
        name = "%s::%s" % (case.get("classname", ""), case.get("name", ""))
        skipped = case.find("skipped")
        if case.find("failure") is not None or case.find("error") is not None:
            out.append((name, "failed", None))
        elif skipped is not None:
            out.append((name, "skipped", skipped.get("message") or "skipped by the test"))
        else:
            out.append((name, "passed", None))
    return out


def main(argv):
    e2e_folder = None
    if len(argv) >= 2 and argv[0] == "--e2e":
        e2e_folder, argv = argv[1], argv[2:]
    counts = {k: collections.Counter() for k in ("unit", "e2e", "fuzz")}
    reasons = collections.defaultdict(list)
    broken = 0
    for path in argv:
        try:
            cases = read_report(path)
        except (OSError, ET.ParseError) as e:
            print("no test report %s: %s" % (path, e))
            broken += 1
            continue
        for case in cases:
            name = case.get("name", "")
            k = kind(name)
            outcome, reason = ctest_outcome(case)
            inner = None
            if k == "e2e" and e2e_folder is not None:
                try:
                    inner = pytest_outcomes(os.path.join(e2e_folder, name + ".xml"))
                except (OSError, ET.ParseError):
                    inner = None
            if not inner:
                counts[k][outcome] += 1
                if outcome == "skipped":
                    reasons[reason].append(name)
                continue
            for test, test_outcome, test_reason in inner:
                counts[k][test_outcome] += 1
                if test_outcome == "skipped":
                    reasons[test_reason].append(test)
            if outcome == "failed" and not any(o == "failed" for _, o, _ in inner):
                print("%s failed outside its tests (a crash or a time-out)" % name)
                counts[k]["failed"] += 1
    for k, c in counts.items():
        if sum(c.values()):
            line = "%s: %d passed, %d failed" % (k, c["passed"], c["failed"])
            if c["skipped"]:
                line += ", %d skipped" % c["skipped"]
            print(line)
    for reason, names in sorted(reasons.items(), key=lambda r: (-len(r[1]), r[0])):
        shown = ", ".join(names[:3]) + (", ..." if len(names) > 3 else "")
        print("skipped %d: %s (%s)" % (len(names), reason, shown))
    passed = sum(c["passed"] for c in counts.values())
    failed = sum(c["failed"] for c in counts.values()) + broken
    skipped = sum(c["skipped"] for c in counts.values())
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
