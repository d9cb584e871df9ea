"""Which diagnostics reach the editor after "setProjectPath": the principal unit's files and
the headers they include, never a dependent root unit or an excluded folder; suppression
comments and project suppressions; the file-limit warning ahead of the diagnostics."""

from __future__ import annotations

import subprocess
import sys

from lsprotocol import types
from pytest_lsp import LanguageClient

from conftest import (
    FIXTURES,
    change_document,
    events_of,
    handled,
    log_messages,
    notify,
    open_project,
    publications,
    write_dotfile,
)
from lsp_wire import uri

ERROR, WARNING = 1, 2


def latest_by_uri(client: LanguageClient) -> dict[str, list[tuple]]:
    """The last list published for each file; each file must have been published once."""
    pubs = publications(client)
    uris = [u for u, _ in pubs]
    assert len(uris) == len(set(uris)), f"a file was published twice: {uris}"
    return dict(pubs)


async def test_principal_unit_and_its_headers_are_published_nothing_else(
    client: LanguageClient, project_copy
):
    project = project_copy("diag_project")
    dependency = project_copy("diag_dependency")
    write_dotfile(project, imports=[dependency], exclude=["excluded"])

    await open_project(client, project)

    # The dependent unit's dep.sv and the excluded header/module have errors of their own;
    # none of them is shown. A truncation is reported at the operand that is truncated.
    assert latest_by_uri(client) == {
        uri(project / "top.sv"): [
            ("implicit conversion truncates from 8 to 4 bits", WARNING, 6, 18, 6, 18),
            ("unknown module 'missing_block'", ERROR, 7, 2, 7, 2),
        ],
        uri(project / "include" / "defs.svh"): [
            ("use of undeclared identifier 'undeclared_in_header'", ERROR, 1, 14, 1, 14),
        ],
    }
    for params in events_of(client, types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS):
        for diagnostic in params.diagnostics:
            assert diagnostic.source == "HDL Corvella"
            assert diagnostic.code is None
    assert "[info]  LSP diagnostics: 3" in log_messages(client)


async def test_suppression_comments_and_project_suppressions(client: LanguageClient, project_copy):
    # line.sv: "@suppress" hides only its own line's named diagnostic, and only under
    # slang's exact spelling. file.sv: "@file_suppress" hides its name in that file only.
    # quiet.svh: a header's "@file_suppress" does not reach the file that includes it.
    # .hdl-project: "WidthExpand" is hidden everywhere, "undeclaredIdentifier" nowhere.
    project = project_copy("suppressions")

    await open_project(client, project)

    assert latest_by_uri(client) == {
        uri(project / "line.sv"): [
            ("unknown module 'missing_two'", ERROR, 2, 2, 2, 2),
            ("unknown module 'missing_three'", ERROR, 3, 2, 3, 2),
            ("implicit conversion truncates from 8 to 4 bits", WARNING, 6, 18, 6, 18),
        ],
        uri(project / "file.sv"): [
            ("unknown module 'missing_four'", ERROR, 6, 2, 6, 2),
        ],
        uri(project / "other.sv"): [
            ("use of undeclared identifier 'third_undeclared'", ERROR, 3, 13, 3, 13),
            ("unknown module 'missing_five'", ERROR, 4, 2, 4, 2),
        ],
    }


FILE_LIMIT_WARNING = (
    "Exceeded max files (10000) for project. Consider excluding unneeded files from compilation."
)


async def test_file_limit_warning_reaches_the_editor_once_before_the_diagnostics(
    client: LanguageClient, tmp_path
):
    project = tmp_path / "project"
    project.mkdir()
    (project / "top.sv").write_text("module top;\n  absent u_absent ();\nendmodule\n")
    # A dependent folder whose walk stops at the HDL file limit (10,001 accepted).
    many = tmp_path / "many"
    many.mkdir()
    for index in range(10_002):
        (many / f"h{index}.svh").write_text("")
    write_dotfile(project, imports=[many])

    await open_project(client, project)

    kinds = [method for method, _ in client.events]
    assert kinds == ["backend/warning", types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS]
    (warning,) = events_of(client, "backend/warning")
    assert warning.message == FILE_LIMIT_WARNING and warning.type == 2
    assert publications(client) == [
        (uri(project / "top.sv"), [("unknown module 'absent'", ERROR, 1, 2, 1, 2)])
    ]

    # Sent once per registration: the next run has nothing pending (and top's list is as
    # it was, so nothing is published either).
    await handled(client, change_document, project / "top.sv",
                  (project / "top.sv").read_text() + "// edited\n")
    assert client.events == []
    assert sum("Time to find and send" in m for m in log_messages(client)) == 2
    assert log_messages(client).count(f"[warning] Compiler warning: {FILE_LIMIT_WARNING}") == 1

    # "recompile" walks the disk again, stops at the limit again, and says so again.
    await handled(client, notify, "recompile")
    assert [method for method, _ in client.events] == ["backend/warning"]


async def test_only_the_long_standing_warning_kinds_are_published(
    client: LanguageClient, tmp_path
):
    # The generated design mixes operand types everywhere: slang knows lints for that which
    # it leaves off by default, and so does the server. A width truncation, published all
    # along, still is.
    design = tmp_path / "design"
    subprocess.run(
        [sys.executable, str(FIXTURES / "generate_design.py"), str(design)],
        check=True, capture_output=True,
    )
    top = next((design / "rtl").glob("*.sv"))
    top.write_text(top.read_text() + (
        "module narrowing;\n  logic [7:0] wide;\n  logic [3:0] narrow;\n"
        "  assign narrow = wide;\nendmodule\n"))

    await open_project(client, design)

    published = [d for _, diagnostics in publications(client) for d in diagnostics]
    assert [message for message, *_ in published] == [
        "implicit conversion truncates from 8 to 4 bits"
    ]


async def test_a_macro_expanded_several_times_reports_each_diagnostic_once(
    client: LanguageClient, tmp_path
):
    # Each of the three expansions of DRIVE reports the faults of the macro's text, and each
    # is placed at the one use of DRIVE_ALL: one place, each diagnostic shown once.
    project = tmp_path / "project"
    project.mkdir()
    lines = [
        "`define DRIVE(sig) assign sig = not_declared | other_missing;",
        "`define DRIVE_ALL(a, b, c) `DRIVE(a) `DRIVE(b) `DRIVE(c)",
        "module top;",
        "  logic x, y, z;",
        "  `DRIVE_ALL(x, y, z)",
        "endmodule",
    ]
    (project / "top.sv").write_text("\n".join(lines) + "\n")
    write_dotfile(project)

    await open_project(client, project)

    published = latest_by_uri(client)
    assert list(published) == [uri(project / "top.sv")]
    assert sorted(published[uri(project / "top.sv")]) == [
        ("use of undeclared identifier 'not_declared'", ERROR, 4, 2, 4, 2),
        ("use of undeclared identifier 'other_missing'", ERROR, 4, 2, 4, 2),
    ]
