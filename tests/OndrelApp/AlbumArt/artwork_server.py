"""A loopback HTTP server for the album-art tests.

Usage: artwork_server.py <picture.jpg> <file-url-for-redirect> <log-file>

Prints its port on the first line of standard output, then serves:
  /cover.jpg  200 with the picture's bytes
  /missing    404
  /text       200 with a plain text body
  /slow       headers only after a long wait; logs when the client closes the connection
  /endless    200 with an endless body; logs the bytes sent when the client closes
  /to-file    302 to the file URL given
Every request is logged as "request <path>"; closings as "closed <path> <monotonic seconds> <bytes>".
"""
import os
import select
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

picture_path, file_url, log_path = sys.argv[1], sys.argv[2], sys.argv[3]


def log(line):
    with open(log_path, "a") as out:
        out.write(line + "\n")


def peer_closed(sock):
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable:
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        log("request " + self.path)
        if self.path == "/cover.jpg":
            with open(picture_path, "rb") as f:
                self.answer(200, f.read(), "image/jpeg")
        elif self.path == "/missing":
            self.answer(404, b"not here", "text/plain")
        elif self.path == "/text":
            self.answer(200, b"this is no picture", "text/plain")
        elif self.path == "/to-file":
            self.send_response(302)
            self.send_header("Location", file_url)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/slow":
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if peer_closed(self.connection):
                    log("closed /slow %.3f 0" % time.monotonic())
                    return
                time.sleep(0.02)
            self.answer(200, b"late", "text/plain")
        elif self.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.end_headers()
            chunk = b"\0" * 65536
            sent = 0
            try:
                while True:
                    self.wfile.write(chunk)
                    sent += len(chunk)
            except OSError:
                log("closed /endless %.3f %d" % (time.monotonic(), sent))
                self.close_connection = True
        else:
            self.answer(404, b"", "text/plain")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
