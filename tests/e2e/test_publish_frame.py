"""The exact bytes of a "textDocument/publishDiagnostics" frame: compact JSON, keys in
order, the four members of a diagnostic and no "code"."""

from __future__ import annotations

from lsp_wire import set_project_path
from raw import run_server


def test_publish_diagnostics_frame_bytes(project_copy):
    project = project_copy("publish_frame")

    result = run_server([set_project_path(project)])

    body = (
        '{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":['
        '{"message":"unknown module \'absent_mod\'",'
        '"range":{"end":{"character":2,"line":1},"start":{"character":2,"line":1}},'
        '"severity":1,"source":"HDL Corvella"}],'
        f'"uri":"file://{project}/solo.sv"'
        "}}"
    ).encode()
    assert result.stdout == b"Content-Length: %d\r\n\r\n" % len(body) + body
