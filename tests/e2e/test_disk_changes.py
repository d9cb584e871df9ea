"""Files changed outside the editor: after "recompile" or "reloadDotFile" the project is the
disk as it is now (files renamed, removed or added in the shell, a branch switched), while
the documents open in the editor keep standing for their files."""

from __future__ import annotations


import pytest
from pytest_lsp import LanguageClient

from conftest import (barrier, change_document, errors_by_file, handled, log_messages,
                      notify, open_document, shown, write_dotfile)
from lsp_wire import uri

TOP = "module top;\n  sub u_sub ();\nendmodule\n"
SUB = "module sub;\nendmodule\n"
OLD = "module old;\n  logic a;\n  assign a = old_undeclared;\nendmodule\n"
ADDED = "module added;\n  logic a;\n  assign a = added_undeclared;\nendmodule\n"
# Only the editor has these texts: top's instantiates a module that only an unsaved
# document declares.
TOP_UNSAVED = "module top;\n  sub u_sub ();\n  fresh u_fresh ();\nendmodule\n"
FRESH = "module fresh;\n  logic a;\n  assign a = fresh_undeclared;\nendmodule\n"


def latest_errors(client: LanguageClient) -> dict:
    """The messages that the editor shows for each file that has any."""
    return errors_by_file(shown(client))


def edit(client: LanguageClient, path, text: str):
    """Opens a document and gives it a text of the editor's own."""
    open_document(client, path, text)
    change_document(client, path, text)


@pytest.fixture
def project(tmp_path):
    """top.sv instantiates sub (sub.sv); old.sv has an error of its own."""
    project = tmp_path / "proj"
    project.mkdir()
    (project / "top.sv").write_text(TOP)
    (project / "sub.sv").write_text(SUB)
    (project / "old.sv").write_text(OLD)
    write_dotfile(project)
    return project


@pytest.mark.parametrize("method", ["recompile", "reloadDotFile"])
async def test_the_disk_as_it_is_now(client: LanguageClient, project, method):
    notify(client, "setProjectPath", {"path": str(project)})
    edit(client, project / "top.sv", TOP_UNSAVED)
    edit(client, project / "fresh.sv", FRESH)  # never saved
    await barrier(client)
    assert latest_errors(client) == {
        uri(project / "old.sv"): ["use of undeclared identifier 'old_undeclared'"],
        uri(project / "fresh.sv"): ["use of undeclared identifier 'fresh_undeclared'"],
    }

    # In the shell: sub.sv renamed, old.sv removed, added.sv created. An edit compiles
    # what the project knew: sub's file is gone and top's "sub" unknown.
    (project / "sub.sv").rename(project / "sub_renamed.sv")
    (project / "old.sv").unlink()
    (project / "added.sv").write_text(ADDED)
    await handled(client, edit, project / "fresh.sv", FRESH + "\n")
    assert "unknown module 'sub'" in latest_errors(client)[uri(project / "top.sv")]

    log_before = len(log_messages(client))
    await handled(client, notify, method)
    # The renamed module is found and the new file compiled; the editor's texts still
    # stand for top.sv and fresh.sv.
    assert latest_errors(client) == {
        uri(project / "added.sv"): ["use of undeclared identifier 'added_undeclared'"],
        uri(project / "fresh.sv"): ["use of undeclared identifier 'fresh_undeclared'"],
    }
    assert shown(client)[uri(project / "top.sv")] == []

    # The vanished files are no targets any more: no compile tries to read them.
    await handled(client, edit, project / "fresh.sv", FRESH)
    assert not [line for line in log_messages(client)[log_before:]
                if "Target file cannot be read" in line]
