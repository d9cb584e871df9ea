#!/usr/bin/env python3
"""didChange benchmark: drives the built server on a generated design (>= 200 modules in
>= 100 files with includes) with successive whole-document changes, each waited for, and
compares the server's "Time to find and send diagnostics" with slang's own work on the same
files (bench/compile_floor: one tree, parse + elaboration), run after each change so that
both see the same load on a shared machine. Also reports the resident set size after the
first and the last change, to show that nothing grows from one compilation to the next, and
the server's peak against the floor's.

Usage: did_change_bench.py [--build BUILD_DIR] [--scale N] [--changes N] [--floor-runs N]
(--floor-runs: floor runs after each change)
Run by hand; not a test.
"""

from __future__ import annotations

import statistics
import sys
import time

from server_pipe import arguments, floor_run, generated_design, served


def main() -> int:
    parser = arguments(__doc__, scale=1, floor_runs=1)
    parser.add_argument("--changes", type=int, default=20)
    args = parser.parse_args()

    with generated_design(args.scale) as (design, files):
        edited = next(p for p in files if p.suffix == ".sv")
        original = edited.read_text()
        print(f"edited file: {edited.name}")

        with served(args.build / "tessiva", design) as server:
            already = len(server.times())
            memory = []
            floors = []
            floor_peaks = []
            round_trips = []
            for change in range(1, args.changes + 1):
                started = time.perf_counter()
                server.change(edited, original + f"// change {change}\n", change)
                server.barrier()
                round_trips.append((time.perf_counter() - started) * 1000)
                memory.append(server.memory_kb())
                times, peak = floor_run(args.build, design, args.floor_runs)
                floors += times
                floor_peaks.append(peak)
            times = server.times()[already:]

    print(f"didChange x{len(times)}: 'Time to find and send diagnostics' "
          f"median {statistics.median(times)}ms, min {min(times)}ms, max {max(times)}ms "
          f"(round trip median {statistics.median(round_trips):.0f}ms)")
    if floors:
        floor_ms = statistics.median(floors)
        ratio = statistics.median(times) / floor_ms if floor_ms else float("inf")
        print(f"floor (compile_floor x{len(floors)}, after each change): median {floor_ms:.1f}ms, "
              f"min {min(floors):.1f}ms; ratio of medians {ratio:.2f}, of minimums "
              f"{min(times) / min(floors):.2f} (goal <= 1.15)")
    else:
        print("floor: bench/compile_floor not built; no ratio")
    first, last = memory[0], memory[-1]
    if floor_peaks:
        print(f"peak RSS: server {last['VmHWM']} kB, floor (one compile) {max(floor_peaks)} kB: "
              f"ratio {last['VmHWM'] / max(floor_peaks):.2f}")
    growth = (last["VmHWM"] - first["VmHWM"]) * 100 / first["VmHWM"]
    print(f"peak RSS (VmHWM) after change 1: {first['VmHWM']} kB, after change {len(memory)}: "
          f"{last['VmHWM']} kB ({growth:+.1f}%, goal within 10%); "
          f"current RSS {first['VmRSS']} kB -> {last['VmRSS']} kB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
