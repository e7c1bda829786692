"""The HTTP server: one thread per connection, one request per connection, each request's head
and body read here and handed to the service with the raw connection it answers on."""

from __future__ import annotations

import http.server
import socketserver
import sys
import urllib.parse

from .service import ServiceConfig, YeltService
from .wire import (MAX_BODY_BYTES, QUIET_ERRORS, HttpError, Request, Wire,
                   declared_content_length, error_reply, read_request_body, status_phrase)

# Per socket operation; a client that stalls longer than this is treated as gone.
SOCKET_TIMEOUT_SECONDS = 120


def split_target(target: str) -> tuple[str, str]:
    if not target.startswith("/"):
        parts = urllib.parse.urlsplit(target)
        return parts.path or "/", parts.query
    path, _, query = target.partition("?")
    return path, query


class YeltRequestHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "YeltLocalService/1"
    sys_version = ""
    timeout = SOCKET_TIMEOUT_SECONDS

    def _serve(self):
        # One request per connection: every reply says "Connection: close".
        self.close_connection = True
        service: YeltService = self.server.service
        request = self._request_head()
        wire = self._wire()
        try:
            request.body = read_request_body(self.rfile, self.headers)
        except HttpError as error:
            service.refuse(request, error, wire)
            return
        service.serve(request, wire)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _serve

    def _request_head(self) -> Request:
        path, query = split_target(self.path)
        return Request(method=self.command, target=self.path, path=path, query=query,
                       headers=list(self.headers.items()),
                       probe=self.command == "GET" and self.server.service.is_api_path(path))

    def _wire(self) -> Wire:
        return Wire(self.wfile, self.connection, self.server_version)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except QUIET_ERRORS:
            self.close_connection = True

    def handle_expect_100(self):
        # Refuse an oversized upload before the client sends it.
        try:
            if declared_content_length(self.headers) > MAX_BODY_BYTES:
                raise HttpError(413, "Request body too large.")
        except HttpError as error:
            self.close_connection = True
            self._wire().send_reply(error.reply())
            return False
        return super().handle_expect_100()

    def send_error(self, code, message=None, explain=None):
        """Errors detected by the HTTP parser itself, answered in JSON like every other one."""
        self.close_connection = True
        reply = error_reply(code, message or status_phrase(code))
        if self.command == "HEAD":
            reply.headers.append(("Content-Length", str(len(reply.body))))
            reply.body = b""
        self._wire().send_reply(reply)

    def log_message(self, format, *args):
        pass  # the service prints its own, redacted, request lines


class YeltHTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 64

    def __init__(self, address, service: YeltService):
        self.service = service
        super().__init__(address, YeltRequestHandler)

    def server_bind(self):
        # HTTPServer.server_bind would look up the host name; loopback needs no lookup.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], QUIET_ERRORS):
            return
        super().handle_error(request, client_address)


def start_server(config: ServiceConfig, console) -> tuple[YeltHTTPServer, YeltService]:
    service = YeltService(config, console)
    server = YeltHTTPServer((config.host, config.port), service)
    service.attach(config.host, server.server_port)
    return server, service
