#!/usr/bin/env python3
"""End-to-end tests of the launcher's window shell.

Starts its own Xvfb on a free display, runs the test build of the launcher as a child
(so its exit code is ours to read) with WebKit's automation server on a loopback port, and
drives the real window through WebKitWebDriver attached to it. Everything network-facing
stays on 127.0.0.1.
"""
import argparse
import http.server
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from xvfb import start_xvfb  # noqa: E402  (tests/support: shared with the demo and the benchmarks)

ARGS = None
DISPLAY = None
LOCAL_INDEX = "kestrune://localhost/index.html"
ENTER, TAB = "\ue007", "\ue004"  # WebDriver's key codes


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port: int) -> bool:
    """Whether something accepts connections on the loopback port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def wait_for(condition, timeout=30.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


class WebDriver:
    """The few W3C WebDriver commands these tests need, over plain HTTP."""

    def __init__(self, target_port: int, browser_name: str | None = "Kestrune"):
        # A session asked for before the program's inspector listens can hang instead of failing
        # (seen with a relaunched launcher on a loaded machine).
        wait_for(lambda: listening(target_port), 60, what="the program's inspector port")
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", f"--target=127.0.0.1:{target_port}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self._ready, 20, what="WebKitWebDriver")
        wanted = {"browserName": browser_name} if browser_name else {}
        session = self.request("POST", "/session", {"capabilities": {"alwaysMatch": wanted}})
        self.session = session["sessionId"]
        self.capabilities = session["capabilities"]

    def _ready(self):
        try:
            self.request("GET", "/status")
            return True
        except (urllib.error.URLError, ConnectionError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return json.loads(answer.read() or b"null")["value"]
        except urllib.error.HTTPError as error:
            raise WebDriverError(json.loads(error.read())["value"]) from None

    def command(self, method, path, body=None, timeout=60):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def run(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def url(self):
        return self.command("GET", "/url")

    def press(self, *keys):
        """Presses keys one after another on whatever holds the focus, as a keyboard does."""
        steps = [step for key in keys for step in ({"type": "keyDown", "value": key}, {"type": "keyUp", "value": key})]
        self.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def navigate(self, url):
        try:
            self.command("POST", "/url", {"url": url}, timeout=30)
        except WebDriverError:
            pass  # a refused navigation may end in an error; where the view is afterwards is what counts

    def invoke(self, command, args=None):
        """Calls the bridge from the page; returns ("ok", value) or ("error", text)."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__KESTRUNE_BRIDGE__.invoke(arguments[0], arguments[1])"
            ".then((value) => done(['ok', value]), (error) => done(['error', error]));",
            command, {} if args is None else args)

    def quit(self):
        try:
            self.request("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class WebDriverError(Exception):
    pass


class Launcher:
    """One launcher process, started by the test, with automation on a loopback port."""

    def __init__(self, *extra_args):
        self.inspector_port = free_port()
        self.marker = f"--e2e-run={uuid.uuid4()}"
        self.args = [ARGS.binary, self.marker, *extra_args]
        env = dict(os.environ, DISPLAY=DISPLAY, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector_port}")
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(self.args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.driver = None

    def connect(self):
        self.driver = WebDriver(self.inspector_port)
        wait_for(lambda: self.driver.run("return document.readyState") == "complete", 60, what="the index document")
        return self.driver

    def window_id(self):
        found = wait_for(lambda: subprocess.run(["xdotool", "search", "--pid", str(self.process.pid), "--name", "^Kestrune$"],
                                                env=dict(os.environ, DISPLAY=DISPLAY), capture_output=True,
                                                text=True).stdout.split(), 30, what="the launcher's window")
        return found[-1]

    def others_with_marker(self):
        """Processes, other than this one, started with this launcher's marker argument."""
        found = []
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == self.process.pid:
                continue
            try:
                argv = (entry / "cmdline").read_bytes().split(b"\0")[:-1]
            except OSError:
                continue
            if self.marker.encode() in argv:
                found.append((int(entry.name), [part.decode() for part in argv]))
        return found

    def stop(self):
        if self.driver:
            self.driver.quit()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for pid, _ in self.others_with_marker():
            os.kill(pid, signal.SIGTERM)


class RemotePages:
    """A loopback web server that records every request it gets."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = (b"<!doctype html><title>remote</title><script>"
                        b"window.remoteSawBridge = typeof window.__KESTRUNE_BRIDGE__;</script>")
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.launcher = None

    def tearDown(self):
        if self.launcher:
            self.launcher.stop()

    def start(self, *extra_args):
        self.launcher = Launcher(*extra_args)
        return self.launcher.connect()

    def test_window_opens_titled_sized_and_shows_the_interface(self):
        driver = self.start()
        window = self.launcher.window_id()
        x_env = dict(os.environ, DISPLAY=DISPLAY)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], env=x_env, capture_output=True,
                                  text=True).stdout
        self.assertIn("Geometry: 1280x800", geometry)
        self.assertIn("Position: 320,140", geometry)  # centred on the 1920x1080 screen
        hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], env=x_env, capture_output=True,
                               text=True).stdout
        self.assertIn("minimum size: 960 by 600", hints)
        icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=x_env, capture_output=True,
                              text=True).stdout
        self.assertIn("Icon (128 x 128)", icon.split("\n", 1)[0])  # the brand icon compiled in

        # The window keeps the configured title whatever the document calls itself.
        wait_for(lambda: driver.run("return document.title.endsWith(' | Kestrune')"), 30, what="the page title")
        name = subprocess.run(["xdotool", "getwindowname", window], env=x_env, capture_output=True, text=True).stdout
        self.assertEqual(name.strip(), "Kestrune")

        self.assertEqual(driver.url(), LOCAL_INDEX)
        state = driver.run("return [window.innerWidth, window.innerHeight, window.__KESTRUNE_SHELL__,"
                           " typeof window.__KESTRUNE_BRIDGE__.invoke]")
        self.assertEqual(state, [1280, 800, True, "function"])
        # The interface really rendered: the module script and the stylesheet both loaded.
        wait_for(lambda: driver.run("return document.querySelector('#root').childElementCount > 0"), 30,
                 what="the interface to render")
        # The build's version reaches the interface's footer and the program's automation identity.
        footer = driver.run("return document.querySelector('footer').firstElementChild.textContent")
        self.assertEqual(footer, f"Kestrune v{ARGS.current_version}")
        # WebKit writes the automation version from three numbers, and may leave out trailing zeros.
        reported = [int(part) for part in driver.capabilities["browserVersion"].split(".")]
        self.assertEqual(reported + [0] * (3 - len(reported)), [int(part) for part in ARGS.current_version.split(".")])
        font = driver.run("return getComputedStyle(document.body).fontFamily")
        self.assertIn("Poppins", font)
        policy = driver.run_async(
            "const done = arguments[0];"
            "fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')), (e) => done(String(e)));")
        self.assertTrue(policy.startswith("default-src 'self'; script-src 'self' 'sha256-"), policy)
        # The path reaches the asset rules still encoded: %2E is decoded there, not lost here.
        svg = driver.run_async(
            "const done = arguments[0];"
            "fetch('/favicon%2Esvg').then((r) => done([r.headers.get('content-type'),"
            " r.headers.get('content-security-policy')]), (e) => done(String(e)));")
        self.assertEqual(svg, ["image/svg+xml", None])
        time.sleep(1)  # let the fonts settle before the picture
        subprocess.run(["import", "-window", "root", ARGS.screenshot], env=x_env, check=True)

    def test_policy_blocks_inline_script_and_style_attributes(self):
        driver = self.start()
        driver.navigate("kestrune://localhost/e2e/policy.html")
        wait_for(lambda: driver.run("return document.documentElement.dataset.probeDone") == "yes", 30,
                 what="the probe document")
        result = driver.run(
            "const d = document.documentElement.dataset;"
            "return {inline: d.inlineScript || null, attribute: d.attributeScript || null,"
            " evaluated: d.evalScript || null, color: getComputedStyle(document.getElementById('styled')).color,"
            " violations: window.policyViolations, shell: window.__KESTRUNE_SHELL__ === true};")
        self.assertIsNone(result["inline"])
        self.assertIsNone(result["attribute"])
        self.assertIsNone(result["evaluated"])
        self.assertNotEqual(result["color"], "rgb(255, 0, 0)")
        self.assertTrue(any(v.startswith("script-src") for v in result["violations"]), result["violations"])
        self.assertTrue(any(v.startswith("style-src") for v in result["violations"]), result["violations"])
        self.assertTrue(result["shell"])  # a document of the interface's origin keeps the bridge

    def test_bridge_answers_permitted_commands_and_refuses_exit(self):
        driver = self.start()
        self.assertEqual(driver.invoke("plugin:resources|close", {"rid": 7}),
                         ["error", "The resource id 7 is invalid."])
        self.assertEqual(driver.invoke("plugin:resources|close", {}),
                         ["error", "command close missing required key rid"])
        self.assertEqual(driver.invoke("plugin:process|exit", {"code": 3}),
                         ["error", "Command plugin:process|exit not allowed by ACL"])
        self.assertEqual(driver.invoke("plugin:resources|close", {"rid": "__CHANNEL__:1"}),
                         ["error", "invalid args `rid` for command `close`: expected an unsigned 32-bit integer, "
                                   "found string \"__CHANNEL__:1\""])
        self.assertEqual(driver.invoke("plugin:resources|close", [7]),
                         ["error", "command close expects an object of arguments, found an array"])
        # Megabytes through the real transport: refused whole, and the host lives on.
        big = driver.run_async(
            "const done = arguments[0];"
            "window.__KESTRUNE_BRIDGE__.invoke('plugin:resources|close', {rid: 1, pad: 'x'.repeat(5 << 20)})"
            ".then(() => done('answered'), (error) => done(error));")
        self.assertRegex(big, r"^bridge message of \d+ bytes exceeds the limit of 4194304 bytes$")
        self.assertIsNone(self.launcher.process.poll())
        # The page half puts channel messages back in order, whatever order they come in.
        order = driver.run(
            "const got = []; const ref = window.__KESTRUNE_BRIDGE__.channel((m) => got.push(m));"
            "const id = Number(ref.split(':')[1]);"
            "window.__KESTRUNE_BRIDGE__.__deliver([[id, 2, 'c'], [id, 0, 'a'], [id + 1000, 0, 'x'], [id, 1, 'b']]);"
            "return [ref.startsWith('__CHANNEL__:'), got];")
        self.assertEqual(order, [True, ["a", "b", "c"]])

    def test_remote_pages_never_get_in_or_reach_the_host(self):
        driver = self.start()
        remote = RemotePages()
        try:
            driver.command("POST", "/timeouts", {"pageLoad": 5000})
            for url in (f"{remote.url}/top.html", "data:text/html,<p>data</p>", "about:blank"):
                driver.navigate(url)
                self.assertEqual(driver.url(), LOCAL_INDEX, url)
            # The page itself cannot take the view elsewhere, open a window or frame a remote page.
            driver.run(f"window.open('{remote.url}/popup.html');"
                       f"const frame = document.createElement('iframe'); frame.src = '{remote.url}/frame.html';"
                       "document.body.appendChild(frame);"
                       f"window.location.href = '{remote.url}/assigned.html';")
            time.sleep(3)
            self.assertEqual(driver.url(), LOCAL_INDEX)
            self.assertEqual(remote.requests, [])
            self.assertEqual(driver.run("return window.__KESTRUNE_SHELL__"), True)
        finally:
            remote.close()

    def test_focus_waits_on_the_footer_status_after_check_for_updates(self):
        driver = self.start()
        # This build's endpoint refuses at once: the start-up check ends quietly, offering a manual one.
        wait_for(lambda: driver.run("return !!document.querySelector('.update-status button')"), 30,
                 what="Check for updates")
        driver.run("document.querySelector('.update-status button').focus()")
        driver.press(ENTER)
        # The pressed button goes away while the check runs; WebKit would drop the focus to the body.
        wait_for(lambda: driver.run("return document.querySelector('.update-status [role=status]').textContent")
                 == "Could not check for updates", 30, what="the failed check")
        focus = driver.run("const at = document.activeElement;"
                           "return [at.getAttribute('role'), at.textContent, !!at.closest('footer')]")
        self.assertEqual(focus, ["status", "Could not check for updates", True])
        driver.press(TAB)
        self.assertEqual(driver.run("return document.activeElement.textContent"), "Check for updates")

    def test_closing_the_window_ends_the_process_with_zero(self):
        self.start()
        window = self.launcher.window_id()
        subprocess.run([ARGS.close_window, window], env=dict(os.environ, DISPLAY=DISPLAY), check=True)
        self.assertEqual(self.launcher.process.wait(30), 0)

    def test_start_without_a_display_fails_with_101_and_one_line(self):
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([ARGS.binary], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 101)
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertTrue(lines[0].startswith("error while running Kestrune: "), lines[0])


def main():
    global ARGS, DISPLAY
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--close-window", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--current-version", required=True, help="the version the launcher was built as")
    ARGS, rest = parser.parse_known_args()
    for tool in ("Xvfb", "WebKitWebDriver", "xdotool", "xprop", "import"):
        if not shutil.which(tool):
            sys.exit(f"shell_e2e: {tool} is missing (scripts/install-deps installs it)")
    xvfb, DISPLAY = start_xvfb()
    # A private home keeps the web view's data store out of the user's.
    home = tempfile.mkdtemp(prefix="kestrune-e2e-")
    os.environ.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                      XDG_CONFIG_HOME=f"{home}/config")
    try:
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
        code = 0 if program.result.wasSuccessful() else 1
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
