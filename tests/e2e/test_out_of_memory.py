"""A compile that needs more memory than the process may have: under an address-space
limit the server ends that compile with a warning, keeps what the editor was last sent, and
serves on."""

from __future__ import annotations

import subprocess
import sys

import pytest
import pytest_lsp
from pytest_lsp import LanguageClient

from conftest import (FIXTURES, STRUCTURE_CHANGED, TESSIVA_BIN, WARNING, log_messages,
                      publications, server_config, shown, session, step, warnings)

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
