"""Raw frames against the built server: exact replies, bad inputs, signals and the log."""

from __future__ import annotations

import json
import os
import select
import signal
import subprocess

import pytest

from conftest import TESSIVA_BIN
from lsp_wire import frame, log_path, parse_frames, request, set_project_path
import server_log
from raw import run_server, start_server, stop
from server_log import logs_beside

INITIALIZE_REPLY = (
    '{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"codeActionProvider":false,'
    '"completionProvider":{"resolveProvider":false,"triggerCharacters":["m","p"]},'
    '"definitionProvider":true,"diagnosticProvider":{"interFileDependencies":false,'
    '"workspaceDiagnostics":false},"documentFormattingProvider":false,'
    '"documentHighlightProvider":false,"documentSymbolProvider":false,'
    '"textDocumentSync":{"change":1,"openClose":true}},'
    '"serverInfo":{"name":"HDL Corvella Server","version":"0.160000"}}}'
)


def initialize(request_id=1, **extra) -> bytes:
    return frame({**request(request_id, "initialize", {}), **extra})


def test_initialize_reply_is_exact_and_ids_come_back_unchanged():
    result = run_server([initialize(1), initialize("abc"), initialize(None)])
    assert result.returncode == 0
    assert result.stdout.startswith(b"Content-Length: %d\r\n\r\n" % len(INITIALIZE_REPLY))
    bodies = result.bodies
    assert bodies[0].decode() == INITIALIZE_REPLY
    assert [json.loads(b)["id"] for b in bodies] == [1, "abc", None]


def test_log_starts_with_the_version_line_and_ends_with_end_of_input():
    result = run_server([initialize()])
    assert result.log_path.stat().st_mode & 0o777 == 0o600  # it holds the user's code
    lines = result.log.splitlines()
    assert lines[0].endswith("[file_logger] [info] Starting tessiva version: 0.16")
    assert lines[0].startswith("[20")
    assert result.log_messages[-1] == "[info] End of input stream or empty header"
    assert result.stderr == b""


ARRAY = b"[1,2,3]"

# Each bad input is followed by a valid "initialize", which must still be answered.
BAD_INPUTS = {
    "length 0": (frame(b""), "[error] Error parsing JSON: "),
    "trailing bytes": (frame(b'{"jsonrpc":"2.0","method":"x"} trailing'), "[error] Error parsing JSON: "),
    "json array": (frame(ARRAY), "[error] Error handling packet: [1,2,3]"),
    "invalid utf-8": (frame(b'{"jsonrpc":"2.0","method":"\xff\xfe"}'), "[error] Error parsing JSON: "),
    "method not a text": (frame({"jsonrpc": "2.0", "method": 5}), "[error] Method is not a text: 5"),
    "no content-length": (
        b"Content-Type: application/json\r\n\r\n{}",
        "[error] Header without a usable Content-Length, frame skipped: Content-Type: application/json",
    ),
    "length beyond 32 bits": (
        b"Content-Length: 99999999999\r\n\r\n{}",
        "[error] Header without a usable Content-Length, frame skipped: Content-Length: 99999999999",
    ),
}


@pytest.mark.parametrize("case", BAD_INPUTS, ids=list(BAD_INPUTS))
def test_bad_input_is_logged_and_serving_goes_on(case):
    data, expected_line = BAD_INPUTS[case]
    result = run_server([data, initialize(9)])
    assert result.returncode == 0
    replies = result.messages
    assert replies[-1]["id"] == 9 and "capabilities" in replies[-1]["result"]
    if expected_line is not None:
        assert any(m.startswith(expected_line) for m in result.log_messages), result.log_messages


def nested(depth: int, core: str = "") -> str:
    return "[" * depth + core + "]" * depth


# Each a 200 KB frame nested 100,000 deep, wherever the depth hides; every one used to end
# the server when a log line or a reply walked it.
DEEP = nested(100_000)
DEEP_FRAMES = {
    "whole message": DEEP,
    "params of a request without id": '{"jsonrpc":"2.0","method":"initialize","params":%s}' % DEEP,
    "id of a request": '{"jsonrpc":"2.0","method":"initialize","params":{},"id":%s}' % DEEP,
    "method": '{"jsonrpc":"2.0","method":%s}' % DEEP,
    "response": '{"jsonrpc":"2.0","id":1,"result":%s}' % DEEP,
}


def test_deeply_nested_frames_are_dropped_and_serving_goes_on():
    result = run_server([frame(body.encode()) for body in DEEP_FRAMES.values()] + [initialize(9)])
    result.assert_served_to_the_end()
    assert [m["id"] for m in result.messages] == [9]
    assert result.log_messages.count(
        "[error] Message nested deeper than 256 levels, dropped") == len(DEEP_FRAMES)


def test_deeply_nested_project_file_loads_as_unparsable(tmp_path):
    (tmp_path / "top.sv").write_text("module top; endmodule\n")
    (tmp_path / ".hdl-project").write_text('{"macros": %s}' % DEEP)
    result = run_server([initialize(1), set_project_path(tmp_path), initialize(9)])
    result.assert_served_to_the_end()
    assert [m["id"] for m in result.messages if "id" in m] == [1, 9]
    assert ("[warning] Failed to parse dotfile: nested deeper than 256 levels. Settings changes are "
            "refused until it is mended"
            in result.log_messages)


def test_log_text_of_an_invalid_request_stays_small():
    # 16 KB of arrays 250 deep: indented in full, the "Invalid initialize request" line ran to
    # megabytes, growing with the square of the depth.
    params = "[" + ",".join([nested(250)] * 32) + "]"
    body = '{"jsonrpc":"2.0","method":"initialize","params":%s}' % params
    result = run_server([frame(body.encode()), initialize(9)])
    result.assert_served_to_the_end()
    line = next(m for m in result.log_messages if m.startswith("[error] Invalid initialize request: "))
    assert len(line.encode()) < 4200
    assert line.endswith(" bytes)")
    assert len(result.log.encode()) < 16_000


@pytest.mark.parametrize("digits, answered", [("9" * 30_000, [9]), ("0" * 30_000 + "%d", [4, 9])],
                         ids=["beyond 32 bits", "leading zeros"])
def test_content_length_of_thirty_thousand_digits(digits, answered):
    body = json.dumps(request(4, "initialize", {})).encode()
    header = b"Content-Length: " + (digits % len(body) if "%d" in digits else digits).encode()
    result = run_server([header + b"\r\n\r\n" + body, initialize(9)])
    result.assert_served_to_the_end()
    assert [m["id"] for m in result.messages] == answered


# What is put at the log's name before the server starts, by a shell that then becomes the
# server (same process id, same log name): each is refused, never written to, and the
# server logs to a new file beside it and serves as ever.
BECOME_SERVER = 'exec "$2"'
AS_NOBODY = 'exec setpriv --reuid=65534 --regid=65534 --clear-groups "$2"'
PLANTED_LOGS = {
    # A link to a file of the user's, replacing a stale log of an earlier process.
    "symbolic link": ('ln -sf "$1" /tmp/tessiva-$$.log', BECOME_SERVER, "it is a symbolic link"),
    "folder": ("rm -f /tmp/tessiva-$$.log; mkdir /tmp/tessiva-$$.log", BECOME_SERVER,
               "Is a directory"),
    # A stale log of another user's (process ids come round again): in /tmp, which is
    # sticky, only its owner (and root) may remove it, so the server runs as "nobody".
    # Another user's log is theirs alone to read and write; one that anybody may write to
    # is refused all the same.
    "log of another user": (
        "rm -f /tmp/tessiva-$$.log; echo theirs > /tmp/tessiva-$$.log; "
        "chown 1234:1234 /tmp/tessiva-$$.log && chmod 600 /tmp/tessiva-$$.log",
        AS_NOBODY, "Permission denied"),
    "writable file of another user": (
        "rm -f /tmp/tessiva-$$.log; echo theirs > /tmp/tessiva-$$.log; "
        "chown 1234:1234 /tmp/tessiva-$$.log && chmod 666 /tmp/tessiva-$$.log",
        AS_NOBODY, "it belongs to another user"),
}


@pytest.mark.parametrize("planted", PLANTED_LOGS)
def test_a_log_that_cannot_be_used_gives_way_to_another(tmp_path, planted):
    plant, become, reason = PLANTED_LOGS[planted]
    if become == AS_NOBODY and os.geteuid() != 0:
        pytest.skip("only root can make a file of another user's")
    victim = tmp_path / "victim"
    victim.write_text("untouched\n")
    script = f"{plant} && {become}"
    result = run_server([initialize()], command=["sh", "-c", script, "sh", str(victim), TESSIVA_BIN])
    try:
        result.assert_served_to_the_end()
        assert [m["id"] for m in result.messages] == [1]
        (other,) = logs_beside(result.pid)
        assert result.stderr.decode() == (f"tessiva: cannot open log file {result.log_path}: "
                                          f"{reason}\ntessiva: logging to {other} instead\n")
        lines = server_log.messages(other.read_text())
        assert lines[:2] == [
            f"[warning] Log file {result.log_path} cannot be used ({reason}): logging here instead",
            "[info] Starting tessiva version: 0.16"]
        assert other.stat().st_mode & 0o777 == 0o600
        assert victim.read_text() == "untouched\n"
        planted_file = result.log_path
        if become == AS_NOBODY:
            assert planted_file.read_text() == "theirs\n"
            assert planted_file.stat().st_uid == 1234
        elif planted == "folder":
            assert planted_file.is_dir() and not any(planted_file.iterdir())
    finally:
        if result.log_path.is_dir() and not result.log_path.is_symlink():
            result.log_path.rmdir()
        else:
            result.log_path.unlink(missing_ok=True)


def test_two_frames_in_one_write_are_two_messages():
    result = run_server(initialize(1) + initialize(2))
    assert [m["id"] for m in result.messages] == [1, 2]


def test_extra_header_lines_are_read_up_to_the_blank_line():
    body = json.dumps(request(4, "initialize", {})).encode()
    data = (b"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body) + body)
    result = run_server([data, initialize(5)])
    assert [m["id"] for m in result.messages] == [4, 5]


def test_body_cut_by_end_of_input_ends_the_session():
    body = json.dumps(request(1, "initialize", {})).encode()
    result = run_server(b"Content-Length: 120\r\n\r\n" + body[:37])
    assert result.returncode == 0
    assert result.stdout == b""
    assert result.log_messages[-2:] == [
        "[error] Incomplete content received. Expected: 120, Received: 37",
        "[info] End of input stream or empty header",
    ]


def test_twenty_megabyte_body_is_read_whole():
    padding = "x" * (20 * 1024 * 1024)
    result = run_server([initialize(5, padding=padding), initialize(6)])
    assert [m["id"] for m in result.messages] == [5, 6]


def test_oversized_length_is_refused_before_reading():
    announced = 300 * 1024 * 1024
    result = run_server([b"Content-Length: %d\r\n\r\n" % announced])
    assert result.returncode == 0
    assert (
        f"[error] Content-Length {announced} exceeds the limit of 268435456 bytes, message skipped"
        in result.log_messages
    )


def test_sigterm_ends_an_idle_server_with_status_1():
    process = start_server(stderr=subprocess.PIPE)
    log = log_path(process.pid)
    try:
        process.stdin.write(initialize())
        process.stdin.flush()
        # The reply shows the server running with its handler in place; a log of an earlier
        # process with the same id may already hold any line.
        assert select.select([process.stdout], [], [], 30)[0], "server did not answer"
        first = process.stdout.read1()
        process.send_signal(signal.SIGTERM)
        stdout, _ = process.communicate(timeout=30)
        stdout = first + stdout
    finally:
        stop(process)
    assert process.returncode == 1
    assert log.read_text().splitlines()[-1].endswith("[file_logger] [error] Received SIGTERM")
    # Nothing but frames reaches standard output.
    assert [json.loads(b)["id"] for b in parse_frames(stdout)] == [1]
