#!/usr/bin/python3
"""Sums up the JUnit reports that ctest wrote (--output-junit) for the unit, e2e and fuzz
runs of scripts/test: a line per kind, then one last line "N passed, N failed" for them
all.  A report that is missing or unreadable counts as a failure; the exit status is 1
when anything failed."""

import re
import sys
import xml.etree.ElementTree as ET


def kind(name):
    for prefix in ("e2e", "fuzz"):
        if name.startswith(prefix + "."):
            return prefix
    return "unit"


def main(paths):
    counts = {k: [0, 0] for k in ("unit", "e2e", "fuzz")}
    broken = 0
    for path in paths:
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            # a test's output may hold bytes that XML does not allow
            text = re.sub("[\x00-\x08\x0b\x0c\x0e-\x1f]", "?", text)
            cases = ET.fromstring(text).iter("testcase")
        except (OSError, ET.ParseError) as e:
            print("no test report %s: %s" % (path, e))
            broken += 1
            continue
        for case in cases:
            # ctest marks a test that ran and passed "run"; failed, timed out or not run
            # (a missing program) tests count as failures
            passed = case.get("status") == "run" and case.find("failure") is None \
                and case.find("error") is None
            counts[kind(case.get("name", ""))][0 if passed else 1] += 1
    for k, (p, f) in counts.items():
        if p or f:
            print("%s: %d passed, %d failed" % (k, p, f))
    passed = sum(p for p, _ in counts.values())
    failed = sum(f for _, f in counts.values()) + broken
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
