"""A whole session with a real LSP client: initialize, end of input."""

import pytest_lsp
from lsprotocol import types
from pytest_lsp import LanguageClient

import server_log
from conftest import end_session, log_messages, server_config, server_pid


@pytest_lsp.fixture(config=server_config())
async def bare_client(lsp_client: LanguageClient):
    server_log.started(server_pid(lsp_client))
    yield
    await end_session(lsp_client)


async def test_initialize_reports_capabilities_and_server_info(bare_client: LanguageClient):
    result = await bare_client.initialize_session(
        types.InitializeParams(capabilities=types.ClientCapabilities())
    )
    assert result.server_info.name == "HDL Corvella Server"
    assert result.server_info.version == "0.160000"
    caps = result.capabilities
    assert caps.definition_provider is True
    assert list(caps.completion_provider.trigger_characters) == ["m", "p"]
    assert caps.completion_provider.resolve_provider is False
    assert caps.text_document_sync.change == types.TextDocumentSyncKind.Full
    assert caps.text_document_sync.open_close is True

    await end_session(bare_client)
    assert bare_client._server.returncode == 0
    assert log_messages(bare_client)[-1] == "[info] End of input stream or empty header"
