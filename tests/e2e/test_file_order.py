"""One file order: the files are compiled in path order after the first walk of the project,
after a rescan and after a restart alike, whatever order the file system lists them in; macros
pass from each file to the next in that order, so a different order would change the
diagnostics of files nobody touched."""

from __future__ import annotations

from pytest_lsp import LanguageClient

from conftest import (barrier, close_document, open_document, open_project, session_in,
                      shown_messages, write_project)

FILES = 8


def chained_project(folder):
    """Files f0.sv .. f7.sv, each using the macro that the one before it in path order
    defines: clean in path order, an unknown macro in every other order. Written in path
    order; the file system lists them in an order of its own. And g.sv, with an error."""
    files = {}
    for i in range(FILES):
        uses = f"logic [`D{i - 1}:0] x;" if i > 0 else ""
        files[f"f{i}.sv"] = f"`define D{i} {i}\nmodule m{i};\n  {uses}\nendmodule\n"
    # An error of its own, shown whatever the order.
    files["g.sv"] = "module g;\n  nosuch u ();\nendmodule\n"
    return write_project(folder, files)


ONLY_G = {"g.sv": ["unknown module 'nosuch'"]}


async def test_the_same_diagnostics_before_and_after_opening_and_closing_a_new_file(
        client: LanguageClient, tmp_path):
    project = chained_project(tmp_path / "p")
    await open_project(client, project)
    assert shown_messages(client) == ONLY_G

    # A file new to the project makes it rescan; closing it takes it out again.
    new = project / "new.sv"
    open_document(client, new, "module fresh;\nendmodule\n")
    await barrier(client)
    assert shown_messages(client) == ONLY_G
    close_document(client, new)
    await barrier(client)
    assert shown_messages(client) == ONLY_G

    # A restart in another working folder walks the disk afresh: the same again.
    async with session_in(tmp_path) as again:
        await open_project(again, project)
        assert shown_messages(again) == ONLY_G
