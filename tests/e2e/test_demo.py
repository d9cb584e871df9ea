"""The README's first command: the session that scripts/demo runs (scripts/demo_session.py),
against the built server on a copy of examples/counter, with every part it prints checked:
the heading of each part and what follows it, each file's diagnostics once per part."""

from __future__ import annotations

import re
import shutil
import subprocess
import sys

import server_log
from conftest import REPO, TESSIVA_BIN
from lsp_wire import uri

FIRST_LINE = re.compile(r"tessiva on (.+) \(log: /tmp/tessiva-(\d+)\.log\)")


def test_demo_session_prints_each_part_once(tmp_path):
    project = tmp_path / "counter"
    shutil.copytree(REPO / "examples" / "counter", project)

    run = subprocess.run(
        [sys.executable, str(REPO / "scripts" / "demo_session.py"), TESSIVA_BIN, str(project)],
        capture_output=True, text=True, timeout=300,
    )
    first_line, _, rest = run.stdout.partition("\n")
    started = FIRST_LINE.fullmatch(first_line)
    if started:
        server_log.started(int(started.group(2)))
    assert run.returncode == 0, run.stderr
    assert started and started.group(1) == str(project), run.stdout

    top = uri(project / "rtl" / "top.sv")
    # The parts follow the first line, each after a blank line; none of them holds one.
    assert rest.strip("\n").split("\n\n") == [
        # The width mismatch on `low_bits` is hidden by its suppression comment.
        "Opening the project: the diagnostics published for its files as they are on disk, "
        "without those its suppressions hide:\n"
        f"  {top}:\n"
        "    line 23 implicit conversion truncates from 8 to 3 bits",
        'Completion of "    cou" typed above endmodule in top.sv: the project\'s modules that '
        "start with it, each inserted as an instance with its parameters and ports: "
        "['counter']\n"
        "counter #(\n"
        "  .W(${1:}),\n"
        "  .LIMIT(${2:})\n"
        ") ${3:instance_name} (\n"
        "  .clk(${4:clk}),\n"
        "  .rst_n(${6:rst_n}),\n"
        "  .enable(${8:enable}),\n"
        "  .hold(${10:hold}),\n"
        "  .count(${12:count})\n"
        ");\n"
        "$0",
        # Opening top.sv publishes its list again, and the edit publishes the new one: the
        # part shows the list that the editor shows at its end.
        "After the edit: the diagnostics of the unsaved text of top.sv, the half-typed line "
        "included:\n"
        f"  {top}:\n"
        "    line 23 implicit conversion truncates from 8 to 3 bits\n"
        "    line 25 expected a declaration name",
    ]
