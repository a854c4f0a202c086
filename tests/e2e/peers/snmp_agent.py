#!/usr/bin/python3
"""A scripted SNMPv1/v2c agent on UDP for what a real agent never does.

Usage: snmp_agent.py SCENARIO_FILE [--log FILE] [--port N]

It binds 127.0.0.1 (a free port unless --port), prints "port N" on standard output and
answers GET, GETNEXT and GETBULK requests from the MIB of the scenario file, a JSON object
read again whenever the file changes:

  "mib": [[oid, type, value], ...]   types: int, str (text), hex (bytes as hex), oid, ip,
         counter, gauge, ticks, uint32, counter64, opaque_float, opaque_double,
         opaque_i64, opaque_u64, opaque_counter64, nosuchobject, nosuchinstance,
         endofmibview, raw ([tag, value hex])
  "community": only this community is answered (default: any)
  "max_vars": N and "over": "timeout" | "toobig"   requests of more than N variables
         are not answered, or answered tooBig
  "mode": "normal" | "silent" | "garbage" | "reqid" (another request id) |
         "mismatch" (each GET variable answered under its OID with ".9" appended) |
         "few" (one GET variable less) | "many" (one GET variable more) |
         "empty" (no variables in any answer) | "nonincreasing" (walks answer the
         requested OID again)

Every request is appended to the log file (default: none) as one JSON line:
{"pdu": "get"|"getnext"|"getbulk", "version": 0|1, "community": ..., "oids": [...],
"max_repetitions": n}.
"""

import json
import os
import socket
import struct
import sys

GET, GETNEXT, RESPONSE, GETBULK = 0xA0, 0xA1, 0xA2, 0xA5
NOSUCHOBJECT, NOSUCHINSTANCE, ENDOFMIBVIEW = 0x80, 0x81, 0x82
NOERROR, TOOBIG, NOSUCHNAME = 0, 1, 2


# ---- BER ----------------------------------------------------------------------------------

def enc_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, value):
    return bytes([tag]) + enc_len(len(value)) + value


def enc_int_bytes(n):
    """Two's complement, shortest form."""
    length = 1
    while True:
        try:
            return n.to_bytes(length, "big", signed=True)
        except OverflowError:
            length += 1


def enc_uint_bytes(n):
    b = n.to_bytes(max(1, (n.bit_length() + 7) // 8), "big")
    return b"\x00" + b if b[0] & 0x80 else b


def enc_oid(text):
    parts = [int(p) for p in text.strip(".").split(".")]
    out = bytearray([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def dec_oid(b):
    parts = [b[0] // 40, b[0] % 40]
    n = 0
    for c in b[1:]:
        n = (n << 7) | (c & 0x7F)
        if not c & 0x80:
            parts.append(n)
            n = 0
    return "." + ".".join(str(p) for p in parts)


def dec_tlv(b, pos):
    tag = b[pos]
    pos += 1
    n = b[pos]
    pos += 1
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[pos:pos + k], "big")
        pos += k
    return tag, b[pos:pos + n], pos + n


def dec_seq(b):
    out = []
    pos = 0
    while pos < len(b):
        tag, value, pos = dec_tlv(b, pos)
        out.append((tag, value))
    return out


def opaque(tag, value):
    return tlv(0x44, bytes([0x9F, tag]) + enc_len(len(value)) + value)


def enc_value(kind, value):
    if kind == "int":
        return tlv(0x02, enc_int_bytes(int(value)))
    if kind == "str":
        return tlv(0x04, value.encode())
    if kind == "hex":
        return tlv(0x04, bytes.fromhex(value))
    if kind == "oid":
        return tlv(0x06, enc_oid(value))
    if kind == "ip":
        return tlv(0x40, bytes(int(p) for p in value.split(".")))
    tags = {"counter": 0x41, "gauge": 0x42, "ticks": 0x43, "uint32": 0x47, "counter64": 0x46}
    if kind in tags:
        return tlv(tags[kind], enc_uint_bytes(int(value)))
    if kind == "opaque_float":
        return opaque(0x78, struct.pack(">f", float(value)))
    if kind == "opaque_double":
        return opaque(0x79, struct.pack(">d", float(value)))
    if kind == "opaque_i64":
        return opaque(0x7A, enc_int_bytes(int(value)))
    if kind == "opaque_u64":
        return opaque(0x7B, enc_uint_bytes(int(value)))
    if kind == "opaque_counter64":
        return opaque(0x76, enc_uint_bytes(int(value)))
    if kind == "nosuchobject":
        return tlv(NOSUCHOBJECT, b"")
    if kind == "nosuchinstance":
        return tlv(NOSUCHINSTANCE, b"")
    if kind == "endofmibview":
        return tlv(ENDOFMIBVIEW, b"")
    if kind == "raw":
        return tlv(value[0], bytes.fromhex(value[1]))
    raise ValueError(kind)


def oid_key(text):
    return tuple(int(p) for p in text.strip(".").split("."))


# ---- the agent ----------------------------------------------------------------------------

class Agent:
    def __init__(self, scenario, log, port):
        self.scenario_path = scenario
        self.scenario = {}
        self.mtime = None
        self.log = open(log, "a") if log else None
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.port = self.sock.getsockname()[1]

    def load(self):
        try:
            mtime = os.stat(self.scenario_path).st_mtime_ns
        except OSError:
            return
        if mtime == self.mtime:
            return
        with open(self.scenario_path) as f:
            text = f.read()
        try:
            scenario = json.loads(text)
        except ValueError:
            return  # written half: read again at the next request
        self.mtime = mtime
        self.scenario = scenario
        mib = [(oid_key(o), o, k, v) for o, k, v in scenario.get("mib", [])]
        self.mib = sorted(mib)
        self.by_oid = {m[0]: m for m in self.mib}

    def next_of(self, oid):
        key = oid_key(oid)
        for m in self.mib:
            if m[0] > key:
                return m
        return None

    def serve(self):
        while True:
            data, peer = self.sock.recvfrom(65535)
            self.load()
            try:
                answer = self.answer(data)
            except (IndexError, ValueError):
                answer = None
            if answer is not None:
                self.sock.sendto(answer, peer)

    def answer(self, data):
        _, message, _ = dec_tlv(data, 0)
        parts = dec_seq(message)
        version = int.from_bytes(parts[0][1], "big", signed=True)
        community = parts[1][1]
        pdu_tag, pdu = parts[2]
        fields = dec_seq(pdu)
        reqid = int.from_bytes(fields[0][1], "big", signed=True)
        non_repeaters = int.from_bytes(fields[1][1], "big", signed=True)
        max_repetitions = int.from_bytes(fields[2][1], "big", signed=True)
        oids = [dec_oid(dec_seq(vb)[0][1]) for _, vb in dec_seq(fields[3][1])]
        sc = self.scenario
        names = {GET: "get", GETNEXT: "getnext", GETBULK: "getbulk"}
        if self.log:
            entry = {"pdu": names.get(pdu_tag, hex(pdu_tag)), "n": len(oids), "version": version,
                     "community": community.decode(errors="replace"), "oids": oids}
            if pdu_tag == GETBULK:
                entry["max_repetitions"] = max_repetitions
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()
        if "community" in sc and community.decode(errors="replace") != sc["community"]:
            return None
        mode = sc.get("mode", "normal")
        if mode == "silent":
            return None
        if mode == "garbage":
            return b"\x30\x03\x02\x01"  # a sequence cut short
        if mode == "reqid":
            reqid += 1

        errstat, errindex = NOERROR, 0
        count = len(oids) if pdu_tag != GETBULK else non_repeaters + (len(oids) - non_repeaters) * max_repetitions
        if "max_vars" in sc and count > sc["max_vars"]:
            if sc.get("over", "timeout") == "timeout":
                return None
            errstat = TOOBIG

        varbinds = []
        if errstat == TOOBIG:
            varbinds = [(o, tlv(0x05, b"")) for o in oids]
        elif mode == "empty":
            varbinds = []
        elif pdu_tag == GET:
            for i, o in enumerate(oids):
                m = self.by_oid.get(oid_key(o))
                if m is None:
                    if version == 0:
                        errstat, errindex = NOSUCHNAME, i + 1
                        break
                    varbinds.append((o, tlv(NOSUCHOBJECT, b"")))
                else:
                    varbinds.append((o + ".9" if mode == "mismatch" else o, enc_value(m[2], m[3])))
            if errstat == NOSUCHNAME:
                varbinds = [(o, tlv(0x05, b"")) for o in oids]
            elif mode == "few":
                varbinds = varbinds[:-1]
            elif mode == "many":
                varbinds.append((oids[-1], tlv(0x02, b"\x01")))
        else:
            repeat = [(o, 1) for o in oids]
            if pdu_tag == GETBULK:
                repeat = [(o, 1) for o in oids[:non_repeaters]] + \
                         [(o, max(max_repetitions, 0)) for o in oids[non_repeaters:]]
            for o, times in repeat:
                current = o
                for _ in range(times):
                    if mode == "nonincreasing":
                        m = self.by_oid.get(oid_key(current)) or (oid_key(current), current, "int", 1)
                        varbinds.append((current, enc_value(m[2], m[3])))
                        continue
                    m = self.next_of(current)
                    if m is None:
                        if version == 0:
                            errstat, errindex = NOSUCHNAME, 1
                            break
                        varbinds.append((current, tlv(ENDOFMIBVIEW, b"")))
                        break
                    varbinds.append((m[1], enc_value(m[2], m[3])))
                    current = m[1]
            if errstat == NOSUCHNAME:
                varbinds = [(o, tlv(0x05, b"")) for o in oids]

        vbl = b"".join(tlv(0x30, tlv(0x06, enc_oid(o)) + v) for o, v in varbinds)
        pdu = tlv(0x02, enc_int_bytes(reqid)) + tlv(0x02, enc_int_bytes(errstat)) + \
            tlv(0x02, enc_int_bytes(errindex)) + tlv(0x30, vbl)
        return tlv(0x30, tlv(0x02, enc_int_bytes(version)) + tlv(0x04, community) + tlv(RESPONSE, pdu))


def main():
    args = sys.argv[1:]
    log = None
    port = 0
    if "--log" in args:
        i = args.index("--log")
        log = args[i + 1]
        del args[i:i + 2]
    if "--port" in args:
        i = args.index("--port")
        port = int(args[i + 1])
        del args[i:i + 2]
    agent = Agent(args[0], log, port)
    agent.load()
    print("port %d" % agent.port, flush=True)
    agent.serve()


if __name__ == "__main__":
    main()
