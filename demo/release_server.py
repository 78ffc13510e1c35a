"""The demo's release endpoint: a few fixed files over HTTPS on a loopback socket.

Only the paths it was given are served (no folder listing, nothing reachable by a crafted
path). The installer can be paced so a person sees the launcher's percentage move; on
loopback an unpaced 64 MiB download is over before the banner has painted twice.
"""
import http.server
import pathlib
import socket
import ssl
import threading
import time
from typing import Callable

from release_fixtures import tls_context  # scripts/demo puts tests/support on the path

CHUNK = 64 * 1024


class ReleaseServer:
    def __init__(self, bound: socket.socket, certificate: pathlib.Path, key: pathlib.Path,
                 files: dict[str, pathlib.Path], rate_mib: float, log: Callable[[str], None]):
        """`bound`: a socket already bound to the port (so the port was ours from the start)."""
        served = dict(files)
        bytes_per_second = rate_mib * (1 << 20)

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = served.get(self.path)
                if path is None:
                    self.send_error(404)
                    log(f"GET {self.path} -> 404")
                    return
                size = path.stat().st_size
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.send_header("Content-Type", "application/json" if path.suffix == ".json"
                                 else "application/octet-stream")
                self.end_headers()
                started = time.monotonic()
                sent = 0
                try:
                    with path.open("rb") as source:
                        while chunk := source.read(CHUNK):
                            self.wfile.write(chunk)
                            sent += len(chunk)
                            if bytes_per_second:
                                ahead = sent / bytes_per_second - (time.monotonic() - started)
                                if ahead > 0:
                                    time.sleep(ahead)
                except (ConnectionError, ssl.SSLError, OSError):
                    log(f"GET {self.path} -> 200, the client left after {sent / (1 << 20):.1f} MiB")
                    self.close_connection = True
                    return
                elapsed = time.monotonic() - started
                log(f"GET {self.path} -> 200, {describe_size(size)} in {elapsed:.1f} s")

            def log_message(self, *args):
                pass  # the one line per request above says what matters

        self._server = http.server.ThreadingHTTPServer(bound.getsockname(), Handler, bind_and_activate=False)
        self._server.daemon_threads = True
        self._server.socket.close()
        bound.listen()
        self._server.socket = tls_context(certificate, key).wrap_socket(bound, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, name="release-server", daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


def describe_size(size: int) -> str:
    return f"{size / (1 << 20):.1f} MiB" if size >= 1 << 20 else f"{size} bytes"
