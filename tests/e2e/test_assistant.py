"""The assistant through the built server, against a stand-in chat-completions service:
an "llmRequest" streams its answer as "backend/llmStreamChunk" notifications and ends with
one "backend/llmEof"; refused requests leave only their log lines."""

from __future__ import annotations

import asyncio
import json

import pytest
import pytest_lsp
from pytest_lsp import LanguageClient

import conftest
from conftest import (
    session,
    barrier,
    events_of,
    log_messages,
    notify,
    server_config,
    server_log,
)
from stand_in_service import STREAM_END, Reply, StandInService, event

API_KEY = "sk-e2e-test-key-0123456789abcdefghijklmnopqrstuvwxyz"
CHUNK = "backend/llmStreamChunk"
EOF_METHOD = "backend/llmEof"

SERVICE = StandInService()


@pytest_lsp.fixture(
    config=server_config(
        OPENAI_BASE_URL=SERVICE.base_url,
        OPENAI_API_KEY=API_KEY,
        no_proxy="127.0.0.1,localhost",
        NO_PROXY="127.0.0.1,localhost",
    )
)
async def assistant(lsp_client: LanguageClient):
    SERVICE.reset()
    async with session(lsp_client):
        yield


@pytest.fixture
def project(tmp_path):
    (tmp_path / ".hdl-project").write_text(
        json.dumps({"excludePaths": [], "imports": [], "macros": [], "projectSuppressions": []})
    )
    (tmp_path / "counter.sv").write_text("module counter(input logic clk);\nendmodule\n")
    return tmp_path


async def open_project(client: LanguageClient, path):
    await conftest.open_project(client, path)
    client.events.clear()


async def wait_for(condition, timeout: float = 10.0):
    deadline = asyncio.get_running_loop().time() + timeout
    while not condition():
        assert asyncio.get_running_loop().time() < deadline, "timed out"
        await asyncio.sleep(0.02)


def llm_params(**changes):
    params = {
        "query": "check that count resets",
        "selection": "",
        "suffix": "\nendmodule\n",
        "prefix": "module counter(input logic clk);\n",
    }
    params.update(changes)
    return {k: v for k, v in params.items() if v is not None}


async def test_answer_streams_as_chunks_then_one_eof(assistant: LanguageClient, project):
    SERVICE.replies.append(
        Reply(blocks=[event("assert property "), event("(@(posedge clk) 1);"), STREAM_END])
    )
    await open_project(assistant, project)

    notify(assistant, "llmRequest", llm_params())
    await wait_for(lambda: events_of(assistant, EOF_METHOD))
    await barrier(assistant)

    methods = [method for method, _ in assistant.events]
    assert methods == [CHUNK, CHUNK, EOF_METHOD]
    chunks = [params.chunk for params in events_of(assistant, CHUNK)]
    assert chunks == ["assert property ", "(@(posedge clk) 1);"]
    (eof,) = events_of(assistant, EOF_METHOD)
    assert eof.prompt == (
        "<prefix>module counter(input logic clk);\n<suffix>\nendmodule\n"
        "<query>check that count resets<code>"
    )
    assert eof.response == "".join(chunks)

    (sent,) = SERVICE.received
    assert sent.path == "/v1/chat/completions"
    assert sent.headers["Authorization"] == "Bearer " + API_KEY
    assert json.loads(sent.body)["messages"][1]["content"] == eof.prompt
    messages = log_messages(assistant)
    assert "[info] Adding request: check that count resets" in messages
    assert API_KEY not in server_log(assistant)


async def test_selection_chooses_the_selection_prompt(assistant: LanguageClient, project):
    SERVICE.replies.append(Reply(blocks=[event("x")]))
    await open_project(assistant, project)

    notify(assistant, "llmRequest", llm_params(selection="assign a = b;"))
    await wait_for(lambda: events_of(assistant, EOF_METHOD))

    (eof,) = events_of(assistant, EOF_METHOD)
    assert eof.prompt.endswith("<selection>assign a = b;<query>check that count resets<code>")
    assert eof.response == "x"


INVALID = "[error] Invalid llmRequest request: {"


@pytest.mark.parametrize(
    "params, open_first, logged",
    [
        pytest.param(llm_params(), False, None, id="no-project"),
        pytest.param(llm_params(prefix=None), True, INVALID, id="no-prefix"),
        pytest.param(llm_params(query=5), True, INVALID, id="query-not-text"),
        pytest.param({"query": "q"}, True, INVALID, id="params-incomplete"),
    ],
)
async def test_refused_request_yields_only_log_lines(
    assistant: LanguageClient, project, params, open_first, logged
):
    if open_first:
        await open_project(assistant, project)
    before = len(log_messages(assistant))

    notify(assistant, "llmRequest", params)
    await barrier(assistant)
    await asyncio.sleep(0.3)  # several worker cycles

    assert assistant.events == []
    assert SERVICE.received == []
    new = log_messages(assistant)[before:]
    assert "[info] Received llmRequest request" in new
    assert not any(m.startswith(("[info] Adding request", "[info] Added request")) for m in new)
    assert any(m.startswith("[error] Error handling packet: ") for m in new)
    if logged is None:
        assert not any("Invalid llmRequest" in m for m in new)
    else:
        invalid = [m for m in new if m.startswith(logged)]
        assert len(invalid) == 1 and '\n    "method": "llmRequest"' in invalid[0]


async def test_http_error_gives_an_eof_with_an_empty_answer(assistant: LanguageClient, project):
    body = '{\n  "error": {\n    "message": "Incorrect API key provided"\n  }\n}\n'
    SERVICE.replies.append(Reply(blocks=[body], status=401))
    await open_project(assistant, project)

    notify(assistant, "llmRequest", llm_params())
    await wait_for(lambda: events_of(assistant, EOF_METHOD))

    assert [method for method, _ in assistant.events] == [EOF_METHOD]
    assert events_of(assistant, EOF_METHOD)[0].response == ""
