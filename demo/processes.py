"""The processes the demo answers for: programs running from its scratch folder (the
launcher, the installer, the launcher the installer starts again) and a private X server."""
import os
import pathlib
import signal
import subprocess
import time


def running_from(folder: pathlib.Path) -> list[int]:
    """Processes whose program file lies in `folder`, also after it was replaced on disk."""
    prefix = str(folder) + os.sep
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        program = program_of(int(entry.name))  # None: gone, a zombie, or not ours to look at
        if program and program.startswith(prefix):
            found.append(int(entry.name))
    return found


def program_of(pid: int) -> str | None:
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def arguments_of(pid: int) -> list[str]:
    try:
        fields = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]
    except OSError:
        return []
    return [field.decode(errors="replace") for field in fields]


def parent_of(pid: int) -> int | None:
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return int(stat[stat.rindex(")") + 2:].split()[1])


def carrying(variable: str, value: str) -> list[int]:
    """Processes whose environment holds variable=value: whatever the demo's launchers started,
    down to helpers that outlive them (the accessibility bus GTK starts where none runs)."""
    wanted = f"{variable}={value}".encode()
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            if wanted in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            continue
    return found


def stop_all(find, grace: float = 5.0):
    """Ends every process `find()` names, also one that appears while this runs (an installer
    may start the launcher again at that moment): SIGTERM first, SIGKILL after `grace` seconds."""
    deadline = time.monotonic() + grace
    while pids := find():
        brutal = time.monotonic() > deadline
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL if brutal else signal.SIGTERM)
            except ProcessLookupError:
                pass
        time.sleep(0.1)

