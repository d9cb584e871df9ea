"""The logs of the servers a test starts: reading them, and removing them when the test ends
(conftest's `remove_server_logs` does, for every server recorded with `started`)."""

from __future__ import annotations

import pathlib

from lsp_wire import log_path

# The process ids of the servers started by the test that runs.
STARTED: list[int] = []


def started(pid: int) -> int:
    """Records a server started by the running test, whose log goes when the test ends."""
    STARTED.append(pid)
    return pid


def logs_beside(pid: int) -> list[pathlib.Path]:
    """The logs that the server with that process id made in place of its own, which it
    could not use: "tessiva-<pid>-XXXXXX.log" in the same folder."""
    log = log_path(pid)
    return sorted(log.parent.glob(f"{log.stem}-??????.log"))


def remove_logs():
    """Removes the logs of the servers recorded since the last call."""
    for pid in STARTED:
        log_path(pid).unlink(missing_ok=True)
        for other in logs_beside(pid):
            other.unlink(missing_ok=True)
    STARTED.clear()


def latest_run(log: str) -> str:
    """The part of a log file that the latest server wrote: the file is appended to and
    process ids come round again, so it may begin with the lines of an earlier server."""
    start = log.rfind("] [file_logger] [info] Starting tessiva version: ")
    return log if start < 0 else log[log.rfind("\n", 0, start) + 1:]


def read_log(pid: int) -> str:
    """The latest run's part of the log of the server with that process id (of the log it
    made in place of its own, where it made one)."""
    beside = logs_beside(pid)
    log = beside[0] if beside else log_path(pid)
    return latest_run(log.read_text(errors="replace"))


def messages(log: str) -> list[str]:
    """The text of every log line, without its time stamp and logger name; the lines that
    continue a message (indented JSON) are joined to it."""
    out = []
    for line in log.splitlines():
        if line.startswith("[") and "] [file_logger] [" in line:
            out.append(line.split("] [file_logger] ", 1)[1])
        elif out:
            out[-1] += "\n" + line
    return out
