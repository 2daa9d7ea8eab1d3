# -*- coding: utf-8 -*-
"""The gates an Ansible collection passes: ansible-test sanity and ansible-test units.

Each gate runs in a fresh copy of the collection the build staged, made its own git repository
(ansible-test's sanity tests list a collection's files with git), so what the tools write stays
out of the build's collection. ansible-test runs offline on Debian's packages
(offline_ansible_test.py).

usage: collection_gates.py sanity|units

Environment: EMPCTL_COLLECTION_DIR (the staged collection), EMPCTL_FLEET_WORK.
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import os
import re
import shutil
import subprocess
import sys

import fleet

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.environ.get('EMPCTL_COLLECTION_DIR', '')
WORK = os.path.join(os.environ.get('EMPCTL_FLEET_WORK', ''), 'gates')
PYTHON_VERSION = '%d.%d' % sys.version_info[:2]

# ansible-test's word for a sanity test it did not run although it applied.
SANITY_SKIPPED = re.compile(r'^WARNING: Skipping (sanity )?tests?\b.*$', re.MULTILINE)


def collection_copy(gate):
    """A fresh copy of the staged collection under WORK/gate, a git repository of its own."""
    root = os.path.join(WORK, gate)
    shutil.rmtree(root, ignore_errors=True)
    copy = os.path.join(root, 'ansible_collections', 'empctl', 'emp')
    shutil.copytree(COLLECTION, copy)
    for command in (['git', 'init', '-q'], ['git', 'add', '-A']):
        subprocess.run(command, cwd=copy, check=True)
    return root, copy


def tool_environment(gate, collections_paths=()):
    """An environment for ansible-test whose caches stay under WORK."""
    env = fleet.ansible_environment(os.path.join(WORK, gate))
    # ansible-test keeps its virtual environments in the home folder.
    env['HOME'] = os.path.join(WORK, 'home')
    if collections_paths:
        env['ANSIBLE_COLLECTIONS_PATH'] = os.pathsep.join(collections_paths)
    return env


def run(command, cwd, env):
    """Runs command with its output passed on; returns its exit status and output."""
    print('$ %s  (in %s)' % (' '.join(command), cwd), flush=True)
    ran = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         universal_newlines=True, check=False)
    print(ran.stdout, flush=True)
    return ran.returncode, ran.stdout


def ansible_test(gate, arguments):
    dummy, copy = collection_copy(gate)
    command = [sys.executable, os.path.join(HERE, 'offline_ansible_test.py')] + arguments + [
        '--local', '--python', PYTHON_VERSION, '--color', 'no']
    return run(command, copy, tool_environment(gate))


def sanity():
    status, output = ansible_test('sanity', ['sanity'])
    skipped = SANITY_SKIPPED.findall(output)
    if status == 0 and skipped:
        print('ansible-test skipped sanity tests that apply here:\n%s' % '\n'.join(skipped))
        return 1
    return status


def units():
    status, dummy = ansible_test('units', ['units'])
    return status


GATES = {'sanity': sanity, 'units': units}

if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in GATES:
        sys.exit('usage: collection_gates.py %s' % '|'.join(sorted(GATES)))
    if not os.path.isdir(COLLECTION):
        sys.exit('no staged collection at EMPCTL_COLLECTION_DIR=%r: build the project first' % COLLECTION)
    sys.exit(GATES[sys.argv[1]]())
