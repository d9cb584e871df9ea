"""Frames for whole sessions sent at once, and the checks that a server came through one:
it answered the last request, wrote nothing but frames and exited with status 0."""

from __future__ import annotations

from conftest import uri
from raw import RunResult, frame, run_server


def notification(method: str, params) -> bytes:
    return frame({"jsonrpc": "2.0", "method": method, "params": params})


def request(request_id: int, method: str, params) -> bytes:
    return frame({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params})


def initialize(request_id: int, capabilities: dict | None = None) -> bytes:
    """An "initialize"; also a barrier: the server first publishes what earlier changes
    left due."""
    return request(request_id, "initialize",
                   {} if capabilities is None else {"capabilities": capabilities})


def set_project_path(project) -> bytes:
    return notification("setProjectPath", {"path": str(project)})


def did_open(path, text: str) -> bytes:
    return notification("textDocument/didOpen", {"textDocument": {
        "uri": uri(path), "languageId": "systemverilog", "version": 1, "text": text}})


def did_change(path, text: str) -> bytes:
    return notification("textDocument/didChange", {
        "textDocument": {"uri": uri(path), "version": 1},
        "contentChanges": [{"text": text}],
    })


def definition(request_id: int, path, line: int, character: int) -> bytes:
    return request(request_id, "textDocument/definition",
                   {"textDocument": {"uri": uri(path)},
                    "position": {"line": line, "character": character}})


def completion(request_id: int, path, line: int, character: int) -> bytes:
    return request(request_id, "textDocument/completion",
                   {"textDocument": {"uri": uri(path)},
                    "position": {"line": line, "character": character}})


LAST_REQUEST_ID = 2


def run_session(*frames: bytes, timeout: float = 120,
                capabilities: dict | None = None) -> RunResult:
    """Starts a session (the first "initialize" with the client's `capabilities`), sends
    the frames, then an "initialize" with the id LAST_REQUEST_ID, and closes the server's
    input."""
    return run_server([initialize(1, capabilities), notification("initialized", {}), *frames,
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
