"""SSH items against a real sshd with accounts of its own (one user per method: password,
keyboard-interactive, public key) and against a scripted paramiko server (peers/ssh_server.py)
for the method lists, one and two keyboard-interactive prompts, an exit status of 1, 100 000
bytes of output and a command that never ends; the key's parameter errors; key file names
that would leave SSHKeyLocation; host keys checked against the known_hosts file of
SSHKeyLocation; and servers that go silent, which end at "Timeout" without holding a poller."""

import os
import subprocess
import sys

import paramiko

import vrl_db
from vrl_common import free_port
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import POLLER_CONFIG, SSH, STR, TELNET, TEXT, history, host_sql, item_sql, item_state, q, wait_error
from vrl_peers import fakes, peers  # noqa: F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from line_server import SILENT, LineServer  # noqa: E402
from ssh_server import SshServer  # noqa: E402

HOST = 4000




def keygen(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path], check=True)
    with open(path + ".pub") as f:
        return f.read().strip()


def public_line(key_file):
    key = paramiko.Ed25519Key.from_private_key_file(key_file)
    return "%s %s" % (key.get_name(), key.get_base64())


def value(db, itemid, value_type=STR):
    # an item of a 30-second interval is first checked at its own second of the interval,
    # up to 30 s after the start, and then written by the next history sync
    try:
        return wait_for(lambda: history(db, itemid, value_type), 45, "a value of item %d" % itemid)[0][2]
    except AssertionError as e:
        raise AssertionError("%s; state and error: %s" % (e, item_state(db, itemid))) from None


def test_ssh_checks(make_server, server_db, peers, fakes, tmp_path):
    keys = tmp_path / "keys"
    os.makedirs(keys)
    user_key = keygen(str(keys / "id_vrl"))

    sshd = free_port()
    sshd_key = peers.sshd_accounts(sshd, {"vrl_pass": ("pass1", "password"),
                                          "vrl_kbd": ("pass2", "keyboard-interactive"),
                                          "vrl_key": (None, "publickey")}, keys={"vrl_key": user_key})

    def fake(name):
        key = str(tmp_path / name)
        keygen(key)
        f = SshServer(key)
        fakes.append(f)
        return f, key

    scripted, scripted_key = fake("scripted_key")
    mismatch, _ = fake("mismatch_key")
    unlisted, _ = fake("unlisted_key")
    silent = LineServer(SILENT)
    fakes.append(silent)

    with open(keys / "known_hosts", "w") as f:
        f.write("[127.0.0.1]:%d %s\n" % (sshd, " ".join(sshd_key.split()[:2])))
        f.write("[127.0.0.1]:%d %s\n" % (scripted.port, public_line(scripted_key)))
        # another key than the server's own
        f.write("[127.0.0.1]:%d %s\n" % (mismatch.port, public_line(scripted_key)))
    known_hosts = str(keys / "known_hosts")
    refused = free_port()

    # item id: (key, user, password, command, extra columns, value type, value or None, error or None)
    items = {
        4101: ("ssh.run[pw,,%d]" % sshd, "vrl_pass", "pass1", "echo hello; id -un", {}, STR,
               "hello\nvrl_pass", None),
        4102: ("ssh.run[kbd,127.0.0.1,%d]" % sshd, "vrl_kbd", "pass2", "id -un", {}, STR, "vrl_kbd", None),
        4103: ("ssh.run[key,,%d]" % sshd, "vrl_key", "", "id -un",
               {"authtype": 1, "publickey": "id_vrl.pub", "privatekey": "id_vrl"}, STR, "vrl_key", None),
        4104: ("ssh.run[crlf,,%d]" % sshd, "vrl_pass", "pass1", "echo a\r\necho b", {}, STR, "a\nb", None),
        4105: ("ssh.run[latin1,,%d,ISO-8859-1]" % sshd, "vrl_pass", "pass1", "printf 'caf\\351'", {}, STR,
               "caf\u00e9", None),
        4106: ("ssh.run[badpw,,%d]" % sshd, "vrl_pass", "wrong", "id", {}, STR, None,
               "Password authentication failed: "),
        4107: ("ssh.run[x,,abc]", "u", "p", "id", {}, STR, None, "Invalid third parameter."),
        4108: ("ssh.run[a,b,c,d,e]", "u", "p", "id", {}, STR, None, "Too many parameters."),
        4109: ("ssh.exec[x]", "u", "p", "id", {}, STR, None, "Unsupported item key for this item type."),
        4110: ("ssh.run[refused,,%d]" % refused, "u", "p", "id", {}, STR, None,
               "Cannot connect to SSH server: cannot connect to [[127.0.0.1]:%d]: [111] Connection refused"
               % refused),
        4111: ("ssh.run[escape,,%d]" % sshd, "vrl_key", "", "id",
               {"authtype": 1, "publickey": "../keys/id_vrl.pub", "privatekey": "id_vrl"}, STR, None,
               "Invalid public key file name \"../keys/id_vrl.pub\": the file must be inside SSHKeyLocation"),
        4112: ("ssh.run[absolute,,%d]" % sshd, "vrl_key", "", "id",
               {"authtype": 1, "publickey": "id_vrl.pub", "privatekey": "/etc/shadow"}, STR, None,
               "Invalid private key file name \"/etc/shadow\": the file must be inside SSHKeyLocation"),
        4113: ("ssh.run[missing,,%d]" % sshd, "vrl_key", "", "id",
               {"authtype": 1, "publickey": "nosuch.pub", "privatekey": "id_vrl"}, STR, None,
               "Cannot access public key file %s/nosuch.pub" % keys),
        4114: ("ssh.run[nokey,,%d]" % sshd, "vrl_pass", "pass1", "id",
               {"authtype": 1, "publickey": "id_vrl.pub", "privatekey": "id_vrl"}, STR, None,
               "Unsupported authentication method. Supported methods: password"),
        # the scripted server
        4121: ("ssh.run[keyonly,,%d]" % scripted.port, "keyonly", "secret", "id", {}, STR, None,
               "Unsupported authentication method. Supported methods: publickey"),
        4122: ("ssh.run[kbdone,,%d]" % scripted.port, "kbdone", "kbdsecret", "hello", {}, STR, "ran: hello",
               None),
        4123: ("ssh.run[kbdtwo,,%d]" % scripted.port, "kbdtwo", "kbdsecret", "hello", {}, STR, None,
               "Keyboard-interactive authentication failed: Authentication failed (keyboard-interactive)"),
        4124: ("ssh.run[exit1,,%d]" % scripted.port, "runner", "secret", "exit1", {}, STR, "hi", None),
        4125: ("ssh.run[big,,%d]" % scripted.port, "runner", "secret", "big", {}, TEXT, "x" * 65535, None),
        4126: ("ssh.run[stall,,%d]" % scripted.port, "runner", "secret", "stall", {}, STR, None,
               "Cannot read data from SSH server"),
        4127: ("ssh.run[silent,,%d]" % silent.port, "runner", "secret", "id", {}, STR, None, None),
        # host keys
        4131: ("ssh.run[mismatch,,%d]" % mismatch.port, "runner", "secret", "id", {}, STR, None,
               "Cannot verify SSH host key: the key of [127.0.0.1]:%d differs from the one in %s"
               % (mismatch.port, known_hosts)),
        4132: ("ssh.run[unlisted,,%d]" % unlisted.port, "runner", "secret", "id", {}, STR, None,
               "Cannot verify SSH host key: [127.0.0.1]:%d is not listed in %s" % (unlisted.port, known_hosts)),
    }

    sql = host_sql(HOST, "S")
    for itemid, (key, user, password, command, extra, value_type, _, _) in items.items():
        sql += item_sql(itemid, HOST, key, type_=SSH, value_type=value_type, delay=30, params=command,
                        username=user, password=password, **extra)
    vrl_db.run_sql(sql, server_db)

    s = make_server(POLLER_CONFIG.replace("StartPollers=2", "StartPollers=5") + "SSHKeyLocation=%s\n" % keys)
    s.start()

    for itemid, (key, _, _, _, _, value_type, expected, error) in items.items():
        if expected is not None:
            assert value(server_db, itemid, value_type) == expected, key
            assert item_state(server_db, itemid) == (0, ""), key
        elif error is not None and error.endswith(": "):
            # the server's reason follows (sshd delays a wrong password past "Timeout")
            assert wait_error(server_db, itemid, 30).startswith(error), key
        elif error is not None:
            assert wait_error(server_db, itemid, 30) == error, key

    # nothing was sent to the servers whose host key is not the listed one
    assert all(not c.commands for c in mismatch.connections + unlisted.connections)
    assert scripted.connections and any(c.commands == ["exit1"] for c in scripted.connections)

    # silent servers: the command that never ends and the server that never greets end at
    # "Timeout" (2 seconds)
    stalled = wait_for(lambda: [c for c in scripted.connections if c.commands == ["stall"] and c.ended], 30,
                       "the stalled session to end")
    assert stalled[0].ended - stalled[0].started < 3.0
    error = wait_error(server_db, 4127, 30)
    assert error.startswith("Cannot establish SSH session: "), error
    assert silent.durations and max(silent.durations) < 3.0

    s.stop()
    assert s.ipc_left() == set()

    # without SSHKeyLocation: no key pair, and host keys are not checked (the log says so)
    vrl_db.run_sql("update items set status=1 where itemid not in (4101,4103)", server_db)
    vrl_db.run_sql("update items set error='',state=0", server_db)
    s2 = make_server(POLLER_CONFIG, name="nokeys")
    s2.start()
    # the first check of the new server comes at the item's own second of its interval, as in value()
    assert wait_error(server_db, 4103, 45) == "Authentication by public key failed. SSHKeyLocation option is not set"
    wait_for(lambda: len(history(server_db, 4101, STR)) > 1, 60, "a second value of item 4101")
    assert 'SSH host keys are not verified: no file "known_hosts" in SSHKeyLocation' in s2.log_text()
    s2.stop()


def test_item_scripts_take_host_names_as_data(make_server, server_db, peers):
    """The scripts of SSH and telnet items run in a remote shell: a visible host name (which
    discovery and auto-registration write from what they are told) reaches it without
    the characters a shell acts on, bare, in single and in double quotes."""
    sshd, telnetd = free_port(), free_port()
    peers.sshd_accounts(sshd, {"vrl_names": ("pass3", "password")})
    peers.telnetd_accounts(telnetd, {"vrl_tnames": "tpass3"})
    name = 'x"; echo ran-a; echo "$(echo ran-b)\n echo ran-c`echo ran-d`\' & echo ran-e | (echo ran-f) > y'
    left = "x echo ran-a echo echo ran-b echo ran-cecho ran-d  echo ran-e  echo ran-f  y"
    script = "echo \"{HOST.NAME}\"; echo '{HOST.NAME}'; echo {HOST.NAME}"
    sql = host_sql(4200, "names") + "update hosts set name=%s where hostid=4200;" % q(name)
    sql += item_sql(4201, 4200, "ssh.run[names,,%d]" % sshd, type_=SSH, value_type=TEXT, delay=30, params=script,
                    username="vrl_names", password="pass3")
    sql += item_sql(4202, 4200, "telnet.run[names,,%d]" % telnetd, type_=TELNET, value_type=TEXT, delay=30,
                    params=script, username="vrl_tnames", password="tpass3")
    vrl_db.run_sql(sql, server_db)

    s = make_server(POLLER_CONFIG)
    s.start()
    # the bare one is split into words by the shell and joined by echo with one blank
    expected = "\n".join([left, left, " ".join(left.split())])
    assert value(server_db, 4201, TEXT) == expected
    assert value(server_db, 4202, TEXT) == expected
    s.stop()
    assert s.ipc_left() == set()
