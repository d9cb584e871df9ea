"""Memory: a compile or a project that needs more than the process may have ends, under an
address-space limit, with one warning to the editor, and the server serves on; a project of
very deep folders takes memory in proportion to its paths, not to their depth squared."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import pytest
import pytest_lsp
from pytest_lsp import LanguageClient

from conftest import (FIXTURES, STRUCTURE_CHANGED, TESSIVA_BIN, WARNING, errors_by_file,
                      log_messages, publications, server_config, server_pid, session, shown,
                      step, warnings, write_project)
from lsp_wire import uri

# Room for the server and a small project (about 70 MiB of address space at rest), not for
# the generated design at four times its size (about 300 MiB).
LIMIT_KIB = 200 * 1024
DESIGN_SCALE = 4
OUT_OF_MEMORY = ("The project needs more memory than is available: its diagnostics could "
                 "not be brought up to date.")


def sanitizer_build() -> bool:
    """The sanitizers reserve terabytes of address space for their shadow memory, which
    no address-space limit leaves room for."""
    linked = subprocess.run(["ldd", TESSIVA_BIN], capture_output=True, text=True).stdout
    return "libasan" in linked


pytestmark = pytest.mark.skipif(sanitizer_build(), reason="no address-space limit under ASan")


@pytest_lsp.fixture(config=server_config("sh", "-c", f'ulimit -v {LIMIT_KIB} && exec "$@"', "sh"))
async def limited_client(lsp_client: LanguageClient):
    async with session(lsp_client):
        yield


async def test_a_compile_beyond_the_memory_limit_ends_in_order(limited_client: LanguageClient,
                                                               project_copy, tmp_path):
    client = limited_client
    project = project_copy("settings_project")
    design = tmp_path / "design"
    subprocess.run([sys.executable, str(FIXTURES / "generate_design.py"), str(design),
                    "--scale", str(DESIGN_SCALE)], check=True, stdout=subprocess.DEVNULL)
    await step(client, "setProjectPath", {"path": str(project)})
    published = dict(publications(client))
    assert published

    # The design as a dependent folder: its compile runs out of memory. One warning, and
    # no publication: the editor keeps what it has.
    assert await step(client, "compiler/addRootUnit", {"path": str(design)}) == [
        STRUCTURE_CHANGED, WARNING
    ]
    assert warnings(client) == [OUT_OF_MEMORY]
    assert "[error] Compilation ran out of memory" in log_messages(client)

    # Each compile that runs out says so again.
    assert await step(client, "recompile", None) == [WARNING]

    # Without it the project compiles again, and its diagnostics are as they were.
    sent = await step(client, "compiler/removeRootUnit", {"path": str(design)})
    assert sent[0] == STRUCTURE_CHANGED
    assert shown(client) == published
    assert not [m for m in log_messages(client) if "Received SIG" in m]


# --- a project that cannot open ---

NEEDS_MORE_MEMORY = "the project needs more memory than is available"


def huge_source(project: pathlib.Path):
    """A source file of 1 GiB (sparse: nothing is written), read whole for its include
    lines."""
    with open(project / "huge.sv", "wb") as huge:
        huge.truncate(1 << 30)


def huge_project_file(project: pathlib.Path):
    """A ".hdl-project" of 1 GiB (sparse), read whole before it is parsed."""
    with open(project / ".hdl-project", "wb") as huge:
        huge.truncate(1 << 30)


@pytest.mark.parametrize("plant", [huge_source, huge_project_file])
async def test_a_project_beyond_the_memory_limit_is_told_and_the_server_serves_on(
        limited_client: LanguageClient, tmp_path, plant):
    client = limited_client
    project = write_project(tmp_path / "huge", {"top.sv": "module top; endmodule\n"})
    plant(project)
    small = write_project(tmp_path / "small", {"bad.sv": "module bad; wire y = missing; endmodule\n"})

    # One warning, and no project: later requests are refused as without one.
    assert await step(client, "setProjectPath", {"path": str(project)}) == [WARNING]
    assert warnings(client) == [f'Cannot open the project: "{project}": {NEEDS_MORE_MEMORY}']
    assert "[error] Creating the project ran out of memory: " + str(project) in log_messages(client)

    # The memory is there again for the next project.
    assert await step(client, "setProjectPath", {"path": str(small)}) == [
        "textDocument/publishDiagnostics"]
    assert list(errors_by_file(dict(publications(client)))) == [uri(small / "bad.sv")]
    assert not [m for m in log_messages(client) if "Received SIG" in m]


# --- very deep folders ---

DEPTH = 2000
# A module every 80 levels down to the deepest folder, which holds a header that the top
# file includes by its file name alone.
MODULE_EVERY = 80
DEEPEST_MODULE = DEPTH // MODULE_EVERY - 2
# The server at rest takes some 70 MiB; holding every trailing part of each path took
# gigabytes. Under the address-space limit a regression fails at once instead of taking
# the machine's memory.
PEAK_LIMIT_KIB = 300 * 1024
DEEP_ADDRESS_LIMIT_KIB = 1024 * 1024


def peak_resident_kib(pid: int) -> int:
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


@pytest.fixture
def deep_project(tmp_path):
    """A project whose folders nest 2,000 levels deep ("d/d/d/..."), with 25 small files
    along the chain; every path stays below the system's limit of 4,096 bytes. Python's
    own tree functions recurse once per level, beyond their limit, so mkdir and rm make and
    remove the chain."""
    project = tmp_path / "p"
    levels = [project / "/".join(["d"] * level) for level in range(DEPTH + 1)]
    subprocess.run(["mkdir", "-p", str(levels[-1])], check=True)
    modules = []
    for index in range(DEEPEST_MODULE + 1):
        level = (index + 1) * MODULE_EVERY
        text = f"module m{index}; endmodule\n"
        if index == DEEPEST_MODULE:
            text = f"module m{index}; wire w = undeclared; endmodule\n"
        modules.append(levels[level] / f"m{index}.sv")
        modules[-1].write_text(text)
    deepest = levels[-1] / "deep.svh"
    deepest.write_text("`define DEEP_WIDTH 4\n")
    instances = "".join(f"  m{index} u{index} ();\n" for index in range(len(modules)))
    write_project(project, {"top.sv": f'`include "deep.svh"\nmodule top;\n'
                                      f"  logic [`DEEP_WIDTH-1:0] w;\n{instances}endmodule\n"})
    assert len(modules) + 2 == 26
    assert len(os.fsencode(deepest)) < 4096
    try:
        yield project, modules
    finally:
        subprocess.run(["rm", "-rf", str(project)], check=True)


# With the open-file limit most sessions have, which a walk holding one folder open per
# level ran out of halfway down.
@pytest_lsp.fixture(config=server_config(
    "sh", "-c", f'ulimit -v {DEEP_ADDRESS_LIMIT_KIB} && ulimit -n 1024 && exec "$@"', "sh"))
async def deep_client(lsp_client: LanguageClient):
    async with session(lsp_client):
        yield


async def test_a_project_two_thousand_folders_deep_opens_in_little_memory(
        deep_client: LanguageClient, deep_project):
    client = deep_client
    project, modules = deep_project
    assert await step(client, "setProjectPath", {"path": str(project)}) == [
        "textDocument/publishDiagnostics"]
    # The header was found by its name through the index, and the deepest module compiled.
    assert errors_by_file(dict(publications(client))) == {
        uri(modules[-1]): ["use of undeclared identifier 'undeclared'"]}
    assert peak_resident_kib(server_pid(client)) < PEAK_LIMIT_KIB
    messages = log_messages(client)
    opening = messages[messages.index(f"[info] Setting project path: {project}"):]
    assert "[info] Found 26 hdl files 27 total files, skipped 1 files" in opening
    assert not [m for m in opening if m.startswith(("[warning]", "[error]"))]
