# -*- coding: utf-8 -*-
"""Runs the collection's unit tests (every test_*.py under ansible/tests/unit) as ansible-test would.

ANSIBLE_COLLECTIONS_PATH is a folder that holds the collection as ansible_collections/empctl/emp
(CMake links it to the source). Each test module is imported by its ansible_collections name
through ansible's collection finder, as the tests import the collection's code.

usage: collection_unit_tests.py [unittest options, e.g. -v]
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import os
import sys
import unittest

# Importing the plugin loader installs ansible's collection finder over ANSIBLE_COLLECTIONS_PATH,
# as on a controller; a test module imported before it would load as a plain namespace package
# that the finder then refuses.
import ansible.plugins.loader  # noqa: F401 pylint: disable=unused-import


def test_modules(root):
    """The module name of every test_*.py under the collection's tests/unit."""
    tests = os.path.join(root, 'ansible_collections', 'empctl', 'emp', 'tests', 'unit')
    names = []
    for folder, folders, files in os.walk(tests):
        folders.sort()
        for name in sorted(files):
            if name.startswith('test_') and name.endswith('.py'):
                path = os.path.relpath(os.path.join(folder, name[:-len('.py')]), root)
                names.append(path.replace(os.sep, '.'))
    return names


if __name__ == '__main__':
    root = os.environ['ANSIBLE_COLLECTIONS_PATH']
    names = test_modules(root)
    if not names:
        sys.exit('no test_*.py under %s/ansible_collections/empctl/emp/tests/unit' % root)
    unittest.main(module=None, argv=[sys.argv[0]] + sys.argv[1:] + names)
