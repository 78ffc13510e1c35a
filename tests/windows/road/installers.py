"""The road test's releases: the makers' NSIS installer built with makensis around a program of
the test's choosing, and a minimal MSI package built with wixl (msitools)."""
import pathlib
import shutil
import subprocess

HERE = pathlib.Path(__file__).resolve().parent


def sign_command(script: pathlib.Path, certificate: pathlib.Path, password_file: pathlib.Path) -> str:
    """The installer's SIGN define, as installer/build-installer writes it: installer/sign-file
    (beside the script) with a code-signing certificate and its password file."""
    parts = [script.parent / "sign-file", "--certificate", certificate, "--password-file", password_file]
    for part in parts:
        if any(character in str(part) for character in "\"'$`\\"):
            raise ValueError(f"{part}: a path for signing may not hold quotes, $, ` or \\")
    return " ".join(f'"{part}"' if isinstance(part, pathlib.Path) else part for part in parts)


def build_nsis(script: pathlib.Path, version: str, program: pathlib.Path, loader: pathlib.Path,
               output: pathlib.Path, wait_limit_ms: int | None = None, stop_at: str | None = None,
               sign: str | None = None) -> pathlib.Path:
    """`stop_at` names a point of the installer's (STOP_POINT in installer/files.nsh) where it
    ends itself, as if killed there; `sign` is a sign_command() to sign what it holds and is."""
    defines = [f"-DVERSION={version}", f"-DPROGRAM={program}", f"-DLOADER={loader}", f"-DOUTFILE={output}"]
    if wait_limit_ms is not None:
        defines.append(f"-DWAIT_LIMIT_MS={wait_limit_ms}")
    if stop_at is not None:
        defines.append(f"-DSTOP_AT={stop_at}")
    if sign is not None:
        defines.append(f"-DSIGN={sign}")
    output.parent.mkdir(parents=True, exist_ok=True)
    result = subprocess.run(["makensis", "-V2", "-NOCD", *defines, str(script)], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"makensis failed for {output.name}:\n{result.stdout}{result.stderr}")
    return output


def build_msi(version: str, program: pathlib.Path, output: pathlib.Path) -> pathlib.Path:
    """wixl takes sources relative to the package description: both go into one folder."""
    folder = output.parent / f"msi-{version}"
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(program, folder / "kestrune.exe")
    shutil.copyfile(HERE / "kestrune.wxs", folder / "kestrune.wxs")
    subprocess.run(["wixl", "-a", "x64", "-D", f"Version={version}", "-o", str(output), "kestrune.wxs"],
                   cwd=folder, check=True, stdin=subprocess.DEVNULL, capture_output=True)
    return output
