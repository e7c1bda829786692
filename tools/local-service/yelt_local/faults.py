"""Fault injection: the ways a reply can go wrong, queued by tests through the control API and
played on the raw connection in place of a normal reply.

A reset or shutdown (ReleaseGate) ends every wait a fault makes, so a test's teardown never waits
for a stalled reply."""

from __future__ import annotations

import base64
import binascii
import dataclasses
import math
import threading
import time
from typing import Callable, Optional

from .audio import WAV_VARIANTS, crafted_wav, samples_of
from .wire import HttpError, Reply, Wire, is_json_integer, reply_headers

MAX_FAULT_WAIT_SECONDS = 300
MAX_HUGE_BYTES = 4 * 1024 ** 3
STREAM_BLOCK_BYTES = 64 * 1024


class ReleaseGate:
    """Lets a reset or shutdown cut every fault wait short: waiters hold the event that was
    current when they started, and releasing sets it and installs a fresh one."""

    def __init__(self):
        self._lock = threading.Lock()
        self._event = threading.Event()

    def current(self) -> threading.Event:
        with self._lock:
            return self._event

    def release_all(self):
        with self._lock:
            released, self._event = self._event, threading.Event()
        released.set()


@dataclasses.dataclass
class FaultContext:
    wire: Wire
    params: dict
    released: threading.Event
    normal_reply: Callable[[], Reply]  # the reply the request would get without the fault
    record: Callable[..., None]  # record(reply_status=..., **details) into the request log


def _action_number(action, key, default, low, high):
    value = action.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)) \
            or not math.isfinite(value) or not low <= value <= high:
        raise HttpError(400, f"action.{key} must be a number from {low} to {high}.")
    return value


def _action_integer(action, key, default, low, high):
    value = action.get(key, default)
    if not is_json_integer(value) or not low <= value <= high:
        raise HttpError(400, f"action.{key} must be an integer from {low} to {high}.")
    return value


def _action_bool(action, key, default):
    value = action.get(key, default)
    if not isinstance(value, bool):
        raise HttpError(400, f"action.{key} must be true or false.")
    return value


def _action_string(action, key, default=None, *, allow_null=False):
    value = action.get(key, default)
    if value is None and allow_null:
        return None
    if not isinstance(value, str):
        raise HttpError(400, f"action.{key} must be a string.")
    return value


def _action_headers(action) -> list:
    raw = action.get("headers", {})
    if isinstance(raw, dict):
        pairs = list(raw.items())
    elif isinstance(raw, list) and all(isinstance(p, list) and len(p) == 2 for p in raw):
        pairs = [tuple(p) for p in raw]
    else:
        raise HttpError(400, "action.headers must be an object or a list of [name, value].")
    for name, value in pairs:
        if not isinstance(name, str) or not isinstance(value, str) \
                or any(c in name + value for c in "\r\n") or not name:
            raise HttpError(400, "action.headers names and values must be one-line strings.")
    return pairs


def _action_body(action) -> bytes:
    if "body" in action and "body_b64" in action:
        raise HttpError(400, "Give action.body or action.body_b64, not both.")
    if "body_b64" in action:
        try:
            return base64.b64decode(_action_string(action, "body_b64"), validate=True)
        except binascii.Error:
            raise HttpError(400, "action.body_b64 is not valid Base64.") from None
    return _action_string(action, "body", "").encode("utf-8")


def check_no_params(action):
    return {}


def check_hang(action):
    return {"max_seconds": _action_number(action, "max_seconds", MAX_FAULT_WAIT_SECONDS,
                                          0, MAX_FAULT_WAIT_SECONDS)}


def check_reply(action):
    return {"status": _action_integer(action, "status", 200, 100, 599),
            "content_type": _action_string(action, "content_type", "application/json",
                                           allow_null=True),
            "body": _action_body(action),
            "headers": _action_headers(action)}


def check_delay(action):
    return {"ms": _action_number(action, "ms", 1000, 0, MAX_FAULT_WAIT_SECONDS * 1000)}


def check_slow(action):
    return {"header_delay_ms": _action_number(action, "header_delay_ms", 0,
                                              0, MAX_FAULT_WAIT_SECONDS * 1000),
            "bytes_per_second": _action_integer(action, "bytes_per_second", 50, 1, 10 ** 9)}


def check_truncate(action):
    fraction = _action_number(action, "fraction", 0.5, 0, 1)
    if fraction >= 1:
        raise HttpError(400, "action.fraction must be below 1.")
    return {"fraction": fraction}


def check_chunked(action):
    return {"chunk_size": _action_integer(action, "chunk_size", 1024, 1, 1024 * 1024)}


def check_huge(action):
    return {"bytes": _action_integer(action, "bytes", MAX_HUGE_BYTES, 0, MAX_HUGE_BYTES),
            "chunked": _action_bool(action, "chunked", False),
            "content_type": _action_string(action, "content_type", "application/octet-stream")}


def check_redirect(action):
    status = action.get("status", 302)
    if status not in (301, 302, 303, 307, 308) or isinstance(status, bool):
        raise HttpError(400, "action.status must be 301, 302, 303, 307 or 308.")
    location = _action_string(action, "location", None)
    if not location or any(c in location for c in "\r\n"):
        raise HttpError(400, "action.location must be a non-empty one-line string.")
    return {"status": status, "location": location}


def run_close(ctx: FaultContext):
    # Returning without writing lets the server close the socket: the client sees no byte.
    ctx.record(outcome="closed without reply")


def run_hang(ctx: FaultContext):
    ctx.record(outcome=hold(ctx))


def hold(ctx: FaultContext) -> str:
    """Sends nothing until reset, the client leaves or max_seconds pass; says which came first."""
    deadline = time.monotonic() + ctx.params["max_seconds"]
    while (remaining := deadline - time.monotonic()) > 0:
        if ctx.released.wait(min(0.1, remaining)):
            return "released"
        if ctx.wire.client_gone():
            return "client closed"
    return "timed out"


def run_reply(ctx: FaultContext):
    p = ctx.params
    reply = Reply(p["status"], p["body"], p["content_type"], p["headers"])
    ctx.record(reply_status=reply.status)
    ctx.wire.send_reply(reply)


def run_delay(ctx: FaultContext):
    if ctx.released.wait(ctx.params["ms"] / 1000):
        ctx.record(outcome="released")
        return
    ctx.wire.send_reply(ctx.normal_reply())


def run_slow(ctx: FaultContext):
    reply = ctx.normal_reply()
    if ctx.released.wait(ctx.params["header_delay_ms"] / 1000):
        ctx.record(outcome="released")
        return
    ctx.wire.send_head(reply.status, reply_headers(reply))
    finished = trickle(ctx.wire, ctx.released, reply.body, ctx.params["bytes_per_second"])
    ctx.record(outcome="sent" if finished else "released", sent_bytes=ctx.wire.body_bytes_sent)


def trickle(wire: Wire, released: threading.Event, data: bytes, bytes_per_second: int) -> bool:
    piece = max(1, bytes_per_second // 10)
    interval = piece / bytes_per_second
    due = time.monotonic()
    for offset in range(0, len(data), piece):
        wire.send_body(data[offset:offset + piece])
        due += interval
        if offset + piece < len(data) and released.wait(max(0.0, due - time.monotonic())):
            return False
    return True


def run_truncate(ctx: FaultContext):
    reply = ctx.normal_reply()
    ctx.wire.send_head(reply.status, reply_headers(reply))
    ctx.wire.send_body(reply.body[:int(len(reply.body) * ctx.params["fraction"])])
    ctx.record(outcome="truncated", sent_bytes=ctx.wire.body_bytes_sent,
               announced_bytes=len(reply.body))


def run_chunked(ctx: FaultContext):
    reply = ctx.normal_reply()
    ctx.wire.send_head(reply.status, reply_headers(reply, chunked=True))
    size = ctx.params["chunk_size"]
    for offset in range(0, len(reply.body), size):
        ctx.wire.send_chunk(reply.body[offset:offset + size])
    ctx.wire.end_chunks()


def run_huge(ctx: FaultContext):
    p = ctx.params
    reply = Reply(200, b"", p["content_type"])
    ctx.record(reply_status=200, outcome="streaming", sent_bytes=0)
    ctx.wire.send_head(200, reply_headers(reply, content_length=p["bytes"], chunked=p["chunked"]))
    send = ctx.wire.send_chunk if p["chunked"] else ctx.wire.send_body
    block = bytes(STREAM_BLOCK_BYTES)
    while ctx.wire.body_bytes_sent < p["bytes"]:
        if ctx.released.is_set():
            ctx.record(outcome="released", sent_bytes=ctx.wire.body_bytes_sent)
            return
        send(block[:p["bytes"] - ctx.wire.body_bytes_sent])
    if p["chunked"]:
        ctx.wire.end_chunks()
    ctx.record(outcome="sent", sent_bytes=ctx.wire.body_bytes_sent)


def run_redirect(ctx: FaultContext):
    p = ctx.params
    ctx.record(reply_status=p["status"])
    ctx.wire.send_reply(Reply(p["status"], b"", None, [("Location", p["location"])]))


# A reply head is all a client needs to know that the service is there; these three send a
# complete head with a body that never completes, or a head that never completes.

def check_endless(action):
    return {"chunk_size": _action_integer(action, "chunk_size", STREAM_BLOCK_BYTES, 1, 1024 * 1024)}


def run_endless(ctx: FaultContext):
    reply = Reply(200, b"", "application/octet-stream")
    ctx.record(reply_status=200, outcome="streaming", sent_bytes=0)
    ctx.wire.send_head(200, reply_headers(reply, chunked=True))
    chunk = bytes(ctx.params["chunk_size"])
    while not ctx.released.is_set():
        ctx.wire.send_chunk(chunk)
    ctx.record(outcome="released", sent_bytes=ctx.wire.body_bytes_sent)


def run_stall_body(ctx: FaultContext):
    reply = ctx.normal_reply()
    ctx.wire.send_head(reply.status, reply_headers(reply))
    ctx.record(outcome=hold(ctx), announced_bytes=len(reply.body), sent_bytes=0)


def run_stall_head(ctx: FaultContext):
    ctx.record(reply_status=200)
    ctx.wire.send_head_lines(200, [("Content-Type", "application/json")])
    ctx.record(outcome=hold(ctx))


# The "wav" fault: the request is served normally (validated and charged), then the converted
# reply is replaced by a crafted file of the given variant.

def check_wav(action):
    variant = action.get("variant")
    if variant not in WAV_VARIANTS:
        raise HttpError(400, "action.variant must be one of: " + ", ".join(WAV_VARIANTS) + ".")
    channels = action.get("channels", 0)
    if not is_json_integer(channels) or not 0 <= channels <= 65535:
        raise HttpError(400, "action.channels must be an integer from 0 to 65535.")
    return {"variant": variant, "channels": channels}


def run_wav(ctx: FaultContext):
    reply = ctx.normal_reply()
    if reply.status != 200:
        ctx.record(outcome="refused before crafting")
        ctx.wire.send_reply(reply)
        return
    body = crafted_wav(ctx.params["variant"], samples_of(reply.body), ctx.params["channels"])
    ctx.record(reply_status=200, outcome=ctx.params["variant"])
    ctx.wire.send_reply(Reply(200, body, "application/octet-stream"))


@dataclasses.dataclass(frozen=True)
class FaultAction:
    check: Callable[[dict], dict]
    run: Callable[[FaultContext], None]


FAULT_ACTIONS = {
    "close": FaultAction(check_no_params, run_close),
    "hang": FaultAction(check_hang, run_hang),
    "reply": FaultAction(check_reply, run_reply),
    "delay": FaultAction(check_delay, run_delay),
    "slow": FaultAction(check_slow, run_slow),
    "truncate": FaultAction(check_truncate, run_truncate),
    "chunked": FaultAction(check_chunked, run_chunked),
    "huge": FaultAction(check_huge, run_huge),
    "redirect": FaultAction(check_redirect, run_redirect),
    "endless": FaultAction(check_endless, run_endless),
    "stall_body": FaultAction(check_hang, run_stall_body),
    "stall_head": FaultAction(check_hang, run_stall_head),
    "wav": FaultAction(check_wav, run_wav),
}


@dataclasses.dataclass
class Fault:
    fault_id: int
    method: str  # upper case, or "*" for any
    path: Optional[str]  # None matches every path
    remaining: int
    kind: str
    params: dict

    def matches(self, method: str, path: str) -> bool:
        return self.method in ("*", method) and self.path in (None, path)

    def describe(self) -> dict:
        return {"id": self.fault_id, "match": {"method": self.method, "path": self.path},
                "times": self.remaining, "kind": self.kind}


def parse_fault(fields: dict, fault_id: int) -> Fault:
    match = fields.get("match", {})
    if not isinstance(match, dict):
        raise HttpError(400, "match must be an object.")
    method = match.get("method", "POST")
    path = match.get("path")
    if not isinstance(method, str) or not method:
        raise HttpError(400, "match.method must be a method name or \"*\".")
    if path is not None and (not isinstance(path, str) or not path.startswith("/")):
        raise HttpError(400, "match.path must be a path starting with \"/\".")
    times = fields.get("times", 1)
    if not is_json_integer(times) or times < 1:
        raise HttpError(400, "times must be a positive integer.")
    action = fields.get("action")
    if not isinstance(action, dict) or action.get("kind") not in FAULT_ACTIONS:
        kinds = ", ".join(FAULT_ACTIONS)
        raise HttpError(400, f"action.kind must be one of: {kinds}.")
    kind = action["kind"]
    return Fault(fault_id, method.upper(), path, times, kind, FAULT_ACTIONS[kind].check(action))


class FaultQueue:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults: list[Fault] = []
        self._next_id = 1

    def add(self, fields: dict) -> Fault:
        with self._lock:
            fault = parse_fault(fields, self._next_id)
            self._next_id += 1
            self._faults.append(fault)
            return fault

    def take(self, method: str, path: str) -> Optional[Fault]:
        """The first queued fault matching the request, with one use counted off."""
        with self._lock:
            for fault in self._faults:
                if fault.matches(method, path):
                    fault.remaining -= 1
                    if fault.remaining == 0:
                        self._faults.remove(fault)
                    return fault
            return None

    def describe(self) -> list:
        with self._lock:
            return [fault.describe() for fault in self._faults]

    def clear(self):
        with self._lock:
            self._faults.clear()
