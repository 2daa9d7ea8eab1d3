# -*- coding: utf-8 -*-
"""Checks the collection's artifact that the build made and its documentation, and installs it for
the playbook tests (the fleet_collection fixture).

Environment: EMPCTL_COLLECTION_ARTIFACT, EMPCTL_COLLECTION_DIR (the staged collection it was built
from), EMPCTL_SOURCE_DIR, EMPCTL_PROJECT_VERSION, EMPCTL_PROJECT_URL, EMPCTL_FLEET_WORK.
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os
import re
import shutil
import subprocess
import tarfile
import unittest

import fleet

ARTIFACT = os.environ['EMPCTL_COLLECTION_ARTIFACT']
STAGED = os.environ['EMPCTL_COLLECTION_DIR']
SOURCE = os.environ['EMPCTL_SOURCE_DIR']
VERSION = os.environ['EMPCTL_PROJECT_VERSION']
PROJECT_URL = os.environ['EMPCTL_PROJECT_URL']
WORK = os.path.join(os.environ['EMPCTL_FLEET_WORK'], 'collection')


def member_text(archive, name):
    return archive.extractfile(name).read().decode('utf-8')


class CollectionTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.collections = fleet.install_collection(ARTIFACT, WORK)
        with tarfile.open(ARTIFACT) as archive:
            cls.names = set(archive.getnames())
            cls.manifest = json.loads(member_text(archive, 'MANIFEST.json'))['collection_info']
            cls.license = member_text(archive, 'LICENSE')
            cls.changelog = member_text(archive, 'CHANGELOG.md')

    def test_artifact_holds_the_collection_s_own_files(self):
        self.assertEqual(os.path.basename(ARTIFACT), 'empctl-emp-%s.tar.gz' % VERSION)
        # No byte code, no build files, and not its tests: they are the collection's own checks.
        self.assertEqual(self.names, {'MANIFEST.json', 'FILES.json', 'README.md', 'LICENSE', 'CHANGELOG.md',
                                      'meta', 'meta/runtime.yml', 'plugins', 'plugins/action',
                                      'plugins/action/setting.py', 'plugins/modules', 'plugins/modules/setting.py'})

    def test_metadata_is_the_project_s(self):
        info = self.manifest
        self.assertEqual((info['namespace'], info['name'], info['version']), ('empctl', 'emp', VERSION))
        self.assertEqual(info['license'], ['MIT'])
        self.assertEqual((info['repository'], info['homepage']), (PROJECT_URL, PROJECT_URL))
        self.assertEqual(info['issues'], PROJECT_URL + '/issues')
        self.assertTrue(info['documentation'].startswith(PROJECT_URL + '/'), info['documentation'])
        with open(os.path.join(SOURCE, 'LICENSE'), encoding='utf-8') as handle:
            self.assertEqual(self.license, handle.read())

    def test_changelog_has_this_version(self):
        self.assertRegex(self.changelog, r'(?m)^## v%s$' % re.escape(VERSION))

    def test_builds_without_warnings(self):
        # What the build ran, again: ansible-galaxy warns about what it cannot read in galaxy.yml.
        output = os.path.join(WORK, 'rebuilt')
        shutil.rmtree(output, ignore_errors=True)
        built = subprocess.run([fleet.ANSIBLE_GALAXY, 'collection', 'build', STAGED, '--output-path', output],
                               env=fleet.ansible_environment(WORK), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               universal_newlines=True, check=True)
        self.assertNotIn('WARNING', built.stdout)
        with tarfile.open(os.path.join(output, os.path.basename(ARTIFACT))) as archive:
            self.assertEqual(set(archive.getnames()), self.names)

    def test_ansible_doc_shows_the_action(self):
        env = fleet.ansible_environment(WORK, self.collections)
        shown = subprocess.run(['/usr/bin/ansible-doc', 'empctl.emp.setting'], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, universal_newlines=True, check=False)
        self.assertEqual((shown.returncode, shown.stderr), (0, ''))
        self.assertIn('EMPCTL.EMP.SETTING', shown.stdout)
        self.assertIn('This module has a corresponding action plugin.', shown.stdout)

        listed = subprocess.run(['/usr/bin/ansible-doc', '--json', 'empctl.emp.setting'], env=env,
                                stdout=subprocess.PIPE, universal_newlines=True, check=True)
        entry = json.loads(listed.stdout)['empctl.emp.setting']
        options = entry['doc']['options']
        self.assertEqual(options['state']['choices'], ['enabled', 'disabled', 'query'])
        self.assertTrue(options['state']['required'])
        self.assertEqual(options['executable']['default'], 'empctl')
        self.assertEqual(entry['doc']['attributes']['check_mode']['support'], 'full')
        self.assertEqual(entry['doc']['attributes']['diff_mode']['support'], 'full')
        self.assertLessEqual({'before', 'after', 'power_cycle_required', 'msg', 'runs', 'diff'}, set(entry['return']))
        self.assertIn('empctl.emp.setting:', entry['examples'])


if __name__ == '__main__':
    unittest.main()
