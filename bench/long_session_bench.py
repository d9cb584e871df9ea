#!/usr/bin/env python3
"""Memory over a long session: thousands of successive edits of one file of a generated
design through the built server, each waited for, with the resident set size sampled at a
fixed interval. The kept syntax trees and their source manager must not grow with the number
of edits: the samples stay flat.

Usage: long_session_bench.py [--build BUILD_DIR] [--scale N] [--edits N] [--every N]
Run by hand; not a test.
"""

from __future__ import annotations

import sys
import time

from server_pipe import arguments, generated_design, served


def main() -> int:
    parser = arguments(__doc__, scale=16, floor_runs=0)
    parser.add_argument("--edits", type=int, default=2000)
    parser.add_argument("--every", type=int, default=100)
    args = parser.parse_args()

    with generated_design(args.scale) as (design, files):
        edited = next(p for p in files if p.suffix == ".sv")
        original = edited.read_text()
        with served(args.build / "tessiva", design) as server:
            started = time.perf_counter()
            samples = [(0, server.memory_kb())]
            print(f"edit 0: RSS {samples[0][1]['VmRSS']} kB")
            for edit in range(1, args.edits + 1):
                # A comment that grows and shrinks, so that texts of different sizes come by.
                server.change(edited, original + "// edit" + " x" * (edit % 50) + "\n", edit)
                server.barrier()
                if edit % args.every == 0:
                    samples.append((edit, server.memory_kb()))
                    print(f"edit {edit}: RSS {samples[-1][1]['VmRSS']} kB "
                          f"({time.perf_counter() - started:.0f} s)", flush=True)

    rss = [memory["VmRSS"] for _, memory in samples[1:]]
    print(f"RSS over edits {samples[1][0]}..{samples[-1][0]}: min {min(rss)} kB, max {max(rss)} "
          f"kB, last/first {rss[-1] / rss[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
