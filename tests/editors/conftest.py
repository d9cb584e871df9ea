"""Runs the README's editor set-ups in real editors against the built server: each editor gets a
fresh copy of examples/counter, the README's configuration and a session script
(nvim_session.lua, eglot_session.el) that acts as a user and writes what the editor showed to a
JSON file. Each editor runs once per test module; the tests read its result. The servers the
editor starts are recorded, and their logs removed when the session ends."""

from __future__ import annotations

import dataclasses
import json
import os
import pathlib
import shlex
import shutil
import signal
import subprocess
import sys

import pytest

from lsp_wire import design_sites, log_path
from readme_config import readme_config

pytest_plugins = ["run_folder"]

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
EXAMPLE = REPO / "examples" / "counter"
# Made absolute: the editors start the server from the project's folder.
TESSIVA_BIN = os.path.abspath(os.environ.get("TESSIVA_BIN", str(REPO / "build" / "tessiva")))
VENV = pathlib.Path(
    os.environ.get("TESSIVA_VENV", pathlib.Path.home() / ".local/share/tessiva-deps/venv"))
SESSION_TIMEOUT = 120


@dataclasses.dataclass(frozen=True)
class Editor:
    name: str
    kind: str  # "neovim" or "emacs"
    program: str
    readme_block: str
    version: str  # the start of the version the session must report
    takes_snippets: bool  # whether it declares snippet support, or gets plain text

    def command(self, config: pathlib.Path, file: pathlib.Path) -> list[str]:
        if self.kind == "emacs":
            return [self.program, "--batch", "-l", str(config), "-l",
                    str(HERE / "eglot_session.el")]
        return [self.program, "--headless", "-n", "-i", "NONE", "-u", str(config),
                "-S", str(HERE / "nvim_session.lua"), str(file)]

    @property
    def config_name(self) -> str:
        return "init.el" if self.kind == "emacs" else "init.lua"


# Debian's neovim by its full path: the test environment's bin folder also holds an "nvim".
NEOVIM_07 = Editor("neovim-0.7", "neovim", "/usr/bin/nvim", "neovim-0.7", "0.7.", False)
NEOVIM_011 = Editor("neovim-0.11", "neovim", str(VENV / "bin" / "nvim"), "neovim-0.10", "0.11.",
                    True)
EGLOT = Editor("eglot", "emacs", "emacs", "eglot", "28.", True)
NEOVIMS = [NEOVIM_07, NEOVIM_011]
EDITORS = [*NEOVIMS, EGLOT]


def lines_of(path: pathlib.Path) -> list[str]:
    return path.read_text().splitlines()


def line_holding(lines: list[str], text: str) -> int:
    return next(i for i, line in enumerate(lines) if text in line)


TOP_LINES = lines_of(EXAMPLE / "rtl" / "top.sv")
# The user types the start of a module name on a new line above "endmodule", and asks for the
# definition of the module name of the instance u_counter.
TYPED_LINE = line_holding(TOP_LINES, "endmodule")
TYPED = "    cou"
INSTANCE_LINE = line_holding(TOP_LINES, "u_counter (")
DEFINITION_AT = [INSTANCE_LINE, TOP_LINES[INSTANCE_LINE].index("counter")]
# A file of the project in another folder than the first, opened in the same session.
SECOND_FILE = "include/counter_defs.svh"
# Before that, the user adds a line that names an unknown module after a comment holding a
# non-ASCII letter, and then takes it out again.
ERROR_LINE = TYPED_LINE
ERROR_TEXT = "    /* \u00e9 */ nosuch u_nosuch ();"
ERROR_MESSAGE = "unknown module 'nosuch'"
# The copy of the example lies in a folder whose name holds a blank and a non-ASCII letter,
# as "~/My Designs" or "/home/jos\u00e9" do; editors send such names percent-encoded.
FOLDER = "My Designs \u00e9"


def recording_launcher(folder: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    """A program named tessiva that writes its process id to a list and then becomes the
    server, which keeps that id: (the program, the list)."""
    launcher, started = folder / "bin" / "tessiva", folder / "servers"
    launcher.parent.mkdir()
    launcher.write_text(f'#!/bin/sh\necho $$ >> {shlex.quote(str(started))}\n'
                        f'exec {shlex.quote(TESSIVA_BIN)} "$@"\n')
    launcher.chmod(0o755)
    return launcher, started


def remove_server_logs(started: pathlib.Path):
    if started.exists():
        for pid in started.read_text().split():
            log_path(int(pid)).unlink(missing_ok=True)


def example_plan(folder: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path, dict]:
    """A copy of the example and the whole session on it: (project, opened file, plan)."""
    project = folder / FOLDER / "counter"
    shutil.copytree(EXAMPLE, project)
    return project, project / "rtl" / "top.sv", {
        "file": str(project / "rtl" / "top.sv"), "error_line": ERROR_LINE,
        "error_text": ERROR_TEXT, "error_message": ERROR_MESSAGE, "typed_line": TYPED_LINE,
        "typed": TYPED, "definition_at": DEFINITION_AT,
        "second_file": str(project / SECOND_FILE)}


# The generated design at this scale takes the server 1.8 to 2.0 s to compile after a line is
# typed ("Time to find and send diagnostics", 8 cores; 0.25 s at 4x, 0.9 s at 16x). A compile
# runs on one thread, so a 2-core machine takes as long or longer: well over the one second
# that Neovim's CTRL-] waits for its answer.
DESIGN_SCALE = 32
# A warning planted at the end of the opened file: the user sees the first compile's result
# by it, and the typed line's by its moving a line down.
WARNING_TEXT = "module probe; logic [7:0] wide; logic [2:0] narrow; assign narrow = wide; endmodule"
WARNING_MESSAGE = "implicit conversion truncates from 8 to 3 bits"


def design_plan(folder: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path, dict]:
    """The generated design, whose compile takes over a second, opened as a user opens a file:
    the editor starts the server and sends the file while the first compile runs. Once the
    first compile's warning shows, they type a line above an instance and at once jump from
    the instance to its module in another file; then the typed line's diagnostics come:
    (project, opened file, plan)."""
    project = folder / "design"
    subprocess.run([sys.executable, str(REPO / "tests" / "fixtures" / "generate_design.py"),
                    str(project), "--scale", str(DESIGN_SCALE)], check=True,
                   capture_output=True)
    site = design_sites(project)[0]
    opened = site["file"]
    warning_line = len(lines_of(opened))
    opened.write_text(opened.read_text() + WARNING_TEXT + "\n")
    return project, opened, {
        "file": str(opened),
        "steps": ["diagnostics", "definition_after_typing", "typed_line_compiled", "stop"],
        "pause": 0, "typed": "  // a line typed above the instance", "warning_line": warning_line,
        "warning_message": WARNING_MESSAGE, "definition_at": [site["line"], site["character"]],
        "expected": {"file": str(site["declaring"]), "line": site["declared_line"]}}


def server_logs(started: pathlib.Path) -> str:
    """What the servers the editor started logged."""
    if not started.exists():
        return ""
    paths = [log_path(int(pid)) for pid in started.read_text().split()]
    return "".join(path.read_text(errors="replace") for path in paths if path.exists())


def run_session(editor: Editor, folder: pathlib.Path, make_plan=example_plan) -> dict:
    launcher, started = recording_launcher(folder)
    try:
        session = run_editor(editor, folder, launcher, *make_plan(folder))
        session["server_log"] = server_logs(started)
        return session
    finally:
        remove_server_logs(started)


def run_editor(editor: Editor, folder: pathlib.Path, server: pathlib.Path,
               project: pathlib.Path, opened: pathlib.Path, steps: dict) -> dict:
    """Runs the editor's session on the project with the README's configuration starting
    `server`, and returns what the session wrote."""
    home = folder / "home"
    home.mkdir()
    config = home / editor.config_name
    config.write_text(readme_config(editor.readme_block, str(server)))
    result = folder / "result.json"
    plan = folder / "plan.json"
    plan.write_text(json.dumps({**steps, "result": str(result)}))
    # The user's own configuration and state stay out of the session, and the editor's
    # temporary files in the session's folder.
    (folder / "tmp").mkdir()
    env = dict(os.environ, HOME=str(home), TESSIVA_EDITOR_PLAN=str(plan),
               XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
               XDG_STATE_HOME=str(home / "state"), XDG_CACHE_HOME=str(home / "cache"),
               TMPDIR=str(folder / "tmp"))
    process = subprocess.Popen(editor.command(config, opened), env=env,
                               cwd=project, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=SESSION_TIMEOUT)
    except subprocess.TimeoutExpired:
        # The editor, its launcher and the server it started share this process group.
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        pytest.fail(f"{editor.name} did not finish within {SESSION_TIMEOUT}s:\n"
                    f"{output.decode(errors='replace')[-3000:]}")
    if not result.exists():
        pytest.fail(f"{editor.name} wrote no result (exit status {process.returncode}):\n"
                    f"{output.decode(errors='replace')[-3000:]}")
    session = json.loads(result.read_text())
    session["project"] = str(project)
    session["plan"] = steps
    assert session["version"].startswith(editor.version), (editor.name, session["version"])
    return session


@pytest.fixture(scope="module")
def session(request, tmp_path_factory) -> tuple[Editor, dict]:
    """The named editor's session (parametrized indirectly with an Editor)."""
    editor = request.param
    return editor, run_session(editor, tmp_path_factory.mktemp(editor.name))


@pytest.fixture(scope="module")
def design_session(request, tmp_path_factory) -> tuple[Editor, dict]:
    """The named editor's session on the generated design (`design_plan`)."""
    editor = request.param
    return editor, run_session(editor, tmp_path_factory.mktemp(editor.name + "-design"),
                               design_plan)


def field(session: dict, name: str):
    """One part of a session's result; a session that stopped before it fails with its reason."""
    if name not in session:
        pytest.fail(f"the session ended before '{name}': {session.get('error', 'no error given')}")
    return session[name]
