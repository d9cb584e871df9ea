"""Drives tessiva over its standard input and output like an editor does, on one project:
initialize, open the project, type in rtl/top.sv and ask for completion. Each part of the
output starts with a line saying what it shows."""

import json
import pathlib
import subprocess
import sys
import threading
import time


def frame(message: dict) -> bytes:
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def read_frames(stream, out: list):
    while True:
        header = stream.readline()
        if not header:
            return
        length = int(header.split(b":")[1])
        stream.readline()
        out.append(json.loads(stream.read(length)))


def print_diagnostics(params: dict):
    print(f"  {params['uri']}:")
    for d in params["diagnostics"] or [{"message": "(none left)", "range": None}]:
        where = d["range"] and "line %d" % (d["range"]["start"]["line"] + 1)
        print(f"    {where or ''} {d['message']}")


def print_notifications(messages: list):
    shown = False
    for message in messages:
        method = message.get("method")
        if method == "textDocument/publishDiagnostics":
            print_diagnostics(message["params"])
            shown = True
        elif method:
            print(f"  {method}: {json.dumps(message.get('params'))}")
            shown = True
    if not shown:
        print("  (nothing)")


def main():
    binary, project = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    server = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    received: list = []
    threading.Thread(target=read_frames, args=(server.stdout, received), daemon=True).start()
    next_id = iter(range(1, 1000))

    def send(message):
        server.stdin.write(frame(message))
        server.stdin.flush()

    def request(method: str, params) -> int:
        request_id = next(next_id)
        send({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params})
        return request_id

    seen = 0  # messages already shown

    def until_answered(request_id: int) -> tuple[list, dict]:
        """What the server sent since the last call up to its answer to the request, and
        the answer; the server handles messages in order, so the answer follows all output
        of the messages sent before the request."""
        nonlocal seen
        deadline = time.monotonic() + 120
        while True:
            for index in range(seen, len(received)):
                message = received[index]
                if message.get("id") == request_id and "method" not in message:
                    before, seen = received[seen:index], index + 1
                    return before, message
            if time.monotonic() > deadline or server.poll() is not None:
                sys.exit("tessiva did not answer")
            time.sleep(0.02)

    until_answered(request("initialize", {"capabilities": {}}))
    print(f"tessiva on {project} (log: /tmp/tessiva-{server.pid}.log)")

    send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    send({"jsonrpc": "2.0", "method": "setProjectPath", "params": {"path": str(project)}})
    # A second "initialize" only serves to wait until everything before it is handled.
    opened, _ = until_answered(request("initialize", {"capabilities": {}}))
    print("\nOpening the project: the diagnostics published for its files as they are on disk, "
          "without those its suppressions hide:")
    print_notifications(opened)

    top = project / "rtl" / "top.sv"
    if top.exists():
        uri = "file://" + str(top)
        text = top.read_text()
        send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
              "params": {"textDocument": {"uri": uri, "languageId": "systemverilog",
                                          "version": 1, "text": text}}})
        # The user starts typing an instance on a new line above "endmodule": "    cou".
        lines = text.splitlines(keepends=True)
        last_line = max(i for i, line in enumerate(lines) if line.startswith("endmodule"))
        typed = "".join(lines[:last_line] + ["    cou\n"] + lines[last_line:])
        send({"jsonrpc": "2.0", "method": "textDocument/didChange",
              "params": {"textDocument": {"uri": uri, "version": 2},
                         "contentChanges": [{"text": typed}]}})
        completion_id = request("textDocument/completion",
                                {"textDocument": {"uri": uri},
                                 "position": {"line": last_line, "character": 7}})
        typing, reply = until_answered(completion_id)
        items = reply.get("result", {}).get("items", [])
        print(f'\nCompletion of "    cou" typed above endmodule in {top.name}: the project\'s '
              f"modules that start with it, each inserted as an instance with its parameters "
              f"and ports: {[item['label'] for item in items]}")
        for item in items:
            print(item["textEdit"]["newText"])
        edited = typing + until_answered(request("initialize", {"capabilities": {}}))[0]
        print(f"\nAfter the edit: the diagnostics of the unsaved text of {top.name}, "
              "the half-typed line included:")
        print_notifications(edited)

    server.stdin.close()
    server.wait(timeout=30)


if __name__ == "__main__":
    main()
