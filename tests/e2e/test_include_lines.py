"""Include lines as written: a trailing comment or a "./" spelling names the same file as the
plain line, so the included file is compiled only where it is included; for a file open in
the editor the include lines are read from the editor's text, so that adding or removing one
takes effect at the next compile; and go-to-definition on an include line finds the file the
compile includes, also when the scan does not list it (excluded, or made after the scan)."""

from __future__ import annotations

import pytest
from lsprotocol import types
from pytest_lsp import LanguageClient

from conftest import (barrier, change_document, close_document, definition, open_document,
                      open_project, shown_messages, write_project)
from lsp_wire import uri

B = "module b;\nendmodule\n"
# A file with an error of its own: what the editor shows when all else compiles clean.
ELSEWHERE = {"err.sv": "module e;\n  nosuch u ();\nendmodule\n"}
ONLY_ELSEWHERE = {"err.sv": ["unknown module 'nosuch'"]}


def top_text(include_line: str | None) -> str:
    lines = [include_line] if include_line is not None else []
    return "\n".join(lines + ["module a;", "  b u_b ();", "endmodule", ""])


@pytest.mark.parametrize("spelling", [
    '"b.sv"',
    '"b.sv" // why',
    '"b.sv"// "c.sv"',
    '"b.sv" /* which */',
    '"b.sv" /* one */ /* two */ // three',
    '"./b.sv"',
    '"./b.sv" // both',
])
async def test_an_include_line_as_written_names_the_same_file(client: LanguageClient, tmp_path,
                                                              spelling):
    """b.sv is compiled where a.sv includes it and not also as a file of its own, which
    would declare b twice."""
    project = write_project(tmp_path, {"a.sv": top_text(f"`include {spelling}"), "b.sv": B,
                                       **ELSEWHERE})
    await open_project(client, project)
    assert shown_messages(client) == ONLY_ELSEWHERE


async def test_include_lines_typed_in_the_editor_take_effect_at_the_next_compile(
        client: LanguageClient, tmp_path):
    project = write_project(tmp_path,
                            {"a.sv": top_text('`include "b.sv"'), "b.sv": B, **ELSEWHERE})
    a = project / "a.sv"
    await open_project(client, project)
    open_document(client, a, a.read_text())
    await barrier(client)
    assert shown_messages(client) == ONLY_ELSEWHERE

    # Without its include line, b.sv is a file of its own again: b stays known.
    change_document(client, a, top_text(None), 2)
    await barrier(client)
    assert shown_messages(client) == ONLY_ELSEWHERE

    # Typed back, with a comment after it: b.sv is compiled only where it is included.
    change_document(client, a, top_text('`include "./b.sv" // typed'), 3)
    await barrier(client)
    assert shown_messages(client) == ONLY_ELSEWHERE

    # Taken out again and closed without saving: the disk's include line counts again.
    change_document(client, a, top_text(None), 4)
    await barrier(client)
    close_document(client, a)
    await barrier(client)
    assert shown_messages(client) == ONLY_ELSEWHERE


async def test_an_include_line_added_to_an_unsaved_file_is_followed(client: LanguageClient,
                                                                     tmp_path):
    """A file that only the editor holds, opened with an include line."""
    project = write_project(tmp_path,
                            {"b.sv": B, "c.sv": "module c;\nendmodule\n", **ELSEWHERE})
    new = project / "new.sv"
    await open_project(client, project)
    open_document(client, new, top_text('`include "b.sv"'))
    await barrier(client)
    assert shown_messages(client) == ONLY_ELSEWHERE
    change_document(client, new, top_text(None).replace("b u_b", "c u_c"), 2)
    await barrier(client)
    assert shown_messages(client) == ONLY_ELSEWHERE


def at_file_start(path) -> types.Location:
    return types.Location(uri=uri(path), range=types.Range(
        start=types.Position(line=0, character=0), end=types.Position(line=0, character=0)))


@pytest.mark.parametrize("line, target", [
    ('`include "sim/defs.svh"', "sim/defs.svh"),  # excluded, so never scanned
    ('`include "./sim/defs.svh" // why', "sim/defs.svh"),
    ('`include "defs.svh"', "inc/defs.svh"),  # through an include folder
    ('`include "./b.sv"', "b.sv"),
])
async def test_definition_on_an_include_line_finds_the_file_the_compile_includes(
        client: LanguageClient, tmp_path, line, target):
    project = write_project(tmp_path, {
        "top.sv": f"{line}\nmodule top;\nendmodule\n", "b.sv": B},
        exclude=["sim"])
    (project / "sim").mkdir()
    (project / "sim" / "defs.svh").write_text("`define FROM_SIM 1\n")
    (project / "inc").mkdir()
    (project / "inc" / "defs.svh").write_text("`define FROM_INC 1\n")
    await open_project(client, project)
    assert await definition(client, project / "top.sv", 0, 3) == [at_file_start(project / target)]


async def test_definition_finds_a_header_made_after_the_scan(client: LanguageClient, tmp_path):
    project = write_project(tmp_path, {"top.sv": "module top;\nendmodule\n", **ELSEWHERE})
    top = project / "top.sv"
    await open_project(client, project)
    (project / "later.svh").write_text("`define LATER 1\n")
    open_document(client, top, top.read_text())
    change_document(client, top, '`include "later.svh"\n' + top.read_text(), 2)
    await barrier(client)
    assert shown_messages(client) == ONLY_ELSEWHERE
    assert await definition(client, top, 0, 3) == [at_file_start(project / "later.svh")]
