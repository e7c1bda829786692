"""HTTP framing shared by every part of the service: requests and replies, request bodies
(Content-Length or chunked), JSON request bodies, and the raw connection that the fault modes
write heads, bodies and chunks to directly."""

from __future__ import annotations

import dataclasses
import email.utils
import http
import json
import select
import socket
from typing import Optional

MAX_BODY_BYTES = 256 * 1024 * 1024
CHUNK_LINE_LIMIT = 1024
CHUNK_TRAILER_LINE_LIMIT = 64

# A client going away mid-exchange is normal here (the probe does it every time).
QUIET_ERRORS = (ConnectionError, TimeoutError)

MALFORMED = "Malformed request."
METHOD_NOT_ALLOWED = "Method not allowed."


# --------------------------------------------------------------------------------------------
# Replies, requests and errors
# --------------------------------------------------------------------------------------------

@dataclasses.dataclass
class Reply:
    status: int
    body: bytes = b""
    # None sends no Content-Type header at all (a fault reply may want that).
    content_type: Optional[str] = "application/json"
    # Extra headers; a name given here replaces the default header of the same name.
    headers: list = dataclasses.field(default_factory=list)


def json_reply(status: int, payload, headers=()) -> Reply:
    body = json.dumps(payload, ensure_ascii=False).encode("utf-8")
    return Reply(status, body, "application/json", list(headers))


def error_reply(status: int, message: str, headers=()) -> Reply:
    return json_reply(status, {"status": "error", "message": message or "Error."}, headers)


class HttpError(Exception):
    """A refusal that becomes a JSON error reply."""

    def __init__(self, status: int, message: str, headers=()):
        super().__init__(message)
        self.status = status
        self.message = message
        self.headers = list(headers)

    def reply(self) -> Reply:
        return error_reply(self.status, self.message, self.headers)


class ClientGone(ConnectionError):
    """The client closed the connection before sending everything it announced."""


@dataclasses.dataclass
class Request:
    method: str
    target: str
    path: str
    query: str
    headers: list  # (name, value) pairs in arrival order
    body: bytes = b""
    probe: bool = False
    # Filled by the endpoint: what it understood of the request, for the request log.
    summary: dict = dataclasses.field(default_factory=dict)

    def header(self, name: str, default=None):
        wanted = name.lower()
        for key, value in self.headers:
            if key.lower() == wanted:
                return value
        return default


def merge_headers(defaults: list, overrides: list) -> list:
    overridden = {name.lower() for name, _ in overrides}
    return [(n, v) for n, v in defaults if n.lower() not in overridden] + list(overrides)


def reply_headers(reply: Reply, *, content_length: Optional[int] = None, chunked=False) -> list:
    defaults = []
    if reply.content_type is not None:
        defaults.append(("Content-Type", reply.content_type))
    if chunked:
        defaults.append(("Transfer-Encoding", "chunked"))
    else:
        length = len(reply.body) if content_length is None else content_length
        defaults.append(("Content-Length", str(length)))
    defaults.append(("Connection", "close"))
    return merge_headers(defaults, reply.headers)


# --------------------------------------------------------------------------------------------
# Request bodies
# --------------------------------------------------------------------------------------------

def declared_content_length(headers) -> int:
    raw = headers.get("Content-Length")
    if raw is None:
        return 0
    raw = raw.strip()
    if not raw.isdigit():
        raise HttpError(400, "Invalid Content-Length.")
    return int(raw)


def is_chunked(headers) -> bool:
    encoding = headers.get("Transfer-Encoding") or ""
    return "chunked" in encoding.lower()


def read_exactly(rfile, count: int) -> bytes:
    data = rfile.read(count) if count else b""
    if len(data) != count:
        raise ClientGone("request body cut short")
    return data


def read_chunked_body(rfile, limit: int) -> bytes:
    pieces, total = [], 0
    while True:
        size = parse_chunk_size(rfile.readline(CHUNK_LINE_LIMIT))
        if size == 0:
            skip_chunk_trailer(rfile)
            return b"".join(pieces)
        total += size
        if total > limit:
            raise HttpError(413, "Request body too large.")
        pieces.append(read_exactly(rfile, size))
        if rfile.read(2) != b"\r\n":
            raise HttpError(400, "Malformed chunked body.")


def parse_chunk_size(line: bytes) -> int:
    if not line:
        raise ClientGone("chunked body cut short")
    if not line.endswith(b"\n"):
        raise HttpError(400, "Malformed chunked body.")
    try:
        size = int(line.split(b";", 1)[0].strip(), 16)
    except ValueError:
        raise HttpError(400, "Malformed chunked body.") from None
    if size < 0:
        raise HttpError(400, "Malformed chunked body.")
    return size


def skip_chunk_trailer(rfile):
    for _ in range(CHUNK_TRAILER_LINE_LIMIT):
        line = rfile.readline(CHUNK_LINE_LIMIT)
        if line in (b"\r\n", b"\n", b""):
            return
    raise HttpError(400, "Chunked trailer too long.")


def read_request_body(rfile, headers, limit: int = MAX_BODY_BYTES) -> bytes:
    if is_chunked(headers):
        return read_chunked_body(rfile, limit)
    length = declared_content_length(headers)
    if length > limit:
        raise HttpError(413, "Request body too large.")
    return read_exactly(rfile, length)


# --------------------------------------------------------------------------------------------
# JSON request helpers
# --------------------------------------------------------------------------------------------

def parse_json_object(request: Request, message: str = MALFORMED) -> dict:
    """Reads the raw body as UTF-8 JSON. The client labels its JSON as form data, so the
    declared Content-Type is deliberately ignored and the body is never form-decoded."""
    try:
        value = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        request.summary["json_error"] = "body is not UTF-8 JSON"
        raise HttpError(400, message) from None
    if not isinstance(value, dict):
        request.summary["json_error"] = "body is not a JSON object"
        raise HttpError(400, message)
    request.summary["json"] = value
    return value


def require_strings(fields: dict, names) -> dict:
    for name in names:
        if not isinstance(fields.get(name), str):
            raise HttpError(400, MALFORMED)
    return fields


def is_json_integer(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


# --------------------------------------------------------------------------------------------
# The wire: raw access to the client connection, needed by the fault modes
# --------------------------------------------------------------------------------------------

class Wire:
    def __init__(self, wfile, connection: socket.socket, server_version: str):
        self._out = wfile
        self._connection = connection
        self._server_version = server_version
        self.body_bytes_sent = 0

    def send_head(self, status: int, headers: list, reason: Optional[str] = None):
        self.send_head_lines(status, headers, reason)
        self._out.write(b"\r\n")

    def send_head_lines(self, status: int, headers: list, reason: Optional[str] = None):
        """The status line and header lines, without the empty line that ends a head."""
        if reason is None:
            reason = status_phrase(status)
        lines = [f"HTTP/1.1 {status} {reason}",
                 f"Date: {email.utils.formatdate(usegmt=True)}",
                 f"Server: {self._server_version}"]
        lines += [f"{name}: {value}" for name, value in headers]
        self._out.write("".join(line + "\r\n" for line in lines).encode("latin-1", "replace"))

    def send_body(self, data: bytes):
        if data:
            self._out.write(data)
            self.body_bytes_sent += len(data)

    def send_chunk(self, data: bytes):
        if data:
            self._out.write(b"%x\r\n" % len(data) + data + b"\r\n")
            self.body_bytes_sent += len(data)

    def end_chunks(self):
        self._out.write(b"0\r\n\r\n")

    def send_reply(self, reply: Reply):
        self.send_head(reply.status, reply_headers(reply))
        self.send_body(reply.body)

    def client_gone(self) -> bool:
        try:
            readable, _, _ = select.select([self._connection], [], [], 0)
            if not readable:
                return False
            return self._connection.recv(1, socket.MSG_PEEK) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True


def status_phrase(status: int) -> str:
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"
