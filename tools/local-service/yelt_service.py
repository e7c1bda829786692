#!/usr/bin/env python3
"""Yelt local service: the processing-service API on a loopback HTTP/1.1 server.

Test and demo infrastructure for the Yelt plug-in. It is a real HTTP server, so the plug-in's own
network code is exercised end to end, and it can misbehave on request (fault injection) so the
client's error paths can be driven from tests. Standard library only; the service itself is the
package yelt_local beside this file.

Start-up contract, relied on by the C++ tests:
  * the first stdout line is exactly "YELT-SERVICE LISTENING http://<host>:<port>";
  * with --seed-demo the next line is "YELT-SERVICE DEMO USER demo PASSWORD <password>".

Only a loopback IPv4 address is accepted as --host: this service must never be reachable from
another machine.
"""

import sys

from yelt_local.command_line import main

if __name__ == "__main__":
    sys.exit(main())
