#!/usr/bin/python3
"""A small HTTP server on loopback for the web scenario tests: the pages nginx does not
give on demand.  It records every request (method, path, headers, body) and serves:

  /login          sets the cookie "session=abc123"; the body holds "id=123" and "token=t0k"
  /next           "cookie=<the Cookie header>" (the path and query are recorded)
  /echo           the request body back (POST)
  /crlf           a body whose value after "tok=" runs over a line end into a header line
  /drop           closes the connection without an answer
  any other path  "hello"
"""

import http.server
import threading

CRLF_PAGE = b"tok=abc\r\nX-Injected: yes\r\n"


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with self.server.lock:
            self.server.requests.append(Request(self.command, self.path, dict(self.headers.items()), body))
        return body

    def _answer(self, body, status=200, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _serve(self):
        body = self._record()
        path = self.path.split("?", 1)[0]
        if path == "/drop":
            self.close_connection = True
            self.connection.close()
            return
        if path == "/login":
            self._answer(b"<p>id=123 token=t0k</p>\n", extra=[("Set-Cookie", "session=abc123; Path=/")])
        elif path == "/next":
            self._answer(b"cookie=" + (self.headers.get("Cookie") or "").encode() + b"\n")
        elif path == "/echo":
            self._answer(body)
        elif path == "/crlf":
            self._answer(CRLF_PAGE)
        else:
            self._answer(b"hello\n")

    do_GET = do_POST = do_HEAD = _serve


class WebServer:
    def __init__(self, host="127.0.0.1"):
        self._httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self._httpd.daemon_threads = True
        self._httpd.requests = []
        self._httpd.lock = threading.Lock()
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()

    def requests(self, path_prefix=""):
        with self._httpd.lock:
            return [r for r in self._httpd.requests if r.path.startswith(path_prefix)]

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(5)
