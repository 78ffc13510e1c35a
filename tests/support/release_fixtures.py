"""What the Python tests, the benchmarks and the demo need of a release server: a throwaway CA
with a server certificate signed by it (made by openssl), HTTPS on a loopback socket, and a
handler that serves fixed bodies by path; and for signing Windows programs, a throwaway CA with a
code-signing certificate."""
import http.server
import ipaddress
import pathlib
import ssl
import subprocess
import threading
import time


def run(*command, cwd=None):
    """Runs a tool to its end; its error output becomes the exception's when it fails."""
    subprocess.run(command, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_pki(folder: pathlib.Path, name: str, host: str = "127.0.0.1") -> tuple[pathlib.Path, pathlib.Path, pathlib.Path]:
    """Writes into `folder` (made private) a CA called `name` and a certificate for `host` (an IP
    address or a DNS name) signed by it: (CA, certificate, key). Wine's Schannel matches no IP
    address in a certificate, so Windows clients want "localhost". The CA's key is RSA, so that
    its signatures are too: wine's certificate chain check refuses an ECDSA signature whose r or s
    is shorter than 32 bytes (about one in 128), which would fail every case of a run."""
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    curve = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
        "2", "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    run("openssl", "req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={host}", cwd=folder)
    try:
        ipaddress.ip_address(host)
        alternative = f"IP:{host}"
    except ValueError:
        alternative = f"DNS:{host}"
    (folder / "server.ext").write_text(f"basicConstraints=CA:FALSE\nsubjectAltName={alternative}\n"
                                       "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=folder)
    return folder / "ca.pem", folder / "server.pem", folder / "server.key"


def make_code_signing(folder: pathlib.Path, name: str) -> tuple[pathlib.Path, pathlib.Path, pathlib.Path]:
    """Writes into `folder` (made private) a CA called `name` and a code-signing certificate signed
    by it (extendedKeyUsage codeSigning), with its key in a PKCS#12 file whose password is in a file
    of its own, as a maker keeps them: (CA, PKCS#12 file, password file). The password has a blank
    and a quote, as real ones may."""
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    password = folder / "signing.password"
    password.write_text("test signing 'pass' word\n")
    password.chmod(0o600)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "signing-ca.key", "-out", "signing-ca.pem",
        "-days", "2", "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
        "-subj", "/CN=Kestrune test publisher", cwd=folder)
    (folder / "signer.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=codeSigning\n")
    run("openssl", "x509", "-req", "-in", "signer.csr", "-CA", "signing-ca.pem", "-CAkey", "signing-ca.key",
        "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "signer.ext", cwd=folder)
    run("openssl", "pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-certfile", "signing-ca.pem",
        "-out", "signer.p12", "-passout", f"file:{password.name}", cwd=folder)
    (folder / "signer.key").unlink()  # the key lives on only inside the PKCS#12 file
    return folder / "signing-ca.pem", folder / "signer.p12", password


def tls_context(certificate: pathlib.Path, key: pathlib.Path) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context


def serve_https(server: http.server.ThreadingHTTPServer, certificate: pathlib.Path,
                key: pathlib.Path) -> threading.Thread:
    """Puts TLS on the server's socket and serves it on a thread of its own."""
    server.daemon_threads = True
    server.socket = tls_context(certificate, key).wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def files_handler(owner, piece: int = 0, pause: float = 0.0) -> type[http.server.BaseHTTPRequestHandler]:
    """A handler serving `owner.files[path]` (bytes) with its length, 404 for any other path;
    each path asked for is appended to `owner.requests`. The paths in `owner.paced`, if it has
    them, go out in pieces of `piece` bytes with `pause` seconds before each."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            owner.requests.append(self.path)
            body = owner.files.get(self.path)
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.path not in getattr(owner, "paced", ()):
                self.wfile.write(body)
                return
            try:
                for start in range(0, len(body), piece):
                    time.sleep(pause)
                    self.wfile.write(body[start:start + piece])
            except (ConnectionError, ssl.SSLError):
                pass  # a client that stops reading is the client's outcome to report

        def log_message(self, *args):
            pass

    return Handler
