#!/usr/bin/env python3
"""Publication benchmark: what the editor is sent per edit of one file of the generated
design, through the built server. Each edit is a whole-document didChange, waited for; the
"textDocument/publishDiagnostics" that arrive before the barrier's reply are counted with the
bytes of their JSON bodies. The generated design has no diagnostics of its own: before the
project is opened, every --planted-every'th source file gets --errors module instances of
unknown modules (a design with diagnostics in many files, as real ones have). Two kinds of
edit, alternated: a comment typed at the end of a
file without diagnostics (its diagnostics do not move), and a line inserted at the top of a
file with diagnostics (every one of its diagnostics moves down a line), then taken out again.

Usage: publication_bench.py [--build BUILD_DIR] [--scale N] [--edits N] [--planted-every N]
                             [--errors N]
Run by hand; not a test.
"""

from __future__ import annotations

import json
import statistics
import sys

from server_pipe import arguments, generated_design, served, uri


def body_bytes(message: dict) -> int:
    """The length of the message's body as the server writes it: compact JSON, keys sorted."""
    return len(json.dumps(message, separators=(",", ":"), sort_keys=True,
                          ensure_ascii=False).encode())


def publications_since(server, start: int) -> list[dict]:
    return [m for _, m in server.frames[start:]
            if m.get("method") == "textDocument/publishDiagnostics"]


def plant_errors(files, every: int, errors: int):
    """Appends to every `every`th source file a module with `errors` instances of modules
    that do not exist."""
    for index, file in enumerate(p for p in files if p.suffix == ".sv"):
        if index % every == 0:
            instances = "".join(f"  missing_{n} u_{n} ();\n" for n in range(errors))
            with file.open("a") as out:
                out.write(f"module planted_{index};\n{instances}endmodule\n")


def main() -> int:
    parser = arguments(__doc__, scale=16, floor_runs=0)
    parser.add_argument("--edits", type=int, default=10)
    parser.add_argument("--planted-every", type=int, default=8)
    parser.add_argument("--errors", type=int, default=20)
    args = parser.parse_args()

    with generated_design(args.scale) as (design, files):
        plant_errors(files, args.planted_every, args.errors)
        with served(args.build / "tessiva", design) as server:
            opened = publications_since(server, 0)
            with_diagnostics = {m["params"]["uri"] for m in opened if m["params"]["diagnostics"]}
            print(f"after opening: {len(opened)} publications, "
                  f"{sum(body_bytes(m) for m in opened)} bytes, "
                  f"{len(with_diagnostics)} files with diagnostics")
            quiet = next(p for p in files if p.suffix == ".sv" and uri(p) not in with_diagnostics)
            noisy = next((p for p in files if uri(p) in with_diagnostics), None)

            edits = {"comment typed in a file without diagnostics": [],
                     "line inserted in a file with diagnostics": []}
            version = 1
            for edit in range(args.edits):
                for kind, counts in edits.items():
                    file = quiet if kind.startswith("comment") or noisy is None else noisy
                    original = file.read_text()
                    if kind.startswith("comment"):
                        text = original + f"// change {edit}\n"
                    else:
                        text = "\n" + original if edit % 2 == 0 else original
                    version += 1
                    start = len(server.frames)
                    server.change(file, text, version)
                    server.barrier()
                    sent = publications_since(server, start)
                    counts.append((len(sent), sum(body_bytes(m) for m in sent)))

    for kind, counts in edits.items():
        numbers = [n for n, _ in counts]
        sizes = [b for _, b in counts]
        print(f"{kind}, x{len(counts)}: publications per edit median "
              f"{statistics.median(numbers)}, max {max(numbers)}; bytes per edit median "
              f"{statistics.median(sizes)}, max {max(sizes)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
