"""A stand-in chat-completions service on 127.0.0.1 for the end-to-end tests: it records
every request and answers the way real services stream, HTTP/1.1 with chunked transfer
coding. Each scripted block goes out as one HTTP chunk, which libcurl hands over as one
read, so a test decides exactly where the reads of the stream end."""

from __future__ import annotations

import json
import socket
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def delta_event(delta) -> str:
    """One server-sent event whose choices[0].delta is `delta`, with its blank line."""
    chunk = {"choices": [{"delta": delta, "index": 0}], "object": "chat.completion.chunk"}
    return "data: " + json.dumps(chunk, ensure_ascii=False) + "\n\n"


def event(content: str) -> str:
    """One server-sent event carrying `content` in choices[0].delta, with its blank line."""
    return delta_event({"content": content})


STREAM_END = 'data: {"choices":[{"delta":{},"finish_reason":"stop","index":0}]}\n\ndata: [DONE]\n\n'


def error_body(message: str) -> str:
    """An error reply's body as the OpenAI API writes it."""
    return json.dumps({"error": {"message": message, "type": "invalid_request_error"}}, indent=2)


@dataclass
class Received:
    path: str
    headers: dict
    body: bytes


@dataclass
class Reply:
    blocks: list[str | bytes]
    status: int = 200
    pause: float = 0.0  # between blocks
    cut: bool = False  # the connection closes before the stream's last chunk
    hold: bool = False  # the request is read and nothing is answered until reset()
    content_type: str = "text/event-stream"
    headers: dict = field(default_factory=dict)  # more header lines of the reply


@dataclass
class StandInService:
    replies: list[Reply] = field(default_factory=list)
    received: list[Received] = field(default_factory=list)
    released: threading.Event = field(default_factory=threading.Event)

    def __post_init__(self):
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                service.received.append(Received(self.path, dict(self.headers), body))
                reply = service.replies.pop(0) if service.replies else Reply(blocks=[])
                if reply.hold:
                    service.released.wait()
                    self.close_connection = True
                    return
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.close_connection = True
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.content_type)
                for name, value in reply.headers.items():
                    self.send_header(name, value)
                self.send_header("Transfer-Encoding", "chunked")
                self.send_header("Connection", "close")
                self.end_headers()
                for block in reply.blocks:
                    if reply.pause:
                        time.sleep(reply.pause)
                    data = block if isinstance(block, bytes) else block.encode()
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                if not reply.cut:
                    self.wfile.write(b"0\r\n\r\n")

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self) -> str:
        return f"http://127.0.0.1:{self.server.server_address[1]}/v1"

    def reset(self):
        """Forgets the replies and requests, and lets every held request go."""
        self.released.set()
        self.released = threading.Event()
        self.replies.clear()
        self.received.clear()
