#!/usr/bin/env python3
"""Builds the Windows Installer package from the prepared release files.

    make-msi.py SETTINGS OUTPUT [--version VERSION] [--files FOLDER]

SETTINGS is the JSON file the build writes (msi-settings.json in the build
folder); --version and --files replace its version and files folder, so a
test can build another version of the same product. OUTPUT gets a
OUTPUT.sha256 file beside it, in sha256sum's format.

What wixl leaves out or makes anew on every run is added or pinned here:
- the folder goes first on the system PATH (Environment table), and only
  that element is taken away on uninstall;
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
import subprocess
import sys
import tempfile
import time
import uuid

# Put first: an element appended last left an empty element behind when it
# was taken away again. "=-*": set on install, remove on uninstall, system
# variable. The component and folder are those of empctl.wxs.
ENVIRONMENT_TABLE = (
    "Environment\tName\tValue\tComponent_\n"
    "s72\tl255\tL255\ts72\n"
    "Environment\tEnvironment\n"
    "PATH\t=-*PATH\t[INSTALLDIR];[~]\tProgram\n"
)
# Windows Installer's standard places for the two actions.
ENVIRONMENT_ACTIONS = (("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200))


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

    code = product_code(settings["upgrade_code"], settings["version"])
    partial = output + ".partial"
    for leftover in (partial, partial + ".signed"):
        if os.path.exists(leftover):
            os.remove(leftover)

    variables = {
        "Arch": settings["architecture"],
        "ProductCode": str(code).upper(),
        "UpgradeCode": settings["upgrade_code"],
        "ProductName": settings["product_name"],
        "Version": settings["version"],
        "Manufacturer": settings["manufacturer"],
        "Description": settings["description"],
        "WithDsc": settings["with_dsc"],
    }
    command = ["wixl", "-a", settings["architecture"], "-o", partial]
    for name, value in variables.items():
        command += ["-D", "%s=%s" % (name, value)]
    frozen_run(command + [settings["wxs"]])

    with tempfile.TemporaryDirectory() as work:
        table = os.path.join(work, "Environment.idt")
        with open(table, "w", encoding="ascii", newline="\n") as f:
            f.write(ENVIRONMENT_TABLE)
        frozen_run(["msibuild", partial, "-i", table])
    queries = []
    for action, sequence in ENVIRONMENT_ACTIONS:
        queries += ["-q", "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('%s', %d)"
                    % (action, sequence)]
    frozen_run(["msibuild", partial] + queries)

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
        command = [settings["osslsigncode"], "sign", "-pkcs12", settings["sign_pkcs12"],
                   "-readpass", settings["sign_password_file"], "-h", "sha256",
                   "-n", settings["product_name"]]
        if settings["sign_timestamp_url"]:
            command += ["-ts", settings["sign_timestamp_url"]]
        run(command + ["-in", partial, "-out", partial + ".signed"])
        os.replace(partial + ".signed", partial)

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
    arguments = parser.parse_args(argv[1:])
    with open(arguments.settings, encoding="utf-8") as f:
        settings = json.load(f)
    if arguments.version:
        settings["version"] = arguments.version
    if arguments.files:
        settings["files"] = os.path.abspath(arguments.files)
    build(settings, os.path.abspath(arguments.output))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
