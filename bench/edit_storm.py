#!/usr/bin/env python3
"""Edit storm: every HDL file of the test fixture projects and of a generated design is cut
short at evenly spread points, each cut sent as the editor's unsaved text followed by a
go-to-definition request at the cut (waited for: it is answered after the cut's
diagnostics), and the file's own text is sent back after its last cut. Counts the server's
deaths (a dead server is started again on the same project and the storm goes on) and
compares its resident set size after the storm, every text restored, with the size after
the project was opened.

Usage: edit_storm.py [--build BUILD_DIR] [--scale N] [--points N] [--no-fixtures]
Run by hand; not a test.
"""

from __future__ import annotations

import pathlib
import shutil
import sys
import tempfile
import time

from server_pipe import REPO, Server, arguments, generated_design, open_project
from lsp_wire import end_of, position

FIXTURES = REPO / "tests" / "fixtures"
HDL_SUFFIXES = {".sv", ".svh", ".v", ".vh"}


def definition(server: Server, path: pathlib.Path, text: str) -> None:
    """Asks for a definition at the end of the file's `text` and waits for the answer."""
    start = len(server.frames)
    server.reply(server.request("textDocument/definition", position(path, *end_of(text))), start)


class Storm:
    def __init__(self, binary: pathlib.Path, project: pathlib.Path, points: int):
        self.binary = binary
        self.project = project
        self.points = points
        self.deaths: list[str] = []
        self.edits = 0
        self.version = 0

    def run(self) -> tuple[int, int]:
        """Storms the project; returns the resident set size in KiB after opening it and
        after the storm."""
        server = open_project(self.binary, self.project)
        before = server.memory_kb()["VmRSS"]
        files = sorted(p for p in self.project.rglob("*") if p.suffix in HDL_SUFFIXES)
        for path in files:
            text = path.read_text()
            cuts = sorted({len(text) * i // self.points for i in range(self.points)})
            for cut in [*cuts, None]:
                typed = text if cut is None else text[:cut]
                try:
                    self.version += 1
                    server.change(path, typed, self.version)
                    definition(server, path, typed)
                except (RuntimeError, BrokenPipeError):
                    self.deaths.append(f"{path.relative_to(self.project)} cut at {cut}: "
                                       f"exit status {server.process.wait()}, log {server.log_path}")
                    server = open_project(self.binary, self.project)
                self.edits += cut is not None
        server.barrier()
        after = server.memory_kb()["VmRSS"]
        server.close()
        return before, after


def storm(binary: pathlib.Path, project: pathlib.Path, points: int) -> bool:
    started = time.perf_counter()
    one = Storm(binary, project, points)
    before, after = one.run()
    ratio = after / before
    print(f"{project.name}: {one.edits} edits in {time.perf_counter() - started:.0f} s, "
          f"{len(one.deaths)} deaths; RSS {before // 1024} MiB before, "
          f"{after // 1024} MiB after ({ratio:.2f}x)")
    for death in one.deaths:
        print(f"  death: {death}")
    sys.stdout.flush()
    return not one.deaths and ratio <= 1.2


def main() -> int:
    parser = arguments(__doc__, scale=4, floor_runs=0)
    parser.add_argument("--points", type=int, default=20)
    parser.add_argument("--no-fixtures", action="store_true")
    args = parser.parse_args()
    binary = args.build / "tessiva"

    good = True
    if not args.no_fixtures:
        with tempfile.TemporaryDirectory(prefix="tessiva-storm-") as tmp:
            for fixture in sorted(p.parent for p in FIXTURES.glob("*/.hdl-project")):
                project = pathlib.Path(tmp) / fixture.name
                shutil.copytree(fixture, project)
                good &= storm(binary, project, args.points)
    with generated_design(args.scale) as (design, _):
        good &= storm(binary, design, args.points)
    print("0 deaths, RSS within 1.2x" if good else "FAILED: deaths, or RSS beyond 1.2x")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
