"""Edits that wait on standard input together are compiled once, for the newest text: the
server sees what a pipe holds, and the file that the last edit fixed is cleared."""

from __future__ import annotations

import shutil

from conftest import FIXTURES, uri
from raw import frame, run_server


def change(path, text: str) -> bytes:
    return frame({"jsonrpc": "2.0", "method": "textDocument/didChange",
                  "params": {"textDocument": {"uri": uri(path), "version": 1},
                             "contentChanges": [{"text": text}]}})


def test_queued_edits_compile_once_and_the_fixed_file_is_cleared(tmp_path):
    project = tmp_path / "publish_frame"
    shutil.copytree(FIXTURES / "publish_frame", project)
    solo = project / "solo.sv"

    result = run_server([
        frame({"jsonrpc": "2.0", "method": "setProjectPath", "params": {"path": str(project)}}),
        change(solo, "module solo;\n  absent_b u_b ();\nendmodule\n"),
        change(solo, "module solo;\n  absent_c u_c ();\nendmodule\n"),
        change(solo, "module solo;\nendmodule\n"),
    ])

    published = [m["params"]["diagnostics"] for m in result.messages
                 if m.get("method") == "textDocument/publishDiagnostics"]
    assert len(published) == 2
    assert published[0][0]["message"] == "unknown module 'absent_mod'"
    assert published[1] == []
    assert result.log_messages.count("[info] More messages waiting: compile put off") == 2
    compiles = [m for m in result.log_messages if m.startswith("[info] Time to find and send")]
    assert len(compiles) == 2
