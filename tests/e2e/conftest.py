"""Shared fixtures for the end-to-end tests: a real LSP client (pytest-lsp) driving the
built server over pipes, plus helpers for the server's own notifications and its log.
Every test removes the logs of the servers it started when it ends."""

from __future__ import annotations

import asyncio
import contextlib
import json
import os
import pathlib
import shutil

import pytest
import pytest_lsp
from lsprotocol import types
from pygls.protocol import default_converter
from pytest_lsp import ClientServerConfig, LanguageClient
from pytest_lsp.client import DEFAULT_CLIENT_FEATURES, register_lsp_features

import server_log
from lsp_wire import uri

pytest_plugins = ["run_folder"]

REPO = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = REPO / "tests" / "fixtures"
TESSIVA_BIN = os.environ.get("TESSIVA_BIN", str(REPO / "build" / "tessiva"))

WARNING = "backend/warning"
STRUCTURE_CHANGED = "backend/projectStructureChanged"
EXCLUSIONS_CHANGED = "backend/exclusionsChanged"
MACROS_CHANGED = "backend/macrosChanged"
LLM_CHUNK = "backend/llmStreamChunk"
LLM_EOF = "backend/llmEof"
# Notifications of the server's own that the client records, in arrival order, together
# with "textDocument/publishDiagnostics".
SERVER_NOTIFICATIONS = (
    WARNING, STRUCTURE_CHANGED, EXCLUSIONS_CHANGED, MACROS_CHANGED, LLM_CHUNK, LLM_EOF)


def make_client() -> LanguageClient:
    """A pytest-lsp client that also records every notification in `client.events`."""
    client = LanguageClient(converter_factory=default_converter)
    client.events = []

    def recorder(method):
        def record(ls, params):
            ls.events.append((method, params))

        return record

    for method in SERVER_NOTIFICATIONS:
        client.feature(method)(recorder(method))

    def publish(ls, params: types.PublishDiagnosticsParams):
        ls.diagnostics[params.uri] = params.diagnostics
        ls.events.append((types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS, params))

    # The server's own notifications ("backend/exclusionsChanged", ...) carry no "params",
    # which JSON-RPC allows but pygls cannot structure.
    structure = client.protocol.structure_message

    def with_params(data):
        if "jsonrpc" in data and "method" in data and "id" not in data:
            data.setdefault("params", None)
        return structure(data)

    client.protocol.structure_message = with_params

    features = dict(DEFAULT_CLIENT_FEATURES)
    features[types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS] = publish
    register_lsp_features(client, features)
    return client


def server_config(*prefix: str, **env) -> ClientServerConfig:
    """The server started by the command `prefix` (which must exec it in the same process)
    or by itself, with `env` added to the environment."""
    server_env = dict(os.environ)
    server_env.update(env)
    return ClientServerConfig(
        server_command=[*prefix, TESSIVA_BIN], client_factory=make_client, server_env=server_env
    )


async def start_session(client: LanguageClient):
    await client.initialize_session(
        types.InitializeParams(capabilities=types.ClientCapabilities())
    )


async def end_session(client: LanguageClient):
    """Ends the exchange by closing the server's standard input, after which it exits with
    status 0; unlike "shutdown" and "exit" this works whatever state a failed test left
    the session in. Every fixture calls this on teardown: pytest-lsp's own teardown waits
    for the server to exit and would otherwise wait forever."""
    server = client._server
    if server is None or server.returncode is not None:
        return
    if server.stdin is not None and not server.stdin.is_closing():
        server.stdin.close()
    try:
        await asyncio.wait_for(server.wait(), timeout=60)
    except asyncio.TimeoutError:
        # Never leave the fixture's teardown waiting on a server that did not stop.
        server.kill()
        await server.wait()
        raise


@pytest.fixture(autouse=True)
def remove_server_logs():
    """Removes the logs of the servers that the test started (recorded with
    `server_log.started`). Set up before the test's other fixtures, it is torn down after
    them, once their servers have ended."""
    yield
    server_log.remove_logs()


@contextlib.asynccontextmanager
async def session(client: LanguageClient):
    """A started session for the length of the block: "initialize" answered, "initialized"
    sent and its events cleared; the server's input is closed at the end."""
    server_log.started(server_pid(client))
    await start_session(client)
    await barrier(client)
    client.events.clear()
    try:
        yield client
    finally:
        await end_session(client)


@contextlib.asynccontextmanager
async def session_in(folder):
    """A started session, as `session`, of a server started in the working folder `folder`."""
    client = make_client()
    await client.start_io(os.path.abspath(TESSIVA_BIN), env=dict(os.environ), cwd=str(folder))
    try:
        async with session(client):
            yield client
    finally:
        await client.stop()


@pytest_lsp.fixture(config=server_config())
async def client(lsp_client: LanguageClient):
    """A started session: "initialize" answered and "initialized" sent."""
    async with session(lsp_client):
        yield


async def open_project(client: LanguageClient, path):
    """Sends "setProjectPath" and waits until the server has handled it."""
    notify(client, "setProjectPath", {"path": str(path)})
    await barrier(client)


def dotfile_text(*, exclude=(), imports=(), macros=(), suppressions=()) -> str:
    """A ".hdl-project" as the server writes it: keys sorted, two-blank indentation, UTF-8,
    no line feed at the end; `macros` are (name, value) pairs."""
    return json.dumps(
        {
            "excludePaths": [str(p) for p in exclude],
            "imports": [str(p) for p in imports],
            "macros": [{"name": n, "value": v} for n, v in macros],
            "projectSuppressions": list(suppressions),
        },
        indent=2,
        sort_keys=True,
        ensure_ascii=False,
    )


def write_dotfile(project: pathlib.Path, **members):
    """Writes the project's ".hdl-project" with the members of `dotfile_text`."""
    (project / ".hdl-project").write_text(dotfile_text(**members))


def write_project(folder: pathlib.Path, files: dict, **members) -> pathlib.Path:
    """A project folder holding `files` (texts, or bytes written as they are) and a
    ".hdl-project" with the members of `dotfile_text`."""
    folder.mkdir(parents=True, exist_ok=True)
    write_dotfile(folder, **members)
    for name, text in files.items():
        (folder / name).write_bytes(text if isinstance(text, bytes) else text.encode())
    return folder


@pytest.fixture
def projects(project_copy):
    """The principal completion project, with the dependency folder imported as a root
    unit."""
    project = project_copy("complete_project")
    dependency = project_copy("complete_dependency")
    write_dotfile(project, imports=[dependency])
    return project, dependency


@pytest.fixture
def counter_project(tmp_path):
    """A project of one module, counter."""
    return write_project(tmp_path, {"counter.sv": "module counter(input logic clk);\nendmodule\n"})


def server_pid(client: LanguageClient) -> int:
    return client._server.pid


def client_log(client: LanguageClient) -> str:
    """The server's log file so far."""
    return server_log.read_log(server_pid(client))


def log_messages(client: LanguageClient) -> list[str]:
    """The text of every log line, without its time stamp and logger name."""
    return server_log.messages(client_log(client))


async def barrier(client: LanguageClient):
    """Waits until the server has handled everything sent before: it handles messages
    one at a time, so the reply to an "initialize" comes after all earlier output."""
    await client.protocol.send_request_async(
        "initialize", types.InitializeParams(capabilities=types.ClientCapabilities())
    )


async def handled(client: LanguageClient, send, *args):
    """Clears the recorded events, calls `send(client, *args)` and waits until the server
    has handled what it sent: the events are then those it caused."""
    client.events.clear()
    send(client, *args)
    await barrier(client)


async def step(client: LanguageClient, method: str, params=None) -> list[str]:
    """Sends one notification, waits until the server has handled it, and returns the
    methods of everything it sent meanwhile, in order."""
    await handled(client, notify, method, params)
    return [m for m, _ in client.events]


def warnings(client: LanguageClient) -> list[str]:
    """The messages of the "backend/warning" notifications recorded."""
    return [p.message for m, p in client.events if m == WARNING]


def notify(client: LanguageClient, method: str, params=None):
    """Sends a notification with plain JSON params (for the server's own methods)."""
    client.protocol.notify(method, params)


async def request(client: LanguageClient, method: str, params):
    """Sends a request with plain JSON params and returns its raw result."""
    return await client.protocol.send_request_async(method, params)


def open_document(client: LanguageClient, path, text: str):
    """Sends "textDocument/didOpen" for a file, with the editor's text of it."""
    client.text_document_did_open(types.DidOpenTextDocumentParams(
        text_document=types.TextDocumentItem(uri=uri(path), language_id="systemverilog",
                                             version=1, text=text)))


def change_document(client: LanguageClient, path, text: str, version: int = 2):
    """Sends "textDocument/didChange" with the document's whole new text."""
    client.text_document_did_change(types.DidChangeTextDocumentParams(
        text_document=types.VersionedTextDocumentIdentifier(uri=uri(path), version=version),
        content_changes=[types.TextDocumentContentChangeWholeDocument(text=text)]))


def close_document(client: LanguageClient, path):
    """Sends "textDocument/didClose" for a file."""
    client.text_document_did_close(types.DidCloseTextDocumentParams(
        text_document=types.TextDocumentIdentifier(uri=uri(path))))


async def completion(client: LanguageClient, path, line: int,
                     character: int) -> types.CompletionList:
    """The reply to "textDocument/completion" at a place of a document."""
    return await client.text_document_completion_async(types.CompletionParams(
        text_document=types.TextDocumentIdentifier(uri=uri(path)),
        position=types.Position(line=line, character=character)))


async def definition(client: LanguageClient, path, line: int, character: int):
    """The reply to "textDocument/definition" at a place of a document."""
    return await client.text_document_definition_async(types.DefinitionParams(
        text_document=types.TextDocumentIdentifier(uri=uri(path)),
        position=types.Position(line=line, character=character)))


def events_of(client: LanguageClient, method: str) -> list:
    return [params for m, params in client.events if m == method]


@pytest.fixture
def project_copy(tmp_path):
    """Copies a fixture project from tests/fixtures into a temporary folder and returns
    the copy's path; the tests may change it freely."""

    def copy(name: str) -> pathlib.Path:
        target = tmp_path / name
        shutil.copytree(FIXTURES / name, target, symlinks=True)
        return target

    return copy


def as_tuples(diagnostics) -> list[tuple]:
    """Diagnostics as [(message, severity, start line, start character, end line, end
    character)]."""
    return [
        (
            d.message,
            int(d.severity),
            d.range.start.line,
            d.range.start.character,
            d.range.end.line,
            d.range.end.character,
        )
        for d in diagnostics
    ]


def publications(client: LanguageClient) -> list[tuple[str, list[tuple]]]:
    """Every "textDocument/publishDiagnostics" recorded in `client.events`, in arrival order,
    as (uri, diagnostics as `as_tuples` gives them)."""
    return [(params.uri, as_tuples(params.diagnostics))
            for params in events_of(client, types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS)]


def shown(client: LanguageClient) -> dict[str, list[tuple]]:
    """What the editor shows now: the list last published for each file in the whole
    session (the server sends a file's list only when it changed), as `as_tuples` gives
    them."""
    return {u: as_tuples(diagnostics) for u, diagnostics in client.diagnostics.items()}


def errors_by_file(published: dict) -> dict:
    """The messages of each file that has diagnostics, from {uri: publication} as
    `publications` gives them."""
    return {u: [d[0] for d in diagnostics] for u, diagnostics in published.items() if diagnostics}


def shown_messages(client: LanguageClient) -> dict:
    """The messages that the editor shows now, sorted, by file name, for the files that
    have any: each file's latest publication."""
    return {u.rsplit("/", 1)[-1]: sorted(d.message for d in diagnostics)
            for u, diagnostics in client.diagnostics.items() if diagnostics}
