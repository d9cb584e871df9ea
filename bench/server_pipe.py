"""The built server over pipes for the benchmarks in this folder (tests/lsp_wire.py's
`Server`: framed writes, a reader thread that keeps every frame with the time it arrived,
the server's log, its memory), and the generated design with slang's own compile time as
the floor. Not a test."""

from __future__ import annotations

import argparse
import contextlib
import math
import pathlib
import re
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[1]
GENERATOR = REPO / "tests" / "fixtures" / "generate_design.py"
sys.path.insert(0, str(REPO / "tests"))

from lsp_wire import Server, uri  # noqa: E402  (tests/, put on the path above)


def open_project(binary: pathlib.Path, design: pathlib.Path) -> Server:
    """A server with the design opened and its first publication out."""
    server = Server(binary)
    server.request("initialize", {"capabilities": {}})
    server.notify("setProjectPath", {"path": str(design)})
    server.barrier()
    return server


@contextlib.contextmanager
def served(binary: pathlib.Path, design: pathlib.Path):
    """A server with the design opened, as `open_project` gives it, for the block."""
    server = open_project(binary, design)
    try:
        yield server
    finally:
        server.close()


def is_publication(message: dict, path: pathlib.Path) -> bool:
    return (message.get("method") == "textDocument/publishDiagnostics"
            and message["params"]["uri"] == uri(path))


def arguments(doc: str, scale: int, floor_runs: int) -> argparse.ArgumentParser:
    """The options every benchmark here takes: the build folder, the design's scale and
    the runs of the floor."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=REPO / "build")
    parser.add_argument("--scale", type=int, default=scale)
    parser.add_argument("--include-folders", type=int, default=0,
                        help="folders the design's headers are spread over")
    parser.add_argument("--floor-runs", type=int, default=floor_runs)
    return parser


@contextlib.contextmanager
def generated_design(scale: int, include_folders: int = 0):
    """A design written into a temporary folder for the block: (folder, HDL files). Says
    how large it is."""
    with tempfile.TemporaryDirectory(prefix="tessiva-bench-") as tmp:
        design = pathlib.Path(tmp) / "design"
        subprocess.run([sys.executable, str(GENERATOR), str(design), "--scale", str(scale),
                        "--include-folders", str(include_folders)],
                       check=True, stdout=subprocess.DEVNULL)
        files = sorted(p for p in design.rglob("*") if p.suffix in (".sv", ".svh"))
        lines = sum(len(p.read_text().splitlines()) for p in files)
        folders = f", headers in {include_folders} folders" if include_folders else ""
        print(f"design x{scale}: {len(files)} files, {lines} lines{folders}")
        yield design, files


def floor_run(build: pathlib.Path, design: pathlib.Path, runs: int) -> tuple[list[float], int]:
    """slang's own read + parse (one tree) + elaborate of the design: the milliseconds of
    each run (bench/compile_floor prints "run N: T ms") and the program's peak RSS in kB;
    nothing when it is not built."""
    floor = build / "bench" / "compile_floor"
    if not floor.exists():
        return [], 0
    output = subprocess.run([str(floor), str(design), str(runs)], check=True,
                            capture_output=True, text=True).stdout
    times = [float(t) for t in re.findall(r"^run \d+: ([\d.]+) ms", output, re.M)]
    return times, int(re.search(r"^peak RSS: (\d+) kB", output, re.M).group(1))


def floor_times(build: pathlib.Path, design: pathlib.Path, runs: int) -> list[float]:
    return floor_run(build, design, runs)[0]


def percentile(values: list[float], share: float) -> float:
    """Nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(1, math.ceil(len(ordered) * share / 100)) - 1]
