#!/usr/bin/python3
"""The trap handler of snmptrapd in the tests: reads one trap from standard input (the
host name line, the transport line "UDP: [a.b.c.d]:port->[...]:port", then one line per
variable) and appends it to the trap file given as the argument as one record:
"HH:MM:SS VRLTRAP <address> <host name>" and the variable lines."""

import re
import sys
import time

lines = sys.stdin.read().splitlines()
host = lines[0] if lines else ""
m = re.search(r"\[([^\]]+)\]", lines[1] if len(lines) > 1 else "")
addr = m.group(1) if m else "unknown"
record = "%s VRLTRAP %s %s\n%s\n" % (time.strftime("%H:%M:%S"), addr, host, "\n".join(lines[2:]))
with open(sys.argv[1], "a") as f:
    f.write(record)
