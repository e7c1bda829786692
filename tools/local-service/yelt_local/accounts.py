"""Accounts and their store: users with password hashes and balances, access tokens, payment
sessions and password-reset codes, kept in memory and, with --state, in a JSON file."""

from __future__ import annotations

import copy
import dataclasses
import hashlib
import hmac
import json
import os
import secrets
import threading
import time
from typing import Optional

PAY_SESSION_SECONDS = 30 * 60
RESET_CODE_SECONDS = 30 * 60
MAX_INT32 = 2 ** 31 - 1
PBKDF2_ITERATIONS = 100_000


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
            return self._add_expiring(self._pay_sessions, username, PAY_SESSION_SECONDS, now)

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
            return self._add_expiring(self._reset_codes, username, RESET_CODE_SECONDS, now)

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

    def _add_expiring(self, table: dict, username: str, seconds: float, now: Optional[float]) -> str:
        """A new one-time key of the user in the table (payment sessions or reset codes), valid
        for the given seconds. Called under the lock."""
        self._drop_expired()
        key = secrets.token_urlsafe(24)
        table[key] = {"username": username, "expires": (time.time() if now is None else now) + seconds}
        self._persist()
        return key

    @staticmethod
    def _owner(table: dict, key: str, now: Optional[float]) -> Optional[str]:
        entry = table.get(key)
        if entry is None or entry["expires"] <= (time.time() if now is None else now):
            return None
        return entry["username"]

    def _drop_expired(self):
        # In place, so a table handed to _add_expiring stays the store's own.
        now = time.time()
        for table in (self._pay_sessions, self._reset_codes):
            for key in [key for key, entry in table.items() if entry["expires"] <= now]:
                del table[key]
