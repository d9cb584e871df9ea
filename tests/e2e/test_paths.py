"""Paths as the editor spells them: a folder written with a trailing separator or "." and ".."
segments is the same folder; files reached through symbolic links are published and found
under the names the project uses; diagnostics inside macro expansions land where their text
was written; a macro the compiler rejects is a warning, not a diagnostic of no file."""

from __future__ import annotations

import json
import os

import pytest
from pytest_lsp import LanguageClient

from conftest import (
    barrier,
    change_document,
    completion,
    definition,
    errors_by_file,
    handled,
    log_messages,
    notify,
    open_document,
    shown,
    request,
    session_in,
    warnings,
    write_dotfile,
)
from lsp_wire import uri

ERROR = 1
TOP = "module top;\n  sub u_sub ();\nendmodule\n"
SUB = "module sub;\n  logic a;\n  assign a = not_declared;\nendmodule\n"
SUB_ERROR = ("use of undeclared identifier 'not_declared'", ERROR, 2, 13, 2, 13)
LIB = "module lib;\n  logic b;\n  assign b = lib_undeclared;\nendmodule\n"


@pytest.fixture
def tree(tmp_path):
    """proj/ (top.sv, sub.sv with one error, rtl/r.sv with one error) and dep/ (lib.sv with
    one error)."""
    project, dependency = tmp_path / "proj", tmp_path / "dep"
    (project / "rtl").mkdir(parents=True)
    dependency.mkdir()
    (project / "top.sv").write_text(TOP)
    (project / "sub.sv").write_text(SUB)
    (project / "rtl" / "r.sv").write_text(SUB.replace("sub", "r"))
    (dependency / "lib.sv").write_text(LIB)
    write_dotfile(project)
    return project, dependency


async def step(client: LanguageClient, method: str, params=None) -> dict:
    """Sends a notification, waits until it is handled, and returns what the editor shows
    then, by URI."""
    await handled(client, notify, method, params)
    return shown(client)


@pytest.mark.parametrize("spelling", ["{}/", "{}/.", "{}//", "{}/../proj/"])
async def test_the_project_path_names_the_same_folder_however_it_is_written(
    client: LanguageClient, tree, spelling
):
    project, _ = tree
    await step(client, "setProjectPath", {"path": spelling.format(project)})

    # Edits are compiled, and published under the editor's URIs.
    await handled(client, change_document, project / "sub.sv", SUB.replace("not_declared", "a"))
    assert shown(client)[uri(project / "sub.sv")] == []
    result = await completion(client, project / "sub.sv", 4, 0)
    assert result.items


async def test_requests_take_their_paths_however_they_are_written(
    client: LanguageClient, tree
):
    project, dependency = tree
    (project / "top.sv").write_text(TOP.replace("endmodule", "  lib u_lib ();\nendmodule"))
    published = await step(client, "setProjectPath", {"path": str(project)})
    assert "unknown module 'lib'" in errors_by_file(published)[uri(project / "top.sv")]
    rtl_file = uri(project / "rtl" / "r.sv")
    assert rtl_file in published

    await step(client, "compiler/addRootUnit", {"path": f"{dependency}/"})
    await step(client, "excludeResource", {"path": f"{project}/./rtl/"})
    # The file holds the folders as the requests named them, once normalised.
    assert json.loads((project / ".hdl-project").read_text())["excludePaths"] == [
        str(project / "rtl")]
    assert json.loads((project / ".hdl-project").read_text())["imports"] == [str(dependency)]
    published = errors_by_file(await step(client, "recompile"))
    assert uri(project / "top.sv") not in published and rtl_file not in published

    await step(client, "includeResource", {"path": f"{project}/rtl/../rtl"})
    await step(client, "compiler/removeRootUnit", {"path": f"{dependency}/."})
    published = errors_by_file(await step(client, "recompile"))
    assert "unknown module 'lib'" in published[uri(project / "top.sv")]
    assert rtl_file in published
    assert json.loads((project / ".hdl-project").read_text())["imports"] == []


async def test_the_project_file_keeps_what_its_user_wrote(client: LanguageClient, tree):
    project, dependency = tree
    (project / "top.sv").write_text(TOP.replace("endmodule", "  lib u_lib ();\nendmodule"))
    imports, exclude = [f"{dependency}/"], ["rtl/", "./sub.sv"]
    write_dotfile(project, imports=imports, exclude=exclude)

    # lib is found in the dependent folder; rtl/ and sub.sv are left out.
    published = errors_by_file(await step(client, "setProjectPath", {"path": str(project)}))
    assert published == {uri(project / "top.sv"): ["unknown module 'sub'"]}

    # A request rewrites the file: the user's entries stay as written, the request's own
    # entry is written in its normal spelling.
    (project / "extra").mkdir()
    await step(client, "excludeResource", {"path": f"{project}/extra/"})
    dotfile = json.loads((project / ".hdl-project").read_text())
    assert dotfile["imports"] == imports
    assert dotfile["excludePaths"] == exclude + [str(project / "extra")]


@pytest.mark.parametrize("working_folder", ["proj", "elsewhere/deeper"])
async def test_a_relative_import_is_a_folder_beside_the_project(tree, tmp_path, working_folder):
    # Wherever the server runs, "../dep" in the project file is the folder beside the
    # project: one dependent unit, found under one name, whose own errors stay unpublished.
    project, dependency = tree
    (project / "top.sv").write_text(TOP.replace("endmodule", "  lib u_lib ();\nendmodule"))
    write_dotfile(project, imports=["../dep"])
    folder = tmp_path / working_folder
    folder.mkdir(parents=True, exist_ok=True)
    project_errors = {uri(project / "sub.sv"): [SUB_ERROR[0]],
                      uri(project / "rtl" / "r.sv"): [SUB_ERROR[0]]}

    async with session_in(folder) as client:
        published = errors_by_file(await step(client, "setProjectPath", {"path": str(project)}))
        assert published == project_errors

        # The editor's text of a dependent file reaches the unit: lib renamed there is
        # unknown to top; lib.sv itself is never published.
        open_document(client, dependency / "lib.sv", LIB)
        change_document(client, dependency / "lib.sv", LIB.replace("module lib", "module lib_renamed"))
        await barrier(client)
        published = errors_by_file(shown(client))
        assert published == {**project_errors,
                             uri(project / "top.sv"): ["unknown module 'lib'"]}

        # A rewrite of the file keeps the entry as its user wrote it.
        await step(client, "excludeResource", {"path": str(project / "rtl")})
        assert json.loads((project / ".hdl-project").read_text())["imports"] == ["../dep"]
        published = await step(client, "reloadDotFile")
        assert all(".." not in u for u in published)
        # The dependent file got only the empty list that opening it publishes.
        assert all(not diagnostics for u, diagnostics in published.items()
                   if u.startswith(uri(dependency)))


async def test_a_relative_project_path_is_taken_from_the_working_folder(tree, tmp_path):
    project, _ = tree
    async with session_in(tmp_path) as client:
        published = errors_by_file(await step(client, "setProjectPath", {"path": "proj"}))
        assert published == {uri(project / "sub.sv"): [SUB_ERROR[0]],
                             uri(project / "rtl" / "r.sv"): [SUB_ERROR[0]]}

        # The editor names the project's files by absolute URIs: they are the project's.
        await handled(client, change_document, project / "sub.sv",
                      SUB.replace("not_declared", "a"))
        assert shown(client)[uri(project / "sub.sv")] == []
        assert not any("Unit not found for path" in line for line in log_messages(client))


async def test_an_empty_excluded_path_excludes_nothing(client: LanguageClient, tree):
    project, _ = tree
    write_dotfile(project, exclude=[""])
    published = errors_by_file(await step(client, "setProjectPath", {"path": str(project)}))
    assert set(published) == {uri(project / "sub.sv"), uri(project / "rtl" / "r.sv")}
    assert "[warning] Skipping excluded path as it is empty" in log_messages(client)


@pytest.fixture
def linked(tree, tmp_path):
    """Symbolic links to the tree: link_proj -> proj, link_dep -> dep, and
    elsewhere/sub_impl.sv, the target of proj/linked_sub.sv."""
    project, dependency = tree
    (tmp_path / "link_proj").symlink_to(project, target_is_directory=True)
    (tmp_path / "link_dep").symlink_to(dependency, target_is_directory=True)
    return project, dependency, tmp_path / "link_proj", tmp_path / "link_dep"


async def test_a_project_opened_through_a_linked_folder(client: LanguageClient, linked):
    project, _, link, _ = linked
    published = await step(client, "setProjectPath", {"path": str(link)})
    assert set(published) == {uri(link / "sub.sv"), uri(link / "rtl" / "r.sv")}

    # Exclusions and queries name the files under the link as well.
    await step(client, "excludeResource", {"path": str(link / "rtl")})
    assert errors_by_file(await step(client, "recompile")) == {
        uri(link / "sub.sv"): [SUB_ERROR[0]]}
    names = await request(client, "getDiagnosticStringsForLine",
                          {"filePath": str(link / "sub.sv"), "line": 2})
    assert list(names.names) == ["UndeclaredIdentifier"]
    found = await definition(client, link / "top.sv", 1, 2)
    assert [(place.uri, place.range.start.line) for place in found] == [(uri(link / "sub.sv"), 0)]


async def test_a_linked_dependent_folder_stays_a_dependent_folder(client: LanguageClient, linked):
    project, dependency, _, link_dep = linked
    (project / "top.sv").write_text(TOP.replace("endmodule", "  lib u_lib ();\nendmodule"))
    write_dotfile(project, imports=[str(link_dep)])
    published = errors_by_file(await step(client, "setProjectPath", {"path": str(project)}))
    # lib is found; its own error, in a dependent folder, is not published under any name.
    assert set(published) == {uri(project / "sub.sv"), uri(project / "rtl" / "r.sv")}


async def test_a_linked_file_is_published_under_its_link(client: LanguageClient, tree, tmp_path):
    project, _ = tree
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (project / "sub.sv").rename(elsewhere / "sub_impl.sv")
    (project / "sub.sv").symlink_to(elsewhere / "sub_impl.sv")
    published = await step(client, "setProjectPath", {"path": str(project)})
    assert published[uri(project / "sub.sv")] == [SUB_ERROR]
    assert uri(elsewhere / "sub_impl.sv") not in published


async def test_a_diagnostic_in_a_macro_expansion_lands_where_its_text_was_written(
    client: LanguageClient, tree
):
    project, _ = tree
    lines = [
        "`define CHECK(cond) assert property (@(posedge clk) cond);",
        "module top(input logic clk);",
        "  logic a;",
        "  `CHECK(a |-> typo_name)",
        "endmodule",
    ]
    (project / "top.sv").write_text("\n".join(lines) + "\n")
    (project / "sub.sv").unlink()
    (project / "rtl" / "r.sv").unlink()
    published = await step(client, "setProjectPath", {"path": str(project)})
    column = lines[3].index("typo_name")
    assert published[uri(project / "top.sv")] == [
        ("use of undeclared identifier 'typo_name'", ERROR, 3, column, 3, column)]


async def test_a_rejected_macro_name_is_a_warning(client: LanguageClient, tree):
    project, _ = tree
    write_dotfile(project, macros=[("2FAST", "1")])
    await step(client, "setProjectPath", {"path": str(project)})
    assert warnings(client) == ["Macro '2FAST=1' is not accepted: expected identifier"]

    await handled(client, notify, "setMacros", {"macros": [{"name": "OK", "value": "1"},
                                                           {"name": "", "value": "3"}]})
    assert [(m, getattr(p, "message", None)) for m, p in client.events] == [
        ("backend/macrosChanged", None),
        ("backend/warning", "Macro '=3' is not accepted: expected identifier")]
    published = await step(client, "recompile")
    assert all(u.startswith("file:///") and os.path.exists(u[7:]) for u in published)
