#!/usr/bin/env python3
"""The schema checks of this folder refuse what the engine cannot compile.

    EMPCTL_DSC_MANIFEST=MANIFEST python3 -m unittest -v test_dsc_schemas

MANIFEST is the resource manifest the build wrote. The engine compiles a
resource's instance schema with a validator that fetches nothing, so a
reference that leads out of the schema must fail here when the validator
is made, as it fails there; and the published manifest schema is applied
with exactly one of its rules set aside.
"""

import copy
import json
import os
import unittest

import dsc_schemas

# What the canonical property looked like when it followed the published
# schema's rule: a reference the engine never fetches.
PUBLISHED_IN_DESIRED_STATE = {
    '$ref': 'https://raw.githubusercontent.com/PowerShell/DSC/main/schemas/v3.1.0/resource/'
            'properties/inDesiredState.json'}


def load_manifest():
    with open(os.environ['EMPCTL_DSC_MANIFEST'], encoding='utf-8') as handle:
        return json.load(handle)


def instance_schema(properties, **keywords):
    schema = {'$schema': 'https://json-schema.org/draft/2020-12/schema', 'type': 'object',
              'properties': properties}
    schema.update(keywords)
    return schema


class SelfContained(unittest.TestCase):
    """Which references lead outside an instance schema."""

    CASES = [
        # (name, schema, refused)
        ('no reference', instance_schema({'state': {'type': 'string'}}), False),
        ('a reference within', instance_schema(
            {'state': {'$ref': '#/$defs/state'}}, **{'$defs': {'state': {'type': 'string'}}}),
         False),
        ('a reference to a published definition',
         instance_schema({'_inDesiredState': PUBLISHED_IN_DESIRED_STATE}), True),
        ('a relative reference to another document',
         instance_schema({'state': {'$ref': 'state.json'}}), True),
        ('a dynamic reference to another document', instance_schema(
            {'state': {'$dynamicRef': 'https://example.invalid/state.json#meta'}}), True),
        ('a reference deep in a combinator', instance_schema(
            {'state': {'anyOf': [{'type': 'null'}, {'items': {'$ref': 'https://x.invalid/a'}}]}}),
         True),
        ('the meta-schema its $schema names', instance_schema(
            {'state': {'$ref': 'https://json-schema.org/draft/2020-12/schema'}}), False),
        ('another dialect\'s meta-schema', instance_schema(
            {'state': {'$ref': 'http://json-schema.org/draft-07/schema#'}}), True),
        # Data that looks like a reference is data: enum and const compare
        # values, and a property may be named "$ref".
        ('an enum of objects named $ref', instance_schema(
            {'state': {'enum': [PUBLISHED_IN_DESIRED_STATE]}}), False),
        ('a property named $ref', instance_schema({'$ref': {'type': 'string'}}), False),
    ]

    def test_references(self):
        for name, schema, refused in self.CASES:
            with self.subTest(name):
                manifest = {'schema': {'embedded': schema}}
                if refused:
                    with self.assertRaises(dsc_schemas.RemoteReference):
                        dsc_schemas.instance_validator(manifest)
                else:
                    dsc_schemas.instance_validator(manifest)

    def test_published_schemas_hold_all_they_refer_to(self):
        for path in (dsc_schemas.MANIFEST_SCHEMA, dsc_schemas.DOCUMENT_SCHEMA,
                     dsc_schemas.WINGET_DOCUMENT_SCHEMA):
            with self.subTest(os.path.relpath(path, dsc_schemas.HERE)):
                self.assertEqual(dsc_schemas.external_references(dsc_schemas.load(path),
                                                                 dsc_schemas.META_SCHEMAS), [])


class TheBuiltManifest(unittest.TestCase):
    """The manifest the build wrote, and the same with the canonical
    property written as the published schema asks."""

    def setUp(self):
        self.manifest = load_manifest()
        self.bundle = dsc_schemas.load(dsc_schemas.MANIFEST_SCHEMA)
        self.relaxed = dsc_schemas.manifest_validator(
            dsc_schemas.canonical_property_rule_set_aside(self.bundle))

    def with_published_reference(self):
        manifest = copy.deepcopy(self.manifest)
        manifest['schema']['embedded']['properties']['_inDesiredState'] = PUBLISHED_IN_DESIRED_STATE
        return manifest

    def test_its_instance_schema_compiles_offline(self):
        dsc_schemas.instance_validator(self.manifest)

    def test_the_published_reference_is_refused(self):
        with self.assertRaises(dsc_schemas.RemoteReference) as raised:
            dsc_schemas.instance_validator(self.with_published_reference())
        self.assertIn('properties/_inDesiredState/$ref', str(raised.exception))

    def test_only_the_canonical_property_rule_is_set_aside(self):
        # The inline definition breaks that rule alone: the published schema
        # as it stands refuses it there and nowhere else.
        strict = dsc_schemas.manifest_validator(self.bundle)
        problems = dsc_schemas.errors(strict, self.manifest)
        self.assertTrue(problems)
        for problem in problems:
            self.assertTrue(problem.startswith('schema/embedded/properties/_inDesiredState'),
                            problem)
        self.assertEqual(dsc_schemas.errors(self.relaxed, self.manifest), [])
        self.assertEqual(dsc_schemas.errors(self.relaxed, self.with_published_reference()), [])

    def test_every_other_rule_still_holds(self):
        faults = {
            'a type with a hyphen': ('type', 'EmpCtl/Emp-Setting'),
            'a version that is not semantic': ('version', '1.0'),
            'get with arguments that are not a list': ('get', {'executable': 'empctl-dsc',
                                                               'args': 'get'}),
            'an unknown input kind': ('set', {'executable': 'empctl-dsc', 'input': 'file'}),
            'an exit code that is not a number': ('exitCodes', {'one': 'Failed'}),
            'an instance schema that is not an object': ('schema', {'embedded': {
                '$schema': 'https://json-schema.org/draft/2020-12/schema', 'type': 'array',
                'properties': {'state': {}}}}),
        }
        for name, (key, value) in faults.items():
            with self.subTest(name):
                manifest = copy.deepcopy(self.manifest)
                manifest[key] = value
                self.assertTrue(dsc_schemas.errors(self.relaxed, manifest))


if __name__ == '__main__':
    unittest.main()
