"""Frames for whole sessions sent at once, and the checks that a server came through one:
it answered the last request, wrote nothing but frames and exited with status 0."""

from __future__ import annotations

from conftest import uri
from raw import RunResult, frame, run_server


def notification(method: str, params) -> bytes:
    return frame({"jsonrpc": "2.0", "method": method, "params": params})


def initialize(request_id: int) -> bytes:
    return frame({"jsonrpc": "2.0", "id": request_id, "method": "initialize", "params": {}})


def set_project_path(project) -> bytes:
    return notification("setProjectPath", {"path": str(project)})


def did_change(path, text: str) -> bytes:
    return notification("textDocument/didChange", {
        "textDocument": {"uri": uri(path), "version": 1},
        "contentChanges": [{"text": text}],
    })


def definition(request_id: int, path, line: int, character: int) -> bytes:
    return frame({"jsonrpc": "2.0", "id": request_id, "method": "textDocument/definition",
                  "params": {"textDocument": {"uri": uri(path)},
                             "position": {"line": line, "character": character}}})


LAST_REQUEST_ID = 2


def run_session(*frames: bytes, timeout: float = 120) -> RunResult:
    """Starts a session, sends the frames, then an "initialize" with the id
    LAST_REQUEST_ID, and closes the server's input."""
    return run_server([initialize(1), notification("initialized", {}), *frames,
                       initialize(LAST_REQUEST_ID)], timeout=timeout)


def assert_survived(result: RunResult):
    """Exit status 0 and nothing on standard error (where a sanitizer reports); nothing but
    frames on standard output (parsing them checks every header), the last one the reply to
    the final "initialize"; no signal in the log."""
    assert result.returncode == 0, result.stderr.decode(errors="replace")[-4000:]
    assert result.stderr == b""
    last = result.messages[-1]
    assert last["id"] == LAST_REQUEST_ID and "capabilities" in last["result"]
    assert not [line for line in result.log_messages if "Received SIG" in line]
