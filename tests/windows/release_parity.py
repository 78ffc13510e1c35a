#!/usr/bin/env python3
"""kestrune-release.exe under wine says, byte for byte, what the Linux tool says.

One release server on the Linux side: HTTPS on 127.0.0.1 with a certificate for DNS:localhost
from a CA made here by openssl, trusted by both tools through SSL_CERT_FILE, and addressed as
https://localhost:PORT (wine's Schannel matches no IP address in a certificate). Each case of the
table runs once with each tool, each time in a fresh scratch folder of its own holding the case's
files under relative names; standard output, standard error and the exit code must be the same
bytes on both sides and what the case expects, and so must the files the case writes.

The proxy cases put a tunnelling proxy on 127.0.0.1 between tool and server: the Windows tool
finds it in the user's Internet Options (set in the prefix's registry for the run, as WinHTTP
reads them), the Linux tool in HTTPS_PROXY; the proxy must see the tunnel, or none when the
bypass list names the server.

A second server holds a certificate from another CA: both tools must refuse it. Wine's Schannel
checks no certificate by itself, so under wine only the check that libcurl makes with the file
SSL_CERT_FILE names stands between the tool and any server; this case shows that it is made.

The signing cases sign at a fixed time (SOURCE_DATE_EPOCH) with keys minisign made, one of them
encrypted: both tools must write the bytes minisign writes for the same trusted comment, and the
`release` case the same folder, file for file.

    release_parity.py --linux-tool PATH --windows-tool PATH --wine-run PATH --wine-prefix PATH
                      --run-with-temp PATH

Boot the prefix first (scripts/windows/wine-session start PREFIX): a cold prefix makes every
Windows run slow.
"""
import argparse
import base64
import dataclasses
import hashlib
import json
import os
import pathlib
import select
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from release_fixtures import KeyPair, ReleaseServer, make_key_pair, make_pki  # noqa: E402
from versions import next_release  # noqa: E402

# The build's version (--current-version) and the release both tools are shown; set by main().
CURRENT = None
RELEASE = None
NOTES = "Bridges and boats"
PUB_DATE = "2026-12-01T10:00:00Z"
# Folders for the files and TEMP of the cases about names: blanks, and letters that UTF-8 and
# the Windows ANSI code page (1252 here, as wine sets it up) write differently; the second
# holds letters that code page does not have at all.
FOLDER = "Prüfung mit Leerzeichen"
FAR_FOLDER = "Δοκιμή με κενά"
NON_ASCII_NOTES = "Brücken und Boote"

# The installer goes out in pieces of this size with a pause before each, so that each client
# reads one piece at a time and reports one progress line per piece. Sent at once, the lines
# differ: curl's OpenSSL backend hands over one TLS record per read (4096 bytes each), its
# Schannel backend decrypts every record already received until curl's 16 KiB buffer is full.
# A piece stays below a TLS record's 16 KiB.
PIECE = 4096
PAUSE = 0.15
INSTALLER = b"MZ" + b"".join(hashlib.sha256(str(n).encode()).digest() for n in range(4 * PIECE // 32 + 40))
TAMPERED = INSTALLER[:-1] + bytes([INSTALLER[-1] ^ 1])
# An installer that takes far longer to arrive than any case waits: one to interrupt.
LONG = INSTALLER * 60
EARLIER = b"MZ an earlier download"

# What the signing cases sign at: signatures and manifests state this time (SOURCE_DATE_EPOCH),
# so both tools write the same bytes.
EPOCH = 1797523726
PASSWORD = "Brücken ✓"
BASE_URL = "https://downloads.example.net/launcher"

PROXY_VARIABLES = ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "http_proxy", "https_proxy",
                   "no_proxy")


class Keys:
    """The release key pair and another one without a password, and a third with PASSWORD, from
    the release fixtures; signatures as files and as Base64."""

    def __init__(self, folder: pathlib.Path):
        self.folder = folder
        self.pairs = {name: make_key_pair(folder, name) for name in ("release", "other")}
        self.pairs["locked"] = make_key_pair(folder, "locked", PASSWORD)
        self.pubkey = self.pairs["release"].public_base64()
        self.count = 0

    def key_id(self, name: str) -> str:
        return self.pairs[name].key_id()

    def key_file(self, name: str) -> bytes:
        return (self.folder / name).read_bytes()

    def minisign_signature(self, payload: bytes, key: str, comment: str) -> bytes:
        """What minisign writes for `payload` with this trusted comment: what the tools must write too."""
        return self.pairs[key].sign_file(self.payload_file(payload), comment=comment).read_bytes()

    def signature_file(self, payload: bytes, key: str, versioned: bool = True) -> bytes:
        """The .minisig file of `payload` for RELEASE; unversioned, minisign's own comment, which names
        no version."""
        return self.pairs[key].sign_file(self.payload_file(payload), RELEASE if versioned else None).read_bytes()

    def payload_file(self, payload: bytes) -> pathlib.Path:
        self.count += 1
        target = self.folder / f"payload-{self.count}"
        target.write_bytes(payload)
        return target


class TunnelProxy:
    """An HTTP proxy that only tunnels (CONNECT) to loopback ports, writing down each target."""

    def __init__(self):
        self.seen: list[str] = []
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                head = b""
                while b"\r\n\r\n" not in head:
                    data = self.request.recv(4096)
                    if not data:
                        return
                    head += data
                method, target = head.split(b" ", 2)[:2]
                host, _, port = target.decode().rpartition(":")
                if method != b"CONNECT" or host not in ("localhost", "127.0.0.1"):
                    self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                    return
                proxy.seen.append(target.decode())
                with socket.create_connection(("127.0.0.1", int(port))) as upstream:
                    self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    ends = [self.request, upstream]
                    while True:
                        for end in select.select(ends, [], [], 30)[0]:
                            data = end.recv(65536)
                            if not data:
                                return
                            (upstream if end is self.request else self.request).sendall(data)

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.address = f"127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


INTERNET_OPTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def connection_settings(proxy: str, bypass: str) -> bytes:
    """The Internet Options' DefaultConnectionSettings value: a fixed proxy and its bypass list."""
    fixed_proxy = 2 | 1  # a proxy, and direct for what the bypass list names
    return (struct.pack("<III", 0x46, 1, fixed_proxy) + struct.pack("<I", len(proxy)) + proxy.encode()
            + struct.pack("<I", len(bypass)) + bypass.encode() + struct.pack("<I", 0) + bytes(32))


@dataclasses.dataclass
class Begins:
    """An expected text given by its beginning: for texts the case does not own (the usage)."""
    text: str


@dataclasses.dataclass
class Case:
    name: str
    args: list[str]
    code: int
    out: str | Begins
    err: str | Begins = ""
    files: dict[str, bytes] = dataclasses.field(default_factory=dict)  # laid into the scratch folder first
    written: dict[str, bytes | None] = dataclasses.field(default_factory=dict)  # afterwards; None: absent
    temp: str | None = None  # a folder of the scratch folder that TEMP (TMPDIR) names; left as it was found
    # False only where the text comes from the TLS library, which differs by design (OpenSSL on
    # Linux, Schannel on Windows): then each side must meet the expectation on its own.
    same_err: bool = True
    # The system's proxy is the test proxy, with this bypass list; `proxied` is what the proxy
    # must then see (the tunnels asked for).
    proxy: bool = False
    bypass: str = ""
    proxied: list[str] = dataclasses.field(default_factory=list)
    # Interrupted as by Ctrl-C in a terminal once the first bytes are in the file beside the
    # output; then only what the case leaves in its folder is compared (the output printed so far
    # and the exit status are the interruption's).
    interrupted: bool = False
    env: dict[str, str] = dataclasses.field(default_factory=dict)  # more environment, for both tools


@dataclasses.dataclass
class Outcome:
    code: int
    out: bytes
    err: bytes
    files: dict[str, bytes | None]
    left_behind: list[str]
    proxied: list[str]


def manifest_document(url: str, signature: str, version: str | None = None, notes: str = NOTES) -> dict:
    return {"version": version or RELEASE, "notes": notes, "pub_date": PUB_DATE,
            "platforms": {"windows-x86_64": {"url": url, "signature": signature}}}


def compact(document) -> str:
    """JSON as the tool writes a document it keeps: members in ascending order, no blanks, UTF-8."""
    return json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def progress(length: int, then: str) -> str:
    """The download's progress lines for a body of `length` bytes sent in PIECEs, then `then`."""
    pieces = [min(PIECE, length - start) for start in range(0, length, PIECE)]
    lines = [f'{{"event":"Started","data":{{"contentLength":{length}}}}}']
    lines += [f'{{"event":"Progress","data":{{"chunkLength":{size}}}}}' for size in pieces]
    lines += ['{"event":"Finished"}']
    return "".join(line + "\n" for line in lines) + then


def build_cases(server: ReleaseServer, stranger: ReleaseServer, keys: Keys) -> list[Case]:
    good_sig = keys.signature_file(INSTALLER, "release")
    other_sig = keys.signature_file(INSTALLER, "other")
    unversioned_sig = keys.signature_file(INSTALLER, "release", versioned=False)
    good = base64.b64encode(good_sig).decode()
    other = base64.b64encode(other_sig).decode()
    installer_url = f"{server.base}/files/setup.exe"

    update = manifest_document(installer_url, good)
    refused = {"version": RELEASE, "platforms": {"windows-x86_64": {"url": installer_url}}}
    server.files = {
        "/update/latest.json": json.dumps(update).encode(),
        "/current/latest.json": json.dumps(manifest_document(installer_url, good, version=CURRENT)).encode(),
        "/not-json/latest.json": b"{not json",
        "/refused/latest.json": json.dumps(refused).encode(),
        "/tampered/latest.json": json.dumps(manifest_document(f"{server.base}/files/tampered.exe", good)).encode(),
        "/other-key/latest.json": json.dumps(manifest_document(installer_url, other)).encode(),
        "/files/setup.exe": INSTALLER,
        "/files/tampered.exe": TAMPERED,
        "/long/latest.json": json.dumps(manifest_document(f"{server.base}/files/long.exe", good)).encode(),
        "/files/long.exe": LONG,
    }
    server.paced = {"/files/setup.exe", "/files/tampered.exe", "/files/long.exe"}
    stranger.files = {"/update/latest.json": server.files["/update/latest.json"]}

    def check(endpoint: str) -> list[str]:
        return ["check", "--endpoint", f"{server.base}{endpoint}", "--current-version", CURRENT]

    def download(endpoint: str, output: str) -> list[str]:
        return ["download", "--endpoint", f"{server.base}{endpoint}", "--current-version", CURRENT,
                "--pubkey", keys.pubkey, "--output", output]

    def verify(signature: str, file: str) -> list[str]:
        return ["verify", "--pubkey", keys.pubkey, "--signature", signature, "--version", RELEASE, file]

    def manifest(signature_file: str, *flags: str, notes: str = NOTES) -> list[str]:
        return ["manifest", "--version", RELEASE, "--notes", notes, "--pub-date", PUB_DATE, "--pubkey", keys.pubkey,
                *flags, "--platform", f"windows-x86_64={installer_url}={signature_file}"]

    def made(signature: bytes, notes: str = NOTES) -> str:
        return json.dumps(manifest_document(installer_url, base64.b64encode(signature).decode(), notes=notes),
                          indent=2, ensure_ascii=False) + "\n"

    def unversioned(signature_file: str, allowed: bool) -> str:
        installer = signature_file.removesuffix(".minisig")
        return (f"{'warning' if allowed else 'error'}: `{signature_file}` does not name the version it was signed "
                "for; launchers built with requireSignedVersion refuse it. Sign with the version in the trusted "
                f"comment:\n  minisign -S -s SECRET_KEY -t 'version:{RELEASE}' -m {installer}\n"
                + ("" if allowed else "(or pass --allow-unversioned to publish it all the same)\n"))

    # The check writes its members in this order, and only rawJson sorted.
    offered = (f'{{"currentVersion":"{CURRENT}","version":"{RELEASE}","date":"{PUB_DATE}",'
               f'"body":{json.dumps(NOTES)},"rawJson":{compact(update)}}}')
    refusal = "missing field `signature`\n"
    not_verified = "The signature verification failed\n"
    other_key = "The signature was created with a different key than the one provided\n"
    installer_files = {"setup.exe": INSTALLER, "setup.exe.minisig": good_sig}
    in_folder = f"{FOLDER}/"
    folder_notes_manifest = manifest_document(installer_url, good, notes=NON_ASCII_NOTES)

    epoch = {"SOURCE_DATE_EPOCH": str(EPOCH)}
    comment = f"timestamp:{EPOCH}\tfile:setup.exe\thashed\tversion:{RELEASE}"
    locked_sig = keys.minisign_signature(INSTALLER, "locked", comment)
    release_sig = keys.minisign_signature(INSTALLER, "release", comment)
    locked = {"locked.key": keys.key_file("locked.key"), "setup.exe": INSTALLER}
    plain_key = keys.key_file("release.key")

    def sign(*options: str) -> list[str]:
        return ["sign", "--version", RELEASE, *options, "setup.exe"]

    def release(*options: str, version: str = RELEASE, pubkey: str = keys.pubkey) -> list[str]:
        return ["release", "--version", version, "--current-version", CURRENT, "--notes", NOTES, "--key",
                "release.key", "--pubkey", pubkey, "--base-url", BASE_URL, "--output", "upload", *options]

    released_manifest = json.dumps({
        "version": RELEASE, "notes": NOTES,
        "pub_date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(EPOCH)),
        "platforms": {key: {"url": f"{BASE_URL}/setup.exe", "signature": base64.b64encode(release_sig).decode()}
                      for key in ("windows-x86_64-nsis", "windows-x86_64")}}, indent=2, ensure_ascii=False) + "\n"
    release_files = {"release.key": plain_key, "setup.exe": INSTALLER}
    wrong_password = "wrong password for `locked.key` (or the file has been altered)\n"

    return [
        Case("check: an update is offered", check("/update/latest.json"), 0, offered + "\n"),
        Case("check: no newer release", check("/current/latest.json"), 0, "null\n"),
        Case("check: 404 at the endpoint", check("/missing/latest.json"), 1, "",
             "Could not fetch a valid release JSON from the remote\n"),
        Case("check: the endpoint's body is not JSON", check("/not-json/latest.json"), 1, "",
             "error decoding response body\n"),
        Case("check: a manifest the launcher refuses", check("/refused/latest.json"), 1, "", refusal),
        Case("check: a server certificate from a CA that SSL_CERT_FILE does not name",
             ["check", "--endpoint", f"{stranger.base}/update/latest.json", "--current-version", CURRENT], 1, "",
             Begins(f"error sending request for url ({stranger.base}/update/latest.json): "), same_err=False),

        Case("download: proven, with every progress line", download("/update/latest.json", "setup.exe"), 0,
             progress(len(INSTALLER), "ok\n"), written={"setup.exe": INSTALLER}),
        Case("download: a tampered installer", download("/tampered/latest.json", "setup.exe"), 1,
             progress(len(TAMPERED), ""), not_verified, written={"setup.exe": None}),
        Case("download: a signature from another key", download("/other-key/latest.json", "setup.exe"), 1,
             progress(len(INSTALLER), ""), other_key, written={"setup.exe": None}),
        Case("download over an earlier file: proven", download("/update/latest.json", "setup.exe"), 0,
             progress(len(INSTALLER), "ok\n"), files={"setup.exe": EARLIER}, written={"setup.exe": INSTALLER}),
        Case("download over an earlier file: tampered", download("/tampered/latest.json", "setup.exe"), 1,
             progress(len(TAMPERED), ""), not_verified, files={"setup.exe": EARLIER}, written={"setup.exe": EARLIER}),
        Case("download interrupted by Ctrl-C", download("/long/latest.json", "setup.exe"), 0, "",
             written={"setup.exe": None}, interrupted=True),
        Case("download over an earlier file interrupted by Ctrl-C", download("/long/latest.json", "setup.exe"), 0, "",
             files={"setup.exe": EARLIER}, written={"setup.exe": EARLIER}, interrupted=True),

        Case("verify: the installer", verify(good, "setup.exe"), 0, "ok\n", files={"setup.exe": INSTALLER}),
        Case("verify: a tampered installer", verify(good, "setup.exe"), 1, "", not_verified,
             files={"setup.exe": TAMPERED}),
        Case("verify: a signature from another key", verify(other, "setup.exe"), 1, "", other_key,
             files={"setup.exe": INSTALLER}),

        Case("lint: a good manifest", ["lint", "latest.json"], 0, compact(update) + "\n",
             files={"latest.json": json.dumps(update, indent=4).encode()}),
        Case("lint: a manifest the launcher refuses", ["lint", "latest.json"], 1, "", refusal,
             files={"latest.json": json.dumps(refused).encode()}),

        Case("manifest: proven against --pubkey", manifest("setup.exe.minisig"), 0, made(good_sig),
             files=installer_files),
        Case("manifest: a signature that names no version", manifest("setup.exe.minisig"), 1, "",
             unversioned("setup.exe.minisig", allowed=False),
             files={"setup.exe": INSTALLER, "setup.exe.minisig": unversioned_sig}),
        Case("manifest: a signature that names no version, allowed",
             manifest("setup.exe.minisig", "--allow-unversioned"), 0, made(unversioned_sig),
             unversioned("setup.exe.minisig", allowed=True),
             files={"setup.exe": INSTALLER, "setup.exe.minisig": unversioned_sig}),
        Case("manifest: a signature from another key", manifest("setup.exe.minisig"), 1, "",
             f"`setup.exe.minisig`: {other_key}", files={"setup.exe": INSTALLER, "setup.exe.minisig": other_sig}),

        Case("a wrong command line", ["verify", "--signature", good, "setup.exe"], 2, "",
             "kestrune-release verify: --signature and --version are required\n"
             "(kestrune-release --help lists the options)\n"),
        Case("an unknown command", ["publish"], 2, "",
             Begins("kestrune-release: unknown command `publish`\n\nusage: kestrune-release COMMAND [OPTIONS]\n")),

        Case("check through the system's proxy", check("/update/latest.json"), 0, offered + "\n",
             proxy=True, proxied=[server.base.removeprefix("https://")]),
        Case("check past the system's proxy: its bypass list names the server", check("/update/latest.json"), 0,
             offered + "\n", proxy=True, bypass="localhost"),

        # Names that are not ASCII, with blanks, in file arguments, in the output and in TEMP.
        Case(f"{FOLDER}: download", download("/update/latest.json", f"{in_folder}setup.exe"), 0,
             progress(len(INSTALLER), "ok\n"), written={f"{in_folder}setup.exe": INSTALLER}, temp=FOLDER),
        Case(f"{FOLDER}: verify", verify(good, f"{in_folder}setup.exe"), 0, "ok\n",
             files={f"{in_folder}setup.exe": INSTALLER}, temp=FOLDER),
        Case(f"{FOLDER}: lint", ["lint", f"{in_folder}latest.json"], 0, compact(folder_notes_manifest) + "\n",
             files={f"{in_folder}latest.json": json.dumps(folder_notes_manifest).encode()}, temp=FOLDER),
        Case(f"{FOLDER}: manifest, the warning names the file",
             manifest(f"{in_folder}setup.exe.minisig", "--allow-unversioned"), 0, made(unversioned_sig),
             unversioned(f"{in_folder}setup.exe.minisig", allowed=True),
             files={f"{in_folder}setup.exe": INSTALLER, f"{in_folder}setup.exe.minisig": unversioned_sig},
             temp=FOLDER),
        Case(f"manifest: notes \"{NON_ASCII_NOTES}\"", manifest("setup.exe.minisig", notes=NON_ASCII_NOTES), 0,
             made(good_sig, notes=NON_ASCII_NOTES), files=installer_files),
        Case(f"{FAR_FOLDER}: download", download("/update/latest.json", f"{FAR_FOLDER}/setup.exe"), 0,
             progress(len(INSTALLER), "ok\n"), written={f"{FAR_FOLDER}/setup.exe": INSTALLER}, temp=FAR_FOLDER),

        # Signing: what minisign writes, from an encrypted key whose password comes from a file or
        # a variable; the refusals write nothing.
        Case("sign: the password from a file", sign("--key", "locked.key", "--password-file", "password"), 0,
             f"signed `setup.exe` for version {RELEASE} with key id {keys.key_id('locked')}\n", env=epoch,
             files={**locked, "password": f"{PASSWORD}\n".encode()}, written={"setup.exe.minisig": locked_sig}),
        Case("sign: the password from a variable", sign("--key", "locked.key", "--password-env", "RELEASE_PASSWORD"), 0,
             f"signed `setup.exe` for version {RELEASE} with key id {keys.key_id('locked')}\n",
             env={**epoch, "RELEASE_PASSWORD": PASSWORD}, files=locked, written={"setup.exe.minisig": locked_sig}),
        Case("sign: a wrong password", sign("--key", "locked.key", "--password-env", "RELEASE_PASSWORD"), 1, "",
             wrong_password, env={"RELEASE_PASSWORD": "not it"}, files=locked, written={"setup.exe.minisig": None}),
        Case("sign: a key file cut short", sign("--key", "release.key"), 1, "",
             "`release.key` is not a minisign secret key (its key line holds 75 bytes instead of 158: cut short or "
             "altered)\n",
             files={"release.key": plain_key[:plain_key.index(b"\n") + 101] + b"\n", "setup.exe": INSTALLER},
             written={"setup.exe.minisig": None}),
        Case("sign: an installer that is not there", sign("--key", "release.key"), 1, "",
             "cannot read `setup.exe`: No such file or directory\n", files={"release.key": plain_key},
             written={"setup.exe.minisig": None}),

        # The release folder: exactly what to upload, the same bytes from both tools.
        Case("release: proven", release("--platform", "windows-x86_64-nsis=setup.exe",
                                        "--platform", "windows-x86_64=setup.exe"), 0,
             "".join(f"{key} {BASE_URL}/setup.exe proven for {RELEASE}\n"
                     for key in ("windows-x86_64-nsis", "windows-x86_64")) + "ok\n",
             env=epoch, files=release_files,
             written={"upload/setup.exe": INSTALLER, "upload/setup.exe.minisig": release_sig,
                      "upload/latest.json": released_manifest.encode()}),
        Case("release: not newer", release("--platform", "windows-x86_64=setup.exe", version=CURRENT), 1, "",
             f"launchers at {CURRENT} are never offered {CURRENT}: it is not newer\n", files=release_files,
             written={"upload/latest.json": None}),
        Case("release: not an installer", release("--platform", "windows-x86_64=notes.txt"), 1, "",
             "`notes.txt` is not an NSIS or MSI installer or a ZIP archive, so a launcher would refuse it "
             "(invalid updater binary format)\n", files={**release_files, "notes.txt": b"notes"},
             written={"upload/latest.json": None}),
        Case("release: a public key of another pair",
             release("--platform", "windows-x86_64=setup.exe",
                     pubkey=base64.b64encode(keys.key_file("other.pub")).decode()), 1, "",
             f"the secret key `release.key` (key id {keys.key_id('release')}) is not the pair of the public key "
             f"launchers verify with (key id {keys.key_id('other')})\n", files=release_files,
             written={"upload/latest.json": None}),
    ]


class Runner:
    """Runs a case with one tool in a fresh scratch folder and collects what it printed and wrote."""

    def __init__(self, args, work: pathlib.Path, ca: pathlib.Path, proxy: TunnelProxy):
        self.args = args
        self.proxy = proxy
        self.work = work
        self.ca = ca
        self.runs = 0
        environment = {name: value for name, value in os.environ.items() if name not in PROXY_VARIABLES}
        # Wine reads the command line and the environment in the Unix locale's encoding; UTF-8 is
        # what reaches a Windows program as the Unicode it would get on Windows.
        environment.update(LC_ALL="C.UTF-8", LANG="C.UTF-8")
        self.environment = environment

    def windows_path(self, path: pathlib.Path) -> str:
        """The path as the Windows program names it: wine maps drive Z: to the Unix root."""
        return "Z:" + str(path.resolve()).replace("/", "\\")

    def run(self, case: Case, side: str) -> Outcome:
        self.runs += 1
        scratch = self.work / f"{self.runs:02d}-{side}"
        scratch.mkdir()
        for name, body in case.files.items():
            (scratch / name).parent.mkdir(parents=True, exist_ok=True)
            (scratch / name).write_bytes(body)
            if name.endswith(".key"):
                (scratch / name).chmod(0o600)  # as kept; the Linux tool warns about any other
        environment = dict(self.environment)
        environment.update(case.env)
        temp = None
        if case.temp:
            temp = scratch / case.temp
            temp.mkdir(parents=True, exist_ok=True)
        if case.proxy and side == "linux":
            environment["HTTPS_PROXY"] = f"http://{self.proxy.address}"
            environment["NO_PROXY"] = case.bypass
        elif case.proxy:
            self.set_internet_options(connection_settings(self.proxy.address, case.bypass))
        self.proxy.seen.clear()
        if side == "linux":
            environment["SSL_CERT_FILE"] = str(self.ca)
            if temp:
                environment["TMPDIR"] = str(temp)
            command = [self.args.linux_tool, *case.args]
        else:
            environment["SSL_CERT_FILE"] = self.windows_path(self.ca)
            if temp:
                command = [self.args.wine_run, self.args.wine_prefix, self.args.run_with_temp,
                           self.windows_path(temp), self.windows_path(pathlib.Path(self.args.windows_tool)),
                           *case.args]
            else:
                command = [self.args.wine_run, self.args.wine_prefix, self.args.windows_tool, *case.args]
        try:
            code, out, err = (self.interrupt(command, scratch, environment) if case.interrupted else
                              self.run_to_end(command, scratch, environment))
        finally:
            if case.proxy and side == "windows":
                self.set_internet_options(None)
        proxied = list(self.proxy.seen)
        files = {name: (scratch / name).read_bytes() if (scratch / name).exists() else None for name in case.written}
        # Anything but the case's own files, in TEMP or beside an output, was left behind.
        left = sorted(path.relative_to(scratch).as_posix() for path in scratch.rglob("*") if path.is_file())
        left = [name for name in left if name not in case.files and name not in case.written]
        shutil.rmtree(scratch)
        return Outcome(code, out, err, files, left, proxied)

    @staticmethod
    def run_to_end(command: list[str], scratch: pathlib.Path, environment: dict) -> tuple[int, bytes, bytes]:
        try:
            done = subprocess.run(command, cwd=scratch, env=environment, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
            return done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as expired:
            return -1, expired.stdout or b"", (expired.stderr or b"") + b"\n[no end after 120 s]"

    @staticmethod
    def interrupt(command: list[str], scratch: pathlib.Path, environment: dict) -> tuple[int, bytes, bytes]:
        """Runs the tool in a process group of its own and, once a file with ".part" in its name
        holds bytes, sends SIGINT to the group, as a terminal does on Ctrl-C (wine hands it to a
        Windows program as CTRL_C_EVENT)."""
        process = subprocess.Popen(command, cwd=scratch, env=environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and process.poll() is None:
            if any(".part" in path.name and path.stat().st_size > 0 for path in scratch.rglob("*") if path.is_file()):
                break
            time.sleep(0.02)
        else:
            process.kill()
            out, err = process.communicate()
            return -1, out, err + b"\n[ended or timed out before any bytes were written]"
        os.killpg(process.pid, signal.SIGINT)
        try:
            out, err = process.communicate(timeout=60)
            return process.returncode, out, err
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            return -1, out, err + b"\n[no end within 60 s of the interrupt]"

    def set_internet_options(self, settings: bytes | None):
        """Sets (or, with None, removes) the prefix user's Internet Options connection settings."""
        change = (["add", INTERNET_OPTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", settings.hex(),
                   "/f"] if settings is not None else ["delete", INTERNET_OPTIONS, "/v", "DefaultConnectionSettings", "/f"])
        subprocess.run([self.args.wine_run, self.args.wine_prefix, "reg", *change], check=settings is not None,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def shown(data: bytes, limit: int = 400) -> str:
    text = repr(data)
    return text if len(text) <= limit else text[:limit] + f"... ({len(data)} bytes)"


def first_difference(a: bytes, b: bytes) -> str:
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"first difference at byte {at}: linux {shown(a[at:at + 40])}, windows {shown(b[at:at + 40])}"


def problems_of(case: Case, linux: Outcome, windows: Outcome) -> list[str]:
    if case.interrupted:
        problems = [f"{side}: {outcome.err.decode(errors='replace').strip()}"
                    for side, outcome in (("linux", linux), ("windows", windows)) if outcome.code == -1]
        return problems + written_problems(case, linux, windows)
    problems = []
    compared = [("standard output", linux.out, windows.out)]
    if case.same_err:
        compared.append(("standard error", linux.err, windows.err))
    for what, left, right in compared:
        if left != right:
            problems.append(f"{what} differs; {first_difference(left, right)}\n"
                            f"      linux:   {shown(left)}\n      windows: {shown(right)}")
    if linux.code != windows.code:
        problems.append(f"exit code differs: linux {linux.code}, windows {windows.code}")

    # Where the bytes must agree, the expectation is checked on the Linux side: where Windows
    # differs, the lines above say how.
    if case.same_err:
        same = (linux.code, linux.out, linux.err) == (windows.code, windows.out, windows.err)
        expected_of = [("both" if same else "linux", linux)]
    else:
        expected_of = [("linux", linux), ("windows", windows)]
    for side, outcome in expected_of:
        if outcome.code != case.code:
            problems.append(f"{side}: exit code {outcome.code}, expected {case.code}")
        for what, got, expected in (("standard output", outcome.out, case.out),
                                    ("standard error", outcome.err, case.err)):
            if isinstance(expected, Begins):
                if not got.startswith(expected.text.encode()):
                    problems.append(f"{side}: {what} {shown(got)} does not begin with "
                                    f"{shown(expected.text.encode())}")
            elif got != expected.encode():
                problems.append(f"{side}: {what} {shown(got)}, expected {shown(expected.encode())}")
    return problems + written_problems(case, linux, windows)


def windows_keygen_problems(runner: Runner, keys: Keys) -> list[str]:
    """keygen on Windows writes minisign's own files: the pair it makes with a password signs, in
    both tools, the bytes minisign signs with it, which minisign proves. (A key pair is random, so
    keygen's output is not compared between the tools.)"""
    made = runner.run(Case("keygen", ["keygen", "--secret-key", "made.key", "--public-key", "made.pub",
                                      "--password-file", "password"], 0, "",
                           files={"password": f"{PASSWORD}\n".encode()}, written={"made.key": None, "made.pub": None}),
                      "windows")
    if made.code != 0 or None in made.files.values():
        wrote = sorted(name for name, body in made.files.items() if body is not None)
        return [f"windows: keygen ended with {made.code}: {shown(made.err)}; wrote {wrote}"]
    pair = KeyPair(keys.folder / "made.pub", keys.folder / "made.key", PASSWORD)
    pair.public.write_bytes(made.files["made.pub"])
    pair.secret.write_bytes(made.files["made.key"])
    key_id = pair.key_id()
    problems = []
    if made.out != f"key id {key_id}\nbuild launchers with -DKESTRUNE_UPDATE_PUBKEY={pair.public_base64()}\n".encode():
        problems.append(f"windows: keygen printed {shown(made.out)}")
    comment = f"timestamp:{EPOCH}\tfile:setup.exe\thashed\tversion:{RELEASE}"
    payload = keys.payload_file(INSTALLER)
    signature = pair.sign_file(payload, comment=comment)
    proven = subprocess.run(["minisign", "-V", "-p", pair.public, "-m", payload, "-x", signature], capture_output=True)
    if proven.returncode != 0:
        problems.append(f"minisign -V refuses what minisign signed with the Windows key: {shown(proven.stderr)}")
    sign = Case("sign with a key made by keygen on Windows",
                ["sign", "--version", RELEASE, "--key", "made.key", "--password-file", "password", "setup.exe"], 0,
                f"signed `setup.exe` for version {RELEASE} with key id {key_id}\n",
                env={"SOURCE_DATE_EPOCH": str(EPOCH)},
                files={"made.key": made.files["made.key"], "password": f"{PASSWORD}\n".encode(), "setup.exe": INSTALLER},
                written={"setup.exe.minisig": signature.read_bytes()})
    return problems + problems_of(sign, runner.run(sign, "linux"), runner.run(sign, "windows"))


def report(name: str, problems: list[str]) -> bool:
    """Prints a check's verdict and its problems; whether it failed."""
    print(f"{'FAIL' if problems else 'ok  '}  {name}", flush=True)
    for problem in problems:
        print(f"    {problem}", flush=True)
    return bool(problems)


def written_problems(case: Case, linux: Outcome, windows: Outcome) -> list[str]:
    """What each side wrote, left behind, or sent through the proxy, against the case."""
    problems = []
    for side, outcome in (("linux", linux), ("windows", windows)):
        for name, expected in case.written.items():
            got = outcome.files[name]
            if got != expected:
                state = "absent" if got is None else f"{len(got)} bytes"
                wanted = "absent" if expected is None else f"the {len(expected)} bytes"
                problems.append(f"{side}: `{name}` is {state}, expected {wanted}")
        if outcome.left_behind:
            problems.append(f"{side}: left behind: {outcome.left_behind}")
        if outcome.proxied != case.proxied:
            problems.append(f"{side}: the proxy saw tunnels to {outcome.proxied}, expected {case.proxied}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux-tool", required=True, help="kestrune-release of the Linux build")
    parser.add_argument("--windows-tool", required=True, help="kestrune-release.exe of the Windows build")
    parser.add_argument("--wine-run", required=True, help="scripts/windows/wine-run")
    parser.add_argument("--wine-prefix", required=True, help="the booted wine prefix")
    parser.add_argument("--run-with-temp", required=True, help="run-with-temp.exe of the Windows build")
    parser.add_argument("--current-version", required=True, help="the build's version")
    args = parser.parse_args()
    global CURRENT, RELEASE
    CURRENT, RELEASE = args.current_version, next_release(args.current_version)
    for tool in ("openssl", "minisign", "wine"):
        if not shutil.which(tool):
            sys.exit(f"release_parity: {tool} is missing (scripts/install-deps installs it)")
    for path in (args.linux_tool, args.windows_tool, args.wine_run, args.run_with_temp):
        if not os.path.isfile(path):
            sys.exit(f"release_parity: {path} does not exist")
    drive = pathlib.Path(args.wine_prefix, "dosdevices", "z:")
    if not drive.is_symlink() or drive.resolve() != pathlib.Path("/"):
        sys.exit(f"release_parity: {args.wine_prefix} is not a booted wine prefix with Z: at / "
                 "(scripts/windows/wine-session start PREFIX)")

    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrune-release-parity-"))
    servers = []
    failed = 0
    try:
        pki = make_pki(work / "pki", "Kestrune release parity test CA", "localhost")
        stranger_pki = make_pki(work / "stranger-pki", "A CA nobody trusts", "localhost")
        keys = Keys(work / "keys")
        # The installers go out in paced pieces (PIECE, PAUSE).
        servers = [ReleaseServer(pki, piece=PIECE, pause=PAUSE), ReleaseServer(stranger_pki, piece=PIECE, pause=PAUSE),
                   TunnelProxy()]
        cases = build_cases(*servers[:2], keys)
        runner = Runner(args, work, pki.ca, servers[2])
        for case in cases:
            failed += report(case.name, problems_of(case, runner.run(case, "linux"), runner.run(case, "windows")))
        failed += report("keygen on Windows: minisign's files, signing alike in both tools",
                         windows_keygen_problems(runner, keys))
        print(f"{len(cases) + 1 - failed} passed, {failed} failed")
    finally:
        for server in servers:
            server.close()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
