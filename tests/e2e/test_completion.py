"""Completion with a real LSP client: keyword rows and module instantiation snippets matched
against the whole trimmed line, their ranges, the exact reply bytes, and the documents that
get no reply."""

from __future__ import annotations


import pytest
from lsprotocol import types
from pytest_lsp import LanguageClient

from conftest import (barrier, change_document, completion, log_messages, notify,
                      open_document, write_project)
from lsp_wire import (did_change, did_open, notification, position, request, set_project_path,
                      uri)
from raw import run_server
from survival import initialize

TOP_LINES = 8  # lines of complete_project/top.sv; the typed line comes after them
ALL_ROWS = [
    "module", "program", "class", "final", "interface", "package", "function", "task",
    "property", "sequence", "assert", "assume", "cover", "restrict", "parameter", "localparam",
    "typedef enum", "generate", "generate", "always_comb", "always_ff", "always", "initial",
    "$info", "$warning", "$error", "$fatal", "$display", "$write", "$strobe", "$monitor",
]
# Modules of the project and its dependency, in byte order; the interface is not offered.
ALL_MODULES = ["dep_core", "fifo", "modem", "top"]
FIFO_SNIPPET = (
    "fifo #(\n  .W(${1:8}),\n  .D(${2:})\n) ${3:instance_name} (\n  .clk(${4:clk}),\n"
    "  .rst(${6:rst}),\n  .q(${8:q})\n);\n$0"
)


async def type_line(client: LanguageClient, project, line: str):
    """Opens top.sv, appends `line` after its last line as an unsaved change, and waits."""
    top = project / "top.sv"
    notify(client, "setProjectPath", {"path": str(project)})
    open_document(client, top, top.read_text())
    change_document(client, top, top.read_text() + line + "\n")
    await barrier(client)
    return top


async def complete(client: LanguageClient, top, character: int) -> types.CompletionList:
    return await completion(client, top, TOP_LINES, character)


@pytest.mark.parametrize(
    "line, character, labels, start",
    [
        ("    mod", 7, ["module", "modem"], 4),
        ("", 0, ALL_ROWS + ALL_MODULES, 0),
        ("\t \t", 3, ALL_ROWS + ALL_MODULES, 3),
        ("assign x = mo", 13, [], 13),
        ("generate", 8, ["generate", "generate"], 0),
        ("$", 1, ALL_ROWS[23:], 0),
        ("Mod", 3, [], 0),
        ("  fi", 4, ["final", "fifo"], 2),
    ],
)
async def test_completion_matches_the_trimmed_line(
    client: LanguageClient, projects, line, character, labels, start
):
    top = await type_line(client, projects[0], line)
    result = await complete(client, top, character)
    assert result.is_incomplete is False
    assert [item.label for item in result.items] == labels
    for item in result.items:
        assert item.text_edit.range == types.Range(
            start=types.Position(line=TOP_LINES, character=start),
            end=types.Position(line=TOP_LINES, character=character))


async def test_module_items_carry_the_instantiation_snippet(client: LanguageClient, projects):
    top = await type_line(client, projects[0], "fif")
    result = await complete(client, top, 3)
    assert [item.label for item in result.items] == ["fifo"]
    item = result.items[0]
    assert item.text_edit.new_text == FIFO_SNIPPET
    assert item.kind == types.CompletionItemKind.Module
    assert item.insert_text_format == types.InsertTextFormat.Snippet
    assert item.label_details.detail == " - Module instantiation"
    assert item.label_details.description == "HDL Corvella"
    assert any(m.startswith("[info] Time to get 1 completions: ") for m in log_messages(client))


async def test_items_carry_the_protocols_kinds(client: LanguageClient, projects):
    """Numbers a client built on a typed protocol library accepts: keywords, system tasks as
    functions, the project's modules as modules."""
    top = await type_line(client, projects[0], "")
    result = await complete(client, top, 0)
    kinds = {item.label: item.kind for item in result.items}
    Kind = types.CompletionItemKind
    assert [kinds[label] for label in ["module", "always_ff", "typedef enum", "$display",
                                       "$info", "fifo", "dep_core"]] == [
        Kind.Keyword, Kind.Keyword, Kind.Keyword, Kind.Function, Kind.Function, Kind.Module,
        Kind.Module]


def expanded(snippet: str) -> str:
    """The text a snippet inserts when each tab stop keeps its default text."""
    text, i = "", 0
    while i < len(snippet):
        if snippet[i] == "\\" and snippet[i + 1:i + 2] in ("$", "}", "\\"):
            text, i = text + snippet[i + 1], i + 2
        elif snippet.startswith("${", i):
            i = snippet.index(":", i) + 1
        elif snippet.startswith("$0", i):
            i += 2
        elif snippet[i] == "}":
            i += 1
        else:
            text, i = text + snippet[i], i + 1
    return text


async def test_an_escaped_module_is_inserted_so_that_it_compiles(client: LanguageClient,
                                                                 tmp_path):
    """`\\weird+name ` keeps its backslash and the blank that ends it in the instance; a module
    declared alike in two files is offered once."""
    project = write_project(tmp_path, {
        "weird.sv": "module \\weird+name #(parameter \\W- = 2) (input logic \\a+b , "
                    "output logic q);\nendmodule\nmodule twice (input logic a);\nendmodule\n",
        "again.sv": "module twice (input logic a);\nendmodule\n",
        "top.sv": "module top;\n  logic \\a+b , q;\nendmodule\n"})
    top = project / "top.sv"
    lines = top.read_text().splitlines()
    notify(client, "setProjectPath", {"path": str(project)})
    open_document(client, top, top.read_text())
    for typed, labels in [("  twi", ["twice"]), ("  \\wei", ["\\weird+name"]),
                          ("  wei", ["\\weird+name"])]:
        change_document(client, top, "\n".join(lines[:2] + [typed] + lines[2:]) + "\n")
        await barrier(client)
        result = await completion(client, top, 2, len(typed))
        assert [item.label for item in result.items] == labels

    change_document(client, top, "\n".join(lines[:2] + ["  \\wei"] + lines[2:]) + "\n")
    await barrier(client)
    [item] = (await completion(client, top, 2, 6)).items
    instance = expanded(item.text_edit.new_text)
    assert instance.startswith("\\weird+name #(\n  .\\W- (2)\n) instance_name")
    change_document(client, top, "\n".join(lines[:2] + ["  " + instance] + lines[2:]) + "\n", 3)
    await barrier(client)
    assert list(client.diagnostics.get(uri(top), [])) == []
    # The same file without the blanks that end the names does not compile: the test would
    # see a broken instance.
    change_document(client, top, "\n".join(lines[:2] + ["  " + instance.replace("+name ", "+name")
                                                  .replace("W- ", "W-")] + lines[2:]) + "\n", 4)
    await barrier(client)
    assert list(client.diagnostics.get(uri(top), [])) != []


@pytest.mark.parametrize(
    "line, character, start, end",
    [
        ("  module", 5, 2, 8),  # inside the word: the whole word
        ("  module", 1, 1, 8),  # before it
        ("  mod   ", 8, 2, 8),  # after it, past blanks
        ("  mod", 5, 2, 5),
    ],
)
async def test_the_replaced_range_holds_the_word_and_the_cursor(
    client: LanguageClient, projects, line, character, start, end
):
    top = await type_line(client, projects[0], line)
    result = await complete(client, top, character)
    assert result.items
    for item in result.items:
        assert item.text_edit.range == types.Range(
            start=types.Position(line=TOP_LINES, character=start),
            end=types.Position(line=TOP_LINES, character=end))


async def test_snippet_syntax_in_names_and_defaults_reaches_the_buffer_as_written(
    client: LanguageClient, tmp_path
):
    (tmp_path / ".hdl-project").write_text("{}")
    (tmp_path / "ram.sv").write_text(
        r'module ram #(parameter AW = $clog2(16), parameter TAG = "}\\") (input logic a$b);'
        "\nendmodule\n")
    top = tmp_path / "top.sv"
    top.write_text("module top;\nendmodule\n")
    notify(client, "setProjectPath", {"path": str(tmp_path)})
    open_document(client, top, "ra\n")
    await barrier(client)
    result = await completion(client, top, 0, 2)
    # "$", "}" and "\" are escaped, so that a snippet engine inserts them as they stand.
    assert [item.text_edit.new_text for item in result.items] == [
        r'ram #(' '\n'
        r'  .AW(${1:\$clog2(16)}),' '\n'
        r'  .TAG(${2:"\}\\\\"})' '\n'
        r') ${3:instance_name} (' '\n'
        r'  .a\$b(${4:a\$b})' '\n'
        r');' '\n'
        r'$0']


def session(project, *messages) -> list[dict]:
    """Messages that open the project, open top.sv and send `messages`."""
    return [initialize(1, {}), set_project_path(project), did_open(project / "top.sv", ""),
            *messages]


def change_top(project, text: str) -> dict:
    return did_change(project / "top.sv", text)


def complete_top(project, request_id, line: int, character: int, **extra) -> dict:
    """A completion request in top.sv (a notification without `request_id`)."""
    params = position(project / "top.sv", line, character)
    message = (notification("textDocument/completion", params) if request_id is None
               else request(request_id, "textDocument/completion", params))
    message.update(extra)
    return message


def test_completion_reply_bytes(projects):
    project = projects[0]
    text = (project / "top.sv").read_text() + "    modem\nfinal\n"
    result = run_server(session(project, change_top(project, text),
                                complete_top(project, 7, TOP_LINES, 9),
                                complete_top(project, 8, TOP_LINES + 1, 5)))
    replies = {m["id"]: body for m, body in zip(result.messages, result.bodies) if "id" in m}
    assert replies[7] == (
        b'{"id":7,"jsonrpc":"2.0","result":{"isIncomplete":false,"items":[{"insertTextFormat":2,'
        b'"kind":9,"label":"modem","labelDetails":{"description":"HDL Corvella",'
        b'"detail":" - Module instantiation"},"textEdit":{"newText":"modem ${1:instance_name} '
        b'(\\n  .a(${2:a})\\n);\\n$0","range":{"end":{"character":9,"line":8},'
        b'"start":{"character":4,"line":8}}}}]}}'
    )
    assert replies[8] == (
        b'{"id":8,"jsonrpc":"2.0","result":{"isIncomplete":false,"items":[{"insertTextFormat":2,'
        b'"kind":14,"label":"final","labelDetails":{"description":"HDL Corvella",'
        b'"detail":" -  Insert a final block"},"textEdit":{"newText":"final begin\\n  ${0}\\nend",'
        b'"range":{"end":{"character":5,"line":9},"start":{"character":0,"line":9}}}}]}}'
    )


def test_each_request_gets_one_response(projects):
    project = projects[0]
    result = run_server(session(
        project,
        # Opened but never changed.
        complete_top(project, 2, 0, 0),
        # A position of the wrong kind: an error, and the server goes on.
        complete_top(project, 3, 0, 0, params={"textDocument": {"uri": uri(project / "top.sv")},
                                             "position": {"line": "0", "character": 0}}),
        change_top(project, "mod\n"),
        # Without "id" there is nobody to answer.
        complete_top(project, None, 0, 3),
        complete_top(project, 4, 0, 3),
    ))
    responses = [m for m in result.messages if "method" not in m]
    assert [m["id"] for m in responses] == [1, 2, 3, 4]
    # Answered from the text the document was opened with: an empty line, every row.
    labels = [item["label"] for item in responses[1]["result"]["items"]]
    assert labels[:len(ALL_ROWS)] == ALL_ROWS
    assert responses[2]["error"]["code"] == -32602
    assert [item["label"] for item in responses[3]["result"]["items"]] == ["module", "modem"]
    # Only the unusable request is logged as not handled.
    log = result.log_messages
    assert sum(m.startswith("[error] Error handling packet: ") for m in log) == 1
