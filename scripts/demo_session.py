"""Drives tessiva over its standard input and output like an editor does, on one project:
initialize, open the project, then print what the server publishes and offers."""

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


def main():
    binary, project = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    server = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    received: list = []
    threading.Thread(target=read_frames, args=(server.stdout, received), daemon=True).start()

    def send(message):
        server.stdin.write(frame(message))
        server.stdin.flush()

    send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"capabilities": {}}})
    send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    send({"jsonrpc": "2.0", "method": "setProjectPath", "params": {"path": str(project)}})
    top = project / "rtl" / "top.sv"
    if top.exists():
        text = top.read_text()
        send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
              "params": {"textDocument": {"uri": "file://" + str(top), "languageId": "systemverilog",
                                          "version": 1, "text": text}}})
        # The user starts typing an instance on a new line above "endmodule": "    cou".
        lines = text.splitlines(keepends=True)
        last_line = max(i for i, line in enumerate(lines) if line.startswith("endmodule"))
        typed = "".join(lines[:last_line] + ["    cou\n"] + lines[last_line:])
        send({"jsonrpc": "2.0", "method": "textDocument/didChange",
              "params": {"textDocument": {"uri": "file://" + str(top), "version": 2},
                         "contentChanges": [{"text": typed}]}})
        send({"jsonrpc": "2.0", "id": 2, "method": "textDocument/completion",
              "params": {"textDocument": {"uri": "file://" + str(top)},
                         "position": {"line": last_line, "character": 7}}})
    time.sleep(3)
    server.stdin.close()
    server.wait(timeout=30)

    print(f"tessiva on {project} (log: /tmp/tessiva-{server.pid}.log)\n")
    for message in received:
        method = message.get("method")
        if method == "textDocument/publishDiagnostics":
            params = message["params"]
            print(f"diagnostics for {params['uri']}:")
            for d in params["diagnostics"] or [{"message": "(none)", "range": None}]:
                where = d["range"] and "line %d" % (d["range"]["start"]["line"] + 1)
                print(f"  {where or ''} {d['message']}")
        elif method:
            print(f"{method}: {json.dumps(message.get('params'))}")
        elif message.get("id") == 2 and message.get("result"):
            labels = [item["label"] for item in message["result"]["items"]]
            print(f'completion of "    cou" typed above endmodule offers {labels}')
            for item in message["result"]["items"]:
                print(item["textEdit"]["newText"])


if __name__ == "__main__":
    main()
