# -*- coding: utf-8 -*-
"""Runs ansible-lint with its rules able to resolve the modules of the collections it is given.

ansible-lint 6.13 on ansible-core 2.14 (Debian 12's) replaces ansible's collection loader with one
over the folder above the whole of ANSIBLE_COLLECTIONS_PATH, taken as a single path, so inside the
linter no collection's module resolves: the fqcn rule then only warns "Unable to resolve FQCN" and
lets a short name such as win_copy pass. This keeps the loader that ansible sets up from
ANSIBLE_COLLECTIONS_PATH itself. (The syntax check that ansible-lint runs as ansible-playbook reads
the same variable and is not affected.)

usage: run_ansible_lint.py ANSIBLE-LINT-ARGUMENTS...
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import sys

from ansible_compat.runtime import Runtime
from ansiblelint.__main__ import _run_cli_entrypoint

if __name__ == '__main__':
    # The loader ansible installed on import stays: ansible-compat sets up its own only once.
    Runtime.initialized = True
    sys.exit(_run_cli_entrypoint())
