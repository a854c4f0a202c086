#!/usr/bin/python3
"""A sender peer of the server's listening port.

It pushes values the way senders do: framed (or unframed) JSON "sender data", the
legacy one-value text "host:key:value" and the legacy XML record with Base64 elements.
One request per connection; the reply is read until the server closes.

Command line (one value):
    python3 tests/e2e/peers/sender.py --port 10051 --host H --key K --value V
prints the server's reply, e.g.
    {"response":"success","info":"processed: 1; failed: 0; total: 1; seconds spent: 0.000123"}
"""

import argparse
import base64
import json
import socket
import struct
import sys

HEADER = b"VRLD\x01"


def frame(data):
    """The framed form of bytes: "VRLD", 0x01, 8-byte little-endian length, data."""
    return HEADER + struct.pack("<Q", len(data)) + data


def unframe(reply):
    """The data of a framed reply (an unframed reply is returned as it is)."""
    if reply.startswith(HEADER) and len(reply) >= 13:
        (length,) = struct.unpack("<Q", reply[5:13])
        return reply[13:13 + length]
    return reply


def exchange(data, host="127.0.0.1", port=10051, timeout=30.0, shut_wr=False, source=None):
    """Sends bytes in one write on a new connection and returns all bytes the server
    sends until it closes the connection."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        if source:
            s.bind((source, 0))
        s.connect((host, port))
        s.sendall(data)
        if shut_wr:
            s.shutdown(socket.SHUT_WR)
        reply = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            reply += chunk
        return reply


def record(host, key, value=None, clock=None, ns=None, **extra):
    """One value record of "data"; extra tags (lastlogsize, state, ...) pass through."""
    r = {"host": host, "key": key}
    if value is not None:
        r["value"] = value
    if clock is not None:
        r["clock"] = clock
    if ns is not None:
        r["ns"] = ns
    r.update(extra)
    return r


def sender_message(records, clock=None, ns=None, request="sender data"):
    msg = {"request": request, "data": records}
    if clock is not None:
        msg["clock"] = clock
    if ns is not None:
        msg["ns"] = ns
    return json.dumps(msg, separators=(",", ":")).encode()


def send_values(records, port=10051, host="127.0.0.1", framed=True, clock=None, ns=None,
                request="sender data", timeout=30.0):
    """Sends "sender data" and returns the decoded JSON reply (None without one)."""
    data = sender_message(records, clock, ns, request)
    reply = exchange(frame(data) if framed else data, host, port, timeout)
    if not reply:
        return None
    return json.loads(unframe(reply).decode())


def legacy_text(host, key, value):
    return ("%s:%s:%s" % (host, key, value)).encode()


def legacy_xml(host, key, value, **extra):
    def b64(v):
        return base64.b64encode(str(v).encode()).decode()
    parts = ["<req>", "<host>%s</host>" % b64(host), "<key>%s</key>" % b64(key),
             "<data>%s</data>" % b64(value)]
    for tag in ("lastlogsize", "timestamp", "source", "severity"):
        if tag in extra:
            parts.append("<%s>%s</%s>" % (tag, b64(extra[tag]), tag))
    parts.append("</req>")
    return "".join(parts).encode()


def summary(reply):
    """processed, failed, total of a sender reply's "info"."""
    info = reply["info"]
    fields = dict(part.split(": ") for part in info.split("; "))
    return int(fields["processed"]), int(fields["failed"]), int(fields["total"])


def main():
    ap = argparse.ArgumentParser(description="Push one value to the server's listening port.")
    ap.add_argument("--server", default="127.0.0.1", help="server address (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=10051)
    ap.add_argument("--host", required=True, help="host name as configured in the server")
    ap.add_argument("--key", required=True, help="item key of a trapper item of the host")
    ap.add_argument("--value", required=True)
    ap.add_argument("--clock", type=int, help="time stamp of the value (seconds)")
    ap.add_argument("--ns", type=int, help="nanoseconds of the time stamp")
    ap.add_argument("--legacy", choices=("text", "xml"), help="send in a legacy one-value form")
    ap.add_argument("--unframed", action="store_true", help="send the JSON without the frame header")
    args = ap.parse_args()

    if args.legacy:
        data = legacy_text(args.host, args.key, args.value) if args.legacy == "text" else \
            legacy_xml(args.host, args.key, args.value)
        reply = exchange(data, args.server, args.port)
        print(reply.decode(errors="replace"))
        return 0 if reply == b"OK" else 1

    # the message carries no clock of its own, so the server takes the value's time as given
    reply = send_values([record(args.host, args.key, args.value, args.clock, args.ns)], args.port, args.server,
                        not args.unframed)
    if reply is None:
        print("no reply", file=sys.stderr)
        return 1
    print(json.dumps(reply, separators=(",", ":")))
    return 0 if reply.get("response") == "success" and summary(reply)[0] == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
