#!/usr/bin/env python3
"""Runs an empctl-dsc end-to-end suite and checks every output it recorded
against the resource manifest's embedded instance schema.

    run-e2e.py MANIFEST -- COMMAND...

COMMAND (the suite, behind an emulator if need be) runs in the current
folder with --gtest_output=json:dsc-e2e-report.json added, a name relative
to that folder so that a Windows suite under Wine writes it there too. Each
test recorded each run's standard output as a property stdout_<n>; every
line of every one must be a JSON instance the schema accepts. The exit
status is the suite's, or 1 when an output fails the schema or the suite
ran no test. A suite that ends as skipped (77, or a last line "...:
skipped: ...") is passed through as it is.
"""

import json
import os
import subprocess
import sys

import dsc_schemas

REPORT = 'dsc-e2e-report.json'


def recorded_outputs(report):
    """(test name, property name, text) for every stdout_<n> property."""
    for suite in report.get('testsuites', []):
        for test in suite.get('testsuite', []):
            for key, value in test.items():
                if key.startswith('stdout_'):
                    yield '%s.%s' % (suite['name'], test['name']), key, value


def main(argv):
    if len(argv) < 4 or argv[2] != '--':
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    manifest = dsc_schemas.load(argv[1])
    try:
        instances = dsc_schemas.instance_validator(manifest)
    except dsc_schemas.RemoteReference as error:
        print('run-e2e.py: %s: %s' % (argv[1], error))
        return 1
    if os.path.exists(REPORT):
        os.remove(REPORT)
    command = argv[3:] + ['--gtest_output=json:' + REPORT]
    status = subprocess.run(command, check=False).returncode
    sys.stdout.flush()
    if status == 77 or not os.path.exists(REPORT):
        return status or 1

    with open(REPORT, encoding='utf-8') as handle:
        report = json.load(handle)
    failures = []
    lines = 0
    for test, key, text in recorded_outputs(report):
        for line in text.replace('\r\n', '\n').split('\n'):
            if not line:
                continue
            lines += 1
            try:
                instance = json.loads(line)
            except ValueError as error:
                failures.append('%s %s: not JSON (%s): %r' % (test, key, error, line))
                continue
            for error in dsc_schemas.errors(instances, instance):
                failures.append('%s %s: %s: %s' % (test, key, line, error))
    print('%d output lines of %d tests checked against the instance schema of %s'
          % (lines, report.get('tests', 0), argv[1]))
    for failure in failures:
        print('schema: ' + failure)
    if report.get('tests', 0) == 0 or lines == 0:
        print('run-e2e.py: the suite ran no test, or its tests recorded no output')
        return 1
    if failures:
        return 1
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
