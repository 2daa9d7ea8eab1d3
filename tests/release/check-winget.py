#!/usr/bin/python3
"""Checks winget manifests against the schema's rules and the MSIs.

    check-winget.py SOURCE SETTINGS MSI MANIFESTS URL-TEMPLATE IDENTIFIER PROJECT-URL LICENSE-URL

MANIFESTS is the folder the build wrote for MSI. Its three files must hold
every field their manifest type requires, in the forms the schema allows,
and agree with the MSI: version, SHA-256, product and upgrade codes,
architecture, and the InstallerUrl made from URL-TEMPLATE; the package and
its publisher link to PROJECT-URL, the publisher's support to its issues
page, as the MSI's Programs and Features entry does, and the licence to
LICENSE-URL. Then the
generator (SOURCE/release/winget-manifests.py) is run on MSI together with
an MSI of the other architecture, built here with SOURCE/release/make-msi.py
and SETTINGS, and its manifests must list both, each with its own hash and
codes; given one architecture twice it must refuse. Needs PyYAML, so run it
with Debian's /usr/bin/python3.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

import yaml

# What each manifest type requires (schema 1.6.0 and later), with the
# patterns of the fields written here.
REQUIRED = {
    "version": ("PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                "ManifestVersion"),
    "defaultLocale": ("PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher",
                      "PackageName", "License", "ShortDescription", "ManifestType",
                      "ManifestVersion"),
    "installer": ("PackageIdentifier", "PackageVersion", "Installers", "ManifestType",
                  "ManifestVersion"),
}
INSTALLER_REQUIRED = ("Architecture", "InstallerUrl", "InstallerSha256")
IDENTIFIER_PART = r"[^.\s\\/:*?\"<>|\x01-\x1f]{1,32}"
PATTERNS = {
    "PackageIdentifier": r"%s(\.%s){1,7}" % (IDENTIFIER_PART, IDENTIFIER_PART),
    "PackageVersion": r"[^\\/:*?\"<>|\x01-\x1f]{1,128}",
    "DefaultLocale": r"([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*",
    "PackageLocale": r"([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*",
    "ManifestVersion": r"\d{1,5}\.\d{1,5}\.\d{1,5}",
    "Publisher": r".{2,256}",
    "PackageName": r".{2,256}",
    "License": r".{3,512}",
    "ShortDescription": r".{3,256}",
    "PublisherUrl": r"[Hh][Tt][Tt][Pp][Ss]?://.{1,1992}",
    "PublisherSupportUrl": r"[Hh][Tt][Tt][Pp][Ss]?://.{1,1992}",
    "PackageUrl": r"[Hh][Tt][Tt][Pp][Ss]?://.{1,1992}",
    "LicenseUrl": r"[Hh][Tt][Tt][Pp][Ss]?://.{1,1992}",
}
INSTALLER_PATTERNS = {
    "Architecture": r"x86|x64|arm|arm64|neutral",
    "InstallerUrl": r"[Hh][Tt][Tt][Pp][Ss]?://.+",
    "InstallerSha256": r"[A-Fa-f0-9]{64}",
}
OLDEST_CURRENT_SCHEMA = (1, 6, 0)
SCHEMA_LINE = "# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.%s.schema.json"
ARCHITECTURES = {"x64": "x64", "Intel": "x86"}
OTHER_ARCHITECTURE = {"x64": "x86", "x86": "x64"}


def msiinfo(*arguments):
    return subprocess.run(["msiinfo", *arguments], stdout=subprocess.PIPE, check=True,
                          text=True).stdout


def read_msi(path):
    properties = dict(line.split("\t", 1) for line in
                      msiinfo("export", path, "Property").splitlines()[3:])
    template = [line for line in msiinfo("suminfo", path).splitlines() if line.startswith("Template: ")]
    folders = {line.split("\t")[0]: line.split("\t")[2]
               for line in msiinfo("export", path, "Component").splitlines()[3:]}
    commands = [line.split("\t")[2].split("|")[-1][:-len(".exe")]
                for line in msiinfo("export", path, "File").splitlines()[3:]
                if line.split("\t")[2].endswith(".exe") and folders[line.split("\t")[1]] == "INSTALLDIR"]
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return {"file": os.path.basename(path), "properties": properties, "sha256": digest, "commands": commands,
            "architecture": ARCHITECTURES.get(template[0][len("Template: "):].split(";")[0])}


def check_fields(where, document, patterns, failures):
    for name, pattern in patterns.items():
        if name in document and not (isinstance(document[name], str)
                                     and re.fullmatch(pattern, document[name])):
            failures.append("%s: %s %r is not a string of the schema's form"
                            % (where, name, document[name]))


def check_manifests(folder, msis, url_template, identifier, links):
    """Returns what is wrong with the manifests in FOLDER for MSIS; LINKS are
    the defaultLocale's links, by field."""
    failures = []
    documents = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        document = yaml.safe_load(text)
        if not isinstance(document, dict) or document.get("ManifestType") not in REQUIRED:
            failures.append("%s: not a version, defaultLocale or installer manifest" % name)
            continue
        kind = document["ManifestType"]
        if kind in documents:
            failures.append("%s: a second %s manifest" % (name, kind))
        documents[kind] = (name, document)
        for field in REQUIRED[kind]:
            if field not in document:
                failures.append("%s: no %s" % (name, field))
        check_fields(name, document, PATTERNS, failures)
        manifest_version = str(document.get("ManifestVersion"))
        if text.split("\n", 1)[0] != SCHEMA_LINE % (kind, manifest_version):
            failures.append("%s: the first line does not name the %s %s schema"
                            % (name, kind, manifest_version))
        if re.fullmatch(PATTERNS["ManifestVersion"], manifest_version) and \
                tuple(int(part) for part in manifest_version.split(".")) < OLDEST_CURRENT_SCHEMA:
            failures.append("%s: ManifestVersion %s is older than the current schemas"
                            % (name, manifest_version))
    if sorted(documents) != sorted(REQUIRED):
        return failures + ["%s holds manifests %s, expected %s"
                           % (folder, sorted(documents), sorted(REQUIRED))]

    version = msis[0]["properties"]["ProductVersion"]
    locale = documents["version"][1].get("DefaultLocale")
    expected_names = {"version": "%s.yaml" % identifier, "installer": "%s.installer.yaml" % identifier,
                      "defaultLocale": "%s.locale.%s.yaml" % (identifier, locale)}
    for kind, (name, document) in documents.items():
        for field, expected in (("PackageIdentifier", identifier), ("PackageVersion", version),
                                ("ManifestVersion", documents["version"][1].get("ManifestVersion"))):
            if document.get(field) != expected:
                failures.append("%s: %s %r, expected %r" % (name, field, document.get(field), expected))
        if name != expected_names[kind]:
            failures.append("%s: a %s manifest must be named %s" % (name, kind, expected_names[kind]))
    name, default_locale = documents["defaultLocale"]
    if default_locale.get("PackageLocale") != locale:
        failures.append("the default locale's manifest is not for DefaultLocale %r" % locale)
    for field, expected in links.items():
        if default_locale.get(field) != expected:
            failures.append("%s: %s %r, expected %r" % (name, field, default_locale.get(field), expected))
    # The same links as the MSIs' Programs and Features entries.
    for msi in msis:
        for field, property_name in (("PackageUrl", "ARPURLINFOABOUT"), ("PublisherUrl", "ARPURLINFOABOUT"),
                                     ("PublisherSupportUrl", "ARPHELPLINK")):
            if default_locale.get(field) != msi["properties"].get(property_name):
                failures.append("%s: %s %r is not %s's %s %r"
                                % (name, field, default_locale.get(field), msi["file"], property_name,
                                   msi["properties"].get(property_name)))

    name, installer_manifest = documents["installer"]
    # Each command once, each a program on PATH (the module's own program is
    # not one).
    commands = installer_manifest.get("Commands")
    if not isinstance(commands, list) or sorted(commands) != sorted(set(commands)) or \
            sorted(commands) != sorted(msis[0]["commands"]):
        failures.append("%s: Commands %r, expected each of %r once"
                        % (name, commands, sorted(msis[0]["commands"])))
    installers = installer_manifest.get("Installers")
    if not isinstance(installers, list) or not installers:
        return failures + ["%s: Installers is not a list of installers" % name]
    by_architecture = {}
    for installer in installers:
        if not isinstance(installer, dict):
            failures.append("%s: installer %r is not a mapping" % (name, installer))
            continue
        where = "%s: installer %r" % (name, installer.get("Architecture"))
        for field in INSTALLER_REQUIRED:
            if field not in installer:
                failures.append("%s: no %s" % (where, field))
        check_fields(where, installer, INSTALLER_PATTERNS, failures)
        for field, expected in (("InstallerType", "msi"), ("Scope", "machine")):
            if installer.get(field, installer_manifest.get(field)) != expected:
                failures.append("%s: %s is not %r" % (where, field, expected))
        by_architecture.setdefault(installer.get("Architecture"), []).append(installer)

    if sorted(by_architecture) != sorted(msi["architecture"] for msi in msis):
        failures.append("%s: installers for %s, expected one for each of %s"
                        % (name, sorted(map(str, by_architecture)),
                           sorted(m["architecture"] for m in msis)))
    for msi in msis:
        found = by_architecture.get(msi["architecture"], [])
        if len(found) != 1:
            continue
        installer, properties = found[0], msi["properties"]
        where = "%s: installer %s" % (name, msi["architecture"])
        if str(installer.get("InstallerSha256", "")).lower() != msi["sha256"]:
            failures.append("%s: InstallerSha256 is not the SHA-256 of %s" % (where, msi["file"]))
        url = url_template.format(version=version, file=msi["file"])
        if installer.get("InstallerUrl") != url:
            failures.append("%s: InstallerUrl %r, expected %r"
                            % (where, installer.get("InstallerUrl"), url))
        if installer.get("ProductCode") != properties["ProductCode"]:
            failures.append("%s: ProductCode %r is not %s's"
                            % (where, installer.get("ProductCode"), msi["file"]))
        entries = installer.get("AppsAndFeaturesEntries") or [{}]
        expected_entry = {"ProductCode": properties["ProductCode"],
                          "UpgradeCode": properties["UpgradeCode"],
                          "DisplayVersion": version, "DisplayName": properties["ProductName"],
                          "Publisher": properties["Manufacturer"]}
        if len(entries) != 1 or entries[0] != expected_entry:
            failures.append("%s: AppsAndFeaturesEntries %r, expected [%r]"
                            % (where, entries, expected_entry))
    return failures


def main(argv):
    if len(argv) != 9:
        sys.stderr.write("usage: check-winget.py SOURCE SETTINGS MSI MANIFESTS URL-TEMPLATE IDENTIFIER "
                         "PROJECT-URL LICENSE-URL\n")
        return 2
    source, settings_path, msi_path, folder, url, identifier, project_url, licence_url = argv[1:]
    links = {"PackageUrl": project_url, "PublisherUrl": project_url,
             "PublisherSupportUrl": project_url + "/issues", "LicenseUrl": licence_url}
    generator = [sys.executable, os.path.join(source, "release", "winget-manifests.py"),
                 "--identifier", identifier, "--license", os.path.join(source, "LICENSE"),
                 "--license-url", licence_url, "--url", url]
    msi = read_msi(msi_path)
    failures = ["the build's manifests: %s" % f for f in check_manifests(folder, [msi], url, identifier, links)]

    with tempfile.TemporaryDirectory() as work:
        # The same files packaged for the other architecture stand in for
        # the other build's MSI.
        with open(settings_path, encoding="utf-8") as f:
            settings = json.load(f)
        settings["architecture"] = OTHER_ARCHITECTURE[settings["architecture"]]
        settings["upgrade_code"] = "00000000-0000-4000-8000-000000000001"
        other_settings = os.path.join(work, "settings.json")
        with open(other_settings, "w", encoding="utf-8") as f:
            json.dump(settings, f)
        other_path = os.path.join(work, msi["file"].replace(".msi", "-other.msi"))
        subprocess.run([sys.executable, os.path.join(source, "release", "make-msi.py"),
                        other_settings, other_path], check=True)
        both = os.path.join(work, "both")
        subprocess.run(generator + ["--output", both, msi_path, other_path], check=True)
        failures += ["both architectures: %s" % f
                     for f in check_manifests(both, [msi, read_msi(other_path)], url, identifier, links)]

        twice = subprocess.run(generator + ["--output", os.path.join(work, "twice"), msi_path, msi_path],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        if twice.returncode == 0:
            failures.append("the generator wrote manifests with one architecture twice")

    for failure in failures:
        sys.stderr.write("check-winget.py: %s\n" % failure)
    if failures:
        return 1
    print("the manifests hold what the schema requires and agree with the MSIs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
