"""The service behind the socket: its configuration, the parts it owns (accounts, request log,
faults, settings), and the routing of every request to the account API, the upload endpoint,
the pages or the control API, with a queued fault played in place of the normal reply."""

from __future__ import annotations

import dataclasses
import functools
import json
import sys
import traceback
from typing import Callable, Optional

from .account_api import AccountApi
from .accounts import AccountStore, StateFile
from .console import redact_fields, redact_query
from .control import CONTROL_PREFIX, ControlApi
from .faults import FAULT_ACTIONS, Fault, FaultContext, FaultQueue, ReleaseGate
from .pages import Pages
from .request_log import RequestLog
from .settings import Settings
from .submit import SubmitApi
from .wire import (METHOD_NOT_ALLOWED, QUIET_ERRORS, HttpError, Reply, Request, Wire,
                   error_reply, json_reply)

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 47615
DEFAULT_API_PREFIX = "/api"
DEFAULT_LATEST_VERSION = "1.2.8"

# The demo account is for people trying the default build by hand; its password is fixed and
# documented on purpose (this service holds no real accounts).
DEMO_USERNAME = "demo"
DEMO_EMAIL = "demo@example.test"
DEMO_PASSWORD = "yelt-demo-1000"
DEMO_CREDITS = 1000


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
        self.submit = SubmitApi(self)
        self.api_routes.update(self.submit.routes())
        if self.control is not None:
            self.control.add_routes(self.submit.control_routes())
        # Web pages register here: (method, path) -> handler(request) -> Reply.
        self.page_routes: dict[tuple[str, str], Callable[[Request], Reply]] = {}
        self.page_routes.update(Pages(self).routes())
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
