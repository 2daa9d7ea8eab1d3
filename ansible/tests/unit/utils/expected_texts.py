# -*- coding: utf-8 -*-
"""The tool's texts as its own test suite holds them, for tests of the collection's reading of them.

EMPCTL_EXPECTED_TEXTS names the project's print_expected_texts program, which prints them as
JSON, so a changed message of the tool fails the collection's tests until the action keeps up.
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os
import subprocess


def load():
    """The texts and wire lines by name (the keys of print_expected_texts)."""
    program = os.environ.get('EMPCTL_EXPECTED_TEXTS')
    if not program:
        raise RuntimeError('EMPCTL_EXPECTED_TEXTS must name the print_expected_texts program of an empctl build')
    output = subprocess.run([program], stdout=subprocess.PIPE, check=True).stdout
    return json.loads(output.decode('utf-8'))


def message_line(text, *values):
    """The first non-blank line of one of the tool's messages, its placeholders filled."""
    return (text % values if values else text).strip('\n').split('\n')[0]
