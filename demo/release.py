"""What a maker does to publish a release, done for the demo: the ZIP and the manifest written
and signed by the release tool. The key pair and the ZIP's minisign signature bound to the version
come from the release fixtures (tests/support/release_fixtures.py), as every suite's do."""
import os
import pathlib
import subprocess
import zipfile

from release_fixtures import KeyPair  # scripts/demo puts tests/support on the path

EXECUTABLE = 0o100755 << 16  # a regular file, rwxr-xr-x, in a ZIP entry's Unix attributes


def _run(*command, cwd=None):
    done = subprocess.run([str(part) for part in command], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def package(archive: pathlib.Path, installer: pathlib.Path, launcher: pathlib.Path, content_mib: int,
            version: str):
    """The release ZIP: the installer at its top (the launcher starts the first .exe), the new
    launcher, and a content file of random bytes that makes the download long enough to watch."""
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("readme.txt", f"Kestrune {version}, built for the update demo.\n")
        for name, source in (("setup.exe", installer), ("kestrune", launcher)):
            entry = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 0, 0, 0))
            entry.create_system = 3  # Unix, so the mode below is honoured
            entry.external_attr = EXECUTABLE
            entry.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(entry, source.read_bytes())
        with out.open(zipfile.ZipInfo("content.pak", date_time=(2026, 12, 1, 0, 0, 0)), "w",
                      force_zip64=True) as content:
            for _ in range(content_mib):
                content.write(os.urandom(1 << 20))


def write_manifest(release_tool: pathlib.Path, version: str, url: str, signature: pathlib.Path,
                   keys: KeyPair, out: pathlib.Path) -> pathlib.Path:
    """With --pubkey the tool proves the signature against the file beside it before it writes.
    The manifest is then signed too (see sign_manifest); returns the manifest's signature file."""
    out.write_text(_run(release_tool, "manifest", "--version", version,
                        "--notes", "Bridges and boats: the release the update demo installs.",
                        "--pub-date", "2026-12-01T10:00:00Z", "--pubkey", keys.public_base64(),
                        "--platform", f"windows-x86_64={url}={signature}"))
    return sign_manifest(release_tool, out, keys)


def sign_manifest(release_tool: pathlib.Path, manifest: pathlib.Path, keys: KeyPair) -> pathlib.Path:
    """MANIFEST.minisig, whose trusted comment names when it expires (the tool's default
    lifetime), for a launcher built with KESTRUNE_REQUIRE_SIGNED_MANIFEST; the server serves it
    beside the manifest."""
    _run(release_tool, "sign-manifest", "--key", keys.secret, "--pubkey", keys.public_base64(), manifest)
    return manifest.with_name(manifest.name + ".minisig")


def tamper(source: pathlib.Path, target: pathlib.Path) -> int:
    """A copy of `source` with one byte in its middle changed; returns that byte's offset."""
    data = bytearray(source.read_bytes())
    offset = len(data) // 2
    data[offset] ^= 0xFF
    target.write_bytes(data)
    return offset
