"""The assistant through the built server, against a stand-in chat-completions service:
an "llmRequest" streams its answer as "backend/llmStreamChunk" notifications and ends with
one "backend/llmEof", whatever shape the stream has and however it is cut into reads; an
answer with events lost from it (malformed, or too large) is told in one "backend/warning"
right before its "backend/llmEof"; a failed request, or an answer that is no event stream,
ends with a "backend/warning" carrying the service's message or what the answer was instead
(never the key); a request refused for want of a project is told so, other refused requests
leave only their log lines."""

from __future__ import annotations

import asyncio
import errno
import hashlib
import json
import os
import pathlib
import random
import shutil
import tempfile

import pytest
import pytest_lsp
from pytest_lsp import LanguageClient

import conftest
from conftest import (
    LLM_CHUNK,
    LLM_EOF,
    WARNING,
    barrier,
    client_log,
    events_of,
    log_messages,
    notify,
    server_config,
    session,
)
from stand_in_service import STREAM_END, Reply, StandInService, delta_event, error_body, event

API_KEY = "sk-e2e-test-key-0123456789abcdefghijklmnopqrstuvwxyz"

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


async def test_answer_streams_as_chunks_then_one_eof(assistant: LanguageClient, counter_project):
    SERVICE.replies.append(
        Reply(blocks=[event("assert property "), event("(@(posedge clk) 1);"), STREAM_END])
    )
    await open_project(assistant, counter_project)

    notify(assistant, "llmRequest", llm_params())
    await wait_for(lambda: events_of(assistant, LLM_EOF))
    await barrier(assistant)

    methods = [method for method, _ in assistant.events]
    assert methods == [LLM_CHUNK, LLM_CHUNK, LLM_EOF]
    chunks = [params.chunk for params in events_of(assistant, LLM_CHUNK)]
    assert chunks == ["assert property ", "(@(posedge clk) 1);"]
    (eof,) = events_of(assistant, LLM_EOF)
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
    assert API_KEY not in client_log(assistant)


async def test_selection_chooses_the_selection_prompt(assistant: LanguageClient, counter_project):
    SERVICE.replies.append(Reply(blocks=[event("x")]))
    await open_project(assistant, counter_project)

    notify(assistant, "llmRequest", llm_params(selection="assign a = b;"))
    await wait_for(lambda: events_of(assistant, LLM_EOF))

    (eof,) = events_of(assistant, LLM_EOF)
    assert eof.prompt.endswith("<selection>assign a = b;<query>check that count resets<code>")
    assert eof.response == "x"


INVALID = "[error] Invalid llmRequest request: {"
NO_PROJECT = "No project is open: send setProjectPath first"


@pytest.mark.parametrize(
    "params, open_first, logged, told",
    [
        # The editor waits for an answer: it is told why none will come.
        pytest.param(llm_params(), False, None, [NO_PROJECT], id="no-project"),
        pytest.param(llm_params(prefix=None), True, INVALID, [], id="no-prefix"),
        pytest.param(llm_params(query=5), True, INVALID, [], id="query-not-text"),
        pytest.param({"query": "q"}, True, INVALID, [], id="params-incomplete"),
    ],
)
async def test_refused_request_is_not_queued(
    assistant: LanguageClient, counter_project, params, open_first, logged, told
):
    if open_first:
        await open_project(assistant, counter_project)
    before = len(log_messages(assistant))

    notify(assistant, "llmRequest", params)
    await barrier(assistant)
    await asyncio.sleep(0.3)  # several worker cycles

    assert [method for method, _ in assistant.events] == [WARNING] * len(told)
    assert [(w.message, w.type) for w in events_of(assistant, WARNING)] == [(t, 2) for t in told]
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


# Stream shapes. Each gives the runs of one row: the blocks of one reply per request (one
# block is one read of the server), and the answer that every run must give.
PIECES = ["assert property (@(posedge clk) ", "rst |=> q == 0); // é ∀", "<eof>"]
ANSWER = "".join(PIECES)
MALFORMED = 'data: {"choices":[{"delta":{"content":"lost"\n\n'


def small_stream(line_end: str = "\n") -> str:
    return "".join(event(piece) for piece in PIECES).replace("\n", line_end) + STREAM_END


def bytes_of(text: str) -> bytes:
    return text.encode()


def one_byte_reads():
    stream = bytes_of(small_stream())
    return [[stream[i : i + 1] for i in range(len(stream))]], ANSWER


def read_ends_inside_data_prefix():
    stream = small_stream()
    return [[stream[:2], stream[2:5], stream[5:]], [stream[:5], stream[5:]]], ANSWER


def comments_and_other_fields():
    blocks = [
        ": keep-alive\n\n",
        "event: completion\nid: 1\nretry: 3000\n" + event(PIECES[0]),
        ": ping\n\nid: 2\n" + event(PIECES[1]),
        event(PIECES[2]) + STREAM_END,
    ]
    return [blocks, [block.replace("\n", "\r\n") for block in blocks]], ANSWER


def every_split_point():
    # Line ends of all three kinds, a comment and a character of two bytes: the splits fall
    # between CR and LF and inside the character too.
    stream = bytes_of(
        ": hi\r\n\r"
        + event("a é").replace("\n", "\r\n")
        + event("b").replace("\n", "\r")
        + "data: [DONE]\n\n"
    )
    return [[stream[:cut], stream[cut:]] for cut in range(1, len(stream))], "a éb"


def random_splits_of_a_large_stream():
    pieces = [f"{index}: " + "assert (a |-> b) é; " * 20 for index in range(400)]
    stream = bytes_of("".join(event(piece) for piece in pieces) + STREAM_END)
    rng = random.Random(12)
    runs = []
    for _ in range(3):
        cuts = sorted(rng.sample(range(1, len(stream)), 300))
        runs.append([stream[a:b] for a, b in zip([0] + cuts, cuts + [len(stream)])])
    return runs, "".join(pieces)


def fifty_megabyte_answer():
    pieces = [f"{index}: " + "assert property (@(posedge clk) a |=> b); é\n" * 22
              for index in range(51_000)]
    stream = bytes_of("".join(event(piece) for piece in pieces) + STREAM_END)
    size = 64 * 1024
    return [[stream[i : i + size] for i in range(0, len(stream), size)]], "".join(pieces)


def digest(text: str) -> tuple[int, str]:
    """Length and hash, so that a failed comparison of 50 MB does not print them."""
    return len(text), hashlib.sha256(text.encode()).hexdigest()


@pytest.mark.parametrize(
    "shape",
    [
        pytest.param(one_byte_reads, id="one-byte-per-read"),
        pytest.param(read_ends_inside_data_prefix, id="read-ends-inside-data-prefix"),
        pytest.param(comments_and_other_fields, id="comment-event-id-retry-lines"),
        pytest.param(every_split_point, id="every-split-point-of-a-small-stream"),
        pytest.param(random_splits_of_a_large_stream, id="random-splits-of-a-large-stream"),
        pytest.param(fifty_megabyte_answer, id="50-MB-answer"),
    ],
)
async def test_stream_shape_gives_the_whole_answer(assistant: LanguageClient, counter_project, shape):
    runs, answer = shape()
    await open_project(assistant, counter_project)
    for run, blocks in enumerate(runs):
        assistant.events.clear()
        SERVICE.replies.append(Reply(blocks=blocks))
        notify(assistant, "llmRequest", llm_params())
        await wait_for(lambda: events_of(assistant, LLM_EOF), timeout=60)

        (eof,) = events_of(assistant, LLM_EOF)
        chunks = "".join(params.chunk for params in events_of(assistant, LLM_CHUNK))
        assert (run, digest(eof.response)) == (run, digest(answer))
        assert (run, digest(chunks)) == (run, digest(answer))
        assert events_of(assistant, WARNING) == []

    log = client_log(assistant)
    assert "Skipped a malformed stream event" not in log
    assert "Dropped a stream event" not in log


NUMERIC_CONTENT = delta_event({"content": 42})
# One line of more than the 1 MiB an event may hold.
OVERSIZE = event("x" * 1024 * 1024)


def lost_warning(count: int) -> str:
    return (f"Part of the assistant's answer was dropped: {count} stream "
            f"event{'s' if count > 1 else ''} from the service could not be read")


@pytest.mark.parametrize(
    "blocks, skipped, dropped",
    [
        pytest.param(
            [event(PIECES[0]), NUMERIC_CONTENT, event(PIECES[1]), event(PIECES[2]) + STREAM_END],
            1, 0, id="numeric-content-among-good-events",
        ),
        pytest.param(
            [event(PIECES[0]), NUMERIC_CONTENT + event(PIECES[1]),
             MALFORMED + event(PIECES[2]) + STREAM_END],
            2, 0, id="numeric-content-and-an-unparseable-event",
        ),
        pytest.param(
            [event(PIECES[0]), MALFORMED, event(PIECES[1]) + MALFORMED + event(PIECES[2])],
            2, 0, id="two-unparseable-events",
        ),
        pytest.param(
            [event(PIECES[0]), OVERSIZE, event(PIECES[1]), event(PIECES[2]) + STREAM_END],
            0, 1, id="event-over-the-size-limit",
        ),
    ],
)
async def test_lost_events_are_told_once_before_the_eof(
    assistant: LanguageClient, counter_project, blocks, skipped, dropped
):
    # The answer goes on past each lost event; the user learns of the gap once, with the
    # answer, and the next answer, whole, brings no warning.
    SERVICE.replies += [Reply(blocks=blocks), Reply(blocks=[event(ANSWER), STREAM_END])]
    await open_project(assistant, counter_project)

    for warned in (True, False):
        assistant.events.clear()
        notify(assistant, "llmRequest", llm_params())
        await wait_for(lambda: events_of(assistant, LLM_EOF))
        await barrier(assistant)

        chunks = [params.chunk for params in events_of(assistant, LLM_CHUNK)]
        told = [lost_warning(skipped + dropped)] if warned else []
        assert [method for method, _ in assistant.events] == (
            [LLM_CHUNK] * len(chunks) + [WARNING] * len(told) + [LLM_EOF])
        assert [(w.message, w.type) for w in events_of(assistant, WARNING)] == [
            (message, 2) for message in told]
        assert "".join(chunks) == ANSWER
        (eof,) = events_of(assistant, LLM_EOF)
        assert eof.response == ANSWER

    log = client_log(assistant)
    assert log.count("Skipped a malformed stream event") == skipped
    assert log.count("Dropped a stream event of more than 1048576 bytes") == dropped
    assert log.count("[warning] " + lost_warning(skipped + dropped)) == 1


@pytest.mark.parametrize(
    "reply, reason, chunks, eof",
    [
        pytest.param(
            Reply(
                blocks=[error_body(f"Incorrect API key provided: {API_KEY}. You can find your "
                                   "API key at https://platform.openai.com/account/api-keys.")],
                status=401,
            ),
            "The assistant service answered HTTP 401: Incorrect API key provided: [redacted]. "
            "You can find your API key at https://platform.openai.com/account/api-keys.",
            [],
            "",
            id="401-bad-key",
        ),
        pytest.param(
            Reply(blocks=[error_body("Rate limit reached for gpt-4-turbo on tokens per min")],
                  status=429),
            "The assistant service answered HTTP 429: Rate limit reached for gpt-4-turbo on "
            "tokens per min",
            [],
            "",
            id="429-rate-limit",
        ),
        pytest.param(
            Reply(blocks=["upstream connect error or disconnect/reset before headers\n"],
                  status=500),
            "The assistant service answered HTTP 500: upstream connect error or "
            "disconnect/reset before headers",
            [],
            "",
            id="500-plain-text",
        ),
        # Answers that are no stream: a redirect (not followed: the service hears one
        # request), a whole answer as one JSON object, and bytes without any event.
        pytest.param(
            Reply(blocks=[], status=308,
                  headers={"Location": SERVICE.base_url + "/moved/chat/completions"}),
            "The assistant service answered HTTP 308 with no message (a redirect to "
            f"{SERVICE.base_url}/moved/chat/completions, not followed)",
            [],
            "",
            id="308-redirect",
        ),
        pytest.param(
            Reply(blocks=[json.dumps({
                "id": "chatcmpl-1", "object": "chat.completion",
                "choices": [{"index": 0, "finish_reason": "stop",
                             "message": {"role": "assistant", "content": "assert (a);"}}]})],
                  content_type="application/json"),
            "The assistant service answered HTTP 200 with application/json, not an event stream",
            [],
            "",
            id="whole-json-object",
        ),
        pytest.param(
            Reply(blocks=[random.Random(25).randbytes(4096) for _ in range(3)]),
            "The assistant service answered HTTP 200 without any stream event",
            [],
            "",
            id="random-bytes",
        ),
        pytest.param(
            Reply(blocks=[event("assert "), event("property")], cut=True),
            "Failed to perform CURL request: Transferred a partial file",
            ["assert ", "property"],
            None,
            id="cut-stream",
        ),
    ],
)
async def test_failure_reaches_the_editor_without_the_key(
    assistant: LanguageClient, counter_project, reply, reason, chunks, eof
):
    SERVICE.replies.append(reply)
    await open_project(assistant, counter_project)

    notify(assistant, "llmRequest", llm_params())
    await wait_for(lambda: events_of(assistant, WARNING))
    await barrier(assistant)

    (warning,) = events_of(assistant, WARNING)
    assert warning.message == "Assistant request failed: " + reason and warning.type == 2
    assert [params.chunk for params in events_of(assistant, LLM_CHUNK)] == chunks
    assert len(SERVICE.received) == 1
    # A transfer that ended still ends with the empty answer, as an error status always
    # has; a cut stream has no end.
    assert [params.response for params in events_of(assistant, LLM_EOF)] == (
        [] if eof is None else [eof]
    )
    assert "[error] Failed to query model: " + reason in log_messages(assistant)
    assert API_KEY not in client_log(assistant)
    assert API_KEY not in repr(assistant.events)


# An endpoint on the file system, for the refusal of every scheme but http(s). Its
# "chat/completions" is a FIFO: a reader would block on it until a writer came, so had the
# server tried to read it, no warning would ever come. The test makes the folder; the
# fixture removes it.
FILE_ROOT = pathlib.Path(tempfile.gettempdir()) / f"tessiva-file-endpoint-{os.getpid()}"


@pytest_lsp.fixture(
    config=server_config(OPENAI_BASE_URL=f"file://{FILE_ROOT}/v1", OPENAI_API_KEY=API_KEY)
)
async def file_endpoint(lsp_client: LanguageClient):
    try:
        async with session(lsp_client):
            yield
    finally:
        shutil.rmtree(FILE_ROOT, ignore_errors=True)


async def test_file_endpoint_is_refused_and_nothing_is_read(
    file_endpoint: LanguageClient, counter_project
):
    fifo = FILE_ROOT / "v1" / "chat" / "completions"
    fifo.parent.mkdir(parents=True)
    os.mkfifo(fifo)
    await open_project(file_endpoint, counter_project)

    notify(file_endpoint, "llmRequest", llm_params())
    await wait_for(lambda: events_of(file_endpoint, WARNING))

    (warning,) = events_of(file_endpoint, WARNING)
    assert warning.message == (
        'Assistant request failed: OPENAI_BASE_URL uses the scheme "file"; only http:// and '
        "https:// endpoints are allowed"
    )
    assert [method for method, _ in file_endpoint.events] == [WARNING]
    # Opening a FIFO for writing without blocking fails while nobody has it open to read.
    with pytest.raises(OSError) as raised:
        os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    assert raised.value.errno == errno.ENXIO
