# The seeded shuffle written from its description: SplitMix64 seeding xoshiro256++, the widening
# uniform draw, the swaps from the back. Reads "seed length" lines; prints per line the draws, then
# the shuffled order of 0..length-1 (space separated, "|" between).
import sys

M = (1 << 64) - 1


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M


def seeded(seed):
    s = []
    for k in range(1, 5):
        z = (seed + k * 0x9E3779B97F4A7C15) & M
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
        s.append(z ^ (z >> 31))
    return s


def next_output(s):
    result = (rotl((s[0] + s[3]) & M, 23) + s[0]) & M
    t = (s[1] << 17) & M
    s[2] ^= s[0]
    s[3] ^= s[1]
    s[1] ^= s[2]
    s[0] ^= s[3]
    s[2] ^= t
    s[3] = rotl(s[3], 45)
    return result


def uniform(s, n):
    if n < (1 << 32):
        p = (next_output(s) >> 32) * n
        result, lo = p >> 32, p & 0xFFFFFFFF
        if lo > (1 << 32) - n:
            y2 = ((next_output(s) >> 32) * n) >> 32
            if lo + y2 >= (1 << 32):
                result += 1
        return result
    p = next_output(s) * n
    result, lo = p >> 64, p & M
    if lo > (1 << 64) - n:
        y2 = (next_output(s) * n) >> 64
        if lo + y2 >= (1 << 64):
            result += 1
    return result


for line in sys.stdin:
    if not line.strip():
        continue
    seed, length = (int(v) for v in line.split())
    s = seeded(seed)
    draws = [uniform(s, n) for n in range(length, 1, -1)]
    items = list(range(length))
    for i, r in enumerate(draws):
        p = length - 1 - i
        items[p], items[r] = items[r], items[p]
    print(" ".join(map(str, draws)) + "|" + " ".join(map(str, items)))
