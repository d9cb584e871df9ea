"""What reaches the editor after a compile: only the files whose diagnostics changed, one
empty list for each file that leaves the published set (also when another project is
opened), and a document's list when it is opened, whether or not it changed."""

from __future__ import annotations

from pytest_lsp import LanguageClient

from conftest import (change_document, handled, log_messages, notify, open_document,
                      open_project, publications, shown, write_project)
from lsp_wire import did_change, did_open, set_project_path, uri
from raw import run_server

ERROR = 1
FILES = 8


def module_with_error(index: int, line: int = 2) -> str:
    """A module whose one error (an undeclared identifier) stands on `line` (1-based)."""
    return (f"module m{index};\n" + "\n" * (line - 2) +
            f"  logic a;\n  assign a = undeclared_{index};\nendmodule\n")


def error_of(index: int, line: int = 2) -> tuple:
    return (f"use of undeclared identifier 'undeclared_{index}'", ERROR, line, 13, line, 13)


def many_files(folder):
    """A project of FILES files, each with one error of its own."""
    return write_project(folder, {f"m{i}.sv": module_with_error(i) for i in range(FILES)})


def compiles(client: LanguageClient) -> int:
    return sum("Time to find and send diagnostics" in m for m in log_messages(client))


async def test_an_edit_of_one_file_publishes_that_file_only(client: LanguageClient, tmp_path):
    project = many_files(tmp_path / "p")
    await open_project(client, project)
    assert sorted(publications(client)) == sorted(
        (uri(project / f"m{i}.sv"), [error_of(i)]) for i in range(FILES))

    # The edited file's error moves down a line: one publication, the whole new list.
    edited = project / "m3.sv"
    await handled(client, change_document, edited, module_with_error(3, line=3))
    assert publications(client) == [(uri(edited), [error_of(3, line=3)])]

    # A comment typed at the end moves nothing: a compile, and nothing to publish.
    before = compiles(client)
    await handled(client, change_document, edited, module_with_error(3, line=3) + "// x\n", 3)
    assert publications(client) == []
    assert compiles(client) == before + 1

    # An error fixed: one empty list, and the file is not published again after that.
    await handled(client, change_document, edited, "module m3;\nendmodule\n", 4)
    assert publications(client) == [(uri(edited), [])]
    await handled(client, notify, "recompile")
    assert publications(client) == []
    assert shown(client) == {**{uri(project / f"m{i}.sv"): [error_of(i)] for i in range(FILES)},
                             uri(edited): []}


async def test_another_project_clears_what_the_old_one_published(client: LanguageClient,
                                                                 tmp_path):
    first = many_files(tmp_path / "first")
    second = write_project(tmp_path / "second", {"m0.sv": module_with_error(0)})
    await open_project(client, first)

    await handled(client, notify, "setProjectPath", {"path": str(second)})
    assert sorted(publications(client)) == sorted(
        [(uri(first / f"m{i}.sv"), []) for i in range(FILES)] +
        [(uri(second / "m0.sv"), [error_of(0)])])

    # The same folder opened again: the editor already shows what it would be sent.
    await handled(client, notify, "setProjectPath", {"path": str(second)})
    assert publications(client) == []
    assert errors_shown(client) == {uri(second / "m0.sv")}


def errors_shown(client: LanguageClient) -> set[str]:
    return {u for u, diagnostics in shown(client).items() if diagnostics}


async def test_an_opened_document_gets_its_list_once(client: LanguageClient, tmp_path):
    project = many_files(tmp_path / "p")
    await open_project(client, project)
    m1 = project / "m1.sv"

    # Opened with the disk's text: its list as it stands, without a compile.
    before = compiles(client)
    await handled(client, open_document, m1, m1.read_text())
    assert publications(client) == [(uri(m1), [error_of(1)])]
    assert compiles(client) == before

    # Opened with a text of the editor's own: one publication, after the compile.
    m2 = project / "m2.sv"
    await handled(client, open_document, m2, module_with_error(2, line=4))
    assert publications(client) == [(uri(m2), [error_of(2, line=4)])]
    assert compiles(client) == before + 1


def test_a_document_opened_while_a_compile_is_put_off_gets_its_list_after_it(tmp_path):
    project = many_files(tmp_path / "p")
    m1, m2 = project / "m1.sv", project / "m2.sv"

    # All waiting on the input at once: the edit's compile is put off past the opening.
    result = run_server([
        set_project_path(project),
        did_change(m1, module_with_error(1, line=3)),
        did_open(m2, m2.read_text()),
    ])

    assert "[info] More messages waiting: compile put off" in result.log_messages
    after_open = {p["uri"]: p["diagnostics"] for p in result.publications[FILES:]}
    assert len(result.publications) == FILES + 2
    assert [d["range"]["start"]["line"] for d in after_open[uri(m1)]] == [3]
    assert [d["range"]["start"]["line"] for d in after_open[uri(m2)]] == [2]
    assert sum(m.startswith("[info] Time to find and send diagnostics")
               for m in result.log_messages) == 2
