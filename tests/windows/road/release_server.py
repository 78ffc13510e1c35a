"""The release side of the road test, on Linux: a throwaway CA and a certificate for localhost
(wine's Schannel matches no IP address), a minisign key pair, signatures made by the real
`minisign` with the version in the trusted comment, and an HTTPS server on 127.0.0.1 that
serves a release manifest and its installer."""
import base64
import http.server
import json
import pathlib
import ssl
import subprocess
import threading


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_pki(folder: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path, pathlib.Path]:
    """A CA and a server certificate for DNS:localhost signed by it: (CA, certificate, key)."""
    folder.mkdir(parents=True, exist_ok=True)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Kestrune road test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", cwd=folder)
    (folder / "server.ext").write_text("basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost\n"
                                       "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=folder)
    return folder / "ca.pem", folder / "server.pem", folder / "server.key"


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

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.base = f"https://localhost:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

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
