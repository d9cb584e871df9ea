"""An edit storm: every HDL file of the test fixtures, cut short at every point, reaches the
server as the editor's unsaved text, each cut followed by a go-to-definition request at the
cut, as a user typing it would send them. Each request waits for the cut to be compiled and
published. scripts/test also runs this against the sanitizer build, where a memory error or
undefined behaviour on the way ends the server with a report. The server must come
through: answer every request, then an "initialize", and exit with status 0."""

from __future__ import annotations

import shutil

from conftest import FIXTURES
from lsp_wire import did_change, end_of, set_project_path
from survival import assert_survived, definition, run_session

HDL_SUFFIXES = {".sv", ".svh", ".v", ".vh"}
FIRST_ID = 100


def test_every_fixture_file_cut_at_every_point(tmp_path):
    projects = sorted(p.parent for p in FIXTURES.glob("*/.hdl-project"))
    messages = []
    edits = 0
    for fixture in projects:
        project = tmp_path / fixture.name
        shutil.copytree(fixture, project)
        messages.append(set_project_path(project))
        for path in sorted(p for p in project.rglob("*") if p.suffix in HDL_SUFFIXES):
            text = path.read_text()
            for cut in range(len(text) + 1):
                typed = text[:cut]
                messages.append(did_change(path, typed))
                messages.append(definition(FIRST_ID + edits, path, *end_of(typed)))
                edits += 1
    assert edits > 2000

    result = run_session(*messages, timeout=900)
    assert_survived(result)
    answered = [m["id"] for m in result.messages if m.get("id", 0) >= FIRST_ID]
    assert answered == list(range(FIRST_ID, FIRST_ID + edits))
    # Each project opened and each cut was compiled and its diagnostics published.
    reported = [m for m in result.log_messages if m.startswith("[info] Time to find and send")]
    assert len(reported) == len(projects) + edits
