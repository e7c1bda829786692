"""The control API (only with --enable-control): the tests' handle on the running service. It
resets it, plants users and balances, reads the request log, changes settings and queues faults.
"""

from __future__ import annotations

import urllib.parse

from .accounts import MAX_INT32, Conflict, User
from .settings import apply_settings
from .wire import (METHOD_NOT_ALLOWED, HttpError, Reply, Request, is_json_integer, json_reply,
                   parse_json_object)

CONTROL_PREFIX = "/_control"


class ControlApi:
    """Test-only endpoints under /_control. Their requests are not written to the request log,
    so polling the log does not change it. `service` is the running YeltService."""

    def __init__(self, service):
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
