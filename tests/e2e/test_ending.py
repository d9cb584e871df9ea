"""How the server ends: "exit", the end of its input and SIGTERM end it within a second
whatever the assistant is doing, and the editor closing its end after "shutdown" is a
normal end."""

from __future__ import annotations

import json
import signal
import subprocess
import time

import pytest

import server_log
from lsp_wire import frame, notification, parse_frames, request, set_project_path
from raw import start_server, stop
from stand_in_service import Reply, StandInService

SERVICE = StandInService()
# The server must end within a second; the bound leaves room for a slow machine and the
# sanitizer build, and is still far below the 35 s transfer timeout it once waited for.
END_BOUND = 3.0


def log_messages(pid: int) -> list[str]:
    """The latest run's log lines without time stamp and logger name."""
    return server_log.messages(server_log.read_log(pid))


SHUTDOWN = frame(request(90, "shutdown"))
EXIT = frame(notification("exit"))


def wait_until(condition, timeout: float = 10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


def close_input(process: subprocess.Popen):
    process.stdin.close()


def shutdown_and_exit(process: subprocess.Popen):
    process.stdin.write(SHUTDOWN + EXIT)
    process.stdin.flush()


def terminate(process: subprocess.Popen):
    process.send_signal(signal.SIGTERM)


@pytest.mark.parametrize(
    "end, status, last_lines",
    [
        pytest.param(shutdown_and_exit, 0, [
            "[info] Exiting with status 0",
            "[info] Stopped the assistant request in hand: the server is ending",
            "[info] Dropped 1 queued assistant requests"], id="shutdown-and-exit"),
        pytest.param(close_input, 0, [
            "[info] End of input stream or empty header",
            "[info] Stopped the assistant request in hand: the server is ending",
            "[info] Dropped 1 queued assistant requests"], id="end-of-input"),
        pytest.param(terminate, 1, ["[error] Received SIGTERM"], id="sigterm"),
    ],
)
def test_server_ends_at_once_while_the_service_keeps_it_waiting(counter_project, end, status,
                                                                last_lines):
    SERVICE.reset()
    SERVICE.replies.append(Reply(blocks=[], hold=True))  # accepts, and never answers
    process = start_server(env=dict(OPENAI_BASE_URL=SERVICE.base_url,
                                    OPENAI_API_KEY="sk-e2e-ending",
                                    no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost"))
    llm_request = frame(notification("llmRequest", {"query": "q", "selection": "", "suffix": "",
                                                    "prefix": ""}))
    try:
        process.stdin.write(frame(set_project_path(counter_project)) + llm_request)
        process.stdin.flush()
        wait_until(lambda: len(SERVICE.received) == 1)
        # Queued behind the transfer in hand, which the service holds.
        process.stdin.write(llm_request)
        process.stdin.flush()
        wait_until(lambda: log_messages(process.pid).count("[info] Added request: q") == 2)

        started = time.monotonic()
        end(process)
        try:
            process.wait(timeout=END_BOUND)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the server did not end within {END_BOUND} s")
        took = time.monotonic() - started
        sent = len(SERVICE.received)
    finally:
        stop(process)
        SERVICE.reset()
        output = process.stdout.read()
        process.stdout.close()
        if not process.stdin.closed:
            process.stdin.close()

    print(f"ended in {took * 1000:.0f} ms")
    assert process.returncode == status
    assert took < END_BOUND
    assert sent == 1, "the queued request was sent"
    messages = log_messages(process.pid)
    assert messages[-len(last_lines):] == last_lines
    assert not any(m.startswith("[error]") for m in messages if m not in last_lines)
    # Nothing reached the editor of the stopped request: no chunk, no end, no warning.
    assert [json.loads(body).get("method") for body in parse_frames(output)] == (
        [None] if end is shutdown_and_exit else [])


def run_without_reader(frames: list[bytes]) -> tuple[int, list[str]]:
    """Runs the server with the read end of its output closed, as an editor that has
    stopped reading leaves it; returns the status and the log."""
    process = start_server()
    process.stdout.close()
    try:
        try:
            process.stdin.write(b"".join(frames))
            process.stdin.close()
        except BrokenPipeError:
            pass  # the server ended before it had read everything
        status = process.wait(timeout=30)
    finally:
        stop(process)
    return status, log_messages(process.pid)


INITIALIZE = frame(request(1, "initialize", {}))


@pytest.mark.parametrize(
    "frames, status, last_line",
    [
        # Neovim quits this way: it sends "shutdown" and closes the connection without
        # waiting for the answer.
        pytest.param([SHUTDOWN], 0, "[info] The editor closed its end after shutdown",
                     id="after-shutdown"),
        pytest.param([SHUTDOWN, EXIT], 0, "[info] The editor closed its end after shutdown",
                     id="after-shutdown-and-exit"),
        # Before "shutdown" the editor has gone away unexpectedly.
        pytest.param([INITIALIZE, SHUTDOWN], 1, "[error] Received SIGPIPE", id="before-shutdown"),
    ],
)
def test_editor_closing_its_end(frames, status, last_line):
    exit_status, messages = run_without_reader(frames)
    assert exit_status == status
    assert messages[-1] == last_line
    assert [m for m in messages if m.startswith("[error]")] == (
        [] if status == 0 else [last_line])
