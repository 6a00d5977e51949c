#!/usr/bin/env python3
"""An ICY stream server for the radio plugin's tests, on loopback.

Usage: icy.py CONFIG LOG. Prints its port on stdout. CONFIG is a JSON file, read at every
connection: {"/<mount>": STREAM}. STREAM keys:
  "status": the status line (default "HTTP/1.0 200 OK"); "type": Content-Type (default audio/mpeg);
  "metaint": the icy-metaint header text (absent: none); "interval": the interleave actually used
  (default: metaint as a number, 0 for none); "file": sound to serve in a loop; "text": a text body
  served in a loop instead; "titles": [[byte offset of sound, title text], ...] (a Latin-1 title is
  given as {"latin1": text}); "big": true pads every block to length byte 255; "close_after": sound
  bytes after which the connection closes; "mode": "silent" accepts and never answers;
  "location": answers 302 to that address; "rate": sound bytes per second (default: as fast as read).
A missing mount answers 404. LOG gets one line per connection: the path and the Icy-MetaData header.
"""
import json, socket, sys, threading, time

config_path, log_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def block(title, big):
    if isinstance(title, dict):
        text = ("StreamTitle='" + title["latin1"] + "';").encode("latin-1")
    elif title is None:
        text = b"StreamUrl='http://example.invalid/';"
    else:
        text = ("StreamTitle='" + title + "';").encode()
    length = 255 if big else (len(text) + 15) // 16
    return bytes([length]) + text.ljust(length * 16, b"\0")


def serve(conn):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        lines = request.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1]
        headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
        with lock, open(log_path, "a") as log:
            log.write(path + "\t" + headers.get("icy-metadata", "") + "\n")
        with open(config_path) as f:
            stream = json.load(f).get(path)
        if stream is None:
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
            return
        if stream.get("mode") == "silent":
            time.sleep(3600)
            return
        if "location" in stream:
            conn.sendall(("HTTP/1.0 302 Found\r\nLocation: " + stream["location"] + "\r\nContent-Length: 0\r\n\r\n").encode())
            return
        head = stream.get("status", "HTTP/1.0 200 OK") + "\r\n"
        head += "Content-Type: " + stream.get("type", "audio/mpeg") + "\r\n"
        if "metaint" in stream:
            head += "icy-metaint: " + stream["metaint"] + "\r\n"
        conn.sendall((head + "\r\n").encode())
        interval = stream.get("interval")
        if interval is None:
            try:
                interval = max(int(stream.get("metaint", "0")), 0)
            except ValueError:
                interval = 0
        sound = stream["text"].encode() if "text" in stream else open(stream["file"], "rb").read()
        titles = [(t[0], t[1]) for t in stream.get("titles", [])]
        big = stream.get("big", False)
        close_after = stream.get("close_after")
        rate = stream.get("rate")
        sent = 0          # sound bytes sent
        until = interval  # sound bytes before the next block
        at = 0
        started = time.monotonic()
        while close_after is None or sent < close_after:
            n = 4096
            if interval:
                n = min(n, until)
            if close_after is not None:
                n = min(n, close_after - sent)
            piece = sound[at:at + n]
            if len(piece) < n:
                piece += sound[:n - len(piece)]
            at = (at + n) % len(sound)
            conn.sendall(piece)
            sent += n
            if interval:
                until -= n
                if until == 0:
                    due = [t for t in titles if t[0] <= sent]
                    if due:
                        titles = titles[len(due):]
                        data = block(due[-1][1], big)
                        # split the block across writes
                        for i in range(0, len(data), 7):
                            conn.sendall(data[i:i + 7])
                    else:
                        conn.sendall(b"\0")
                    until = interval
            if rate:
                ahead = sent / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)
    except OSError:
        pass
    finally:
        conn.close()


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(64)
print(server.getsockname()[1], flush=True)
while True:
    c, _ = server.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
