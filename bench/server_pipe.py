"""The built server over pipes, for the benchmarks in this folder: framed writes, a reader
thread that keeps every frame with the time it arrived, the server's log, its memory, and
the generated design with slang's own compile time as the floor. Not a test."""

from __future__ import annotations

import argparse
import contextlib
import json
import math
import pathlib
import re
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
GENERATOR = REPO / "tests" / "fixtures" / "generate_design.py"
TIME_LINE = re.compile(r"Time to find and send diagnostics: (\d+)ms")


class Server:
    def __init__(self, binary: pathlib.Path):
        self.process = subprocess.Popen(
            [str(binary)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        self.log_path = pathlib.Path(f"/tmp/tessiva-{self.process.pid}.log")
        self.next_id = 0
        self.frames: list[tuple[float, dict]] = []  # (perf_counter at arrival, message)
        self.arrived = threading.Condition()
        self.write_lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        out = self.process.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    with self.arrived:
                        self.arrived.notify_all()
                    return
                line = line.strip()
                if not line:
                    break
                if line.startswith(b"Content-Length: "):
                    length = int(line[len(b"Content-Length: "):])
            body = out.read(length)
            arrival = time.perf_counter()  # before parsing, which is the client's own time
            message = json.loads(body)
            with self.arrived:
                self.frames.append((arrival, message))
                self.arrived.notify_all()

    def send(self, message: dict):
        body = json.dumps(message, separators=(",", ":")).encode()
        with self.write_lock:
            self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
            self.process.stdin.flush()

    def notify(self, method: str, params: dict):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method: str, params: dict) -> int:
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        return self.next_id

    def wait_for(self, matches, start: int = 0, timeout: float = 600) -> tuple[float, dict]:
        """The first frame from index `start` on for which `matches` holds."""
        deadline = time.perf_counter() + timeout
        seen = start
        with self.arrived:
            while True:
                for arrival, message in self.frames[seen:]:
                    if matches(message):
                        return arrival, message
                seen = len(self.frames)
                left = deadline - time.perf_counter()
                if left <= 0 or self.process.poll() is not None:
                    raise RuntimeError("the awaited message did not come")
                self.arrived.wait(left)

    def reply(self, request_id: int, start: int = 0) -> tuple[float, dict]:
        return self.wait_for(lambda m: m.get("id") == request_id and "method" not in m, start)

    def barrier(self):
        """Waits until everything sent before has been handled and published: requests
        are answered after the publications of the changes sent before them."""
        self.reply(self.request("initialize", {"capabilities": {}}), len(self.frames))

    def change(self, path: pathlib.Path, text: str, version: int):
        self.notify("textDocument/didChange", {
            "textDocument": {"uri": "file://" + str(path), "version": version},
            "contentChanges": [{"text": text}],
        })

    def memory_kb(self) -> dict[str, int]:
        status = pathlib.Path(f"/proc/{self.process.pid}/status").read_text()
        return {key: int(re.search(rf"^{key}:\s+(\d+) kB", status, re.M).group(1))
                for key in ("VmRSS", "VmHWM")}

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def times(self) -> list[int]:
        return [int(m) for m in TIME_LINE.findall(self.log())]

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()


def open_project(binary: pathlib.Path, design: pathlib.Path) -> Server:
    """A server with the design opened and its first publication out."""
    server = Server(binary)
    server.request("initialize", {"capabilities": {}})
    server.notify("setProjectPath", {"path": str(design)})
    server.barrier()
    return server


def is_publication(message: dict, path: pathlib.Path) -> bool:
    return (message.get("method") == "textDocument/publishDiagnostics"
            and message["params"]["uri"] == "file://" + str(path))


def arguments(doc: str, scale: int, floor_runs: int) -> argparse.ArgumentParser:
    """The options every benchmark here takes: the build folder, the design's scale and
    the runs of the floor."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=REPO / "build")
    parser.add_argument("--scale", type=int, default=scale)
    parser.add_argument("--floor-runs", type=int, default=floor_runs)
    return parser


@contextlib.contextmanager
def generated_design(scale: int):
    """A design written into a temporary folder for the block: (folder, HDL files). Says
    how large it is."""
    with tempfile.TemporaryDirectory(prefix="tessiva-bench-") as tmp:
        design = pathlib.Path(tmp) / "design"
        subprocess.run([sys.executable, str(GENERATOR), str(design), "--scale", str(scale)],
                       check=True, stdout=subprocess.DEVNULL)
        files = sorted(p for p in design.rglob("*") if p.suffix in (".sv", ".svh"))
        lines = sum(len(p.read_text().splitlines()) for p in files)
        print(f"design x{scale}: {len(files)} files, {lines} lines")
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
