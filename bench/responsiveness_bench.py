#!/usr/bin/env python3
"""Responsiveness benchmark on a generated design, through the built server over pipes:

- one compile: a single didChange until its publication arrives (the server's own compile
  and publish), and slang's own compile of the design (bench/compile_floor), both measured
  in this run; every other figure is also given as a ratio to them;
- burst: 50 didChange written within one second by a writer thread that never waits for
  the server; each edit names a different missing module (lsp_wire.with_probe), so the
  diagnostics tell which edit they belong to. Reported: the time until the last edit's diagnostics arrive, from
  the first write and from the last, and whether the file's final publication is the last
  edit's;
- definition: the first request after an edit's diagnostics arrived, then requests on the
  module names of instantiations all over the design (p50, p99);
- definition while a compile runs: a didChange, and right after it a request on an
  instantiation in another file whose module is declared in a third; then the edit's
  publication is awaited before the next round (p50, p99);
- completion on an empty line (every keyword and every module): the first after an edit's
  diagnostics arrived, then the following ones; and while a compile runs: a didChange, and
  50 ms after it a completion on the edited file (p50, p99);
- at the publication: an edit, then a completion or a definition sent the moment the edit's
  publication arrives, when the server prepares what the next requests need (p50, p99);
- a message that compiles nothing: a didOpen and a didClose of a file with the disk's text,
  then a request that the main thread answers, against the request alone (p50);
- the definition snapshot's cost, from the server's log.

Usage: responsiveness_bench.py [--build BUILD_DIR] [--scale N] [--include-folders N]
                               [--definitions N] [--while-compiling N]
Run by hand; not a test.
"""

from __future__ import annotations

import pathlib
import random
import re
import statistics
import sys
import threading
import time

from server_pipe import (arguments, floor_times, generated_design, is_publication,
                         served, percentile)
import lsp_wire
from lsp_wire import DESIGN_INSTANTIATION, design_sites, names_probe, position, with_probe

BURST_EDITS = 50
BURST_SECONDS = 1.0


def one_compile(server, edited: pathlib.Path, text: str, version: int) -> float:
    """Milliseconds from a didChange until its publication arrives."""
    start = len(server.frames)
    sent = time.perf_counter()
    server.change(edited, with_probe(text, version), version)
    arrival, _ = server.wait_for(
        lambda m: is_publication(m, edited) and names_probe(m, version), start)
    return (arrival - sent) * 1000


def burst(server, edited: pathlib.Path, text: str, first_version: int) -> dict:
    frames = [(first_version + i, with_probe(text, first_version + i)) for i in range(BURST_EDITS)]
    start = len(server.frames)
    written = []

    def write():
        begin = time.perf_counter()
        for i, (version, new_text) in enumerate(frames):
            # On schedule when the pipe lets it; never waits for anything the server says.
            delay = begin + i * BURST_SECONDS / BURST_EDITS - time.perf_counter()
            if delay > 0:
                time.sleep(delay)
            server.change(edited, new_text, version)
            written.append(time.perf_counter())

    writer = threading.Thread(target=write)
    writer.start()
    last = frames[-1][0]
    arrival, _ = server.wait_for(lambda m: is_publication(m, edited) and names_probe(m, last),
                                 start)
    writer.join()
    server.barrier()
    published = [m for _, m in server.frames[start:] if is_publication(m, edited)]
    final = published[-1]["params"]["diagnostics"]
    return {
        "from_first": (arrival - written[0]) * 1000,
        "from_last": (arrival - written[-1]) * 1000,
        "writing": (written[-1] - written[0]) * 1000,
        "publications": len(published),
        "final_is_last": len(final) == 1 and f"'missing_{last}'" in final[0]["message"],
    }


def timed_request(server, method: str, params: dict) -> tuple[float, dict]:
    start = len(server.frames)
    sent = time.perf_counter()
    arrival, reply = server.reply(server.request(method, params), start)
    return (arrival - sent) * 1000, reply


def definitions_while_compiling(server, edited: pathlib.Path, text: str, sites: list[dict],
                                first_version: int) -> list[float]:
    """Milliseconds from each request, sent right after an edit, to its reply."""
    times = []
    for version, site in enumerate(sites, first_version):
        start = len(server.frames)
        server.change(edited, with_probe(text, version), version)
        ms, reply = timed_request(server, "textDocument/definition",
                                  position(site["file"], site["line"], site["character"]))
        if len(reply["result"]) != 1:
            raise RuntimeError(f"no single definition for {site['name']}: {reply}")
        times.append(ms)
        server.wait_for(lambda m: is_publication(m, edited) and names_probe(m, version), start)
    return times


def completions_while_compiling(server, edited: pathlib.Path, text: str, line: int,
                                first_version: int, rounds: int) -> tuple[list[float], int]:
    """Milliseconds from each completion, sent right after an edit, to its reply, and how
    many replies came before the edit's publication."""
    times, ahead = [], 0
    for version in range(first_version, first_version + rounds):
        start = len(server.frames)
        server.change(edited, with_probe(text, version), version)
        time.sleep(0.05)  # as eglot sends it: while the change's compile runs
        ms, reply = timed_request(server, "textDocument/completion", position(edited, line, 0))
        if not reply["result"]["items"]:
            raise RuntimeError(f"no completion items: {reply}")
        times.append(ms)
        published, _ = server.wait_for(
            lambda m: is_publication(m, edited) and names_probe(m, version), start)
        answered = next(t for t, m in server.frames[start:] if m.get("id") == reply["id"])
        ahead += answered < published
    return times, ahead


def at_publication(server, edited: pathlib.Path, text: str, method: str, params: dict,
                   first_version: int, rounds: int) -> list[float]:
    """Milliseconds to the reply of a request sent the moment an edit's publication
    arrives."""
    times = []
    for version in range(first_version, first_version + rounds):
        start = len(server.frames)
        server.change(edited, with_probe(text, version), version)
        server.wait_for(lambda m: is_publication(m, edited) and names_probe(m, version), start)
        times.append(timed_request(server, method, params)[0])
        server.barrier()
    return times


def compiling_nothing(server, opened: pathlib.Path, rounds: int) -> tuple[list[float], list[float]]:
    """Milliseconds to the reply of a request sent after a didOpen and a didClose of a file
    with the disk's text, and of the request alone."""
    text = opened.read_text()
    request = {"filePath": str(opened), "line": 0}
    after, alone = [], []
    for _ in range(rounds):
        alone.append(timed_request(server, "getDiagnosticStringsForLine", request)[0])
        start = len(server.frames)
        sent = time.perf_counter()
        server.send(lsp_wire.did_open(opened, text))
        server.send(lsp_wire.did_close(opened))
        arrival, _ = server.reply(server.request("getDiagnosticStringsForLine", request), start)
        after.append((arrival - sent) * 1000)
    return after, alone


def instantiation_sites(files: list[pathlib.Path]) -> list[tuple[pathlib.Path, int, str]]:
    sites = []
    for path in files:
        text = path.read_text()
        for match in DESIGN_INSTANTIATION.finditer(text):
            sites.append((path, text.count("\n", 0, match.start()), match.group(1)))
    return sites


def main() -> int:
    parser = arguments(__doc__, scale=16, floor_runs=3)
    parser.add_argument("--definitions", type=int, default=200)
    parser.add_argument("--while-compiling", type=int, default=30)
    args = parser.parse_args()

    with generated_design(args.scale, args.include_folders) as (design, files):
        sources = [p for p in files if p.suffix == ".sv"]
        edited = sources[0]
        text = edited.read_text()

        with served(args.build / "tessiva", design) as server:
            singles = [one_compile(server, edited, text, v) for v in (1, 2, 3)]
            compile_ms = statistics.median(singles)
            result = burst(server, edited, text, 100)

            one_compile(server, edited, text, 4)
            first_definition, _ = timed_request(
                server, "textDocument/definition", position(sources[1], *find_site(sources[1])))
            sites = random.Random(13).sample(instantiation_sites(sources[1:]),
                                             args.definitions)
            definitions = []
            for path, line, name in sites:
                ms, reply = timed_request(server, "textDocument/definition",
                                          position(path, line, 2 + len(name) // 2))
                if len(reply["result"]) != 1:
                    raise RuntimeError(f"no single definition for {name}: {reply}")
                definitions.append(ms)

            elsewhere = [site for site in design_sites(design)
                         if edited not in (site["file"], site["declaring"])]
            while_compiling = definitions_while_compiling(
                server, edited, text,
                random.Random(17).sample(elsewhere, args.while_compiling), 1000)

            empty_line = text.count("\n") + 3  # past the probe module: an empty line
            one_compile(server, edited, text, 5)
            first_completion, reply = timed_request(server, "textDocument/completion",
                                                    position(edited, empty_line, 0))
            items = len(reply["result"]["items"])
            completions = [timed_request(server, "textDocument/completion",
                                         position(edited, empty_line, 0))[0]
                           for _ in range(20)]
            completing, ahead = completions_while_compiling(server, edited, text, empty_line,
                                                            2000, args.while_compiling)
            site = elsewhere[0]
            publication_completions = at_publication(
                server, edited, text, "textDocument/completion", position(edited, empty_line, 0),
                3000, 10)
            publication_definitions = at_publication(
                server, edited, text, "textDocument/definition",
                position(site["file"], site["line"], site["character"]), 4000, 10)
            nothing, request_alone = compiling_nothing(server, sources[-1], 20)
            memory = server.memory_kb()
            log = server.log()
            index_lines = re.findall(r"Construct index of (\d+) parts made in (\d+)ms", log)
            snapshot_ms = [int(ms) for ms in re.findall(r"Definition snapshot of .* in (\d+)ms", log)]
        floors = floor_times(args.build, design, args.floor_runs)

    floor_ms = statistics.median(floors) if floors else float("nan")

    def ratios(ms: float) -> str:
        return f"{ms / compile_ms:.2f}x one compile, {ms / floor_ms:.2f}x the floor"

    print(f"one compile (didChange to publication, x{len(singles)}): median "
          f"{compile_ms:.0f}ms ({', '.join(f'{s:.0f}' for s in singles)}); "
          f"floor (compile_floor x{len(floors)}): median {floor_ms:.0f}ms")
    print(f"burst of {BURST_EDITS} didChange, written over {result['writing']:.0f}ms: last "
          f"edit's diagnostics {result['from_first']:.0f}ms after the first write "
          f"({ratios(result['from_first'])}), {result['from_last']:.0f}ms after the last; "
          f"{result['publications']} publications of the file; final one is the last "
          f"edit's: {result['final_is_last']}")
    print(f"definition: first after an edit {first_definition:.1f}ms "
          f"({ratios(first_definition)}); then x{len(definitions)}: "
          f"p50 {percentile(definitions, 50):.2f}ms, p99 {percentile(definitions, 99):.2f}ms, "
          f"max {max(definitions):.2f}ms")
    print(f"definition while a compile runs x{len(while_compiling)}: "
          f"p50 {percentile(while_compiling, 50):.1f}ms, "
          f"p99 {percentile(while_compiling, 99):.1f}ms, max {max(while_compiling):.1f}ms")
    print(f"completion ({items} items): first after an edit {first_completion:.1f}ms "
          f"({ratios(first_completion)}); then x{len(completions)}: median "
          f"{statistics.median(completions):.1f}ms")
    print(f"completion while a compile runs x{len(completing)}: "
          f"p50 {percentile(completing, 50):.1f}ms, p99 {percentile(completing, 99):.1f}ms; "
          f"answered before the edit's publication: {ahead}")

    def at(times: list[float]) -> str:
        return (f"p50 {percentile(times, 50):.1f}ms, p99 {percentile(times, 99):.1f}ms "
                f"(p99 {percentile(times, 99) / compile_ms:.3f}x one compile)")

    print(f"at the publication: completion {at(publication_completions)}; "
          f"definition {at(publication_definitions)}")
    print(f"a message that compiles nothing: request after didOpen+didClose p50 "
          f"{percentile(nothing, 50):.2f}ms, the request alone p50 "
          f"{percentile(request_alone, 50):.2f}ms")
    if snapshot_ms:
        print(f"definition snapshot x{len(snapshot_ms)}: p50 {percentile(snapshot_ms, 50)}ms, "
              f"max {max(snapshot_ms)}ms")
    if index_lines:
        parts, built = index_lines[-1]
        print(f"construct index: {parts} parts, made in {built}ms")
    print(f"server memory at the end: RSS {memory['VmRSS']} kB, peak {memory['VmHWM']} kB")
    return 0


def find_site(path: pathlib.Path) -> tuple[int, int]:
    """Line and character of the module name of the file's first instantiation."""
    text = path.read_text()
    match = DESIGN_INSTANTIATION.search(text)
    return text.count("\n", 0, match.start()), 2 + len(match.group(1)) // 2


if __name__ == "__main__":
    sys.exit(main())
