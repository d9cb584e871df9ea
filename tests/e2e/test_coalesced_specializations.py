"""A diagnostic that slang gives once for all the specializations of a parameterised class
names one of them, and which one depends only on the texts: fresh servers on the same texts
publish the same message, and an edit of another file and its undo publish nothing."""

from __future__ import annotations

from pytest_lsp import LanguageClient

from conftest import (barrier, change_document, open_document, open_project, publications,
                      shown_messages)
from lsp_wire import set_project_path
from raw import run_server

FRESH_SERVERS = 6
# top.sv makes holder #(kind_00) first, then kind_01 to kind_23.
FIRST_MADE = "no member named 'width' in 'ITEM' (aka 'kind_00')"
SHOWN = {"kinds_pkg.sv": [FIRST_MADE]}


def package_messages(result) -> list[list[str]]:
    """The messages of each publication for kinds_pkg.sv in a raw run."""
    return [[d["message"] for d in params["diagnostics"]] for params in result.publications
            if params["uri"].endswith("/kinds_pkg.sv")]


def test_fresh_servers_on_the_same_texts_publish_the_same_message(project_copy):
    project = project_copy("specializations")
    published = []
    for _ in range(FRESH_SERVERS):
        result = run_server([set_project_path(project)])
        result.assert_served_to_the_end()
        published.append(package_messages(result))
    assert published == [[[FIRST_MADE]]] * FRESH_SERVERS


async def test_an_edit_of_another_file_and_its_undo_publish_nothing(
        client: LanguageClient, project_copy):
    project = project_copy("specializations")
    await open_project(client, project)
    assert shown_messages(client) == SHOWN

    alu = project / "alu.sv"
    text = alu.read_text()
    open_document(client, alu, text)
    await barrier(client)
    client.events.clear()
    # Declarations in the file compiled before the package move everything made after them
    # in memory; each edit is undone before the next.
    version = 1
    for lines in (1, 7, 40, 200):
        spare = "".join(f"  logic [7:0] spare_{i};\n" for i in range(lines))
        for new_text in (text.replace("endmodule", spare + "endmodule"), text):
            version += 1
            change_document(client, alu, new_text, version)
            await barrier(client)
    assert publications(client) == []
    assert shown_messages(client) == SHOWN
