"""Go-to-definition and "getDiagnosticStringsForLine" with a real LSP client: declarations
of an instantiated name across root units, include directives, places that find nothing, the
answer given while a compile runs, and the code names of the last publication."""

from __future__ import annotations

import pathlib
import subprocess
import sys

import pytest
from lsprotocol import types
from pytest_lsp import LanguageClient

import server_log
from conftest import (FIXTURES, TESSIVA_BIN, barrier, change_document, definition, handled,
                      log_messages, open_project, publications, request)
import lsp_wire
from lsp_wire import position, publishes_probe, set_project_path, uri, with_probe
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


# Definition while a compile runs, on a design whose compile takes a while: an instance's
# module name in one file, its module declared in another.
def design_with_site(folder) -> tuple[pathlib.Path, dict]:
    """The generated 4x design and its first instantiation of a module of another file."""
    design = folder / "design"
    subprocess.run([sys.executable, str(FIXTURES / "generate_design.py"), str(design),
                    "--scale", "4"], check=True, capture_output=True)
    return design, lsp_wire.design_sites(design)[0]


@pytest.fixture
def design_server(tmp_path):
    design, found = design_with_site(tmp_path)
    site, line, character = found["file"], found["line"], found["character"]
    declaring = found["declaring"]
    server = lsp_wire.Server(TESSIVA_BIN)
    server_log.started(server.process.pid)
    try:
        server.notify("setProjectPath", {"path": str(design)})
        server.barrier()
        # The answer the compile gives.
        _, idle = server.reply(server.request("textDocument/definition",
                                              position(site, line, character)))
        assert [lsp_wire.uri(declaring)] == [found["uri"] for found in idle["result"]]
        yield server, site, line, character, declaring, idle["result"]
    finally:
        server.close()


def test_definition_is_answered_while_the_compile_of_an_edit_runs(design_server):
    server, site, line, character, _, declared = design_server
    start = len(server.frames)
    # The edit moves the instance down a line: the word is read from the newest text.
    server.change(site, "\n" + with_probe(site.read_text(), 1), 2)
    request_id = server.request("textDocument/definition", position(site, line + 1, character))
    answered, reply = server.reply(request_id, start)
    published, _ = server.wait_for(publishes_probe(site, 1), start)
    assert reply["result"] == declared
    assert answered < published
    assert "[info] Definition answered from the last compile: 1 locations" in \
        server_log.messages(server.log())


def test_definition_follows_an_edit_of_the_declaring_file_before_its_compile(design_server):
    server, site, line, character, declaring, declared = design_server
    early = server.log().count("Definition answered from the last compile")
    start = len(server.frames)
    server.change(declaring, "\n" + with_probe(declaring.read_text(), 2), 2)
    request_id = server.request("textDocument/definition", position(site, line, character))
    answered, reply = server.reply(request_id, start)
    published, _ = server.wait_for(publishes_probe(declaring, 2), start)
    assert answered < published
    # The declaration moved down a line with the edit.
    [found] = reply["result"]
    assert found["range"]["start"]["line"] == declared[0]["range"]["start"]["line"] + 1
    assert server.log().count("Definition answered from the last compile") == early + 1


def test_definition_waits_for_the_compile_when_a_header_changed(design_server):
    """A header is read by every file that includes it: only the compile can tell."""
    server, site, line, character, _, declared = design_server
    header = next(site.parent.parent.rglob("*.svh"))
    early = server.log().count("Definition answered from the last compile")
    start = len(server.frames)
    server.change(header, header.read_text() + "`define EDITED 1\n", 2)
    server.change(site, with_probe(site.read_text(), 3), 3)
    request_id = server.request("textDocument/definition", position(site, line, character))
    answered, reply = server.reply(request_id, start)
    published, _ = server.wait_for(publishes_probe(site, 3), start)
    assert published < answered
    assert reply["result"] == declared
    assert server.log().count("Definition answered from the last compile") == early
