#!/usr/bin/env python3
"""Writes the winget manifests (multi-file form) for one or more MSIs.

    winget-manifests.py --identifier ID --license LICENSE-FILE --license-url URL
                        --url TEMPLATE --output FOLDER MSI...

Every MSI must be the same product and version, each of another
architecture; each becomes one installer with its SHA-256, product code and
upgrade code. The name, version, publisher, description and links come from
the MSIs' Property tables (the links of Programs and Features: the project's
page for the package and its publisher, its help page for the publisher's
support), the commands from the programs they install in their own folder
(their File tables), the licence's name from the first line of
LICENSE-FILE and its page from --license-url. InstallerUrl is TEMPLATE with
{version} and {file} replaced by the version and the MSI's file name.
FOLDER gets ID.yaml (version), ID.locale.en-US.yaml (default locale) and
ID.installer.yaml.
"""

import argparse
import hashlib
import os
import subprocess
import sys

MANIFEST_VERSION = "1.10.0"
DEFAULT_LOCALE = "en-US"
# The platform in an MSI's summary template, as winget names it.
ARCHITECTURES = {"x64": "x64", "Intel": "x86"}
# The folder of release/empctl.wxs that goes on PATH.
PATH_FOLDER = "INSTALLDIR"


def msiinfo(*arguments):
    return subprocess.run(["msiinfo", *arguments], stdout=subprocess.PIPE, check=True,
                          text=True).stdout


def read_msi(path):
    properties = {}
    # An exported table: column names, column types, table name, then rows.
    for line in msiinfo("export", path, "Property").splitlines()[3:]:
        name, _, value = line.partition("\t")
        properties[name] = value
    template = next(line.split(": ", 1)[1] for line in msiinfo("suminfo", path).splitlines()
                    if line.startswith("Template: "))
    platform = template.split(";")[0]
    if platform not in ARCHITECTURES:
        raise SystemExit("winget-manifests.py: %s: unknown platform %r" % (path, platform))
    # A FileName is "SHORT|long" or a name that is both; the commands are
    # the programs in the folder that goes on PATH (the module has its own).
    on_path = {line.split("\t")[0] for line in msiinfo("export", path, "Component").splitlines()[3:]
               if line.split("\t")[2] == PATH_FOLDER}
    names = [line.split("\t")[2].split("|")[-1]
             for line in msiinfo("export", path, "File").splitlines()[3:]
             if line.split("\t")[1] in on_path]
    programs = sorted(name[:-len(".exe")] for name in names if name.lower().endswith(".exe"))
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest().upper()
    return {"file": os.path.basename(path), "properties": properties, "programs": programs,
            "architecture": ARCHITECTURES[platform], "sha256": digest}


def quoted(value):
    """A YAML single-quoted scalar: always a string, whatever it looks like."""
    return "'%s'" % str(value).replace("'", "''")


def manifest(manifest_type, lines):
    return ("# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.%s.schema.json\n\n"
            "%s\nManifestType: %s\nManifestVersion: %s\n"
            % (manifest_type, MANIFEST_VERSION, "\n".join(lines), manifest_type, MANIFEST_VERSION))


def write_manifests(identifier, licence, licence_url, url, output, msis):
    first = msis[0]["properties"]
    for msi in msis:
        for name in ("ProductName", "ProductVersion", "Manufacturer", "ARPURLINFOABOUT", "ARPHELPLINK"):
            if name not in msi["properties"]:
                raise SystemExit("winget-manifests.py: %s has no %s" % (msi["file"], name))
            if msi["properties"][name] != first[name]:
                raise SystemExit("winget-manifests.py: %s has %s %r, another MSI %r"
                                 % (msi["file"], name, msi["properties"][name], first[name]))
    architectures = [msi["architecture"] for msi in msis]
    if len(set(architectures)) != len(architectures):
        raise SystemExit("winget-manifests.py: two MSIs of one architecture: %s" % architectures)

    version = first["ProductVersion"]
    package = ["PackageIdentifier: %s" % quoted(identifier),
               "PackageVersion: %s" % quoted(version)]
    installers = []
    for msi in sorted(msis, key=lambda m: m["architecture"]):
        properties = msi["properties"]
        installers += [
            "- Architecture: %s" % msi["architecture"],
            "  InstallerUrl: %s" % quoted(url.format(version=version, file=msi["file"])),
            "  InstallerSha256: %s" % quoted(msi["sha256"]),
            "  ProductCode: %s" % quoted(properties["ProductCode"]),
            "  AppsAndFeaturesEntries:",
            "  - DisplayName: %s" % quoted(properties["ProductName"]),
            "    Publisher: %s" % quoted(properties["Manufacturer"]),
            "    DisplayVersion: %s" % quoted(version),
            "    ProductCode: %s" % quoted(properties["ProductCode"]),
            "    UpgradeCode: %s" % quoted(properties["UpgradeCode"]),
        ]
    files = {
        "%s.yaml" % identifier: manifest("version", package + [
            "DefaultLocale: %s" % DEFAULT_LOCALE]),
        "%s.locale.%s.yaml" % (identifier, DEFAULT_LOCALE): manifest("defaultLocale", package + [
            "PackageLocale: %s" % DEFAULT_LOCALE,
            "Publisher: %s" % quoted(first["Manufacturer"]),
            "PublisherUrl: %s" % quoted(first["ARPURLINFOABOUT"]),
            "PublisherSupportUrl: %s" % quoted(first["ARPHELPLINK"]),
            "PackageName: %s" % quoted(first["ProductName"]),
            "PackageUrl: %s" % quoted(first["ARPURLINFOABOUT"]),
            "License: %s" % quoted(licence),
            "LicenseUrl: %s" % quoted(licence_url),
            "ShortDescription: %s" % quoted(first["ARPCOMMENTS"]),
        ]),
        # Windows Installer itself replaces an older version (MajorUpgrade).
        "%s.installer.yaml" % identifier: manifest("installer", package + [
            "InstallerType: msi",
            "Scope: machine",
            "InstallModes:",
            "- silent",
            "- silentWithProgress",
            "UpgradeBehavior: install",
            "Commands:",
        ] + ["- %s" % quoted(program) for program in msis[0]["programs"]] + [
            "Installers:",
        ] + installers),
    }
    os.makedirs(output, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(output, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


def main(argv):
    parser = argparse.ArgumentParser(description="Writes the winget manifests for MSIs.")
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--license", required=True, help="the licence file")
    parser.add_argument("--license-url", required=True, help="the licence's page")
    parser.add_argument("--url", required=True, help="InstallerUrl, with {version} and {file}")
    parser.add_argument("--output", required=True)
    parser.add_argument("msis", nargs="+")
    arguments = parser.parse_args(argv[1:])
    with open(arguments.license, encoding="utf-8") as f:
        licence = f.readline().strip()
    write_manifests(arguments.identifier, licence, arguments.license_url, arguments.url, arguments.output,
                    [read_msi(path) for path in arguments.msis])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
