"""A didOpen, didChange or didClose after which every text the compile reads is as the last
compile read it starts no compile and publishes nothing new; any other compiles as before,
and so does one after a change the last compile has not seen (a setting, a failed compile)."""

from __future__ import annotations

import pytest
from pytest_lsp import LanguageClient

from conftest import (change_document, close_document, handled, log_messages, notify,
                      open_document, open_project, publications, shown)
from lsp_wire import did_change, set_project_path, uri
from raw import run_server

ERROR = 1
EDITED = "module top;\n  sub u_sub ();\n  nowhere u_nowhere ();\nendmodule\n"
OTHER_EDIT = "module top;\n  sub u_sub ();\n  elsewhere u_elsewhere ();\nendmodule\n"
SUB_ERROR = ("use of undeclared identifier 'not_declared'", ERROR, 2, 13, 2, 13)
DISK = "disk"  # stands for top.sv's text on disk


def compile_lines(messages: list[str]) -> int:
    return sum(m.startswith("[info] Time to find and send diagnostics") for m in messages)


@pytest.mark.parametrize("messages, compiles", [
    pytest.param([("open", DISK)], [0], id="didOpen with the disk's text"),
    pytest.param([("open", DISK), ("close",)], [0, 0], id="didClose unedited"),
    pytest.param([("open", DISK), ("change", DISK)], [0, 0], id="didChange to the same text"),
    pytest.param([("open", DISK), ("change", EDITED), ("change", EDITED)], [0, 1, 0],
                 id="didChange to the same edited text"),
    pytest.param([("open", DISK), ("change", EDITED), ("change", DISK), ("close",)],
                 [0, 1, 1, 0], id="edit, undo, didClose"),
    pytest.param([("open", DISK), ("change", EDITED), ("close",)], [0, 1, 1],
                 id="open, unsaved edit, didClose"),
    pytest.param([("open", EDITED), ("close",)], [1, 1], id="opened with unsaved text"),
    pytest.param([("exclude",), ("open", DISK)], [0, 1],
                 id="opened after a setting the last compile has not seen"),
])
async def test_compiles_per_message(client: LanguageClient, project_copy, messages, compiles):
    project = project_copy("documents")
    top, sub = project / "top.sv", project / "sub.sv"
    disk = top.read_text()
    await open_project(client, project)

    counted = []
    for message in messages:
        before = compile_lines(log_messages(client))
        kind, *text = message
        text = [disk if t == DISK else t for t in text]
        if kind == "open":
            await handled(client, open_document, top, *text)
        elif kind == "change":
            await handled(client, change_document, top, *text)
        elif kind == "close":
            await handled(client, close_document, top)
        else:
            await handled(client, notify, "excludeResource", {"path": str(sub)})
        counted.append(compile_lines(log_messages(client)) - before)
        if counted[-1] == 0:
            # Nothing new: at most the list that opening a document sends.
            assert all(u == uri(top) and kind == "open" for u, _ in publications(client))
    assert counted == compiles

    # What the editor shows is what a compile from scratch gives.
    await handled(client, notify, "recompile")
    assert publications(client) == []
    assert shown(client)[uri(sub)] == ([] if messages[0] == ("exclude",) else [SUB_ERROR])


@pytest.mark.parametrize("last, compiles", [
    pytest.param(DISK, 1, id="undone: no compile"),
    pytest.param(OTHER_EDIT, 2, id="ended elsewhere: one compile"),
])
def test_queued_changes_compile_only_when_they_end_elsewhere(project_copy, last, compiles):
    project = project_copy("documents")
    top = project / "top.sv"
    disk = top.read_text()

    # All waiting on the input at once, after the project's own compile.
    result = run_server([
        set_project_path(project),
        did_change(top, EDITED),
        did_change(top, OTHER_EDIT, 3),
        did_change(top, disk if last == DISK else last, 4),
    ])

    assert compile_lines(result.log_messages) == compiles
    assert result.log_messages.count("[info] More messages waiting: compile put off") == 2
    published = [p["uri"] for p in result.publications]
    assert published == [uri(project / "sub.sv")] + ([uri(top)] if compiles == 2 else [])
