"""Telnet items against busybox telnetd with a real login (an account of its own) and
against a scripted telnet server (peers/telnet_server.py): the replies to option
negotiation, the user name and password lines, echo and prompt removal with "$" and "#"
prompts, output that runs into the prompt, IAC IAC data, more than 64 KB of output, the
failures of each step, and a server that goes silent, which ends at "Timeout" without
holding a poller.  The telnet service probe logs in to the same telnetd."""

import os
import sys

import vrl_db
from vrl_common import free_port
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import POLLER_CONFIG, SIMPLE, STR, TEXT, TELNET, UINT, history, host_sql, item_sql, item_state, \
    wait_error
from vrl_peers import fakes, peers  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from line_server import SILENT, LineServer  # noqa: E402
from telnet_server import CLOSE, LINE, TelnetServer, login_script  # noqa: E402

HOST = 5000
NEGOTIATION = b"\xff\xfd\x01\xff\xfb\x03\xff\xfd\x03\xff\xfe\x05"




def test_telnet_checks(make_server, server_db, peers, fakes):
    telnetd = free_port()
    peers.telnetd_accounts(telnetd, {"vrl_tel": "tpass"})

    def fake(script):
        f = TelnetServer(script)
        fakes.append(f)
        return f

    negotiating = fake(login_script(greeting=NEGOTIATION + b"Debian GNU/Linux\r\n",
                                    output=lambda c: b"hi\r\n"))
    root = fake(login_script(prompt=b"root@box:~# ", output=lambda c: b"one\r\ntwo\r\n"))
    glued = fake(login_script(prompt=b"user@box:~$ ", after_login=b"\r\n", output=lambda c: b"hi"))
    iac = fake(login_script(output=lambda c: b"a\xff\xffb\r\n"))
    big = fake(login_script(output=lambda c: b"y" * 70000 + b"\r\n"))
    multi = fake([b"login: ", LINE, b"Password: ", LINE, b"$ ", LINE, LINE, b"first\r\nsecond\r\nx\r\n$ "])
    no_login = fake([b"Welcome\r\n", CLOSE])
    login_failed = fake([b"login: ", LINE, b"Password: ", LINE, b"Login incorrect\r\n", CLOSE])
    no_prompt = fake([b"login: ", LINE, b"Password: ", LINE, b"$ ", LINE, b"done\r\n", CLOSE])
    stalled = fake([b"login: ", LINE, b"Password: ", LINE, b"$ ", LINE])
    silent = LineServer(SILENT)
    fakes.append(silent)

    # item id: (key, command, value type, value or None, error or None)
    items = {
        5101: ("telnet.run[real,,%d]" % telnetd, "echo hello; id -un", STR, "hello\nvrl_tel", None),
        5102: ("telnet.run[neg,127.0.0.1,%d]" % negotiating.port, "echo hi", STR, "hi", None),
        5103: ("telnet.run[root,,%d]" % root.port, "ls", STR, "one\ntwo", None),
        5104: ("telnet.run[glued,,%d]" % glued.port, "printf hi", STR, "hi", None),
        5105: ("telnet.run[iac,,%d,ISO-8859-1]" % iac.port, "x", STR, "a\u00ffb", None),
        # the dialogue keeps the first 65536 bytes: the echo "big" and its line end, then output
        5106: ("telnet.run[big,,%d]" % big.port, "big", TEXT, "y" * (65536 - 5), None),
        5107: ("telnet.run[multi,,%d]" % multi.port, "first\r\nsecond", STR, "x", None),
        5111: ("telnet.run[nologin,,%d]" % no_login.port, "x", STR, None, "No login prompt."),
        5112: ("telnet.run[loginfailed,,%d]" % login_failed.port, "x", STR, None, "Login failed."),
        5113: ("telnet.run[noprompt,,%d]" % no_prompt.port, "x", STR, None,
               "Cannot find prompt after command execution: "),
        5114: ("telnet.run[stalled,,%d]" % stalled.port, "x", STR, None,
               "Cannot find prompt after command execution: "),
        5115: ("telnet.run[silent,,%d]" % silent.port, "x", STR, None, "No login prompt."),
        5116: ("telnet.run[x,,abc]", "x", STR, None, "Invalid third parameter."),
        5117: ("telnet.exec[x]", "x", STR, None, "Unsupported item key for this item type."),
        5118: ("telnet.run[refused,,%d]" % free_port(), "x", STR, None, "Cannot connect to TELNET server: "),
    }

    sql = host_sql(HOST, "T")
    for itemid, (key, command, value_type, _, _) in items.items():
        user, password = ("vrl_tel", "tpass") if itemid == 5101 else ("operator", "opsecret")
        sql += item_sql(itemid, HOST, key, type_=TELNET, value_type=value_type, delay=30, params=command,
                        username=user, password=password)
    # the telnet service probe: a login prompt arrives
    sql += item_sql(5201, HOST, "net.tcp.service[telnet,,%d]" % telnetd, type_=SIMPLE, value_type=UINT, delay=30)
    vrl_db.run_sql(sql, server_db)

    s = make_server(POLLER_CONFIG.replace("StartPollers=2", "StartPollers=5"))
    s.start()

    # an item of a 30-second interval is first checked at its own second of the interval, up
    # to 30 s after the start, and a real login takes seconds more
    for itemid, (key, _, value_type, expected, error) in items.items():
        if expected is not None:
            try:
                got = wait_for(lambda: history(server_db, itemid, value_type), 45, key)[0][2]
            except AssertionError as e:
                raise AssertionError("%s; state and error: %s" % (e, item_state(server_db, itemid))) from None
            assert got == expected, key
            assert item_state(server_db, itemid) == (0, ""), key
        else:
            text = wait_error(server_db, itemid, 45)
            assert text.startswith(error) if error.endswith(": ") else text == error, (key, text)
    assert wait_for(lambda: history(server_db, 5201, UINT), 45, "the telnet probe")[0][2] == "1"

    # what the scripted server received: the option replies, then the lines with CR LF
    received = negotiating.connections[0].raw
    for reply in (b"\xff\xfc\x01", b"\xff\xfd\x03", b"\xff\xfb\x03", b"\xff\xfc\x05"):
        assert reply in received, reply
    assert negotiating.connections[0].lines == ["operator", "opsecret", "echo hi"]
    assert received.endswith(b"operator\r\nopsecret\r\necho hi\r\n")
    # a command of two lines goes out with CR LF between them
    assert multi.connections[0].lines[2:] == ["first", "second"]

    # silent servers end at "Timeout" (2 seconds)
    assert silent.durations and max(silent.durations) < 3.0
    assert stalled.connections and stalled.connections[0].duration < 3.0

    s.stop()
    assert s.ipc_left() == set()
