"""Go-to-definition and "getDiagnosticStringsForLine" with a real LSP client: declarations
of an instantiated name across root units, include directives, places that find nothing, and
the code names of the last publication."""

from __future__ import annotations


import pytest
from lsprotocol import types
from pytest_lsp import LanguageClient

from conftest import (barrier, change_document, definition, handled, log_messages,
                      open_project, publications, request)
import lsp_wire
from lsp_wire import position, set_project_path, uri
from raw import run_server


def place(path, start_line, start_character, end_line, end_character) -> types.Location:
    return types.Location(uri=uri(path), range=types.Range(
        start=types.Position(line=start_line, character=start_character),
        end=types.Position(line=end_line, character=end_character)))


@pytest.mark.parametrize(
    "line, character, target",
    [
        (3, 2, ("fifo.sv", 0, 0, 8, 9)),  # first character of the module name
        (3, 6, ("fifo.sv", 0, 0, 8, 9)),  # just after it
        (4, 4, ("modem.sv", 0, 0, 1, 9)),
        (6, 2, ("modem.sv", 3, 0, 5, 12)),  # an interface
    ],
)
async def test_instantiation_leads_to_the_declaration(
    client: LanguageClient, projects, line, character, target
):
    project, _ = projects
    await open_project(client, project)
    name, *numbers = target
    assert await definition(client, project / "top.sv", line, character) == [
        place(project / name, *numbers)]
    messages = log_messages(client)
    assert "[info] Received definition request" in messages
    assert "[info] Construct type: MODULE_DECLARATION" in messages


async def test_declaration_in_a_dependent_unit_is_listed_once(client: LanguageClient, projects):
    project, dependency = projects
    await open_project(client, project)
    assert await definition(client, project / "top.sv", 5, 4) == [
        place(dependency / "dep_core.sv", 0, 0, 1, 9)]


async def test_include_directive_leads_to_every_indexed_file(client: LanguageClient, projects):
    project, dependency = projects
    await open_project(client, project)
    found = await definition(client, project / "top.sv", 0, 5)
    assert sorted(found, key=lambda l: l.uri) == [
        place(dependency / "defs.svh", 0, 0, 0, 0),
        place(project / "inc" / "defs.svh", 0, 0, 0, 0),
    ]


@pytest.mark.parametrize(
    "file, line, character",
    [
        ("top.sv", 3, 16),  # instance name
        ("top.sv", 3, 30),  # port connection
        ("top.sv", 0, 25),  # after the include directive
        ("fifo.sv", 0, 8),  # a declaration, not an instantiation
        ("missing.sv", 0, 0),
    ],
)
async def test_elsewhere_the_result_is_an_empty_array(
    client: LanguageClient, projects, file, line, character
):
    project, _ = projects
    await open_project(client, project)
    # An empty array, not null.
    assert await definition(client, project / file, line, character) == []
    assert "[info] Construct not found" in log_messages(client)


async def test_an_instantiation_after_an_attribute_leads_to_its_module(
    client: LanguageClient, tmp_path
):
    (tmp_path / ".hdl-project").write_text("{}")
    (tmp_path / "sub.sv").write_text("module sub;\nendmodule\n")
    top = tmp_path / "top.sv"
    top.write_text("module top;\n  (* keep *) sub u_sub ();\nendmodule\n")
    await open_project(client, tmp_path)
    for character in (13, 16):  # on "sub", and just after it
        assert await definition(client, top, 1, character) == [place(tmp_path / "sub.sv", 0, 0, 1, 9)]
    assert await definition(client, top, 1, 4) == []  # on the attribute


def test_each_definition_request_gets_one_response(projects):
    project, _ = projects
    top = uri(project / "top.sv")

    def definition_request(request_id, params):
        return lsp_wire.request(request_id, "textDocument/definition", params)

    valid = position(project / "top.sv", 3, 2)
    result = run_server([
        definition_request(5, valid),  # no project yet
        set_project_path(project),
        definition_request(6, {"textDocument": {"uri": top}}),
        definition_request(7, {"textDocument": {"uri": top},
                               "position": {"line": -1, "character": 2}}),
        definition_request(8, valid),
    ])
    responses = {m["id"]: m for m in result.messages if "method" not in m}
    assert sorted(responses) == [5, 6, 7, 8]
    assert responses[5]["error"] == {
        "code": -32803, "message": "No project is open: send setProjectPath first"}
    assert responses[6]["error"]["code"] == responses[7]["error"]["code"] == -32602
    assert [place["uri"] for place in responses[8]["result"]] == [uri(project / "fifo.sv")]
    log = result.log_messages
    assert log.count("[info] Received definition request") == 4
    assert len([m for m in log if m.startswith("[info] Looking up symbol at:")]) == 1
    assert len([m for m in log if m.startswith("[error] Invalid definition request: {\n    ")]) == 2
    assert len([m for m in log if m.startswith("[error] Error handling packet: ")]) == 3


BROKEN_LINE = "  nowhere u1 (); elsewhere u2 (); assign w = undeclared;"


async def diagnostic_names(client: LanguageClient, path: str, line: int) -> list[str]:
    result = await request(client, "getDiagnosticStringsForLine", {"filePath": path, "line": line})
    return list(result.names)


async def test_diagnostic_names_of_a_line_come_once_in_record_order(
    client: LanguageClient, projects
):
    project, _ = projects
    top = project / "top.sv"
    await open_project(client, project)
    text = top.read_text().replace("endmodule", BROKEN_LINE + "\nendmodule")
    await handled(client, change_document, top, text)
    published = [u for u, diagnostics in publications(client) if diagnostics]
    assert published == [uri(top)]
    path = published[0][len("file://"):]

    assert await diagnostic_names(client, path, 7) == ["UnknownModule", "UndeclaredIdentifier"]
    client.events.clear()
    assert await diagnostic_names(client, path, 6) == []
    assert not [m for m in log_messages(client) if m.startswith("[warning] No diagnostics")]

    # Another spelling of the path, a URI and a file never published: nothing, and a warning.
    for other in ("file://" + path, str(project) + "/./top.sv", str(project / "fifo.sv")):
        assert await diagnostic_names(client, other, 7) == []
        assert f"[warning] No diagnostics for file and line: {other}:7" in log_messages(client)


async def test_invalid_diagnostic_name_request_is_logged_and_unanswered(
    client: LanguageClient, projects
):
    project, _ = projects
    await open_project(client, project)
    client.protocol.notify("getDiagnosticStringsForLine", {"filePath": 7, "line": 1})
    await barrier(client)
    messages = log_messages(client)
    assert any(m.startswith("[error] Invalid getDiagnosticStringsForLine request: {\n    ")
               for m in messages)
