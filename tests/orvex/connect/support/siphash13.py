# SipHash-1-3 written from its published description (1 compression round, 3 finalisation rounds),
# with a zero 128-bit key. Reads hexadecimal input lines; prints each hash as an unsigned decimal.
import sys

M = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & M


def sipround(v):
    v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
    v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16); v[3] ^= v[2]
    v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21); v[3] ^= v[0]
    v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)


def siphash13(data, k0=0, k1=0):
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]
    full = len(data) - len(data) % 8
    for i in range(0, full, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v[3] ^= m
        sipround(v)
        v[0] ^= m
    last = (len(data) & 0xFF) << 56 | int.from_bytes(data[full:], "little")
    v[3] ^= last
    sipround(v)
    v[0] ^= last
    v[2] ^= 0xFF
    for _ in range(3):
        sipround(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]


for line in sys.stdin:
    print(siphash13(bytes.fromhex(line.strip())))
