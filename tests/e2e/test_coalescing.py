"""Edits that wait on standard input together are compiled once, for the newest text: the
server sees what a pipe holds, and the file that the last edit fixed is cleared."""

from __future__ import annotations

from lsp_wire import did_change, set_project_path
from raw import run_server


def test_queued_edits_compile_once_and_the_fixed_file_is_cleared(project_copy):
    project = project_copy("publish_frame")
    solo = project / "solo.sv"

    result = run_server([
        set_project_path(project),
        did_change(solo, "module solo;\n  absent_b u_b ();\nendmodule\n"),
        did_change(solo, "module solo;\n  absent_c u_c ();\nendmodule\n"),
        did_change(solo, "module solo;\nendmodule\n"),
    ])

    published = [params["diagnostics"] for params in result.publications]
    assert len(published) == 2
    assert published[0][0]["message"] == "unknown module 'absent_mod'"
    assert published[1] == []
    assert result.log_messages.count("[info] More messages waiting: compile put off") == 2
    compiles = [m for m in result.log_messages if m.startswith("[info] Time to find and send")]
    assert len(compiles) == 2
