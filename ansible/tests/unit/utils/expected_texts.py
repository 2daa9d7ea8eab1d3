# -*- coding: utf-8 -*-
"""The tool's texts as its own test suite holds them, for tests of the collection's reading of them.

The project's build writes them into expected_texts.json beside this file in the collection it
stages (from its print_expected_texts program), so a changed message of the tool fails the
collection's tests until the action keeps up.
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os

TEXTS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'expected_texts.json')


def load():
    """The texts and wire lines by name (the keys of print_expected_texts)."""
    if not os.path.isfile(TEXTS_FILE):
        raise RuntimeError('%s is missing: the unit tests run in the collection that the empctl build stages, '
                           'which holds the texts of its print_expected_texts program' % TEXTS_FILE)
    with open(TEXTS_FILE, 'rb') as handle:
        return json.loads(handle.read().decode('utf-8'))


def message_line(text, *values):
    """The first non-blank line of one of the tool's messages, its placeholders filled."""
    return (text % values if values else text).strip('\n').split('\n')[0]
