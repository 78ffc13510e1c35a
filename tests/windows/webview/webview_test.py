#!/usr/bin/env python3
"""The Windows program itself under wine, with the real interface in a real Chromium.

kestrune.exe runs with the WebView2 stand-in beside it as WebView2Loader.dll; the stand-in hands
every call of the program to relay.mjs, which drives Debian's chromium, and raises the page's
events in the program. So the window, the serving of the interface, the bridge over
chrome.webview, the channels and the update road are the program's own code; what the stand-in
cannot prove is the real runtime's own behaviour (its process model and timing).

The programs are test builds of the launcher: a loopback release endpoint (a server this test
runs) and a key made for the build tree, as this version and as the next one.
"""
import argparse
import hashlib
import http.server
import json
import pathlib
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "road"))
sys.path.insert(0, str(HERE.parents[1] / "support"))
import installers  # noqa: E402
from release_fixtures import KeyPair, ReleaseServer, make_pki  # noqa: E402
from wine_desktop import Desktop  # noqa: E402

ARGS = None
DESKTOP: Desktop = None
RELAY = None
SERVER = None
ELSEWHERE = None  # a plain HTTP server of another origin: nothing may ever reach it
REPORT = []
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune"
FORBIDDEN = "Command plugin:process|exit not allowed by ACL"


def wait_until(condition, seconds: float, what: str):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"{what} did not happen within {seconds} s")


def sha256(path: pathlib.Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


class Relay:
    """relay.mjs: its events, and commands to the page of a program."""

    def __init__(self, script: pathlib.Path, log: pathlib.Path):
        self.log_path = log
        self.log = open(log, "wb")
        self.process = subprocess.Popen(["node", str(script)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log)
        self.events = []
        self.replies = {}
        self.changed = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        self.port = self.wait_for(lambda e: e["event"] == "listening", 60, "the relay's start")["port"]

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line)
            with self.changed:
                if event["event"] == "reply":
                    self.replies[event["id"]] = event
                else:
                    self.events.append(event)
                self.changed.notify_all()
        # Node ends this way on an exception nothing caught: what it wrote says which.
        code = self.process.wait()
        stderr = self.log_path.read_text(errors="replace").strip().splitlines()[-15:]
        ended = f"its output closed, exit status {code}" + (": " + " | ".join(stderr) if stderr else "")
        with self.changed:
            self.events.append({"event": "relay-ended", "message": ended})
            self.changed.notify_all()

    def _failure(self):
        for event in self.events:
            if event["event"] in ("error", "relay-ended"):
                return f"the relay ended: {event['message']}"
        return None

    def wait_for(self, predicate, seconds: float, what: str, start: int = 0) -> dict:
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for event in self.events[start:]:
                    if predicate(event):
                        return event
                if failure := self._failure():
                    raise AssertionError(f"{what}: {failure}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{what} did not happen within {seconds} s")
                self.changed.wait(left)

    def mark(self) -> int:
        with self.changed:
            return len(self.events)

    def of(self, kind: str, connection: int | None = None, start: int = 0) -> list[dict]:
        with self.changed:
            return [e for e in self.events[start:] if e["event"] == kind
                    and (connection is None or e.get("connection") == connection)]

    def command(self, cmd: str, seconds: float = 30, **fields):
        with self.changed:
            id_ = self.next_id
            self.next_id += 1
        self.process.stdin.write((json.dumps({"id": id_, "cmd": cmd, **fields}) + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + seconds
        with self.changed:
            while id_ not in self.replies:
                if failure := self._failure():
                    raise AssertionError(f"{cmd}: {failure}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"the relay did not answer {cmd} within {seconds} s")
                self.changed.wait(left)
            reply = self.replies.pop(id_)
        if "error" in reply:
            raise AssertionError(f"{cmd} failed in the page: {reply['error']}")
        return reply["value"]

    def evaluate(self, expression: str, **fields):
        return self.command("evaluate", expression=expression, **fields)

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


class Elsewhere:
    """Another origin on loopback; the test asserts that no request ever reached it."""

    def __init__(self):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<script>chrome.webview.postMessage('{\"id\":1,\"cmd\":\"plugin:process|restart\"}')</script>")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Launcher:
    """One start of a kestrune.exe: its process, its relay connection and page."""

    def __init__(self, program: pathlib.Path, arguments: list[str], output: pathlib.Path):
        self.mark = RELAY.mark()
        self.arguments = arguments
        self.process = DESKTOP.start(program, *arguments, environment=environment(), output=output)
        self.output = output
        self.hello = RELAY.wait_for(lambda e: e["event"] == "hello", 90, f"{program.name}'s web view", self.mark)
        self.connection = self.hello["connection"]

    @classmethod
    def adopt(cls, hello: dict, earlier: "Launcher") -> "Launcher":
        """The program another one started (the installer's restart): known by its greeting."""
        launcher = cls.__new__(cls)
        launcher.mark, launcher.process, launcher.arguments = earlier.mark, earlier.process, earlier.arguments
        launcher.hello, launcher.connection = hello, hello["connection"]
        return launcher

    def wait_for_text(self, text: str, seconds: float = 60) -> str:
        return RELAY.command("waitForText", seconds + 5, text=text, timeout=int(seconds * 1000),
                             connection=self.connection)

    def evaluate(self, expression: str):
        return RELAY.evaluate(expression, connection=self.connection)

    def of(self, kind: str) -> list[dict]:
        return RELAY.of(kind, self.connection)

    def wait_for_end(self, seconds: float = 60) -> int:
        code = self.process.wait(seconds)
        RELAY.wait_for(lambda e: e["event"] == "ended" and e["connection"] == self.connection, 30,
                       "the end of the program's connection", self.mark)
        return code

    def stop(self):
        if self.process.poll() is None:
            DESKTOP.run(ARGS.probe, "close")
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def environment() -> dict:
    return {"KESTRUNE_WEBVIEW2_RELAY": f"127.0.0.1:{RELAY.port}", "SSL_CERT_FILE": r"C:\webview\ca.pem"}


def probe(*arguments) -> dict:
    result = DESKTOP.run(ARGS.probe, *arguments)
    if result.returncode != 0:
        raise AssertionError(f"window_probe {' '.join(arguments)}: {result.stderr}")
    return json.loads(result.stdout) if result.stdout.strip() else {}


def window_icon(title: str) -> tuple[int, int, int]:
    """The first image of the X window's _NET_WM_ICON: width, height and its distinct pixels."""
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=DESKTOP.environment,
                           capture_output=True, text=True)
    windows = found.stdout.split()
    if not windows:
        raise AssertionError(f"no X window is titled {title!r}")
    shown = subprocess.run(["xprop", "-id", windows[0], "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                           env=DESKTOP.environment, capture_output=True, text=True).stdout
    if "=" not in shown:
        return 0, 0, 0
    values = [int(value) for value in shown.split("=", 1)[1].replace(",", " ").split()]
    width, height = values[0], values[1]
    return width, height, len(set(values[2:2 + width * height]))


def sign(path: pathlib.Path, version: str) -> str:
    """Base64 of the signature by the build tree's key, which the programs were built with."""
    return KeyPair.of_secret(ARGS.secret_key).sign(path, version)


def setUpModule():
    global DESKTOP, RELAY, SERVER, ELSEWHERE
    work = pathlib.Path(ARGS.work)
    prefix = work / "wine-prefix"
    for entry in work.iterdir() if work.is_dir() else []:
        if entry != prefix:
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    work.mkdir(parents=True, exist_ok=True)
    pki = make_pki(work / "pki", "Kestrune window test CA", "localhost")
    started = time.monotonic()
    # Room for the 1280×800 window and its frame.
    DESKTOP = Desktop(prefix, pathlib.Path(ARGS.wine_session), pathlib.Path(ARGS.window_text), screen="1600x1000x24")
    REPORT.append(f"wine session start: {time.monotonic() - started:.1f} s")
    shared = DESKTOP.unix_path(r"C:\webview")
    shared.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(pki.ca, shared / "ca.pem")
    RELAY = Relay(pathlib.Path(ARGS.relay), work / "relay-stderr.txt")
    # The compiled-in endpoint, https://localhost:PORT/launcher/latest.json. Paced paths go out in
    # 64 KiB pieces, 50 ms apart: the banner's percentage can be seen rising.
    SERVER = ReleaseServer(pki, ARGS.port, piece=65536, pause=0.05)
    ELSEWHERE = Elsewhere()


def tearDownModule():
    for part in (SERVER, ELSEWHERE, RELAY, DESKTOP):
        if part:
            part.close()
    summary = "\n".join(REPORT)
    print("\n" + summary)
    (pathlib.Path(ARGS.work) / "webview-report.txt").write_text(summary + "\n")


def portable_copy(program: pathlib.Path, name: str) -> pathlib.Path:
    """kestrune.exe with the stand-in beside it, in a folder of the prefix's C: drive."""
    folder = DESKTOP.unix_path(rf"C:\webview\{name}")
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    shutil.copyfile(program, folder / "kestrune.exe")
    shutil.copyfile(ARGS.standin, folder / "WebView2Loader.dll")
    return folder / "kestrune.exe"


class TheWindow(unittest.TestCase):
    """Start-up, the bridge and the window of one program, with no update on offer."""

    @classmethod
    def setUpClass(cls):
        SERVER.publish(ARGS.current_version)
        cls.program = portable_copy(pathlib.Path(ARGS.current), "portable")
        started = time.monotonic()
        cls.launcher = Launcher(cls.program, ["--profile", "my file"], pathlib.Path(ARGS.work) / "window-output.txt")
        cls.launcher.wait_for_text("Brackenmoor", 90)
        REPORT.append(f"start to the interface rendered: {time.monotonic() - started:.1f} s")

    @classmethod
    def tearDownClass(cls):
        cls.launcher.stop()

    def test_1_the_interface_is_served_and_rendered(self):
        launcher = self.launcher
        screenshot = pathlib.Path(ARGS.screenshots) / "windows-webview-home.png"
        screenshot.parent.mkdir(parents=True, exist_ok=True)
        RELAY.command("screenshot", path=str(screenshot), connection=launcher.connection)
        REPORT.append(f"screenshot of the interface as the Windows program served it: {screenshot}")
        self.assertEqual(launcher.hello["arguments"][1:], ["--profile", "my file"])
        self.assertEqual(launcher.evaluate("location.origin"), "http://kestrune.localhost")
        self.assertEqual(launcher.evaluate("document.querySelector('h1')?.textContent"), "Brackenmoor")

        served = launcher.of("served")
        kinds = {pathlib.PurePosixPath(e["uri"].split("?")[0]).suffix or ".html": e for e in served}
        self.assertTrue({".html", ".js", ".css", ".woff2", ".svg"} <= set(kinds), sorted(kinds))
        expected_types = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                          ".woff2": "font/woff2", ".svg": "image/svg+xml"}
        for event in served:
            suffix = pathlib.PurePosixPath(event["uri"]).suffix or ".html"
            with self.subTest(uri=event["uri"]):
                self.assertEqual(event["status"], 200)
                self.assertTrue(event["headers"]["Content-Type"].startswith(expected_types[suffix]), event["headers"])
                self.assertGreater(event["length"], 0)
        document = kinds[".html"]["headers"]
        self.assertIn("script-src", document["Content-Security-Policy"])
        self.assertIn("'sha256-", document["Content-Security-Policy"])
        self.assertEqual(launcher.of("violation"), [])
        self.assertEqual(launcher.of("pageerror"), [])

        # The page's update check was answered: this version is the newest on offer.
        launcher.wait_for_text("Up to date")
        self.assertIn(f"Kestrune v{ARGS.current_version}", launcher.evaluate("document.body.innerText"))

        settings = {e["name"]: e["value"] for e in launcher.of("setting")}
        self.assertEqual(settings["AreHostObjectsAllowed"], False)
        self.assertEqual(settings["AreDevToolsEnabled"], False)
        self.assertEqual(settings["IsWebMessageEnabled"], True)
        self.assertEqual([e["uri"] for e in launcher.of("filter")], ["http://kestrune.localhost/*"])

        window = probe("info")
        self.assertEqual(window["title"], "Kestrune")
        self.assertEqual(window["client"], [1280, 800])
        self.assertTrue(window["visible"])
        # The icon as the desktop gets it (wine hands WM_SETICON's icon to X as _NET_WM_ICON):
        # the program's own artwork, not an empty or one-colour square.
        width, height, colours = window_icon("Kestrune")
        self.assertGreaterEqual(min(width, height), 32)
        self.assertGreater(colours, 16)
        REPORT.append(f"window icon: {width}×{height}, {colours} distinct pixels")
        bounds = launcher.of("bounds")[-1]
        self.assertEqual([bounds["width"], bounds["height"]], [1280, 800])

    def test_2_the_bridge_admits_only_what_it_should(self):
        launcher = self.launcher
        self.assertEqual(launcher.evaluate(
            "window.__KESTRUNE_BRIDGE__.invoke('plugin:process|exit', {code: 3}).then(() => 'resolved', String)"),
            FORBIDDEN)

        # A navigation of the page, a frame and a new window towards another origin: all refused,
        # and nothing reaches that origin.
        mark = RELAY.mark()
        launcher.evaluate(f"location.href = '{ELSEWHERE.origin}/page'; 'asked'")
        event = RELAY.wait_for(lambda e: e["event"] == "navigationStarting" and ELSEWHERE.origin in e["uri"], 20,
                               "the navigation's start", mark)
        self.assertEqual((event["frame"], event["cancel"]), (False, True))
        # A frame of another origin: the page's policy refuses it before the program is asked.
        add_frame = ("(() => {{ const frame = document.createElement('iframe'); frame.src = '{}';"
                     " document.body.append(frame); return 'added'; }})()")
        launcher.evaluate(add_frame.format(f"{ELSEWHERE.origin}/frame"))
        event = RELAY.wait_for(lambda e: e["event"] == "violation", 20, "the policy's refusal", mark)
        self.assertEqual(event["directive"], "frame-src")
        # A frame of the interface's origin reaches the program's frame handler, which lets it
        # through (the handler that refused the page's navigation above, registered for frames
        # too; Chromium enforces the policy's frame-src on every frame navigation, so a frame
        # never gets to ask for another origin, and the interface's document refuses to be
        # framed at all: frame-ancestors 'none').
        launcher.evaluate(add_frame.format("/"))
        event = RELAY.wait_for(lambda e: e["event"] == "navigationStarting" and e["frame"], 20,
                               "the local frame's navigation", mark)
        self.assertEqual((event["uri"], event["cancel"]), ("http://kestrune.localhost/", False))
        launcher.evaluate(f"window.open('{ELSEWHERE.origin}/popup'); 'asked'")
        event = RELAY.wait_for(lambda e: e["event"] == "newWindow", 20, "the new window's request", mark)
        self.assertTrue(event["handled"])
        time.sleep(1)  # what a refused navigation would have fetched by now
        self.assertEqual(ELSEWHERE.requests, [])
        self.assertEqual(launcher.evaluate("location.origin"), "http://kestrune.localhost")

    def test_3_answers_go_only_to_the_document_that_asked(self):
        launcher = self.launcher
        # The manifest comes slowly, so the first document is replaced before its answer is ready.
        SERVER.paced = {ReleaseServer.MANIFEST}
        self.addCleanup(setattr, SERVER, "paced", set())
        SERVER.files[ReleaseServer.MANIFEST] += b" " * (65536 * 40)  # 40 pieces: two seconds
        self.addCleanup(SERVER.publish, ARGS.current_version)
        mark = RELAY.mark()
        launcher.evaluate("void window.__KESTRUNE_BRIDGE__.invoke('plugin:updater|check', {}); 'asked'")
        wait_until(lambda: len(SERVER.requests) >= 1, 20, "the first document's check")
        launcher.evaluate("location.reload(); 'reloading'")
        loaded = RELAY.wait_for(lambda e: e["event"] == "contentLoading" and e["connection"] == launcher.connection,
                                30, "the new document", mark)
        launcher.wait_for_text("Up to date", 40)
        time.sleep(3)  # the first document's answer is ready by now
        posts = [json.loads(e["json"]) for e in RELAY.of("post", launcher.connection, mark)
                 if e["document"] == loaded["document"] and "id" in json.loads(e["json"])]
        self.assertEqual([post["id"] for post in posts], [1], posts)

    def test_4_the_window_resizes_and_holds_its_least_size(self):
        launcher = self.launcher
        mark = RELAY.mark()
        window = probe("resize", "1100", "760")
        RELAY.wait_for(lambda e: e["event"] == "bounds" and [e["width"], e["height"]] == window["client"], 20,
                       f"bounds of {window['client']}", mark)
        wait_until(lambda: launcher.evaluate("[innerWidth, innerHeight]") == window["client"], 20,
                   "the page taking the window's size")
        smallest = probe("resize", "300", "200")
        self.assertEqual(smallest["client"], [960, 600])

    def test_5_closing_the_window_ends_the_program(self):
        launcher = self.launcher
        probe("close")
        self.assertEqual(launcher.wait_for_end(), 0)
        self.assertTrue(launcher.of("close"), "the web view was never closed")
        live = launcher.of("ended")[-1]["live"]
        created = launcher.of("objects")[-1]["created"]
        REPORT.append(f"stand-in objects at exit: {live} alive of {created} handed out")
        self.assertEqual(live, 0)
        self.assertEqual(RELAY.of("wrongThread"), [], "WebView2 was called from another thread than the window's")


class SilentPeers(unittest.TestCase):
    """Neither half waits for ever: a relay that is not there or says nothing ends the program."""

    def run_against(self, address: str) -> tuple[int, str, float]:
        program = portable_copy(pathlib.Path(ARGS.current), "silent")
        output = pathlib.Path(ARGS.work) / "silent-output.txt"
        started = time.monotonic()
        process = DESKTOP.start(program, environment={**environment(), "KESTRUNE_WEBVIEW2_RELAY": address},
                                output=output)
        code = process.wait(60)
        return code, output.read_text(errors="replace"), time.monotonic() - started

    def test_a_relay_that_never_answers(self):
        with socket.socket() as mute:
            mute.bind(("127.0.0.1", 0))
            mute.listen()
            code, output, seconds = self.run_against(f"127.0.0.1:{mute.getsockname()[1]}")
        self.assertEqual(code, 3, output)
        self.assertIn("the relay was silent for 10 s", output)
        REPORT.append(f"a mute relay ends the program after {seconds:.1f} s")

    def test_no_relay_at_the_address(self):
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            port = closed.getsockname()[1]
        code, output, seconds = self.run_against(f"127.0.0.1:{port}")
        self.assertEqual(code, 101, output)
        self.assertIn("Failed to setup app: the web view's environment could not be created", output)
        REPORT.append(f"no relay: start-up fails after {seconds:.1f} s: {output.strip()}")


class TheUpdateRoad(unittest.TestCase):
    """An installation made by the real installer, updated through the interface."""

    @classmethod
    def setUpClass(cls):
        releases = pathlib.Path(ARGS.work) / "releases"
        script, standin = pathlib.Path(ARGS.installer_script), pathlib.Path(ARGS.standin)
        cls.old_setup = installers.build_nsis(script, ARGS.current_version, pathlib.Path(ARGS.current), standin,
                                              releases / f"Kestrune_{ARGS.current_version}_x64-setup.exe")
        cls.new_setup = installers.build_nsis(script, ARGS.next_version, pathlib.Path(ARGS.next), standin,
                                              releases / f"Kestrune_{ARGS.next_version}_x64-setup.exe")
        cls.folder_windows = DESKTOP.local_app_data + r"\Programs\Kestrune"
        cls.folder = DESKTOP.unix_path(cls.folder_windows)
        cls.output = pathlib.Path(ARGS.work) / "road-output.txt"

    def setUp(self):
        self.launchers = []
        shutil.rmtree(self.folder, ignore_errors=True)
        DESKTOP.delete_registry_key(UNINSTALL_KEY)
        self.assertEqual(DESKTOP.start(self.old_setup, "/S").wait(120), 0)
        self.program = self.folder / "kestrune.exe"
        self.assertTrue(self.program.is_file())

    def tearDown(self):
        for launcher in self.launchers:
            launcher.stop()
        # A case that failed halfway may leave an installer running or a program it started:
        # the next case begins with neither.
        deadline = time.monotonic() + 60
        while DESKTOP.window_texts("Kestrune") != [] and time.monotonic() < deadline:
            DESKTOP.run(ARGS.probe, "close")
            time.sleep(0.5)

    def start(self, arguments: list[str]) -> Launcher:
        launcher = Launcher(self.program, arguments, self.output)
        self.launchers.append(launcher)
        return launcher

    def publish(self, tamper: bool = False):
        name = self.new_setup.name
        payload = self.new_setup.read_bytes()
        signature = sign(self.new_setup, ARGS.next_version)
        if tamper:
            payload = payload[:-1] + bytes([payload[-1] ^ 0xFF])
        SERVER.publish(ARGS.next_version, name, payload, signature, paced=True)

    def update_and_watch(self, launcher: Launcher) -> list[int]:
        """Clicks "Update and restart" and the banner's percentages seen until the program ends
        or the banner shows a failure."""
        launcher.wait_for_text(f"Kestrune {ARGS.next_version} is available.")
        RELAY.command("click", name="Update and restart", connection=launcher.connection)
        seen = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and launcher.process.poll() is None:
            try:
                # The banner's visible text (its region also speaks a coarser percentage, hidden).
                text = launcher.evaluate("document.querySelector('.update-banner > span')?.innerText ?? ''")
            except AssertionError:
                break  # the page went away with the program
            for word in text.split():
                if word.endswith("%") and word[:-1].isdigit() and (not seen or seen[-1] != int(word[:-1])):
                    seen.append(int(word[:-1]))
            if "signature" in text.lower():
                break
            time.sleep(0.05)
        return seen

    def test_an_update_through_the_interface_restarts_the_new_version_with_the_arguments(self):
        self.publish()
        arguments = ["--profile", "my file", "--page=/updates"]
        started = time.monotonic()
        launcher = self.start(arguments)
        percentages = self.update_and_watch(launcher)
        self.assertTrue(percentages, "no percentage was shown")
        self.assertEqual(percentages, sorted(percentages))
        self.assertEqual(launcher.wait_for_end(60), 0)
        # The hand-off closed the window before it ended the program: every object let go.
        self.assertEqual(launcher.of("ended")[-1]["live"], 0)
        new = Launcher.adopt(RELAY.wait_for(lambda e: e["event"] == "hello" and e["connection"] > launcher.connection,
                                            120, "the new program's start", launcher.mark), launcher)
        self.launchers.append(new)
        text = new.wait_for_text("Up to date", 90)
        elapsed = time.monotonic() - started
        self.assertIn(f"Kestrune v{ARGS.next_version}", text)
        self.assertEqual(new.hello["arguments"][1:], arguments)
        self.assertEqual(new.hello["program"], self.folder_windows + r"\kestrune.exe")
        self.assertEqual(DESKTOP.registry_values(UNINSTALL_KEY)["DisplayVersion"], ARGS.next_version)
        self.assertEqual(sha256(self.program), sha256(pathlib.Path(ARGS.next)))
        REPORT.append(f"road through the interface: {elapsed:.1f} s; percentages seen {percentages}; "
                      f"{ARGS.current_version} -> {ARGS.next_version}; the new program's command line: "
                      f"{new.hello['commandLine']}")
        # The new program is still the one on the screen; close it as a person would.
        probe("close")
        wait_until(lambda: RELAY.of("ended", new.connection), 60, "the new program's end")

    def test_a_tampered_release_is_refused_and_nothing_is_started(self):
        self.publish(tamper=True)
        before = sha256(self.program)
        launcher = self.start([])
        self.update_and_watch(launcher)
        launcher.wait_for_text("The signature verification failed", 60)
        time.sleep(2)
        self.assertIsNone(launcher.process.poll(), "the launcher ended")
        self.assertEqual([e for e in RELAY.of("hello") if e["connection"] > launcher.connection], [])
        self.assertEqual(sha256(self.program), before)
        self.assertEqual(DESKTOP.registry_values(UNINSTALL_KEY)["DisplayVersion"], ARGS.current_version)

    def test_restart_brings_the_program_back_with_its_arguments(self):
        SERVER.publish(ARGS.current_version)
        arguments = ["--profile", "my file"]
        launcher = self.start(arguments)
        launcher.wait_for_text("Up to date", 90)
        launcher.evaluate("void window.__KESTRUNE_BRIDGE__.invoke('plugin:process|restart', {}); 'asked'")
        self.assertEqual(launcher.wait_for_end(60), 0)
        hello = RELAY.wait_for(lambda e: e["event"] == "hello" and e["connection"] > launcher.connection, 120,
                               "the restarted program", launcher.mark)
        self.assertEqual(hello["arguments"][1:], arguments)
        self.assertEqual(hello["program"], self.folder_windows + r"\kestrune.exe")
        RELAY.command("waitForText", 95, text="Up to date", timeout=90000, connection=hello["connection"])
        probe("close")
        wait_until(lambda: RELAY.of("ended", hello["connection"]), 60, "the restarted program's end")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("current", "next", "standin", "probe", "window-text", "current-version", "next-version",
                 "secret-key", "installer-script", "relay", "wine-session", "work", "screenshots"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--port", type=int, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
