"""The editor's documents and project path: unsaved texts compile in place of the disk, only
files whose lists changed are published (cleared files get one empty list), opening a file
publishes its list, a file new to the project is compiled from its first appearance,
closing drops the unsaved text, unsaved texts survive the settings requests; a project path
that cannot open is told to the editor, clears what the old project published and leaves no
project open."""

from __future__ import annotations

import pytest
from pytest_lsp import LanguageClient

from conftest import (change_document, close_document, completion, handled,
                      log_messages, notify, open_document, open_project, publications, shown,
                      write_dotfile)
from lsp_wire import notification, set_project_path, uri
from raw import run_server

ERROR = 1
SUB_ERROR = ("use of undeclared identifier 'not_declared'", ERROR, 2, 13, 2, 13)
BROKEN_TOP = "module top;\n  sub u_sub ();\n  nowhere u_nowhere ();\nendmodule\n"
TOP_ERROR = ("unknown module 'nowhere'", ERROR, 2, 2, 2, 2)


def with_uri(params, value: str):
    """The params with every "URI" placeholder replaced by the document URI."""
    if isinstance(params, dict):
        return {k: with_uri(v, value) for k, v in params.items()}
    if isinstance(params, list):
        return [with_uri(v, value) for v in params]
    return value if params == "URI" else params


async def run(client: LanguageClient, send, *args) -> list:
    """Calls `send(client, *args)`, waits until the server has handled what it sent, and
    returns the publications that it caused, sorted by URI."""
    await handled(client, send, *args)
    return sorted(publications(client))


@pytest.fixture
def documents(project_copy):
    project = project_copy("documents")
    return project, project / "top.sv", project / "sub.sv"


async def test_did_change_compiles_unsaved_text_and_publishes_only_what_changed(
    client: LanguageClient, documents
):
    project, top, sub = documents
    on_disk = top.read_bytes()
    await open_project(client, project)
    assert publications(client) == [(uri(sub), [SUB_ERROR])]

    # sub's list is the same after each edit: it is not sent again.
    assert await run(client, change_document, top, BROKEN_TOP) == [(uri(top), [TOP_ERROR])]
    assert top.read_bytes() == on_disk

    fixed = on_disk.decode()
    assert await run(client, change_document, top, fixed, 2) == [(uri(top), [])]
    assert await run(client, notify, "recompile") == []
    assert shown(client) == {uri(sub): [SUB_ERROR], uri(top): []}


async def test_did_open_publishes_the_files_list_and_compiles_only_a_file_new_to_the_project(
    client: LanguageClient, documents
):
    project, top, sub = documents
    await open_project(client, project)

    def compilations():
        return sum("Time to find and send diagnostics" in m for m in log_messages(client))

    # An editor may have dropped what came before the document was open: its list is sent
    # again, unchanged, and nothing is compiled.
    before = compilations()
    assert await run(client, open_document, sub, sub.read_text()) == [(uri(sub), [SUB_ERROR])]
    assert await run(client, open_document, top, top.read_text()) == [(uri(top), [])]
    assert compilations() == before

    added = project / "added.sv"
    added.write_text("module added;\nendmodule\n")
    assert await run(client, open_document, added, added.read_text()) == [(uri(added), [])]
    assert compilations() == before + 1


async def test_did_close_drops_the_unsaved_text(client: LanguageClient, documents):
    project, top, sub = documents
    await open_project(client, project)
    await run(client, change_document, top, BROKEN_TOP)

    # The disk's text counts again.
    assert await run(client, close_document, top) == [(uri(top), [])]
    assert await run(client, notify, "recompile") == []
    assert shown(client) == {uri(sub): [SUB_ERROR], uri(top): []}


NEW_MODULE = "module added;\n  nowhere u_nowhere ();\nendmodule\n"
NEW_ERROR = ("unknown module 'nowhere'", ERROR, 1, 2, 1, 2)


@pytest.mark.parametrize(
    "arrival",
    ["opened, only in the editor", "created on disk, then opened", "opened empty, then changed"],
)
async def test_a_file_new_to_the_project_is_compiled_from_then_on(
    client: LanguageClient, documents, arrival
):
    project, top, sub = documents
    added = project / "added.sv"
    await open_project(client, project)

    if arrival == "opened, only in the editor":
        published = await run(client, open_document, added, NEW_MODULE)
    elif arrival == "created on disk, then opened":
        added.write_text(NEW_MODULE)
        published = await run(client, open_document, added, NEW_MODULE)
    else:
        await run(client, open_document, added, "")
        published = await run(client, change_document, added, NEW_MODULE)
    assert (uri(added), [NEW_ERROR]) in published
    await run(client, notify, "recompile")
    assert shown(client)[uri(added)] == [NEW_ERROR]


@pytest.mark.parametrize(
    "method",
    ["compiler/addRootUnit", "excludeResource", "includeResource"],
)
async def test_a_new_file_is_noticed_after_the_scan_cache_is_emptied(
    client: LanguageClient, documents, tmp_path, method
):
    project, top, sub = documents
    await open_project(client, project)
    params = {
        "compiler/addRootUnit": {"path": str(tmp_path / "lib")},
        "excludeResource": {"path": str(sub)},
        "includeResource": {"path": str(sub)},
    }[method]
    (tmp_path / "lib").mkdir()
    await run(client, notify, method, params)

    added = project / "added.sv"
    added.write_text(NEW_MODULE)
    assert (uri(added), [NEW_ERROR]) in await run(client, open_document, added, NEW_MODULE)


@pytest.mark.parametrize(
    "method, params",
    [
        ("setMacros", {"macros": [{"name": "M", "value": "1"}]}),
        ("excludeResource", {"path": "OTHER"}),
        ("includeResource", {"path": "OTHER"}),
        ("reloadDotFile", None),
    ],
)
async def test_unsaved_texts_in_dependent_folders_survive_the_settings_requests(
    client: LanguageClient, tmp_path, method, params
):
    project, dependency = tmp_path / "proj", tmp_path / "dep"
    project.mkdir()
    dependency.mkdir()
    top = project / "top.sv"
    top.write_text("module top;\n  only_in_editor u_only ();\nendmodule\n")
    (project / "other.sv").write_text("module other;\nendmodule\n")
    (dependency / "lib.sv").write_text("module lib;\nendmodule\n")
    write_dotfile(project, imports=[dependency])
    await open_project(client, project)
    assert publications(client) == [(uri(top), [("unknown module 'only_in_editor'", ERROR,
                                                 1, 2, 1, 2)])]

    # A module that exists only in the editor, in the dependent folder.
    unsaved = dependency / "unsaved.sv"
    assert await run(client, open_document, unsaved, "module only_in_editor;\nendmodule\n") == [
        (uri(unsaved), []), (uri(top), [])]

    if params and params.get("path") == "OTHER":
        params = {"path": str(project / "other.sv")}
    await run(client, notify, method, params)
    assert await run(client, notify, "recompile") == []


async def test_completion_answers_from_the_text_the_document_was_opened_with(
    client: LanguageClient, documents
):
    project, top, sub = documents
    await open_project(client, project)
    await run(client, open_document, top, "module top;\n    su\nendmodule\n")
    result = await completion(client, top, 1, 6)
    assert [item.label for item in result.items] == ["sub"]


@pytest.mark.parametrize(
    "folder, reason",
    [
        pytest.param("bare", "holds no .hdl-project", id="no-dotfile"),
        pytest.param("missing", "does not exist", id="no-folder"),
    ],
)
async def test_project_that_cannot_open_is_told_and_leaves_no_project(
    client: LanguageClient, documents, tmp_path, folder, reason
):
    project, top, sub = documents
    await open_project(client, project)
    (tmp_path / "bare").mkdir()
    path = tmp_path / folder

    # The old project is dropped, and what it published cleared. The editor hears once
    # why nothing will come.
    await handled(client, notify, "setProjectPath", {"path": str(path)})
    assert [(method, params.message, params.type) for method, params in client.events[:1]] == [
        ("backend/warning", f'Cannot open the project: "{path}" {reason}', 2)]
    assert publications(client) == [(uri(sub), [])]
    messages = log_messages(client)
    start = messages.index(f"[info] Setting project path: {path}")
    assert messages[start + 1] == "[info] Removing current project.."
    assert "[info] Creating new project.." not in messages[start:]
    assert "[error] Find and report: No current project" in messages[start:]

    # Every later request that needs a project is declined without a log line of its own.
    assert await run(client, change_document, top, BROKEN_TOP) == []
    assert await run(client, open_document, top, top.read_text()) == []
    assert client.events == []
    tail = log_messages(client)[len(messages):]
    assert "[info] Received didChange request" not in tail
    declined = [m for m in tail if m.startswith("[error] Error handling packet: ")]
    assert len(declined) == 2


def run_raw(project, *messages):
    """A raw session: open the project, send the messages, ask for a recompile. Returns
    the run and the URIs of its publications."""
    result = run_server([set_project_path(project), *messages, notification("recompile")])
    return result, [m["params"]["uri"] for m in result.messages]


@pytest.mark.parametrize(
    "params",
    [
        pytest.param({"textDocument": {"uri": "URI"}}, id="no contentChanges"),
        pytest.param({"textDocument": {"uri": "URI"}, "contentChanges": []}, id="empty"),
        pytest.param({"textDocument": {"uri": "URI"}, "contentChanges": {"text": "x"}}, id="object"),
        pytest.param({"textDocument": {"uri": "URI"}, "contentChanges": ["x"]}, id="element"),
        pytest.param({"textDocument": {"uri": "URI"}, "contentChanges": [{"text": 7}]}, id="number"),
        pytest.param({"textDocument": {}, "contentChanges": [{"text": "x"}]}, id="no uri"),
        pytest.param({"textDocument": {"uri": 7}, "contentChanges": [{"text": "x"}]}, id="uri number"),
    ],
)
def test_unusable_did_change_is_declined_and_changes_nothing(documents, params):
    project, top, sub = documents
    params = with_uri(params, uri(top))

    result, published = run_raw(project, notification("textDocument/didChange", params))

    # "setProjectPath" publishes, and "recompile" sees the same disk: nothing more.
    assert published == [uri(sub)]
    messages = result.log_messages
    at = next(i for i, m in enumerate(messages) if m.startswith("[error] Invalid didChange request: "))
    assert messages[at].startswith("[error] Invalid didChange request: {\n    ")
    assert messages[at + 1].startswith('[error] Error handling packet: {"jsonrpc":"2.0"')


@pytest.mark.parametrize(
    "method, params, word",
    [
        ("setProjectPath", {}, "setProjectPath"),
        ("setProjectPath", {"path": 3}, "setProjectPath"),
        ("textDocument/didOpen", {"textDocument": {"uri": "URI"}}, "didOpen"),
        ("textDocument/didOpen", {"textDocument": {"text": ""}}, "didOpen"),
        ("textDocument/didClose", {"textDocument": {}}, "didClose"),
    ],
)
def test_missing_parameters_are_declined(documents, method, params, word):
    project, top, sub = documents
    params = with_uri(params, uri(top))

    result, published = run_raw(project, notification(method, params))

    # The project is still open (both compile) and unchanged (nothing more is published).
    assert published == [uri(sub)]
    assert sum(m.startswith("[info] Time to find and send diagnostics")
               for m in result.log_messages) == 2
    assert any(m.startswith(f"[error] Invalid {word} request: {{\n") for m in result.log_messages)
