#!/usr/bin/env python3
"""Checks the resource manifest the build wrote beside empctl-dsc.

    check-manifest.py MANIFEST PROGRAM

- It passes DSC's published resource-manifest schema of v3.1.0, with one
  rule set aside (see dsc_schemas.canonical_property_rule_set_aside: a
  canonical property such as _inDesiredState may be only a $ref to its
  published definition there, which the engine never requires and cannot
  follow), and uses only what that version knows: the engine refuses a key
  it does not know, which that schema does not say.
- Its embedded instance schema refers to nothing outside itself, as the
  engine compiles it with a validator that fetches nothing.
- Every method runs PROGRAM, takes the instance on stdin, and test and set
  return the state (without "return" the engine ignores what they print).
- Its embedded instance schema describes exactly what the program accepts:
  for each input below, the schema and the program (empctl-dsc get, run with
  no driver) agree on whether it is an instance. Run it in a network
  namespace of its own, where no simulated driver serves.
"""

import json
import os
import subprocess
import sys

import dsc_schemas

METHODS = ('get', 'test', 'set', 'export')
# Exit codes: 2 is invalid input; an accepted input goes on to open the
# device, and fails there with 3 (no driver).
INVALID_INPUT = 2
NO_DRIVER = 3

# Inputs near the instance's edges: types, names, values, read-only parts.
INPUTS = [
    {},
    {'state': 'Enabled'},
    {'state': 'Disabled'},
    {'state': 'enabled'},
    {'state': 'DISABLED'},
    {'state': ''},
    {'state': None},
    {'state': True},
    {'state': 1},
    {'state': ['Enabled']},
    {'State': 'Enabled'},
    {'state': 'Enabled', 'port': 'COM2'},
    {'state': 'Enabled', '_exist': True},
    {'state': 'Enabled', '_metadata': {}},
    {'state': 'Disabled', '_inDesiredState': True},
    {'state': 'Disabled', '_inDesiredState': None},
    {'state': 'Disabled', '_inDesiredState': 'true'},
    {'_inDesiredState': False},
    {'state': 'Disabled', '_restartRequired': []},
    {'state': 'Disabled', '_restartRequired': [{'system': 'WEB01'}]},
    {'state': 'Disabled', '_restartRequired': [{'system': 'WEB01'}, {'system': 'WEB02'}]},
    {'state': 'Disabled', '_restartRequired': [{'service': 'ipmi'}]},
    {'state': 'Disabled', '_restartRequired': [{'system': 'WEB01', 'service': 'ipmi'}]},
    {'state': 'Disabled', '_restartRequired': [{'system': 7}]},
    {'state': 'Disabled', '_restartRequired': [{}]},
    {'state': 'Disabled', '_restartRequired': {'system': 'WEB01'}},
    {'state': 'Disabled', '_restartRequired': ['WEB01']},
    [],
    'Enabled',
    None,
]


def known_keys(bundle, schema):
    """The property names a (bundled) schema declares, following one $ref."""
    if '$ref' in schema:
        ref = schema['$ref']
        for definition in bundle['$defs'].values():
            if definition['$id'].endswith(ref):
                schema = definition
    return set(schema.get('properties', {}))


def check_manifest(manifest, program):
    bundle = dsc_schemas.load(dsc_schemas.MANIFEST_SCHEMA)
    published = dsc_schemas.manifest_validator(dsc_schemas.canonical_property_rule_set_aside(bundle))
    problems = ['manifest: ' + error for error in dsc_schemas.errors(published, manifest)]
    try:
        dsc_schemas.instance_validator(manifest)
    except (dsc_schemas.RemoteReference, KeyError, TypeError) as error:
        problems.append('instance schema: %s' % error)
    unknown = set(manifest) - set(bundle['properties'])
    if unknown:
        problems.append('keys v3.1.0 does not know: %s' % sorted(unknown))
    executable = os.path.splitext(os.path.basename(program))[0]
    for name in METHODS:
        method = manifest.get(name)
        if not isinstance(method, dict):
            problems.append('%s: not declared' % name)
            continue
        unknown = set(method) - known_keys(bundle, bundle['properties'][name])
        if unknown:
            problems.append('%s: keys v3.1.0 does not know: %s' % (name, sorted(unknown)))
        if method.get('executable') != executable:
            problems.append('%s: runs %r, not the program %r' % (name, method.get('executable'), executable))
        if method.get('input') != 'stdin':
            problems.append('%s: takes its input as %r, not on stdin' % (name, method.get('input')))
        if name in ('test', 'set') and method.get('return') != 'state':
            problems.append('%s: returns %r; the engine reads its state only with "state"' % (name, method.get('return')))
    codes = sorted(int(code) for code in manifest.get('exitCodes', {}))
    if not codes or codes != list(range(len(codes))):
        problems.append('exitCodes: %s, not 0 and one code after another' % codes)
    return problems


def check_inputs(manifest, program):
    problems = []
    try:
        instances = dsc_schemas.instance_validator(manifest)
    except (dsc_schemas.RemoteReference, KeyError, TypeError):
        # check_manifest says why; no input can be judged by such a schema.
        return ['inputs: not checked, as the instance schema cannot be compiled']
    for value in INPUTS:
        text = json.dumps(value, separators=(',', ':'))
        schema_accepts = not dsc_schemas.errors(instances, value)
        run = subprocess.run([program, 'get'], input=text.encode(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60, check=False)
        if run.returncode not in (INVALID_INPUT, NO_DRIVER):
            problems.append('%s: the program ended with %d (%s)' % (text, run.returncode, run.stderr.decode(errors='replace').strip()))
            continue
        program_accepts = run.returncode == NO_DRIVER
        if schema_accepts != program_accepts:
            problems.append('%s: the schema %s it, the program %s it (%s)' % (
                text, 'accepts' if schema_accepts else 'refuses',
                'accepts' if program_accepts else 'refuses', run.stderr.decode(errors='replace').strip()))
    print('%d inputs: the schema and the program agree on %d' % (len(INPUTS), len(INPUTS) - len(problems)))
    return problems


def main(argv):
    if len(argv) != 3:
        print('usage: check-manifest.py MANIFEST PROGRAM', file=sys.stderr)
        return 2
    manifest = dsc_schemas.load(argv[1])
    problems = check_manifest(manifest, argv[2]) + check_inputs(manifest, argv[2])
    for problem in problems:
        print('check-manifest.py: ' + problem)
    if not problems:
        print('%s passes the v3.1.0 resource-manifest schema (its canonical-property rule set aside), '
              'and its self-contained instance schema is what %s accepts' % (argv[1], argv[2]))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
