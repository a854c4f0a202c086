#!/usr/bin/python3
"""A fake fping for the pinger's tests, set as FpingLocation through a small shell
wrapper: "fake_fping.py LOG [fping options]" reads the target file from standard input,
appends one JSON line {"args": [...], "targets": [...]} per run to LOG, and prints what
fping would for each target by its address:

  127.0.0.1  every packet answered (1.00 ms each)
  127.0.0.2  only the second packet answered (2.00 ms), while the summary shows a time
             for every packet (fping prints late replies there too)
  127.0.0.3  nothing at all (a target fping could not ping)
  other      every packet lost

A run with the option -b99 prints nothing at all; one with -b98 prints garbage and a
summary cut in the middle of its address; one with -b97 prints a packet line and then
hangs, deaf to SIGTERM, as a program stuck in a look-up or a stopped one would.
"""

import json
import signal
import sys
import time


def main():
    log, args = sys.argv[1], sys.argv[2:]
    targets = [line.rstrip("\n") for line in sys.stdin]
    with open(log, "a") as f:
        f.write(json.dumps({"args": args, "targets": targets}) + "\n")

    if "-b99" in args:
        return
    if "-b97" in args:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        sys.stdout.write("%s : [0], 64 bytes, 1.00 ms (1.00 avg, 0%% loss)\n" % targets[0])
        sys.stdout.flush()
        time.sleep(3600)
        return
    if "-b98" in args:
        sys.stdout.write("\x00garbage \xff\n127.0.0.1 : [0], 64 bytes\n\n127.0.")
        return

    count = 3
    for a in args:
        if a.startswith("-C"):
            count = int(a[2:])

    packets, summaries = [], []
    for t in targets:
        if t == "127.0.0.3":
            continue
        times = []
        for i in range(count):
            if t == "127.0.0.1":
                packets.append("%s : [%d], 64 bytes, 1.00 ms (1.00 avg, 0%% loss)" % (t, i))
                times.append("1.00")
            elif t == "127.0.0.2" and i == 1:
                packets.append("%s : [%d], 64 bytes, 2.00 ms (2.00 avg, 66%% loss)" % (t, i))
                times.append("2.00")
            elif t == "127.0.0.2":
                times.append("9.00")
            else:
                times.append("-")
        summaries.append("%s : %s" % (t, " ".join(times)))

    sys.stdout.write("\n".join(packets + [""] + summaries) + "\n")


if __name__ == "__main__":
    main()
