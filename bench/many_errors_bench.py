#!/usr/bin/env python3
"""Compile time with thousands of errors: a design of FILES files whose modules hold ERRORS
errors in all (undeclared names and unknown modules, half of them in a dependent folder whose
diagnostics are never published), opened in the built server, against the same design
without the errors. Every error of the project's own files is published.

Usage: many_errors_bench.py [--build BUILD_DIR] [--errors N] [--files N]
Run by hand; not a test.
"""

from __future__ import annotations

import json
import pathlib
import sys
import tempfile

from server_pipe import arguments, served


def write_design(folder: pathlib.Path, errors: int, files: int, broken: bool) -> None:
    dependency = folder / "dep"
    project = folder / "proj"
    for place in (dependency, project):
        place.mkdir(parents=True)
    per_file = errors // (2 * files)
    for unit, root in (("dep", dependency), ("proj", project)):
        for n in range(files):
            lines = [f"module {unit}_{n};", "  logic [7:0] r;"]
            for k in range(per_file):
                if not broken:
                    lines.append(f"  assign r = 8'd{k % 256};")
                elif k % 2:
                    lines.append(f"  assign r = undeclared_{k};")
                else:
                    lines.append(f"  missing_{k} u_{k} ();")
            lines.append("endmodule")
            (root / f"{unit}_{n}.sv").write_text("\n".join(lines) + "\n")
    (project / ".hdl-project").write_text(json.dumps(
        {"excludePaths": [], "imports": [str(dependency)], "macros": [],
         "projectSuppressions": []}))


def main() -> int:
    parser = arguments(__doc__, scale=1, floor_runs=0)
    parser.add_argument("--errors", type=int, default=5000)
    parser.add_argument("--files", type=int, default=50)
    args = parser.parse_args()
    for broken in (False, True):
        with tempfile.TemporaryDirectory(prefix="tessiva-bench-") as tmp:
            folder = pathlib.Path(tmp)
            write_design(folder, args.errors, args.files, broken)
            with served(args.build / "tessiva", folder / "proj") as server:
                for attempt in range(3):
                    server.notify("recompile", {})
                    server.barrier()
                published = {}
                for _, message in server.frames:
                    if message.get("method") == "textDocument/publishDiagnostics":
                        published[message["params"]["uri"]] = len(message["params"]["diagnostics"])
                times = server.times()
        label = f"{args.errors} errors" if broken else "no errors"
        print(f"{label}: 'Time to find and send diagnostics' {times} ms; "
              f"{sum(published.values())} diagnostics published in {len(published)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
