#!/usr/bin/python3
"""Reads back the tables of a built MSI.

    check-msi.py MSI ARCHITECTURE VERSION UPGRADE-CODE RELEASE-FOLDER MODULE-FOLDER PROJECT-URL
                 [REPLACED-UPGRADE-CODE]

ARCHITECTURE is x64 or x86. Checks that the package installs per machine
into empctl under the Program Files folder of its architecture, and the
PowerShell module into WindowsPowerShell/Modules/NAME/VERSION there, with
64-bit components exactly for x64; that its version and upgrade code are the
given ones and its product code is derived from both; that it replaces older
versions and refuses newer ones, and removes every version of the product
of REPLACED-UPGRADE-CODE (the 64-bit package the 32-bit one); that the
32-bit package refuses 64-bit Windows, naming the 64-bit package; that it puts its folder last on the
system PATH and takes only that away again, in the deferred part of the
install; that it makes and locks its folder (MsiLockPermissionsEx, which
needs Windows Installer 5.0), remembers it in the registry and reads it
back, and refuses some folders before changing anything; that its module folder goes on uninstall once empty; that every
program's File row carries the version and language of the program's own
version resource; that Programs and Features links to PROJECT-URL and its
help and release pages, and the feature has a title; that it carries byte
for byte the files of RELEASE-FOLDER and MODULE-FOLDER (the module as the
build laid it out); and that the SHA-256 file beside it is right. Needs
python3-pefile, so run it with Debian's /usr/bin/python3.
"""

import hashlib
import os
import subprocess
import sys
import tempfile
import uuid

import pefile

PLATFORMS = {"x64": ("x64;1033", "ProgramFiles64Folder", True),
             "x86": ("Intel;1033", "ProgramFilesFolder", False)}
COMPONENT_64BIT = 256
UPGRADE_ONLY_DETECT = 2
VERSION_MIN_INCLUSIVE = 256
REMOVE_ON_UNINSTALL = 2
RELEASE_FILES = ("empctl.exe", "empctl-dsc.exe", "empctl.dsc.resource.json", "README.md", "LICENSE")
# What the 32-bit package's launch condition allows: not 64-bit Windows,
# unless the product is there already (so an older copy can go).
REFUSE_64BIT_WINDOWS = "Installed OR NOT VersionNT64"
# The first Windows Installer that applies MsiLockPermissionsEx.
LOCK_PERMISSIONS_INSTALLER = 500
# Where the package remembers its folder; RegLocator's types: the value as
# it is, in the 64-bit view; CustomAction's: set a property, fail.
HKLM = "2"
REMEMBERED_KEY = "Software\\empctl"
REMEMBERED_NAME = "InstallDir"
LOCATOR_RAW = 2
LOCATOR_64BIT = 16
SET_PROPERTY = 51
ERROR_ACTION = 19


def msiinfo(*arguments):
    return subprocess.run(["msiinfo", *arguments], stdout=subprocess.PIPE, check=True,
                          text=True).stdout


def table(msi, name):
    """The table's rows as dictionaries of column to value; none for a
    table the package lacks."""
    if name not in msiinfo("tables", msi).split():
        return []
    lines = msiinfo("export", msi, name).splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t") + [""] * len(columns))) for line in lines[3:]]


def summary(msi):
    return dict(line.split(": ", 1) for line in msiinfo("suminfo", msi).splitlines() if ": " in line)


def folder_paths(directories, root):
    """Each folder's path below ROOT, as a tuple of names; None outside it."""
    paths = {}

    def path(folder):
        if folder == root:
            return ()
        row = directories.get(folder)
        if row is None or not row["Directory_Parent"]:
            return None
        if folder not in paths:
            parent = path(row["Directory_Parent"])
            # DefaultDir: "[target:]source", each "SHORT|long" or one name.
            name = row["DefaultDir"].split(":")[0].split("|")[-1]
            paths[folder] = None if parent is None else parent + (name,)
        return paths[folder]

    return {folder: path(folder) for folder in directories}


def version_resource(program):
    """The program's file version and languages, as the File table has them."""
    pe = pefile.PE(program)
    fixed = pe.VS_FIXEDFILEINFO[0]
    version = "%d.%d.%d.%d" % (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    languages = []
    for information in pe.FileInfo:
        for entry in information:
            for variable in getattr(entry, "Var", []):
                translation = variable.entry.get(b"Translation", "").split()
                languages += [str(int(language, 16)) for language in translation[0::2]]
    return version, ",".join(languages)


def shipped_files(folder):
    """The files under FOLDER by path below it, as tuples of names."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            found[tuple(os.path.relpath(path, folder).split(os.sep))] = path
    return found


def check(msi, architecture, version, upgrade_code, release_folder, module_folder, project_url,
          replaced_code=None):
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
    # Programs and Features: the project's page, its help and its releases.
    for name, expected in (("ARPURLINFOABOUT", project_url), ("ARPHELPLINK", project_url + "/issues"),
                           ("ARPURLUPDATEINFO", project_url + "/releases")):
        expect(name, properties.get(name), expected)

    # Where everything goes: the program's folder and the module's version
    # folder, below the Program Files folder of the architecture.
    module_name = os.path.basename(module_folder)
    directories = {row["Directory"]: row for row in table(msi, "Directory")}
    paths = folder_paths(directories, program_files)
    expect("INSTALLDIR's path", paths.get("INSTALLDIR"), ("empctl",))
    module_path = ("WindowsPowerShell", "Modules", module_name, version)
    version_folders = [folder for folder, path in paths.items() if path == module_path]
    module_parents = [folder for folder, path in paths.items() if path == module_path[:-1]]
    if len(version_folders) != 1 or len(module_parents) != 1:
        failures.append("no single folder %s under %s" % ("\\".join(module_path), program_files))

    components = {row["Component"]: row for row in table(msi, "Component")}
    for name, row in components.items():
        expect("component %s is 64-bit" % name, bool(int(row["Attributes"]) & COMPONENT_64BIT), win64)
    # Each File row's place: in the program's folder, or in the module's
    # version folder or below it.
    in_program_folder = {}
    in_module = {}
    for row in table(msi, "File"):
        name = row["FileName"].split("|")[-1]
        folder = components.get(row["Component_"], {}).get("Directory_")
        path = paths.get(folder)
        if folder == "INSTALLDIR":
            in_program_folder[(name,)] = row
        elif path is not None and path[:len(module_path)] == module_path:
            in_module[path[len(module_path):] + (name,)] = row
        else:
            failures.append("%s is installed in %r, neither the program's nor the module's folder"
                            % (name, path or folder))
    release = shipped_files(release_folder)
    module = shipped_files(module_folder)
    expect("files in the program's folder", sorted(in_program_folder), sorted((n,) for n in RELEASE_FILES))
    expect("files in the module's folder", sorted(in_module), sorted(module))
    if (module_name + ".psd1",) not in module:
        failures.append("%s holds no module manifest %s.psd1" % (module_folder, module_name))
    program_component = in_program_folder.get(("empctl.exe",), {}).get("Component_")

    # A program is replaced by its version, from its own version resource;
    # other files carry none and go by their hash.
    hashed = {row["File_"] for row in table(msi, "MsiFileHash")}
    for rows, sources in ((in_program_folder, release), (in_module, module)):
        for path, row in rows.items():
            if path not in sources:
                continue
            with open(sources[path], "rb") as f:
                is_program = f.read(2) == b"MZ"
            where = "File row %s (%s)" % (row["File"], "/".join(path))
            if is_program:
                expect("%s's Version and Language" % where, (row["Version"], row["Language"]),
                       version_resource(sources[path]))
                if row["File"] in hashed:
                    failures.append("%s has a version and a hash" % where)
            else:
                expect("%s's Version and Language" % where, (row["Version"], row["Language"]), ("", ""))

    # One feature with a title, holding every component.
    features = table(msi, "Feature")
    if len(features) != 1 or not features[0]["Title"] or features[0]["Level"] != "1":
        failures.append("expected one feature installed by default, with a title: %r" % features)
    featured = sorted(row["Component_"] for row in table(msi, "FeatureComponents"))
    expect("components of the feature", featured, sorted(components))

    # The module's own folder goes on uninstall, once its version folder has
    # gone and no other version is left in it.
    removals = [(row["FileName"], row["DirProperty"], row["InstallMode"], row["Component_"])
                for row in table(msi, "RemoveFile")]
    expected_removal = [("", module_parents[0] if module_parents else None, str(REMOVE_ON_UNINSTALL),
                         in_module.get((module_name + ".psd1",), {}).get("Component_"))]
    expect("RemoveFile rows", removals, expected_removal)

    # The PATH: last, once, removed on uninstall, in the program's component.
    environment = [(row["Name"], row["Value"], row["Component_"]) for row in table(msi, "Environment")]
    expect("Environment rows", environment, [("=-*PATH", "[~];[INSTALLDIR]", program_component)])
    sequence = {row["Action"]: int(row["Sequence"]) for row in table(msi, "InstallExecuteSequence")}
    ui_sequence = {row["Action"]: int(row["Sequence"]) for row in table(msi, "InstallUISequence")}

    # The program's folder is made by the package and locked, whatever
    # folder INSTALLDIR names, by one unconditional row; which rights its
    # SDDL grants is for folder-acl-test.sh to read back the way Windows
    # does. Only Windows Installer 5.0 applies it, so older ones must refuse
    # the package.
    expect("CreateFolder rows", [(row["Directory_"], row["Component_"]) for row in table(msi, "CreateFolder")],
           [("INSTALLDIR", program_component)])
    locks = [(row["LockObject"], row["Table"], row["Condition"], row["SDDLText"][:3])
             for row in table(msi, "MsiLockPermissionsEx")]
    expect("MsiLockPermissionsEx rows (object, table, condition, start of the SDDL)", locks,
           [("INSTALLDIR", "CreateFolder", "", "D:P")])
    if int(information.get("Version", "0").split()[0]) < LOCK_PERMISSIONS_INSTALLER:
        failures.append("the package asks for Windows Installer %r, which ignores MsiLockPermissionsEx"
                        % information.get("Version"))

    # The folder is remembered where the package itself reads it back, in
    # the registry view of its architecture, and becomes INSTALLDIR right
    # after AppSearch in both sequences: for the installed product always,
    # else unless one was given.
    registry = [(row["Root"], row["Key"], row["Name"], row["Value"], row["Component_"])
                for row in table(msi, "Registry")]
    expect("Registry rows", registry, [(HKLM, REMEMBERED_KEY, REMEMBERED_NAME, "[INSTALLDIR]", program_component)])
    locators = {row["Signature_"]: (row["Root"], row["Key"], row["Name"], row["Type"]) for row in table(msi, "RegLocator")}
    searches = [(row["Property"], locators.get(row["Signature_"])) for row in table(msi, "AppSearch")]
    remembered = searches[0][0] if searches else None
    expect("AppSearch rows", searches, [(remembered, (HKLM, REMEMBERED_KEY, REMEMBERED_NAME,
                                                      str(LOCATOR_RAW | (LOCATOR_64BIT if win64 else 0))))])
    actions = {row["Action"]: row for row in table(msi, "CustomAction")}
    restoring = [name for name, row in actions.items()
                 if (row["Type"], row["Source"], row["Target"]) == (str(SET_PROPERTY), "INSTALLDIR", "[%s]" % remembered)]
    for name, order in (("InstallExecuteSequence", sequence), ("InstallUISequence", ui_sequence)):
        if len(restoring) != 1 or order.get(restoring[0]) != order.get("AppSearch", 0) + 1:
            failures.append("%s does not set INSTALLDIR from %s right after AppSearch: %r" % (name, remembered, order))
    conditions = {row["Action"]: row["Condition"] for row in table(msi, "InstallExecuteSequence")}
    if restoring:
        expect("condition of %s" % restoring[0], conditions.get(restoring[0]),
               "%s AND (Installed OR NOT INSTALLDIR)" % remembered)
    secure = properties.get("SecureCustomProperties", "").split(";")
    for name in ("INSTALLDIR", remembered):
        if name not in secure:
            failures.append("%s is not a secure property" % name)

    # Folders refused once CostFinalize has resolved INSTALLDIR, before
    # anything is changed, in both sequences, whenever the package is not
    # being removed; which folders is for msi-install-test.sh to try.
    refusals = sorted(name for name, row in actions.items() if row["Type"] == str(ERROR_ACTION))
    if not refusals:
        failures.append("no action refuses a folder")
    for name in refusals:
        if "[INSTALLDIR]" not in actions[name]["Target"]:
            failures.append("%s's message does not name the folder: %r" % (name, actions[name]["Target"]))
        if not conditions.get(name, "").startswith('NOT (REMOVE ~= "ALL") AND ('):
            failures.append("%s is not skipped on uninstall: %r" % (name, conditions.get(name)))
        for order_name, order in (("InstallExecuteSequence", sequence), ("InstallUISequence", ui_sequence)):
            after = "InstallValidate" if order is sequence else "ExecuteAction"
            if not order.get("CostFinalize", 0) < order.get(name, -1) < order.get(after, 0):
                failures.append("%s is not between CostFinalize and %s in %s" % (name, after, order_name))
    start, end = sequence.get("InstallInitialize", 0), sequence.get("InstallFinalize", 0)
    for action in ("WriteEnvironmentStrings", "RemoveEnvironmentStrings", "RemoveFolders"):
        if not start < sequence.get(action, -1) < end:
            failures.append("%s is not between InstallInitialize and InstallFinalize: %r"
                            % (action, sequence.get(action)))
    if not sequence.get("RemoveEnvironmentStrings", 0) < sequence.get("WriteEnvironmentStrings", 0):
        failures.append("the old PATH entry is not removed before the new one is written")
    # Older versions go before anything is installed, so no files or PATH
    # entries of theirs are left over.
    if not 0 < sequence.get("RemoveExistingProducts", 0) < sequence.get("InstallFiles", 0):
        failures.append("RemoveExistingProducts is not scheduled before InstallFiles: %r" % sequence)

    all_upgrades = table(msi, "Upgrade")
    upgrades = [row for row in all_upgrades if row["UpgradeCode"] == properties.get("UpgradeCode")]
    older = [row for row in upgrades if row["VersionMax"] == version and not row["VersionMin"]
             and not int(row["Attributes"]) & UPGRADE_ONLY_DETECT]
    newer = [row for row in upgrades if row["VersionMin"] == version and not row["VersionMax"]
             and int(row["Attributes"]) & UPGRADE_ONLY_DETECT]
    if len(older) != 1 or len(newer) != 1 or len(upgrades) != 2:
        failures.append("Upgrade rows %r: expected one that removes older versions and one that "
                        "detects newer ones" % upgrades)
    # The 64-bit package removes every version of the 32-bit one; the
    # 32-bit package replaces nothing else.
    replacing = [(row["UpgradeCode"], row["VersionMin"], row["VersionMax"], row["Attributes"])
                 for row in all_upgrades if row not in upgrades]
    expected_replacing = [("{%s}" % replaced_code.upper(), "0.0.0", "", str(VERSION_MIN_INCLUSIVE))
                          ] if replaced_code else []
    expect("Upgrade rows for other products", replacing, expected_replacing)
    for row in all_upgrades:
        if row not in upgrades and row["ActionProperty"] not in secure:
            failures.append("%s is not a secure property" % row["ActionProperty"])
    conditions = table(msi, "LaunchCondition")
    if newer:
        refusal = [row for row in conditions if row["Condition"] == "NOT %s" % newer[0]["ActionProperty"]]
        if len(refusal) != 1 or "newer version of empctl" not in refusal[0]["Description"]:
            failures.append("no launch condition refusing a newer installed version with a message")
        if newer[0]["ActionProperty"] not in secure:
            failures.append("%s is not a secure property" % newer[0]["ActionProperty"])
    # The 32-bit package refuses 64-bit Windows and names the package that
    # serves it; the 64-bit one has no such condition.
    on_64bit = [row for row in conditions if "VersionNT64" in row["Condition"]]
    if architecture == "x86":
        package = "empctl-%s-win64.msi" % version
        if [row["Condition"] for row in on_64bit] != [REFUSE_64BIT_WINDOWS] or \
                package not in on_64bit[0]["Description"]:
            failures.append("launch conditions %r: expected one, %r, whose message names %s"
                            % (conditions, REFUSE_64BIT_WINDOWS, package))
    elif on_64bit:
        failures.append("the 64-bit package has a launch condition on 64-bit Windows: %r" % on_64bit)

    # The cabinet holds the prepared release files and the module as laid
    # out, themselves; msiextract writes them below the Program Files folder
    # (for 32-bit packages in a folder of that name).
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["msiextract", "-C", work, msi], stdout=subprocess.DEVNULL, check=True)
        extracted = shipped_files(work)
        roots = [path[:-2] for path in extracted if path[-2:] == ("empctl", "empctl.exe")]
        root = roots[0] if len(roots) == 1 else ()
        extracted = {path[len(root):]: source for path, source in extracted.items() if path[:len(root)] == root}
        expected = {("empctl", name): os.path.join(release_folder, name) for name in RELEASE_FILES}
        expected.update({module_path + path: source for path, source in module.items()})
        for path, source in sorted(expected.items()):
            if path not in extracted:
                failures.append("%s is not in the package" % "/".join(path))
                continue
            with open(source, "rb") as f, open(extracted[path], "rb") as g:
                if f.read() != g.read():
                    failures.append("the package's %s differs from %s" % ("/".join(path), source))

    with open(msi, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(msi + ".sha256", encoding="ascii") as f:
        expect("checksum file", f.read(), "%s  %s\n" % (digest, os.path.basename(msi)))
    return failures


def main(argv):
    if len(argv) not in (8, 9) or argv[2] not in PLATFORMS:
        sys.stderr.write("usage: check-msi.py MSI {x64|x86} VERSION UPGRADE-CODE RELEASE-FOLDER "
                         "MODULE-FOLDER PROJECT-URL [REPLACED-UPGRADE-CODE]\n")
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
