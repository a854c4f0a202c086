"""A local HTTPS endpoint in place of the Ez Texting service's sending interface.

It records every request (path, headers, body fields) and answers POST /api/sending by
the posted phone number from a table of answers; an answer ("redirect", URL) sends a
307 redirect there instead.  Runs in a thread of the test process.
"""

import http.server
import ssl
import threading
import urllib.parse


class EzTexting:
    def __init__(self, cert, answers, default="1"):
        self.answers = dict(answers)
        self.default = default
        self.requests = []
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode()
                fields = urllib.parse.parse_qs(body, keep_blank_values=True)
                peer.requests.append({"path": self.path, "agent": self.headers.get("User-Agent"),
                                      "body": body, "fields": {k: v[0] for k, v in fields.items()}})
                answer = peer.answers.get(fields.get("phonenumber", [""])[0], peer.default)
                if isinstance(answer, tuple):
                    self.send_response(307)
                    self.send_header("Location", answer[1])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                data = answer.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        if cert is not None:  # None: plain HTTP, as the target of a redirect
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(*cert)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
