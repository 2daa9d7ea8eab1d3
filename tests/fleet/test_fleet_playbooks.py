# -*- coding: utf-8 -*-
"""empctl.emp.setting run by ansible-playbook over a fleet of simulated servers.

Each server is its own network namespace with its own ipmidev-sim; the tool runs inside it. The
expected messages and wire lines come from the tool's own test suite (print_expected_texts).
Needs root; exits 77 (skipped) without it.

Environment: EMPCTL_PATH, EMPCTL_SIM_PATH, EMPCTL_EXPECTED_TEXTS, EMPCTL_FLEET_WORK, and the
collection installed by test_collection under EMPCTL_FLEET_WORK/collection/collections.
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import dataclasses
import os
import sys
import unittest
from typing import Dict, List, Optional

import fleet

WORK = os.environ['EMPCTL_FLEET_WORK']
COLLECTIONS = os.path.join(WORK, 'collection', 'collections')
FORKS = 8


TEXTS = fleet.expected_texts()
READ = TEXTS['WIRE_READ']
WRITE_DISABLED = TEXTS['WIRE_WRITE_DISABLED']
WRITE_ENABLED = TEXTS['WIRE_WRITE_ENABLED']
DISABLED = TEXTS['SETTING_DISABLED']
ENABLED = TEXTS['SETTING_ENABLED']


line = fleet.message_line
SHOWS_ENABLED = line(TEXTS['SHOWS_ENABLED'])
SHOWS_DISABLED = line(TEXTS['SHOWS_DISABLED'])
CONFIRMED_DISABLED = line(TEXTS['DISABLED_CONFIRMATION'])
CONFIRMED_ENABLED = line(TEXTS['ENABLED_CONFIRMATION'])
NO_DEVICE = line(TEXTS['NO_DEVICE'])
MISSING = '/nonexistent/empctl'


@dataclasses.dataclass(frozen=True)
class Rule:
    """A simulated server, the state the play asks of it, and what must come of that.

    sim_args: ipmidev-sim's options, None for no driver; server: Fleet.add's other arguments.
    status: ok, changed or failed, as ansible-playbook counts the host. before, after, msg, runs
    and changed (with power_cycle_required, which goes with it): the action's result. wire: the
    requests the simulated driver got; setting: the byte it holds at the end (None: no driver).
    check_mode: the rule is for the play run with --check.
    """
    name: str
    sim_args: Optional[List[str]]
    state: str
    status: str
    before: str
    after: str
    msg: str
    setting: Optional[int]
    changed: bool = False
    runs: int = 1
    wire: List[str] = dataclasses.field(default_factory=lambda: [READ])
    server: Dict[str, object] = dataclasses.field(default_factory=dict)
    check_mode: bool = False


def would_change(before, after):
    return 'EMP on COM2 would change from %s to %s' % (before, after)


RULES = [
    Rule('already-enabled', ['--setting', 'b4'], 'enabled', 'ok', 'enabled', 'enabled', SHOWS_ENABLED, ENABLED),
    Rule('already-disabled', ['--setting', '34'], 'disabled', 'ok', 'disabled', 'disabled', SHOWS_DISABLED, DISABLED),
    Rule('query-enabled', ['--setting', 'b4'], 'query', 'ok', 'enabled', 'enabled', SHOWS_ENABLED, ENABLED),
    Rule('disable', ['--setting', 'b4'], 'disabled', 'changed', 'enabled', 'disabled', CONFIRMED_DISABLED, DISABLED,
         changed=True, runs=2, wire=[READ, WRITE_DISABLED, READ]),
    # CR LF output and a program path with a space and a quote.
    Rule('enable-crlf', ['--setting', '34'], 'enabled', 'changed', 'disabled', 'enabled', CONFIRMED_ENABLED, ENABLED,
         changed=True, runs=2, wire=[READ, WRITE_ENABLED, READ], server={'crlf': True, 'folder_name': "EMP tool's bin"}),
    Rule('unknown-byte-enable', ['--setting', '35'], 'enabled', 'changed', 'unknown', 'enabled', CONFIRMED_ENABLED, ENABLED,
         changed=True, runs=2, wire=[READ, WRITE_ENABLED, READ]),
    Rule('unknown-byte-query', ['--setting', '35'], 'query', 'failed', 'unknown', 'unknown',
         line(TEXTS['FORMAT_SHOW_MISMATCH'], 0, 0x35), 0x35),
    Rule('missing-driver', None, 'disabled', 'failed', 'unknown', 'unknown', NO_DEVICE, None, wire=[]),
    Rule('write-fails-crlf', ['--setting', '34', '--fail-write', '1f'], 'enabled', 'failed', 'disabled', 'unknown',
         line(TEXTS['FORMAT_WRITE_FAILURE'], 0x1f) + '\n' + line(TEXTS['FORMAT_RESTORE_MISMATCH'], 0, DISABLED), DISABLED,
         runs=2, wire=[READ, WRITE_ENABLED, READ], server={'crlf': True}),
    Rule('not-verified', ['--setting', 'b4', '--keep-setting'], 'disabled', 'failed', 'enabled', 'unknown',
         line(TEXTS['FORMAT_DISABLE_MISMATCH'], 0, ENABLED), ENABLED, changed=True, runs=2, wire=[READ, WRITE_DISABLED, READ]),
    Rule('bad-status-query', ['--setting', 'b4', '--status', 'c1'], 'query', 'failed', 'unknown', 'unknown',
         line(TEXTS['FORMAT_SHOW_MISMATCH'], 0xc1, ENABLED), ENABLED),
    Rule('bad-status-disable', ['--setting', 'b4', '--status', 'c1'], 'disabled', 'failed', 'unknown', 'unknown',
         line(TEXTS['FORMAT_DISABLE_MISMATCH'], 0xc1, DISABLED), DISABLED, changed=True, runs=2,
         wire=[READ, WRITE_DISABLED, READ]),
    Rule('short-reply-query', ['--setting', '34', '--read-bytes', '2'], 'query', 'failed', 'unknown', 'unknown',
         line(TEXTS['FORMAT_SHOW_MISMATCH'], 0, 0), DISABLED),
    Rule('short-reply-enable', ['--setting', '34', '--read-bytes', '2'], 'enabled', 'failed', 'unknown', 'unknown',
         line(TEXTS['FORMAT_RESTORE_MISMATCH'], 0, 0), ENABLED, changed=True, runs=2, wire=[READ, WRITE_ENABLED, READ]),
    Rule('read-fails-enable', ['--setting', 'b4', '--fail-read', '1f'], 'enabled', 'failed', 'unknown', 'unknown',
         line(TEXTS['FORMAT_READBACK_FAILURE'], 0x1f), ENABLED, changed=True, runs=2, wire=[READ, WRITE_ENABLED, READ]),
    Rule('missing-executable', ['--setting', 'b4'], 'disabled', 'failed', 'unknown', 'unknown',
         "Could not run empctl as '%s' (rc 127): /bin/sh: 1: %s: not found" % (MISSING, MISSING), ENABLED,
         wire=[], server={'executable': MISSING}),
    Rule('not-empctl', ['--setting', 'b4'], 'disabled', 'failed', 'unknown', 'unknown',
         "Could not run empctl as '/bin/echo' (rc 0): /s", ENABLED, wire=[], server={'executable': '/bin/echo'}),

    # Check mode: one read, no write, and each change predicted.
    Rule('would-disable', ['--setting', 'b4'], 'disabled', 'changed', 'enabled', 'disabled',
         would_change('enabled', 'disabled'), ENABLED, changed=True, check_mode=True),
    Rule('would-enable', ['--setting', '34'], 'enabled', 'changed', 'disabled', 'enabled',
         would_change('disabled', 'enabled'), DISABLED, changed=True, check_mode=True),
    Rule('would-enable-unknown', ['--setting', '35'], 'enabled', 'changed', 'unknown', 'enabled',
         would_change('unknown', 'enabled'), 0x35, changed=True, check_mode=True),
    Rule('would-disable-bad-status', ['--setting', 'b4', '--status', 'c1'], 'disabled', 'changed', 'unknown', 'disabled',
         would_change('unknown', 'disabled'), ENABLED, changed=True, check_mode=True),
    Rule('already-enabled', ['--setting', 'b4'], 'enabled', 'ok', 'enabled', 'enabled', SHOWS_ENABLED, ENABLED,
         check_mode=True),
    Rule('query', ['--setting', '34'], 'query', 'ok', 'disabled', 'disabled', SHOWS_DISABLED, DISABLED, check_mode=True),
    Rule('query-read-fails', ['--setting', '34', '--fail-read', '1'], 'query', 'failed', 'unknown', 'unknown',
         line(TEXTS['FORMAT_READBACK_FAILURE'], 1), DISABLED, check_mode=True),
]


def make_fleet(test):
    servers = fleet.Fleet(os.environ['EMPCTL_PATH'], os.environ['EMPCTL_SIM_PATH'], WORK)
    test.addCleanup(servers.close)
    return servers


def add_servers(test, rules):
    servers = make_fleet(test)
    for rule in rules:
        servers.add(rule.name, rule.sim_args or (), driver=rule.sim_args is not None, emp_state=rule.state, **rule.server)
    return servers


class FleetTest(unittest.TestCase):
    maxDiff = None

    def assert_all_hosts(self, run, rules):
        self.assertEqual(sorted(run.results), sorted(rule.name for rule in rules), run.output)

    def assert_rule(self, run, servers, rule):
        result = run.results[rule.name]
        self.assertEqual(
            (run.status(rule.name), result['changed'], result['before'], result['after'], result['msg'],
             result['power_cycle_required'], len(result['runs'])),
            (rule.status, rule.changed, rule.before, rule.after, rule.msg, rule.changed, rule.runs))
        self.assertEqual(result['diff'], {'before_header': 'EMP on COM2', 'after_header': 'EMP on COM2',
                                          'before': rule.before + '\n', 'after': rule.after + '\n'})
        server = servers.server(rule.name)
        self.assertEqual(server.wire(), rule.wire)
        if rule.sim_args is not None:
            self.assertEqual(server.setting(), rule.setting)

    def test_every_rule_then_a_second_run(self):
        rules = [rule for rule in RULES if not rule.check_mode]
        servers = add_servers(self, rules)
        first = servers.run_playbook(fleet.SETTING_PLAYBOOK, COLLECTIONS, forks=FORKS, diff=True, verbose=True)
        self.assertEqual(first.returncode, 2, first.output)
        self.assert_all_hosts(first, rules)
        for rule in rules:
            with self.subTest(host=rule.name):
                self.assert_rule(first, servers, rule)

        # The servers whose setting converged in the first run: one read each, nothing written.
        second = servers.run_playbook(fleet.SETTING_PLAYBOOK, COLLECTIONS, forks=FORKS, verbose=True)
        for rule in rules:
            if rule.status == 'failed':
                continue
            with self.subTest(second_run=rule.name):
                result = second.results[rule.name]
                self.assertEqual((second.status(rule.name), result['changed'], len(result['runs'])), ('ok', False, 1))
                self.assertNotIn('diff', result)
                self.assertEqual(servers.server(rule.name).wire(), rule.wire + [READ])

    def test_check_mode_predicts_and_writes_nothing(self):
        rules = [rule for rule in RULES if rule.check_mode]
        servers = add_servers(self, rules)
        settings = {server.name: server.setting() for server in servers.servers}
        run = servers.run_playbook(fleet.SETTING_PLAYBOOK, COLLECTIONS, forks=FORKS, check=True, diff=True, verbose=True)
        self.assert_all_hosts(run, rules)
        for rule in rules:
            with self.subTest(host=rule.name):
                self.assert_rule(run, servers, rule)
                self.assertEqual(servers.server(rule.name).setting(), settings[rule.name])

    def test_bad_options_fail_before_any_run(self):
        servers = make_fleet(self)
        servers.add('server', ['--setting', 'b4'], emp_state='sideways')
        run = servers.run_playbook(fleet.SETTING_PLAYBOOK, COLLECTIONS, forks=FORKS, verbose=True)
        result = run.results['server']
        self.assertEqual(run.status('server'), 'failed')
        self.assertIn('value of state must be one of: enabled, disabled, query, got: sideways', result['msg'])
        self.assertEqual(servers.server('server').wire(), [])


if __name__ == '__main__':
    if not fleet.can_make_namespaces():
        print('fleet tests need root, ip and nsenter to make network namespaces; skipped')
        sys.exit(77)
    unittest.main()
