#!/usr/bin/env python3
"""didChange benchmark: drives the built server on a generated design (>= 200 modules in
>= 100 files with includes) with successive whole-document changes, and compares the
server's "Time to find and send diagnostics" with slang's own work on the same files
(bench/compile_floor). Also reports the resident set size after the first and the last
change, to show that nothing grows from one compilation to the next.

Usage: did_change_bench.py [--build BUILD_DIR] [--changes N] [--floor-runs N]
Run by hand; not a test.
"""

from __future__ import annotations

import argparse
import json
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
GENERATOR = REPO / "tests" / "fixtures" / "generate_design.py"
TIME_LINE = re.compile(r"Time to find and send diagnostics: (\d+)ms")


class Server:
    """The server over pipes, with just enough framing to wait for replies."""

    def __init__(self, binary: pathlib.Path):
        self.process = subprocess.Popen(
            [str(binary)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        self.next_id = 0
        self.log_path = pathlib.Path(f"/tmp/tessiva-{self.process.pid}.log")

    def send(self, message: dict):
        body = json.dumps(message, separators=(",", ":")).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def notify(self, method: str, params: dict):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def read_frame(self) -> dict:
        out = self.process.stdout
        length = None
        while True:
            line = out.readline()
            if not line:
                raise RuntimeError("server output ended")
            line = line.strip()
            if not line:
                break
            if line.startswith(b"Content-Length: "):
                length = int(line[len(b"Content-Length: "):])
        return json.loads(out.read(length))

    def barrier(self):
        """Waits until everything sent before has been handled: the server handles one
        message at a time, so the reply to this request comes after all earlier output."""
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": "initialize",
                   "params": {"capabilities": {}}})
        while True:
            frame = self.read_frame()
            if frame.get("id") == self.next_id:
                return

    def memory_kb(self) -> dict[str, int]:
        status = pathlib.Path(f"/proc/{self.process.pid}/status").read_text()
        return {key: int(re.search(rf"^{key}:\s+(\d+) kB", status, re.M).group(1))
                for key in ("VmRSS", "VmHWM")}

    def times(self) -> list[int]:
        return [int(m) for m in TIME_LINE.findall(self.log_path.read_text(errors="replace"))]

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()


def design_files(design: pathlib.Path) -> list[pathlib.Path]:
    return sorted(p for p in design.rglob("*") if p.suffix in (".sv", ".svh"))


def floor_times(floor: pathlib.Path, design: pathlib.Path, runs: int) -> list[float]:
    """slang's own read + parse + elaborate of the design, in milliseconds, once per run
    (the floor program prints "run N: T ms" for each)."""
    output = subprocess.run([str(floor), str(design), str(runs)], check=True, capture_output=True,
                            text=True).stdout
    times = [float(t) for t in re.findall(r"^run \d+: ([\d.]+) ms", output, re.M)]
    if not times:
        raise RuntimeError(f"no time in the floor program's output:\n{output}")
    return times


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=REPO / "build")
    parser.add_argument("--changes", type=int, default=20)
    parser.add_argument("--floor-runs", type=int, default=10)
    args = parser.parse_args()
    binary = args.build / "tessiva"
    floor = args.build / "bench" / "compile_floor"
    if not floor.exists():
        floor = args.build / "compile_floor"

    with tempfile.TemporaryDirectory(prefix="tessiva-bench-") as tmp:
        design = pathlib.Path(tmp) / "design"
        subprocess.run([sys.executable, str(GENERATOR), str(design)], check=True)
        files = design_files(design)
        lines = sum(len(p.read_text().splitlines()) for p in files)
        edited = next(p for p in files if p.suffix == ".sv")
        original = edited.read_text()
        print(f"design: {len(files)} files, {lines} lines; edited file: {edited.name}")

        server = Server(binary)
        try:
            server.send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                         "params": {"capabilities": {}}})
            server.notify("setProjectPath", {"path": str(design)})
            server.barrier()
            already = len(server.times())
            uri = "file://" + str(edited)
            memory = []
            started = time.perf_counter()
            for change in range(1, args.changes + 1):
                server.notify("textDocument/didChange", {
                    "textDocument": {"uri": uri, "version": change},
                    "contentChanges": [{"text": original + f"// change {change}\n"}],
                })
                server.barrier()
                memory.append(server.memory_kb())
            wall = (time.perf_counter() - started) * 1000 / args.changes
            times = server.times()[already:]
        finally:
            server.close()

        floors = floor_times(floor, design, args.floor_runs) if floor.exists() else []

    print(f"didChange x{len(times)}: 'Time to find and send diagnostics' "
          f"median {statistics.median(times)}ms, min {min(times)}ms, max {max(times)}ms "
          f"(round trip per change {wall:.0f}ms)")
    if floors:
        floor_ms = statistics.median(floors)
        ratio = statistics.median(times) / floor_ms if floor_ms else float("inf")
        print(f"floor (compile_floor x{len(floors)}): median {floor_ms:.1f}ms, "
              f"min {min(floors):.1f}ms; ratio {ratio:.2f} (goal <= 1.15)")
    else:
        print(f"floor: {floor} not built; no ratio")
    first, last = memory[0], memory[-1]
    growth = (last["VmHWM"] - first["VmHWM"]) * 100 / first["VmHWM"]
    print(f"peak RSS (VmHWM) after change 1: {first['VmHWM']} kB, after change {len(memory)}: "
          f"{last['VmHWM']} kB ({growth:+.1f}%, goal within 10%); "
          f"current RSS {first['VmRSS']} kB -> {last['VmRSS']} kB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
