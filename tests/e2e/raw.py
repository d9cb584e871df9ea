"""Raw-frame access to the server, for tests where exact bytes or log lines matter."""

from __future__ import annotations

import json
import os
import subprocess

import server_log
from conftest import TESSIVA_BIN
from lsp_wire import frame, log_path, parse_frames


class RunResult:
    def __init__(self, process: subprocess.CompletedProcess, pid: int):
        self.returncode = process.returncode
        self.stdout = process.stdout
        self.stderr = process.stderr
        self.pid = pid
        self.log_path = log_path(pid)

    @property
    def bodies(self) -> list[bytes]:
        return parse_frames(self.stdout)

    @property
    def messages(self) -> list[dict]:
        return [json.loads(b) for b in self.bodies]

    @property
    def publications(self) -> list[dict]:
        """The params of every "textDocument/publishDiagnostics", in order."""
        return [m["params"] for m in self.messages
                if m.get("method") == "textDocument/publishDiagnostics"]

    @property
    def log(self) -> str:
        return server_log.read_log(self.pid)

    def assert_served_to_the_end(self):
        """Exited 0 when its input closed, wrote nothing but frames and caught no signal."""
        assert self.returncode == 0, self.stderr
        assert self.bodies is not None  # parse_frames checks every byte of standard output
        assert "Received SIG" not in self.log

    @property
    def log_messages(self) -> list[str]:
        """Log lines without time stamp and logger name; continuation lines joined."""
        return server_log.messages(self.log)


def start_server(*, env: dict | None = None, cwd: str | None = None,
                 command: list[str] | None = None, stderr=subprocess.DEVNULL) -> subprocess.Popen:
    """Starts the server (or `command`, which must exec it in the same process) with pipes
    to its standard input and output and `env` added to the environment; its log goes when
    the test ends."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    process = subprocess.Popen(command or [TESSIVA_BIN], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=stderr, env=full_env, cwd=cwd)
    server_log.started(process.pid)
    return process


def stop(process: subprocess.Popen):
    """Kills a server that still runs, and waits for it."""
    if process.poll() is None:
        process.kill()
        process.wait()


def run_server(data: bytes | list[bytes | dict], *, env: dict | None = None, timeout: float = 60,
               cwd: str | None = None, command: list[str] | None = None) -> RunResult:
    """Starts the server as `start_server` does, writes `data` to its standard input (each
    message of a list framed, its bytes as they are), closes it, and waits for the server
    to exit."""
    if isinstance(data, list):
        data = b"".join(item if isinstance(item, bytes) else frame(item) for item in data)
    process = start_server(env=env, cwd=cwd, command=command, stderr=subprocess.PIPE)
    stdout, stderr = process.communicate(data, timeout=timeout)
    completed = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
    return RunResult(completed, process.pid)
