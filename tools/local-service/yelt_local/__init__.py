"""The Yelt local service: the processing service and the web site the plug-in talks to, on a
loopback HTTP/1.1 server, for the tests and the default build. Standard library only.

Modules, from the socket inward:
  command_line  the arguments and start-up lines of yelt_service.py
  server        the threaded HTTP server, one request per connection
  wire          HTTP framing: requests, replies, bodies, the raw connection
  service       the running service: its parts and the routing of each request
  account_api   login, info and paylink
  submit        the upload endpoint; audio holds its WAV files and the conversion
  pages         the web pages the plug-in's web views show
  accounts      users, tokens, balances, payment sessions and reset codes, and their JSON file
  faults        the misbehaviours tests queue, played on the raw connection
  control       the tests' control API; request_log and settings hold what it reads and changes
  console       the stdout lines, with secrets redacted
  voices        the voices offered
"""
