"""The command line of yelt_service.py: its arguments, the start-up lines, and serving until
SIGTERM or SIGINT."""

from __future__ import annotations

import argparse
import ipaddress
import re
import signal
import sys
import threading

from .console import Console
from .control import CONTROL_PREFIX
from .server import YeltHTTPServer, start_server
from .service import (DEFAULT_API_PREFIX, DEFAULT_HOST, DEFAULT_LATEST_VERSION, DEFAULT_PORT,
                      DEMO_CREDITS, DEMO_PASSWORD, DEMO_USERNAME, ServiceConfig, YeltService)
from .settings import VERSION_PATTERN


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
