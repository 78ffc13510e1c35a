#!/usr/bin/env python3
"""The release fixtures of every suite, in one place: a throwaway CA and a server certificate
signed by it (openssl), minisign key pairs and signatures (the minisign program), a code-signing
certificate for Windows programs, and the loopback release server (HTTPS on 127.0.0.1, serving
fixed bodies or a folder by path).

The Python tests, the benchmarks and the demo import it. The C++ tests (tests/support/test_pki.h,
minisign_fixture.h) and CMake (kestrune_test_key_pair) run it as a program:

    release_fixtures.py pki --folder DIR --name NAME [--host HOST]...
        DIR/ca.pem, DIR/server.pem and DIR/server.key; HOST (repeated) the names the certificate
        holds, 127.0.0.1 by default
    release_fixtures.py key-pair --folder DIR [--name NAME] [--password-file FILE] [--keep]
        DIR/NAME.pub and DIR/NAME.key (NAME: release), or with --keep the pair already there;
        prints the Base64 of the public-key file, the form a build's key setting takes
    release_fixtures.py sign --key FILE --file FILE [--signature FILE] [--password-file FILE]
                             [--trusted-comment TEXT] [--legacy]
        FILE.minisig unless --signature names another file; NAME.pub beside the key proves it
"""
import argparse
import base64
import dataclasses
import http.server
import ipaddress
import json
import pathlib
import socket
import ssl
import subprocess
import sys
import threading
import time
from collections.abc import Callable, Iterable, Sequence

# What every announced release states as its date, where a test does not care which.
PUB_DATE = "2026-12-01T12:00:00Z"


def run(*command, cwd=None, input: str | None = None):
    """Runs a tool to its end, with `input` (or nothing) on its standard input; a failure raises
    RuntimeError with the tool's error output."""
    done = subprocess.run([str(part) for part in command], cwd=cwd, capture_output=True,
                          input=(input or "").encode())
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(str(part) for part in command[:2])} failed ({done.returncode}): "
                           f"{done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode(errors="replace")


def base64_of(path: pathlib.Path) -> str:
    return base64.b64encode(pathlib.Path(path).read_bytes()).decode()


# --- certificates ----------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Pki:
    """A CA, and a server certificate it signed with that certificate's key. `host` is the first
    name the certificate holds: the one a server with it is addressed by."""
    ca: pathlib.Path
    certificate: pathlib.Path
    key: pathlib.Path
    host: str


def _new_ca(folder: pathlib.Path, stem: str, name: str):
    """`stem`.pem and `stem`.key: a self-signed CA called `name`, valid for two days. Its key is
    RSA, so that its signatures are too: wine's certificate chain check refuses an ECDSA signature
    whose r or s is shorter than 32 bytes (about one in 128), which would fail every case of a run."""
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{stem}.key", "-out", f"{stem}.pem",
        "-days", "2", "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def _issue(folder: pathlib.Path, ca: str, stem: str, extensions: str):
    """`stem`.pem: the request `stem`.csr signed by the CA `ca` with `extensions`, valid for two days."""
    (folder / f"{stem}.ext").write_text(extensions)
    run("openssl", "x509", "-req", "-in", f"{stem}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key", "-CAcreateserial",
        "-out", f"{stem}.pem", "-days", "2", "-extfile", f"{stem}.ext", cwd=folder)


def make_pki(folder: pathlib.Path, name: str, hosts: str | Sequence[str] = "127.0.0.1") -> Pki:
    """Writes into `folder` (made private) a CA called `name` and a server certificate signed by
    it for `hosts` (IP addresses or DNS names; the first is also its common name). Wine's Schannel
    matches no IP address in a certificate, so Windows clients want "localhost". The server's own
    key is ECDSA P-256: only the CA's signature meets wine's chain check."""
    hosts = [hosts] if isinstance(hosts, str) else list(hosts)
    folder = pathlib.Path(folder)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    _new_ca(folder, "ca", name)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key",
        "-out", "server.csr", "-subj", f"/CN={hosts[0]}", cwd=folder)
    names = ",".join(f"{'IP' if _is_address(host) else 'DNS'}:{host}" for host in hosts)
    _issue(folder, "ca", "server",
           f"basicConstraints=critical,CA:FALSE\nsubjectAltName={names}\nextendedKeyUsage=serverAuth\n")
    return Pki(folder / "ca.pem", folder / "server.pem", folder / "server.key", hosts[0])


def _is_address(host: str) -> bool:
    try:
        ipaddress.ip_address(host)
        return True
    except ValueError:
        return False


def make_code_signing(folder: pathlib.Path, name: str) -> tuple[pathlib.Path, pathlib.Path, pathlib.Path]:
    """Writes into `folder` (made private) a CA called `name` and a code-signing certificate signed
    by it (extendedKeyUsage codeSigning), with its key in a PKCS#12 file whose password is in a file
    of its own, as a maker keeps them: (CA, PKCS#12 file, password file). The password has a blank
    and a quote, as real ones may."""
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    password = folder / "signing.password"
    password.write_text("test signing 'pass' word\n")
    password.chmod(0o600)
    _new_ca(folder, "signing-ca", name)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
        "-subj", "/CN=Kestrune test publisher", cwd=folder)
    _issue(folder, "signing-ca", "signer",
           "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    run("openssl", "pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-certfile", "signing-ca.pem",
        "-out", "signer.p12", "-passout", f"file:{password.name}", cwd=folder)
    (folder / "signer.key").unlink()  # the key lives on only inside the PKCS#12 file
    return folder / "signing-ca.pem", folder / "signer.p12", password


# --- minisign key pairs and signatures -------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class KeyPair:
    """A minisign key pair: the public-key file, the secret-key file and, when the secret key is
    encrypted, its password."""
    public: pathlib.Path
    secret: pathlib.Path
    password: str | None = None

    @classmethod
    def of_secret(cls, secret: pathlib.Path) -> "KeyPair":
        """A pair made elsewhere (kestrune_test_key_pair in the build tree): NAME.key with NAME.pub beside it."""
        secret = pathlib.Path(secret)
        return cls(secret.with_suffix(".pub"), secret)

    def public_base64(self) -> str:
        """The form a build's key setting and the release tool's --pubkey take: the Base64 of the
        whole public-key file."""
        return base64_of(self.public)

    def key_id(self) -> str:
        """The key id as minisign's public-key comment shows it."""
        return self.public.read_text().splitlines()[0].rsplit(" ", 1)[1]

    def sign_file(self, file: pathlib.Path, version: str | None = None, *, comment: str | None = None,
                  legacy: bool = False, signature: pathlib.Path | None = None) -> pathlib.Path:
        """Signs `file` into `signature` (FILE.minisig by default) with the minisign program;
        returns the signature file. The trusted comment is "version:VERSION", which a launcher
        checks against the manifest's version, or `comment` as written; with neither, minisign
        writes its own (a timestamp and the file's name, no version). `legacy`: minisign's
        legacy form, which signs the file itself rather than its hash."""
        file = pathlib.Path(file)
        signature = pathlib.Path(signature) if signature else file.with_name(file.name + ".minisig")
        trusted = f"version:{version}" if version is not None else comment
        run("minisign", "-S", "-s", self.secret, "-m", file, "-x", signature, *(("-l",) if legacy else ()),
            *(("-t", trusted) if trusted is not None else ()),
            input=f"{self.password}\n" if self.password is not None else None)
        return signature

    def sign(self, file: pathlib.Path, version: str | None = None, **options) -> str:
        """The same, as the Base64 of the signature file: the form a release manifest carries."""
        return base64_of(self.sign_file(file, version, **options))


def make_key_pair(folder: pathlib.Path, name: str = "release", password: str | None = None,
                  keep: bool = False) -> KeyPair:
    """A fresh minisign key pair in `folder` (made private), NAME.pub and NAME.key, replacing any
    of that name, or with `keep` the pair already there; the secret key is encrypted with
    `password` when one is given."""
    folder = pathlib.Path(folder)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    pair = KeyPair(folder / f"{name}.pub", folder / f"{name}.key", password)
    if keep and pair.public.exists() and pair.secret.exists():
        return pair
    # Without -W minisign reads the password twice from its standard input when that is no terminal.
    run("minisign", "-G", "-f", *(("-W",) if password is None else ()), "-p", pair.public, "-s", pair.secret,
        input=f"{password}\n{password}\n" if password is not None else None)
    return pair


# --- the release server ----------------------------------------------------------------------

Body = bytes | pathlib.Path | Iterable[bytes]


class ReleaseServer:
    """A release endpoint on 127.0.0.1: HTTPS with `pki`'s server certificate, addressed by the
    name it holds (plain HTTP on 127.0.0.1 without one). It answers GET for the paths in `files`
    and 404 for any other: no listing, nothing reachable by a crafted path. A body is bytes, a
    file (a pathlib.Path, read as it goes out) or an iterable of pieces of no known length (sent
    without a Content-Length; the closed connection ends it). Each path asked for is appended to
    `requests`. The paths in `paced` go out in pieces of `piece` bytes with `pause` seconds
    before each: so a client reads them one piece at a time, or a person can watch the progress.
    `log`, when given, gets one line for each request."""

    MANIFEST = "/launcher/latest.json"

    def __init__(self, pki: Pki | None, port: int = 0, *, bound: socket.socket | None = None,
                 piece: int = 64 << 10, pause: float = 0.0, log: Callable[[str], None] | None = None):
        """`bound`: a socket already bound to the port, taken over (so the port was the caller's
        from the start)."""
        self.files: dict[str, Body] = {}
        self.paced: set[str] = set()
        self.requests: list[str] = []
        self.pki, self.port, self.piece, self.pause, self.log = pki, port, piece, pause, log
        self.host = pki.host if pki else "127.0.0.1"
        self._server = self._thread = None
        if bound:
            server = http.server.ThreadingHTTPServer(bound.getsockname(), self._handler(), bind_and_activate=False)
            server.socket.close()
            bound.listen()
            server.socket = bound
            self._serve(server)
        else:
            self.start()

    @property
    def base(self) -> str:
        return f"{'https' if self.pki else 'http'}://{self.host}:{self.port}"

    @property
    def endpoint(self) -> str:
        """The address of the manifest that publish() writes."""
        return self.base + self.MANIFEST

    @property
    def running(self) -> bool:
        return self._server is not None

    def serve_folder(self, folder: pathlib.Path, under: str = "/"):
        """Adds every file of `folder` (not its subfolders) as `under` + its name."""
        for path in sorted(pathlib.Path(folder).iterdir()):
            if path.is_file():
                self.files[under + path.name] = path

    def publish(self, version: str, name: str | None = None, payload: Body = b"", signature: str = "", *,
                notes: str = "The test's release.", paced: bool = False):
        """Serves only a manifest announcing `version` at MANIFEST and, when `name` is given, its
        Windows installer `payload` at /NAME with the Base64 `signature` (paced when asked); forgets
        the requests so far."""
        platforms = {"windows-x86_64": {"url": f"{self.base}/{name}", "signature": signature}} if name else {}
        manifest = {"version": version, "notes": notes, "pub_date": PUB_DATE, "platforms": platforms}
        self.files = {self.MANIFEST: json.dumps(manifest).encode()}
        if name:
            self.files[f"/{name}"] = payload
        self.paced = {f"/{name}"} if name and paced else set()
        self.requests.clear()

    def start(self):
        """Listens on the port again (after stop(), the same port)."""
        if not self._server:
            self._serve(http.server.ThreadingHTTPServer(("127.0.0.1", self.port), self._handler()))

    def stop(self):
        """Closes the port: the endpoint is unreachable until start()."""
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = self._thread = None

    close = stop

    def _serve(self, server: http.server.ThreadingHTTPServer):
        server.daemon_threads = True
        if self.pki:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.pki.certificate, self.pki.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        self.port = server.server_address[1]
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, name="release-server", daemon=True)
        self._thread.start()

    def _handler(self) -> type[http.server.BaseHTTPRequestHandler]:
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                body = owner.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    owner._tell(f"GET {self.path} -> 404")
                    return
                size = (len(body) if isinstance(body, bytes) else body.stat().st_size
                        if isinstance(body, pathlib.Path) else None)
                self.send_response(200)
                self.send_header("Content-Type", "application/json" if self.path.endswith(".json")
                                 else "application/octet-stream")
                if size is not None:
                    self.send_header("Content-Length", str(size))
                self.end_headers()
                started, sent = time.monotonic(), 0
                paced = self.path in owner.paced
                try:
                    for piece in owner._pieces(body, paced):
                        if paced:
                            time.sleep(owner.pause)
                        self.wfile.write(piece)
                        sent += len(piece)
                except (ConnectionError, ssl.SSLError, OSError):
                    # A client that stops reading is the client's outcome to report.
                    owner._tell(f"GET {self.path} -> 200, the client left after {sent / (1 << 20):.1f} MiB")
                    return
                owner._tell(f"GET {self.path} -> 200, {describe_size(sent)} in {time.monotonic() - started:.1f} s")

            def log_message(self, *args):
                pass  # the server's own log line says what matters

        return Handler

    def _pieces(self, body: Body, paced: bool) -> Iterable[bytes]:
        if isinstance(body, bytes):
            step = self.piece if paced else max(len(body), 1)
            yield from (body[start:start + step] for start in range(0, len(body), step))
        elif isinstance(body, pathlib.Path):
            with body.open("rb") as source:
                while piece := source.read(self.piece if paced else 64 << 10):
                    yield piece
        else:
            yield from body

    def _tell(self, line: str):
        if self.log:
            self.log(line)


def describe_size(size: int) -> str:
    return f"{size / (1 << 20):.1f} MiB" if size >= 1 << 20 else f"{size} bytes"


# --- the command line, for the C++ tests and CMake -------------------------------------------

def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="release_fixtures.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version="release_fixtures (Kestrune's test fixtures)")
    commands = parser.add_subparsers(dest="command", required=True)
    pki = commands.add_parser("pki", help="a CA and a server certificate signed by it")
    pki.add_argument("--folder", required=True, type=pathlib.Path)
    pki.add_argument("--name", required=True, help="the CA's name")
    pki.add_argument("--host", action="append", help="a name the certificate holds (repeated; 127.0.0.1)")
    pair = commands.add_parser("key-pair", help="a minisign key pair")
    pair.add_argument("--folder", required=True, type=pathlib.Path)
    pair.add_argument("--name", default="release")
    pair.add_argument("--password-file", type=pathlib.Path, help="encrypts the secret key with its first line")
    pair.add_argument("--keep", action="store_true", help="keeps a pair of that name that is already there")
    sign = commands.add_parser("sign", help="a minisign signature")
    sign.add_argument("--key", required=True, type=pathlib.Path, help="the secret-key file")
    sign.add_argument("--file", required=True, type=pathlib.Path)
    sign.add_argument("--signature", type=pathlib.Path, help="where to write it (FILE.minisig)")
    sign.add_argument("--password-file", type=pathlib.Path, help="the secret key's password, on its first line")
    sign.add_argument("--trusted-comment", help="the trusted comment as written (without it, minisign's own)")
    sign.add_argument("--legacy", action="store_true", help="minisign's legacy form")
    args = parser.parse_args(argv)

    def password() -> str | None:
        return args.password_file.read_text().splitlines()[0] if args.password_file else None

    try:
        if args.command == "pki":
            make_pki(args.folder, args.name, args.host or "127.0.0.1")
        elif args.command == "key-pair":
            print(make_key_pair(args.folder, args.name, password(), args.keep).public_base64())
        else:
            KeyPair(args.key.with_suffix(".pub"), args.key, password()).sign_file(
                args.file, comment=args.trusted_comment, legacy=args.legacy, signature=args.signature)
    except (RuntimeError, OSError) as error:
        print(f"release_fixtures.py {args.command}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
