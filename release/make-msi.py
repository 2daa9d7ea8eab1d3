#!/usr/bin/env python3
"""Builds the Windows Installer package from the prepared release files.

    make-msi.py SETTINGS OUTPUT [--version VERSION] [--files FOLDER] [--module FOLDER]

SETTINGS is the JSON file the build writes (msi-settings.json in the build
folder); --version, --files and --module replace its version, its files
folder and its PowerShell module folder, so a test can build another version
of the same product. OUTPUT gets a OUTPUT.sha256 file beside it, in
sha256sum's format. Run it with Debian's python3, whose pefile reads the
programs' version resources.

What wixl leaves out or makes anew on every run is added or pinned here:
- the folder goes last on the system PATH (Environment table), and only
  that element is taken away on uninstall;
- the folder gets permissions of its own, wherever it is: SYSTEM and
  Administrators full control, Users read and execute, nothing inherited
  (MsiLockPermissionsEx table, on its CreateFolder row); folders whose
  permissions belong to Windows or to other programs are refused
  (CustomAction table);
- the folder the package remembers (empctl.wxs writes it to the registry and
  reads it back) becomes INSTALLDIR: for the installed product always, for
  an install or upgrade unless one is given (CustomAction table);
- the PowerShell module's files, whatever the module folder holds, go into
  its version folder, and the module's own folder is removed on uninstall
  when nothing else is left in it (RemoveFile table);
- every program's File row carries the version and language of its version
  resource, read from the program itself;
- a 32-bit package refuses 64-bit Windows, naming the 64-bit package
  (LaunchCondition table), and the 64-bit package removes any version of
  the 32-bit one (replaced_upgrade_code) that older releases let in (Upgrade
  table);
- the product code is derived from the upgrade code and the version, so it is
  stable for a version and new for the next;
- the package code is derived from the package's own content;
- the summary's times are the release's file time (the files carry it too),
  with wixl and msibuild run under faketime in UTC.
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import uuid
import xml.etree.ElementTree as ElementTree

import pefile

# Put last, so that no file of ours ever stands in for a system command.
# (Wine's msiexec leaves the separator in front of an element it takes away
# from the end; Windows Installer takes both.) "=-*": set on install, remove
# on uninstall, system variable. The component and folder are those of
# empctl.wxs.
ENVIRONMENT_TABLE = (
    "Environment\tName\tValue\tComponent_\n"
    "s72\tl255\tL255\ts72\n"
    "Environment\tEnvironment\n"
    "PATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n"
)
# The folder on every process's PATH: only SYSTEM and Administrators may
# change it (full control), Users read and run (FILE_GENERIC_READ |
# FILE_GENERIC_EXECUTE), every file and folder in it inherits that, and
# nothing is inherited from above (protected).
INSTALL_FOLDER_SDDL = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
LOCK_PERMISSIONS_TABLE = (
    "MsiLockPermissionsEx\tLockObject\tTable\tSDDLText\tCondition\n"
    "s72\ts72\ts32\tl0\tS255\n"
    "MsiLockPermissionsEx\tMsiLockPermissionsEx\n"
    "InstallFolder\tINSTALLDIR\tCreateFolder\t%s\t\n" % INSTALL_FOLDER_SDDL
)
# An earlier install's folder (the RegistrySearch of empctl.wxs): always for
# the installed product itself (Windows Installer cannot move it), else
# unless the command line names one (an upgrade may move it); a type 51
# action (set a property), right after AppSearch, in both sequences.
REMEMBERED_FOLDER = "EMPCTL_REMEMBERED_INSTALLDIR"
RESTORE_FOLDER_ACTION = ("RestoreInstallFolder", "[%s]" % REMEMBERED_FOLDER,
                         "%s AND (Installed OR NOT INSTALLDIR)" % REMEMBERED_FOLDER, "AppSearch")
SET_PROPERTY_ACTION = 51
# The Program Files folder of empctl.wxs, by architecture.
PROGRAM_FILES_FOLDERS = {"x64": "ProgramFiles64Folder", "x86": "ProgramFilesFolder"}
ERROR_ACTION = 19
# Locking a folder replaces its permissions. Refused, once CostFinalize has
# made INSTALLDIR a full path ending in "\\", by type 19 actions (fail with a
# message) in both sequences, whenever the package is not being removed (a
# repair given another folder would lock that one too):
# folders whose permissions belong to Windows or to other programs (the
# Windows folder and all below it, a Program Files, Common Files or
# ProgramData folder itself), and a relative path (a PATH element that
# follows the current folder), the root of a drive, a network path, and
# names that could hide one of those (short names, forward slashes, "." and
# "..").
REFUSE_FOLDER_ACTIONS = (
    ("RefuseSharedInstallFolder",
     "[INSTALLDIR] holds files of Windows or of other programs, and {product} gives its folder "
     "permissions that only administrators may change, replacing theirs. Choose a folder of its "
     "own, such as [{program_files}]{product}.",
     " OR ".join(["INSTALLDIR ~<< WindowsFolder"] + ["INSTALLDIR ~= %s" % folder for folder in (
         "ProgramFilesFolder", "ProgramFiles64Folder", "CommonFilesFolder", "CommonFiles64Folder",
         "CommonAppDataFolder")])),
    ("RefuseUnclearInstallFolder",
     "[INSTALLDIR] is a relative path, the root of a drive, a network path, or has a short (8.3) "
     "name, a forward slash, . or .. in it. Give {product} a local folder of its own by its full "
     "name, such as [{program_files}]{product}.",
     " OR ".join(['NOT (INSTALLDIR >< ":\\")', 'INSTALLDIR ~>> ":\\"', 'INSTALLDIR << "\\"'] +
                 ['INSTALLDIR >< "%s"' % part for part in ("~", "/", "\\.\\", "\\..\\")])),
)
REFUSE_AFTER = "CostFinalize"
NOT_REMOVING = 'NOT (REMOVE ~= "ALL")'
# Windows Installer's standard places for the actions added here.
ENVIRONMENT_ACTIONS = (("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200))
REMOVE_FOLDERS_ACTION = ("RemoveFolders", 3600)
# The folders of empctl.wxs that the module goes into.
MODULE_FOLDER = "PowerShellModuleFolder"
MODULE_VERSION_FOLDER = "PowerShellModuleVersionFolder"
# RemoveFile's InstallMode: on uninstall only.
REMOVE_ON_UNINSTALL = 2
# Installed on 64-bit Windows only by the 64-bit package; Installed lets a
# copy that an older release put there still be removed.
REFUSE_64BIT_WINDOWS = "Installed OR NOT VersionNT64"
# An Upgrade row for every version of a replaced product: from 0.0.0
# inclusive, no upper bound, removed (not only detected), its features not
# migrated; the property FindRelatedProducts sets when it finds one.
REPLACED_VERSION_MIN = "0.0.0"
UPGRADE_VERSION_MIN_INCLUSIVE = 256
REPLACED_PRODUCT_FOUND = "EMPCTL_REPLACED_PRODUCT_FOUND"
WIX_NAMESPACE = "{http://schemas.microsoft.com/wix/2006/wi}"


def braced(value):
    return "{%s}" % str(value).upper()


def product_code(upgrade_code, version):
    return uuid.uuid5(uuid.UUID(upgrade_code), version)


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, check=False, **kwargs)
    if result.returncode != 0:
        raise SystemExit("make-msi.py: %s failed (status %d):\n%s"
                         % (" ".join(command), result.returncode, result.stdout))
    return result.stdout


def sql_string(value):
    # msibuild's SQL has no way to put a quote in a string.
    if "'" in value:
        raise SystemExit("make-msi.py: msibuild cannot take a string with a quote: %s" % value)
    return "'%s'" % value


def module_version(module):
    """The ModuleVersion of the module's manifest (NAME.psd1 in the folder NAME)."""
    name = os.path.basename(module)
    manifest = os.path.join(module, name + ".psd1")
    with open(manifest, encoding="utf-8-sig") as f:
        found = re.findall(r"^\s*ModuleVersion\s*=\s*'([^']*)'", f.read(), re.MULTILINE)
    if len(found) != 1:
        raise SystemExit("make-msi.py: %s names no single ModuleVersion" % manifest)
    return found[0]


def wix_id(prefix, relative):
    """A WiX identifier for a path in the module: letters, digits, _ and ."""
    return prefix + re.sub(r"[^A-Za-z0-9_.]", "_", relative.replace(os.sep, "."))


def module_fragment(module, files, win64):
    """A wxs fragment that installs every file of the module folder, each its
    own component, into its folder under the module's version folder;
    returns it and the component of the module's manifest."""
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">', "  <Fragment>",
             '    <DirectoryRef Id="%s">' % MODULE_VERSION_FOLDER]
    components = []

    def add_folder(folder, relative, depth):
        indent = "  " * depth
        entries = sorted(os.listdir(folder))
        for name in entries:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                identifier = wix_id("Module.", os.path.join(relative, name))
                components.append(identifier)
                lines.append('%s<Component Id="%s" Guid="*" Win64="%s">' % (indent, identifier, win64))
                lines.append('%s  <File Id="%s" Name="%s" Source="%s" KeyPath="yes"/>'
                             % (indent, identifier, name, os.path.relpath(path, files)))
                lines.append("%s</Component>" % indent)
        for name in entries:
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                inner = os.path.join(relative, name)
                lines.append('%s<Directory Id="%s" Name="%s">' % (indent, wix_id("ModuleFolder.", inner), name))
                add_folder(path, inner, depth + 1)
                lines.append("%s</Directory>" % indent)

    add_folder(module, "", 3)
    lines += ["    </DirectoryRef>", "  </Fragment>", "  <Fragment>", '    <ComponentGroup Id="Module">']
    lines += ['      <ComponentRef Id="%s"/>' % component for component in components]
    lines += ["    </ComponentGroup>", "  </Fragment>", "</Wix>", ""]
    manifest = wix_id("Module.", os.path.basename(module) + ".psd1")
    if manifest not in components:
        raise SystemExit("make-msi.py: %s holds no module manifest" % module)
    return "\n".join(lines), manifest


def wxs_sources(paths):
    """File Id to Source, from the File elements of the wxs files."""
    sources = {}
    for path in paths:
        for element in ElementTree.parse(path).iter(WIX_NAMESPACE + "File"):
            sources[element.get("Id")] = element.get("Source")
    return sources


def version_resource(path):
    """The file version and languages of a program's version resource, as
    the File table takes them ("1.2.3.0", "1033"); None for other files."""
    with open(path, "rb") as f:
        if f.read(2) != b"MZ":
            return None
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        raise SystemExit("make-msi.py: the program %s has no version resource" % path)
    fixed = pe.VS_FIXEDFILEINFO[0]
    version = "%d.%d.%d.%d" % (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    languages = []
    for information in getattr(pe, "FileInfo", []):
        for entry in information:
            for variable in getattr(entry, "Var", []):
                # "0x0409 0x04b0": language, code page; pairs, one after another.
                pairs = variable.entry.get(b"Translation", "").split()
                for language in pairs[0::2]:
                    if str(int(language, 16)) not in languages:
                        languages.append(str(int(language, 16)))
    if not languages:
        raise SystemExit("make-msi.py: the version resource of %s names no language" % path)
    return version, ",".join(languages)


def summary(msi):
    """Returns the summary information that msiinfo shows, by name."""
    fields = {}
    for line in run(["msiinfo", "suminfo", msi]).splitlines():
        name, _, value = line.partition(": ")
        fields[name] = value
    return fields


def build(settings, output):
    with open(settings["epoch_file"], encoding="ascii") as f:
        epoch = int(f.read().strip())
    frozen = ["faketime", "-f", time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))]
    environment = dict(os.environ, TZ="UTC")

    def frozen_run(command):
        return run(frozen + command, env=environment, cwd=settings["files"])

    version = settings["version"]
    module = settings["module"]
    if module_version(module) != version:
        raise SystemExit("make-msi.py: the module in %s is version %s, the package %s"
                         % (module, module_version(module), version))
    code = product_code(settings["upgrade_code"], version)
    partial = output + ".partial"
    if os.path.exists(partial):
        os.remove(partial)

    win64 = "yes" if settings["architecture"] == "x64" else "no"
    module_name = os.path.basename(module)
    feature = "The %s program%s and the PowerShell module %s." % (
        settings["product_name"], " with its DSC resource" if settings["with_dsc"] == "yes" else "",
        module_name)
    variables = {
        "Arch": settings["architecture"],
        "ProductCode": str(code).upper(),
        "UpgradeCode": settings["upgrade_code"],
        "ProductName": settings["product_name"],
        "Version": version,
        "Manufacturer": settings["manufacturer"],
        "Description": settings["description"],
        "FeatureDescription": feature,
        "AboutUrl": settings["about_url"],
        "HelpUrl": settings["help_url"],
        "UpdateUrl": settings["update_url"],
        "ModuleName": module_name,
        "WithDsc": settings["with_dsc"],
    }
    with tempfile.TemporaryDirectory() as work:
        fragment, manifest_component = module_fragment(module, settings["files"], win64)
        module_wxs = os.path.join(work, "module.wxs")
        with open(module_wxs, "w", encoding="utf-8", newline="\n") as f:
            f.write(fragment)
        command = ["wixl", "-a", settings["architecture"], "-o", partial]
        for name, value in variables.items():
            command += ["-D", "%s=%s" % (name, value)]
        frozen_run(command + [settings["wxs"], module_wxs])
        sources = wxs_sources([settings["wxs"], module_wxs])

        for name, content in (("Environment", ENVIRONMENT_TABLE),
                              ("MsiLockPermissionsEx", LOCK_PERMISSIONS_TABLE)):
            table = os.path.join(work, name + ".idt")
            with open(table, "w", encoding="ascii", newline="\n") as f:
                f.write(content)
            frozen_run(["msibuild", partial, "-i", table])

    def sequence_of(sequence_table):
        return {line.split("\t")[0]: int(line.split("\t")[2])
                for line in run(["msiinfo", "export", partial, sequence_table]).splitlines()[3:]}

    queries = []
    # wixl schedules RemoveFolders itself where a component has a
    # CreateFolder row.
    scheduled = sequence_of("InstallExecuteSequence")
    for action, sequence in ENVIRONMENT_ACTIONS + (REMOVE_FOLDERS_ACTION,):
        if action not in scheduled:
            queries.append("INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('%s', %d)"
                           % (action, sequence))
    # The remembered folder and the refused ones, each right after the
    # action it follows, in the sequence a silent install runs and in the
    # one a full-UI install runs first.
    product_names = {"product": settings["product_name"],
                     "program_files": PROGRAM_FILES_FOLDERS[settings["architecture"]]}
    actions = [(RESTORE_FOLDER_ACTION[0], SET_PROPERTY_ACTION, "INSTALLDIR") + RESTORE_FOLDER_ACTION[1:]]
    actions += [(name, ERROR_ACTION, "", message.format(**product_names), "%s AND (%s)" % (NOT_REMOVING, condition),
                 REFUSE_AFTER) for name, message, condition in REFUSE_FOLDER_ACTIONS]
    for sequence_table in ("InstallExecuteSequence", "InstallUISequence"):
        sequences = sequence_of(sequence_table)
        following = {}
        for action, _, _, _, condition, after in actions:
            following[after] = following.get(after, 0) + 1
            queries.append("INSERT INTO %s (Action, Condition, Sequence) VALUES ('%s', %s, %d)"
                           % (sequence_table, action, sql_string(condition), sequences[after] + following[after]))
    for action, action_type, source, target, _, _ in actions:
        queries.append("INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('%s', %d, %s, %s)"
                       % (action, action_type, sql_string(source), sql_string(target)))
    # The version folder goes with its files; the module's folder above it
    # only when no other version is left in it.
    queries.append("INSERT INTO RemoveFile (FileKey, Component_, DirProperty, InstallMode) "
                   "VALUES ('RemoveModuleFolder', %s, '%s', %d)"
                   % (sql_string(manifest_component), MODULE_FOLDER, REMOVE_ON_UNINSTALL))
    # A versioned file is replaced by its version, never by a hash.
    packaged = [line.split("\t")[0] for line in run(["msiinfo", "export", partial, "File"]).splitlines()[3:]]
    for file_id in packaged:
        found = version_resource(os.path.join(settings["files"], sources[file_id]))
        if found:
            queries.append("UPDATE File SET Version = %s, Language = %s WHERE File = %s"
                           % (sql_string(found[0]), sql_string(found[1]), sql_string(file_id)))
            queries.append("DELETE FROM MsiFileHash WHERE File_ = %s" % sql_string(file_id))
    if settings["architecture"] != "x64":
        message = ("This package of %s is for 32-bit Windows. On 64-bit Windows, install %s instead."
                   % (settings["product_name"], settings["x64_msi_name"].format(version=version)))
        queries.append("INSERT INTO LaunchCondition (Condition, Description) VALUES (%s, %s)"
                       % (sql_string(REFUSE_64BIT_WINDOWS), sql_string(message)))
    if settings["replaced_upgrade_code"]:
        queries.append("INSERT INTO Upgrade (UpgradeCode, VersionMin, Language, Attributes, Remove, "
                       "ActionProperty) VALUES (%s, '%s', '', %d, '', '%s')"
                       % (sql_string(braced(settings["replaced_upgrade_code"])), REPLACED_VERSION_MIN,
                          UPGRADE_VERSION_MIN_INCLUSIVE, REPLACED_PRODUCT_FOUND))
    # Only a secure property reaches the install's server side: the found
    # products, and the folder, given or remembered.
    secure = [line.split("\t", 1)[1] for line in run(["msiinfo", "export", partial, "Property"]).splitlines()[3:]
              if line.startswith("SecureCustomProperties\t")]
    secure += [REPLACED_PRODUCT_FOUND] if settings["replaced_upgrade_code"] else []
    queries.append("UPDATE Property SET Value = %s WHERE Property = 'SecureCustomProperties'"
                   % sql_string(";".join(secure + ["INSTALLDIR", REMEMBERED_FOLDER])))
    command = ["msibuild", partial]
    for query in queries:
        command += ["-q", query]
    frozen_run(command)

    # Each distinct package gets a package code of its own, derived from its
    # content, hashed with a fixed code in place of the random one wixl wrote.
    fields = summary(partial)

    def set_package_code(package_code):
        frozen_run(["msibuild", partial, "-s", fields["Subject"], fields["Author"],
                    fields["Template"], braced(package_code)])

    set_package_code(uuid.UUID(int=0))
    with open(partial, "rb") as f:
        content = hashlib.sha256(f.read()).hexdigest()
    set_package_code(uuid.uuid5(code, content))

    if settings["sign_pkcs12"] and settings["sign_password_file"]:
        run([settings["cmake"], "-DFILE=" + partial, "-DDESCRIPTION=" + settings["product_name"],
             "-DEPOCH_FILE=" + settings["epoch_file"], "-DOSSLSIGNCODE=" + settings["osslsigncode"],
             "-DSIGN_PKCS12=" + settings["sign_pkcs12"],
             "-DSIGN_PASSWORD_FILE=" + settings["sign_password_file"],
             "-DSIGN_TIMESTAMP_URL=" + settings["sign_timestamp_url"], "-P", settings["sign_script"]])

    os.replace(partial, output)
    with open(output, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(output + ".sha256", "w", encoding="ascii", newline="\n") as f:
        f.write("%s  %s\n" % (digest, os.path.basename(output)))


def main(argv):
    parser = argparse.ArgumentParser(description="Builds the Windows Installer package.")
    parser.add_argument("settings")
    parser.add_argument("output")
    parser.add_argument("--version")
    parser.add_argument("--files")
    parser.add_argument("--module")
    arguments = parser.parse_args(argv[1:])
    with open(arguments.settings, encoding="utf-8") as f:
        settings = json.load(f)
    if arguments.version:
        settings["version"] = arguments.version
    if arguments.files:
        settings["files"] = os.path.abspath(arguments.files)
    if arguments.module:
        settings["module"] = os.path.abspath(arguments.module)
    build(settings, os.path.abspath(arguments.output))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
