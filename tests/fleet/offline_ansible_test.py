# -*- coding: utf-8 -*-
"""Runs ansible-test with the tools its tests need from Debian's packages, reaching no package index.

ansible-test makes a virtual environment for each sanity test and pip-installs the test's pinned
requirements into it. Here pip is never run: an environment that would get packages sees the
system's site-packages instead (Debian's pylint, pycodestyle, yamllint, voluptuous, Jinja2, ...),
and one that would get none stays bare, as ansible-test makes it (the import test's, which must
see nothing but the standard library and ansible). Debian's versions are newer than the pins.

usage: offline_ansible_test.py ANSIBLE-TEST-ARGUMENTS...   (run in the collection's folder)
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import os
import re

from ansible_test._internal import main as ansible_test_main
from ansible_test._internal.commands import sanity
from ansible_test._internal.python_requirements import PipInstall
from ansible_test._internal.util import ApplicationError, display

SITE_PACKAGES_SETTING = re.compile(r'^include-system-site-packages\s*=.*$', re.MULTILINE)


def requirement_names(commands):
    """The names of the packages that commands would pip-install."""
    names = []
    for command in commands:
        if not isinstance(command, PipInstall):
            continue
        lines = list(command.packages)
        for dummy, contents in command.requirements:
            lines.extend(contents.splitlines())
        for line in lines:
            name = re.split(r'[\s=<>!~;\[#]', line.strip(), maxsplit=1)[0]
            if name:
                names.append(name)
    return names


def use_system_site_packages(python):
    """Lets the virtual environment of python see the system's site-packages."""
    config = os.path.join(os.path.dirname(os.path.dirname(python.path)), 'pyvenv.cfg')
    if not os.path.isfile(config):
        raise ApplicationError('No virtual environment at %s to give the system site-packages' % config)
    with open(config, encoding='utf-8') as handle:
        text = handle.read()
    setting = 'include-system-site-packages = true'
    text = SITE_PACKAGES_SETTING.sub(setting, text) if SITE_PACKAGES_SETTING.search(text) else text + setting + '\n'
    with open(config, 'w', encoding='utf-8') as handle:
        handle.write(text)


def run_pip_offline(args, python, commands, connection):  # pylint: disable=unused-argument
    """Stands in for ansible-test's run_pip in the sanity tests' virtual environments."""
    names = requirement_names(commands)
    if not names:
        return
    use_system_site_packages(python)
    display.info('Not installing %s: the system site-packages stand in' % ', '.join(sorted(set(names))), verbosity=1)


if __name__ == '__main__':
    sanity.run_pip = run_pip_offline
    ansible_test_main()
