#!/usr/bin/env python3
"""A directory server for the radio plugin's tests, on loopback.

Usage: directory.py ROUTES LOG [--tls CERT KEY]. Prints its port on stdout.
ROUTES is a JSON file, read again at every request: {"<path and query after /json/>": ANSWER}.
ANSWER is {"status": N, "body": <JSON value or text>, "mode": one of "hang", "endless", "delay"}.
A missing route answers 404 with []. LOG gets one line per request: the request line, a tab and the
User-Agent.
"""
import http.server, json, socketserver, ssl, sys, threading, time

routes_path, log_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with lock, open(log_path, "a") as log:
            log.write(self.requestline + "\t" + str(self.headers.get("User-Agent")) + "\n")
        with open(routes_path) as f:
            routes = json.load(f)
        key = self.path[len("/json/"):] if self.path.startswith("/json/") else self.path
        answer = routes.get(key, {"status": 404, "body": []})
        mode = answer.get("mode")
        if mode == "hang":
            time.sleep(3600)
            return
        if mode == "delay":
            time.sleep(answer.get("seconds", 1))
        if mode == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b"[" + b" " * 65535
            try:
                while True:
                    self.wfile.write(chunk)
                    chunk = b" " * 65536
            except OSError:
                return
        body = answer.get("body", [])
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3 and sys.argv[3] == "--tls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
