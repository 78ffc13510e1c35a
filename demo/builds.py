"""The demo's programs, made in a build tree (build/ by default) from what it already builds:
the launcher linked twice with the demo run's values (demo/CMakeLists.txt), the release tool and
the demo installer. Output goes to a log in the tree; a failure shows its end."""
import json
import pathlib
import subprocess


def _run(command: list[str], log: pathlib.Path):
    with log.open("a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        tail = log.read_text(errors="replace").splitlines()[-25:]
        raise RuntimeError(f"{command[0]} {command[1]} failed ({done.returncode}); the end of {log}:\n"
                           + "\n".join(tail))


def describe(source: pathlib.Path, tree: pathlib.Path, log: pathlib.Path) -> dict:
    """What the tree's configuration says of the demo (demo/demo.json: versions, targets,
    programs), configuring the tree first if it is not yet."""
    description = tree / "demo" / "demo.json"
    if not description.exists():
        configure = ["cmake", "-S", str(source), "-B", str(tree)]
        if not (tree / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        _run(configure, log)
    if not description.exists():
        raise RuntimeError(f"{tree} is configured without the launcher's window (KESTRUNE_BUILD_WINDOW=OFF); "
                           "the demo needs it")
    return json.loads(description.read_text())


def build(tree: pathlib.Path, demo: dict, endpoint: str, pubkey: str, jobs: int, log: pathlib.Path) -> dict:
    """Builds the demo's programs with this run's endpoint and key; only their build values and
    links are new once the tree is built. Returns the description as the build left it (a
    changed CMakeLists.txt, a new version in project() among them, configures the tree again)."""
    pathlib.Path(demo["values"]).write_text(json.dumps({"endpoint": endpoint, "pubkey": pubkey,
                                                         "signedManifest": True}) + "\n")
    targets = [demo[name]["target"] for name in ("running", "release", "installer", "release_tool")]
    _run(["cmake", "--build", str(tree), "-j", str(jobs), "--target", *targets], log)
    return json.loads((tree / "demo" / "demo.json").read_text())
