#!/usr/bin/python3
"""The loopback listeners under the fake peers of the pollers' tests: a TCP socket on
127.0.0.1 (a free port unless one is given) whose connections are each served in a
thread of their own by the subclass's serve(conn), and a stop that ends them all."""

import socket
import threading


class TcpPeer:
    def __init__(self, host="127.0.0.1", port=0, backlog=128):
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._threads = []
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, port))
        self._sock.listen(backlog)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self.spawn(self._accept_loop)

    def spawn(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads = [x for x in self._threads if x.is_alive()]
            self._threads.append(t)
        t.start()

    def serve(self, conn):
        raise NotImplementedError

    def stop(self):
        self._stop.set()
        for t in list(self._threads):
            t.join(5)
        self._sock.close()

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.spawn(self.serve, conn)
