#!/usr/bin/env python3
"""Yelt local service: the processing-service API on a loopback HTTP/1.1 server.

Test and demo infrastructure for the Yelt plug-in. It is a real HTTP server, so the plug-in's own
network code is exercised end to end, and it can misbehave on request (fault injection) so the
client's error paths can be driven from tests. Standard library only.

Start-up contract, relied on by the C++ tests:
  * the first stdout line is exactly "YELT-SERVICE LISTENING http://<host>:<port>";
  * with --seed-demo the next line is "YELT-SERVICE DEMO USER demo PASSWORD <password>".

Only a loopback IPv4 address is accepted as --host: this service must never be reachable from
another machine.
"""

from __future__ import annotations

import argparse
import base64
import binascii
import collections
import copy
import dataclasses
import email.utils
import functools
import hashlib
import hmac
import http
import http.server
import ipaddress
import json
import math
import os
import queue
import re
import secrets
import select
import signal
import socket
import socketserver
import sys
import threading
import time
import traceback
import urllib.parse
from typing import Callable, Optional

import pages
import submit

# --------------------------------------------------------------------------------------------
# Constants
# --------------------------------------------------------------------------------------------

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 47615
DEFAULT_API_PREFIX = "/api"
DEFAULT_LATEST_VERSION = "1.2.8"
CONTROL_PREFIX = "/_control"

# The demo account is for people trying the default build by hand; its password is fixed and
# documented on purpose (this service holds no real accounts).
DEMO_USERNAME = "demo"
DEMO_EMAIL = "demo@example.test"
DEMO_PASSWORD = "yelt-demo-1000"
DEMO_CREDITS = 1000

MAX_BODY_BYTES = 256 * 1024 * 1024
BODY_TEXT_LOG_LIMIT = 64 * 1024
REQUEST_LOG_CAPACITY = 10_000
# Per socket operation; a client that stalls longer than this is treated as gone.
SOCKET_TIMEOUT_SECONDS = 120
PAY_SESSION_SECONDS = 30 * 60
RESET_CODE_SECONDS = 30 * 60
MAX_FAULT_WAIT_SECONDS = 300
MAX_HUGE_BYTES = 4 * 1024 ** 3
MAX_INT32 = 2 ** 31 - 1
PBKDF2_ITERATIONS = 100_000
STREAM_BLOCK_BYTES = 64 * 1024
CHUNK_LINE_LIMIT = 1024
CHUNK_TRAILER_LINE_LIMIT = 64

# Keys whose values must never reach stdout (body fields and query keys of pages to come).
SECRET_KEYS = frozenset({"password", "password2", "new_password", "access_token", "token",
                         "q", "s", "code", "paylink"})

# A client going away mid-exchange is normal here (the probe does it every time).
QUIET_ERRORS = (ConnectionError, TimeoutError)

MALFORMED = "Malformed request."
INVALID_LOGIN = "Invalid username or password."
INVALID_SESSION = "Invalid session."
METHOD_NOT_ALLOWED = "Method not allowed."


@dataclasses.dataclass(frozen=True)
class Voice:
    name: str
    credits_per_second: int
    timbre: str  # "identity", "pre-emphasis" or "low-pass"; used by the conversion


VOICES = (
    Voice("Neutral", 1, "identity"),
    Voice("My Voice", 2, "identity"),
    Voice("Bright", 3, "pre-emphasis"),
    Voice("Warm", 3, "low-pass"),
)


def voice_names() -> list[str]:
    return [voice.name for voice in VOICES]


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
# Redaction for stdout
# --------------------------------------------------------------------------------------------

def redact_fields(fields: dict) -> dict:
    return {key: ("<redacted>" if key in SECRET_KEYS else value) for key, value in fields.items()}


def redact_query(query: str) -> str:
    if not query:
        return ""
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    return urllib.parse.urlencode([(k, "<redacted>" if k in SECRET_KEYS else v) for k, v in pairs])


# --------------------------------------------------------------------------------------------
# Accounts
# --------------------------------------------------------------------------------------------

@dataclasses.dataclass
class User:
    username: str
    email: str
    uid: str
    credits: int
    salt: str  # hex
    password_hash: str  # hex, PBKDF2-HMAC-SHA256
    iterations: int = PBKDF2_ITERATIONS


def hash_password(password: str, salt: bytes, iterations: int) -> str:
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, iterations).hex()


def new_token() -> str:
    # 32 random bytes give 43 base64url characters without padding: safe unescaped in a URL.
    return secrets.token_urlsafe(32)


class Conflict(Exception):
    pass


class StateFile:
    """Persists account state as JSON; a crash mid-write leaves the previous file intact."""

    def __init__(self, path: str):
        self.path = path

    def load(self) -> Optional[dict]:
        try:
            with open(self.path, "r", encoding="utf-8") as handle:
                return json.load(handle)
        except FileNotFoundError:
            return None

    def save(self, data: dict):
        directory = os.path.dirname(os.path.abspath(self.path))
        os.makedirs(directory, exist_ok=True)
        temporary = f"{self.path}.tmp-{os.getpid()}"
        with open(temporary, "w", encoding="utf-8") as handle:
            json.dump(data, handle, ensure_ascii=False, indent=1)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temporary, self.path)

    def set_aside(self) -> str:
        aside = f"{self.path}.corrupt"
        os.replace(self.path, aside)
        return aside


class AccountStore:
    """Users, access tokens and payment sessions. Every method is thread-safe: one lock guards the
    whole store, so a balance's read-modify-writes (an upload's charge, a purchase) never
    overwrite one another."""

    STATE_FORMAT = "yelt-local-service-state"
    STATE_VERSION = 1

    def __init__(self, state_file: Optional[StateFile] = None):
        self._lock = threading.RLock()
        self._state_file = state_file
        self._clear()

    # -- lifecycle ---------------------------------------------------------------------------

    def _clear(self):
        self._users: dict[str, User] = {}
        self._tokens: dict[str, str] = {}  # token -> username
        self._pay_sessions: dict[str, dict] = {}  # id -> {"username", "expires"}
        self._reset_codes: dict[str, dict] = {}  # code -> {"username", "expires"}
        self._next_uid = 1

    def clear(self):
        with self._lock:
            self._clear()
            self._persist()

    def load(self) -> Optional[str]:
        """Loads the state file. Returns a warning when the file was unreadable and set aside."""
        if self._state_file is None:
            return None
        try:
            data = self._state_file.load()
            if data is not None:
                with self._lock:
                    self._restore(data)
            return None
        except (OSError, ValueError, KeyError, TypeError) as error:
            aside = self._state_file.set_aside()
            with self._lock:
                self._clear()
            return f"state file unreadable ({error}); moved to {aside}, starting empty"

    def _restore(self, data: dict):
        if data.get("format") != self.STATE_FORMAT or data.get("version") != self.STATE_VERSION:
            raise ValueError("unknown state format")
        self._clear()
        for raw in data["users"]:
            user = User(**raw)
            self._users[user.username] = user
        self._tokens = {str(t): str(u) for t, u in data["tokens"].items() if u in self._users}
        self._pay_sessions = dict(data["pay_sessions"])
        # Absent from files written before password resets existed.
        self._reset_codes = dict(data.get("reset_codes", {}))
        self._next_uid = int(data["next_uid"])
        self._drop_expired()

    def _snapshot(self) -> dict:
        self._drop_expired()
        return {
            "format": self.STATE_FORMAT,
            "version": self.STATE_VERSION,
            "next_uid": self._next_uid,
            "users": [dataclasses.asdict(user) for user in self._users.values()],
            "tokens": dict(self._tokens),
            "pay_sessions": copy.deepcopy(self._pay_sessions),
            "reset_codes": copy.deepcopy(self._reset_codes),
        }

    def _persist(self):
        if self._state_file is not None:
            self._state_file.save(self._snapshot())

    # -- users -------------------------------------------------------------------------------

    def create_user(self, username: str, email: str, password: str, credits: int) -> User:
        with self._lock:
            if username in self._users:
                raise Conflict(f"User name already taken: {username}")
            if email and any(u.email == email for u in self._users.values()):
                raise Conflict(f"E-mail already taken: {email}")
            salt = secrets.token_bytes(16)
            user = User(username=username, email=email, uid=f"u-{self._next_uid:06d}",
                        credits=credits, salt=salt.hex(),
                        password_hash=hash_password(password, salt, PBKDF2_ITERATIONS))
            self._next_uid += 1
            self._users[username] = user
            self._persist()
            return dataclasses.replace(user)

    def set_password(self, username: str, password: str):
        with self._lock:
            user = self._users[username]
            salt = secrets.token_bytes(16)
            user.salt = salt.hex()
            user.iterations = PBKDF2_ITERATIONS
            user.password_hash = hash_password(password, salt, user.iterations)
            self._persist()

    def get_user(self, username: str) -> Optional[User]:
        with self._lock:
            user = self._users.get(username)
            return dataclasses.replace(user) if user else None

    def set_credits(self, username: str, credits: int):
        with self._lock:
            self._users[username].credits = credits
            self._persist()

    def charge(self, username: str, cost: int) -> bool:
        """Takes cost credits from the user's balance in one step. False, changing nothing, when
        the user is unknown or the balance is short."""
        with self._lock:
            user = self._users.get(username)
            if user is None or cost > user.credits:
                return False
            user.credits -= cost
            self._persist()
            return True

    def find_by_login(self, name_or_email: str) -> Optional[User]:
        """The login field holds a user name or an e-mail address, compared exactly as typed."""
        with self._lock:
            user = self._users.get(name_or_email)
            if user is None:
                user = next((u for u in self._users.values()
                             if u.email and u.email == name_or_email), None)
            return dataclasses.replace(user) if user else None

    def authenticate(self, name_or_email: str, password: str) -> Optional[User]:
        user = self.find_by_login(name_or_email)
        if user is None:
            return None
        candidate = hash_password(password, bytes.fromhex(user.salt), user.iterations)
        return user if hmac.compare_digest(candidate, user.password_hash) else None

    # -- tokens ------------------------------------------------------------------------------

    def issue_token(self, username: str, token: Optional[str] = None) -> str:
        with self._lock:
            if username not in self._users:
                raise KeyError(username)
            token = token or new_token()
            owner = self._tokens.get(token)
            if owner is not None and owner != username:
                raise Conflict("Token already belongs to another user.")
            self._tokens[token] = username
            self._persist()
            return token

    def token_user(self, token: str) -> Optional[User]:
        """The user a token belongs to, for pages that carry only the token."""
        with self._lock:
            user = self._users.get(self._tokens.get(token, ""))
            return dataclasses.replace(user) if user else None

    def session_user(self, username: str, token: str) -> Optional[User]:
        """The user a token belongs to, provided the request names that user. The plug-in may
        send the e-mail address it logged in with, so both the name and the address match."""
        with self._lock:
            user = self._users.get(self._tokens.get(token, ""))
            if user is None or username not in (user.username, user.email):
                return None
            return dataclasses.replace(user)

    # -- payment sessions --------------------------------------------------------------------

    def create_pay_session(self, username: str, now: Optional[float] = None) -> str:
        with self._lock:
            self._drop_expired()
            session_id = secrets.token_urlsafe(24)
            expires = (time.time() if now is None else now) + PAY_SESSION_SECONDS
            self._pay_sessions[session_id] = {"username": username, "expires": expires}
            self._persist()
            return session_id

    def pay_session_owner(self, session_id: str, now: Optional[float] = None) -> Optional[str]:
        with self._lock:
            return self._owner(self._pay_sessions, session_id, now)

    def spend_pay_session(self, session_id: str, credits: int,
                          now: Optional[float] = None) -> Optional[User]:
        """Credits the session's user and ends the session, in one step: a session buys once.
        None, changing nothing, when the session is unknown, spent or expired."""
        with self._lock:
            username = self._owner(self._pay_sessions, session_id, now)
            user = self._users.get(username or "")
            if user is None:
                return None
            del self._pay_sessions[session_id]
            user.credits = min(user.credits + credits, MAX_INT32)
            self._persist()
            return dataclasses.replace(user)

    # -- password resets ---------------------------------------------------------------------

    def create_reset_code(self, username: str, now: Optional[float] = None) -> str:
        with self._lock:
            self._drop_expired()
            code = secrets.token_urlsafe(24)
            expires = (time.time() if now is None else now) + RESET_CODE_SECONDS
            self._reset_codes[code] = {"username": username, "expires": expires}
            self._persist()
            return code

    def reset_code_owner(self, code: str, now: Optional[float] = None) -> Optional[str]:
        with self._lock:
            return self._owner(self._reset_codes, code, now)

    def use_reset_code(self, code: str, password: str, now: Optional[float] = None) -> Optional[str]:
        """Sets the code's user's password and ends the code, in one step. The user name, or None
        when the code is unknown, used or expired."""
        with self._lock:
            username = self._owner(self._reset_codes, code, now)
            if username is None or username not in self._users:
                return None
            del self._reset_codes[code]
            self.set_password(username, password)
            return username

    @staticmethod
    def _owner(table: dict, key: str, now: Optional[float]) -> Optional[str]:
        entry = table.get(key)
        if entry is None or entry["expires"] <= (time.time() if now is None else now):
            return None
        return entry["username"]

    def _drop_expired(self):
        now = time.time()
        self._pay_sessions = {k: v for k, v in self._pay_sessions.items() if v["expires"] > now}
        self._reset_codes = {k: v for k, v in self._reset_codes.items() if v["expires"] > now}


# --------------------------------------------------------------------------------------------
# Request log
# --------------------------------------------------------------------------------------------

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


# --------------------------------------------------------------------------------------------
# Settings changed at run time by tests
# --------------------------------------------------------------------------------------------

@dataclasses.dataclass
class Settings:
    latest_version: str
    output_gain_db: float = 0.0
    paylink: Optional[str] = None  # replaces the generated payment link when set
    reply_unconverted: bool = False  # /submit answers with the upload itself (benchmarks)

    def as_json(self) -> dict:
        return dataclasses.asdict(self)


VERSION_PATTERN = re.compile(r"^\d+(\.\d+){0,3}$")


def apply_settings(settings: Settings, changes: dict):
    unknown = set(changes) - {"output_gain_db", "latest_version", "paylink", "reply_unconverted"}
    if unknown:
        raise HttpError(400, f"Unknown setting: {sorted(unknown)[0]}")
    if "output_gain_db" in changes:
        gain = changes["output_gain_db"]
        if isinstance(gain, bool) or not isinstance(gain, (int, float)) \
                or not math.isfinite(gain) or not -120 <= gain <= 40:
            raise HttpError(400, "output_gain_db must be a number from -120 to 40.")
        settings.output_gain_db = float(gain)
    if "latest_version" in changes:
        version = changes["latest_version"]
        if not isinstance(version, str) or not VERSION_PATTERN.match(version):
            raise HttpError(400, "latest_version must look like 1.2.8.")
        settings.latest_version = version
    if "paylink" in changes:
        link = changes["paylink"]
        if link is not None and not isinstance(link, str):
            raise HttpError(400, "paylink must be a string or null.")
        settings.paylink = link
    if "reply_unconverted" in changes:
        if not isinstance(changes["reply_unconverted"], bool):
            raise HttpError(400, "reply_unconverted must be true or false.")
        settings.reply_unconverted = changes["reply_unconverted"]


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


# --------------------------------------------------------------------------------------------
# Fault injection
# --------------------------------------------------------------------------------------------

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
}
FAULT_ACTIONS.update(submit.fault_actions(sys.modules[__name__]))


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


# --------------------------------------------------------------------------------------------
# Console output
# --------------------------------------------------------------------------------------------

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


# --------------------------------------------------------------------------------------------
# Endpoints
# --------------------------------------------------------------------------------------------

class AccountApi:
    """The plug-in's account requests: login, info and paylink."""

    def __init__(self, service: "YeltService"):
        self._service = service
        self._accounts = service.accounts

    def routes(self) -> dict:
        return {"/login": self.login, "/info": self.info, "/user/paylink": self.paylink}

    def login(self, request: Request) -> Reply:
        fields = require_strings(parse_json_object(request),
                                 ("username", "password", "plugin_version", "os"))
        user = self._accounts.authenticate(fields["username"], fields["password"])
        if user is None:
            request.summary["outcome"] = "refused"
            raise HttpError(401, INVALID_LOGIN)
        request.summary.update(outcome="logged in", user=user.username)
        return json_reply(200, {"status": "success",
                                "access_token": self._accounts.issue_token(user.username),
                                "uid": user.uid,
                                "available_models": voice_names()})

    def info(self, request: Request) -> Reply:
        fields = require_strings(parse_json_object(request),
                                 ("username", "access_token", "plugin_version", "os"))
        user = self._session_user(request, fields)
        return json_reply(200, {"status": "success",
                                "balance": max(0, min(user.credits, MAX_INT32)),
                                "available_models": voice_names()})

    def paylink(self, request: Request) -> Reply:
        fields = require_strings(parse_json_object(request),
                                 ("username", "access_token", "plugin_version", "os", "daw"))
        if not isinstance(fields.get("in_webview"), bool):
            raise HttpError(400, MALFORMED)
        user = self._session_user(request, fields)
        override = self._service.settings.paylink
        if override is not None:
            return json_reply(200, {"status": "success", "paylink": override})
        session_id = self._accounts.create_pay_session(user.username)
        link = f"{self._service.website_base_url}/pay?s={session_id}"
        return json_reply(200, {"status": "success", "paylink": link})

    def _session_user(self, request: Request, fields: dict) -> User:
        user = self._accounts.session_user(fields["username"], fields["access_token"])
        if user is None:
            request.summary["outcome"] = "invalid session"
            raise HttpError(401, INVALID_SESSION)
        request.summary["user"] = user.username
        return user


class ControlApi:
    """Test-only endpoints under /_control. Their requests are not written to the request log,
    so polling the log does not change it."""

    def __init__(self, service: "YeltService"):
        self._service = service
        self._routes = {
            "/reset": {"POST": self.reset},
            "/users": {"POST": self.create_user},
            "/log": {"GET": self.read_log},
            "/settings": {"GET": self.read_settings, "POST": self.update_settings},
            "/fault": {"GET": self.list_faults, "POST": self.add_fault},
        }

    def add_routes(self, routes: dict):
        self._routes.update(routes)

    def handle(self, request: Request) -> Reply:
        sub_path = request.path[len(CONTROL_PREFIX):]
        if sub_path.startswith("/users/"):
            methods = {"GET": self.read_user, "POST": self.update_user}
        else:
            methods = self._routes.get(sub_path)
        if methods is None:
            raise HttpError(404, "Not found.")
        handler = methods.get(request.method)
        if handler is None:
            raise HttpError(405, METHOD_NOT_ALLOWED, [("Allow", ", ".join(methods))])
        return handler(request)

    def _body(self, request: Request) -> dict:
        if not request.body.strip():
            return {}
        return parse_json_object(request, "Control request body must be a JSON object.")

    def reset(self, request: Request) -> Reply:
        self._service.reset()
        return json_reply(200, {"status": "ok"})

    def create_user(self, request: Request) -> Reply:
        fields = self._body(request)
        for key in ("username", "email", "password"):
            if not isinstance(fields.get(key), str):
                raise HttpError(400, f"{key} must be a string.")
        if not fields["username"]:
            raise HttpError(400, "username must not be empty.")
        credits = fields.get("credits", 0)
        if not is_json_integer(credits) or not 0 <= credits <= MAX_INT32:
            raise HttpError(400, f"credits must be an integer from 0 to {MAX_INT32}.")
        wanted_token = fields.get("token")  # lets a test plant a token of its choice
        if wanted_token is not None and (not isinstance(wanted_token, str) or not wanted_token):
            raise HttpError(400, "token must be a non-empty string.")
        accounts = self._service.accounts
        try:
            user = accounts.create_user(fields["username"], fields["email"], fields["password"],
                                        credits)
            token = accounts.issue_token(user.username, wanted_token)
        except Conflict as conflict:
            raise HttpError(409, str(conflict)) from None
        return json_reply(200, {"status": "ok", "token": token, "uid": user.uid})

    def _named_user(self, request: Request) -> User:
        name = urllib.parse.unquote(request.path[len(CONTROL_PREFIX + "/users/"):])
        user = self._service.accounts.get_user(name)
        if user is None:
            raise HttpError(404, f"No such user: {name}")
        return user

    def read_user(self, request: Request) -> Reply:
        user = self._named_user(request)
        return json_reply(200, {"status": "ok", "username": user.username, "email": user.email,
                                "uid": user.uid, "credits": user.credits})

    def update_user(self, request: Request) -> Reply:
        user = self._named_user(request)
        credits = self._body(request).get("credits")
        if not is_json_integer(credits) or not 0 <= credits <= MAX_INT32:
            raise HttpError(400, f"credits must be an integer from 0 to {MAX_INT32}.")
        self._service.accounts.set_credits(user.username, credits)
        return json_reply(200, {"status": "ok", "credits": credits})

    def read_log(self, request: Request) -> Reply:
        since = urllib.parse.parse_qs(request.query).get("since", ["0"])[-1]
        if not since.isdigit():
            raise HttpError(400, "since must be a non-negative integer.")
        entries, next_seq = self._service.log.since(int(since))
        return json_reply(200, {"status": "ok", "entries": entries, "next": next_seq})

    def read_settings(self, request: Request) -> Reply:
        return json_reply(200, {"status": "ok", "settings": self._service.settings.as_json()})

    def update_settings(self, request: Request) -> Reply:
        apply_settings(self._service.settings, self._body(request))
        return self.read_settings(request)

    def add_fault(self, request: Request) -> Reply:
        fault = self._service.faults.add(self._body(request))
        return json_reply(200, {"status": "ok", "fault": fault.describe()})

    def list_faults(self, request: Request) -> Reply:
        return json_reply(200, {"status": "ok", "faults": self._service.faults.describe()})


# --------------------------------------------------------------------------------------------
# The service
# --------------------------------------------------------------------------------------------

@dataclasses.dataclass
class ServiceConfig:
    host: str = DEFAULT_HOST
    port: int = DEFAULT_PORT
    api_prefix: str = DEFAULT_API_PREFIX
    state_path: Optional[str] = None
    enable_control: bool = False
    latest_version: str = DEFAULT_LATEST_VERSION
    seed_demo: bool = False
    quiet: bool = False


class YeltService:
    """Everything behind the socket: routing, accounts, the request log and faults."""

    def __init__(self, config: ServiceConfig, console):
        self.config = config
        self.console = console
        self.accounts = AccountStore(StateFile(config.state_path) if config.state_path else None)
        self.log = RequestLog()
        self.faults = FaultQueue()
        self.gate = ReleaseGate()
        self.settings = Settings(config.latest_version)
        self.website_base_url = ""
        self.api = AccountApi(self)
        self.api_routes = self.api.routes()
        self.control = ControlApi(self) if config.enable_control else None
        self.submit = submit.SubmitApi(self, sys.modules[__name__])
        self.api_routes.update(self.submit.routes())
        if self.control is not None:
            self.control.add_routes(self.submit.control_routes())
        # Web pages register here: (method, path) -> handler(request) -> Reply.
        self.page_routes: dict[tuple[str, str], Callable[[Request], Reply]] = {}
        self.page_routes.update(pages.Pages(self, sys.modules[__name__]).routes())
        self.startup_warning = self.accounts.load()
        self._seed()

    def attach(self, host: str, port: int):
        self.website_base_url = f"http://{host}:{port}"

    # -- lifecycle ---------------------------------------------------------------------------

    def _seed(self):
        if not self.config.seed_demo:
            return
        if self.accounts.get_user(DEMO_USERNAME) is None:
            self.accounts.create_user(DEMO_USERNAME, DEMO_EMAIL, DEMO_PASSWORD, DEMO_CREDITS)
        else:
            self.accounts.set_password(DEMO_USERNAME, DEMO_PASSWORD)

    def reset(self):
        self.gate.release_all()
        self.faults.clear()
        self.log.clear()
        self.accounts.clear()
        self.settings = Settings(self.config.latest_version)
        self.submit.reset()
        self._seed()

    def shutdown(self):
        self.gate.release_all()

    # -- paths -------------------------------------------------------------------------------

    def is_api_path(self, path: str) -> bool:
        prefix = self.config.api_prefix
        return path == prefix or path.startswith(prefix + "/")

    def is_control_path(self, path: str) -> bool:
        return self.control is not None and (path == CONTROL_PREFIX
                                             or path.startswith(CONTROL_PREFIX + "/"))

    # -- serving -----------------------------------------------------------------------------

    def serve(self, request: Request, wire: Wire):
        if self.is_control_path(request.path):
            wire.send_reply(self._guarded(self.control.handle, request))
            return
        seq = self.log.open(request)
        fault = self.faults.take(request.method, request.path)
        if fault is None:
            reply = self._dispatch_recorded(request, seq)
            wire.send_reply(reply)
        else:
            self._run_fault(fault, request, seq, wire)
        self._announce(seq)

    def refuse(self, request: Request, error: HttpError, wire: Wire):
        """A request whose body could not be read: logged, then answered with the error."""
        if not self.is_control_path(request.path):
            seq = self.log.open(request)
            self.log.update(seq, reply_status=error.status, summary={"error": error.message})
            self._announce(seq)
        wire.send_reply(error.reply())

    def _run_fault(self, fault: Fault, request: Request, seq: int, wire: Wire):
        self.log.update(seq, fault={"id": fault.fault_id, "kind": fault.kind})
        context = FaultContext(
            wire=wire, params=fault.params, released=self.gate.current(),
            normal_reply=functools.partial(self._dispatch_recorded, request, seq),
            record=functools.partial(self._record_fault, seq))
        try:
            FAULT_ACTIONS[fault.kind].run(context)
        except QUIET_ERRORS:
            # Leaving mid-stream is what the client under test is expected to do.
            context.record(outcome="client closed", sent_bytes=wire.body_bytes_sent)

    def _record_fault(self, seq: int, reply_status: Optional[int] = None, **details):
        if reply_status is not None:
            self.log.update(seq, reply_status=reply_status)
        self.log.update_fault(seq, **details)

    def _dispatch_recorded(self, request: Request, seq: int) -> Reply:
        reply = self._guarded(self.dispatch, request)
        self.log.update(seq, reply_status=reply.status, summary=request.summary)
        return reply

    def _guarded(self, handler, request: Request) -> Reply:
        try:
            return handler(request)
        except HttpError as error:
            return error.reply()
        except Exception as error:  # a bug here must still answer in JSON
            traceback.print_exc(file=sys.stderr)
            request.summary["internal_error"] = repr(error)
            return error_reply(500, "Internal error in the local service.")

    def dispatch(self, request: Request) -> Reply:
        if self.is_api_path(request.path):
            return self._dispatch_api(request)
        page = self.page_routes.get((request.method, request.path))
        if page is None:
            raise HttpError(404, "Not found.")
        return page(request)

    def _dispatch_api(self, request: Request) -> Reply:
        sub_path = request.path[len(self.config.api_prefix):]
        if sub_path == "":
            if request.method not in ("GET", "POST"):
                raise HttpError(405, METHOD_NOT_ALLOWED, [("Allow", "GET, POST")])
            return json_reply(200, {"status": "ok"})
        endpoint = self.api_routes.get(sub_path)
        if endpoint is None:
            raise HttpError(404, "Not found.")
        if request.method != "POST":
            raise HttpError(405, METHOD_NOT_ALLOWED, [("Allow", "POST")])
        return endpoint(request)

    def _announce(self, seq: int):
        entry = self.log.get(seq)
        if entry is None:
            return
        query = redact_query(entry["query"])
        words = [f"YELT-SERVICE REQUEST #{seq}", entry["method"],
                 entry["path"] + (f"?{query}" if query else ""), f"-> {entry['reply_status']}"]
        if entry["probe"]:
            words.append("probe")
        if entry["fault"]:
            words.append(f"fault={entry['fault']['kind']}")
        fields = entry["summary"].get("json")
        if isinstance(fields, dict):
            words.append(json.dumps(redact_fields(fields), ensure_ascii=False))
        self.console.line(" ".join(words))


# --------------------------------------------------------------------------------------------
# HTTP layer
# --------------------------------------------------------------------------------------------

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


# --------------------------------------------------------------------------------------------
# Command line
# --------------------------------------------------------------------------------------------

def check_loopback_host(host: str) -> str:
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{host!r} is not an IP address; use 127.0.0.1") from None
    if address.version != 4 or not address.is_loopback:
        raise argparse.ArgumentTypeError(f"{host} is not an IPv4 loopback address; "
                                         "this service only listens on loopback")
    return str(address)


def check_port(text: str) -> int:
    if not text.isdigit() or int(text) > 65535:
        raise argparse.ArgumentTypeError("port must be 0..65535 (0 picks a free port)")
    return int(text)


def check_api_prefix(text: str) -> str:
    if not re.fullmatch(r"(/[A-Za-z0-9._~-]+)+", text) or text.startswith(CONTROL_PREFIX):
        raise argparse.ArgumentTypeError("api prefix must look like /api (no trailing slash)")
    return text


def check_version(text: str) -> str:
    if not VERSION_PATTERN.match(text):
        raise argparse.ArgumentTypeError("version must look like 1.2.8")
    return text


def parse_args(argv) -> ServiceConfig:
    parser = argparse.ArgumentParser(description="Yelt local service (loopback only).")
    parser.add_argument("--host", type=check_loopback_host, default=DEFAULT_HOST)
    parser.add_argument("--port", type=check_port, default=DEFAULT_PORT)
    parser.add_argument("--api-prefix", type=check_api_prefix, default=DEFAULT_API_PREFIX)
    parser.add_argument("--state", metavar="FILE", help="persist users and tokens in FILE")
    parser.add_argument("--enable-control", action="store_true",
                        help="serve the test control API under /_control")
    parser.add_argument("--latest-version", type=check_version, default=DEFAULT_LATEST_VERSION)
    parser.add_argument("--seed-demo", action="store_true",
                        help=f"create user {DEMO_USERNAME} with {DEMO_CREDITS} credits")
    parser.add_argument("--quiet", action="store_true", help="print no request lines")
    args = parser.parse_args(argv)
    return ServiceConfig(host=args.host, port=args.port, api_prefix=args.api_prefix,
                         state_path=args.state, enable_control=args.enable_control,
                         latest_version=args.latest_version, seed_demo=args.seed_demo,
                         quiet=args.quiet)


def serve_until_signalled(server: YeltHTTPServer, service: YeltService):
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    loop = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                            name="serve", daemon=True)
    loop.start()
    while loop.is_alive() and not stop.wait(0.5):
        pass
    service.shutdown()
    server.shutdown()
    server.server_close()


def main(argv=None) -> int:
    config = parse_args(argv)
    console = Console(enabled=not config.quiet)
    try:
        server, service = start_server(config, console)
    except OSError as error:
        print(f"yelt_service: cannot listen on {config.host}:{config.port}: {error}",
              file=sys.stderr)
        return 1
    if service.startup_warning:
        print(f"yelt_service: {service.startup_warning}", file=sys.stderr)
    console.line_now(f"YELT-SERVICE LISTENING {service.website_base_url}")
    if config.seed_demo:
        console.line_now(f"YELT-SERVICE DEMO USER {DEMO_USERNAME} PASSWORD {DEMO_PASSWORD}")
    serve_until_signalled(server, service)
    return 0


if __name__ == "__main__":
    sys.exit(main())
