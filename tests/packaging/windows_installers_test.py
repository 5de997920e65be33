#!/usr/bin/python3
"""The Windows installers under Wine: the setup program's silent install, update and uninstall,
the installer database's install, upgrade and removal, and the whole self-update cycle once per
installer kind. Run by scripts/test-windows-installers, which builds releases A and B with
scripts/release, makes the Wine prefix and starts the reference service offering B; it hands over
through the environment:

  KAVELO_INSTALLERS_A, KAVELO_INSTALLERS_B  the two release folders (versions in their manifests)
  KAVELO_INSTALLERS_SERVICE                 the reference service's address (it offers B)
  KAVELO_INSTALLERS_RELEASE_KEY             B's release key, Base64 (what the launcher checks)
  KAVELO_INSTALLERS_CODESIGN_CERT           the certificate the releases are code-signed with
  WINEPREFIX, WINELOADER                    the prefix made for this run and Wine

Each test starts with nothing installed and removes what it installed. The launcher in these
installers is the tests' stand-in for kavelo.exe, which records every start into the file named
by KAVELO_FAKE_LAUNCHER_RECORD.
"""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import pefile

WINE = os.environ.get("WINELOADER", "/usr/lib/wine/wine64")
PREFIX = os.environ["WINEPREFIX"]
RELEASE_A = os.environ["KAVELO_INSTALLERS_A"]
RELEASE_B = os.environ["KAVELO_INSTALLERS_B"]
SERVICE = os.environ["KAVELO_INSTALLERS_SERVICE"]
RELEASE_KEY = os.environ["KAVELO_INSTALLERS_RELEASE_KEY"]
CODESIGN_CERT = os.environ["KAVELO_INSTALLERS_CODESIGN_CERT"]
SETUP_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavelo"
UNINSTALL_KEYS = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall"
PROGRAM_FILES = ["kavelo.exe", "kavelo-cli.exe", "WebView2Loader.dll", "WebView2-LICENSE.txt",
                 "WebView2-NOTICE.txt", "THIRD-PARTY-NOTICES.txt", "installer-kind"]
SHORTCUT = "카벨로.lnk"

# Seconds each step took, printed at the end.
TIMINGS = []


def version_of(release):
    with open(os.path.join(release, "latest.json")) as f:
        return json.load(f)["version"]


VERSION_A = version_of(RELEASE_A)
VERSION_B = version_of(RELEASE_B)


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def unix_path(windows):
    """Where a C: path of the prefix lies on this machine."""
    drive, rest = windows.split(":", 1)
    assert drive.upper() == "C", windows
    return os.path.join(PREFIX, "drive_c", *[p for p in rest.split("\\") if p])


def local_app_data():
    (folder,) = [f for f in glob.glob(os.path.join(PREFIX, "drive_c/users/*/AppData/Local"))
                 if "/Public/" not in f]
    return folder


def install_folder():
    return os.path.join(local_app_data(), "Programs", "Kavelo")


def start_menu():
    return os.path.join(os.path.dirname(local_app_data()), "Roaming", "Microsoft", "Windows",
                        "Start Menu", "Programs")


def wine(*args, env=None, timeout=120, step=None):
    """Runs a Wine program to its end. Its output goes through files, not pipes: the system
    programs Wine starts on the way inherit them and would hold a pipe open for ever."""
    started = time.monotonic()
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        run = subprocess.run([WINE, *args], env={**os.environ, **(env or {})}, timeout=timeout,
                             stdout=out, stderr=err)
        out.seek(0)
        err.seek(0)
        run.stdout, run.stderr = out.read(), err.read()
    if step:
        TIMINGS.append((step, time.monotonic() - started))
    return run


def wait_for(condition, what, limit=60):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {limit} s for {what}")
        time.sleep(0.1)


def registry(key):
    """The values of a registry key ({} when it is missing), read through `reg export`, whose file
    keeps the Korean text that the console would not."""
    with tempfile.TemporaryDirectory() as folder:
        exported = os.path.join(folder, "key.reg")
        if wine("reg", "export", key, windows_path(exported), "/y").returncode != 0:
            return {}
        with open(exported, encoding="utf-16") as f:
            lines = f.read().splitlines()
    values = {}
    for line in lines:
        if line.startswith('"') and '"=' in line:
            name, value = line[1:].split('"=', 1)
            if value.startswith("dword:"):
                values[name] = int(value[6:], 16)
            elif value.startswith('"') and value.endswith('"'):
                values[name] = re.sub(r"\\(.)", r"\1", value[1:-1])
    return values


def subkeys(key):
    run = wine("reg", "query", key)
    return [line.strip().rsplit("\\", 1)[-1] for line in run.stdout.splitlines()
            if line.strip().startswith(key + "\\")]


def file_version(path):
    """The version a program's version resource gives, as the string "ProductVersion" and the
    fixed numbers, which must agree."""
    pe = pefile.PE(path)
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16)
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            text = info.StringTable[0].entries[b"ProductVersion"].decode()
            assert text == "%d.%d.%d" % numbers, (text, numbers)
            return text
    raise AssertionError(f"{path} has no version strings")


def plant_user_data(test):
    """A module, the window-state file and a token stand-in where the launcher keeps them; the
    test checks they outlive every update and removal."""
    files = {
        os.path.join(local_app_data(), "Lumadeck", "modules", "m", "1.0", "index.js"): "module",
        os.path.join(local_app_data(), "kavelo", "main-window.json"): '{"w":800,"h":600}',
    }
    for path, text in files.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def check():
        for path, text in files.items():
            with open(path) as f:
                test.assertEqual(f.read(), text, path)
    return check


class Installers(unittest.TestCase):
    def setUp(self):
        self.assertFalse(os.path.exists(install_folder()), "an installation was left over")
        self.record = tempfile.NamedTemporaryFile(suffix=".txt", delete=False).name
        os.unlink(self.record)

    def tearDown(self):
        if os.path.exists(self.record):
            os.unlink(self.record)
        # A failed test's installation goes, so that the next test starts clean.
        if registry(SETUP_KEY):
            self.uninstall_setup()
        for release in (RELEASE_A, RELEASE_B):
            if self.database_entries():
                wine("msiexec", "/x", self.database(release), "/quiet")

    def setup_program(self, release):
        return os.path.join(release, f"kavelo-setup-{version_of(release)}.exe")

    def database(self, release):
        return windows_path(os.path.join(release, f"kavelo-{version_of(release)}.msi"))

    def run_setup(self, release, *switches, step):
        run = wine(self.setup_program(release), *switches, step=step,
                   env={"KAVELO_FAKE_LAUNCHER_RECORD": windows_path(self.record)})
        self.assertEqual(run.returncode, 0, run.stderr)

    def msiexec(self, *args, step):
        run = wine("msiexec", *args, "/quiet", step=step,
                   env={"KAVELO_FAKE_LAUNCHER_RECORD": windows_path(self.record)})
        self.assertEqual(run.returncode, 0, run.stderr)

    def assert_installed(self, version, kind):
        folder = install_folder()
        for name in PROGRAM_FILES:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        self.assertEqual(file_version(os.path.join(folder, "kavelo.exe")), version)
        self.assertEqual(file_version(os.path.join(folder, "kavelo-cli.exe")), version)
        with open(os.path.join(folder, "installer-kind")) as f:
            self.assertEqual(f.read().strip(), kind)
        self.assertTrue(os.path.isfile(os.path.join(start_menu(), SHORTCUT)))
        # Nothing of an unfinished replacement is left.
        self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [])

    def assert_setup_entry(self, version):
        entry = registry(SETUP_KEY)
        folder = "C:\\users\\" + os.path.basename(os.path.dirname(os.path.dirname(
            local_app_data()))) + "\\AppData\\Local\\Programs\\Kavelo"
        self.assertEqual(entry.get("DisplayName"), "카벨로")
        self.assertEqual(entry.get("DisplayVersion"), version)
        self.assertEqual(entry.get("Publisher"), "Kavelo")
        self.assertEqual(entry.get("InstallLocation"), folder)
        self.assertEqual(entry.get("DisplayIcon"), folder + "\\kavelo.exe,0")
        self.assertEqual(entry.get("UninstallString"), f'"{folder}\\uninstall.exe"')
        self.assertEqual(entry.get("QuietUninstallString"), f'"{folder}\\uninstall.exe" /S')
        self.assertGreater(entry.get("EstimatedSize", 0), 1000)  # KiB

    def database_entries(self):
        """The installed databases' uninstall entries (Wine keeps them in HKLM), by version."""
        entries = {}
        for key in subkeys(UNINSTALL_KEYS):
            values = registry(UNINSTALL_KEYS + "\\" + key)
            if values.get("DisplayName") == "카벨로":
                entries[values.get("DisplayVersion")] = values
        return entries

    def assert_removed(self):
        self.assertFalse(os.path.exists(install_folder()))
        self.assertFalse(os.path.exists(os.path.join(start_menu(), SHORTCUT)))
        self.assertEqual(registry(SETUP_KEY), {})
        self.assertEqual(self.database_entries(), {})
        kept = wine("reg", "query", r"HKEY_CURRENT_USER\Software\Kavelo")
        self.assertNotEqual(kept.returncode, 0, "the database's key paths are left")

    def uninstall_setup(self):
        entry = registry(SETUP_KEY)
        program = entry["QuietUninstallString"].split('"')[1]
        folder = unix_path(entry["InstallLocation"])
        started = time.monotonic()
        run = wine(program, "/S")
        self.assertEqual(run.returncode, 0, run.stderr)
        # The uninstaller goes on from a copy in the temporary folder: the end is when its folder,
        # its shortcut and its entry are all gone, in whatever order it removes them.
        wait_for(
            lambda: not os.path.exists(folder)
            and not os.path.exists(os.path.join(start_menu(), SHORTCUT))
            and registry(SETUP_KEY) == {},
            "the uninstaller",
        )
        TIMINGS.append(("setup program: silent uninstall", time.monotonic() - started))

    def launcher_starts(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [line.split("\t") for line in f.read().splitlines()]

    def self_update(self, kind):
        """kavelo-cli.exe self-update from the installed folder, as the launcher's would run: it
        hands over to release B's installer and ends; the installer replaces the installation and
        starts the launcher again with kavelo-cli's own arguments."""
        arguments = ["self-update", "--endpoint", SERVICE + "/downloads/latest.json",
                     "--pubkey", RELEASE_KEY, "--current", VERSION_A]
        with tempfile.TemporaryDirectory() as temp:
            started = time.monotonic()
            run = wine(os.path.join(install_folder(), "kavelo-cli.exe"), *arguments,
                       env={"KAVELO_FAKE_LAUNCHER_RECORD": windows_path(self.record),
                            "TMP": windows_path(temp), "TEMP": windows_path(temp)})
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            events = [json.loads(line)["event"] for line in run.stdout.splitlines()
                      if line.startswith('{"event"')]
            self.assertEqual(events[:2], ["update-start", "update-start"])
            self.assertEqual(events[-1], "update-progress", "the hand-over should end the run")
            wait_for(lambda: self.launcher_starts(), "the launcher to be started again")
            TIMINGS.append((f"{kind}: self-update to the launcher's restart",
                            time.monotonic() - started))
        ((program, command_line, *started_with),) = self.launcher_starts()
        self.assertEqual(program.lower(), (self.windows_install_folder() + "\\kavelo.exe").lower())
        self.assertEqual(started_with, arguments, command_line)

    def windows_install_folder(self):
        return "C:" + install_folder().split("drive_c", 1)[1].replace("/", "\\")

    def test_setup_program_installs_updates_and_uninstalls_silently(self):
        self.run_setup(RELEASE_A, "/S", step="setup program: silent install")
        self.assert_installed(VERSION_A, "nsis")
        self.assert_setup_entry(VERSION_A)
        self.assertEqual(self.launcher_starts(), [], "no /R, no start")
        # The uninstaller the setup program wrote out is signed like the programs.
        for name in ("uninstall.exe", "kavelo.exe", "kavelo-cli.exe"):
            verified = subprocess.run(["osslsigncode", "verify", "-CAfile", CODESIGN_CERT, "-in",
                                       os.path.join(install_folder(), name)],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual(verified.returncode, 0, name + ": " + verified.stdout)
        user_data_kept = plant_user_data(self)

        # Everything after /ARGS reaches the restarted launcher as it was given, switches too.
        launcher_arguments = ["--flag", "two words", 'say "hi"', "/S"]
        self.run_setup(RELEASE_B, "/S", "/UPDATE", "/R", "/ARGS", *launcher_arguments,
                       step="setup program: /UPDATE over it")
        self.assert_installed(VERSION_B, "nsis")
        self.assert_setup_entry(VERSION_B)
        user_data_kept()
        wait_for(lambda: self.launcher_starts(), "the launcher to be started again")
        ((program, command_line, *started_with),) = self.launcher_starts()
        self.assertEqual(started_with, launcher_arguments, command_line)

        self.uninstall_setup()
        self.assert_removed()
        user_data_kept()

    def test_setup_program_keeps_the_folder_the_user_chose(self):
        # Without spaces: /D= is never quoted, and Wine would quote an argument that has some.
        chosen = "C:\\MyPrograms\\Kavelo"
        self.run_setup(RELEASE_A, "/S", "/D=" + chosen, step="setup program: silent install")
        self.assertEqual(registry(SETUP_KEY).get("InstallLocation"), chosen)
        self.run_setup(RELEASE_B, "/S", "/UPDATE", step="setup program: /UPDATE over it")
        self.assertEqual(file_version(os.path.join(unix_path(chosen), "kavelo-cli.exe")), VERSION_B)
        self.assertFalse(os.path.exists(install_folder()))
        self.uninstall_setup()
        self.assertFalse(os.path.exists(unix_path(chosen)))
        self.assertTrue(os.path.isdir(os.path.dirname(unix_path(chosen))),
                        "only its own folder goes")

    def test_setup_program_waits_for_the_running_launcher(self):
        self.run_setup(RELEASE_A, "/S", step="setup program: silent install")
        launcher = subprocess.Popen(
            [WINE, os.path.join(install_folder(), "kavelo.exe"), "--stay", "3000"],
            env={**os.environ, "KAVELO_FAKE_LAUNCHER_RECORD": windows_path(self.record)})
        wait_for(lambda: self.launcher_starts(), "the launcher to start")
        self.run_setup(RELEASE_B, "/S", "/UPDATE",
                       step="setup program: update waiting for the launcher")
        self.assertIsNotNone(launcher.poll(), "the files were replaced while the launcher ran")
        self.assert_installed(VERSION_B, "nsis")
        self.uninstall_setup()

    def test_setup_program_self_update_cycle(self):
        self.run_setup(RELEASE_A, "/S", step="setup program: silent install")
        self.self_update("setup program")
        self.assert_installed(VERSION_B, "nsis")
        self.assert_setup_entry(VERSION_B)
        self.assertEqual(self.database_entries(), {})
        self.uninstall_setup()
        self.assert_removed()

    def test_database_installs_upgrades_and_is_removed(self):
        self.msiexec("/i", self.database(RELEASE_A), step="installer database: install")
        self.assert_installed(VERSION_A, "msi")
        self.assertEqual(list(self.database_entries()), [VERSION_A])
        self.assertEqual(self.launcher_starts(), [], "no AUTOLAUNCHAPP, no start")
        user_data_kept = plant_user_data(self)

        self.msiexec("/i", self.database(RELEASE_B), step="installer database: upgrade")
        self.assert_installed(VERSION_B, "msi")
        self.assertEqual(list(self.database_entries()), [VERSION_B], "upgraded in place")
        user_data_kept()

        # The setup program leaves the database's installation alone.
        run = wine(self.setup_program(RELEASE_A), "/S", "/UPDATE")
        self.assertEqual(run.returncode, 4)
        self.assert_installed(VERSION_B, "msi")
        self.assertEqual(registry(SETUP_KEY), {})

        self.msiexec("/x", self.database(RELEASE_B), step="installer database: removal")
        self.assert_removed()
        user_data_kept()

    def test_database_self_update_cycle(self):
        self.msiexec("/i", self.database(RELEASE_A), step="installer database: install")
        self.self_update("installer database")
        self.assert_installed(VERSION_B, "msi")
        self.assertEqual(list(self.database_entries()), [VERSION_B])
        self.assertEqual(registry(SETUP_KEY), {}, "the setup program must not have run")
        self.msiexec("/x", self.database(RELEASE_B), step="installer database: removal")
        self.assert_removed()


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    for step, seconds in TIMINGS:
        print(f"installer tests: {step}: {seconds:.1f} s")
    sys.exit(0 if result.wasSuccessful() else 1)
