"""Drives tessiva over its standard input and output like an editor does, on one project:
initialize, open the project, type in rtl/top.sv and ask for completion. Each part of the
output starts with a line saying what it shows."""

import json
import pathlib
import sys

# lsp_wire, the wire format shared with the tests and the benchmarks.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))

from lsp_wire import Server, did_change, did_open, position, set_project_path  # noqa: E402


def print_diagnostics(params: dict):
    print(f"  {params['uri']}:")
    for d in params["diagnostics"] or [{"message": "(none left)", "range": None}]:
        where = d["range"] and "line %d" % (d["range"]["start"]["line"] + 1)
        print(f"    {where or ''} {d['message']}")


def print_notifications(messages: list):
    """Prints the notifications among `messages`, each file's diagnostics once: the server
    publishes a file's list again when the file is opened and after each compile that changes
    it, and the part shows the list that the editor shows at its end, where the file's first
    list came."""
    shown = []  # the notifications' params to print, in order
    lists = {}  # uri -> the index in `shown` of the file's list
    for message in messages:
        method = message.get("method")
        if method == "textDocument/publishDiagnostics":
            params = message["params"]
            if params["uri"] in lists:
                shown[lists[params["uri"]]] = (method, params)
            else:
                lists[params["uri"]] = len(shown)
                shown.append((method, params))
        elif method:
            shown.append((method, message.get("params")))
    for method, params in shown:
        if method == "textDocument/publishDiagnostics":
            print_diagnostics(params)
        else:
            print(f"  {method}: {json.dumps(params)}")
    if not shown:
        print("  (nothing)")


def main():
    binary, project = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    server = Server(binary, stderr=None)  # what the server says there reaches the user
    seen = 0  # messages already shown

    def until_answered(request_id: int) -> tuple[list, dict]:
        """What the server sent since the last call up to its answer to the request, and
        the answer; the server handles messages in order, so the answer follows all output
        of the messages sent before the request."""
        nonlocal seen
        try:
            _, answer = server.reply(request_id, seen, timeout=120)
        except RuntimeError:
            sys.exit("tessiva did not answer")
        at = next(i for i in range(seen, len(server.frames)) if server.frames[i][1] is answer)
        before, seen = [message for _, message in server.frames[seen:at]], at + 1
        return before, answer

    until_answered(server.request("initialize", {"capabilities": {}}))
    print(f"tessiva on {project} (log: {server.log_path})")

    server.notify("initialized", {})
    server.send(set_project_path(project))
    # A second "initialize" only serves to wait until everything before it is handled.
    opened, _ = until_answered(server.request("initialize", {"capabilities": {}}))
    print("\nOpening the project: the diagnostics published for its files as they are on disk, "
          "without those its suppressions hide:")
    print_notifications(opened)

    top = project / "rtl" / "top.sv"
    if top.exists():
        text = top.read_text()
        server.send(did_open(top, text))
        # The user starts typing an instance on a new line above "endmodule": "    cou".
        lines = text.splitlines(keepends=True)
        last_line = max(i for i, line in enumerate(lines) if line.startswith("endmodule"))
        typed = "".join(lines[:last_line] + ["    cou\n"] + lines[last_line:])
        server.send(did_change(top, typed))
        completion_id = server.request("textDocument/completion", position(top, last_line, 7))
        typing, reply = until_answered(completion_id)
        items = reply.get("result", {}).get("items", [])
        print(f'\nCompletion of "    cou" typed above endmodule in {top.name}: the project\'s '
              f"modules that start with it, each inserted as an instance with its parameters "
              f"and ports: {[item['label'] for item in items]}")
        for item in items:
            print(item["textEdit"]["newText"])
        edited = typing + until_answered(server.request("initialize", {"capabilities": {}}))[0]
        print(f"\nAfter the edit: the diagnostics of the unsaved text of {top.name}, "
              "the half-typed line included:")
        print_notifications(edited)

    server.close()


if __name__ == "__main__":
    main()
