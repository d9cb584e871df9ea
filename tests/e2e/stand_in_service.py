"""A stand-in chat-completions service on 127.0.0.1 for the end-to-end tests: it records
every request and answers with scripted event-stream blocks, each written on its own."""

from __future__ import annotations

import json
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def event(content: str) -> str:
    """One server-sent event carrying `content` in choices[0].delta, with its blank line."""
    chunk = {
        "choices": [{"delta": {"content": content}, "index": 0}],
        "object": "chat.completion.chunk",
    }
    return "data: " + json.dumps(chunk) + "\n\n"


STREAM_END = 'data: {"choices":[{"delta":{},"finish_reason":"stop","index":0}]}\n\ndata: [DONE]\n\n'


@dataclass
class Received:
    path: str
    headers: dict
    body: bytes


@dataclass
class Reply:
    blocks: list[str]
    status: int = 200
    pause: float = 0.05  # between blocks, so that each arrives on its own


@dataclass
class StandInService:
    replies: list[Reply] = field(default_factory=list)
    received: list[Received] = field(default_factory=list)

    def __post_init__(self):
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"  # the stream ends when the connection closes

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                service.received.append(Received(self.path, dict(self.headers), body))
                reply = service.replies.pop(0) if service.replies else Reply(blocks=[])
                self.send_response(reply.status)
                self.send_header("Content-Type", "text/event-stream")
                self.end_headers()
                self.wfile.flush()
                for block in reply.blocks:
                    time.sleep(reply.pause)
                    self.wfile.write(block.encode())
                    self.wfile.flush()
                time.sleep(reply.pause)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self) -> str:
        return f"http://127.0.0.1:{self.server.server_address[1]}/v1"

    def reset(self):
        self.replies.clear()
        self.received.clear()
