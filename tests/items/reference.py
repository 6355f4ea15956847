#!/usr/bin/env python3
"""Plain, slow reference of the two bilevel converters, written straight from their description.
Prints the expected values that BilevelTests.cpp holds. Not part of the build."""
import sys

def scale(f):
    t = []
    for i in range(256):
        v = i * f
        n = int(v)
        if v - n >= 0.5: n += 1
        t.append(max(0, min(255, n)))
    return t

LR, LG, LB = scale(0.299), scale(0.587), scale(0.114)
T44, T31, T19, T06 = scale(0.44), scale(0.31), scale(0.19), scale(0.06)

def rgb_to_gray(r, g, b):
    if r == g == b: return r
    return min(255, LR[r] + LG[g] + LB[b])

def fnv(data):
    h = 2166136261
    for b in data:
        h ^= b
        h = (h * 16777619) & 0xffffffff
    return h

def page(w, h, seed):
    """Gray page: gradient, strokes and noise (same formula as the test's generator)."""
    x_ = seed & 0xffffffff
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            x_ = (x_ * 1103515245 + 12345) & 0xffffffff
            v = (x * 255) // (w - 1)
            if (y // 5) % 4 == 0 and (x // 3) % 5 != 0: v = 20
            v += ((x_ >> 16) % 31) - 15
            row.append(max(0, min(255, v)))
        rows.append(row)
    return rows

def diffuse(gray_rows, t):
    """gray_rows: top-down lists of gray values; returns top-down lists of bits (1 black)."""
    w = len(gray_rows[0])
    prev = [0] * (w + 2); cur = [0] * (w + 2)
    if t > 128: inv = True; L = (255 - t) * 2
    else: inv = False; L = min(255, 2 * t)
    out = []
    for g in gray_rows:
        if inv: g = [255 - v for v in g]
        prev, cur = cur, prev
        cur[0] = 0
        carry = 0
        bits = []
        for x in range(w):
            s = g[x] + carry + T06[prev[x]] + T31[prev[x + 1]] + T19[prev[x + 2]]
            if s >= L:
                s -= L; black = inv
            else:
                black = not inv
            e = min(s, 255)
            cur[x + 1] = e
            carry = T44[e]
            bits.append(1 if black else 0)
        out.append(bits)
    return out

K = [[23, 117, 211, 234, 211, 117, 23],
     [117, 540, 915, 1056, 915, 540, 117],
     [211, 915, 1549, 1807, 1549, 915, 211],
     [234, 1056, 1807, 2113, 1807, 1056, 234],
     [211, 915, 1549, 1807, 1549, 915, 211],
     [117, 540, 915, 1056, 915, 540, 117],
     [23, 117, 211, 234, 211, 117, 23]]

def adaptive(rows, dpi):
    """Whole-page form of the adaptive threshold (rows beyond the page repeat the edge row)."""
    h = len(rows); w = len(rows[0])
    bw, bh = (w + 7) // 8, (h + 7) // 8
    mn = [[255] * bw for _ in range(bh)]; mx = [[0] * bw for _ in range(bh)]
    R = lambda y: rows[max(0, min(h - 1, y))]
    for y in range(h):
        win = [R(y - 3 + i) for i in range(7)]
        for x in range(w):
            if x < 3 or x >= w - 3:
                s = 0
                for i in range(7):
                    for j in range(7):
                        c = max(0, min(w - 1, x - 3 + j))
                        s += K[i][j] * win[i][c]
                v = s >> 15
            else:
                s = 0
                for i in range(7):
                    for j in range(7):
                        if (i + j) % 2 == 0:
                            s += K[i][j] * win[i][x - 3 + j]
                v = min(255, s >> 14)
            v = min(v, 255)
            by, bx = y // 8, x // 8
            mn[by][bx] = min(mn[by][bx], v); mx[by][bx] = max(mx[by][bx], v)
    th = [[0 if mx[by][bx] - mn[by][bx] <= 40 else (mx[by][bx] + mn[by][bx]) // 2 for bx in range(bw)] for by in range(bh)]
    for p in range(1, 101):
        took = False
        nt = [[0] * bw for _ in range(bh)]
        for by in range(bh):
            for bx in range(bw):
                own = th[by][bx]
                if p > 2 and own != 0:
                    nt[by][bx] = own; continue
                vals = [th[y][x] for y in range(by - 1, by + 2) for x in range(bx - 1, bx + 2)
                        if 0 <= y < bh and 0 <= x < bw and th[y][x]]
                if len(vals) >= 2:
                    nt[by][bx] = (sum(vals) + len(vals) // 2) // len(vals); took = True
                else:
                    nt[by][bx] = own
        th = nt
        if not took: break
    low = dpi <= 250
    W = [[1, 2, 1], [2, 4, 2], [1, 2, 1]] if low else [[1, 1, 1], [1, 4, 1], [1, 1, 1]]
    total = 16 if low else 12
    def M(x):
        if x < 0: return 1
        if x >= w: return w - 2
        return x
    def RY(y):
        if y < 0: return 1
        if y >= h: return h - 2
        return y
    out = []
    for y in range(h):
        bits = []
        for x in range(w):
            s = 0
            for i in range(3):
                for j in range(3):
                    s += W[i][j] * rows[RY(y - 1 + i)][M(x - 1 + j)]
            bits.append(1 if s < th[y // 8][x // 8] * total else 0)
        out.append(bits)
    return out

def pack(bit_rows):
    w = len(bit_rows[0]); stride = ((w + 31) // 32) * 4
    data = bytearray()
    for bits in bit_rows:
        row = bytearray(stride)
        for x, b in enumerate(bits):
            if b: row[x >> 3] |= 0x80 >> (x & 7)
        data += row
    return bytes(data)

if __name__ == '__main__':
    for (w, h, seed, t) in [(37, 23, 7, 128), (37, 23, 7, 200), (37, 23, 7, 60)]:
        g = page(w, h, seed)
        print('diffuse', w, h, seed, t, hex(fnv(pack(diffuse(g, t)))))
    g = page(37, 23, 7)
    rgb = [[rgb_to_gray(v, (v * 3) % 256, 255 - v) for v in row] for row in g]
    print('diffuse24', hex(fnv(pack(diffuse(rgb, 128)))))
    pal4 = [[(v >> 4) * 17 for v in row] for row in g]
    print('diffuse4', hex(fnv(pack(diffuse(pal4, 128)))))
    for (w, h, seed, dpi) in [(61, 47, 3, 300), (61, 47, 3, 200), (3000, 70, 11, 300), (12000, 12, 4, 300)]:
        g = page(w, h, seed)
        print('adaptive', w, h, seed, dpi, hex(fnv(pack(adaptive(g, dpi)))))
