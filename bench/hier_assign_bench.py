#!/usr/bin/env python3
"""Opening a chip whose testbench drives one of its nets through a hierarchical name
(`assign dut.por_net = rst_n;`) while an FPGA top instantiates the same chip, against the
same design with the net connected through the chip's port, in the same run: "Time to find
and send diagnostics" of each fresh open and the server's peak memory, and their ratios.

Usage: hier_assign_bench.py [--build BUILD_DIR] [--blocks N] [--opens N]
Run by hand; not a test.
"""

from __future__ import annotations

import argparse
import json
import pathlib
import statistics
import sys
import tempfile

from server_pipe import REPO, served

BLOCK_ASSIGNS = 256


def write_design(folder: pathlib.Path, blocks: int, by_name: bool) -> None:
    """A block of BLOCK_ASSIGNS assignments and an always_comb; a chip of `blocks` of them
    in a generate loop; an FPGA top and a testbench that each instantiate the chip."""
    rtl = folder / "rtl"
    rtl.mkdir(parents=True)
    assigns = "\n".join(
        f"  assign w[{i}] = (a[{i % 32}] ^ b[{(i * 7) % 32}]) + (a[{(i * 3) % 32}] & ~b[{i % 32}]);"
        for i in range(BLOCK_ASSIGNS))
    (rtl / "blk.sv").write_text(
        "module blk (input logic [7:0] a [32], input logic [7:0] b [32], output logic [7:0] y);\n"
        f"  logic [7:0] w [{BLOCK_ASSIGNS}];\n{assigns}\n"
        "  always_comb begin\n"
        "    y = '0;\n"
        f"    for (int i = 0; i < {BLOCK_ASSIGNS}; i++) y ^= w[i];\n"
        "  end\n"
        "endmodule\n")
    (rtl / "chip.sv").write_text(
        f"module chip (input logic por_n, output logic [7:0] out [{blocks}]);\n"
        "  logic [7:0] a [32], b [32];\n"
        "  logic por_net;\n"
        "  assign por_net = por_n;\n"
        f"  for (genvar g = 0; g < {blocks}; g++) begin : g_blk\n"
        "    blk u_blk (.a(a), .b(b), .y(out[g]));\n"
        "  end\n"
        "endmodule\n")
    (rtl / "chip_fpga.sv").write_text(
        "module chip_fpga;\n"
        f"  logic [7:0] o [{blocks}];\n"
        "  chip u_chip (.por_n(1'b1), .out(o));\n"
        "endmodule\n")
    dut = ("  chip dut (.por_n(1'b1), .out(o));\n  assign dut.por_net = rst_n;\n" if by_name
           else "  chip dut (.por_n(rst_n), .out(o));\n")
    (folder / "tb").mkdir()
    (folder / "tb" / "tb.sv").write_text(
        f"module tb;\n  logic rst_n;\n  logic [7:0] o [{blocks}];\n{dut}endmodule\n")
    (folder / ".hdl-project").write_text(json.dumps(
        {"excludePaths": [], "imports": [], "macros": [], "projectSuppressions": []}))


def open_once(binary: pathlib.Path, blocks: int, by_name: bool) -> tuple[int, int, int]:
    """(milliseconds of the open's find-and-report, peak kB, diagnostics published)."""
    with tempfile.TemporaryDirectory(prefix="tessiva-bench-") as tmp:
        folder = pathlib.Path(tmp) / "proj"
        write_design(folder, blocks, by_name)
        with served(binary, folder) as server:
            published = sum(len(message["params"]["diagnostics"])
                            for _, message in server.frames
                            if message.get("method") == "textDocument/publishDiagnostics")
            return server.times()[0], server.memory_kb()["VmHWM"], published


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=REPO / "build")
    parser.add_argument("--blocks", type=int, default=256)
    parser.add_argument("--opens", type=int, default=3)
    args = parser.parse_args()
    binary = args.build / "tessiva"
    results = {}
    for by_name in (False, True):
        runs = [open_once(binary, args.blocks, by_name) for _ in range(args.opens)]
        results[by_name] = (statistics.median(r[0] for r in runs),
                            statistics.median(r[1] for r in runs))
        label = "by name (assign dut.por_net)" if by_name else "through the port"
        print(f"{label}: open {[r[0] for r in runs]} ms, peak {[r[1] // 1024 for r in runs]} MB, "
              f"{runs[0][2]} diagnostics published")
    time_ratio = results[True][0] / max(results[False][0], 1)
    memory_ratio = results[True][1] / results[False][1]
    print(f"chip of {args.blocks} blocks, by name / through the port (medians): "
          f"time {time_ratio:.2f}x, peak memory {memory_ratio:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
