"""Files that once stopped the server: a macro text that crashed the front end, and targets
and includes that cannot be read (FIFOs, devices, dangling and looping links, files that
vanish after the scan). Each time the server still publishes the other files' diagnostics,
answers a later request and exits with status 0 when its input closes, writing nothing but
frames to its output."""

from __future__ import annotations

import asyncio
import os
import shutil

import pytest
from pytest_lsp import LanguageClient

from conftest import (
    FIXTURES,
    barrier,
    change_document,
    end_session,
    log_messages,
    open_project,
    shown,
)
from lsp_wire import did_change, set_project_path, uri
from raw import RunResult
from survival import assert_survived, run_session

FIXTURE = FIXTURES / "unfinished_macro"
TOP_ERROR = "unknown module 'absent_mod'"
# `define S(x) `"x`" and a call of it cut short, without a final line feed: typed half-way,
# this crashed the front end while the user was still writing the call.
UNFINISHED_MACRO = (FIXTURE / "unfinished_macro.sv").read_text()


def published(result: RunResult) -> list[tuple[str, list[str]]]:
    """Every publication in order, as (file name, messages)."""
    return [(os.path.basename(params["uri"]), [d["message"] for d in params["diagnostics"]])
            for params in result.publications]


@pytest.fixture
def project(tmp_path):
    """A project whose one file, top.sv, has one error."""
    target = tmp_path / "project"
    target.mkdir()
    for name in (".hdl-project", "top.sv"):
        shutil.copy(FIXTURE / name, target)
    return target


def test_unfinished_macro_call_as_a_target_and_as_unsaved_text(tmp_path):
    # The targets compile as one text, so a macro call left open runs on into the targets
    # after it; the files are named so that top.sv comes first once the scan is cached.
    project = tmp_path / "unfinished_macro"
    shutil.copytree(FIXTURE, project)
    typed = project / "unfinished_typed.sv"
    result = run_session(set_project_path(project), did_change(typed, UNFINISHED_MACRO))
    assert_survived(result)
    files = published(result)
    assert [messages for name, messages in files if name == "top.sv"][-1] == [TOP_ERROR]
    assert [messages for name, messages in files if name == "unfinished_typed.sv"][-1]


def test_fifos_devices_and_bad_links_in_the_project(project):
    os.mkfifo(project / "pipe.sv")
    os.mkfifo(project / "pipe.svh")
    os.symlink("/dev/zero", project / "zz.sv")
    os.symlink("/dev/zero", project / "zero.svh")
    os.symlink("user@host.1234", project / ".#top.sv")  # an editor's lock file
    os.symlink("loop.sv", project / "loop.sv")
    (project / "includer.sv").write_text(
        '`include "pipe.svh"\n`include "zero.svh"\nmodule includer; endmodule\n')
    # Many files, so that wherever the listing puts the loop, files come after it.
    for i in range(100):
        (project / f"m{i}.sv").write_text(f"module m{i}; endmodule\n")

    result = run_session(set_project_path(project))
    assert_survived(result)
    # Every regular file is listed; the seven other entries are skipped.
    assert "[info] Found 102 hdl files 109 total files, skipped 7 files" in result.log_messages
    files = dict(published(result))
    assert files["top.sv"] == [TOP_ERROR]
    # Neither include is read; slang reports the name as not found in any include folder.
    assert files["includer.sv"] == ["'pipe.svh': No such file or directory",
                                    "'zero.svh': No such file or directory"]
    assert not {"pipe.sv", "zz.sv", ".#top.sv", "loop.sv"} & files.keys()
    assert (f"[warning] Error while traversing directory, skipped: {project / 'loop.sv'}: "
            "Too many levels of symbolic links") in result.log_messages


def replace_with_folder(path):
    path.unlink()
    path.mkdir()


def replace_with_fifo(path):
    path.unlink()
    os.mkfifo(path)


@pytest.mark.parametrize("change, reason", [
    (lambda path: path.unlink(), "No such file or directory"),
    (replace_with_folder, "Is a directory"),
    (replace_with_fifo, "Operation not supported"),
], ids=["deleted", "folder", "fifo"])
async def test_target_unreadable_after_the_scan_is_left_out(client: LanguageClient, project,
                                                            change, reason):
    other = project / "other.sv"
    other.write_text("module other; absent_mod u (); endmodule\n")
    await open_project(client, project)
    change(other)
    client.events.clear()
    # An edit compiles the targets that the scan found ("recompile" would scan afresh).
    top = project / "top.sv"
    change_document(client, top, top.read_text() + "// edited\n")
    # Should the compile wait on the FIFO, fail here rather than hang.
    await asyncio.wait_for(barrier(client), 60)

    assert shown(client)[uri(project / "top.sv")] == [(TOP_ERROR, 1, 1, 2, 1, 2)]
    messages = log_messages(client)
    assert messages.count("[warning] Target file cannot be read, left out of the compilation: "
                          f"{other}: {reason}") == 1
    assert not [m for m in messages if "Received SIG" in m or "Compilation failed" in m]
    await end_session(client)
    assert client._server.returncode == 0


def test_project_file_that_is_a_fifo_loads_as_unparsable(project):
    # Opening a FIFO for reading waits for a writer that never comes.
    (project / ".hdl-project").unlink()
    os.mkfifo(project / ".hdl-project")

    result = run_session(set_project_path(project), timeout=60)
    assert_survived(result)
    assert ("[warning] Failed to parse dotfile: it is not a regular file. Settings changes are "
            "refused until it is mended"
            in result.log_messages)
    assert dict(published(result))["top.sv"] == [TOP_ERROR]
