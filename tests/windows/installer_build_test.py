#!/usr/bin/env python3
"""installer/build-installer as `make installer` runs it, on a copy of a Windows build folder.

Without a certificate the installer is built unsigned and the script says so on one line; with a
code-signing certificate made for the test, the setup program and the program packed in it carry
Authenticode signatures that osslsigncode proves against the test's CA (the uninstaller's, which
makensis writes, is proven by the road test after an installation); a wrong password fails the
build with osslsigncode's reason, the password in no argument, and leaves no setup program.

  installer_build_test.py --program kestrune.exe --loader WebView2Loader.dll --version X.Y.Z
                          --build-installer installer/build-installer --work DIR
"""
import argparse
import pathlib
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from release_fixtures import make_code_signing  # noqa: E402

ARGS = None


def verify(path: pathlib.Path, ca: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)


class BuildInstaller(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = pathlib.Path(ARGS.work)
        shutil.rmtree(work, ignore_errors=True)
        cls.build = work / "build-windows"
        (cls.build / "bin").mkdir(parents=True)
        # What the script reads of a build folder: the version it carries and the two programs.
        (cls.build / "CMakeCache.txt").write_text(f"KESTRUNE_BUILD_VERSION:INTERNAL={ARGS.version}\n")
        shutil.copyfile(ARGS.program, cls.build / "bin" / "kestrune.exe")
        shutil.copyfile(ARGS.loader, cls.build / "bin" / "WebView2Loader.dll")
        cls.ca, cls.certificate, cls.password = make_code_signing(work / "code-signing",
                                                                  "Kestrune installer test code-signing CA")
        cls.setup = cls.build / f"Kestrune_{ARGS.version}_x64-setup.exe"

    def build_installer(self, *options: str) -> subprocess.CompletedProcess:
        self.setup.unlink(missing_ok=True)
        return subprocess.run([ARGS.build_installer, *options, str(self.build)], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL)

    def test_without_a_certificate_it_builds_unsigned_and_says_so(self):
        built = self.build_installer()
        self.assertEqual(built.returncode, 0, built.stderr)
        lines = built.stdout.splitlines()
        self.assertEqual([line for line in lines if "sign" in line],
                         ["build-installer: no code-signing certificate given (--certificate, --password-file): "
                          "the programs are not signed"])
        self.assertEqual(lines[-1], str(self.setup))
        unsigned = verify(self.setup, self.ca)
        self.assertNotEqual(unsigned.returncode, 0)
        self.assertIn("No signature found", unsigned.stdout + unsigned.stderr)

    def test_with_a_certificate_the_setup_program_and_the_program_are_signed(self):
        built = self.build_installer("--certificate", str(self.certificate), "--password-file", str(self.password))
        self.assertEqual(built.returncode, 0, built.stderr)
        self.assertNotIn("not signed", built.stdout)
        self.assertEqual(built.stdout.splitlines()[-1], str(self.setup))
        for path in (self.setup, self.build / "installer-staging" / "kestrune.exe"):
            with self.subTest(path.name):
                verified = verify(path, self.ca)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)
                self.assertIn("Subject: /CN=Kestrune test publisher", verified.stdout)
                print(f"osslsigncode verify -CAfile signing-ca.pem -in {path.name}: "
                      f"{verified.stdout.strip().splitlines()[-1]}", flush=True)
        # Another CA does not vouch for it.
        stranger, _, _ = make_code_signing(pathlib.Path(ARGS.work) / "stranger", "A CA nobody trusts")
        self.assertNotEqual(verify(self.setup, stranger).returncode, 0)

    def test_a_wrong_password_fails_the_build_and_leaves_no_setup_program(self):
        wrong = pathlib.Path(ARGS.work) / "wrong.password"
        wrong.write_text("not the password\n")
        built = self.build_installer("--certificate", str(self.certificate), "--password-file", str(wrong))
        self.assertNotEqual(built.returncode, 0)
        self.assertIn("sign-file: could not sign", built.stderr)
        self.assertIn("Wrong password?", built.stderr)
        self.assertFalse(self.setup.exists())
        self.assertNotIn("not the password", built.stdout + built.stderr)

    def test_a_certificate_without_its_password_file_is_a_wrong_command_line(self):
        built = self.build_installer("--certificate", str(self.certificate))
        self.assertEqual(built.returncode, 2)
        self.assertIn("--certificate and --password-file go together", built.stderr)
        self.assertFalse(self.setup.exists())


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="kestrune.exe of the Windows build")
    parser.add_argument("--loader", required=True, help="WebView2Loader.dll")
    parser.add_argument("--version", required=True, help="the build's version")
    parser.add_argument("--build-installer", required=True, help="installer/build-installer")
    parser.add_argument("--work", required=True, help="a scratch folder of the test's")
    ARGS, rest = parser.parse_known_args()
    for tool in ("makensis", "osslsigncode", "openssl", "x86_64-w64-mingw32-strip"):
        if not shutil.which(tool):
            sys.exit(f"installer_build_test: {tool} is missing (scripts/install-deps installs it)")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
