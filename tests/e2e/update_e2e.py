#!/usr/bin/env python3
"""End-to-end test of the whole update path with the real launcher.

The test build of the launcher asks a release server on 127.0.0.1 (HTTPS, with a certificate
from a CA made here and trusted through SSL_CERT_FILE) for its manifest, offers the release in
its banner, and on a click downloads the ZIP payload, proves it with the build tree's minisign
key and starts the installer inside it. That installer is a small native program that records
how it was started. The window, the driver and Xvfb come from shell_e2e.
"""
import argparse
import base64
import http.server
import io
import json
import os
import pathlib
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import zipfile
from unittest import mock

import shell_e2e
from shell_e2e import Launcher, WebDriverError, wait_for

ARGS = None
WORK = None  # the test's own scratch directory: PKI, keys, payloads, the launcher's TMPDIR
RELEASE = "0.2.0"
PROXY_VARIABLES = ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "http_proxy", "https_proxy",
                   "no_proxy")


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_pki(folder: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path, pathlib.Path]:
    """A CA and a server certificate for 127.0.0.1 signed by it: (CA, certificate, key)."""
    folder.mkdir()
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Kestrune update test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=folder)
    (folder / "server.ext").write_text("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                                       "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=folder)
    return folder / "ca.pem", folder / "server.pem", folder / "server.key"


def make_payload() -> bytes:
    """A ZIP archive with the recording installer at its top, executable as extracted."""
    program = pathlib.Path(ARGS.setup).read_bytes()
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("readme.txt", "Kestrune 0.2.0\n")
        entry = zipfile.ZipInfo("setup.exe", date_time=(2026, 12, 1, 0, 0, 0))
        entry.create_system = 3  # Unix, so the mode below is honoured
        entry.external_attr = 0o100755 << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(entry, program)
    return buffer.getvalue()


def sign(payload: bytes, secret_key: pathlib.Path, name: str) -> str:
    """Base64 of the minisign signature file, as a release manifest carries it."""
    target = WORK / name
    target.write_bytes(payload)
    run("minisign", "-S", "-s", str(secret_key), "-m", str(target), "-x", f"{target}.minisig",
        "-t", f"version:{RELEASE}")
    return base64.b64encode(pathlib.Path(f"{target}.minisig").read_bytes()).decode()


class ReleaseServer:
    """The release endpoint: serves what the current test put into `files`, over HTTPS."""

    def __init__(self, port: int, certificate: pathlib.Path, key: pathlib.Path):
        self.files = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                body = server.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.base = f"https://127.0.0.1:{port}"
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def publish(self, payload: bytes, signature: str):
        manifest = {
            "version": RELEASE,
            "notes": "Faster start-up and a new library view.",
            "pub_date": "2026-12-01T12:00:00Z",
            "platforms": {"windows-x86_64": {"url": f"{self.base}/update.zip", "signature": signature}},
        }
        self.files = {"/launcher/latest.json": json.dumps(manifest).encode(), "/update.zip": payload}
        self.requests.clear()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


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


class UpdateTest(unittest.TestCase):
    # A blank, a quote, a slash and a trailing backslash: each takes another turn of the
    # installer command line's quoting and must come back out of the split unchanged.
    LAUNCHER_ARGUMENTS = ("C:\\my dir\\", '--profile=Jo"e', "--url=/x")

    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(dir=WORK))
        self.temp = self.scratch / "tmp"
        self.temp.mkdir()
        self.record = self.scratch / "setup-record"
        self.launcher = None

    def tearDown(self):
        if self.launcher:
            self.launcher.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start(self):
        environment = {"TMPDIR": str(self.temp), "SSL_CERT_FILE": str(CA), "KESTRUNE_E2E_SETUP_RECORD": str(self.record)}
        with mock.patch.dict(os.environ, environment):
            self.launcher = Launcher(*self.LAUNCHER_ARGUMENTS)
        driver = self.launcher.connect()
        wait_for(lambda: driver.run("const s = document.querySelector('.update-banner span');"
                                    "return s ? s.textContent : null;") == f"Kestrune {RELEASE} is available.",
                 60, what="the update banner")
        return driver

    def click_update(self, driver):
        found = driver.command("POST", "/element", {
            "using": "xpath",
            "value": "//div[contains(@class, 'update-banner')]//button[normalize-space() = 'Update and restart']"})
        element = next(iter(found.values()))
        try:
            driver.command("POST", f"/element/{element}/click", {})
        except (WebDriverError, urllib.error.URLError, ConnectionError):
            pass  # the launcher may end before the driver answers; its exit code is what counts

    def work_directories(self):
        return [entry for entry in self.temp.iterdir() if entry.name.startswith("Kestrune-")]

    def test_update_and_restart_hands_the_verified_payload_to_its_installer_and_ends(self):
        payload = make_payload()
        SERVER.publish(payload, sign(payload, pathlib.Path(ARGS.secret_key), "update.zip"))
        driver = self.start()
        # The snapshot shows the last painted frame, which may still lack the new banner.
        driver.run_async("const done = arguments[0];"
                         "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(done)));")
        picture = driver.command("GET", "/screenshot")
        pathlib.Path(ARGS.screenshot).write_bytes(base64.b64decode(picture))
        launcher_cwd = os.readlink(f"/proc/{self.launcher.process.pid}/cwd")

        self.click_update(driver)
        try:
            code = self.launcher.process.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("the launcher runs on; its banner reads: " +
                      str(driver.run("const b = document.querySelector('.update-banner');"
                                     "return b ? b.textContent : null;")))
        self.assertEqual(code, 0)
        # The installer lives on in a session of its own; once it has ended its record is whole.
        wait_for(lambda: not self.launcher.others_with_marker(), 30, what="the installer to end")

        self.assertEqual(SERVER.requests, ["/launcher/latest.json", "/update.zip"])
        records = read_records(self.record)
        self.assertEqual(len(records), 1, records)
        launcher_arguments = [self.launcher.marker, *self.LAUNCHER_ARGUMENTS]
        self.assertEqual(records[0]["argv"], ["/P", "/UPDATE", "/R", "/ARGS", *launcher_arguments])
        self.assertEqual(records[0]["cwd"], launcher_cwd)  # started with no working directory of its own

        work = self.work_directories()
        self.assertEqual(len(work), 1, work)
        self.assertRegex(work[0].name, rf"^Kestrune-{re.escape(RELEASE)}-updater-[A-Za-z0-9]{{6}}$")
        self.assertEqual(sorted(entry.name for entry in work[0].iterdir()), ["readme.txt", "setup.exe"])

    def test_payload_signed_with_another_key_is_refused_and_the_launcher_runs_on(self):
        other = WORK / "other-key"
        if not other.exists():
            other.mkdir()
            run("minisign", "-G", "-W", "-p", "other.pub", "-s", "other.key", cwd=other)
        payload = make_payload()
        SERVER.publish(payload, sign(payload, other / "other.key", "foreign.zip"))
        driver = self.start()

        self.click_update(driver)
        shown = wait_for(lambda: driver.run("const s = document.querySelector('.update-banner.error span');"
                                            "return s ? s.textContent : null;"), 60, what="the error banner")
        self.assertEqual(shown, "The update could not be installed. Your current version still works. Reason: "
                                "The signature was created with a different key than the one provided.")
        self.assertEqual(SERVER.requests, ["/launcher/latest.json", "/update.zip"])
        self.assertIsNone(self.launcher.process.poll())
        self.assertEqual(read_records(self.record), [])
        self.assertEqual(self.work_directories(), [])  # nothing unproven reaches the disk

        window = self.launcher.window_id()
        subprocess.run([ARGS.close_window, window], env=dict(os.environ, DISPLAY=shell_e2e.DISPLAY), check=True)
        self.assertEqual(self.launcher.process.wait(30), 0)


def main():
    global ARGS, WORK, SERVER, CA
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--close-window", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--screenshot", required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("Xvfb", "WebKitWebDriver", "xdotool", "openssl", "minisign"):
        if not shutil.which(tool):
            sys.exit(f"update_e2e: {tool} is missing (scripts/install-deps installs it)")
    shell_e2e.ARGS = ARGS
    for name in PROXY_VARIABLES:
        os.environ.pop(name, None)
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="kestrune-update-e2e-"))
    # A private home keeps the web view's data store out of the user's.
    os.environ.update(HOME=str(WORK), XDG_DATA_HOME=f"{WORK}/data", XDG_CACHE_HOME=f"{WORK}/cache",
                      XDG_CONFIG_HOME=f"{WORK}/config")
    xvfb = None
    try:
        CA, certificate, key = make_pki(WORK / "pki")
        SERVER = ReleaseServer(ARGS.port, certificate, key)
        xvfb, shell_e2e.DISPLAY = shell_e2e.start_xvfb()
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
        code = 0 if program.result.wasSuccessful() else 1
    finally:
        if SERVER:
            SERVER.close()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
