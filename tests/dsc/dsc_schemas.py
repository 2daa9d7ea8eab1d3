# -*- coding: utf-8 -*-
"""DSC's published schemas, offline: the resource manifest schema of v3.1.0,
the configuration document schemas, and a resource's own embedded instance
schema, each as a jsonschema validator that never reaches the network.

The schemas are the bundled files of PowerShell/DSC (schemas/LICENSE),
kept under schemas/ as published. A bundled file holds every schema it
refers to under $defs, each with its own $id, so a reference resolves to
the copy in the bundle.
"""

import json
import os
from urllib.parse import urldefrag

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST_SCHEMA = os.path.join(HERE, 'schemas', 'v3.1.0', 'bundled', 'resource', 'manifest.json')
DOCUMENT_SCHEMA = os.path.join(HERE, 'schemas', 'v3.1.0', 'bundled', 'config', 'document.json')
WINGET_DOCUMENT_SCHEMA = os.path.join(HERE, 'schemas', '2023', '08', 'bundled', 'config',
                                      'document.json')


class OfflineResolver(jsonschema.RefResolver):
    """Resolves references within the bundle and jsonschema's own meta-schemas only.

    Two gaps of jsonschema 4.10 (Debian 12) are worked around here: it takes a
    property named "$id" (the schemas describe that keyword) for an $id of its
    own, and it follows a "$dynamicRef" through every schema on its way, also
    those that have no such anchor, where the draft says to pass them by.
    """

    def _find_in_subschemas(self, url):
        uri, fragment = urldefrag(url)
        for subschema in self._get_subschemas_cache()['$id']:
            if not isinstance(subschema['$id'], str):
                continue
            if self._urljoin_cache(self.resolution_scope, subschema['$id']).rstrip('/') == uri.rstrip('/'):
                return url, self.resolve_fragment(subschema, fragment) if fragment else subschema
        return None

    def resolve_fragment(self, document, fragment):
        try:
            return super().resolve_fragment(document, fragment)
        except jsonschema.RefResolutionError:
            # The meta-schemas' "$dynamicRef": "#meta", looked up in a schema
            # on the way that has no such anchor: the next one has it.
            if fragment == 'meta':
                return {}
            raise

    def resolve_remote(self, uri):
        raise jsonschema.RefResolutionError('%s is not in the bundle, and nothing is fetched' % uri)


def load(path):
    with open(path, encoding='utf-8') as handle:
        return json.load(handle)


def validator(schema, store=None):
    cls = jsonschema.validators.validator_for(schema)
    resolver = OfflineResolver.from_schema(schema, store=store or {})
    return cls(schema, resolver=resolver, format_checker=cls.FORMAT_CHECKER)


def manifest_validator():
    return validator(load(MANIFEST_SCHEMA))


def instance_validator(manifest):
    """The manifest's embedded instance schema, its canonical properties
    resolved to the definitions the v3.1.0 manifest bundle carries."""
    bundle = load(MANIFEST_SCHEMA)
    store = {definition['$id']: definition for definition in bundle.get('$defs', {}).values()}
    return validator(manifest['schema']['embedded'], store)


def document_validator(path=DOCUMENT_SCHEMA):
    return validator(load(path))


def errors(validator_, instance):
    """Each error as 'path: message', in a stable order."""
    found = []
    for error in sorted(validator_.iter_errors(instance), key=lambda e: list(e.absolute_path)):
        where = '/'.join(str(part) for part in error.absolute_path) or '(top)'
        found.append('%s: %s' % (where, error.message))
    return found
