"""The request log: what every API and page request carried and how it was answered, for the
tests to read through the control API."""

from __future__ import annotations

import collections
import copy
import hashlib
import threading
import time
from typing import Optional

from .wire import Request

BODY_TEXT_LOG_LIMIT = 64 * 1024
REQUEST_LOG_CAPACITY = 10_000


class RequestLog:
    """In-memory record of every API and page request, read by tests through the control API.
    Entries are numbered from 0; the oldest are dropped past the capacity, numbers continue."""

    def __init__(self, capacity: int = REQUEST_LOG_CAPACITY):
        self._lock = threading.Lock()
        self._capacity = capacity
        self._entries: collections.OrderedDict[int, dict] = collections.OrderedDict()
        self._next_seq = 0

    def open(self, request: Request) -> int:
        entry = {
            "method": request.method,
            "path": request.path,
            "query": request.query,
            "headers": [[name, value] for name, value in request.headers],
            "probe": request.probe,
            "body_size": len(request.body),
            "body_sha256": hashlib.sha256(request.body).hexdigest(),
            "body_text": body_text_for_log(request.body),
            "summary": {},
            "reply_status": None,
            "fault": None,
            "time": time.time(),
        }
        with self._lock:
            seq = self._next_seq
            self._next_seq += 1
            entry["seq"] = seq
            self._entries[seq] = entry
            while len(self._entries) > self._capacity:
                self._entries.popitem(last=False)
            return seq

    def update(self, seq: int, **fields):
        with self._lock:
            entry = self._entries.get(seq)
            if entry is not None:
                entry.update(copy.deepcopy(fields))

    def update_fault(self, seq: int, **details):
        with self._lock:
            entry = self._entries.get(seq)
            if entry is not None and entry["fault"] is not None:
                entry["fault"].update(copy.deepcopy(details))

    def get(self, seq: int) -> Optional[dict]:
        with self._lock:
            entry = self._entries.get(seq)
            return copy.deepcopy(entry) if entry else None

    def since(self, first_seq: int) -> tuple[list, int]:
        with self._lock:
            entries = [copy.deepcopy(e) for s, e in self._entries.items() if s >= first_seq]
            return entries, self._next_seq

    def clear(self):
        with self._lock:
            self._entries.clear()
            self._next_seq = 0


def body_text_for_log(body: bytes) -> Optional[str]:
    if len(body) > BODY_TEXT_LOG_LIMIT:
        return None
    try:
        return body.decode("utf-8")
    except UnicodeDecodeError:
        return None
