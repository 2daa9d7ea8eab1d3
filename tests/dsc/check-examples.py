#!/usr/bin/env python3
"""Checks the desired-state examples for DSC v3 and WinGet Configuration.

    check-examples.py MANIFEST EXAMPLES-FOLDER

Each document must pass the configuration-document schema its engine knows
it by (DSC v3.1.0's, or for WinGet, whose dscv3 processor recognises a
document by this address only, the 2023/08 one, with the dscv3 processor
named), and every resource in it must be one that really exists: the type
the resource manifest declares, with properties that the manifest's
instance schema accepts, and the state that set needs.
"""

import os
import sys

import yaml

import dsc_schemas

DSC_DOCUMENT = 'emp-com2-disabled.dsc.yaml'
WINGET_DOCUMENT = 'emp-com2-disabled.winget'
WINGET_SCHEMA_ADDRESS = 'https://raw.githubusercontent.com/PowerShell/DSC/main/schemas/2023/08/config/document.json'


def check_resources(document, manifest, instances):
    problems = []
    resources = document.get('resources') or []
    if not resources:
        problems.append('no resources')
    for resource in resources:
        name = resource.get('name')
        if resource.get('type') != manifest['type']:
            problems.append('%s: type %r, not %r' % (name, resource.get('type'), manifest['type']))
            continue
        properties = resource.get('properties') or {}
        problems += ['%s: %s' % (name, error) for error in dsc_schemas.errors(instances, properties)]
        if 'state' not in properties:
            problems.append('%s: no state, which test and set need' % name)
    return problems


def main(argv):
    if len(argv) != 3:
        print('usage: check-examples.py MANIFEST EXAMPLES-FOLDER', file=sys.stderr)
        return 2
    manifest = dsc_schemas.load(argv[1])
    instances = dsc_schemas.instance_validator(manifest)
    problems = []
    for name, schema, address in (
            (DSC_DOCUMENT, dsc_schemas.DOCUMENT_SCHEMA, None),
            (WINGET_DOCUMENT, dsc_schemas.WINGET_DOCUMENT_SCHEMA, WINGET_SCHEMA_ADDRESS)):
        with open(os.path.join(argv[2], name), encoding='utf-8') as handle:
            document = yaml.safe_load(handle)
        found = ['%s: %s' % (name, error) for error in dsc_schemas.errors(dsc_schemas.document_validator(schema), document)]
        found += ['%s: %s' % (name, problem) for problem in check_resources(document, manifest, instances)]
        if address is not None:
            if document.get('$schema') != address:
                found.append('%s: $schema %r is not the address WinGet knows' % (name, document.get('$schema')))
            processor = ((document.get('metadata') or {}).get('winget') or {}).get('processor') or {}
            if processor.get('identifier') != 'dscv3':
                found.append('%s: the processor is %r, not dscv3' % (name, processor.get('identifier')))
        if not found:
            print('%s: valid, and sets %s as the manifest allows' % (name, manifest['type']))
        problems += found
    for problem in problems:
        print('check-examples.py: ' + problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
