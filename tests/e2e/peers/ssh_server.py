#!/usr/bin/python3
"""A scripted SSH server (paramiko) on loopback for the SSH checks: what a real sshd does
not easily give.  The user name picks the behaviour:

- "keyonly": only "publickey" is offered;
- "kbdone": keyboard-interactive with one prompt, answered by the password "kbdsecret";
- "kbdtwo": keyboard-interactive with two prompts (any answer fails);
- any other user logs in with the password "secret" and runs commands: "exit1" prints
  "hi" and exits with status 1, "big" prints 100 000 bytes, "stall" prints nothing and
  never ends; anything else is echoed back as "ran: <command>".

Each connection is recorded with the time it came, the time it ended and the commands
it ran.
"""

import os
import socket
import sys
import threading
import time

import paramiko

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tcp_peer import TcpPeer  # noqa: E402

BIG = 100000


class Connection:
    def __init__(self):
        self.started = time.time()
        self.ended = None
        self.commands = []


class _Handler(paramiko.ServerInterface):
    def __init__(self, record):
        self.record = record

    def get_allowed_auths(self, username):
        if username == "keyonly":
            return "publickey"
        if username in ("kbdone", "kbdtwo"):
            return "keyboard-interactive"
        return "password"

    def check_auth_password(self, username, password):
        if username not in ("keyonly", "kbdone", "kbdtwo") and password == "secret":
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_publickey(self, username, key):
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if username == "kbdone":
            return paramiko.InteractiveQuery("", "", ("Password: ", False))
        if username == "kbdtwo":
            return paramiko.InteractiveQuery("", "", ("Password: ", False), ("Token: ", False))
        return paramiko.AUTH_FAILED

    def check_auth_interactive_response(self, responses):
        if list(responses) == ["kbdsecret"]:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_exec_request(self, channel, command):
        command = command.decode("utf-8", "replace")
        self.record.commands.append(command)
        threading.Thread(target=self._run, args=(channel, command), daemon=True).start()
        return True

    def _run(self, channel, command):
        try:
            if command == "stall":
                return
            if command == "exit1":
                channel.sendall(b"hi\n")
                status = 1
            elif command == "big":
                channel.sendall(b"x" * (BIG - 1) + b"\n")
                status = 0
            else:
                channel.sendall(("ran: " + command + "\n").encode())
                status = 0
            channel.send_exit_status(status)
            channel.close()
        except (OSError, EOFError, paramiko.SSHException):
            pass


class SshServer(TcpPeer):
    def __init__(self, host_key, host="127.0.0.1", port=0):
        self.host_key = paramiko.Ed25519Key.from_private_key_file(host_key)
        self.connections = []
        super().__init__(host, port, 32)

    def serve(self, conn):
        record = Connection()
        with self._lock:
            self.connections.append(record)
        transport = paramiko.Transport(conn)
        try:
            transport.add_server_key(self.host_key)
            transport.start_server(server=_Handler(record))
            while transport.is_active() and not self._stop.is_set():
                time.sleep(0.05)
        except (OSError, EOFError, paramiko.SSHException, socket.error):
            pass
        finally:
            record.ended = time.time()
            transport.close()
            conn.close()
