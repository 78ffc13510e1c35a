"""A private X server for a test, a benchmark or the demo. Xvfb takes the first free display
itself and names it once it is ready: two callers choosing a number each could both see the
same one free."""
import os
import subprocess


def start_xvfb(screen: str = "1920x1080x24") -> tuple[subprocess.Popen, str]:
    """Starts Xvfb; returns the process and its display name (":N")."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, f":{number}"
