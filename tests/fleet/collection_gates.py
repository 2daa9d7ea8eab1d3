# -*- coding: utf-8 -*-
"""The gates an Ansible collection passes: ansible-test sanity, ansible-test units, and ansible-lint
with the production profile on the collection and on every playbook the documentation shows.

Each gate runs in a fresh copy of the collection the build staged, made its own git repository
(ansible-test's sanity tests and ansible-lint list a collection's files with git), so what the
tools write stays out of the build's collection. ansible-test runs offline on Debian's packages
(offline_ansible_test.py), ansible-lint with its rules able to resolve modules
(run_ansible_lint.py).

The playbooks linted: every ```yaml block of README.md, docs/*.md and the collection's README.md
that is a playbook (a list of plays), and every playbook under examples/. A ```yaml block that is
not YAML fails the gate: the documentation's YAML is meant to be copied.

usage: collection_gates.py sanity|units|lint

Environment: EMPCTL_COLLECTION_DIR (the staged collection), EMPCTL_SOURCE_DIR, EMPCTL_FLEET_WORK,
EMPCTL_LINT_COLLECTIONS (a collections folder with ansible.windows).
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import glob
import os
import re
import shutil
import subprocess
import sys

import yaml

import fleet

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.environ.get('EMPCTL_COLLECTION_DIR', '')
SOURCE = os.environ.get('EMPCTL_SOURCE_DIR', '')
WORK = os.path.join(os.environ.get('EMPCTL_FLEET_WORK', ''), 'gates')
LINT_COLLECTIONS = os.environ.get('EMPCTL_LINT_COLLECTIONS', '')
PYTHON_VERSION = '%d.%d' % sys.version_info[:2]

# ansible-test's word for a sanity test it did not run although it applied.
SANITY_SKIPPED = re.compile(r'^WARNING: Skipping (?:sanity )?tests?\b.*$', re.MULTILINE)
# A fenced block whose info string says YAML; group 1 is the block's text.
YAML_BLOCK = re.compile(r'^```(?:yaml|yml)[ \t]*\n(.*?)^```[ \t]*$', re.MULTILINE | re.DOTALL)
LINT_CONFIG = '''\
# Every file given is a playbook, wherever it lies.
kinds:
  - playbook: "**/*.yml"
  - playbook: "**/*.yaml"
'''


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
    """An environment for ansible-test and ansible-lint whose caches stay under WORK."""
    env = fleet.ansible_environment(os.path.join(WORK, gate))
    # ansible-test keeps its virtual environments, and ansible-lint its cache, in the home folder.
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
    # ansible-test repeats its warnings at the end.
    skipped = list(dict.fromkeys(SANITY_SKIPPED.findall(output)))
    if status == 0 and skipped:
        print('ansible-test skipped sanity tests that apply here:\n%s' % '\n'.join(skipped))
        return 1
    return status


def units():
    status, dummy = ansible_test('units', ['units'])
    return status


def documented_playbooks(source):
    """(origin, text) of each YAML block of the docs that is a playbook; raises ValueError for a
    block that is not YAML."""
    pages = [os.path.join(source, 'README.md')] + sorted(glob.glob(os.path.join(source, 'docs', '*.md')))
    pages.append(os.path.join(source, 'ansible', 'README.md'))
    playbooks = []
    for page in pages:
        if not os.path.isfile(page):
            continue
        with open(page, encoding='utf-8') as handle:
            text = handle.read()
        for block in YAML_BLOCK.finditer(text):
            line = text.count('\n', 0, block.start()) + 1
            origin = '%s:%d' % (os.path.relpath(page, source), line)
            try:
                data = yaml.safe_load(block.group(1))
            except yaml.YAMLError as error:
                raise ValueError('%s: the ```yaml block is not YAML: %s' % (origin, error)) from error
            if is_playbook(data):
                playbooks.append((origin, block.group(1)))
    return playbooks


def is_playbook(data):
    return (isinstance(data, list) and bool(data)
            and all(isinstance(play, dict) and ('hosts' in play or 'import_playbook' in play) for play in data))


def example_playbooks(source):
    """The path, relative to source, of each playbook under examples/; raises ValueError for a
    file that is not YAML."""
    found = []
    paths = glob.glob(os.path.join(source, 'examples', '**', '*.yml'), recursive=True)
    paths += glob.glob(os.path.join(source, 'examples', '**', '*.yaml'), recursive=True)
    for path in sorted(paths):
        relative = os.path.relpath(path, source)
        with open(path, encoding='utf-8') as handle:
            try:
                data = yaml.safe_load(handle)
            except yaml.YAMLError as error:
                raise ValueError('%s is not YAML: %s' % (relative, error)) from error
        if is_playbook(data):
            found.append(relative)
    return found


def lint_playbooks(copy_root):
    """Lints the documentation's playbooks and the examples, in a folder of their own."""
    folder = os.path.join(WORK, 'lint-playbooks')
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    try:
        documented = documented_playbooks(SOURCE)
        examples = example_playbooks(SOURCE)
    except ValueError as error:
        print(error)
        return 1
    files = []
    for origin, text in documented:
        # README.md:442 becomes docs-playbooks/README.md-442.yml
        name = os.path.join('docs-playbooks', origin.replace(os.sep, '-').replace(':', '-') + '.yml')
        os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(folder, name), 'w', encoding='utf-8') as handle:
            handle.write(text)
        print('%s is the playbook at %s' % (name, origin))
        files.append(name)
    if examples:
        # The whole folder, so that what a playbook names beside it is there too.
        shutil.copytree(os.path.join(SOURCE, 'examples'), os.path.join(folder, 'examples'))
        files.extend(examples)
    if not files:
        print('no playbook in README.md, docs/*.md, ansible/README.md or examples/: nothing to lint')
        return 1
    config = os.path.join(folder, 'ansible-lint.yml')
    with open(config, 'w', encoding='utf-8') as handle:
        handle.write(LINT_CONFIG)
    env = tool_environment('lint-playbooks', [copy_root, LINT_COLLECTIONS])
    status, dummy = run([sys.executable, os.path.join(HERE, 'run_ansible_lint.py'), '--offline', '--profile',
                         'production', '--nocolor', '-c', config] + files, folder, env)
    return status


def lint():
    windows = os.path.join(LINT_COLLECTIONS, 'ansible_collections', 'ansible', 'windows', 'MANIFEST.json')
    if not os.path.isfile(windows):
        print('no ansible.windows collection at %s, which playbooks need: .ci/install-deps.sh puts it there' % windows)
        return 1
    copy_root, copy = collection_copy('lint')
    env = tool_environment('lint', [copy_root, LINT_COLLECTIONS])
    collection_status, dummy = run([sys.executable, os.path.join(HERE, 'run_ansible_lint.py'), '--offline',
                                    '--profile', 'production', '--nocolor'], copy, env)
    playbooks_status = lint_playbooks(copy_root)
    return collection_status or playbooks_status


GATES = {'sanity': sanity, 'units': units, 'lint': lint}

if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in GATES:
        sys.exit('usage: collection_gates.py %s' % '|'.join(sorted(GATES)))
    if not os.path.isdir(COLLECTION):
        sys.exit('no staged collection at EMPCTL_COLLECTION_DIR=%r: build the project first' % COLLECTION)
    sys.exit(GATES[sys.argv[1]]())
