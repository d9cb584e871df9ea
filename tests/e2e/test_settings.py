"""The project settings requests: excluding and including paths, macros, adding and
removing dependent root units. After every step both what the editor is told and the
".hdl-project" file, byte for byte, are checked."""

from __future__ import annotations

import os
import pathlib

from lsprotocol import types
from pytest_lsp import LanguageClient

from conftest import (
    EXCLUSIONS_CHANGED,
    MACROS_CHANGED,
    STRUCTURE_CHANGED,
    WARNING,
    dotfile_text,
    log_messages,
    publications,
    step,
    warnings,
    write_dotfile,
)
from lsp_wire import uri


ERROR = 1
PUBLISH = types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS

UNKNOWN_LIB = ("unknown module 'lib_core'", ERROR, 2, 2, 2, 2)


def undeclared(name: str):
    return (f"use of undeclared identifier '{name}'", ERROR, 2, 13, 2, 13)


def dotfile(project: pathlib.Path) -> str:
    return (project / ".hdl-project").read_text()


async def recompile(client: LanguageClient) -> dict:
    await step(client, "recompile", None)
    return dict(publications(client))


async def test_exclusions_and_inclusions(client: LanguageClient, project_copy):
    project = project_copy("settings_project")
    rtl, sub = project / "rtl", project / "rtl" / "sub"
    a, c, d = rtl / "a.sv", sub / "c.sv", sub / "d.sv"
    await step(client, "setProjectPath", {"path": str(project)})
    assert dict(publications(client)) == {
        uri(project / "top.sv"): [UNKNOWN_LIB],
        uri(a): [undeclared("undeclared_a")],
        uri(c): [undeclared("undeclared_c")],
        uri(d): [undeclared("undeclared_d")],
    }

    # A file: the notification, no diagnostics until the next "recompile".
    assert await step(client, "excludeResource", {"path": str(d)}) == [EXCLUSIONS_CHANGED]
    assert dotfile(project) == dotfile_text(exclude=[d])
    assert (await recompile(client))[uri(d)] == []

    # A folder holding an earlier exclusion replaces it.
    assert await step(client, "excludeResource", {"path": str(rtl)}) == [EXCLUSIONS_CHANGED]
    assert dotfile(project) == dotfile_text(exclude=[rtl])
    published = await recompile(client)
    assert published[uri(a)] == [] and published[uri(c)] == []
    assert uri(d) not in published

    # Excluding it again changes nothing; the request still counts as done.
    before = dotfile(project)
    assert await step(client, "excludeResource", {"path": str(a)}) == [EXCLUSIONS_CHANGED]
    assert dotfile(project) == before
    assert f"[warning] Path is already excluded: {a}" in log_messages(client)

    # A file inside the excluded folder: the folders on its way give way to their other
    # entries, depth first in listing order, so its sibling d.sv stays excluded.
    assert await step(client, "includeResource", {"path": str(c)}) == [EXCLUSIONS_CHANGED]
    stay_excluded = [a if name == "a.sv" else d for name in os.listdir(rtl)]
    assert dotfile(project) == dotfile_text(exclude=stay_excluded)
    published = await recompile(client)
    assert published[uri(c)] == [undeclared("undeclared_c")]
    assert uri(a) not in published and uri(d) not in published

    # A path that no exclusion touches: the file is written again, unchanged.
    before = dotfile(project)
    assert await step(client, "includeResource", {"path": str(project / "top.sv")}) == [
        EXCLUSIONS_CHANGED
    ]
    assert dotfile(project) == before


async def test_macros(client: LanguageClient, project_copy):
    project = project_copy("settings_project")
    await step(client, "setProjectPath", {"path": str(project)})

    macros = [{"name": "WIDTH", "value": ""}, {"name": "MODE", "value": "fast"}]
    assert await step(client, "setMacros", {"macros": macros}) == [MACROS_CHANGED]
    # A macro without a value is kept as its name alone and written back with "1".
    assert dotfile(project) == dotfile_text(macros=[("WIDTH", "1"), ("MODE", "fast")])

    assert await step(client, "setMacros", {"macros": []}) == [MACROS_CHANGED]
    assert dotfile(project) == dotfile_text()


async def test_root_units(client: LanguageClient, project_copy):
    project = project_copy("settings_project")
    dependency = project_copy("settings_dependency")
    await step(client, "setProjectPath", {"path": str(project)})

    # The dependent folder brings lib_core: top's error goes.
    sent = await step(client, "compiler/addRootUnit", {"path": str(dependency)})
    assert sent[0] == STRUCTURE_CHANGED and set(sent[1:]) == {PUBLISH}
    assert dict(publications(client))[uri(project / "top.sv")] == []
    assert uri(dependency / "lib_core.sv") not in dict(publications(client))
    assert dotfile(project) == dotfile_text(imports=[dependency])

    # Refused additions: exactly one warning each, nothing else, the file as it was.
    before = dotfile(project)
    for path, message in [
        (project / "rtl", "Path is already within a compilation root"),
        (project.parent, "Path is parent of existing compilation root"),
        (project / "missing", "Path does not exist"),
    ]:
        assert await step(client, "compiler/addRootUnit", {"path": str(path)}) == [WARNING]
        assert warnings(client) == [message]
        assert dotfile(project) == before
    assert f"[error] Failed to add root unit folder: {message}" in log_messages(client)

    # Removing it brings the error back.
    sent = await step(client, "compiler/removeRootUnit", {"path": str(dependency)})
    assert sent[0] == STRUCTURE_CHANGED and set(sent[1:]) == {PUBLISH}
    assert dict(publications(client))[uri(project / "top.sv")] == [UNKNOWN_LIB]
    assert dotfile(project) == dotfile_text()

    before = dotfile(project)
    for path, message in [
        (project / "top.sv", "Cannot remove principal root unit"),
        (dependency, "Path is not a compilation root"),
    ]:
        assert await step(client, "compiler/removeRootUnit", {"path": str(path)}) == [WARNING]
        assert warnings(client) == [message]
        assert dotfile(project) == before


async def test_hand_edits(client: LanguageClient, project_copy):
    project = project_copy("settings_project")
    dependency = project_copy("settings_dependency")
    await step(client, "setProjectPath", {"path": str(project)})
    rtl = project / "rtl"

    # Exclusions and macros read the file first: a hand edit is kept with their change.
    write_dotfile(project, macros=[("HAND", "1")])
    assert await step(client, "excludeResource", {"path": str(rtl)}) == [EXCLUSIONS_CHANGED]
    assert dotfile(project) == dotfile_text(exclude=[rtl], macros=[("HAND", "1")])

    write_dotfile(project, exclude=[rtl], macros=[("HAND", "1")], suppressions=["WidthTrunc"])
    assert await step(client, "setMacros", {"macros": [{"name": "M", "value": "2"}]}) == [
        MACROS_CHANGED
    ]
    assert dotfile(project) == dotfile_text(
        exclude=[rtl], macros=[("M", "2")], suppressions=["WidthTrunc"]
    )

    # Root units write the model as it stands: a hand edit since is overwritten.
    write_dotfile(project, macros=[("LOST", "1")])
    await step(client, "compiler/addRootUnit", {"path": str(dependency)})
    assert dotfile(project) == dotfile_text(
        exclude=[rtl], imports=[dependency], macros=[("M", "2")], suppressions=["WidthTrunc"]
    )


async def test_invalid_requests_change_nothing(client: LanguageClient, project_copy):
    project = project_copy("settings_project")
    await step(client, "setProjectPath", {"path": str(project)})
    before = dotfile(project)

    cases = [
        ("includeResource", {}, "Invalid includePath request: "),
        ("excludeResource", {"path": 7}, "Invalid excludePath request: "),
        ("setMacros", {"macros": {"name": "A"}}, "Invalid defineMacro request: "),
        (
            "setMacros",
            {"macros": [{"name": "A", "value": "1"}, {"name": "B"}]},
            'Invalid macro: {\n    "name": "B"\n}',
        ),
        ("setMacros", {"macros": [{"name": "A", "value": {"x": 1}}]}, "Invalid macro: "),
        ("compiler/addRootUnit", {"path": None}, "Invalid addDependentFolder request: "),
        ("compiler/removeRootUnit", {"folder": "x"}, "Invalid removeDependentFolder request: "),
    ]
    for method, params, line in cases:
        assert await step(client, method, params) == [], method
        messages = log_messages(client)
        received = f"[info] Received JSON message: {method}"
        at = max(i for i, m in enumerate(messages) if m == received)
        assert messages[at + 1].startswith("[error] " + line), messages[at:]
        assert messages[at + 2].startswith("[error] Error handling packet: "), messages[at:]
    assert dotfile(project) == before


async def test_root_unit_requests_check_parameters_before_the_project(client: LanguageClient):
    assert await step(client, "compiler/addRootUnit", {}) == []
    assert await step(client, "compiler/addRootUnit", {"path": "/tmp"}) == []
    messages = log_messages(client)
    assert sum(m.startswith("[error] Invalid addDependentFolder request: ") for m in messages) == 1
