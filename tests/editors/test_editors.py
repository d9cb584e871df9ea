"""The README's editor set-ups in Neovim 0.7, Neovim 0.11 and Emacs with eglot, on the example
project in a folder named with a blank and a non-ASCII letter: what a user sees of diagnostics,
of an edit that adds an error and takes it out, of completion, definition and stopping the
server, and that one server serves one project."""

import os
import pathlib

import pytest

from conftest import (
    EDITORS,
    EGLOT,
    ERROR_LINE,
    ERROR_TEXT,
    EXAMPLE,
    NEOVIMS,
    TOP_LINES,
    field,
    line_holding,
    lines_of,
)
from lsp_wire import TIME_LINE

editors = pytest.mark.parametrize("session", EDITORS, indirect=True, ids=lambda e: e.name)
neovims = pytest.mark.parametrize("session", NEOVIMS, indirect=True, ids=lambda e: e.name)
eglot = pytest.mark.parametrize("session", [EGLOT], indirect=True, ids=lambda e: e.name)

WARNING_LINE = line_holding(TOP_LINES, "assign narrow = count;")
# The width warning on `narrow` is reported; the one on `low_bits` is suppressed in the source.
EXPECTED_DIAGNOSTICS = [{
    "message": "implicit conversion truncates from 8 to 3 bits", "source": "HDL Corvella",
    "line": WARNING_LINE, "column": TOP_LINES[WARNING_LINE].index("count;"), "severity": 2}]
EXPECTED_INSTANCE = ("counter #( .W(), .LIMIT() ) instance_name ( .clk(clk), .rst_n(rst_n),"
                     " .enable(enable), .hold(hold), .count(count) );")


def words(text: str) -> str:
    """The text with its indentation and line breaks made single blanks: editors indent a
    snippet their own way."""
    return " ".join(text.split())


@editors
def test_diagnostics_land_once_where_they_were_written(session):
    editor, result = session
    assert field(result, "diagnostics") == EXPECTED_DIAGNOSTICS
    if editor.kind == "neovim":
        assert any(EXPECTED_DIAGNOSTICS[0]["message"] in text
                   for text in field(result, "virtual_text"))


@editors
def test_an_added_error_comes_at_the_editors_column_and_goes(session):
    """The line holds a non-ASCII letter before the module name: Neovim places columns by
    bytes, Emacs by characters, and the server's UTF-16 position must land on the name in
    both."""
    editor, result = session
    before_name = ERROR_TEXT[:ERROR_TEXT.index("nosuch")]
    column = len(before_name.encode()) if editor.kind == "neovim" else len(before_name)
    assert field(result, "added_error") == {"line": ERROR_LINE, "column": column}
    assert field(result, "error_removed") is True


@editors
def test_completion_offers_the_module_and_inserts_its_instance(session):
    editor, result = session
    assert "counter" in field(result, "completion")
    inserted = field(result, "inserted_lines")
    assert words("\n".join(inserted)) == EXPECTED_INSTANCE
    if not editor.takes_snippets:
        # Plain text on one line: no placeholder, and no line break that the editor would
        # write as a NUL byte (a line feed inside a line's text).
        assert inserted == ["    " + EXPECTED_INSTANCE]


@editors
def test_definition_of_an_instance_jumps_to_its_module(session):
    _, result = session
    counter = os.path.join(result["project"], "rtl", "counter.sv")
    module_line = line_holding(lines_of(EXAMPLE / "rtl" / "counter.sv"), "module counter")
    definition = field(result, "definition")
    assert os.path.realpath(definition["file"]) == os.path.realpath(counter)
    assert (definition["line"], definition["column"]) == (module_line, 0)


@editors
def test_every_request_is_answered(session):
    """Requests the editor makes by itself count too: Neovim 0.11 pulls "textDocument/diagnostic"
    and eglot waits for the answer to "shutdown"."""
    _, result = session
    assert field(result, "unanswered") == []


@pytest.mark.parametrize("design_session", EDITORS, indirect=True, ids=lambda e: e.name)
def test_definition_right_after_typing_jumps_while_the_typed_line_compiles(design_session):
    """In the editor's own order (the file sent while the first compile runs; eglot also sends
    its configuration): once the first diagnostics show, a line typed above an instance and at
    once CTRL-] or M-. on its module name. The request follows the typed line's change, whose
    compile takes over a second, and Neovim's CTRL-] waits one second: the answer must come
    from the last compile, for the typed text."""
    _, result = design_session
    definition = field(result, "definition")
    expected = result["plan"]["expected"]
    assert os.path.realpath(definition["file"]) == os.path.realpath(expected["file"])
    assert (definition["line"], definition["column"]) == (expected["line"], 0)
    log = result["server_log"]
    assert "Definition answered from the last compile: 1 locations" in log, \
        "the definition waited for the typed line's compile"
    # What makes the case on the machine at hand: the typed line's compile, the last one, took
    # longer than CTRL-] waits.
    assert field(result, "typed_line_compiled") is True
    typed_line_ms = [int(ms) for ms in TIME_LINE.findall(log)][-1]
    assert typed_line_ms > 1000, f"the typed line compiled in {typed_line_ms} ms: design too small"


@neovims
def test_stopping_the_client_ends_the_server(session):
    """Neovim stops a server with "shutdown" and then "exit", and kills none that keeps running."""
    _, result = session
    assert field(result, "server_stopped") is True


@eglot
def test_files_in_two_folders_of_one_project_share_one_server(session):
    """The project is found by its .hdl-project, also outside version control: eglot would
    otherwise start a server per folder, each compiling the whole project."""
    _, result = session
    project = pathlib.Path(result["project"])
    assert not any((folder / ".git").exists() for folder in [project, *project.parents])
    assert field(result, "second_file") == {"servers": 1, "same_server": True}
