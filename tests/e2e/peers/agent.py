#!/usr/bin/python3
"""An active-agent peer of the server's listening port.

It asks for its list of active checks (the JSON "active checks" request and the plain
"VRL_GET_ACTIVE_CHECKS" form of older agents) and pushes what it collected as "agent
data", log items with their log positions included.  One request per connection.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sender  # noqa: E402


def active_checks(host, port=10051, server="127.0.0.1", host_metadata=None, ip=None, agent_port=None,
                  timeout=30.0):
    """The decoded JSON reply of "active checks", None without a reply."""
    msg = {"request": "active checks", "host": host}
    if host_metadata is not None:
        msg["host_metadata"] = host_metadata
    if ip is not None:
        msg["ip"] = ip
    if agent_port is not None:
        msg["port"] = agent_port
    reply = sender.exchange(sender.frame(json.dumps(msg, separators=(",", ":")).encode()), server, port,
                            timeout)
    if not reply:
        return None
    return json.loads(sender.unframe(reply).decode())


def active_checks_raw(host, port=10051, server="127.0.0.1", **tags):
    """The reply bytes, frame included, of an "active checks" request."""
    msg = {"request": "active checks", "host": host}
    msg.update(tags)
    return sender.exchange(sender.frame(json.dumps(msg, separators=(",", ":")).encode()), server, port)


def active_checks_plain(host, port=10051, server="127.0.0.1"):
    """The plain form: the text reply, "" when the server closed without one."""
    data = b"VRL_GET_ACTIVE_CHECKS\n" + host.encode() + b"\n"
    return sender.exchange(data, server, port).decode(errors="replace")


def agent_data(records, port=10051, server="127.0.0.1", clock=None, ns=None):
    """Pushes "agent data"; records as sender.record (lastlogsize, mtime, source,
    severity, eventid, state as extra tags). Returns the decoded reply."""
    return sender.send_values(records, port, server, True, clock, ns, "agent data")


if __name__ == "__main__":
    import argparse

    ap = argparse.ArgumentParser(description="Ask the server for a host's active checks.")
    ap.add_argument("--server", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=10051)
    ap.add_argument("--host", required=True)
    ap.add_argument("--metadata")
    ap.add_argument("--plain", action="store_true")
    args = ap.parse_args()
    if args.plain:
        print(active_checks_plain(args.host, args.port, args.server), end="")
    else:
        print(json.dumps(active_checks(args.host, args.port, args.server, args.metadata),
                         separators=(",", ":")))
