"""Files, places and texts as editors spell them: percent-encoded URIs and other spellings of
one document, characters counted in UTF-16 code units, files holding bytes that are not
UTF-8, paths holding a NUL byte, and plain-text completion for clients without snippets.
Whole sessions are sent at once; an "initialize" between two edits makes the server publish
the first before it reads the second."""

from __future__ import annotations

import os

import pytest

from conftest import write_dotfile, write_project
from lsp_wire import did_change, did_open, notification, request, set_project_path, uri
from raw import RunResult
from survival import (
    LAST_REQUEST_ID,
    assert_survived,
    completion,
    definition,
    initialize,
    run_session,
)

LEAF = "module leaf #(parameter W = 4) (input logic a);\nendmodule\n"
# Line 2 instantiates leaf; line 3 is empty (WITH_ERROR puts an unknown module there).
TOP = "module top;\n  logic a;\n  leaf u_leaf (.a(a));\n\nendmodule\n"
WITH_ERROR = TOP.replace("\nendmodule", "  absent u_absent ();\nendmodule")
ABSENT = "unknown module 'absent'"
REPLACEMENT = "\ufffd"


def replies(result: RunResult) -> dict:
    """The result of every answered request, by id."""
    return {m["id"]: m.get("result") for m in result.messages if "id" in m and "method" not in m}


def publications(result: RunResult) -> list[tuple[str, list[tuple[str, int, int]]]]:
    """Every publication in order: (URI, [(message, line, character) of its start])."""
    return [(params["uri"],
             [(d["message"], d["range"]["start"]["line"], d["range"]["start"]["character"])
              for d in params["diagnostics"]])
            for params in result.publications]


def messages_of(result: RunResult, path) -> list[list[str]]:
    """The messages of each publication for one file, in order."""
    return [[d[0] for d in diagnostics]
            for u, diagnostics in publications(result) if u == uri(path)]


def test_a_project_in_a_folder_named_with_a_blank_and_a_non_ascii_letter(tmp_path):
    project = write_project(tmp_path / "My Designs é" / "counter",
                            {"leaf.sv": LEAF, "top.sv": TOP})
    top, leaf = project / "top.sv", project / "leaf.sv"
    assert "/My%20Designs%20%C3%A9/counter/top.sv" in uri(top)
    result = run_session(
        set_project_path(project), did_open(top, TOP),
        did_change(top, WITH_ERROR), initialize(3),
        did_change(top, TOP), completion(4, top, 3, 0), definition(5, top, 2, 2))
    assert_survived(result)

    # The edits are the document's: the error comes and goes, under the editor's URI
    # (opening the document publishes its list, empty so far).
    assert messages_of(result, top) == [[], [ABSENT], []]
    assert "leaf" in [item["label"] for item in replies(result)[4]["items"]]
    assert [(d["uri"], d["range"]["start"]) for d in replies(result)[5]] == [
        (uri(leaf), {"line": 0, "character": 0})]
    assert not [m for m in result.log_messages if "Unit not found" in m]


@pytest.mark.parametrize("spelling", ["{}/./top.sv", "{}//top.sv", "{}/sub/../top.sv",
                                      "{}/t%6Fp.sv", "{}/%2E/top.sv"])
def test_every_spelling_of_a_document_is_that_document(tmp_path, spelling):
    project = write_project(tmp_path / "p", {"leaf.sv": LEAF, "top.sv": TOP})
    (project / "sub").mkdir()
    top = project / "top.sv"
    spelled = spelling.format(uri(project))
    result = run_session(
        set_project_path(project),
        notification("textDocument/didOpen", {"textDocument": {
            "uri": spelled, "languageId": "systemverilog", "version": 1, "text": TOP}}),
        notification("textDocument/didChange", {
            "textDocument": {"uri": spelled, "version": 2},
            "contentChanges": [{"text": WITH_ERROR}]}),
        initialize(3),
        # The file's plain spelling names the same document.
        did_change(top, TOP))
    assert_survived(result)
    # One copy of top is compiled: no "duplicate definition", and one URI for the file,
    # also for the list that opening the document publishes.
    assert [u for u, _ in publications(result)] == [uri(top), uri(top), uri(top)]
    assert messages_of(result, top) == [[], [ABSENT], []]


@pytest.mark.parametrize("comment, units", [
    ("\u00e9", 1),               # two bytes, one unit
    ("\u20ac", 1),               # three bytes, one unit
    ("\U0001F600", 2),           # four bytes, a surrogate pair
    ("\u00e9t\u00e9 \U0001F600", 6),
])
def test_characters_count_utf16_code_units(tmp_path, comment, units):
    written = f"/* {comment} */ "
    leaf_text = written + LEAF
    top_text = TOP.replace("  leaf", "  " + written + "leaf").replace(
        "\nendmodule", f"  {written}absent u_b ();\nendmodule")
    project = write_project(tmp_path / "p", {"leaf.sv": leaf_text, "top.sv": top_text})
    top, leaf = project / "top.sv", project / "leaf.sv"
    name_at = 2 + 3 + units + 4  # after the indentation and the comment
    result = run_session(
        set_project_path(project),
        definition(3, top, 2, name_at), definition(4, top, 2, name_at + 4),
        definition(5, top, 2, name_at - 1))
    assert_survived(result)

    assert (ABSENT, 3, name_at) in dict(publications(result))[uri(top)]
    # The declaration begins after the comment and ends with "endmodule" on the next line.
    declaration = [{"uri": uri(leaf), "range": {
        "start": {"line": 0, "character": 3 + units + 4},
        "end": {"line": 1, "character": 9}}}]
    answers = replies(result)
    assert (answers[3], answers[4], answers[5]) == (declaration, declaration, [])


def test_bytes_that_are_not_utf8_cost_no_reply_and_no_publication(tmp_path):
    # Latin-1 text in a default value, a file name and an include name.
    top_text = "module top;\n  far u_far ();\n\nendmodule\n"
    project = write_project(tmp_path / "p", {
        "top.sv": top_text,
        "latin.sv": b'module latin #(parameter string S = "caf\xe9 ab") ();\nendmodule\n',
        os.fsdecode(b"caf\xe9.sv"): b"module far; endmodule\n",
        "quoting.sv": b'module quoting;\n  `include "caf\xe9 ab.svh"\nendmodule\n',
    })
    top, quoting = project / "top.sv", project / "quoting.sv"
    result = run_session(
        set_project_path(project), did_open(top, top_text),
        completion(3, top, 2, 0), definition(4, top, 1, 2),
        request(5, "getDiagnosticStringsForLine", {"filePath": str(quoting), "line": 1}))
    assert_survived(result)
    answers = replies(result)

    latin = [item for item in answers[3]["items"] if item["label"] == "latin"]
    assert latin and f'"caf{REPLACEMENT} ab"' in latin[0]["textEdit"]["newText"]
    assert [d["uri"] for d in answers[4]] == [uri(project / os.fsdecode(b"caf\xe9.sv"))]
    assert answers[4][0]["uri"].endswith("/caf%E9.sv")
    # The file whose diagnostic quotes the name is published, and its names are reported.
    quoted = messages_of(result, quoting)
    assert quoted and any(f"caf{REPLACEMENT} ab.svh" in m for m in quoted[-1])
    assert answers[5]["names"]


NUL_WARNING = "[warning] Path holds a NUL byte and names no file: {}"
# A runaway walk of the folder that the NUL cuts the path down to writes megabytes of log in
# seconds.
LOG_LIMIT = 1 << 20


@pytest.fixture
def nul_tree(tmp_path):
    """p/ (a project with one error in top.sv, and a folder gen/ to walk) and dep/."""
    project = write_project(tmp_path / "p", {"leaf.sv": LEAF, "top.sv": WITH_ERROR})
    (project / "gen").mkdir()
    write_project(tmp_path / "dep", {"lib.sv": "module lib; endmodule\n"})
    return project, tmp_path / "dep"


@pytest.mark.parametrize("case", [
    "setProjectPath", "compiler/addRootUnit", "compiler/removeRootUnit", "excludeResource",
    "includeResource", "textDocument/didOpen", ".hdl-project"])
def test_a_path_holding_a_nul_byte_is_refused_like_a_missing_one(nul_tree, case):
    project, dependency = nul_tree
    opened = set_project_path(project)
    if case == "setProjectPath":
        messages = [notification(case, {"path": f"{project}/\0"})]
        refused = [f"{project}/\\0"]
    elif case in ("compiler/addRootUnit", "compiler/removeRootUnit"):
        messages = [opened, notification(case, {"path": f"{dependency}/\0"})]
        refused = [f"{dependency}/\\0"]
    elif case in ("excludeResource", "includeResource"):
        messages = [opened, notification(case, {"path": f"{project}/\0/gen"})]
        refused = [f"{project}/\\0/gen"]
    elif case == "textDocument/didOpen":
        messages = [opened, did_open(f"{project}/\0/top.sv", "module nul; endmodule\n")]
        refused = [f"{project}/\\0/top.sv"]
    else:
        write_dotfile(project, exclude=["\0"], imports=[f"{dependency}/\0"])
        messages = [opened]
        refused = [f"{dependency}/\\0", f"{project}/\\0"]
    result = run_session(*messages, timeout=60)
    assert_survived(result)

    for shown in refused:
        assert NUL_WARNING.format(shown) in result.log_messages
    assert result.log_path.stat().st_size < LOG_LIMIT
    # Refused like a missing path: the project, when one is open, stays as it was.
    expected = [] if case == "setProjectPath" else [[ABSENT]]
    assert messages_of(result, project / "top.sv") == expected
    warnings = [m["params"]["message"] for m in result.messages
                if m.get("method") == "backend/warning"]
    if "RootUnit" in case:
        assert warnings == ["Path does not exist"]
    elif case == "setProjectPath":
        assert warnings == [f'Cannot open the project: "{project}/\0" does not exist']
    else:
        assert warnings == []


NO_SNIPPETS = {"textDocument": {"completion": {"completionItem": {"snippetSupport": False}}},
               "general": {"positionEncodings": ["utf-8", "utf-32", "utf-16"]}}


@pytest.mark.parametrize("capabilities, plain", [
    (NO_SNIPPETS, True),
    ({"textDocument": {"completion": {"completionItem": {"snippetSupport": True}}}}, False),
    ({}, False),
])
def test_clients_without_snippets_get_plain_text(tmp_path, capabilities, plain):
    project = write_project(tmp_path / "p", {"leaf.sv": LEAF, "top.sv": TOP})
    top = project / "top.sv"
    typed = TOP.replace("\n\n", "\n  le\n  $disp\n")
    result = run_session(
        set_project_path(project), did_open(top, TOP), did_change(top, typed),
        # A later "initialize" does not change what the client said first.
        initialize(3), completion(4, top, 3, 4), completion(5, top, 4, 7),
        capabilities=capabilities)
    assert_survived(result)
    answers = replies(result)
    # The answer to "initialize" is the same whatever the client says it can take: positions
    # stay in UTF-16 code units.
    assert answers[1] == answers[LAST_REQUEST_ID]

    items = [(i["label"], i["insertTextFormat"], i["textEdit"]["newText"])
             for i in answers[4]["items"] + answers[5]["items"]]
    if plain:
        assert items == [("leaf", 1, "leaf #( .W(4) ) instance_name ( .a(a) );"),
                         ("$display", 1, '$display("message");')]
    else:
        assert items == [
            ("leaf", 2, "leaf #(\n  .W(${1:4})\n) ${2:instance_name} (\n  .a(${3:a})\n);\n$0"),
            ("$display", 2, '\\$display("${0:message}");')]
