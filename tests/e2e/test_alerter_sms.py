"""The SMS medium in the running server, against a fake GSM modem on a pseudo-terminal:
the exact bytes of the AT dialogue, an echoing modem, an "ERROR" answer and a silent
modem (each followed by the cancel sequence), a device that cannot be opened, and the
number and message checks that keep outside text from becoming modem commands."""

import os
import sys

import vrl_alerts
from vrl_alerts import alert_actions, clean_alerts  # noqa: F401
from vrl_daemon import make_server, server_db  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from modem import FakeModem  # noqa: E402

DIALOGUE = b'\x1bAT+CMEE=2\rATE0\rAT\rAT+CMGF=1\rAT+CMGS="%s"\r%s\x1a'
CANCEL = b"\r\x1b\x1a"


def test_modem_dialogues(make_server, server_db):
    db = server_db
    modems = {name: FakeModem(name).start() for name in ("ok", "echo", "error_cmgf", "silent")}
    try:
        for i, (name, m) in enumerate(modems.items()):
            vrl_alerts.media_type(db, 101 + i, 2, gsm_modem=m.path)
        vrl_alerts.media_type(db, 105, 2, gsm_modem="/nonexistent/ttyGSM")
        # carriage returns, Ctrl-Z, ESC and other control characters leave the text,
        # line feeds stay
        vrl_alerts.alert(db, 1001, 101, "+1 (555) 123-4567", "s", "Problem:\r\ncpu\x1aAT+CMGD=1\x1b\tis high")
        vrl_alerts.alert(db, 1002, 102, "5551234", "s", "echoed")
        vrl_alerts.alert(db, 1003, 103, "5551234", "s", "refused")
        vrl_alerts.alert(db, 1004, 104, "5551234", "s", "never")
        vrl_alerts.alert(db, 1005, 105, "5551234", "s", "no device")
        vrl_alerts.alert(db, 1006, 101, '555"\rAT+CMGD=1,4\r', "s", "injected")

        s = make_server(vrl_alerts.CONFIG)
        s.start()
        st = vrl_alerts.wait_done(db, [1001, 1002], 60)
        assert st == {1001: (1, 0, ""), 1002: (1, 0, "")}
        st.update({a: vrl_alerts.wait_tried(db, a, 1, 60) for a in (1003, 1004, 1005, 1006)})

        ok = modems["ok"].data()
        assert ok.startswith(DIALOGUE % (b"+1 (555) 123-4567", b"Problem:\ncpuAT+CMGD=1is high"))
        # the refused number never reached the modem: one dialogue only
        assert ok == DIALOGUE % (b"+1 (555) 123-4567", b"Problem:\ncpuAT+CMGD=1is high")
        assert st[1006] == (0, 1, 'invalid phone number: only digits, "+" and separators are allowed')

        assert modems["echo"].data() == DIALOGUE % (b"5551234", b"echoed")

        # the answer as it was buffered: the line settings drop CR and turn LF into CR
        assert st[1003] == (0, 1, "Expected [OK] received [\rERROR\r]")
        assert modems["error_cmgf"].data() == b"\x1bAT+CMEE=2\rATE0\rAT\rAT+CMGF=1\r" + CANCEL

        # a silent modem fails after a third of the step's 5 seconds
        assert st[1004] == (0, 1, "error during wait for GSM modem")
        assert modems["silent"].data() == b"\x1bAT+CMEE=2\r" + CANCEL

        assert st[1005] == (0, 1, "error in open(/nonexistent/ttyGSM): [2] No such file or directory")
    finally:
        for m in modems.values():
            m.stop()
