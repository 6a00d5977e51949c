#!/usr/bin/env python3
"""Writes the seed corpora of orvex_reply_fuzzer, connect_state_fuzzer and spotify_catalogue_fuzzer:
answers shaped as the access point and the web services send them, Protocol Buffers messages built
by field number. Each seed starts with its fuzzer's selector byte. Run from anywhere; rewrites the
seed files in place."""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def zigzag(n):
    return (n << 1) ^ (n >> 63)


def key(field, wire):
    return varint(field << 3 | wire)


def v(field, n):
    return key(field, 0) + varint(n)


def s(field, n):
    return key(field, 0) + varint(zigzag(n))


def b(field, data):
    if isinstance(data, str):
        data = data.encode()
    return key(field, 2) + varint(len(data)) + data


def entry(field, k, value):  # one map<string, string> entry
    return b(field, b(1, k) + b(2, value))


def write(folder, name, data):
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data)


GID = bytes(range(1, 17))
FILE20 = bytes(range(20, 40))

# ---- orvex_reply_fuzzer: selector byte, then the answer ------------------------------------------
R = "orvex-reply"
challenge = b(10, b(10, b(10, b(10, bytes(range(1, 97))) + v(20, 0) + b(30, bytes(256)))) +
              b(20, b"") + b(30, b"") + b(40, b"") + b(50, bytes(range(16))))
body = b(10, challenge)
write(R, "key-exchange", bytes([0]) + struct.pack(">I", len(body) + 4) + body)
write(R, "key-exchange-short", bytes([0]) + struct.pack(">I", 3))
write(R, "welcome", bytes([1, 0xAC]) + b(10, "alice") + v(30, 1) + b(40, bytes(range(48))))
write(R, "login-failed", bytes([1, 0xAD]) + v(10, 12))
write(R, "login-unexpected", bytes([1, 0x04]) + b"\x00\x00\x00\x01")
lists = {"accesspoint": ["ap-gew4.example.net:4070", "ap-gew4.example.net:443", "[::1]:80"],
         "dealer": ["dealer.example.net:443"], "spclient": ["spclient.example.net:443", "h:+443"]}
write(R, "resolver", bytes([2]) + json.dumps(lists).encode())
write(R, "resolver-positional", bytes([2]) + json.dumps([["a:1"], ["d:1"], ["s:1"]]).encode())
granted = b(1, "client-token-1") + v(2, 1209600) + v(3, 1209000) + b(4, b(1, "spotify.com")) + b(4, b(1, "spotify.net"))
write(R, "client-token-granted", bytes([3]) + v(1, 1) + b(2, granted))
hashcash = b(1, "state-1") + b(2, v(1, 1) + b(4, v(1, 10) + b(2, "1f2e3d4c5b6a79880716")))
write(R, "client-token-challenge", bytes([3]) + v(1, 2) + b(3, hashcash))
write(R, "login5-ok", bytes([4]) + b(1, b(1, "alice") + b(2, "login-token-1") + b(3, bytes(8)) + v(4, 3600)))
write(R, "login5-error", bytes([4]) + v(2, 5))
write(R, "login5-challenges", bytes([4]) + b(3, b(1, b(1, b(1, bytes(16)) + v(2, 10))) + b(1, b(2, v(1, 1) + v(2, 6)))) +
      b(5, bytes(12)))
write(R, "credentials", bytes([5]) + b'{"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="}')
write(R, "credentials-null-user", bytes([5]) + b'{"username":null,"auth_type":3,"auth_data":""}')
write(R, "retry-after-seconds", bytes([6]) + b"120")
write(R, "retry-after-date", bytes([6]) + b"Wed, 21 Oct 2015 07:28:00 GMT")
write(R, "storage-resolve", bytes([7]) + v(1, 0) + b(2, "https://audio.example.net/audio/abc?__token__=exp=1700003600~hmac=00") +
      b(2, "https://audio2.example.net/audio/abc?Expires=1700003600") + b(4, FILE20))
write(R, "storage-resolve-restricted", bytes([7]) + v(1, 1))
write(R, "oauth-token", bytes([8]) + b'{"access_token":"tok","token_type":"Bearer","expires_in":3600,'
      b'"refresh_token":"ref","scope":"streaming user-read-private"}')
write(R, "oauth-token-minimal", bytes([8]) + b'{"access_token":"tok","token_type":"bearer"}')
write(R, "redirect-line", bytes([9]) + b"GET /login?code=auth-code-7f21&state=state-5f2a HTTP/1.1")
write(R, "redirect-line-error", bytes([9]) + b"GET /login?error=access_denied&state=state-5f2a HTTP/1.1")

# ---- connect_state_fuzzer: selector byte, seed byte, then the message -----------------------------
C = "connect-state"


def track(uri, uid):
    return b(1, uri) + b(2, uid) + entry(4, "decision_id", "d-1")


page = b(4, track("spotify:track:4uLU6hMCjMI75M1A2tKUQC", "u1")) + b(4, track("spotify:track:1301WleyT98MSxVHPZCA6M", "u2")) + \
    b(4, track("spotify:track:7ouMYWpwJ422jRcDASZB7P", "u3"))
context = b(1, "spotify:album:2up3OPMp9Tb4dAKM2erWXQ") + b(2, "context://spotify:album:2up3OPMp9Tb4dAKM2erWXQ") + \
    entry(3, "context_description", "Album") + b(5, page)
transfer = b(1, v(1, 1) + v(2, 0) + v(3, 0)) + \
    b(2, v(1, 1700000000000) + v(2, 61000) + v(4, 0) + b(5, track("spotify:track:1301WleyT98MSxVHPZCA6M", "u2"))) + \
    b(3, b(2, context) + b(3, "u2") + b(7, "12345")) + \
    b(4, b(1, track("spotify:track:3n3Ppam7vgaVa1iaRUc9Lp", "q1")))
write(C, "transfer", bytes([3, 1]) + transfer)
web_api = b(1, "") + b(5, page)
write(C, "transfer-pages-only", bytes([3, 2]) + b(2, v(4, 1) + b(5, track("spotify:track:7ouMYWpwJ422jRcDASZB7P", "u3"))) +
      b(3, b(2, web_api)))
write(C, "cluster-with-transfer", bytes([0, 3]) + v(1, 1700000000000) + b(3, b"") + b(5, transfer) + v(6, 1700000000000))
write(C, "cluster-elsewhere", bytes([0, 4]) + b(2, "phone-1") + b(5, transfer))
write(C, "cluster-update", bytes([1, 5]) + b(1, v(1, 1700000000000) + b(2, "phone-1")) + v(2, 2) + b(3, "ack-1") +
      b(4, "phone-1") + b(4, "fuzz-device-1"))
write(C, "set-volume", bytes([2, 6]) + v(1, 32768) + b(2, v(1, 7)) + b(4, "wlan"))
write(C, "set-volume-out-of-range", bytes([2, 7]) + v(1, 70000))

# ---- spotify_catalogue_fuzzer: selector byte, then the body ---------------------------------------
K = "spotify-catalogue"
album = b(1, GID) + b(2, "Loopback Album") + b(3, b(1, bytes(range(2, 18))) + b(2, "Loopback Artist")) + v(4, 1) + \
    b(5, "Label") + b(6, s(1, 2021) + s(2, 5) + s(3, 17)) + s(7, 40) + b(9, b(1, FILE20) + v(2, 0) + s(3, 300) + s(4, 300)) + \
    b(11, s(1, 1) + b(3, b(1, bytes(16)))) + b(13, v(1, 0) + b(2, "2021 Label"))
artist = b(1, bytes(range(2, 18))) + b(2, "Loopback Artist") + s(3, 55) + b(4, b(1, "SE") + b(2, b(1, bytes(16)))) + \
    b(5, b(1, b(1, GID))) + b(6, b(1, b(1, bytes(range(3, 19))))) + b(11, b(1, FILE20) + v(2, 2))


def any_record(value):
    return b(1, "type.googleapis.com/spotify.metadata.Record") + b(2, value)


def entity(uri, value):
    return b(2, uri) + b(3, any_record(value))


albums = b(2, v(2, 9) + b(3, entity("spotify:album:2up3OPMp9Tb4dAKM2erWXQ", album)) + b(3, b(2, "spotify:album:none")))
artists = b(2, v(2, 8) + b(3, entity("spotify:artist:0OdUWJ0sBjDrqHygGUXeCF", artist)))
write(K, "albums", bytes([0]) + albums)
write(K, "artists", bytes([0]) + artists)
root = b(5, b(3, b(1, "spotify:playlist:37i9dQZF1DXcBWIGoYBM5M")) + b(3, b(1, "spotify:start-group:x")) +
         b(3, b(1, "spotify:playlist:1")) + b(4, b(2, b(1, "Mix")) + v(3, 50)) + b(4, v(3, 2)))
write(K, "rootlist", bytes([1]) + root)
write(K, "rootlist-empty", bytes([1]))
write(K, "profile", bytes([2]) + b'{"uri":"spotify:user:alice","name":"Alice","image_url":"","followers_count":3}')
write(K, "profile-no-name", bytes([2]) + b'{"uri":"spotify:user:alice","name":""}')
