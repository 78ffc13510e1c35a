#!/usr/bin/env python3
"""The makers' release day, end to end.

The tool under test was built with the public key of a pair that `kestrune-release keygen` made
during the build (encrypted with a password), and with a loopback endpoint. As a maker would:
build a newer installer (a real NSIS one, by makensis), run `release` with the secret key, upload
the folder it leaves (here: serve exactly its files over HTTPS on 127.0.0.1 with a CA made for the
run), and ask as a launcher of this build's version: `check` offers the release, `download`
proves it and writes the installer. The same served with one byte changed is refused.

    release_day_test.py --tool PATH --secret-key PATH --password-file PATH --port N
"""
import argparse
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from release_fixtures import ReleaseServer, make_pki, run  # noqa: E402
from versions import next_release  # noqa: E402

NOTES = "Bridges and boats"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    for name in ("tool", "secret_key", "password_file"):  # the steps run in a scratch folder
        setattr(args, name, str(pathlib.Path(getattr(args, name)).resolve()))
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrune-release-day-"))
    failures = []
    checked = []

    def tool(*arguments, **kw):
        return subprocess.run([args.tool, *arguments], cwd=work, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120, **kw)

    def expect(name, got, wanted):
        checked.append(name)
        if got != wanted:
            failures.append(f"{name}: got {got!r}, expected {wanted!r}")
        print(f"{'ok  ' if got == wanted else 'FAIL'}  {name}", flush=True)

    try:
        current = tool("--version").stdout.split()[-1]
        release = next_release(current)
        setup = f"Kestrune_{release}_x64-setup.exe"
        (work / "setup.nsi").write_text(f'Unicode true\nOutFile "{setup}"\nRequestExecutionLevel user\n'
                                        'Section\nSectionEnd\n')
        run("makensis", "-V1", "setup.nsi", cwd=work)

        made = tool("release", "--version", release, "--notes", NOTES, "--key", args.secret_key,
                    "--password-file", args.password_file,
                    "--base-url", f"https://127.0.0.1:{args.port}/launcher/",
                    "--platform", f"windows-x86_64-nsis={setup}", "--output", "upload")
        expect("release: exit code", (made.returncode, made.stderr), (0, ""))
        upload = work / "upload"
        expect("release: the folder holds exactly what to upload",
               sorted(path.name for path in upload.iterdir()) if upload.exists() else None,
               sorted([setup, f"{setup}.minisig", "latest.json"]))
        if made.returncode != 0:
            return finish(checked, failures)

        pki = make_pki(work / "pki", "Kestrune release day test CA")
        server = ReleaseServer(pki, args.port)
        server.serve_folder(upload, "/launcher/")
        environment = {"SSL_CERT_FILE": str(pki.ca), "PATH": "/usr/bin:/bin"}
        try:
            offered = tool("check", env=environment)
            expect("check: the launcher is offered the release",
                   (offered.returncode, json.loads(offered.stdout)["version"] if offered.returncode == 0 else
                    offered.stderr), (0, release))
            fetched = tool("download", "--quiet", "--output", "fetched.exe", env=environment)
            expect("download: proven with the compiled-in key", (fetched.returncode, fetched.stdout, fetched.stderr),
                   (0, "ok\n", ""))
            expect("download: the bytes are the installer",
                   (work / "fetched.exe").read_bytes() if (work / "fetched.exe").exists() else None,
                   (work / setup).read_bytes())

            installer = (upload / setup).read_bytes()
            server.files[f"/launcher/{setup}"] = installer[:-1] + bytes([installer[-1] ^ 1])
            tampered = tool("download", "--quiet", "--output", "tampered.exe", env=environment)
            expect("download: one byte changed after the release is refused",
                   (tampered.returncode, tampered.stderr, (work / "tampered.exe").exists()),
                   (1, "The signature verification failed\n", False))
        finally:
            server.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    finish(checked, failures)


def finish(checked: list[str], failures: list[str]):
    for failure in failures:
        print(f"    {failure}")
    print(f"{len(checked) - len(failures)} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
