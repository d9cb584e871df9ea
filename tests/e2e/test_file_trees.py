"""Diagnostics that stay where they were written: text left unfinished in one file is reported
in that file, whichever place the file has among the targets, while the other files keep
what they published and their modules stay offered for completion; macros and declarations
outside modules of an earlier file still reach the later ones; and no number of errors in
files that are never published hides an error in the project's own files."""

from __future__ import annotations

import os

import pytest
from lsprotocol import types
from pytest_lsp import LanguageClient

from conftest import (barrier, change_document, completion, open_document, open_project,
                      publications, write_project)
from lsp_wire import uri

MODULE_A = (
    "module a(input logic clk);\n"
    "  logic q;\n"
    "  always_ff @(posedge clk) q <= 1'b0;\n"
    "endmodule\n"
)
UNFINISHED_A = "module a(input logic clk);\n  logic q;\n  always_ff @(posedge clk) begin\n"
DEFINITIONS = (
    "`define WIDTH 4\n"
    "typedef logic [`WIDTH-1:0] word_t;\n"
)
USER = (
    "module user;\n"
    "  word_t w;\n"
    "  logic [`WIDTH-1:0] v;\n"
    "  assign v = w;\n"
    "  a u_a (.clk(1'b0));\n"
    "endmodule\n"
)


def project_in_target_order(folder, texts: list[str]) -> list:
    """A project of one file per text, the texts in the order in which the server will
    compile the files: it compiles a folder's files in the order the folder lists them, so
    the files are made first and given their texts in that order."""
    write_project(folder, {f"file_{n}.sv": "" for n in range(len(texts))})
    listed = [folder / entry.name for entry in os.scandir(folder) if entry.name.endswith(".sv")]
    for path, text in zip(listed, texts):
        path.write_text(text)
    return listed


def latest(client: LanguageClient) -> dict[str, list[tuple]]:
    """The last list published for each file."""
    return dict(publications(client))


async def change(client: LanguageClient, path, text: str, version: int):
    change_document(client, path, text, version)
    await barrier(client)


async def module_labels(client: LanguageClient, path) -> set[str]:
    result = await completion(client, path, 3, 0)
    return {item.label for item in result.items if item.kind == types.CompletionItemKind.Module}


@pytest.mark.parametrize("place", [0, 1, 2], ids=["first", "middle", "last"])
async def test_unfinished_text_stays_in_its_file(client: LanguageClient, tmp_path, place):
    others = ["module b;\nendmodule\n", "module c;\n  b u_b ();\nendmodule\n"]
    project = tmp_path / "proj"
    files = project_in_target_order(project, others[:place] + [MODULE_A] + others[place:])
    edited = files[place]
    await open_project(client, project)
    assert publications(client) == []
    open_document(client, edited, MODULE_A)
    await barrier(client)

    await change(client, edited, UNFINISHED_A, 2)
    published = latest(client)
    assert list(published) == [uri(edited)]
    assert published[uri(edited)], "the unfinished file reports its error"
    assert await module_labels(client, edited) >= {"a", "b", "c"}

    await change(client, edited, MODULE_A, 3)
    assert latest(client) == {uri(edited): []}


@pytest.mark.parametrize("unfinished", [False, True])
async def test_macros_and_unit_declarations_reach_later_files(client: LanguageClient, tmp_path,
                                                              unfinished):
    project = tmp_path / "proj"
    _, a, _ = project_in_target_order(project, [DEFINITIONS, MODULE_A, USER])
    await open_project(client, project)
    assert publications(client) == []

    if unfinished:
        open_document(client, a, MODULE_A)
        await change(client, a, UNFINISHED_A, 2)
        assert list(latest(client)) == [uri(a)]


async def test_errors_in_unpublished_files_hide_nothing(client: LanguageClient, tmp_path):
    # A dependent folder full of errors (never published) and a file of the project with
    # one error that comes after all of them.
    dependency = tmp_path / "dep"
    write_project(dependency, {f"broken_{n:02}.sv": "module broken_%02d;\n%s\nendmodule\n" % (
        n, "\n".join(f"  missing_ip_{n}_{k} u_{k} ();" for k in range(10))) for n in range(10)})
    (dependency / ".hdl-project").unlink()
    project = tmp_path / "proj"
    write_project(project, {"top.sv": "module top;\n  logic x;\n  assign x = undeclared;\n"
                                     "endmodule\n"},
                 imports=[dependency])
    await open_project(client, project)
    assert latest(client) == {uri(project / "top.sv"): [
        ("use of undeclared identifier 'undeclared'", 1, 2, 13, 2, 13)]}
