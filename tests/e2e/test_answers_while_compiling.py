"""Requests answered while a compile runs, on the generated 4x design (a compile takes a
few hundred milliseconds) with a few files of each test's own: a definition is answered as
the compile will answer it, in the order editors send their messages; a completion is
answered at once from the typed text; what the server prepares after a compile holds no
request back; and a document message that compiles nothing costs next to nothing."""

from __future__ import annotations

import pathlib
import statistics
import subprocess
import sys
import time

import pytest

import lsp_wire
import server_log
from conftest import FIXTURES, TESSIVA_BIN
from lsp_wire import did_close, did_open, position, publishes_probe, uri, with_probe

EARLY = "Definition answered from the last compile"
EARLY_COMPLETION = "Completion answered from the last compile"


def generated(folder: pathlib.Path, *options: str) -> pathlib.Path:
    design = folder / "design"
    subprocess.run([sys.executable, str(FIXTURES / "generate_design.py"), str(design),
                    "--scale", "4", *options], check=True, capture_output=True)
    return design


class Session:
    """A server on the design, opened the way editors open it: the project, then at once
    the documents, while the first compile runs."""

    def __init__(self, design: pathlib.Path, opened: list[pathlib.Path], noise: bool = True):
        self.design = design
        self.server = lsp_wire.Server(TESSIVA_BIN)
        server_log.started(self.server.process.pid)
        self.server.request("initialize", {"capabilities": {}})
        self.server.notify("initialized", {})
        self.server.send(lsp_wire.set_project_path(design))
        for path in opened:
            self.server.send(did_open(path, path.read_text()))
        if noise:  # what editors send besides, and what no server knows
            self.server.notify("workspace/didChangeConfiguration", {"settings": {}})
            self.server.notify("$/setTrace", {"value": "off"})
            self.server.notify("no/suchNotification", {})
        self.versions = 1
        # What the user waits for: the project's diagnostics showing.
        self.server.barrier()

    def change(self, path: pathlib.Path, text: str):
        self.versions += 1
        self.server.change(path, text, self.versions)

    def early(self) -> int:
        return self.server.log().count(EARLY)

    def ask_while_compiling(self, edited: pathlib.Path, text: str, method: str, params: dict,
                            pause: float = 0) -> tuple[dict, bool]:
        """Changes `edited` to `text` with a probe edit and, `pause` seconds later, sends the
        request: its reply, and whether it came before the edit's publication."""
        start = len(self.server.frames)
        edit = self.versions
        self.change(edited, with_probe(text, edit))
        time.sleep(pause)
        answered, reply = self.server.reply(self.server.request(method, params), start)
        published, _ = self.server.wait_for(publishes_probe(edited, edit), start)
        return reply, answered < published

    def ask_when_idle(self, method: str, params: dict) -> dict:
        """The main thread's own answer: asked once everything before is handled."""
        self.server.barrier()
        time.sleep(0.05)  # the main thread is idle: it answers
        asked = len(self.server.frames)
        return self.server.reply(self.server.request(method, params), asked)[1]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.server.close()


@pytest.fixture
def design(tmp_path):
    return generated(tmp_path)


@pytest.fixture
def site(design):
    """The first instantiation of a module that another file declares."""
    return lsp_wire.design_sites(design)[0]


def test_definition_right_after_the_first_edit_in_the_editors_order(design, site):
    with Session(design, [site["file"]]) as session:
        # The user types a line above the instance and asks at once.
        lines = site["file"].read_text().splitlines(keepends=True)
        lines.insert(site["line"], "  // typed\n")
        reply, before = session.ask_while_compiling(
            site["file"], "".join(lines), "textDocument/definition",
            position(site["file"], site["line"] + 1, site["character"]))
        assert before
        assert [found["uri"] for found in reply["result"]] == [uri(site["declaring"])]
        assert session.early() == 1


def test_completion_while_a_compile_runs_is_answered_from_the_typed_text(design, site):
    with Session(design, [site["file"]]) as session:
        text = site["file"].read_text()
        where = position(site["file"], text.count("\n"), len("  blk_1"))
        # As eglot does: the change first, the completion a moment later, while the change's
        # compile runs.
        reply, before = session.ask_while_compiling(
            site["file"], text + "  blk_1\n", "textDocument/completion", where, pause=0.05)
        assert before
        labels = [item["label"] for item in reply["result"]["items"]]
        # The typed word's modules, as the main thread gives them for that text.
        assert labels and all(label.startswith("blk_1") for label in labels)
        assert "blk_1" in labels
        assert session.server.log().count(EARLY_COMPLETION) == 1
        assert session.ask_when_idle("textDocument/completion", where)["result"] == reply["result"]


def test_a_request_at_the_publication_is_answered_at_once(design, site):
    with Session(design, [site["file"]]) as session:
        server = session.server
        edited = site["file"]
        text = edited.read_text()
        compiles, completions, definitions = [], [], []
        for edit in range(1, 7):
            start = len(server.frames)
            sent = time.perf_counter()
            session.change(edited, with_probe(text, edit))
            published, _ = server.wait_for(publishes_probe(edited, edit), start)
            compiles.append(published - sent)
            method, params, times = (
                ("textDocument/completion", position(edited, 0, 0), completions) if edit % 2
                else ("textDocument/definition",
                      position(edited, site["line"], site["character"]), definitions))
            asked = len(server.frames)
            request_sent = time.perf_counter()
            answered, _ = server.reply(server.request(method, params), asked)
            times.append(answered - request_sent)
        compile_time = statistics.median(compiles)
        assert statistics.median(completions) <= 0.05 * compile_time, (completions, compiles)
        assert statistics.median(definitions) <= 0.05 * compile_time, (definitions, compiles)


def test_a_message_that_compiles_nothing_costs_next_to_nothing(tmp_path):
    """On a design whose headers lie in three hundred folders, a document opened and closed
    with the disk's text compiles nothing and keeps the main thread a moment only."""
    design = generated(tmp_path, "--include-folders", "300")
    server = lsp_wire.Server(TESSIVA_BIN)
    server_log.started(server.process.pid)
    try:
        server.send(lsp_wire.set_project_path(design))
        server.barrier()
        files = sorted((design / "rtl").glob("*.sv"))
        request = {"filePath": str(files[0]), "line": 0}
        alone, after = [], []
        for opened in files[:20]:
            start = len(server.frames)
            sent = time.perf_counter()
            server.reply(server.request("getDiagnosticStringsForLine", request), start)
            alone.append(time.perf_counter() - sent)
            start = len(server.frames)
            sent = time.perf_counter()
            server.send(did_open(opened, opened.read_text()))
            server.send(did_close(opened))
            server.reply(server.request("getDiagnosticStringsForLine", request), start)
            after.append(time.perf_counter() - sent)
        log = server_log.messages(server.log())
        assert log.count("[info] Compiled texts and settings unchanged: no compile") == 40
        # Against an edit's compile in the same run, so that the build and the machine's
        # speed do not matter: a hundredth of it at most.
        start = len(server.frames)
        server.change(files[0], with_probe(files[0].read_text(), 1), 2)
        server.wait_for(publishes_probe(files[0], 1), start)
        compile_ms = server.times()[-1]
        extra_ms = (statistics.median(after) - statistics.median(alone)) * 1000
        assert extra_ms < 0.01 * compile_ms, (extra_ms, compile_ms)
    finally:
        server.close()


# Texts of the files a test adds to the design ("spell/"), and what the editor does with
# them: each definition is asked while a compile runs and again once it is done, and the two
# answers must be the same.
SPELLINGS = [
    pytest.param(
        {"spell/a.sv": "module s_a;\nendmodule\n"},
        [("change", "spell/a.sv",
          "module s_a;\n`ifdef NOT_DEFINED\n  blk_1 u ();\n`endif\nendmodule\n")],
        ("spell/a.sv", 2, 3), 0, id="instance-in-a-disabled-branch"),
    pytest.param(
        {"spell/a.sv": "module s_a;\nendmodule\n"},
        [("change", "spell/a.sv", "`define MAKE_ONE \\\n  blk_1 u ();\nmodule s_a;\nendmodule\n")],
        ("spell/a.sv", 1, 3), 0, id="instance-in-a-macro-body"),
    pytest.param(
        {"spell/a.sv": "module \\esc+mod (input a);\nendmodule\n",
         "spell/b.sv": "module s_b;\n  \\esc+mod u (.a());\nendmodule\n"},
        [("change", "spell/b.sv", "module s_b;\n\n  \\esc+mod u (.a());\nendmodule\n")],
        ("spell/b.sv", 2, len("  \\esc+mod")), 1, id="just-after-an-escaped-name"),
    pytest.param(
        {"spell/b.sv": "module s_b;\nendmodule\n"},
        [("change", "spell/b.sv", "module /* made here too */ blk_1;\nendmodule\n")],
        ("site", 0, 0), 2, id="declared-anew-with-a-comment-before-the-name"),
    pytest.param(
        {"spell/a.sv": "`define MAKE(name) module name; endmodule\n",
         "spell/b.sv": "module s_b;\nendmodule\n"},
        [("change", "spell/b.sv", "`MAKE(blk_1)\n")],
        ("site", 0, 0), 2, id="declared-anew-by-a-macro"),
    pytest.param(
        {},
        [("rename-then-close", "declaring", "")],
        ("site", 0, 0), 1, id="renamed-in-the-editor-then-closed"),
]


@pytest.mark.parametrize("files, steps, where, locations", SPELLINGS)
def test_an_answer_while_compiling_is_the_answer_after_it(design, site, files, steps, where,
                                                           locations):
    for name, text in files.items():
        (design / name).parent.mkdir(exist_ok=True)
        (design / name).write_text(text)
    with Session(design, [], noise=False) as session:
        server = session.server
        time.sleep(0.3)  # the user looks at the project for a moment
        named = {"declaring": site["declaring"], "site": site["file"]}
        for action, name, text in steps:
            path = named.get(name, design / name)
            if action == "change":
                server.send(did_open(path, path.read_text()))
                session.change(path, text)
            else:  # the declaration renamed in the editor and compiled, then the file closed
                server.send(did_open(path, path.read_text()))
                session.change(path, path.read_text().replace(f"module {site['name']} ",
                                                             f"module {site['name']}_x "))
                server.barrier()
                server.send(did_close(path))
        file, line, character = where
        if file == "site":
            file, line, character = site["file"], site["line"], site["character"]
        else:
            file = design / file
        # A compile of another file runs while the definition is asked.
        busy = sorted((design / "rtl").glob("*.sv"))[-1]
        while_compiling, before = session.ask_while_compiling(
            busy, busy.read_text(), "textDocument/definition", position(file, line, character))
        early = session.early()
        idle = session.ask_when_idle("textDocument/definition", position(file, line, character))
        assert while_compiling["result"] == idle["result"]
        assert len(idle["result"]) == locations
        assert before
        assert early == 1
