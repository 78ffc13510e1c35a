#!/usr/bin/env python3
"""The road of one update on Windows, under wine, and the makers' installer on its own.

An installation of the build's version (OLD) is made by the real installer; its kestrune.exe is
road_updater, which runs the launcher's own updater code (check, download, proof, hand-off through
ShellExecuteW) against a release server on this machine that offers the next version (NEW). That
release is the real installer again,
built around road_recorder as its kestrune.exe; the recorder writes down how the installer started
it, so each case compares the arguments the launcher was started with to those the new program
got. The installer's own cases (pages, switches, a folder that cannot be written, the wait for a
running program, the uninstaller) run the installer directly. So do the stops (builds of the
installer that end themselves at a point of their swap), after which the program must start and a
later update succeed; and the folder cases (a folder of the user's, a /D= it cannot use, two
copies). The program's library search is checked with a probe that narrows it as the program does.
"""
import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

import installers
from wine_desktop import Desktop

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))
from release_fixtures import KeyPair, ReleaseServer, make_code_signing, make_key_pair, make_pki  # noqa: E402
from versions import next_release  # noqa: E402

ARGS = None
# The build's version (--current-version) and the release after it; set by main().
OLD = NEW = None
SETUP_NAME = None
INSTALLED_FILES = ["WebView2Loader.dll", "kestrune-uninstall.exe", "kestrune.exe"]
UNINSTALLER = "kestrune-uninstall.exe"
# What the installer's exit code is when a test build stops it (TerminateProcess's code there).
STOPPED = 9
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune"
WEBVIEW2_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
SETUP_TITLE = "Kestrune Setup"
# How long the short-wait build's installer waits for a running program: room for the test to see
# its waiting window and close the program under a loaded machine, where wine takes seconds to
# start a program.
SHORT_WAIT_S = 12

# The points of the installer's (STOP_POINT in installer/files.nsh) where the stop tests end it:
# before the swap (the new files written beside the old ones); during it (the loader replaced, so
# files of both versions, and the old ones under their second names); after it (every file
# replaced, the journal gone, the .old files still there); the files done and the uninstall entry
# not yet written; and a first installation with all but the program in place. The other points
# (second_names, replaced_3) take the same ways back.
STOP_POINTS = ["written", "replaced_1", "replaced_2", "committed", "files_done"]

# Set up once for the module (see setUpModule).
DESKTOP: Desktop = None
SERVER: ReleaseServer = None
KEY: KeyPair = None
BUILT = {}  # name -> path of the installers and packages made for this run
SIGNING_CA = None  # the CA of the code-signing certificate that signs the "new" release
SIGNED_RECORDER = None  # the recorder as the "new" release carries it: signed
REPORT = []  # lines for the run's summary: command lines seen and times measured


def read_records(path: pathlib.Path) -> list[dict]:
    """The recorder's records: its path, its raw command line and its arguments."""
    fields = path.read_bytes().split(b"\0")[:-1] if path.exists() else []
    records = []
    while len(fields) >= 3:
        count = int(fields[0])
        if len(fields) < 3 + count:
            break  # a record still being written
        records.append({"program": fields[1].decode(), "command_line": fields[2].decode(),
                        "argv": [field.decode() for field in fields[3:3 + count]]})
        fields = fields[3 + count:]
    return records


def sha256(path: pathlib.Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def naming_programs(what: str) -> str:
    """An assertion's message that also names the prefix's running programs: one left running
    from the installation folder makes the installer and the uninstaller fail."""
    return f"{what}; the prefix's programs: {DESKTOP.running('.exe')}"


def wait_until(condition, seconds: float, what: str):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.25)
    raise AssertionError(f"{what} did not happen within {seconds} s")


def set_immutable(path: pathlib.Path, on: bool) -> bool:
    """chattr's immutable flag: the one thing that stops root (wine runs as the caller) from
    writing. False when this machine does not allow it."""
    return subprocess.run(["chattr", "+i" if on else "-i", str(path)], capture_output=True).returncode == 0


class Installation:
    """The user's Kestrune installation in the test prefix, and the files of one case."""

    def __init__(self):
        self.folder_windows = DESKTOP.local_app_data + r"\Programs\Kestrune"
        self.folder = DESKTOP.unix_path(self.folder_windows)
        self.shortcut = DESKTOP.unix_path(DESKTOP.programs_menu + r"\Kestrune.lnk")
        self.record_windows = r"C:\road\record.bin"
        self.record = DESKTOP.unix_path(self.record_windows)
        self.ca_windows = r"C:\road\ca.pem"

    def program(self) -> pathlib.Path:
        return self.folder / "kestrune.exe"

    def entry(self) -> dict | None:
        return DESKTOP.registry_values(UNINSTALL_KEY)

    def programs_running(self) -> dict[int, str]:
        """The prefix's programs started from the installation folder, by process id."""
        folder = self.folder_windows.lower()
        return {pid: line for pid, line in DESKTOP.processes(".exe").items() if folder in line.lower()}

    def end_programs(self):
        """Ends what an earlier case left running from the folder (under load, a program an update
        restarted can still be on its way out): the next installer would wait for it and give up.
        What has not ended in 15 s is killed."""
        deadline = time.monotonic() + 15
        while (left := self.programs_running()) and time.monotonic() < deadline:
            time.sleep(0.25)
        if left:
            REPORT.append(f"left running by an earlier case after 15 s, and killed: {list(left.values())}")
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def remove(self):
        """Back to a user who never installed Kestrune (without the uninstaller, which has its own test)."""
        for path in [self.folder, *(self.folder.iterdir() if self.folder.is_dir() else [])]:
            set_immutable(path, False)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.shortcut.unlink(missing_ok=True)
        DESKTOP.delete_registry_key(UNINSTALL_KEY)
        self.record.unlink(missing_ok=True)

    def install(self, setup: pathlib.Path, *switches: str) -> int:
        """Runs an installer to its end; its exit code."""
        return DESKTOP.start(setup, *switches, environment=self.environment()).wait(120)

    def environment(self) -> dict:
        return {"KESTRUNE_ROAD_RECORD": self.record_windows, "SSL_CERT_FILE": self.ca_windows,
                "KESTRUNE_ROAD_ENDPOINT": SERVER.endpoint, "KESTRUNE_ROAD_PUBKEY": KEY.public_base64(),
                "KESTRUNE_ROAD_VERSION": OLD}

    def wait_for_record(self, seconds: float) -> dict:
        wait_until(lambda: read_records(self.record), seconds, "the new program's start")
        return read_records(self.record)[0]

    def wait_for_installer_end(self):
        # Its windows close before its process ends, and until then the folder is its working
        # directory: nothing can remove the folder before the process is gone.
        wait_until(lambda: DESKTOP.window_texts("Kestrune") == [], 60, "the end of the installer")
        wait_until(lambda: not DESKTOP.running("-installer.exe"), 60, "the end of the installer's process")


def setUpModule():
    global DESKTOP, SERVER, KEY, SIGNING_CA, SIGNED_RECORDER
    work = pathlib.Path(ARGS.work)
    prefix = work / "wine-prefix"
    for entry in work.iterdir() if work.is_dir() else []:
        if entry != prefix:
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    work.mkdir(parents=True, exist_ok=True)
    pki = make_pki(work / "pki", "Kestrune road test CA", "localhost")
    SIGNING_CA, signing_certificate, signing_password = make_code_signing(work / "code-signing",
                                                                          "Kestrune road test code-signing CA")
    KEY = make_key_pair(work / "keys")
    releases = work / "releases"
    releases.mkdir()
    script, loader = pathlib.Path(ARGS.installer_script), pathlib.Path(ARGS.loader)
    updater, recorder = pathlib.Path(ARGS.updater), pathlib.Path(ARGS.recorder)
    # The release the road updates to is signed with Authenticode as `make installer` signs one:
    # the program before it is packed, then the uninstaller and the setup program. The other
    # installers are not signed.
    SIGNED_RECORDER = releases / "signed" / "kestrune.exe"
    SIGNED_RECORDER.parent.mkdir()
    shutil.copyfile(recorder, SIGNED_RECORDER)
    subprocess.run([script.parent / "sign-file", "--certificate", signing_certificate, "--password-file",
                    signing_password, SIGNED_RECORDER], check=True, stdin=subprocess.DEVNULL)
    signed = installers.sign_command(script, signing_certificate, signing_password)
    builds = {
        "old": (script, OLD, updater, loader, releases / f"Kestrune_{OLD}_x64-setup.exe"),
        "new": (script, NEW, SIGNED_RECORDER, loader, releases / SETUP_NAME, None, None, signed),
        # The same release with a wait short enough to see it run out.
        "new-short-wait": (script, NEW, recorder, loader, releases / "short-wait" / SETUP_NAME, SHORT_WAIT_S * 1000),
        **{f"stop-{point}": (script, NEW, recorder, loader, releases / f"stop-{point}" / SETUP_NAME, None, point)
           for point in STOP_POINTS},
    }
    # makensis compresses on one core.
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        for name, output in zip(builds, pool.map(lambda build: installers.build_nsis(*build), builds.values())):
            BUILT[name] = output
    if shutil.which("wixl"):
        BUILT["msi"] = installers.build_msi(NEW, recorder, releases / f"Kestrune_{NEW}_x64.msi")
    REPORT.append(f"installer size: {BUILT['new'].stat().st_size} bytes ({BUILT['new'].name}, recorder inside)")

    started = time.monotonic()
    DESKTOP = Desktop(prefix, pathlib.Path(ARGS.wine_session), pathlib.Path(ARGS.window_text))
    REPORT.append(f"wine session start: {time.monotonic() - started:.1f} s")
    # A run killed during the full-disk case leaves its small file system over the temporary folder.
    temp = DESKTOP.unix_path(DESKTOP.temp)
    if os.path.ismount(temp):
        subprocess.run(["umount", "--lazy", str(temp)], check=True)
    SERVER = ReleaseServer(pki)
    road = DESKTOP.unix_path(r"C:\road")
    road.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(pki.ca, road / "ca.pem")


def tearDownModule():
    if SERVER:
        SERVER.close()
    if DESKTOP:
        DESKTOP.close()
    summary = "\n".join(REPORT)
    print("\n" + summary)
    (pathlib.Path(ARGS.work) / "road-report.txt").write_text(summary + "\n")


class RoadTestCase(unittest.TestCase):
    def setUp(self):
        self.installation = Installation()
        self.installation.end_programs()
        self.installation.remove()

    def tearDown(self):
        self.installation.remove()

    def install_old(self):
        self.assertEqual(self.installation.install(BUILT["old"], "/S"), 0, naming_programs("the installer's exit code"))
        self.assertEqual(self.installation.entry()["DisplayVersion"], OLD)

    def publish(self, name: str, payload: bytes, tamper: bool = False):
        path = pathlib.Path(ARGS.work) / "releases" / "published" / name
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(payload)
        signature = KEY.sign(path, NEW)
        if tamper:
            payload = payload[:-1] + bytes([payload[-1] ^ 0xFF])
        SERVER.publish(NEW, name, payload, signature)

    def run_launcher(self, arguments: list[str]) -> tuple[int, str]:
        """Starts the installed program (the updater) with `arguments`; its code and output.
        wine quotes a list so that CommandLineToArgvW gives the same list back, which is what
        the launcher reads."""
        output = pathlib.Path(ARGS.work) / "launcher-output.txt"
        process = DESKTOP.start(self.installation.program(), *arguments,
                                environment=self.installation.environment(), output=output)
        code = process.wait(180)
        return code, output.read_text(errors="replace")

    def files(self) -> list[str]:
        return sorted(p.name for p in self.installation.folder.iterdir()) if self.installation.folder.is_dir() else []

    def uninstall(self, uninstaller: pathlib.Path):
        """Runs `uninstaller` silently and waits for it to end. It runs from a copy of itself in the
        temporary folder (started with "_?=" and the folder), so the program started here returns
        at once: the copy is waited for too, or the next step of a test would meet it still at work."""
        code = DESKTOP.start(uninstaller, "/S").wait(60)
        self.assertEqual(code, 0, naming_programs("the uninstaller's exit code"))
        wait_until(lambda: not any("_?=" in line for line in DESKTOP.running(".exe")), 60,
                   "the end of the uninstaller's copy")

    def program_version(self) -> str | None:
        """The version of the installed kestrune.exe: road_updater is OLD, the recorder (signed or
        not) NEW."""
        program = self.installation.program()
        if not program.is_file():
            return None
        return {sha256(pathlib.Path(ARGS.updater)): OLD, sha256(pathlib.Path(ARGS.recorder)): NEW,
                sha256(SIGNED_RECORDER): NEW}.get(sha256(program))

    def assert_whole_installation(self, version: str):
        self.assertEqual(self.files(), INSTALLED_FILES)
        self.assertEqual(self.program_version(), version)
        self.assertEqual(self.installation.entry()["DisplayVersion"], version)

    def assert_updates(self, arguments: list[str]) -> str:
        """Updates the installation as its program does: an OLD program is the launcher and
        updates itself through the release server; the NEW one (the recorder) is started to
        show that it runs, then the installer runs again as a later update's would. How it went."""
        if self.program_version() == OLD:
            self.publish(SETUP_NAME, BUILT["new"].read_bytes())
            code, output = self.run_launcher(arguments)
            self.assertEqual(code, 0, output)
            how = f"{OLD} starts and updates itself"
        else:
            self.assertEqual(self.program_version(), NEW)
            DESKTOP.start(self.installation.program(), environment=self.installation.environment()).wait(60)
            self.assertEqual(len(read_records(self.installation.record)), 1, "the program did not start")
            self.installation.record.unlink()
            self.assertEqual(self.installation.install(BUILT["new"], "/P", "/UPDATE", "/R", "/ARGS", *arguments), 0)
            how = f"{NEW} starts; the installer runs again"
        self.assertEqual(self.installation.wait_for_record(90)["argv"], arguments)
        self.installation.wait_for_installer_end()
        self.assert_whole_installation(NEW)
        return how

    def work_directories(self) -> list[pathlib.Path]:
        temp = DESKTOP.unix_path(DESKTOP.temp)
        return sorted(temp.glob(f"Kestrune-{NEW}-updater-*"))


class UpdateRoad(RoadTestCase):
    """From the launcher's update to the new program, started with the launcher's arguments."""

    # The argument lists a launcher may have been started with. Each takes another turn of the
    # installer command line's quoting (and of NSIS's own switch scan), and must come out of the
    # installer unchanged.
    ARGUMENT_CASES = {
        "none (the command line ends in /ARGS)": [],
        "plain": ["--minimized", "--profile", "default"],
        "spaces and tabs": ["--profile", "my file", " leading", "trailing ", "two  blanks", "tab\there"],
        "quotes without blanks": ['--name=Jo"e', '"', '""', 'a"b"c'],
        "backslash runs": ["C:\\my dir\\", "C:\\dir\\", 'a\\\\"b', "\\\\server\\share\\\\", "end\\\\\\"],
        "slash values, installer switches among them": ["--page", "/updates", "--url=/x", "/S", "/D=C:\\elsewhere",
                                                        "/NCRC", "/ARGS", "/R", "/P", "/UPDATE"],
        "empty and non-ASCII": ["", "ünïcødé", "日本語", "--x="],
        "longer than an NSIS string": ["--note", "n" * 1500, "--after"],
    }

    def test_the_new_program_starts_with_the_launchers_arguments(self):
        payload = BUILT["new"].read_bytes()
        for name, arguments in self.ARGUMENT_CASES.items():
            with self.subTest(name):
                self.installation.remove()
                self.install_old()
                self.publish(SETUP_NAME, payload)
                started = time.monotonic()
                code, output = self.run_launcher(arguments)
                self.assertEqual(code, 0, output)
                self.assertIn('{"event":"Finished"}', output)
                self.assertIn("handing off", output)
                record = self.installation.wait_for_record(90)
                elapsed = time.monotonic() - started
                self.assertEqual(record["argv"], arguments)
                self.assertEqual(record["program"], self.installation.folder_windows + r"\kestrune.exe")
                self.installation.wait_for_installer_end()
                self.assertEqual(self.installation.entry()["DisplayVersion"], NEW)
                self.assertEqual(sha256(self.installation.program()), sha256(SIGNED_RECORDER))
                self.assertEqual(sorted(p.name for p in self.installation.folder.iterdir()),
                                 INSTALLED_FILES)
                REPORT.append(f"road [{name}]: {elapsed:.1f} s; the new program's command line: "
                              f"{record['command_line'][:300]}")

    def test_an_installation_whose_folder_has_blanks_and_letters_beyond_ascii(self):
        # The program's own path reaches the installer's command line and comes back as the new
        # program's path: letters of the ANSI code page and beyond it, and blanks.
        self.installation.folder_windows = DESKTOP.local_app_data + r"\Spiele für alle\Kestrune Δοκιμή"
        self.installation.folder = DESKTOP.unix_path(self.installation.folder_windows)
        # The installer's folder switch must stand unquoted, which a command line made by wine from
        # a list never is for a folder with blanks; the folder of an earlier installation is what
        # the installer takes otherwise.
        DESKTOP.set_registry_value(UNINSTALL_KEY, "InstallLocation", self.installation.folder_windows)
        self.assertEqual(self.installation.install(BUILT["old"], "/S"), 0)
        self.assertTrue(self.installation.program().exists())
        self.publish(SETUP_NAME, BUILT["new"].read_bytes())
        arguments = ["--profile", "my file"]
        code, output = self.run_launcher(arguments)
        self.assertEqual(code, 0, output)
        record = self.installation.wait_for_record(90)
        self.assertEqual(record["argv"], arguments)
        self.assertEqual(record["program"], self.installation.folder_windows + r"\kestrune.exe")
        self.installation.wait_for_installer_end()
        self.assertEqual(self.installation.entry()["DisplayVersion"], NEW)
        self.assertEqual(sha256(self.installation.program()), sha256(SIGNED_RECORDER))

    def test_a_signed_release_installs_signed_programs_that_run(self):
        # The setup program, the program it installs and the uninstaller it writes each carry an
        # Authenticode signature that osslsigncode proves against the signing CA; the unsigned
        # release is told apart. The signed setup program and the signed program run.
        self.install_old()
        self.publish(SETUP_NAME, BUILT["new"].read_bytes())
        code, output = self.run_launcher(["--signed"])
        self.assertEqual(code, 0, output)
        self.assertEqual(self.installation.wait_for_record(90)["argv"], ["--signed"])
        self.installation.wait_for_installer_end()
        self.assert_whole_installation(NEW)
        uninstaller = self.installation.folder / UNINSTALLER
        for path in (BUILT["new"], self.installation.program(), uninstaller):
            verified = subprocess.run(["osslsigncode", "verify", "-CAfile", str(SIGNING_CA), "-in", str(path)],
                                      capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            self.assertIn("Signature verification: ok", verified.stdout)
            self.assertIn("Subject: /CN=Kestrune test publisher", verified.stdout)
            REPORT.append(f"osslsigncode verify -CAfile signing-ca.pem -in {path.name}: "
                          f"{verified.stdout.strip().splitlines()[-1]} (Signature verification: ok)")
        unsigned = subprocess.run(["osslsigncode", "verify", "-CAfile", str(SIGNING_CA), "-in", str(BUILT["old"])],
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertNotEqual(unsigned.returncode, 0)
        self.assertIn("No signature found", unsigned.stdout + unsigned.stderr)

    def test_uninstalling_after_an_update_removes_the_program_and_keeps_the_users_files(self):
        # What the uninstaller keeps (docs/design.md, "The makers' installer"): everything but the
        # installer's files, its uninstall entry and its shortcut; the folder goes once it is empty.
        # After an update, whose installer started the new program, as after a first installation.
        for users_file in ("none", "a file of the user's in the folder"):
            with self.subTest(users_file):
                self.installation.remove()
                self.install_old()
                notes = self.installation.folder / "my notes.txt"
                if users_file != "none":
                    notes.write_text("mine\n")
                self.publish(SETUP_NAME, BUILT["new"].read_bytes())
                code, output = self.run_launcher(["--before", "uninstall"])
                self.assertEqual(code, 0, output)
                self.assertEqual(self.installation.wait_for_record(90)["argv"], ["--before", "uninstall"])
                self.installation.wait_for_installer_end()
                self.assertEqual(self.installation.entry()["DisplayVersion"], NEW)
                self.assertTrue(self.installation.shortcut.is_file())

                uninstaller = self.installation.folder / UNINSTALLER
                started = time.monotonic()
                self.uninstall(uninstaller)
                wait_until(lambda: self.installation.entry() is None, 60, "the removal of the uninstall entry")
                self.assertFalse(self.installation.shortcut.exists())
                if users_file == "none":
                    wait_until(lambda: not self.installation.folder.exists(), 60, "the removal of the program folder")
                else:
                    wait_until(lambda: not uninstaller.exists(), 30, "the removal of the uninstaller")
                    self.assertEqual(self.files(), ["my notes.txt"])
                    self.assertEqual(notes.read_text(), "mine\n")
                REPORT.append(f"uninstall after an update [{users_file}]: {time.monotonic() - started:.1f} s; "
                              f"left: {self.files() or 'no folder'}")

    def test_a_zip_holding_the_installer(self):
        arguments = ["--profile", "my file", "--page=/updates"]
        archive = pathlib.Path(ARGS.work) / "releases" / f"Kestrune_{NEW}_x64-setup.zip"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zipped:
            zipped.writestr("README.txt", f"Kestrune {NEW}\n")
            zipped.write(BUILT["new"], SETUP_NAME)
        self.install_old()
        self.publish(archive.name, archive.read_bytes())
        started = time.monotonic()
        code, output = self.run_launcher(arguments)
        self.assertEqual(code, 0, output)
        record = self.installation.wait_for_record(90)
        self.assertEqual(record["argv"], arguments)
        self.installation.wait_for_installer_end()
        self.assertEqual(self.installation.entry()["DisplayVersion"], NEW)
        # The archive was extracted whole into the work directory, where the installer ran from.
        self.assertTrue(any((folder / SETUP_NAME).is_file() and (folder / "README.txt").is_file()
                            for folder in self.work_directories()))
        REPORT.append(f"road [zip]: {time.monotonic() - started:.1f} s; {record['command_line']}")

    def test_an_msi_package(self):
        if "msi" not in BUILT:
            self.skipTest("wixl (msitools) is not installed, so no MSI package can be built")
        # wine's msiexec drops the doubled quotes of a property value ("" inside "…"), which
        # Windows' msiexec keeps as one quote: only arguments without blanks or quotes come
        # through under wine, so this case takes those.
        arguments = ["--minimized", "--page=/updates", "C:\\dir\\"]
        self.install_old()
        self.publish(f"Kestrune_{NEW}_x64.msi", BUILT["msi"].read_bytes())
        started = time.monotonic()
        code, output = self.run_launcher(arguments)
        self.assertEqual(code, 0, output)
        record = self.installation.wait_for_record(120)
        self.assertEqual(record["argv"], arguments)
        self.assertEqual(sha256(self.installation.program()), sha256(pathlib.Path(ARGS.recorder)))  # unsigned
        REPORT.append(f"road [msi]: {time.monotonic() - started:.1f} s; {record['command_line']}")

    def test_a_tampered_installer_starts_nothing_and_leaves_the_installation(self):
        self.install_old()
        before = sha256(self.installation.program())
        directories = self.work_directories()
        self.publish(SETUP_NAME, BUILT["new"].read_bytes(), tamper=True)
        code, output = self.run_launcher(["--minimized"])
        self.assertEqual(code, 1, output)
        self.assertIn("The signature verification failed", output)
        self.assertNotIn("handing off", output)
        self.assertEqual(self.work_directories(), directories)
        time.sleep(2)  # time enough for anything started by mistake to show
        self.assertFalse(self.installation.record.exists())
        self.assertEqual(sha256(self.installation.program()), before)
        self.assertEqual(self.installation.entry()["DisplayVersion"], OLD)

    def test_a_full_disk_leaves_no_half_written_installer(self):
        # The hand-off writes the installer into the temporary folder: a small file system there
        # fills up halfway through it.
        self.install_old()
        before = sha256(self.installation.program())
        temp = DESKTOP.unix_path(DESKTOP.temp)
        size_kib = BUILT["new"].stat().st_size // 2048
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_kib}k", "tmpfs", str(temp)],
                          capture_output=True).returncode != 0:
            self.skipTest("no file system can be mounted over the temporary folder here (mount needs root)")
        try:
            self.publish(SETUP_NAME, BUILT["new"].read_bytes())
            code, output = self.run_launcher(["--minimized"])
            left = sorted(str(path.relative_to(temp)) for path in temp.rglob("*"))
        finally:
            if subprocess.run(["umount", str(temp)], capture_output=True).returncode != 0:
                subprocess.run(["umount", "--lazy", str(temp)], check=True)
        self.assertEqual(code, 1, output)
        self.assertNotIn("handing off", output)
        message = output.strip().splitlines()[-1]
        # The system's words differ between wine and Windows; the code and the path do not.
        self.assertRegex(message, r"\(os error 112\) at path \"C:\\\\.*\\\\Kestrune-" + re.escape(NEW) + r"-installer\.exe\"$")
        # The work directory stays (the launcher never removes it), empty.
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], f"^Kestrune-{NEW}-updater-")
        self.assertEqual(sha256(self.installation.program()), before)
        self.assertEqual(self.installation.entry()["DisplayVersion"], OLD)
        REPORT.append(f"full disk ({size_kib} KiB free for the installer): exit 1, {message}; left in the "
                      f"temporary folder: {left}")

    def test_an_argument_cannot_switch_the_installer(self):
        # The hand-off escapes a quote with a backslash, which NSIS's own switch scan (/S, /NCRC,
        # /D=) does not know: from the inner quote on, it reads the rest as switches. Such an
        # argument must not reach the installer: nothing starts, nothing moves.
        elsewhere = DESKTOP.unix_path(r"C:\elsewhere")
        for arguments in (['x" /S '], ['y" /D=C:\\elsewhere'], ["a \"", "b /S c"]):
            with self.subTest(arguments=arguments):
                shutil.rmtree(elsewhere, ignore_errors=True)
                self.installation.remove()
                self.install_old()
                self.publish(SETUP_NAME, BUILT["new"].read_bytes())
                code, output = self.run_launcher(arguments)
                time.sleep(3)
                self.installation.wait_for_installer_end()
                self.assertFalse(elsewhere.exists(), "the installation was moved to C:\\elsewhere")
                self.assertEqual(self.installation.entry()["InstallLocation"], self.installation.folder_windows)
                self.assertEqual(code, 1, output)
                self.assertIn("double quote", output)
                self.assertFalse(self.installation.record.exists())
                self.assertEqual(self.installation.entry()["DisplayVersion"], OLD)
        shutil.rmtree(elsewhere, ignore_errors=True)


class Installer(RoadTestCase):
    """The installer on its own: switches, folders, the wait, the uninstaller and its pages."""

    def test_args_with_nothing_after_it_starts_the_program_without_arguments(self):
        self.install_old()
        self.assertEqual(self.installation.install(BUILT["new"], "/S", "/UPDATE", "/R", "/ARGS"), 0)
        record = self.installation.wait_for_record(30)
        self.assertEqual(record["argv"], [])
        self.assertEqual(record["command_line"], f'"{self.installation.folder_windows}\\kestrune.exe"')

    def test_without_update_an_existing_installation_is_updated_in_its_own_folder(self):
        # No blank in it: wine would quote the switch, and NSIS takes /D= only unquoted.
        custom = r"C:\Games\Kestrune"
        self.assertEqual(self.installation.install(BUILT["old"], "/S", "/D=" + custom), 0)
        try:
            self.assertEqual(self.installation.install(BUILT["new"], "/S"), 0)
            entry = self.installation.entry()
            self.assertEqual((entry["DisplayVersion"], entry["InstallLocation"]), (NEW, custom))
            self.assertEqual(sha256(DESKTOP.unix_path(custom + r"\kestrune.exe")), sha256(SIGNED_RECORDER))
            self.assertFalse(self.installation.folder.exists())
            self.assertFalse(self.installation.record.exists(), "started without /R")
        finally:
            shutil.rmtree(DESKTOP.unix_path(r"C:\Games"), ignore_errors=True)

    def test_a_folder_that_cannot_be_written_leaves_the_old_installation_whole(self):
        # Immutable folder: no file can be added or renamed. Immutable loader: the folder takes
        # new files, but that one cannot be replaced, after kestrune.exe could have been.
        for case in ("folder", "one file"):
            with self.subTest(case):
                self.installation.remove()
                self.install_old()
                before = {path.name: sha256(path) for path in self.installation.folder.iterdir()}
                locked = self.installation.folder if case == "folder" else self.installation.folder / "WebView2Loader.dll"
                if not set_immutable(locked, True):
                    self.skipTest("chattr +i is not allowed on this machine")
                try:
                    if case == "folder":
                        # Passive: the message is shown; its OK closes it.
                        process = DESKTOP.start(BUILT["new"], "/P", "/UPDATE", "/R", "/ARGS", "x",
                                                environment=self.installation.environment())
                        texts = DESKTOP.wait_for_text("Kestrune", "could not be installed", 60)
                        DESKTOP.screenshot(pathlib.Path(ARGS.screenshots) / "installer-passive-not-writable.png")
                        DESKTOP.click("Kestrune", "OK")
                        code = process.wait(60)
                        REPORT.append("not writable, passive: " +
                                      next(t for t in texts if "could not be installed" in t))
                    else:
                        code = self.installation.install(BUILT["new"], "/S", "/UPDATE", "/R", "/ARGS", "x")
                finally:
                    set_immutable(locked, False)
                self.assertEqual(code, 2)
                after = {path.name: sha256(path) for path in self.installation.folder.iterdir()}
                self.assertEqual(after, before)
                self.assertEqual(self.installation.entry()["DisplayVersion"], OLD)
                self.assertFalse(self.installation.record.exists())

    def test_the_installer_waits_for_the_running_program_within_a_bound(self):
        setup = BUILT["new-short-wait"]  # gives up after SHORT_WAIT_S
        self.assertEqual(self.installation.install(setup, "/S"), 0)
        program = self.installation.program()
        closed_windows = r"C:\road\closed"
        closed = DESKTOP.unix_path(closed_windows)
        closed.unlink(missing_ok=True)
        # Runs until the test closes it (at most a minute), as a launcher left open would.
        lingering = {**self.installation.environment(), "KESTRUNE_ROAD_LINGER_MS": "60000",
                     "KESTRUNE_ROAD_CLOSED_WHEN": closed_windows}

        # Closed while the passive installer waits: the installer then installs and starts it again.
        running = DESKTOP.start(program, "--first", environment=lingering)
        self.installation.wait_for_record(30)
        self.installation.record.unlink()
        process = DESKTOP.start(setup, "/P", "/UPDATE", "/R", "/ARGS", "--second",
                                environment=self.installation.environment())
        try:
            DESKTOP.wait_for_text("Kestrune", "Waiting for Kestrune to close", 30)
            DESKTOP.screenshot(pathlib.Path(ARGS.screenshots) / "installer-passive-waiting.png")
        finally:
            closed.touch()
        self.assertEqual(process.wait(60), 0)
        running.wait(30)
        self.assertEqual(self.installation.wait_for_record(30)["argv"], ["--second"])

        # Left open: the installer gives up after SHORT_WAIT_S, changing nothing.
        closed.unlink()
        self.installation.record.unlink()
        before = sha256(program)
        running = DESKTOP.start(program, "--first", environment=lingering)
        self.installation.wait_for_record(30)
        started = time.monotonic()
        try:
            code = self.installation.install(setup, "/S", "/UPDATE", "/R", "/ARGS", "--second")
        finally:
            closed.touch()
        waited = time.monotonic() - started
        self.assertEqual(code, 2)
        self.assertGreaterEqual(waited, SHORT_WAIT_S)
        self.assertEqual(sha256(program), before)
        self.assertEqual(len(read_records(self.installation.record)), 1)
        REPORT.append(f"bounded wait: gave up after {waited:.1f} s (limit {SHORT_WAIT_S} s in this build)")
        running.wait(30)

    def test_the_uninstaller_removes_only_what_the_installer_wrote(self):
        self.install_old()
        self.assertTrue(self.installation.shortcut.is_file())
        (self.installation.folder / "my notes.txt").write_text("mine\n")
        uninstaller = self.installation.folder / UNINSTALLER
        self.uninstall(uninstaller)
        wait_until(lambda: self.installation.entry() is None, 60, "the uninstall")
        wait_until(lambda: not uninstaller.exists(), 30, "the removal of the uninstaller")
        self.assertEqual(sorted(p.name for p in self.installation.folder.iterdir()), ["my notes.txt"])
        self.assertFalse(self.installation.shortcut.exists())

        # Without a file of the user's, the folder goes too.
        (self.installation.folder / "my notes.txt").unlink()
        self.install_old()
        self.uninstall(uninstaller)
        try:
            wait_until(lambda: not self.installation.folder.exists(), 60, "the removal of the emptied folder")
        except AssertionError as failure:
            # Seen once under load; what stayed and what still ran will say why.
            raise AssertionError(f"{failure}; left in it: {self.files()}; the prefix's programs: "
                                 f"{DESKTOP.running('.exe')}") from None

    def test_the_uninstall_entry(self):
        self.install_old()
        entry = self.installation.entry()
        folder = self.installation.folder_windows
        REPORT.append("uninstall entry: " + "; ".join(f"{name}={value}" for name, value in sorted(entry.items())))
        self.assertEqual({name: entry[name] for name in
                          ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "UninstallString",
                           "QuietUninstallString", "InstallLocation", "NoModify", "NoRepair")},
                         {"DisplayName": "Kestrune", "DisplayVersion": OLD, "Publisher": "orvalmark",
                          "DisplayIcon": f'"{folder}\\kestrune.exe",0',
                          "UninstallString": f'"{folder}\\{UNINSTALLER}"',
                          "QuietUninstallString": f'"{folder}\\{UNINSTALLER}" /S',
                          "InstallLocation": folder, "NoModify": 1, "NoRepair": 1})
        installed_kib = sum(p.stat().st_size for p in self.installation.folder.iterdir()) / 1024
        # The estimate counts the packaged files (not the uninstaller NSIS writes itself).
        self.assertLessEqual(entry["EstimatedSize"], installed_kib)
        self.assertGreater(entry["EstimatedSize"], installed_kib / 2)

    def test_the_pages_of_a_normal_run(self):
        # Each page's button is clicked by its label, not by a key: a key goes to whichever window
        # has the focus, and under a loaded machine a page just shown need not have it yet.
        screenshots = pathlib.Path(ARGS.screenshots)
        for runtime in ("missing", "present"):
            with self.subTest(runtime=runtime):
                self.installation.remove()
                if runtime == "present":
                    DESKTOP.set_registry_value(WEBVIEW2_KEY, "pv", "120.0.2210.91")
                process = None
                try:
                    process = DESKTOP.start(BUILT["new"], environment=self.installation.environment())
                    DESKTOP.wait_for_text(SETUP_TITLE, "Welcome to Kestrune Setup", 60)
                    if runtime == "missing":
                        DESKTOP.screenshot(screenshots / "installer-welcome.png")
                    DESKTOP.click(SETUP_TITLE, "&Next >")
                    DESKTOP.wait_for_text(SETUP_TITLE, "Destination Folder", 30)
                    if runtime == "missing":
                        DESKTOP.screenshot(screenshots / "installer-folder.png")
                    DESKTOP.click(SETUP_TITLE, "&Install")
                    texts = DESKTOP.wait_for_text(SETUP_TITLE, "Completing Kestrune Setup", 60)
                    DESKTOP.screenshot(screenshots / f"installer-finish-runtime-{runtime}.png")
                    page = " ".join(texts)
                    self.assertIn(f"Kestrune {NEW} is installed in {self.installation.folder_windows}.", page)
                    self.assertEqual(WEBVIEW2_PAGE in page, runtime == "missing")
                    self.assertEqual("Get the WebView2 Runtime" in texts, runtime == "missing")
                    self.assertIn("Start Kestrune", texts)
                    DESKTOP.click(SETUP_TITLE, "&Finish")  # with "Start Kestrune" ticked
                    self.assertEqual(process.wait(60), 0)
                    self.assertEqual(self.installation.wait_for_record(30)["argv"], [])
                finally:
                    # A page left open would stand in the way of every later case.
                    if process is not None and process.poll() is None:
                        process.kill()
                        process.wait()
                    DESKTOP.delete_registry_key(WEBVIEW2_KEY)


class StoppedInstaller(RoadTestCase):
    """An update's installer stopped at each point of its swap, as a kill, a lost session or a
    power cut would stop it: the program in the folder still starts, as OLD or as NEW, and a
    later update puts the folder right."""

    def stop_update(self, point: str) -> list[str]:
        """An installation of OLD, updated by an installer that stops at `point`: the files left."""
        self.install_old()
        self.assertEqual(self.installation.install(BUILT[f"stop-{point}"], "/S", "/UPDATE", "/R", "/ARGS"), STOPPED)
        return self.files()

    def test_each_stop_leaves_a_program_that_starts_and_a_later_update_succeeds(self):
        # (point, the version kestrune.exe is left at)
        cases = [("written", OLD), ("replaced_1", OLD), ("committed", NEW), ("files_done", NEW)]
        for point, version in cases:
            with self.subTest(point):
                self.installation.remove()
                left = self.stop_update(point)
                self.assertEqual(self.program_version(), version)
                self.assertIn("WebView2Loader.dll", left)
                how = self.assert_updates(["--after", point])
                REPORT.append(f"stopped at {point}: {' '.join(left)} | program {version} | later update: {how}")

    def test_a_first_installation_stopped_halfway_is_finished_by_the_next_run(self):
        self.assertEqual(self.installation.install(BUILT["stop-replaced_2"], "/S"), STOPPED)
        left = self.files()
        self.assertIsNone(self.program_version())
        self.assertEqual(self.installation.install(BUILT["new"], "/S"), 0)
        self.assert_whole_installation(NEW)
        REPORT.append(f"first installation stopped at replaced_2: {' '.join(left)} | no program yet | "
                      "the next run installs")

    def test_a_run_that_fails_after_a_stopped_one_keeps_the_program(self):
        # After a stop in the swap the next run must put the old files back before anything else;
        # when it cannot (the folder takes no change), it says so, removes nothing and the old
        # program still starts.
        left = self.stop_update("replaced_1")
        if not set_immutable(self.installation.folder, True):
            self.skipTest("chattr +i is not allowed on this machine")
        try:
            process = DESKTOP.start(BUILT["new"], "/P", "/UPDATE", "/R", "/ARGS", "x",
                                    environment=self.installation.environment())
            texts = DESKTOP.wait_for_text("Kestrune", "could not be installed", 60)
            DESKTOP.click("Kestrune", "OK")
            code = process.wait(60)
        finally:
            set_immutable(self.installation.folder, False)
        message = next(text for text in texts if "could not be installed" in text)
        self.assertEqual(code, 2)
        self.assertIn("stopped halfway", message)
        self.assertIn("Nothing was removed", message)
        self.assertEqual(self.files(), left)
        self.assertEqual(self.program_version(), OLD)
        how = self.assert_updates(["--after", "a failed run"])
        REPORT.append(f"stopped at replaced_1, then a run in a folder that takes no change: exit 2, "
                      f"{message!r} | {' '.join(left)} | program {OLD} | later update: {how}")

    def test_a_program_renamed_aside_is_put_back_first(self):
        # What a stopped rename leaves (an installer without the journal stopped there):
        # kestrune.exe missing beside kestrune.exe.old. The next run puts it back before anything
        # else, even a run that then fails (a loader that cannot be replaced).
        self.install_old()
        (self.installation.folder / "kestrune.exe").rename(self.installation.folder / "kestrune.exe.old")
        left = self.files()
        loader = self.installation.folder / "WebView2Loader.dll"
        if not set_immutable(loader, True):
            self.skipTest("chattr +i is not allowed on this machine")
        try:
            code = self.installation.install(BUILT["new"], "/S", "/UPDATE", "/R", "/ARGS")
        finally:
            set_immutable(loader, False)
        self.assertEqual(code, 2)
        self.assertEqual(self.files(), INSTALLED_FILES)
        self.assertEqual(self.program_version(), OLD)
        how = self.assert_updates(["--after", "a rename"])
        REPORT.append(f"kestrune.exe renamed aside, no journal: {' '.join(left)} | no program | a failing run "
                      f"puts {OLD} back | later update: {how}")


class InstallerFolders(RoadTestCase):
    """The installer writes only into a new or empty folder or over its own installation, changes
    only its own files there, and goes where it was told."""

    OTHER = r"C:\users\Public\Documents\RoadFolder"
    GAMES = r"C:\Games\Kestrune"

    def tearDown(self):
        super().tearDown()
        for folder in (self.OTHER, r"C:\Games"):
            path = DESKTOP.unix_path(folder)
            for entry in [path, *path.rglob("*")] if path.exists() else []:
                set_immutable(entry, False)
            shutil.rmtree(path, ignore_errors=True)

    def test_a_folder_of_the_users_is_refused_and_kept_intact(self):
        # Names the installer uses, a file of the user's among them, in a folder of the user's.
        folder = DESKTOP.unix_path(self.OTHER)
        folder.mkdir(parents=True)
        for name in ("uninstall.exe", "kestrune.exe.old", "WebView2Loader.dll.new", "notes.txt"):
            (folder / name).write_text(f"the user's {name}\n")
        before = {path.name: sha256(path) for path in folder.iterdir()}
        process = DESKTOP.start(BUILT["new"], "/P", "/D=" + self.OTHER, environment=self.installation.environment())
        texts = DESKTOP.wait_for_text("Kestrune", "was not installed", 60)
        DESKTOP.click("Kestrune", "OK")
        self.assertEqual(process.wait(60), 2)
        message = next(text for text in texts if "was not installed" in text)
        self.assertIn("holds other files and no installation of Kestrune", message)
        self.assertEqual({path.name: sha256(path) for path in folder.iterdir()}, before)
        self.assertIsNone(self.installation.entry())
        self.assertFalse(self.installation.shortcut.exists())
        REPORT.append(f"a folder of the user's: exit 2, {message!r}; left: {' '.join(sorted(before))}")

    def test_a_folder_it_cannot_use_is_refused(self):
        # NSIS itself puts the registered folder in place of these: the installation there must
        # not be touched either.
        self.install_old()
        file = DESKTOP.unix_path(r"C:\road\afile")
        file.write_text("not a folder\n")
        for name, folder in (("a file", r"C:\road\afile"), ("a relative path", r"Programs\Kestrune"),
                             ("a drive-relative path", r"\Programs\Kestrune")):
            with self.subTest(name):
                process = DESKTOP.start(BUILT["new"], "/P", "/D=" + folder, environment=self.installation.environment())
                texts = DESKTOP.wait_for_text("Kestrune", "was not installed", 60)
                DESKTOP.click("Kestrune", "OK")
                self.assertEqual(process.wait(60), 2)
                message = next(text for text in texts if "was not installed" in text)
                self.assertIn(f"/D={folder} does not name a folder", message)
                self.assert_whole_installation(OLD)
                self.assertEqual(file.read_text(), "not a folder\n")
                REPORT.append(f"/D= {name}: exit 2, {message!r}")
        # A full path written with a trailing backslash is one it can use.
        self.assertEqual(self.installation.install(BUILT["new"], "/S", "/D=" + self.GAMES + "\\"), 0)
        self.assertEqual(sorted(p.name for p in DESKTOP.unix_path(self.GAMES).iterdir()), INSTALLED_FILES)

    def install_two_copies(self):
        """OLD in C:\\Games\\Kestrune, then in the usual folder, which is the registered one."""
        self.assertEqual(self.installation.install(BUILT["old"], "/S", "/D=" + self.GAMES), 0)
        self.assertEqual(self.installation.install(BUILT["old"], "/S", "/D=" + self.installation.folder_windows), 0)
        self.assertEqual(self.installation.entry()["InstallLocation"], self.installation.folder_windows)

    def test_uninstalling_one_of_two_copies_leaves_the_others_entry_and_shortcut(self):
        self.install_two_copies()
        games = DESKTOP.unix_path(self.GAMES)
        self.uninstall(games / UNINSTALLER)
        wait_until(lambda: not games.exists(), 60, "the removal of the other copy")
        self.assertEqual(self.installation.entry()["InstallLocation"], self.installation.folder_windows)
        self.assertTrue(self.installation.shortcut.is_file())
        self.assert_whole_installation(OLD)
        REPORT.append("two copies, the unregistered one uninstalled: its folder gone; the registered copy, "
                      "its entry and its shortcut stay")

    def test_an_update_goes_to_the_folder_of_the_launcher_that_started_it(self):
        self.install_two_copies()
        registered = (self.installation.folder_windows, self.installation.folder)
        self.installation.folder_windows, self.installation.folder = self.GAMES, DESKTOP.unix_path(self.GAMES)
        self.publish(SETUP_NAME, BUILT["new"].read_bytes())
        code, output = self.run_launcher(["--from", "elsewhere"])
        self.assertEqual(code, 0, output)
        record = self.installation.wait_for_record(90)
        self.assertEqual(record["program"], self.GAMES + r"\kestrune.exe")
        self.installation.wait_for_installer_end()
        self.assertEqual((self.files(), self.program_version()), (INSTALLED_FILES, NEW))
        # The registered copy, its entry and its shortcut are another installation's.
        self.installation.folder_windows, self.installation.folder = registered
        self.assert_whole_installation(OLD)
        self.assertEqual(self.installation.entry()["InstallLocation"], self.installation.folder_windows)
        REPORT.append(f"update of a launcher in {self.GAMES} (registered: the usual folder): {self.GAMES} has "
                      f"{NEW}; the registered copy and its entry keep {OLD}")

    def test_an_installation_by_an_earlier_installer_is_updated(self):
        # Earlier installers named the uninstaller uninstall.exe, and the entry names it.
        self.install_old()
        folder = self.installation.folder
        (folder / UNINSTALLER).rename(folder / "uninstall.exe")
        DESKTOP.set_registry_value(UNINSTALL_KEY, "UninstallString", f'"{self.installation.folder_windows}\\uninstall.exe"')
        how = self.assert_updates(["--after", "an earlier installer"])
        self.assertEqual(self.installation.entry()["UninstallString"],
                         f'"{self.installation.folder_windows}\\{UNINSTALLER}"')
        REPORT.append(f"installation by an earlier installer (uninstall.exe in the entry): {how}; uninstall.exe gone")


class LibrarySearch(unittest.TestCase):
    def test_a_library_planted_beside_the_program_is_not_loaded(self):
        # Wine prefers its own built-in libraries; the override makes it load a real file for this
        # name, the way Windows always does.
        folder = DESKTOP.unix_path(r"C:\road\library-search")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ARGS.library_probe, folder / "kestrune.exe")
        shutil.copyfile(ARGS.planted_library, folder / "version.dll")
        for arguments, expected in (([], "system"), (["--unrestricted"], "planted")):
            with self.subTest(arguments=arguments):
                result = DESKTOP.run(folder / "kestrune.exe", *arguments, environment={"WINEDLLOVERRIDES": "version=n,b"})
                self.assertEqual((result.returncode, result.stdout.strip()), (0, expected))
        REPORT.append("library search: version.dll planted beside the program is not loaded after the start-up "
                      "narrowing (and is without it)")


def main():
    global ARGS, OLD, NEW, SETUP_NAME
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--updater", required=True, help="road_updater.exe")
    parser.add_argument("--recorder", required=True, help="road_recorder.exe")
    parser.add_argument("--window-text", required=True, help="road_window_text.exe")
    parser.add_argument("--library-probe", required=True, help="road_library_probe.exe")
    parser.add_argument("--planted-library", required=True, help="the library planted beside it (version.dll)")
    parser.add_argument("--loader", required=True, help="WebView2Loader.dll to package")
    parser.add_argument("--installer-script", required=True, help="installer/kestrune.nsi")
    parser.add_argument("--wine-session", required=True, help="scripts/windows/wine-session")
    parser.add_argument("--work", required=True, help="the test's folder; its wine prefix is kept between runs")
    parser.add_argument("--screenshots", required=True, help="where the installer's pages are saved")
    parser.add_argument("--current-version", required=True, help="the build's version: the installation's")
    ARGS, rest = parser.parse_known_args()
    OLD, NEW = ARGS.current_version, next_release(ARGS.current_version)
    SETUP_NAME = f"Kestrune_{NEW}_x64-setup.exe"
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
