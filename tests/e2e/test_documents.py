"""The editor's documents and project path: unsaved texts compile in place of the disk,
cleared files get one empty list, opening a known file compiles nothing, closing keeps the
unsaved text; a folder without ".hdl-project" leaves no project open."""

from __future__ import annotations

import pytest
from lsprotocol import types
from pytest_lsp import LanguageClient

from conftest import barrier, log_messages, notify, open_project, publications, uri
from raw import frame, run_server

ERROR = 1
SUB_ERROR = ("use of undeclared identifier 'not_declared'", ERROR, 2, 13, 2, 13)
BROKEN_TOP = "module top;\n  sub u_sub ();\n  nowhere u_nowhere ();\nendmodule\n"
TOP_ERROR = ("unknown module 'nowhere'", ERROR, 2, 2, 2, 2)


def change(client: LanguageClient, path, text: str, version: int = 1):
    client.text_document_did_change(
        types.DidChangeTextDocumentParams(
            text_document=types.VersionedTextDocumentIdentifier(uri=uri(path), version=version),
            content_changes=[types.TextDocumentContentChangeWholeDocument(text=text)],
        )
    )


def open_document(client: LanguageClient, path):
    client.text_document_did_open(
        types.DidOpenTextDocumentParams(
            text_document=types.TextDocumentItem(
                uri=uri(path), language_id="systemverilog", version=1, text=path.read_text()
            )
        )
    )


def close_document(client: LanguageClient, path):
    client.text_document_did_close(
        types.DidCloseTextDocumentParams(text_document=types.TextDocumentIdentifier(uri=uri(path)))
    )


def with_uri(params, value: str):
    """The params with every "URI" placeholder replaced by the document URI."""
    if isinstance(params, dict):
        return {k: with_uri(v, value) for k, v in params.items()}
    if isinstance(params, list):
        return [with_uri(v, value) for v in params]
    return value if params == "URI" else params


async def run(client: LanguageClient, action) -> list:
    """Performs one action, waits until the server has handled it, and returns the
    publications that it caused, sorted by URI."""
    client.events.clear()
    action()
    await barrier(client)
    return sorted(publications(client))


@pytest.fixture
def documents(project_copy):
    project = project_copy("documents")
    return project, project / "top.sv", project / "sub.sv"


async def test_did_change_compiles_unsaved_text_and_clears_a_fixed_file_once(
    client: LanguageClient, documents
):
    project, top, sub = documents
    on_disk = top.read_bytes()
    await open_project(client, project)
    assert publications(client) == [(uri(sub), [SUB_ERROR])]

    # Every publication carries each file's whole current list.
    assert await run(client, lambda: change(client, top, BROKEN_TOP)) == [
        (uri(sub), [SUB_ERROR]),
        (uri(top), [TOP_ERROR]),
    ]
    assert top.read_bytes() == on_disk

    fixed = on_disk.decode()
    assert await run(client, lambda: change(client, top, fixed, 2)) == [
        (uri(sub), [SUB_ERROR]),
        (uri(top), []),
    ]
    assert await run(client, lambda: notify(client, "recompile")) == [(uri(sub), [SUB_ERROR])]


async def test_did_open_publishes_only_for_a_file_new_to_the_project(
    client: LanguageClient, documents
):
    project, top, sub = documents
    await open_project(client, project)

    def compilations():
        return sum("Time to find and send diagnostics" in m for m in log_messages(client))

    before = compilations()
    assert await run(client, lambda: open_document(client, top)) == []
    assert compilations() == before

    added = project / "added.sv"
    added.write_text("module added;\nendmodule\n")
    assert await run(client, lambda: open_document(client, added)) == [(uri(sub), [SUB_ERROR])]


async def test_did_close_keeps_the_unsaved_text(client: LanguageClient, documents):
    project, top, sub = documents
    await open_project(client, project)
    await run(client, lambda: change(client, top, BROKEN_TOP))

    expected = [(uri(sub), [SUB_ERROR]), (uri(top), [TOP_ERROR])]
    assert await run(client, lambda: close_document(client, top)) == expected
    assert await run(client, lambda: notify(client, "recompile")) == expected


async def test_folder_without_dotfile_leaves_no_project(client: LanguageClient, documents, tmp_path):
    project, top, sub = documents
    await open_project(client, project)
    bare = tmp_path / "bare"
    bare.mkdir()

    # The old project is dropped; its published files get no empty list.
    assert await run(client, lambda: notify(client, "setProjectPath", {"path": str(bare)})) == []
    messages = log_messages(client)
    start = messages.index(f"[info] Setting project path: {bare}")
    assert messages[start + 1] == "[info] Removing current project.."
    assert "[info] Creating new project.." not in messages[start:]
    assert "[error] Find and report: No current project" in messages[start:]

    # Every later request that needs a project is declined without a log line of its own.
    assert await run(client, lambda: change(client, top, BROKEN_TOP)) == []
    assert await run(client, lambda: open_document(client, top)) == []
    tail = log_messages(client)[len(messages):]
    assert "[info] Received didChange request" not in tail
    declined = [m for m in tail if m.startswith("[error] Error handling packet: ")]
    assert len(declined) == 2


def run_raw(project, *messages):
    """A raw session: open the project, send the messages, ask for a recompile. Returns
    the run and the URIs of its publications."""
    frames = [frame({"jsonrpc": "2.0", "method": "setProjectPath", "params": {"path": str(project)}})]
    frames += [frame({"jsonrpc": "2.0", **m}) for m in messages]
    frames.append(frame({"jsonrpc": "2.0", "method": "recompile"}))
    result = run_server(frames)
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

    result, published = run_raw(project, {"method": "textDocument/didChange", "params": params})

    # Only "setProjectPath" and "recompile" publish, and both see the disk.
    assert published == [uri(sub), uri(sub)]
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

    result, published = run_raw(project, {"method": method, "params": params})

    assert published == [uri(sub), uri(sub)]  # the project is still open and unchanged
    assert any(m.startswith(f"[error] Invalid {word} request: {{\n") for m in result.log_messages)
