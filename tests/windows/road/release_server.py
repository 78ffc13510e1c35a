"""The release side of the road test, on Linux: a throwaway CA and a certificate for localhost
(wine's Schannel matches no IP address), a minisign key pair, signatures made by the real
`minisign` with the version in the trusted comment, and an HTTPS server on 127.0.0.1 that
serves a release manifest and its installer."""
import base64
import http.server
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))
from release_fixtures import files_handler, run, serve_https  # noqa: E402


class SigningKey:
    """A minisign key pair without a password, made for one run."""

    def __init__(self, folder: pathlib.Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.public = folder / "release.pub"
        self.secret = folder / "release.key"
        run("minisign", "-G", "-W", "-f", "-p", str(self.public), "-s", str(self.secret))

    def public_base64(self) -> str:
        """The setting's form: the Base64 of the whole public key file."""
        return base64.b64encode(self.public.read_bytes()).decode()

    def sign(self, path: pathlib.Path, version: str) -> str:
        """Base64 of the signature file, as a release manifest carries it."""
        run("minisign", "-S", "-s", str(self.secret), "-m", str(path), "-x", f"{path}.minisig",
            "-t", f"version:{version}")
        return base64.b64encode(pathlib.Path(f"{path}.minisig").read_bytes()).decode()


class ReleaseServer:
    """The release endpoint: the manifest and the payload of the current case, over HTTPS."""

    MANIFEST = "/launcher/latest.json"

    def __init__(self, certificate: pathlib.Path, key: pathlib.Path):
        self.files = {}
        self.requests = []
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), files_handler(self))
        self.base = f"https://localhost:{self.server.server_address[1]}"
        serve_https(self.server, certificate, key)

    @property
    def endpoint(self) -> str:
        return self.base + self.MANIFEST

    def publish(self, version: str, name: str, payload: bytes, signature: str):
        manifest = {
            "version": version,
            "notes": "The road test's release.",
            "pub_date": "2026-12-01T12:00:00Z",
            "platforms": {"windows-x86_64": {"url": f"{self.base}/{name}", "signature": signature}},
        }
        self.files = {self.MANIFEST: json.dumps(manifest).encode(), f"/{name}": payload}
        self.requests.clear()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
