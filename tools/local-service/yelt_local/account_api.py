"""The plug-in's account requests under the API prefix: login, info and paylink. Their bodies are
JSON whatever the Content-Type says; every refusal is a JSON error the client shows or acts on
(any refusal of info logs the plug-in out, so a valid session is never refused)."""

from __future__ import annotations

from .accounts import MAX_INT32, User
from .voices import voice_names
from .wire import (MALFORMED, HttpError, Reply, Request, json_reply, parse_json_object,
                   require_strings)

INVALID_LOGIN = "Invalid username or password."
INVALID_SESSION = "Invalid session."


class AccountApi:
    """The plug-in's account requests: login, info and paylink. `service` is the running
    YeltService: its accounts, its settings (replaced at every reset) and its website address."""

    def __init__(self, service):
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
