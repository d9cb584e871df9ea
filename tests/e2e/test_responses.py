"""Every request gets exactly one response: its result, or an error for want of a project,
for unusable parameters, an unknown method or a failed request; notifications get none.
"shutdown" is answered and "exit" ends the process."""

from __future__ import annotations

import json

import pytest
from lsprotocol import types
from pytest_lsp import LanguageClient

from conftest import open_project, publications
from lsp_wire import (frame, notification, parse_frames, position, request, set_project_path,
                      uri)
from raw import run_server, start_server, stop

METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
REQUEST_FAILED = -32803
NO_PROJECT = {"error": REQUEST_FAILED, "message": "No project is open: send setProjectPath first"}

NO_COMPLETIONS = {"isIncomplete": False, "items": []}


@pytest.fixture
def documents(project_copy):
    project = project_copy("documents")
    return project, project / "top.sv"


def answers(project, top, requests) -> tuple:
    """Runs a session: `requests` before the project is opened (those marked "before"),
    then the rest, each with its own id. Returns the run and each id's responses."""
    def sent(moment):
        return [request(i, method, params)
                for i, (when, method, params, _) in enumerate(requests) if when == moment]

    result = run_server([*sent("before"), set_project_path(project), *sent("after")])
    responses: dict[int, list[dict]] = {}
    for message in result.messages:
        if "method" not in message:
            responses.setdefault(message["id"], []).append(message)
    return result, responses


def test_every_request_gets_exactly_one_response(documents, tmp_path):
    project, top = documents
    outside = tmp_path / "elsewhere.sv"
    requests = [
        # No project open: refused, never an empty success.
        ("before", "textDocument/completion", position(top), NO_PROJECT),
        ("before", "textDocument/definition", position(top), NO_PROJECT),
        ("before", "getDiagnosticStringsForLine", {"filePath": str(top), "line": 0}, NO_PROJECT),
        ("before", "recompile", None, NO_PROJECT),
        ("before", "compiler/addRootUnit", {"path": str(tmp_path)}, NO_PROJECT),
        ("before", "llmRequest", {"query": "q", "selection": "", "suffix": "", "prefix": ""},
         NO_PROJECT),
        # Unusable parameters come first where the method tests them first.
        ("before", "compiler/addRootUnit", {}, {"error": INVALID_PARAMS}),
        # Needs no project.
        ("before", "textDocument/diagnostic", {"textDocument": {"uri": uri(top)}},
         {"result": {"kind": "full", "items": []}}),
        # Unusable parameters.
        ("after", "textDocument/completion", position(top, "0"), {"error": INVALID_PARAMS}),
        ("after", "textDocument/definition", {"textDocument": {"uri": uri(top)}},
         {"error": INVALID_PARAMS}),
        ("after", "getDiagnosticStringsForLine", {"filePath": str(top)},
         {"error": INVALID_PARAMS}),
        ("after", "setMacros", {"macros": [{"name": "A"}]}, {"error": INVALID_PARAMS}),
        ("after", "includeResource", {"path": 7}, {"error": INVALID_PARAMS}),
        ("after", "compiler/addRootUnit", {}, {"error": INVALID_PARAMS}),
        ("after", "llmRequest", {"query": "q"}, {"error": INVALID_PARAMS}),
        # No handler.
        ("after", "workspace/symbol", {"query": "top"}, {"error": METHOD_NOT_FOUND}),
        ("after", "Initialize", {}, {"error": METHOD_NOT_FOUND}),
        # Understood but refused.
        ("after", "compiler/addRootUnit", {"path": str(tmp_path / "missing")},
         {"error": REQUEST_FAILED}),
        # Handled: the method's result, null for those that have none of their own.
        ("after", "textDocument/completion", position(outside), {"result": NO_COMPLETIONS}),
        ("after", "textDocument/definition", position(top, 1, 2),
         {"result": [{"uri": uri(project / "sub.sv"), "range": {
             "start": {"line": 0, "character": 0}, "end": {"line": 3, "character": 9}}}]}),
        ("after", "recompile", None, {"result": None}),
        ("after", "textDocument/didSave", {"textDocument": {"uri": uri(top)}}, {"result": None}),
        ("after", "textDocument/diagnostic", {"textDocument": {"uri": uri(top)}},
         {"result": {"kind": "full", "items": []}}),
        ("after", "shutdown", None, {"result": None}),
    ]
    result, responses = answers(project, top, requests)

    for i, (when, method, params, expected) in enumerate(requests):
        assert len(responses.get(i, [])) == 1, (method, params, responses.get(i))
        response = responses[i][0]
        assert response["jsonrpc"] == "2.0"
        if "result" in expected:
            assert "error" not in response, (method, response)
            assert response["result"] == expected["result"], method
        else:
            assert "result" not in response, (method, response)
            assert response["error"]["code"] == expected["error"], (method, response)
            assert response["error"]["message"], (method, response)
            if "message" in expected:
                assert response["error"]["message"] == expected["message"], method
    assert set(responses) == set(range(len(requests)))

    # The log lines stay as they were: a declined request is still logged as not handled.
    log = result.log_messages
    assert "[error] Unhandled method: workspace/symbol" in log
    assert "[error] Failed to add root unit folder: Path does not exist" in log
    assert any(m.startswith("[error] Invalid definition request: {\n") for m in log)


def test_notifications_get_no_response(documents):
    project, top = documents
    notifications = [
        ("setProjectPath", {"path": str(project)}),
        ("workspace/didChangeConfiguration", {"settings": {}}),
        ("textDocument/completion", position(top, "0")),
        ("getDiagnosticStringsForLine", {"filePath": str(top), "line": 0}),
        ("compiler/addRootUnit", {"path": "/nowhere"}),
        ("textDocument/didSave", {"textDocument": {"uri": uri(top)}}),
        ("shutdown", None),
    ]
    result = run_server([notification(m, p) for m, p in notifications])
    # Only notifications come out: the publication and the refused root unit's warning.
    assert [m.get("method") for m in result.messages] == [
        "textDocument/publishDiagnostics", "backend/warning"]


async def test_an_editor_pulling_diagnostics_sees_each_one_once(
    client: LanguageClient, documents
):
    project, top = documents
    await open_project(client, project)
    sub = project / "sub.sv"
    assert [u for u, _ in publications(client)] == [uri(sub)]
    # The diagnostics come by publication; a pull gets an empty report at once, so an
    # editor that shows pulled and pushed diagnostics side by side shows each one once.
    report = await client.text_document_diagnostic_async(types.DocumentDiagnosticParams(
        text_document=types.TextDocumentIdentifier(uri=uri(sub))))
    assert report.kind == "full" and list(report.items) == []


def serve(frames: list[bytes], *, timeout: float = 30) -> tuple[int, list[dict]]:
    """Starts the server, writes the frames and keeps its input open: the server has to end
    by itself. Returns its status and what it wrote."""
    process = start_server()
    try:
        process.stdin.write(b"".join(frames))
        process.stdin.flush()
        status = process.wait(timeout=timeout)
        output = process.stdout.read()
    finally:
        stop(process)
        process.stdin.close()
        process.stdout.close()
    return status, [json.loads(body) for body in parse_frames(output)]


@pytest.mark.parametrize(
    "before_exit, status",
    [
        pytest.param([("shutdown", 1)], 0, id="after shutdown"),
        pytest.param([], 1, id="without shutdown"),
        pytest.param([("recompile", None)], 1, id="after other messages"),
    ],
)
def test_exit_ends_the_process(documents, before_exit, status):
    project, _ = documents
    frames = [frame(set_project_path(project))]
    for method, request_id in before_exit:
        frames.append(frame(notification(method) if request_id is None
                            else request(request_id, method)))
    frames.append(frame(notification("exit")))
    # Whatever follows "exit" is not read.
    frames.append(frame(request(99, "shutdown")))

    exit_status, messages = serve(frames)

    assert exit_status == status
    assert [m for m in messages if m.get("id") == 99] == []
    if before_exit and before_exit[0][0] == "shutdown":
        assert {"jsonrpc": "2.0", "id": 1, "result": None} in messages


async def test_a_client_stopping_the_server_ends_it(client: LanguageClient, documents):
    project, _ = documents
    await open_project(client, project)
    await client.shutdown_session()
    assert client._server.returncode == 0
