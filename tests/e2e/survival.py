"""Whole sessions sent at once, and the checks that a server came through one: it answered
the last request, wrote nothing but frames and exited with status 0."""

from __future__ import annotations

from lsp_wire import notification, position, request
from raw import RunResult, run_server


def initialize(request_id: int, capabilities: dict | None = None) -> dict:
    """An "initialize"; also a barrier: the server first publishes what earlier changes
    left due."""
    return request(request_id, "initialize",
                   {} if capabilities is None else {"capabilities": capabilities})


def definition(request_id: int, path, line: int, character: int) -> dict:
    return request(request_id, "textDocument/definition", position(path, line, character))


def completion(request_id: int, path, line: int, character: int) -> dict:
    return request(request_id, "textDocument/completion", position(path, line, character))


LAST_REQUEST_ID = 2


def run_session(*messages: dict, timeout: float = 120,
                capabilities: dict | None = None) -> RunResult:
    """Starts a session (the first "initialize" with the client's `capabilities`), sends
    the messages, then an "initialize" with the id LAST_REQUEST_ID, and closes the server's
    input."""
    return run_server([initialize(1, capabilities), notification("initialized", {}), *messages,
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
