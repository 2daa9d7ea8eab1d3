# -*- coding: utf-8 -*-
"""DSC's published schemas, offline: the resource manifest schema of v3.1.0,
the configuration document schemas, and a resource's own embedded instance
schema, each as a jsonschema validator that never reaches the network.

The schemas are the bundled files of PowerShell/DSC (schemas/LICENSE),
kept under schemas/ as published. A bundled file holds every schema it
refers to under $defs, each with its own $id, so a reference resolves to
the copy in the bundle.

No schema may refer to anything outside itself: the engine compiles a
resource's instance schema with a validator that fetches nothing, so a
$ref or $dynamicRef that leads out of the schema makes every operation
with an instance fail there. Here such a reference is an error when the
validator is made, not only when an instance happens to reach it. The one
exception is a JSON Schema meta-schema, which validators carry with them:
for an instance schema only the one its $schema names.
"""

import copy
import json
import os
from urllib.parse import urldefrag, urljoin

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST_SCHEMA = os.path.join(HERE, 'schemas', 'v3.1.0', 'bundled', 'resource', 'manifest.json')
DOCUMENT_SCHEMA = os.path.join(HERE, 'schemas', 'v3.1.0', 'bundled', 'config', 'document.json')
WINGET_DOCUMENT_SCHEMA = os.path.join(HERE, 'schemas', '2023', '08', 'bundled', 'config',
                                      'document.json')

# The dialects a resource's instance schema may be written in; the
# published manifest schema refers to their meta-schemas.
META_SCHEMAS = (
    'https://json-schema.org/draft/2020-12/schema',
    'https://json-schema.org/draft/2019-09/schema',
    'http://json-schema.org/draft-07/schema',
)

# Where a keyword holds subschemas (and not data, as enum, const and
# default do, even when that data looks like {"$ref": ...}).
_SCHEMA_KEYWORDS = ('additionalProperties', 'unevaluatedProperties', 'additionalItems',
                    'unevaluatedItems', 'contains', 'propertyNames', 'not', 'if', 'then', 'else',
                    'contentSchema', 'items')
_SCHEMA_LIST_KEYWORDS = ('allOf', 'anyOf', 'oneOf', 'prefixItems', 'items')
_SCHEMA_MAP_KEYWORDS = ('properties', 'patternProperties', '$defs', 'definitions',
                        'dependentSchemas', 'dependencies')


class RemoteReference(ValueError):
    """A schema refers to something outside itself."""


def _subschemas(schema, path):
    """(path, subschema) for each subschema directly under schema."""
    for keyword in _SCHEMA_KEYWORDS:
        if isinstance(schema.get(keyword), dict):
            yield path + [keyword], schema[keyword]
    for keyword in _SCHEMA_LIST_KEYWORDS:
        if isinstance(schema.get(keyword), list):
            for index, item in enumerate(schema[keyword]):
                yield path + [keyword, str(index)], item
    for keyword in _SCHEMA_MAP_KEYWORDS:
        if isinstance(schema.get(keyword), dict):
            for name, item in schema[keyword].items():
                yield path + [keyword, name], item


def _walk(schema, base, path):
    """(path, base URI in scope, schema) for schema and every subschema in it."""
    if not isinstance(schema, dict):
        return
    if isinstance(schema.get('$id'), str):
        base = urljoin(base, schema['$id'])
    yield path, base, schema
    for sub_path, subschema in _subschemas(schema, path):
        yield from _walk(subschema, base, sub_path)


def _without_fragment(uri):
    return urldefrag(uri)[0].rstrip('#')


def external_references(schema, allowed=()):
    """Each $ref or $dynamicRef in schema that leads outside it, as
    'path: reference', except to the documents named in allowed."""
    visits = list(_walk(schema, '', []))
    inside = {_without_fragment(base) for _, base, _ in visits}
    allowed = {_without_fragment(uri) for uri in allowed}
    found = []
    for path, base, subschema in visits:
        for keyword in ('$ref', '$dynamicRef'):
            reference = subschema.get(keyword)
            if not isinstance(reference, str):
                continue
            document = _without_fragment(urljoin(base, reference))
            if document not in inside and document not in allowed:
                found.append('%s: %s %s' % ('/'.join(path + [keyword]), keyword, reference))
    return found


def require_self_contained(schema, allowed=()):
    found = external_references(schema, allowed)
    if found:
        raise RemoteReference('the schema refers outside itself, which nothing here (or in the '
                              'engine) fetches: ' + '; '.join(found))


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
        raise jsonschema.RefResolutionError('%s is not in the schema, and nothing is fetched' % uri)


def load(path):
    with open(path, encoding='utf-8') as handle:
        return json.load(handle)


def validator(schema, allowed=META_SCHEMAS):
    """A validator for schema, which must be self-contained (RemoteReference
    otherwise) but for the meta-schemas named in allowed."""
    require_self_contained(schema, allowed)
    cls = jsonschema.validators.validator_for(schema)
    resolver = OfflineResolver.from_schema(schema)
    return cls(schema, resolver=resolver, format_checker=cls.FORMAT_CHECKER)


def manifest_validator(bundle=None):
    return validator(bundle if bundle is not None else load(MANIFEST_SCHEMA))


def instance_validator(manifest):
    """The manifest's embedded instance schema, as the engine compiles it:
    with nothing but itself and the meta-schema its $schema names."""
    schema = manifest['schema']['embedded']
    return validator(schema, [schema.get('$schema', '')])


def document_validator(path=DOCUMENT_SCHEMA):
    return validator(load(path))


def canonical_property_rule_set_aside(bundle):
    """The published manifest schema without the rule that a canonical
    property (_exist, _inDesiredState, ...) of an instance schema be only a
    $ref to its published definition. That rule helps editors; the engine
    never applies it, and following it makes the engine fail (it fetches no
    reference), so its definition is written inline instead. Every other
    rule stays."""
    relaxed = copy.deepcopy(bundle)
    for definition in relaxed.get('$defs', {}).values():
        properties = (definition.get('properties', {}).get('embedded', {})
                      .get('properties', {}).get('properties', {}).get('properties'))
        if not isinstance(properties, dict):
            continue
        for name, rule in properties.items():
            if name.startswith('_') and isinstance(rule, dict):
                rule.pop('enum', None)
    return relaxed


def errors(validator_, instance):
    """Each error as 'path: message', in a stable order."""
    found = []
    for error in sorted(validator_.iter_errors(instance), key=lambda e: list(e.absolute_path)):
        where = '/'.join(str(part) for part in error.absolute_path) or '(top)'
        found.append('%s: %s' % (where, error.message))
    return found
