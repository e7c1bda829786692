"""The service's stdout: the start-up lines the parent process waits for, and request lines with
every secret redacted."""

from __future__ import annotations

import os
import queue
import threading
import urllib.parse

# Keys whose values must never reach stdout (JSON body fields and the pages' query keys).
SECRET_KEYS = frozenset({"password", "password2", "new_password", "access_token", "token",
                         "q", "s", "code", "paylink"})


def redact_fields(fields: dict) -> dict:
    return {key: ("<redacted>" if key in SECRET_KEYS else value) for key, value in fields.items()}


def redact_query(query: str) -> str:
    if not query:
        return ""
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    return urllib.parse.urlencode([(k, "<redacted>" if k in SECRET_KEYS else v) for k, v in pairs])


class Console:
    """Writes lines to stdout. The parent process may read the LISTENING line and then never
    read again; a full pipe must not stall request threads, so request lines go through a
    bounded queue and a writer thread, and are dropped when the queue is full."""

    def __init__(self, fd: int = 1, capacity: int = 1000, enabled: bool = True):
        self._fd = fd
        self._enabled = enabled
        self._queue: queue.Queue = queue.Queue(maxsize=capacity)
        self._writer = threading.Thread(target=self._drain, name="console", daemon=True)
        self._writer.start()

    def line_now(self, text: str):
        """Synchronous: for the start-up lines that the parent waits for."""
        self._write(text)

    def line(self, text: str):
        if not self._enabled:
            return
        try:
            self._queue.put_nowait(text)
        except queue.Full:
            pass

    def _drain(self):
        while True:
            self._write(self._queue.get())

    def _write(self, text: str):
        data = (text + "\n").encode("utf-8", "replace")
        try:
            while data:
                data = data[os.write(self._fd, data):]
        except OSError:
            self._enabled = False
