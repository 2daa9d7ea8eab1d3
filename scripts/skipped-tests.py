#!/usr/bin/python3
"""Names every skipped test of the workflows the test command ran, and why.

    skipped-tests.py PRESET=JUNIT-FILE...

Reads the JUnit file each test preset writes (CMakePresets.json) and prints
one line per test CTest skipped (SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION):
the preset, the test and its reason, the last non-empty line of its output;
or that none was skipped. Exits 1 when a file is missing or unreadable, so a
summary never leaves a workflow out.
"""

import sys
import xml.etree.ElementTree as ElementTree


def skipped_tests(junit_file):
    skipped = []
    for case in ElementTree.parse(junit_file).getroot().iter("testcase"):
        skip = case.find("skipped")
        # Other tests that did not run (a failed fixture, a missing program)
        # failed their workflow; CTest reports them itself.
        if skip is None or not skip.get("message", "").startswith("SKIP_"):
            continue
        lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines()]
        lines = [line for line in lines if line]
        skipped.append((case.get("name"), lines[-1] if lines else "(no output)"))
    return skipped


def main(argv):
    reports = [argument.partition("=") for argument in argv[1:]]
    if not reports or any(not preset or not junit_file for preset, _, junit_file in reports):
        sys.stderr.write("usage: skipped-tests.py PRESET=JUNIT-FILE...\n")
        return 2
    lines = []
    unread = []
    for preset, _, junit_file in reports:
        try:
            tests = skipped_tests(junit_file)
        except (OSError, ElementTree.ParseError) as error:
            unread.append("%s: no test results: %s" % (preset, error))
            continue
        lines += ["%s/%s: %s" % (preset, name, reason) for name, reason in tests]
    print("=== skipped tests: %d" % len(lines) if lines else "=== no tests skipped")
    for line in lines + unread:
        print(line)
    return 1 if unread else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
