"""The server's wire format as the end-to-end tests, the benchmarks and the demo speak it:
frames written and read, the messages they send as JSON-RPC dicts, and a running server
over pipes whose output a thread reads as it comes."""

from __future__ import annotations

import json
import os
import pathlib
import re
import subprocess
import threading
import time
import urllib.parse

HEADER = b"Content-Length: "
TIME_LINE = re.compile(r"Time to find and send diagnostics: (\d+)ms")


def log_path(pid: int) -> pathlib.Path:
    """Where the server with that process id writes its log."""
    return pathlib.Path(f"/tmp/tessiva-{pid}.log")


def uri(path: pathlib.Path | str) -> str:
    """The document URI of a path as the server writes it: every byte but the unreserved
    characters and "/" percent-encoded."""
    return "file://" + urllib.parse.quote(os.fsencode(path))


def frame(message: dict | bytes, *, length: int | None = None) -> bytes:
    """One frame: the header, the separator and the body (a dict is written compactly);
    `length` announces another length than the body's."""
    body = message if isinstance(message, bytes) else json.dumps(message, separators=(",", ":")).encode()
    return HEADER + b"%d\r\n\r\n" % (len(body) if length is None else length) + body


def parse_frames(data: bytes) -> list[bytes]:
    """Splits the server's output into frame bodies, checking every header on the way."""
    bodies = []
    while data:
        header, sep, rest = data.partition(b"\r\n\r\n")
        assert sep, f"no frame header in {data[:80]!r}"
        assert header.startswith(HEADER), header
        length = int(header[len(HEADER):])
        bodies.append(rest[:length])
        assert len(rest) >= length, "truncated frame"
        data = rest[length:]
    return bodies


def read_frame(stream) -> bytes | None:
    """The body of the next frame of a binary stream, read up to the blank line that ends
    its header; None at the end of the stream."""
    length = None
    while True:
        line = stream.readline()
        if not line:
            return None
        line = line.strip()
        if not line:
            break
        if line.startswith(HEADER):
            length = int(line[len(HEADER):])
    return stream.read(length)


# Leaves "params" out of a message; None writes "params": null.
NO_PARAMS = object()


def notification(method: str, params=NO_PARAMS) -> dict:
    message = {"jsonrpc": "2.0", "method": method}
    if params is not NO_PARAMS:
        message["params"] = params
    return message


def request(request_id, method: str, params=NO_PARAMS) -> dict:
    return {"jsonrpc": "2.0", "id": request_id, **notification(method, params)}


def did_open(path, text: str, version: int = 1) -> dict:
    """"textDocument/didOpen" of a file, with the editor's text of it."""
    return notification("textDocument/didOpen", {"textDocument": {
        "uri": uri(path), "languageId": "systemverilog", "version": version, "text": text}})


def did_change(path, text: str, version: int = 2) -> dict:
    """"textDocument/didChange" with the document's whole new text."""
    return notification("textDocument/didChange", {
        "textDocument": {"uri": uri(path), "version": version},
        "contentChanges": [{"text": text}]})


def did_close(path) -> dict:
    return notification("textDocument/didClose", {"textDocument": {"uri": uri(path)}})


def position(path, line: int = 0, character: int = 0) -> dict:
    """The parameters of a request about a place in a document."""
    return {"textDocument": {"uri": uri(path)},
            "position": {"line": line, "character": character}}


def end_of(text: str) -> tuple[int, int]:
    """The line and character at which `text` ends, characters counted as Python counts
    them (as UTF-16 does for text without characters beyond U+FFFF)."""
    return text.count("\n"), len(text) - (text.rfind("\n") + 1)


# The generated design's instantiations (tests/fixtures/generate_design.py) and modules.
DESIGN_INSTANTIATION = re.compile(r"^  (blk_\d+) #\(", re.M)
DESIGN_DECLARATION = re.compile(r"^module (blk_\d+)", re.M)


def design_sites(design: pathlib.Path) -> list[dict]:
    """Each instantiation of the generated design whose module is declared in another file:
    "file", "line" and "character" (inside the module name), "name", "declaring" (the
    file) and "declared_line", in file order."""
    sources = sorted((design / "rtl").rglob("*.sv"))
    declared = {}
    for path in sources:
        text = path.read_text()
        for match in DESIGN_DECLARATION.finditer(text):
            declared[match.group(1)] = (path, text.count("\n", 0, match.start()))
    sites = []
    for path in sources:
        text = path.read_text()
        for match in DESIGN_INSTANTIATION.finditer(text):
            name = match.group(1)
            if declared[name][0] != path:
                sites.append({"file": path, "line": text.count("\n", 0, match.start()),
                              "character": 2 + len(name) // 2, "name": name,
                              "declaring": declared[name][0],
                              "declared_line": declared[name][1]})
    return sites


def with_probe(text: str, edit: int) -> str:
    """The text with a module that instantiates a missing module named after the edit, so
    that the edit's compile publishes the file with a diagnostic that tells which edit it is."""
    return text + f"module probe_{edit};\n  missing_{edit} u ();\nendmodule\n"


def names_probe(message: dict, edit: int) -> bool:
    """Whether a publication holds the diagnostic of `with_probe`'s module for the edit."""
    return any(f"'missing_{edit}'" in d["message"] for d in message["params"]["diagnostics"])


def publishes_probe(path, edit: int):
    """A test of a message: the publication of `path` after the edit's compile."""
    return lambda m: (m.get("method") == "textDocument/publishDiagnostics"
                      and m["params"]["uri"] == uri(path) and names_probe(m, edit))


def set_project_path(project) -> dict:
    return notification("setProjectPath", {"path": str(project)})


class Server:
    """The built server over pipes: framed writes, and a reader thread that keeps every
    frame with the time it arrived."""

    def __init__(self, binary: pathlib.Path | str, stderr=subprocess.DEVNULL):
        self.process = subprocess.Popen(
            [str(binary)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr
        )
        self.log_path = log_path(self.process.pid)
        self.next_id = 0
        self.frames: list[tuple[float, dict]] = []  # (perf_counter at arrival, message)
        self.arrived = threading.Condition()
        self.write_lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while (body := read_frame(self.process.stdout)) is not None:
            arrival = time.perf_counter()  # before parsing, which is the client's own time
            message = json.loads(body)
            with self.arrived:
                self.frames.append((arrival, message))
                self.arrived.notify_all()
        with self.arrived:
            self.arrived.notify_all()

    def send(self, message: dict):
        with self.write_lock:
            self.process.stdin.write(frame(message))
            self.process.stdin.flush()

    def notify(self, method: str, params: dict):
        self.send(notification(method, params))

    def request(self, method: str, params: dict) -> int:
        self.next_id += 1
        self.send(request(self.next_id, method, params))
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

    def reply(self, request_id: int, start: int = 0, timeout: float = 600) -> tuple[float, dict]:
        return self.wait_for(lambda m: m.get("id") == request_id and "method" not in m, start,
                             timeout)

    def barrier(self):
        """Waits until everything sent before has been handled and published: requests
        are answered after the publications of the changes sent before them."""
        self.reply(self.request("initialize", {"capabilities": {}}), len(self.frames))

    def change(self, path: pathlib.Path, text: str, version: int):
        self.send(did_change(path, text, version))

    def memory_kb(self) -> dict[str, int]:
        status = pathlib.Path(f"/proc/{self.process.pid}/status").read_text()
        return {key: int(re.search(rf"^{key}:\s+(\d+) kB", status, re.M).group(1))
                for key in ("VmRSS", "VmHWM")}

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def times(self) -> list[int]:
        """Each "Time to find and send diagnostics" logged so far, in milliseconds."""
        return [int(m) for m in TIME_LINE.findall(self.log())]

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
