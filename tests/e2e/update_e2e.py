#!/usr/bin/env python3
"""End-to-end tests of the update road with the real launcher.

The test build of the launcher asks a release server on 127.0.0.1 (HTTPS, with a certificate
from a CA made here and trusted through SSL_CERT_FILE) for its manifest, offers the release in
its banner, and on a click downloads the ZIP payload, proves it with the build tree's minisign
key and starts the installer inside it. That installer is a small native program that records
how it was started. Everything is driven through the real interface; the window, the driver
and Xvfb come from shell_e2e.
"""
import argparse
import base64
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import zipfile
from unittest import mock

import shell_e2e
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from release_fixtures import KeyPair, ReleaseServer, make_key_pair, make_pki  # noqa: E402
from versions import next_release  # noqa: E402
from shell_e2e import LOCAL_INDEX, Launcher, WebDriver, WebDriverError, wait_for

ARGS = None
WORK = None  # the test's own scratch directory: PKI, keys, payloads, the launcher's TMPDIR
# The build's version (--current-version) and the release the server offers; set by main().
CURRENT = None
RELEASE = None
PROXY_VARIABLES = ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "http_proxy", "https_proxy",
                   "no_proxy")
# An empty one, a blank, a quote, a slash, a trailing backslash and a letter beyond ASCII: each
# takes another turn of the installer command line's quoting and must come back unchanged.
LAUNCHER_ARGUMENTS = ("C:\\my dir\\", '--profile=Jo"e', "--url=/x", "", "--name=Zoë")
BANNER_FAILURE = "The update could not be installed. Your current version still works. Reason: "

# What the footer and the banner show, read the way a person reads them.
READ_VIEWS = """
const status = document.querySelector('.update-status');
const label = status && status.querySelector(':scope > span');
const banner = document.querySelector('.update-banner');
return {
  // The label stays in the document while empty (a live region must be there before its text).
  label: label && label.textContent ? label.textContent : null,
  // An empty title shows no tooltip, as an absent one.
  tooltip: label && label.title ? label.title : null,
  offersCheck: !!status && [...status.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Check for updates'),
  banner: banner ? banner.querySelector('span').textContent : null,
  bannerIsError: !!banner && banner.classList.contains('error'),
};
"""


def make_payload(with_installer: bool = True) -> bytes:
    """A ZIP archive with the recording installer at its top, executable as extracted."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("readme.txt", f"Kestrune {RELEASE}\n")
        if with_installer:
            entry = zipfile.ZipInfo("setup.exe", date_time=(2026, 12, 1, 0, 0, 0))
            entry.create_system = 3  # Unix, so the mode below is honoured
            entry.external_attr = 0o100755 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, pathlib.Path(ARGS.setup).read_bytes())
    return buffer.getvalue()


def sign(payload: bytes, key: KeyPair, version: str | None = None) -> str:
    """Base64 of the minisign signature file for `version` (RELEASE by default), as a release
    manifest carries it."""
    handle, name = tempfile.mkstemp(dir=WORK, suffix=".zip")
    os.close(handle)
    target = pathlib.Path(name)
    target.write_bytes(payload)
    return key.sign(target, version or RELEASE)


def build_key() -> KeyPair:
    return KeyPair.of_secret(ARGS.secret_key)


def other_key() -> KeyPair:
    key = KeyPair(WORK / "other-key" / "other.pub", WORK / "other-key" / "other.key")
    return key if key.secret.exists() else make_key_pair(WORK / "other-key", "other")


def publish(payload: bytes, signature: str, version: str | None = None):
    """The release endpoint offers `version` (RELEASE by default) with `payload` as its installer."""
    SERVER.publish(version or RELEASE, "update.zip", payload, signature, notes="Faster start-up and a new library view.")


def interface_shaped(texts: list[str]) -> list[str]:
    """The footer's cut of each failure text, by the interface's own function (shapeErrorText of
    ui/src/update/text.ts, built for node by this folder's CMakeLists.txt)."""
    script = ("const [module, texts] = process.argv.slice(1);"
              "import(module).then(({shapeErrorText}) => process.stdout.write(JSON.stringify(JSON.parse(texts).map(shapeErrorText))));")
    done = subprocess.run(["node", "--input-type=module", "-e", script, "--", pathlib.Path(ARGS.interface_text).resolve().as_uri(),
                           json.dumps(texts)], check=True, capture_output=True, text=True)
    return json.loads(done.stdout)


SERVER: ReleaseServer = None
CA: pathlib.Path = None


def read_records(path: pathlib.Path) -> list[dict]:
    """The installer's records: each its argument count, working directory and arguments."""
    fields = path.read_bytes().split(b"\0")[:-1] if path.exists() else []
    records = []
    while fields:
        count, cwd = int(fields[0]), fields[1].decode()
        records.append({"cwd": cwd, "argv": [field.decode() for field in fields[2:2 + count]]})
        fields = fields[2 + count:]
    return records


def pid_alive(pid: int) -> bool:
    return pathlib.Path(f"/proc/{pid}").exists()


class LauncherCase(unittest.TestCase):
    """One launcher at a time, with its own TMPDIR and installer record."""

    def setUp(self):
        self.scratch = None
        self.launcher = None
        self.fresh()

    def tearDown(self):
        self.fresh(again=False)

    def fresh(self, again=True):
        """Ends the launcher of a previous row and gives the next one an empty folder."""
        if self.launcher:
            self.launcher.stop()
            self.launcher = None
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
        if not again:
            return
        self.scratch = pathlib.Path(tempfile.mkdtemp(dir=WORK))
        self.temp = self.scratch / "tmp"
        self.temp.mkdir()
        self.record = self.scratch / "setup-record"

    def start(self, wait_for_offer: bool = True):
        environment = {"TMPDIR": str(self.temp), "SSL_CERT_FILE": str(CA), "KESTRUNE_E2E_SETUP_RECORD": str(self.record)}
        with mock.patch.dict(os.environ, environment):
            self.launcher = Launcher(*LAUNCHER_ARGUMENTS)
        driver = self.launcher.connect()
        if wait_for_offer:
            banner = f"Kestrune {RELEASE} is available."
            wait_for(lambda: self.views(driver)["banner"] == banner, 60, what=f"the banner {banner!r}")
        return driver

    def views(self, driver) -> dict:
        return driver.run(READ_VIEWS)

    def wait_views(self, driver, what: str, **expected) -> dict:
        """Waits until the footer and banner show what `expected` names (a value, or a pattern the
        text must match whole); returns all of it."""
        def same(shown, wanted):
            if isinstance(wanted, re.Pattern):
                return isinstance(shown, str) and wanted.fullmatch(shown) is not None
            return shown == wanted

        def matches():
            shown = self.views(driver)
            return shown if all(same(shown[key], value) for key, value in expected.items()) else None
        try:
            return wait_for(matches, 60, what=what)
        except AssertionError:
            self.fail(f"{what}: expected {expected}, the window shows {self.views(driver)}")

    def click(self, driver, text: str):
        """A click on the button a person would see with this text."""
        found = driver.command("POST", "/element", {
            "using": "xpath", "value": f"//button[normalize-space() = '{text}']"})
        element = next(iter(found.values()))
        try:
            driver.command("POST", f"/element/{element}/click", {})
        except (WebDriverError, urllib.error.URLError, ConnectionError):
            pass  # the launcher may end before the driver answers; its exit code is what counts

    def work_directories(self):
        return [entry for entry in self.temp.iterdir() if entry.name.startswith("Kestrune-")]

    def close_window(self):
        window = self.launcher.window_id()
        subprocess.run([ARGS.close_window, window], env=dict(os.environ, DISPLAY=shell_e2e.DISPLAY), check=True)
        self.assertEqual(self.launcher.process.wait(30), 0)


class UpdateTest(LauncherCase):
    def test_update_and_restart_hands_the_verified_payload_to_its_installer_and_ends(self):
        payload = make_payload()
        publish(payload, sign(payload, build_key()))
        driver = self.start()
        # The snapshot shows the last painted frame, which may still lack the new banner.
        driver.run_async("const done = arguments[0];"
                         "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(done)));")
        picture = driver.command("GET", "/screenshot")
        pathlib.Path(ARGS.screenshot).write_bytes(base64.b64decode(picture))
        launcher_cwd = os.readlink(f"/proc/{self.launcher.process.pid}/cwd")

        self.click(driver, "Update and restart")
        try:
            code = self.launcher.process.wait(30)
        except subprocess.TimeoutExpired:
            self.fail(f"the launcher runs on; the window shows {self.views(driver)}")
        self.assertEqual(code, 0)
        # The installer lives on in a session of its own; once it has ended its record is whole.
        wait_for(lambda: not self.launcher.others_with_marker(), 30, what="the installer to end")

        self.assertEqual(SERVER.requests, ["/launcher/latest.json", "/update.zip"])
        records = read_records(self.record)
        self.assertEqual(len(records), 1, records)
        launcher_arguments = [self.launcher.marker, *LAUNCHER_ARGUMENTS]
        self.assertEqual(records[0]["argv"], ["/P", "/UPDATE", "/R", "/ARGS", *launcher_arguments])
        self.assertEqual(records[0]["cwd"], launcher_cwd)  # started with no working directory of its own

        work = self.work_directories()
        self.assertEqual(len(work), 1, work)
        self.assertRegex(work[0].name, rf"^Kestrune-{re.escape(RELEASE)}-updater-[A-Za-z0-9]{{6}}$")
        self.assertEqual(sorted(entry.name for entry in work[0].iterdir()), ["readme.txt", "setup.exe"])

    @staticmethod
    def refusals():
        """How the served release differs from one that the build's key signed for RELEASE, the
        reason the launcher gives, and what the window shows of it: the footer's tooltip, the reason
        as the interface's own shapeErrorText cuts it (the last reason is longer than it shows
        whole), and the banner, which ends that text with a full stop."""
        later = next_release(RELEASE)
        rows = (
            # name, the key that signs, the version in the signature, bytes changed after signing, reason
            ("bytes changed after signing", build_key, RELEASE, True, "The signature verification failed"),
            ("signed with another key", other_key, RELEASE, False,
             "The signature was created with a different key than the one provided"),
            ("signed for another version", build_key, later, False,
             f"The update was signed for version {later} but the update endpoint announced version {RELEASE}. "
             "The endpoint response may have been tampered with to force installing a different release."),
        )
        tooltips = interface_shaped([row[-1] for row in rows])
        return [(*row, tooltip, f"{BANNER_FAILURE}{tooltip}.") for row, tooltip in zip(rows, tooltips)]

    def test_a_refused_release_starts_nothing_and_the_next_check_offers_it_again(self):
        for name, key, signed_version, tampered, reason, tooltip, banner in self.refusals():
            with self.subTest(name):
                self.fresh()
                payload = make_payload()
                signature = sign(payload, key(), signed_version)
                if tampered:
                    middle = len(payload) // 2
                    payload = payload[:middle] + bytes([payload[middle] ^ 0x01]) + payload[middle + 1:]
                publish(payload, signature)
                driver = self.start()

                self.click(driver, "Update and restart")
                shown = self.wait_views(driver, "the error banner", bannerIsError=True)
                self.assertEqual(shown["banner"], banner)
                # The footer names the failure too, with the reason as its tooltip, and offers no
                # check until the banner is dismissed.
                self.assertEqual((shown["label"], shown["tooltip"], shown["offersCheck"]),
                                 ("Could not check for updates", tooltip, False))
                self.assertIsNone(self.launcher.process.poll())
                self.assertEqual(SERVER.requests, ["/launcher/latest.json", "/update.zip"])
                self.assertEqual(read_records(self.record), [])
                self.assertEqual(self.work_directories(), [])  # nothing unproven reaches the disk

                self.click(driver, "Dismiss")
                self.wait_views(driver, "the footer after Dismiss", banner=None, label=None, offersCheck=True)
                self.click(driver, "Check for updates")
                self.wait_views(driver, "the banner of the next check", banner=f"Kestrune {RELEASE} is available.",
                                label="Update available", offersCheck=False)
                self.assertEqual(SERVER.requests, ["/launcher/latest.json", "/update.zip", "/launcher/latest.json"])
                self.close_window()

    def test_the_footer_follows_each_check_from_an_unreachable_endpoint_to_an_offer(self):
        payload = make_payload()
        # What the endpoint does, what the person does, then what the footer and banner show.
        steps = (
            ("unreachable", "start", dict(label=None, offersCheck=True, banner=None)),
            ("unreachable", "Check for updates",
             dict(label="Could not check for updates", tooltip=UNREACHABLE_REASON, offersCheck=True, banner=None)),
            ("announces the running version", "Check for updates",
             dict(label="Up to date", tooltip=None, offersCheck=True, banner=None)),
            ("announces a newer version", "Check for updates",
             dict(label="Update available", offersCheck=False, banner=f"Kestrune {RELEASE} is available.")),
        )
        SERVER.stop()
        try:
            driver = None
            for endpoint, action, expected in steps:
                if endpoint != "unreachable" and not SERVER.running:
                    SERVER.start()
                if endpoint == "announces the running version":
                    publish(payload, sign(payload, build_key(), CURRENT), CURRENT)
                elif endpoint == "announces a newer version":
                    publish(payload, sign(payload, build_key()))
                if action == "start":
                    driver = self.start(wait_for_offer=False)
                    # The check at start has been sent once the interface has painted and run its effects.
                    driver.run_async("const done = arguments[0];"
                                     "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 200)));")
                else:
                    self.click(driver, action)
                self.wait_views(driver, f"{action} while the endpoint {endpoint}", **expected)
            self.assertEqual(SERVER.requests, ["/launcher/latest.json"])
            self.close_window()
        finally:
            if not SERVER.running:
                SERVER.start()

    def test_two_checks_give_two_handles_and_a_closed_one_is_refused(self):
        payload = make_payload()
        publish(payload, sign(payload, build_key()))
        driver = self.start()
        # The interface's own handles are out of reach of page scripts (the bridge is frozen), so
        # the page does what the interface does: check, check again, release the first.
        answers = driver.run_async("""
            const done = arguments[0];
            const bridge = window.__KESTRUNE_BRIDGE__;
            const outcome = (call) => call.then((value) => ['ok', value], (error) => ['error', error]);
            // A header name with a blank is refused only after the handle was found.
            const probe = (rid) => outcome(bridge.invoke('plugin:updater|download',
                {rid, onEvent: bridge.channel(() => {}), headers: [['Bad Name', 'x']]}));
            (async () => {
              const first = await bridge.invoke('plugin:updater|check', {});
              const second = await bridge.invoke('plugin:updater|check', {});
              const closed = await outcome(bridge.invoke('plugin:resources|close', {rid: first.rid}));
              done({first: first.rid, second: second.rid, closed,
                    firstAgain: await probe(first.rid), secondAgain: await probe(second.rid),
                    closedAgain: await outcome(bridge.invoke('plugin:resources|close', {rid: first.rid}))});
            })().catch((error) => done({failed: String(error)}));
        """)
        self.assertNotIn("failed", answers)
        self.assertNotEqual(answers["first"], answers["second"])
        self.assertEqual(answers["closed"], ["ok", None])
        gone = f"The resource id {answers['first']} is invalid."
        self.assertEqual(answers["firstAgain"], ["error", gone])
        self.assertEqual(answers["closedAgain"], ["error", gone])
        self.assertEqual(answers["secondAgain"], ["error", "invalid HTTP header name"])
        # The interface's own offer is untouched by the page's handles.
        self.assertEqual(self.views(driver)["banner"], f"Kestrune {RELEASE} is available.")
        self.close_window()

    def test_install_through_handles(self):
        """download, then install: without restart the launcher still ends at the hand-off; a
        hand-off that fails keeps both handles until the page releases them."""
        cases = (
            # name, whether the ZIP holds an installer, what install answers
            ("hand-off without restart", True, None),
            ("archive without an installer", False, "binary for the current target not found in the archive"),
        )
        for name, with_installer, failure in cases:
            with self.subTest(name):
                self.fresh()
                payload = make_payload(with_installer)
                publish(payload, sign(payload, build_key()))
                driver = self.start()
                answer = driver.run_async("""
                    const [handsOff, done] = arguments;
                    const bridge = window.__KESTRUNE_BRIDGE__;
                    const outcome = (call) => call.then((value) => ['ok', value], (error) => ['error', error]);
                    (async () => {
                      const update = await bridge.invoke('plugin:updater|check', {});
                      const bytes = await bridge.invoke('plugin:updater|download',
                                                        {rid: update.rid, onEvent: bridge.channel(() => {})});
                      const install = () => bridge.invoke('plugin:updater|install',
                          {updateRid: update.rid, bytesRid: bytes, restartAfterInstall: false});
                      if (handsOff) {
                        // Sent once this script has answered: the launcher may end inside install.
                        setTimeout(install, 300);
                        done({});
                        return;
                      }
                      done({install: await outcome(install()), bytes,
                            release: await outcome(bridge.invoke('plugin:resources|close', {rid: bytes})),
                            update: await outcome(bridge.invoke('plugin:resources|close', {rid: update.rid}))});
                    })().catch((error) => done({failed: String(error)}));
                """, with_installer)
                self.assertNotIn("failed", answer)
                if failure is None:
                    self.assertEqual(self.launcher.process.wait(30), 0)
                    wait_for(lambda: not self.launcher.others_with_marker(), 30, what="the installer to end")
                    self.assertEqual([record["argv"] for record in read_records(self.record)], [["/P", "/UPDATE"]])
                    continue
                self.assertEqual(answer["install"], ["error", failure])
                self.assertEqual(answer["release"], ["ok", None])  # the bytes were still held
                self.assertEqual(answer["update"], ["ok", None])
                self.assertIsNone(self.launcher.process.poll())
                self.assertEqual(read_records(self.record), [])
                self.close_window()

    def test_restart_brings_the_launcher_back_with_its_arguments(self):
        payload = make_payload()
        publish(payload, sign(payload, build_key(), CURRENT), CURRENT)
        rows = (
            # name, the page that asks for the restart (None: the interface, once loaded)
            ("from the loaded interface", None),
            # A classic script in the head: it runs while the document is still being parsed.
            ("while a page is still loading", "kestrune://localhost/e2e/restart-while-loading.html"),
        )
        for name, page in rows:
            with self.subTest(name):
                self.fresh()
                driver = self.start(wait_for_offer=False)
                old_pid = self.launcher.process.pid
                if page is None:
                    # Sent a moment after this script returns, so the driver's answer is not cut off.
                    driver.run("setTimeout(() => window.__KESTRUNE_BRIDGE__.invoke('plugin:process|restart', {}), 300);")
                else:
                    try:
                        driver.navigate(page)
                    except (urllib.error.URLError, ConnectionError):
                        pass  # the launcher ends while the driver waits for the page
                self.assertEqual(self.launcher.process.wait(30), 0)
                relaunched = wait_for(self.launcher.others_with_marker, 30, what="the relaunched process")
                self.assertEqual(len(relaunched), 1)
                pid, argv = relaunched[0]
                self.assertNotEqual(pid, old_pid)
                self.assertEqual(argv, self.launcher.args)
                self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"), os.path.realpath(ARGS.binary))

                # The new process shows the interface in its window, and ends when that closes.
                self.launcher.driver.quit()
                self.launcher.driver = WebDriver(self.launcher.inspector_port)
                again = self.launcher.driver
                wait_for(lambda: again.run("return document.readyState") == "complete", 60, what="the new window")
                self.assertEqual(again.url(), LOCAL_INDEX)
                wait_for(lambda: again.run("return document.querySelector('.update-status') !== null"), 30,
                         what="the interface in the new window")
                found = wait_for(lambda: subprocess.run(
                    ["xdotool", "search", "--pid", str(pid), "--name", "^Kestrune$"],
                    env=dict(os.environ, DISPLAY=shell_e2e.DISPLAY), capture_output=True, text=True).stdout.split(),
                    30, what="the new window's id")
                subprocess.run([ARGS.close_window, found[-1]], env=dict(os.environ, DISPLAY=shell_e2e.DISPLAY),
                               check=True)
                wait_for(lambda: not pid_alive(pid), 30, what="the relaunched launcher to end")


UNREACHABLE_REASON = None


def main():
    global ARGS, WORK, SERVER, CA, UNREACHABLE_REASON, CURRENT, RELEASE
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--close-window", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--interface-text", required=True,
                        help="ui/src/update/text.ts built as a module for node (interface_text.mjs)")
    parser.add_argument("--current-version", required=True, help="the version the launcher was built as")
    ARGS, rest = parser.parse_known_args()
    CURRENT, RELEASE = ARGS.current_version, next_release(ARGS.current_version)
    for tool in ("Xvfb", "WebKitWebDriver", "xdotool", "openssl", "minisign", "node"):
        if not shutil.which(tool):
            sys.exit(f"update_e2e: {tool} is missing (scripts/install-deps installs it)")
    shell_e2e.ARGS = ARGS
    # libcurl's own words, with the time it tried.
    UNREACHABLE_REASON = re.compile(
        re.escape(f"error sending request for url (https://127.0.0.1:{ARGS.port}/launcher/latest.json): "
                  f"Failed to connect to 127.0.0.1 port {ARGS.port} after ") + r"\d+ ms: Couldn't connect to server")
    for name in PROXY_VARIABLES:
        os.environ.pop(name, None)
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="kestrune-update-e2e-"))
    # A private home keeps the web view's data store out of the user's.
    os.environ.update(HOME=str(WORK), XDG_DATA_HOME=f"{WORK}/data", XDG_CACHE_HOME=f"{WORK}/cache",
                      XDG_CONFIG_HOME=f"{WORK}/config")
    xvfb = None
    code = 1
    try:
        pki = make_pki(WORK / "pki", "Kestrune update test CA")
        CA = pki.ca
        SERVER = ReleaseServer(pki, ARGS.port)
        xvfb, shell_e2e.DISPLAY = shell_e2e.start_xvfb()
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
        code = 0 if program.result.wasSuccessful() else 1
    finally:
        if SERVER:
            SERVER.stop()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
