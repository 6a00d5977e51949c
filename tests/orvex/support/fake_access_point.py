"""A fake Spotify access point for orvex's tests, on loopback TCP.

It speaks the key exchange, the encrypted frames and the login with its own code: Protocol Buffers
by hand from the field tables, Shannon from shannon_reference.py, hmac/hashlib, and RSA signatures
made with pow() from keys that `openssl genrsa` makes at start. Nothing is shared with the C++ code.

Protocol with the test (lines of JSON):
  stdout first line: {"port": P, "key": hex modulus, "other_key": hex modulus}
  stdin: one script per line; each accepted connection takes the next script. The line
         {"drop": true} takes no connection: it ends every connection that is reading after its
         welcome ("end": "receive"), as an access point dropping its sessions does (the report
         says "dropped": true).
  stdout: one report per connection when it ends: {"checks": [...problems...], "login": {...},
          "peer_closed": bool, ...}
Script keys: "signature": "good"|"other"|"flip"|"sha256"; "size": n (announced response size);
"response": "normal"|"garbage"|"no_field_20"|"close_in_length"|"close_in_body"|"silent";
"answer": "welcome"|"failure"|"ping"|"close"|"silent"|"partial"|"bad_mac"|"close_in_frame";
"welcome": {"username": s, "type": n, "data": hex} (keys optional); "code": n (optional);
"pieces": n (send the answer in n pieces, 50 ms apart).
After a welcome: "after": [[cmd, hex payload], ...] packets sent next; "end": "receive" (read the
client's packets until it closes, into the report's "received" as [cmd, hex]), "close" (close between
frames) or "close_in_frame"; "keep_alive": true (with "receive": a ping after the packets, and each pong
answered with a pong ack and the next ping, as the service keeps a session alive)."""

import hashlib
import hmac
import json
import os
import re
import secrets
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shannon_reference import Shannon  # noqa: E402

PRIME = int(
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74"
    "020bbea63b139b22514a08798e3404ddef9519b3cd3a431b302b0a6df25f1437"
    "4fe1356d6d51c245e485b576625e7ec6f44c42e9a63a3620ffffffffffffffff", 16)

SHA1_INFO = bytes.fromhex("3021300906052b0e03021a05000414")
SHA256_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


# ---- Protocol Buffers, by hand -------------------------------------------------------------
def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def field_varint(num, value):
    return varint(num << 3) + varint(value)


def field_bytes(num, data):
    return varint(num << 3 | 2) + varint(len(data)) + data


def read_varint(buf, i):
    shift = value = 0
    while True:
        b = buf[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, i


def decode(buf):
    """Fields as {number: [values]}; varints as ints, length-delimited as bytes."""
    fields = {}
    i = 0
    while i < len(buf):
        key, i = read_varint(buf, i)
        num, wire = key >> 3, key & 7
        if wire == 0:
            value, i = read_varint(buf, i)
        elif wire == 2:
            n, i = read_varint(buf, i)
            value = buf[i:i + n]
            i += n
        else:
            raise ValueError("unexpected wire type %d" % wire)
        fields.setdefault(num, []).append(value)
    return fields


def packed_or_plain(values):
    out = []
    for v in values:
        if isinstance(v, bytes):
            i = 0
            while i < len(v):
                x, i = read_varint(v, i)
                out.append(x)
        else:
            out.append(v)
    return out


# ---- RSA ------------------------------------------------------------------------------------
def make_key(folder, name):
    path = os.path.join(folder, name)
    subprocess.run(["openssl", "genrsa", "-out", path, "2048"], check=True, capture_output=True)
    text = subprocess.run(["openssl", "rsa", "-in", path, "-text", "-noout"], check=True,
                          capture_output=True, text=True).stdout

    def number(label):
        m = re.search(label + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
        return int(re.sub(r"[\s:]", "", m.group(1)), 16)
    return number("modulus"), number("privateExponent")


def sign(key, message, info=SHA1_INFO, digest=hashlib.sha1):
    n, d = key
    t = info + digest(message).digest()
    em = b"\x00\x01" + b"\xff" * (256 - len(t) - 3) + b"\x00" + t
    return pow(int.from_bytes(em, "big"), d, n).to_bytes(256, "big")


def minimal(n):
    return n.to_bytes(max(1, (n.bit_length() + 7) // 8), "big")


# ---- one connection -------------------------------------------------------------------------
class Connection:
    def __init__(self, sock, script, keys, reading):
        self.sock = sock
        self.script = script
        self.keys = keys
        self.reading = reading  # the Registry of connections reading after their welcome
        self.report = {"checks": [], "peer_closed": False}

    def drop(self):
        self.report["dropped"] = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def check(self, ok, what):
        if not ok:
            self.report["checks"].append(what)

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def wait_for_close(self, limit=30):
        self.sock.settimeout(limit)
        try:
            while self.sock.recv(4096):
                pass
            self.report["peer_closed"] = True
        except (socket.timeout, OSError):
            pass

    def run(self):
        try:
            self.exchange()
        except EOFError:
            self.report["peer_closed"] = True
        except Exception as e:  # reported to the test, which fails on it
            self.report["checks"].append("fake failed: %r" % e)
        finally:
            self.sock.close()
        return self.report

    def check_hello(self, hello_packet):
        self.check(hello_packet[:2] == b"\x00\x04", "prefix")
        self.check(int.from_bytes(hello_packet[2:6], "big") == len(hello_packet), "hello length")
        hello = decode(hello_packet[6:])
        build = decode(hello[10][0])
        self.check(build.get(10) == [0], "product")
        self.check(packed_or_plain(build.get(20, [])) == [0], "product flags")
        self.check(build.get(30) == [9], "platform")
        self.check(build.get(40) == [124200290], "version")
        self.check(packed_or_plain(hello.get(30, [])) == [0], "cryptosuites")
        self.check(20 not in hello and 40 not in hello, "fingerprints or powschemes sent")
        self.check(hello.get(70) == [b"\x1e"], "padding")
        self.check(len(hello.get(60, [b""])[0]) == 16, "nonce")
        dh = decode(decode(hello[50][0])[10][0])
        gc = dh[10][0]
        self.report["gc_length"] = len(gc)
        self.check(len(gc) <= 96 and (len(gc) == 1 or gc[0] != 0), "gc not minimal")
        self.check(1 < int.from_bytes(gc, "big") < PRIME, "gc out of range")
        self.check(dh.get(20) == [1], "server keys known")
        return int.from_bytes(gc, "big")

    def response(self, gs):
        s = self.script
        which = s.get("signature", "good")
        if which == "other":
            sig = sign(self.keys["other"], gs)
        elif which == "sha256":
            sig = sign(self.keys["main"], gs, SHA256_INFO, hashlib.sha256)
        else:
            sig = sign(self.keys["main"], gs)
            if which == "flip":
                sig = sig[:100] + bytes([sig[100] ^ 0x08]) + sig[101:]
        dh = field_bytes(10, gs) + (b"" if s.get("response") == "no_field_20" else field_varint(20, 0)) \
            + field_bytes(30, sig)
        challenge = field_bytes(10, field_bytes(10, dh)) + field_bytes(20, b"") + field_bytes(30, b"") \
            + field_bytes(40, b"") + field_bytes(50, secrets.token_bytes(16)) + field_bytes(60, b"\x1e")
        body = field_bytes(10, challenge)
        if s.get("response") == "garbage":
            body = b"\xff\xff\xff\xff\x0f\x12"
        return (s.get("size", 4 + len(body))).to_bytes(4, "big") + body

    def exchange(self):
        s = self.script
        head = self.recv_exact(6)
        hello_packet = head + self.recv_exact(int.from_bytes(head[2:6], "big") - 6)
        gc = self.check_hello(hello_packet)
        b = secrets.randbits(760) | 1
        gs = minimal(pow(2, b, PRIME))
        answer = self.response(gs)
        mode = s.get("response", "normal")
        if mode == "silent":
            return self.wait_for_close()
        if mode == "close_in_length":
            self.sock.sendall(answer[:2])
            return
        if mode == "close_in_body":
            self.sock.sendall(answer[:20])
            return
        self.sock.sendall(answer)
        if "size" in s or mode in ("garbage", "no_field_20") or s.get("signature", "good") != "good":
            return self.wait_for_close(10)

        packets = hello_packet + answer
        secret = minimal(pow(gc, b, PRIME))
        data = b"".join(hmac.new(secret, packets + bytes([i]), hashlib.sha1).digest() for i in range(1, 6))
        expected = hmac.new(data[:20], packets, hashlib.sha1).digest()
        client_send, client_receive = data[20:52], data[52:84]
        size = int.from_bytes(self.recv_exact(4), "big")
        plain = decode(self.recv_exact(size - 4))
        got = decode(decode(plain[10][0])[10][0])[10][0]
        self.check(got == expected, "hmac")
        self.check(20 in plain and 30 in plain, "pow or crypto response missing")
        self.client_send = client_send
        self.receive_login(client_send)
        self.answer(client_receive)

    def read_frame(self, cipher, nonce):
        cipher.nonce(nonce.to_bytes(4, "big"))
        header = cipher.decrypt(self.recv_exact(3))
        payload = cipher.decrypt(self.recv_exact(int.from_bytes(header[1:3], "big")))
        self.check(self.recv_exact(4) == cipher.finish(4), "login MAC")
        return header[0], payload

    def receive_login(self, key):
        cmd, payload = self.read_frame(Shannon(key), 0)
        self.check(cmd == 0xAB, "login command")
        login = decode(payload)
        creds = decode(login[10][0])
        system = decode(login[50][0])
        self.report["login"] = {
            "has_username": 10 in creds,
            "username": creds.get(10, [b""])[0].decode(),
            "auth_type": creds.get(20, [None])[0],
            "auth_data": creds.get(30, [b""])[0].hex(),
            "version": login.get(70, [b""])[0].decode(),
            "system": system.get(90, [b""])[0].decode(),
            "device_id": system.get(100, [b""])[0].decode(),
            "cpu": system.get(10), "os": system.get(60),
        }

    def frame(self, cipher, nonce, cmd, payload):
        cipher.nonce(nonce.to_bytes(4, "big"))
        body = cipher.encrypt(bytes([cmd]) + len(payload).to_bytes(2, "big") + payload)
        return body + cipher.finish(4)

    def answer(self, key):
        s = self.script
        kind = s.get("answer", "welcome")
        cipher = Shannon(key)
        if kind == "welcome":
            w = s.get("welcome", {})
            payload = b""
            if "username" in w:
                payload += field_bytes(10, w["username"].encode())
            if "type" in w:
                payload += field_varint(30, w["type"])
            if "data" in w:
                payload += field_bytes(40, bytes.fromhex(w["data"]))
            out = self.frame(cipher, 0, 0xAC, payload)
        elif kind == "failure":
            out = self.frame(cipher, 0, 0xAD, field_varint(10, s["code"]) if "code" in s else b"")
        elif kind == "ping":
            out = self.frame(cipher, 0, 0x04, b"\x00\x00\x00\x01")
        elif kind == "bad_mac":
            out = bytearray(self.frame(cipher, 0, 0xAC, field_bytes(10, b"x")))
            out[-1] ^= 1
            out = bytes(out)
        elif kind == "partial":
            self.sock.sendall(self.frame(cipher, 0, 0xAC, field_bytes(10, b"x"))[:3])
            return self.wait_for_close()
        elif kind == "close_in_frame":
            self.sock.sendall(self.frame(cipher, 0, 0xAC, field_bytes(10, b"x"))[:6])
            return
        elif kind == "silent":
            return self.wait_for_close()
        else:  # close
            return
        pieces = s.get("pieces", 1)
        step = max(1, -(-len(out) // pieces))
        for i in range(0, len(out), step):
            self.sock.sendall(out[i:i + step])
            if pieces > 1:
                time.sleep(0.05)
        if kind == "welcome" and ("after" in s or "end" in s):
            return self.after_login(cipher)
        self.wait_for_close(10)

    def after_login(self, cipher):
        s = self.script
        nonce = 1
        out = b""
        for cmd, payload in s.get("after", []):
            out += self.frame(cipher, nonce, cmd, bytes.fromhex(payload))
            nonce += 1
        end = s.get("end", "receive")
        keep_alive = s.get("keep_alive", False) and end == "receive"
        if keep_alive:
            out += self.frame(cipher, nonce, 0x04, b"\x00\x00\x00\x01")
            nonce += 1
        if end == "close_in_frame":
            out += self.frame(cipher, nonce, 0x1B, b"SE")[:6]
        self.sock.sendall(out)
        if end != "receive":
            return
        received = []
        self.report["received"] = received
        incoming = Shannon(self.client_send)
        in_nonce = 1
        self.sock.settimeout(120)
        self.reading.add(self)
        try:
            while True:
                cmd, payload = self.read_frame(incoming, in_nonce)
                in_nonce += 1
                received.append([cmd, payload.hex()])
                if keep_alive and cmd == 0x49:
                    self.sock.sendall(self.frame(cipher, nonce, 0x4A, b"") +
                                      self.frame(cipher, nonce + 1, 0x04, b"\x00\x00\x00\x01"))
                    nonce += 2
        except (EOFError, socket.timeout, OSError):
            self.report["peer_closed"] = not self.report.get("dropped", False)
        finally:
            self.reading.remove(self)


class Registry:
    """The connections reading after their welcome, for a drop."""

    def __init__(self):
        self.lock = threading.Lock()
        self.items = set()

    def add(self, connection):
        with self.lock:
            self.items.add(connection)

    def remove(self, connection):
        with self.lock:
            self.items.discard(connection)

    def drop_all(self):
        with self.lock:
            for connection in self.items:
                connection.drop()


def main():
    folder = tempfile.mkdtemp(prefix="orvex-fake-ap-")
    keys = {"main": make_key(folder, "main.pem"), "other": make_key(folder, "other.pem")}
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(json.dumps({"port": listener.getsockname()[1], "key": "%0512x" % keys["main"][0],
                      "other_key": "%0512x" % keys["other"][0]}), flush=True)
    lock = threading.Lock()
    reading = Registry()

    def serve(sock, script):
        report = Connection(sock, script, keys, reading).run()
        with lock:
            print(json.dumps(report), flush=True)

    while True:
        line = sys.stdin.readline()
        if not line:
            return
        if not line.strip():
            continue
        script = json.loads(line)
        if script.get("drop"):
            reading.drop_all()
            continue
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, script), daemon=True).start()


if __name__ == "__main__":
    main()
