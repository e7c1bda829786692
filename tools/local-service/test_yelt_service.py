"""Self-tests of the Yelt local service.

Run from the repository root:
    python3 -m unittest discover -s tools/local-service -p 'test_*.py'

Most tests run the server in-process on a free loopback port and talk to it over real sockets;
a few start it as a child process to check the command line contract.
"""

import base64
import contextlib
import hashlib
import http.client
import io
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from yelt_local import accounts, command_line, faults, server, service, wire  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "yelt_service.py")
HOST = "127.0.0.1"
FORM_TYPE = "application/x-www-form-urlencoded"
TOKEN_PATTERN = re.compile(r"^[A-Za-z0-9_-]{43}$")
MODELS = ["Neutral", "My Voice", "Bright", "Warm"]


# --------------------------------------------------------------------------------------------
# Fixtures
# --------------------------------------------------------------------------------------------

class ListConsole:
    def __init__(self):
        self.lines = []

    def line_now(self, text):
        self.lines.append(text)

    line = line_now


class InProcessService:
    def __init__(self, **config):
        self.console = ListConsole()
        config = service.ServiceConfig(host=HOST, port=0, **config)
        self.server, self.service = server.start_server(config, self.console)
        self.port = self.server.server_port
        self._thread = threading.Thread(target=self.server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    def stop(self):
        self.service.shutdown()
        self.server.shutdown()
        self.server.server_close()


def juce_json(payload) -> bytes:
    """The plug-in writes multi-line JSON with non-ASCII characters unescaped."""
    return json.dumps(payload, indent=2, ensure_ascii=False).encode("utf-8")


def call(port, method, path, body=b"", content_type=FORM_TYPE, headers=None, timeout=5):
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        all_headers = {"Content-Type": content_type} if body or method == "POST" else {}
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        return response.status, response.headers, response.read()
    finally:
        connection.close()


def raw_request(method, path, body=b"", headers=()):
    lines = [f"{method} {path} HTTP/1.1", f"Host: {HOST}"]
    lines += [f"{name}: {value}" for name, value in headers]
    if not any(name.lower() in ("content-length", "transfer-encoding") for name, _ in headers):
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def raw_exchange(port, data, timeout=5):
    with socket.create_connection((HOST, port), timeout=timeout) as sock:
        sock.sendall(data)
        return read_to_end(sock)


def read_to_end(sock):
    chunks = []
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def split_reply(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def decode_chunked(body):
    out = b""
    while True:
        size_line, _, body = body.partition(b"\r\n")
        size = int(size_line, 16)
        if size == 0:
            return out
        out, body = out + body[:size], body[size + 2:]


def wait_until(condition, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("condition not met in time")


class ServiceTestCase(unittest.TestCase):
    """One in-process service per test class, reset before every test."""

    config = {"enable_control": True}

    @classmethod
    def setUpClass(cls):
        cls.running = InProcessService(**cls.config)
        cls.port = cls.running.port
        cls.service = cls.running.service

    @classmethod
    def tearDownClass(cls):
        cls.running.stop()

    def setUp(self):
        self.service.reset()
        self.running.console.lines.clear()

    def post_json(self, path, payload, **kwargs):
        status, headers, body = call(self.port, "POST", path, juce_json(payload), **kwargs)
        return status, headers, json.loads(body)

    def control(self, method, path, payload=None):
        body = json.dumps(payload).encode() if payload is not None else b""
        status, _, reply = call(self.port, method, "/_control" + path, body, "application/json")
        return status, json.loads(reply)

    def add_user(self, username="alice", email="alice@example.test", password="secret-pass",
                 credits=100):
        status, reply = self.control("POST", "/users", {"username": username, "email": email,
                                                        "password": password, "credits": credits})
        self.assertEqual(200, status, reply)
        return reply["token"]

    def add_fault(self, action, **fields):
        status, reply = self.control("POST", "/fault", {"action": action, **fields})
        self.assertEqual(200, status, reply)

    def login(self, username, password):
        return self.post_json("/api/login", {"username": username, "password": password,
                                             "plugin_version": "1.2.8", "os": "Linux"})

    def info(self, username, token):
        return self.post_json("/api/info", {"username": username, "access_token": token,
                                            "plugin_version": "1.2.8", "os": "Linux"})

    def paylink(self, username, token, in_webview=True):
        return self.post_json("/api/user/paylink", {
            "username": username, "access_token": token, "plugin_version": "1.2.8",
            "os": "Linux", "in_webview": in_webview, "daw": "Ardour (VST3)"})

    def log_entries(self, since=0):
        status, reply = self.control("GET", f"/log?since={since}")
        self.assertEqual(200, status)
        return reply["entries"]


# --------------------------------------------------------------------------------------------
# Command line and process lifecycle
# --------------------------------------------------------------------------------------------

def start_process(*args):
    process = subprocess.Popen([sys.executable, SCRIPT, "--host", HOST, "--port", "0", *args],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    return process


def read_line(process, timeout=5):
    """Reads one stdout line byte by byte, so no later line is swallowed by a buffer."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
        byte = process.stdout.read(1) if ready else b""
        if not byte:
            process.kill()
            raise AssertionError(f"no complete line from the service in time: {line!r}")
        line += byte
    return line.decode("utf-8").rstrip("\n")


def stop_process(test, process):
    process.send_signal(signal.SIGTERM)
    try:
        test.assertEqual(0, process.wait(timeout=5))
    finally:
        if process.poll() is None:
            process.kill()
        process.stdout.close()
        process.stderr.close()


class CommandLineTests(unittest.TestCase):

    def test_start_up_lines_demo_login_sigterm_and_state_across_restarts(self):
        with tempfile.TemporaryDirectory() as folder:
            state = os.path.join(folder, "state.json")
            process = start_process("--seed-demo", "--state", state)
            listening = read_line(process)
            match = re.fullmatch(r"YELT-SERVICE LISTENING http://127\.0\.0\.1:(\d+)", listening)
            self.assertIsNotNone(match, listening)
            demo_line = read_line(process)
            self.assertRegex(demo_line, r"^YELT-SERVICE DEMO USER demo PASSWORD \S+$")
            password = demo_line.split()[-1]
            port = int(match.group(1))

            status, _, body = call(port, "POST", "/api/login", juce_json(
                {"username": "demo@example.test", "password": password,
                 "plugin_version": "1.2.8", "os": "Linux"}))
            self.assertEqual(200, status, body)
            token = json.loads(body)["access_token"]

            started = time.monotonic()
            stop_process(self, process)
            self.assertLess(time.monotonic() - started, 3)
            with open(state, encoding="utf-8") as handle:
                self.assertNotIn(password, handle.read())

            process = start_process("--state", state)
            port = int(read_line(process).rsplit(":", 1)[1])
            status, _, body = call(port, "POST", "/api/info", juce_json(
                {"username": "demo", "access_token": token, "plugin_version": "1.2.8",
                 "os": "Linux"}))
            stop_process(self, process)
            self.assertEqual(200, status, body)
            self.assertEqual(1000, json.loads(body)["balance"])

    def test_only_ipv4_loopback_hosts_are_accepted(self):
        for host in ("127.0.0.1", "127.1.2.3"):
            self.assertEqual(host, command_line.check_loopback_host(host))
        for host in ("0.0.0.0", "192.168.1.10", "8.8.8.8", "::1", "::", "localhost", ""):
            with self.subTest(host=host), self.assertRaises(Exception):
                command_line.check_loopback_host(host)

        process = subprocess.run([sys.executable, SCRIPT, "--host", "0.0.0.0", "--port", "0"],
                                 capture_output=True, timeout=10)
        self.assertEqual(2, process.returncode)
        self.assertEqual(b"", process.stdout)
        self.assertIn(b"loopback", process.stderr)


# --------------------------------------------------------------------------------------------
# General HTTP behaviour
# --------------------------------------------------------------------------------------------

class HttpBehaviourTests(ServiceTestCase):

    def assert_json_error(self, status, headers, body, expected_status, message=None):
        self.assertEqual(expected_status, status, body)
        self.assertEqual("application/json", headers["content-type"])
        self.assertEqual(str(len(body)), headers["content-length"])
        self.assertEqual("close", headers["connection"])
        reply = json.loads(body)
        self.assertEqual("error", reply["status"])
        self.assertIsInstance(reply["message"], str)
        self.assertTrue(reply["message"])
        if message is not None:
            self.assertEqual(message, reply["message"])

    def test_get_probe_of_every_api_path_gets_405_json(self):
        for path in ("/api/login", "/api/info", "/api/user/paylink"):
            with self.subTest(path=path):
                status, headers, body = split_reply(raw_exchange(self.port,
                                                                 raw_request("GET", path)))
                self.assert_json_error(status, headers, body, 405, "Method not allowed.")
                self.assertEqual("POST", headers["allow"])

    def test_base_path_answers_get_and_post(self):
        for method in ("GET", "POST"):
            with self.subTest(method=method):
                status, headers, body = split_reply(raw_exchange(
                    self.port, raw_request(method, "/api", headers=[("Content-Type", FORM_TYPE)]
                                           if method == "POST" else ())))
                self.assertEqual(200, status)
                self.assertEqual("application/json", headers["content-type"])
                self.assertEqual("close", headers["connection"])
                self.assertEqual({"status": "ok"}, json.loads(body))

    def test_every_refusal_is_a_json_error(self):
        cases = [
            ("unknown API path", raw_request("POST", "/api/nothing"), 404),
            ("unknown page", raw_request("GET", "/nothing"), 404),
            ("bad request line", b"NONSENSE\r\n\r\n", 400),
            ("unsupported method", raw_request("BREW", "/api"), 501),
            ("bad Content-Length", raw_request("POST", "/api/login",
                                               headers=[("Content-Length", "12x")]), 400),
            ("oversized body", raw_request("POST", "/api/login",
                                           headers=[("Content-Length", str(300 * 2 ** 20))]), 413),
            ("broken chunking", raw_request("POST", "/api/login", b"zz\r\n",
                                            headers=[("Transfer-Encoding", "chunked")]), 400),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                self.assert_json_error(*split_reply(raw_exchange(self.port, data)), expected)

    def test_expect_100_continue(self):
        self.add_user("alice", password="pw-alice")
        body = juce_json({"username": "alice", "password": "pw-alice",
                          "plugin_version": "1.2.8", "os": "Linux"})
        head = raw_request("POST", "/api/login", headers=[
            ("Content-Type", FORM_TYPE), ("Content-Length", str(len(body))),
            ("Expect", "100-continue")])
        with socket.create_connection((HOST, self.port), timeout=5) as sock:
            sock.sendall(head)
            self.assertEqual(b"HTTP/1.1 100 Continue\r\n\r\n", sock.recv(25))
            sock.sendall(body)
            status, _, reply = split_reply(read_to_end(sock))
        self.assertEqual(200, status)
        self.assertEqual("success", json.loads(reply)["status"])

        oversized = raw_request("POST", "/api/login", headers=[
            ("Content-Length", str(wire.MAX_BODY_BYTES + 1)), ("Expect", "100-continue")])
        status, _, _ = split_reply(raw_exchange(self.port, oversized))
        self.assertEqual(413, status)

    def test_chunked_request_body(self):
        self.add_user("alice", password="pw-alice")
        body = juce_json({"username": "alice", "password": "pw-alice",
                          "plugin_version": "1.2.8", "os": "Linux"})
        chunked = b"".join(b"%x;ext=1\r\n%s\r\n" % (len(body[i:i + 7]), body[i:i + 7])
                           for i in range(0, len(body), 7)) + b"0\r\nX-Trailer: 1\r\n\r\n"
        data = raw_request("POST", "/api/login", chunked,
                           headers=[("Content-Type", FORM_TYPE), ("Transfer-Encoding", "chunked")])
        status, _, reply = split_reply(raw_exchange(self.port, data))
        self.assertEqual(200, status, reply)
        self.assertEqual(hashlib.sha256(body).hexdigest(), self.log_entries()[-1]["body_sha256"])

    def test_clients_leaving_early_are_ignored_quietly(self):
        captured = io.StringIO()
        with contextlib.redirect_stderr(captured):
            with socket.create_connection((HOST, self.port)) as sock:  # the probe's habit
                sock.sendall(raw_request("GET", "/api/login"))
            with socket.create_connection((HOST, self.port)) as sock:  # body cut short
                sock.sendall(raw_request("POST", "/api/login", b"{",
                                         headers=[("Content-Length", "100")]))
            with socket.create_connection((HOST, self.port)) as sock:  # leaves mid-reply
                self.add_fault({"kind": "slow", "bytes_per_second": 10})
                sock.sendall(raw_request("POST", "/api"))
                sock.recv(1)
            status, _, _ = call(self.port, "POST", "/api")
            slow = wait_until(lambda: [e for e in self.log_entries() if e["fault"]
                                       and e["fault"].get("outcome") == "client closed"])[0]
        self.assertEqual(200, status)
        self.assertLess(slow["fault"]["sent_bytes"], len(b'{"status": "ok"}'))
        self.assertEqual("", captured.getvalue())


# --------------------------------------------------------------------------------------------
# Account endpoints
# --------------------------------------------------------------------------------------------

class AccountEndpointTests(ServiceTestCase):
    NAME = "Jörg Müller-李"
    EMAIL = "jörg@example.test"
    # Characters a form decoder would change: '+', '%21', '&' and '='.
    PASSWORD = "pä ss+wört%21&x=1"

    def test_login_by_name_or_email_with_non_ascii_credentials(self):
        self.add_user(self.NAME, self.EMAIL, self.PASSWORD)
        tokens = set()
        for login_name in (self.NAME, self.EMAIL):
            with self.subTest(login_name=login_name):
                status, headers, reply = self.login(login_name, self.PASSWORD)
                self.assertEqual(200, status, reply)
                self.assertEqual("application/json", headers["Content-Type"])
                self.assertEqual("success", reply["status"])
                self.assertRegex(reply["access_token"], TOKEN_PATTERN)
                self.assertRegex(reply["uid"], r"^u-\d{6}$")
                self.assertEqual(MODELS, reply["available_models"])
                tokens.add(reply["access_token"])
        self.assertEqual(2, len(tokens))

    def test_login_refusals(self):
        self.add_user(self.NAME, self.EMAIL, self.PASSWORD)
        cases = {
            "wrong password": (self.NAME, self.PASSWORD + "x"),
            "unknown user": ("nobody", self.PASSWORD),
            "name in other case": (self.NAME.upper(), self.PASSWORD),
            "password in decomposed form": (self.NAME, self.PASSWORD.replace("ä", "a\u0308")),
            "form-decoded password": (self.NAME, urllib.parse.unquote_plus(self.PASSWORD)),
        }
        for case, (name, password) in cases.items():
            with self.subTest(case):
                status, _, reply = self.login(name, password)
                self.assertEqual(401, status)
                self.assertEqual({"status": "error", "message": "Invalid username or password."},
                                 reply)

    def test_malformed_requests_get_400(self):
        token = self.add_user("alice")
        login = {"username": "alice", "password": "secret-pass", "plugin_version": "1.2.8",
                 "os": "Linux"}
        session = {"username": "alice", "access_token": token, "plugin_version": "1.2.8",
                   "os": "Linux"}
        paylink = dict(session, in_webview=True, daw="Ardour (VST3)")
        cases = [
            ("/api/login", b"username=alice&password=secret-pass"),
            ("/api/login", b""),
            ("/api/login", b"[1, 2]"),
            ("/api/login", b'{"username": "alice", "password": "\xff\xfe"}'),
            ("/api/login", juce_json({k: v for k, v in login.items() if k != "password"})),
            ("/api/login", juce_json(dict(login, password=12345))),
            ("/api/info", juce_json({k: v for k, v in session.items() if k != "access_token"})),
            ("/api/info", juce_json(dict(session, username=None))),
            ("/api/user/paylink", juce_json(dict(paylink, in_webview="true"))),
            ("/api/user/paylink", juce_json({k: v for k, v in paylink.items()
                                             if k != "in_webview"})),
        ]
        for path, body in cases:
            with self.subTest(path=path, body=body[:60]):
                status, _, reply = call(self.port, "POST", path, body)
                self.assertEqual(400, status, reply)
                self.assertEqual({"status": "error", "message": "Malformed request."},
                                 json.loads(reply))

    def test_info_reports_integer_balance_for_name_or_email(self):
        token = self.add_user("alice", "alice@example.test", credits=1234)
        for username in ("alice", "alice@example.test"):
            with self.subTest(username=username):
                status, _, body = call(self.port, "POST", "/api/info", juce_json(
                    {"username": username, "access_token": token, "plugin_version": "1.2.8",
                     "os": "Linux"}))
                self.assertEqual(200, status)
                self.assertRegex(body.decode(), r'"balance": 1234[,}]')
                self.assertEqual(MODELS, json.loads(body)["available_models"])
        self.assertEqual(200, self.control("POST", "/users/alice", {"credits": 7})[0])
        self.assertEqual(7, self.info("alice", token)[2]["balance"])

    def test_info_and_paylink_refuse_invalid_sessions(self):
        alice = self.add_user("alice", "alice@example.test")
        bob = self.add_user("bob", "bob@example.test")
        cases = {"unknown token": ("alice", "x" * 43), "another user's token": ("alice", bob),
                 "empty token": ("alice", ""), "unknown user": ("carol", alice)}
        for case, (username, token) in cases.items():
            for request in (self.info, self.paylink):
                with self.subTest(case, endpoint=request.__name__):
                    status, _, reply = request(username, token)
                    self.assertEqual(401, status)
                    self.assertEqual({"status": "error", "message": "Invalid session."}, reply)

    def test_paylink_is_a_one_time_link_on_the_web_site(self):
        token = self.add_user("alice")
        links = []
        for _ in range(2):
            status, _, reply = self.paylink("alice", token)
            self.assertEqual(200, status, reply)
            self.assertEqual("success", reply["status"])
            links.append(reply["paylink"])
        for link in links:
            match = re.fullmatch(rf"http://127\.0\.0\.1:{self.port}/pay\?s=([A-Za-z0-9_-]+)", link)
            self.assertIsNotNone(match, link)
            self.assertEqual(link, urllib.parse.unquote_plus(link))
            self.assertEqual("alice", self.service.accounts.pay_session_owner(match.group(1)))
        self.assertNotEqual(links[0], links[1])
        self.assertIsNone(self.service.accounts.pay_session_owner(
            links[0].rsplit("=", 1)[1], now=time.time() + accounts.PAY_SESSION_SECONDS + 1))

        override = "https://pay.example.test/checkout?id=1"
        self.assertEqual(200, self.control("POST", "/settings", {"paylink": override})[0])
        self.assertEqual(override, self.paylink("alice", token)[2]["paylink"])


# --------------------------------------------------------------------------------------------
# Control API, request log and stdout
# --------------------------------------------------------------------------------------------

class ControlApiTests(ServiceTestCase):
    config = {"enable_control": True, "seed_demo": True}

    def test_users_are_created_read_and_updated(self):
        name = "Zoë"
        status, reply = self.control("POST", "/users", {
            "username": name, "email": "zoe@example.test", "password": "pw", "credits": 50,
            "token": "fixed-token"})
        self.assertEqual((200, "fixed-token"), (status, reply["token"]))
        self.assertEqual(200, self.info(name, "fixed-token")[0])
        status, reply = self.control("GET", "/users/" + urllib.parse.quote(name))
        self.assertEqual((200, 50), (status, reply["credits"]))

        refusals = [
            ({"username": name, "email": "other@example.test", "password": "pw"}, 409),
            ({"username": "other", "email": "zoe@example.test", "password": "pw"}, 409),
            ({"username": "x", "email": "x@example.test", "password": "pw", "credits": -1}, 400),
            ({"username": "x", "email": "x@example.test", "password": "pw", "credits": 1.5}, 400),
            ({"username": "x", "email": "x@example.test"}, 400),
        ]
        for fields, expected in refusals:
            with self.subTest(fields=fields):
                status, reply = self.control("POST", "/users", fields)
                self.assertEqual((expected, "error"), (status, reply["status"]))
        self.assertEqual(404, self.control("GET", "/users/nobody")[0])

    def test_log_records_requests_and_marks_probes(self):
        call(self.port, "GET", "/api/login")
        body = juce_json({"username": "demo", "password": service.DEMO_PASSWORD,
                          "plugin_version": "1.2.8", "os": "Linux"})
        self.assertEqual(200, call(self.port, "POST", "/api/login?x=1", body)[0])
        self.control("GET", "/users/demo")  # control requests stay out of the log

        probe, login = self.log_entries()
        self.assertEqual((True, "GET", 405), (probe["probe"], probe["method"],
                                              probe["reply_status"]))
        self.assertFalse(login["probe"])
        self.assertEqual(("/api/login", "x=1", 200), (login["path"], login["query"],
                                                      login["reply_status"]))
        self.assertEqual(len(body), login["body_size"])
        self.assertEqual(hashlib.sha256(body).hexdigest(), login["body_sha256"])
        self.assertEqual(body.decode(), login["body_text"])
        self.assertIn(["Content-Type", FORM_TYPE], login["headers"])
        self.assertEqual("demo", login["summary"]["json"]["username"])
        self.assertEqual([login], self.log_entries(since=login["seq"]))

    def test_stdout_lines_redact_passwords_and_tokens(self):
        status, _, reply = self.login("demo", service.DEMO_PASSWORD)
        self.info("demo", reply["access_token"])
        call(self.port, "GET", "/library-v2?q=" + reply["access_token"] + "&c=abc")
        # A request's line is printed after its reply has gone out.
        wait_until(lambda: len(self.running.console.lines) >= 3)
        printed = "\n".join(self.running.console.lines)
        self.assertEqual(3, len(self.running.console.lines), printed)
        self.assertNotIn(service.DEMO_PASSWORD, printed)
        self.assertNotIn(reply["access_token"], printed)
        self.assertIn("<redacted>", printed)

    def test_reset_clears_everything_and_reseeds_the_demo_user(self):
        self.add_user("alice")
        self.control("POST", "/users/demo", {"credits": 1})
        self.add_fault({"kind": "close"})
        self.control("POST", "/settings", {"output_gain_db": -6, "latest_version": "1.3.0"})
        call(self.port, "GET", "/api/info")

        self.assertEqual(200, self.control("POST", "/reset")[0])
        self.assertEqual(404, self.control("GET", "/users/alice")[0])
        self.assertEqual(service.DEMO_CREDITS, self.control("GET", "/users/demo")[1]["credits"])
        self.assertEqual([], self.control("GET", "/fault")[1]["faults"])
        self.assertEqual([], self.log_entries())
        self.assertEqual({"latest_version": "1.2.8", "output_gain_db": 0.0, "paylink": None,
                          "reply_unconverted": False},
                         self.control("GET", "/settings")[1]["settings"])
        self.assertEqual(200, self.login("demo", service.DEMO_PASSWORD)[0])

    def test_settings_are_stored_and_validated(self):
        status, reply = self.control("POST", "/settings", {"output_gain_db": -6,
                                                           "latest_version": "1.3.0"})
        self.assertEqual(200, status)
        self.assertEqual((-6.0, "1.3.0"), (reply["settings"]["output_gain_db"],
                                           reply["settings"]["latest_version"]))
        for bad in ({"volume": 1}, {"output_gain_db": "loud"}, {"latest_version": "new"},
                    {"paylink": 5}):
            with self.subTest(bad=bad):
                self.assertEqual(400, self.control("POST", "/settings", bad)[0])


class ControlDisabledTests(ServiceTestCase):
    config = {}

    def setUp(self):
        self.service.reset()

    def test_control_api_is_absent_without_the_flag(self):
        for method, path in (("POST", "/_control/reset"), ("POST", "/_control/fault"),
                             ("GET", "/_control/log")):
            with self.subTest(path=path):
                self.assertEqual(404, call(self.port, method, path, b"{}")[0])


# --------------------------------------------------------------------------------------------
# Fault injection
# --------------------------------------------------------------------------------------------

class FaultTests(ServiceTestCase):
    NORMAL = b'{"status": "ok"}'

    def post_raw(self, path="/api", timeout=5):
        return raw_exchange(self.port, raw_request("POST", path), timeout)

    def reply_fault(self, status, **fields):
        self.add_fault({"kind": "reply", "status": status, "body": ""}, **fields)

    def test_matching_defaults_to_post_counts_uses_and_queues_in_order(self):
        self.reply_fault(500, times=2, match={"path": "/api"})
        self.reply_fault(502)
        self.reply_fault(404, match={"method": "GET", "path": "/api/login"})
        self.assertEqual(200, call(self.port, "GET", "/api")[0])  # a GET probe stays untouched
        statuses = [call(self.port, "POST", "/api")[0] for _ in range(4)]
        self.assertEqual([500, 500, 502, 200], statuses)
        self.assertEqual(404, call(self.port, "GET", "/api/login")[0])
        self.assertEqual(405, call(self.port, "GET", "/api/login")[0])

    def test_close_sends_nothing(self):
        self.add_fault({"kind": "close"})
        self.assertEqual(b"", self.post_raw())
        self.assertEqual("close", self.log_entries()[-1]["fault"]["kind"])

    def test_reply_sends_status_type_body_and_headers_as_given(self):
        cases = [
            ({"status": 502, "content_type": "text/html", "body": "<h1>Bad</h1>",
              "headers": {"X-Extra": "1"}}, 502, "text/html", b"<h1>Bad</h1>", {"x-extra": "1"}),
            ({"status": 200, "content_type": "APPLICATION/OCTET-STREAM; x",
              "body_b64": base64.b64encode(b"\x00\xff").decode()},
             200, "APPLICATION/OCTET-STREAM; x", b"\x00\xff", {}),
            ({"status": 200, "content_type": None, "body": ""}, 200, None, b"", {}),
            ({"status": 200, "body": "{}", "headers": [["Content-Length", "999"]]},
             200, "application/json", b"{}", {"content-length": "999"}),
        ]
        for action, status, content_type, body, extra in cases:
            with self.subTest(action=action):
                self.add_fault(dict(action, kind="reply"))
                got_status, headers, got_body = split_reply(self.post_raw())
                self.assertEqual((status, content_type, body),
                                 (got_status, headers.get("content-type"), got_body))
                expected = dict({"content-length": str(len(body)), "connection": "close"}, **extra)
                self.assertEqual(expected, {k: headers.get(k) for k in expected})

    def test_truncate_announces_the_full_length_then_closes(self):
        self.add_fault({"kind": "truncate", "fraction": 0.5})
        status, headers, body = split_reply(self.post_raw())
        self.assertEqual((200, str(len(self.NORMAL))), (status, headers["content-length"]))
        self.assertEqual(self.NORMAL[:len(self.NORMAL) // 2], body)

    def test_chunked_reply_has_no_length(self):
        self.add_fault({"kind": "chunked", "chunk_size": 5})
        status, headers, body = split_reply(self.post_raw())
        self.assertEqual(200, status)
        self.assertEqual("chunked", headers["transfer-encoding"])
        self.assertNotIn("content-length", headers)
        self.assertGreater(body.count(b"\r\n"), 4)
        self.assertEqual(self.NORMAL, decode_chunked(body))

    def test_redirect(self):
        for code in (301, 302, 307):
            with self.subTest(code=code):
                self.add_fault({"kind": "redirect", "status": code,
                                "location": "http://127.0.0.1:1/elsewhere"})
                status, headers, _ = call(self.port, "POST", "/api/login", b"{}")
                self.assertEqual(code, status)
                self.assertEqual("http://127.0.0.1:1/elsewhere", headers["Location"])

    def test_hang_ends_on_reset_or_after_max_seconds(self):
        self.add_fault({"kind": "hang", "max_seconds": 0.3})
        started = time.monotonic()
        self.assertEqual(b"", self.post_raw())
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

        # The first hang's log entry would otherwise satisfy the wait below at once, and the reset
        # could then come before the second request and drop its fault.
        self.control("POST", "/reset")
        self.add_fault({"kind": "hang", "max_seconds": 60})
        result = {}

        def hanging_client():
            started = time.monotonic()
            result["reply"] = self.post_raw(timeout=10)
            result["seconds"] = time.monotonic() - started

        client = threading.Thread(target=hanging_client)
        client.start()
        wait_until(lambda: any(e["fault"] for e in self.log_entries()))
        self.control("POST", "/reset")
        client.join(10)
        self.assertEqual(b"", result["reply"])
        self.assertLess(result["seconds"], 5)

    def test_delay_and_slow_answer_normally_after_waiting(self):
        cases = [({"kind": "delay", "ms": 300}, 0.3),
                 # 16 bytes at 40 B/s leave in 4 pieces, 0.1 s apart.
                 ({"kind": "slow", "header_delay_ms": 100, "bytes_per_second": 40}, 0.35)]
        for action, minimum_seconds in cases:
            with self.subTest(action=action):
                self.add_fault(action)
                started = time.monotonic()
                status, _, body = split_reply(self.post_raw())
                self.assertGreaterEqual(time.monotonic() - started, minimum_seconds)
                self.assertEqual((200, self.NORMAL), (status, body))

    def test_huge_streams_zeros_until_done_or_the_client_leaves(self):
        self.add_fault({"kind": "huge", "bytes": 100_000, "chunked": True})
        status, headers, body = call(self.port, "POST", "/api")
        self.assertEqual((200, "application/octet-stream"), (status, headers["Content-Type"]))
        self.assertEqual(bytes(100_000), body)

        self.add_fault({"kind": "huge"})
        with socket.create_connection((HOST, self.port), timeout=5) as sock:
            sock.sendall(raw_request("POST", "/api"))
            received = 0
            while received < 1_000_000:
                received += len(sock.recv(65536))
        entry = wait_until(lambda: [e for e in self.log_entries()
                                    if e["fault"].get("outcome") == "client closed"])[0]
        self.assertLess(entry["fault"]["sent_bytes"], faults.MAX_HUGE_BYTES)
        self.assertEqual(200, call(self.port, "POST", "/api")[0])

    def open_raw(self):
        sock = socket.create_connection((HOST, self.port), timeout=5)
        sock.sendall(raw_request("POST", "/api"))
        return sock

    def receive_until(self, sock, marker):
        received = b""
        while marker not in received:
            chunk = sock.recv(65536)
            self.assertNotEqual(b"", chunk, f"closed before {marker!r}: {received!r}")
            received += chunk
        return received

    def assert_silent(self, sock, seconds=0.3):
        ready, _, _ = select.select([sock], [], [], seconds)
        self.assertEqual([], ready, "nothing more arrives")

    def fault_outcome(self, outcome):
        return wait_until(lambda: [e["fault"] for e in self.log_entries()
                                   if e["fault"] and e["fault"].get("outcome") == outcome])[0]

    def test_endless_streams_chunks_until_the_client_leaves(self):
        self.add_fault({"kind": "endless", "chunk_size": 1000})
        with self.open_raw() as sock:
            received = self.receive_until(sock, b"\r\n\r\n")
            while len(received) < 3_000_000:
                chunk = sock.recv(65536)
                self.assertNotEqual(b"", chunk, "the stream never closes")
                received += chunk
        status, headers, body = split_reply(received)
        self.assertEqual((200, "chunked"), (status, headers["transfer-encoding"]))
        self.assertNotIn("content-length", headers)
        self.assertTrue(body.startswith(b"3e8\r\n" + bytes(1000) + b"\r\n3e8\r\n"))
        self.assertNotIn(b"\r\n0\r\n\r\n", body, "the body never ends")
        self.assertGreater(self.fault_outcome("client closed")["sent_bytes"], 2_000_000)
        self.assertEqual(200, call(self.port, "POST", "/api")[0])

    def test_stall_body_sends_the_whole_head_and_no_body(self):
        self.add_fault({"kind": "stall_body", "max_seconds": 60})
        with self.open_raw() as sock:
            head = self.receive_until(sock, b"\r\n\r\n")
            self.assert_silent(sock)
            self.control("POST", "/reset")
            rest = read_to_end(sock)
        status, headers, body = split_reply(head + rest)
        self.assertEqual((200, str(len(self.NORMAL))), (status, headers["content-length"]))
        self.assertEqual(b"", body)
        # Without a reset the hold ends after max_seconds.
        self.add_fault({"kind": "stall_body", "max_seconds": 0.3})
        self.assertEqual(b"", split_reply(self.post_raw())[2])
        self.assertEqual(0, self.fault_outcome("timed out")["sent_bytes"])

    def test_stall_head_never_ends_the_head(self):
        self.add_fault({"kind": "stall_head", "max_seconds": 60})
        with self.open_raw() as sock:
            received = self.receive_until(sock, b"Content-Type: application/json\r\n")
            self.assertTrue(received.startswith(b"HTTP/1.1 200 OK\r\n"))
            self.assert_silent(sock)
            self.control("POST", "/reset")
            received += read_to_end(sock)
        self.assertNotIn(b"\r\n\r\n", received)

        self.add_fault({"kind": "stall_head", "max_seconds": 0.3})
        self.assertNotIn(b"\r\n\r\n", self.post_raw())
        self.fault_outcome("timed out")

    def test_invalid_faults_are_refused(self):
        cases = [
            {"action": {"kind": "explode"}},
            {"action": {"kind": "hang", "max_seconds": 301}},
            {"action": {"kind": "truncate", "fraction": 1}},
            {"action": {"kind": "redirect", "status": 200, "location": "/x"}},
            {"action": {"kind": "redirect", "status": 302}},
            {"action": {"kind": "reply", "body": "a", "body_b64": "YQ=="}},
            {"action": {"kind": "reply", "headers": {"X": "a\r\nInjected: 1"}}},
            {"action": {"kind": "huge", "bytes": faults.MAX_HUGE_BYTES + 1}},
            {"action": {"kind": "endless", "chunk_size": 0}},
            {"action": {"kind": "stall_body", "max_seconds": 301}},
            {"action": {"kind": "stall_head", "max_seconds": -1}},
            {"action": {"kind": "close"}, "times": 0},
            {"action": {"kind": "close"}, "match": {"path": "api"}},
        ]
        for fields in cases:
            with self.subTest(fields=fields):
                status, reply = self.control("POST", "/fault", fields)
                self.assertEqual((400, "error"), (status, reply["status"]))
        self.assertEqual([], self.control("GET", "/fault")[1]["faults"])


# --------------------------------------------------------------------------------------------
# State file
# --------------------------------------------------------------------------------------------

class StateFileTests(unittest.TestCase):

    def test_accounts_tokens_and_pay_sessions_survive_a_reload(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "state.json")
            store = accounts.AccountStore(accounts.StateFile(path))
            store.create_user("Zoë", "zoe@example.test", "pässword", 42)
            token = store.issue_token("Zoë")
            session_id = store.create_pay_session("Zoë")

            reloaded = accounts.AccountStore(accounts.StateFile(path))
            self.assertIsNone(reloaded.load())
            self.assertEqual(42, reloaded.session_user("zoe@example.test", token).credits)
            self.assertIsNotNone(reloaded.authenticate("Zoë", "pässword"))
            self.assertIsNone(reloaded.authenticate("Zoë", "password"))
            self.assertEqual("Zoë", reloaded.pay_session_owner(session_id))
            self.assertEqual("u-000002", reloaded.create_user("b", "", "x", 0).uid)
            with open(path, encoding="utf-8") as handle:
                self.assertNotIn("pässword", handle.read())
            self.assertEqual(["state.json"], os.listdir(folder))

    def test_unreadable_state_file_is_set_aside(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "state.json")
            with open(path, "w") as handle:
                handle.write("{not json")
            store = accounts.AccountStore(accounts.StateFile(path))
            self.assertIn("moved to", store.load())
            self.assertTrue(os.path.exists(path + ".corrupt"))
            store.create_user("a", "", "x", 0)
            reloaded = accounts.AccountStore(accounts.StateFile(path))
            self.assertIsNone(reloaded.load())
            self.assertIsNotNone(reloaded.get_user("a"))


if __name__ == "__main__":
    unittest.main()
