"""The demo's two builds of the launcher, each in a tree of its own under the demo's build
folder, never the default build/. Output goes to a log beside the tree; a failure shows
its end."""
import pathlib
import subprocess


def build(source: pathlib.Path, tree: pathlib.Path, defines: dict[str, str], targets: list[str], jobs: int,
          log: pathlib.Path):
    configure = ["cmake", "-S", str(source), "-B", str(tree), "-G", "Ninja",
                 *(f"-D{name}={value}" for name, value in defines.items())]
    compile_ = ["cmake", "--build", str(tree), "-j", str(jobs), "--target", *targets]
    with log.open("w") as out:
        for command in (configure, compile_):
            out.write("$ " + " ".join(command) + "\n")
            out.flush()
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            if done.returncode != 0:
                tail = log.read_text(errors="replace").splitlines()[-25:]
                raise RuntimeError(f"{command[0]} {command[1]} failed ({done.returncode}); the end of {log}:\n"
                                   + "\n".join(tail))
