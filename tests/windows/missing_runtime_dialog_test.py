#!/usr/bin/env python3
"""The missing-runtime dialog of the real kestrune.exe under wine, on an Xvfb display of its own.
Wine has no WebView2 runtime, so the program takes this path for real. The test finds the dialog
by its title among the program's own windows, photographs it, follows its link (the wine
prefix's default action for http and https is a recorder for the length of the test, so no
browser opens) and closes it with Enter, then once more with the close box; each time the
program must end with code 101 and the one line on standard error.

  missing_runtime_dialog_test.py --program kestrune.exe --recorder default_action_recorder.exe
                                 --wine-prefix PREFIX --screenshots DIR

A program that ends before a dialog of its own is seen fails: with no display a task dialog
returns at once, and the exit code alone would not tell.
"""
import argparse
import ctypes
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from xvfb import start_xvfb  # noqa: E402

FAILURE_LINE = "Failed to setup app: Could not find the webview runtime, make sure it is installed"
DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
SW_SHOWNORMAL = "1"
DIALOG_TIMEOUT = 90
STEP_TIMEOUT = 30

ARGS = None


def windows_path(path: pathlib.Path) -> str:
    # Drive Z: of a wine prefix is the Linux root.
    return "Z:" + str(path.resolve()).replace("/", "\\")


def wait_for(condition, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


def click_close_box(display_name: str, window: int):
    """What a window manager sends when the close box is clicked: WM_PROTOCOLS / WM_DELETE_WINDOW.
    Xvfb has no window manager, hence no title bar to click."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XSync(display, 0)
    xlib.XCloseDisplay(display)


class MissingRuntimeDialog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="kestrune-dialog-")
        cls.addClassCleanup(cls.scratch.cleanup)
        # A display of the test's own: wine draws there, xdotool types there.
        cls.xvfb, display = start_xvfb("1280x800x24")
        cls.addClassCleanup(lambda: (cls.xvfb.terminate(), cls.xvfb.wait(10)))
        cls.env = dict(os.environ, DISPLAY=display, WINEPREFIX=str(pathlib.Path(ARGS.wine_prefix).resolve()),
                       WINEARCH="win64", WINEDEBUG="-all")
        cls.env.pop("WAYLAND_DISPLAY", None)
        # A prefix and wineserver of the test's own, started on this display: a wineserver that
        # began without a display (as the suites' shared one does) gives every window it serves
        # no display either, and the dialog would never appear.
        subprocess.run([ARGS.wine_session, "start", cls.env["WINEPREFIX"]], env=cls.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=True)
        cls.addClassCleanup(subprocess.run, [ARGS.wine_session, "stop", cls.env["WINEPREFIX"]], env=cls.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=120)
        cls.intercept_default_browser()

    # --- the wine prefix's default action for addresses ---------------------------------------

    @classmethod
    def wine(cls, *arguments: str) -> str:
        # Output through a file: wine's background processes may keep a pipe open long after.
        with tempfile.TemporaryFile() as output:
            subprocess.run(["wine", *arguments], env=cls.env, stdin=subprocess.DEVNULL, stdout=output,
                           stderr=subprocess.DEVNULL, timeout=120, check=True)
            output.seek(0)
            return output.read().decode("utf-8", "replace")

    @classmethod
    def open_commands(cls) -> dict:
        commands = {}
        for scheme in ("http", "https"):
            listing = cls.wine("reg", "query", rf"HKEY_CLASSES_ROOT\{scheme}\shell\open\command", "/ve")
            values = [line.split("REG_SZ", 1)[1].strip() for line in listing.splitlines() if "REG_SZ" in line]
            commands[scheme] = values[0] if values else None
        return commands

    @classmethod
    def set_open_commands(cls, commands: dict):
        lines = ["REGEDIT4", ""]
        for scheme, command in commands.items():
            escaped = command.replace("\\", "\\\\").replace('"', '\\"')
            lines += [rf"[HKEY_CLASSES_ROOT\{scheme}\shell\open\command]", f'@="{escaped}"', ""]
        script = pathlib.Path(cls.scratch.name) / "open-commands.reg"
        script.write_text("\r\n".join(lines), encoding="ascii")
        cls.wine("regedit", "/S", windows_path(script))

    @classmethod
    def intercept_default_browser(cls):
        # Wine reads the command from the machine's classes, not the user's: change it there and
        # put it back afterwards.
        original = cls.open_commands()
        recorder = f'"{windows_path(pathlib.Path(ARGS.recorder))}" "%1"'
        cls.set_open_commands({scheme: recorder for scheme in original})
        cls.addClassCleanup(cls.set_open_commands, {s: c for s, c in original.items() if c is not None})
        # Never go on while a real browser could still be started.
        now = cls.open_commands()
        if now != {scheme: recorder for scheme in original}:
            raise RuntimeError(f"the default action for addresses is still {now}")

    # --- the program --------------------------------------------------------------------------

    def start_program(self, name: str):
        work = pathlib.Path(self.scratch.name) / name
        work.mkdir()
        self.record = work / "default-action.txt"
        self.stderr_path = work / "stderr.txt"
        env = dict(self.env, KESTRUNE_TEST_DEFAULT_ACTION_RECORD=windows_path(self.record))
        with open(self.stderr_path, "wb") as stderr:
            self.program = subprocess.Popen(["wine", ARGS.program], env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        self.addCleanup(self.end_program)

    def end_program(self):
        if self.program.poll() is None:
            self.program.kill()
            self.program.wait(10)

    def xdotool(self, *arguments: str) -> str:
        result = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True, timeout=30)
        return result.stdout

    def own_visible_windows(self) -> list[int]:
        # wine gives every X window of a process its Linux process id (_NET_WM_PID); `wine` execs
        # the program's process, so that is the id started here.
        listing = self.xdotool("search", "--onlyvisible", "--pid", str(self.program.pid))
        return [int(window) for window in listing.split()]

    def dialog(self) -> int | None:
        if self.program.poll() is not None:
            self.fail(f"the program ended with code {self.program.returncode} before showing a dialog; "
                      f"standard error: {self.stderr_path.read_bytes()!r}")
        titled = {int(window) for window in self.xdotool("search", "--onlyvisible", "--name", "^Error$").split()}
        own = self.own_visible_windows()
        return next((window for window in own if window in titled), None)

    def assert_ends_with_the_failure_line(self):
        try:
            code = self.program.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the program is still running after its dialog was closed")
        self.assertEqual(code, 101)
        # One line, ended the Windows way by the C runtime's text mode or the plain way.
        self.assertIn(self.stderr_path.read_text(encoding="utf-8"), (FAILURE_LINE + "\r\n", FAILURE_LINE + "\n"))

    def save_screenshot(self, window: int, name: str):
        # The dialog paints its parts one after another: wait for two equal pictures in a row.
        def picture() -> bytes:
            command = ["import", "-window", str(window), "-define", "png:exclude-chunks=date,time", "png:-"]
            return subprocess.run(command, env=self.env, capture_output=True, check=True, timeout=30).stdout

        previous = picture()

        def settled():
            nonlocal previous
            time.sleep(0.5)
            current = picture()
            done, previous = current == previous, current
            return done

        wait_for(settled, STEP_TIMEOUT, "the dialog to finish painting")
        screenshots = pathlib.Path(ARGS.screenshots)
        screenshots.mkdir(parents=True, exist_ok=True)
        (screenshots / name).write_bytes(previous)

    def recorded_starts(self) -> list[list[str]]:
        if not self.record.exists():
            return []
        return [line.split("\t") for line in self.record.read_text(encoding="utf-8").splitlines()]

    # --- the cases ----------------------------------------------------------------------------

    def test_link_opens_the_download_page_and_enter_closes(self):
        self.start_program("enter")
        dialog = wait_for(self.dialog, DIALOG_TIMEOUT, "a window titled Error of the program")
        self.assertEqual(self.own_visible_windows(), [dialog], "the dialog is the program's only window")
        self.save_screenshot(dialog, "missing-runtime-dialog.png")

        # OK has the focus; Tab moves it to the link, Enter follows the link.
        self.xdotool("key", "Tab")
        self.xdotool("key", "Return")
        starts = wait_for(self.recorded_starts, STEP_TIMEOUT, "the default action for the link")
        # Shown normally, with the address as its one argument.
        self.assertEqual(starts, [[SW_SHOWNORMAL, DOWNLOAD_PAGE]])
        self.assertIsNone(self.program.poll(), "the dialog stays up after its link was followed")
        self.assertEqual(self.dialog(), dialog)

        # Back to OK; Enter presses it.
        self.xdotool("key", "Tab")
        self.xdotool("key", "Return")
        self.assert_ends_with_the_failure_line()
        self.assertEqual(self.recorded_starts(), [[SW_SHOWNORMAL, DOWNLOAD_PAGE]])

    def test_close_box_closes(self):
        self.start_program("close-box")
        dialog = wait_for(self.dialog, DIALOG_TIMEOUT, "a window titled Error of the program")
        click_close_box(self.env["DISPLAY"], dialog)
        self.assert_ends_with_the_failure_line()
        self.assertEqual(self.recorded_starts(), [])


def main() -> None:
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="kestrune.exe")
    parser.add_argument("--recorder", required=True, help="default_action_recorder.exe")
    parser.add_argument("--wine-prefix", required=True, help="a wine prefix for this test alone")
    parser.add_argument("--wine-session", required=True, help="scripts/windows/wine-session")
    parser.add_argument("--screenshots", required=True, help="folder for the dialog's screenshot")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
