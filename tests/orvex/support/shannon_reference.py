"""Shannon stream cipher with MAC (Rose and Hawkes, Qualcomm, 2007), written from the published
description as an independent reference for the tests. Byte-at-a-time on purpose: a different
shape from the word-at-a-time code under test, so that a shared mistake is unlikely.

Command line (used by the tests): reads JSON lines {"key": hex, "nonce": hex, "pieces": [hex...],
"mac": n, "decrypt": bool} and answers {"out": [hex...], "mac": hex}."""

import json
import sys

M = 0xFFFFFFFF
N = 16
INITKONST = 0x6996C53A
KEYP = 13


def rotl(w, r):
    return ((w << r) | (w >> (32 - r))) & M


def sbox1(w):
    w ^= rotl(w, 5) | rotl(w, 7)
    w ^= rotl(w, 19) | rotl(w, 22)
    return w


def sbox2(w):
    w ^= rotl(w, 7) | rotl(w, 22)
    w ^= rotl(w, 5) | rotl(w, 25)
    return w


class Shannon:
    def __init__(self, key):
        self.R = [0] * N
        self.R[0] = self.R[1] = 1
        for i in range(2, N):
            self.R[i] = (self.R[i - 1] + self.R[i - 2]) & M
        self.konst = INITKONST
        self._load(bytes(key))
        self.konst = self.R[0]
        self.initR = list(self.R)
        self._reset_stream()

    def _reset_stream(self):
        self.word = []      # plaintext bytes of the current word
        self.stream = 0     # keystream word in use

    def _cycle(self):
        R = self.R
        t = sbox1(R[12] ^ R[13] ^ self.konst) ^ rotl(R[0], 1)
        self.R = R = R[1:] + [t]
        t = sbox2(R[2] ^ R[15])
        R[0] ^= t
        self.stream = t ^ R[8] ^ R[12]

    def _crc(self, w):
        c = self.CRC
        self.CRC = c[1:] + [c[0] ^ c[2] ^ c[15] ^ w]

    def _mac(self, w):
        self._crc(w)
        self.R[KEYP] ^= w

    def _load(self, material):
        padded = material + b"\0" * (-len(material) % 4)
        for i in range(0, len(padded), 4):
            self.R[KEYP] ^= int.from_bytes(padded[i:i + 4], "little")
            self._cycle()
        self.R[KEYP] ^= len(material)
        self._cycle()
        self.CRC = list(self.R)
        for _ in range(N):
            self._cycle()
        self.R = [r ^ c for r, c in zip(self.R, self.CRC)]

    def nonce(self, n):
        self.R = list(self.initR)
        self.konst = INITKONST
        self._load(bytes(n))
        self.konst = self.R[0]
        self._reset_stream()

    def _byte(self, b, decrypt):
        if not self.word:
            self._cycle()
        k = (self.stream >> (8 * len(self.word))) & 0xFF
        out = b ^ k
        self.word.append(out if decrypt else b)
        if len(self.word) == 4:
            self._mac(int.from_bytes(bytes(self.word), "little"))
            self.word = []
        return out

    def encrypt(self, data):
        return bytes(self._byte(b, False) for b in data)

    def decrypt(self, data):
        return bytes(self._byte(b, True) for b in data)

    def finish(self, n):
        unused_bits = 0
        if self.word:
            unused_bits = (4 - len(self.word)) * 8
            self._mac(int.from_bytes(bytes(self.word) + b"\0" * (4 - len(self.word)), "little"))
            self.word = []
        self._cycle()
        self.R[KEYP] ^= INITKONST ^ ((unused_bits << 3) & M)
        self.R = [r ^ c for r, c in zip(self.R, self.CRC)]
        for _ in range(N):
            self._cycle()
        out = b""
        while len(out) < n:
            self._cycle()
            out += self.stream.to_bytes(4, "little")
        return out[:n]


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        s = Shannon(bytes.fromhex(case["key"]))
        s.nonce(bytes.fromhex(case["nonce"]))
        op = s.decrypt if case.get("decrypt") else s.encrypt
        out = [op(bytes.fromhex(p)).hex() for p in case["pieces"]]
        print(json.dumps({"out": out, "mac": s.finish(case["mac"]).hex()}), flush=True)


if __name__ == "__main__":
    main()
