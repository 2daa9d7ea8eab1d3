#!/usr/bin/python3
"""Reads back the tables of a built MSI.

    check-msi.py MSI ARCHITECTURE VERSION UPGRADE-CODE RELEASE-FOLDER

ARCHITECTURE is x64 or x86. Checks that the package installs per machine
into empctl under the Program Files folder of its architecture, with
64-bit components exactly for x64; that its version and upgrade code are the
given ones and its product code is derived from both; that it replaces older
versions and refuses newer ones; that it puts its folder first on the system
PATH and takes only that away again, in the deferred part of the install;
that it carries byte for byte the files of RELEASE-FOLDER; and that the
SHA-256 file beside it is right.
"""

import hashlib
import os
import subprocess
import sys
import tempfile
import uuid

PLATFORMS = {"x64": ("x64;1033", "ProgramFiles64Folder", True),
             "x86": ("Intel;1033", "ProgramFilesFolder", False)}
COMPONENT_64BIT = 256
UPGRADE_ONLY_DETECT = 2
RELEASE_FILES = ("empctl.exe", "empctl-dsc.exe", "empctl.dsc.resource.json", "README.md", "LICENSE")


def msiinfo(*arguments):
    return subprocess.run(["msiinfo", *arguments], stdout=subprocess.PIPE, check=True,
                          text=True).stdout


def table(msi, name):
    """The table's rows as dictionaries of column to value."""
    lines = msiinfo("export", msi, name).splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t") + [""] * len(columns))) for line in lines[3:]]


def summary(msi):
    return dict(line.split(": ", 1) for line in msiinfo("suminfo", msi).splitlines() if ": " in line)


def check(msi, architecture, version, upgrade_code, release_folder):
    failures = []

    def expect(what, actual, expected):
        if actual != expected:
            failures.append("%s is %r, expected %r" % (what, actual, expected))

    template, program_files, win64 = PLATFORMS[architecture]
    information = summary(msi)
    expect("summary template", information.get("Template"), template)

    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    expect("ALLUSERS (per machine)", properties.get("ALLUSERS"), "1")
    expect("ProductName", properties.get("ProductName"), "empctl")
    expect("ProductVersion", properties.get("ProductVersion"), version)
    expect("UpgradeCode", properties.get("UpgradeCode"), "{%s}" % upgrade_code.upper())
    product_code = "{%s}" % str(uuid.uuid5(uuid.UUID(upgrade_code), version)).upper()
    expect("ProductCode (from upgrade code and version)", properties.get("ProductCode"), product_code)
    if information.get("Revision number (UUID)") in (None, product_code, "{%s}" % uuid.UUID(int=0)):
        failures.append("package code %r is missing or not a package code of its own"
                        % information.get("Revision number (UUID)"))
    if len(properties.get("Manufacturer", "")) < 2:
        failures.append("no Manufacturer (the publisher Programs and Features shows)")

    directories = {row["Directory"]: row for row in table(msi, "Directory")}
    install_folder = directories.get("INSTALLDIR", {})
    expect("INSTALLDIR's parent", install_folder.get("Directory_Parent"), program_files)
    expect("INSTALLDIR's name", install_folder.get("DefaultDir"), "empctl")

    components = {row["Component"]: row for row in table(msi, "Component")}
    for name, row in components.items():
        expect("component %s's folder" % name, row["Directory_"], "INSTALLDIR")
        expect("component %s is 64-bit" % name, bool(int(row["Attributes"]) & COMPONENT_64BIT), win64)
    files = {row["FileName"].split("|")[-1]: row for row in table(msi, "File")}
    expect("installed files", sorted(files), sorted(RELEASE_FILES))
    program_component = files.get("empctl.exe", {}).get("Component_")

    # The PATH: first, once, removed on uninstall, in the program's component.
    environment = [(row["Name"], row["Value"], row["Component_"]) for row in table(msi, "Environment")]
    expect("Environment rows", environment, [("=-*PATH", "[INSTALLDIR];[~]", program_component)])
    sequence = {row["Action"]: int(row["Sequence"]) for row in table(msi, "InstallExecuteSequence")}
    start, end = sequence.get("InstallInitialize", 0), sequence.get("InstallFinalize", 0)
    for action in ("WriteEnvironmentStrings", "RemoveEnvironmentStrings"):
        if not start < sequence.get(action, -1) < end:
            failures.append("%s is not between InstallInitialize and InstallFinalize: %r"
                            % (action, sequence.get(action)))
    if not sequence.get("RemoveEnvironmentStrings", 0) < sequence.get("WriteEnvironmentStrings", 0):
        failures.append("the old PATH entry is not removed before the new one is written")
    # Older versions go before anything is installed, so no files or PATH
    # entries of theirs are left over.
    if not 0 < sequence.get("RemoveExistingProducts", 0) < sequence.get("InstallFiles", 0):
        failures.append("RemoveExistingProducts is not scheduled before InstallFiles: %r" % sequence)

    upgrades = table(msi, "Upgrade")
    older = [row for row in upgrades if row["VersionMax"] == version and not row["VersionMin"]
             and not int(row["Attributes"]) & UPGRADE_ONLY_DETECT]
    newer = [row for row in upgrades if row["VersionMin"] == version and not row["VersionMax"]
             and int(row["Attributes"]) & UPGRADE_ONLY_DETECT]
    if len(older) != 1 or len(newer) != 1 or len(upgrades) != 2:
        failures.append("Upgrade rows %r: expected one that removes older versions and one that "
                        "detects newer ones" % upgrades)
    for row in upgrades:
        expect("Upgrade row's code", row["UpgradeCode"], properties.get("UpgradeCode"))
    secure = properties.get("SecureCustomProperties", "").split(";")
    if newer:
        refusal = [row for row in table(msi, "LaunchCondition")
                   if row["Condition"] == "NOT %s" % newer[0]["ActionProperty"]]
        if len(refusal) != 1 or "newer version of empctl" not in refusal[0]["Description"]:
            failures.append("no launch condition refusing a newer installed version with a message")
        if newer[0]["ActionProperty"] not in secure:
            failures.append("%s is not a secure property" % newer[0]["ActionProperty"])

    # The cabinet holds the prepared release files themselves.
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["msiextract", "-C", work, msi], stdout=subprocess.DEVNULL, check=True)
        extracted = {}
        for folder, _, names in os.walk(work):
            for name in names:
                extracted[name] = os.path.join(folder, name)
        for name in RELEASE_FILES:
            with open(os.path.join(release_folder, name), "rb") as f:
                expected = f.read()
            if name not in extracted:
                failures.append("%s is not in the package" % name)
                continue
            with open(extracted[name], "rb") as f:
                if f.read() != expected:
                    failures.append("the package's %s differs from %s" % (name, release_folder))

    with open(msi, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(msi + ".sha256", encoding="ascii") as f:
        expect("checksum file", f.read(), "%s  %s\n" % (digest, os.path.basename(msi)))
    return failures


def main(argv):
    if len(argv) != 6 or argv[2] not in PLATFORMS:
        sys.stderr.write("usage: check-msi.py MSI {x64|x86} VERSION UPGRADE-CODE RELEASE-FOLDER\n")
        return 2
    failures = check(*argv[1:])
    for failure in failures:
        sys.stderr.write("check-msi.py: %s: %s\n" % (argv[1], failure))
    if failures:
        return 1
    print("the MSI's tables, files and checksum are as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
