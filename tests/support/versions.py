"""Releases around a version, for tests that play a launcher against newer and older releases.
The launcher's own version comes from the build (CMake passes it to each test); tests derive the
others from it with these, so raising project()'s version leaves them valid. CMake
(kestrune_next_release) and the C++ tests (tests/support/versions.h) use the same rules."""
import re
import subprocess

_RELEASE = re.compile(r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)")


def _parts(version: str) -> list[int]:
    found = _RELEASE.fullmatch(version)
    if not found:
        raise ValueError(f"not a version MAJOR.MINOR.PATCH: {version!r}")
    return [int(part) for part in found.groups()]


def next_release(version: str) -> str:
    """The next minor version: 0.1.0 -> 0.2.0, 1.4.2 -> 1.5.0."""
    major, minor, _ = _parts(version)
    return f"{major}.{minor + 1}.0"


def previous_release(version: str) -> str:
    """An older version: the last non-zero part one lower, the parts after it 9:
    0.4.2 -> 0.4.1, 0.1.0 -> 0.0.9, 1.0.0 -> 0.9.9."""
    parts = _parts(version)
    for at in reversed(range(3)):
        if parts[at] > 0:
            return ".".join(str(part) for part in [*parts[:at], parts[at] - 1, *[9] * (2 - at)])
    raise ValueError(f"no release is older than {version}")


def built_version(release_tool) -> str:
    """The version a build carries, as its kestrune-release says (`--version`): for the benchmarks,
    which take a build folder rather than a value from CMake."""
    said = subprocess.run([str(release_tool), "--version"], check=True, capture_output=True, text=True).stdout
    name, _, version = said.strip().partition(" ")
    if name != "kestrune-release":
        raise ValueError(f"{release_tool} --version said {said!r}")
    _parts(version)
    return version
