"""A Windows desktop for the road test: an Xvfb display, a wine prefix of the test's own (an
installation writes the user's registry and programs folder, which the other Windows tests'
prefix must not see) with its persistent wineserver, and what the test does there."""
import os
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))
from xvfb import start_xvfb  # noqa: E402


class Desktop:
    def __init__(self, prefix: pathlib.Path, wine_session: pathlib.Path, window_text: pathlib.Path,
                 screen: str = "1024x768x24"):
        self.prefix = prefix
        self.wine_session = wine_session
        self.window_text_program = window_text
        self.xvfb, self.display = start_xvfb(screen)
        self.environment = dict(os.environ, WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all",
                                DISPLAY=self.display)
        subprocess.run([str(wine_session), "start", str(prefix)], env=self.environment, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.local_app_data = self.run("cmd", "/c", "echo %LOCALAPPDATA%").stdout.strip()
        self.temp = self.run("cmd", "/c", "echo %TEMP%").stdout.strip()
        self.programs_menu = self.run("cmd", "/c", "echo %APPDATA%").stdout.strip() + \
            r"\Microsoft\Windows\Start Menu\Programs"

    def close(self):
        subprocess.run([str(self.wine_session), "stop", str(self.prefix)], env=self.environment,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.xvfb.terminate()
        self.xvfb.wait()

    def unix_path(self, windows_path: str) -> pathlib.Path:
        """Where a C: path of the prefix lies on this machine."""
        drive, _, rest = windows_path.partition(":\\")
        if drive.upper() != "C":
            raise ValueError(f"not on the prefix's C: drive: {windows_path}")
        return self.prefix / "drive_c" / pathlib.Path(*rest.split("\\"))

    def windows_path(self, path: pathlib.Path) -> str:
        return "C:\\" + "\\".join(path.relative_to(self.prefix / "drive_c").parts)

    def start(self, program, *arguments, environment=None, output=None) -> subprocess.Popen:
        """Starts a Windows program. Output goes to a file: a pipe would be held open by the
        programs it starts in turn."""
        sink = open(output, "wb") if output else subprocess.DEVNULL
        try:
            return subprocess.Popen(["wine", str(program), *arguments], env={**self.environment, **(environment or {})},
                                    stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT)
        finally:
            if output:
                sink.close()

    def run(self, program, *arguments, environment=None, timeout=120) -> subprocess.CompletedProcess:
        return subprocess.run(["wine", str(program), *arguments], env={**self.environment, **(environment or {})},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout,
                              errors="replace")  # console output comes in the OEM code page

    def registry_values(self, key: str) -> dict | None:
        """The values of a registry key as `reg query` shows them, or None without the key."""
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^\s{4}(\S.*?)\s{4}(REG_\w+)\s{4}(.*)$", line)
            if match:
                name, kind, value = match.groups()
                values[name] = int(value, 16) if kind == "REG_DWORD" else value
        return values

    def set_registry_value(self, key: str, name: str, value: str):
        subprocess.run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"], env=self.environment,
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)

    def delete_registry_key(self, key: str):
        self.run("reg", "delete", key, "/f")

    def screenshot(self, path: pathlib.Path):
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)

    def press(self, key: str):
        subprocess.run(["xdotool", "key", key], env=self.environment, check=True, stdin=subprocess.DEVNULL,
                       capture_output=True)

    # Under load wine has once left the window probe without an answer for 120 s while the window
    # was there to read; a probe is ended after this long and tried again within the caller's time.
    PROBE_SECONDS = 15

    def probe_windows(self, title: str, *arguments) -> subprocess.CompletedProcess | None:
        """window_text.c's run, or None when it did not end in PROBE_SECONDS."""
        try:
            return self.run(self.window_text_program, title, *arguments, timeout=self.PROBE_SECONDS)
        except subprocess.TimeoutExpired:
            return None

    def window_texts(self, title: str) -> list[str] | None:
        """The texts of the visible controls of the visible windows whose title holds `title`, or
        None when the probe did not answer."""
        result = self.probe_windows(title)
        return None if result is None else [line for line in result.stdout.split("\n") if line]

    def processes(self, name: str) -> dict[int, str]:
        """The command lines, by process id, of this prefix's programs whose own name ends in `name`
        (wine shows a program's Windows command line as its process's); other suites' prefixes are
        not looked at."""
        wanted = f"WINEPREFIX={self.prefix}".encode()
        found = {}
        for process in pathlib.Path("/proc").iterdir():
            try:
                if wanted not in (process / "environ").read_bytes().split(b"\0"):
                    continue
                arguments = [part.decode(errors="replace")
                             for part in (process / "cmdline").read_bytes().split(b"\0") if part]
            except OSError:
                continue
            if arguments and arguments[0].endswith(name):
                found[int(process.name)] = " ".join(arguments)
        return found

    def running(self, name: str) -> list[str]:
        return list(self.processes(name).values())

    def click(self, title: str, label: str, seconds: float = 30):
        """Clicks the button `label` in a window whose title holds `title` once there is one (see
        window_text.c); fails after `seconds`."""
        deadline = time.monotonic() + seconds
        while (result := self.probe_windows(title, "--click", label)) is None or result.returncode != 0:
            if time.monotonic() > deadline:
                raise AssertionError(f"no button {label!r} in a window titled {title!r} in {seconds} s")
            time.sleep(0.3)

    def wait_for_text(self, title: str, text: str, seconds: float) -> list[str]:
        """The window's texts once one of them holds `text`; fails after `seconds`."""
        deadline = time.monotonic() + seconds
        texts = []
        while time.monotonic() < deadline:
            found = self.window_texts(title)
            texts = texts if found is None else found
            if any(text in line for line in texts):
                return texts
            time.sleep(0.3)
        raise AssertionError(f"no window titled {title!r} showed {text!r} in {seconds} s; last texts: {texts}")
