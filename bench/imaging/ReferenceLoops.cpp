// Plain reference loops the benchmark holds the library's loops against. They are written the
// way a textbook gives them, with no tables beyond the obvious and no unrolling, and are built
// with the same optimisation as the library's own row loops (items/Bilevel.cpp), so that a
// ratio to them says what the library's loops gain and does not swing with the machine.
#include "ReferenceLoops.h"

#include <stdlib.h>
#include <string.h>
#include <vector>

#pragma GCC optimize("O3")

namespace bench {

// Floyd-Steinberg over 8-bit gray rows (top-down, `stride` apart) into 1-bit rows (1 = black),
// with the error of each pixel spread 7/16 right, 3/16 down-left, 5/16 down, 1/16 down-right.
void ReferenceDiffusion(const uint8_t* gray, int width, int height, int stride, uint8_t* out, int outStride)
{
    std::vector<int> cur(size_t(width) + 2, 0), next(size_t(width) + 2, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* g = gray + size_t(y) * stride;
        uint8_t* o = out + size_t(y) * outStride;
        memset(o, 0, size_t(outStride));
        for (int x = 0; x < width; ++x) {
            const int v = g[x] + cur[x + 1];
            const int white = v >= 128;
            const int e = white ? v - 255 : v;
            if (!white) o[x >> 3] |= uint8_t(0x80 >> (x & 7));
            cur[x + 2] += e * 7 / 16;
            next[x] += e * 3 / 16;
            next[x + 1] += e * 5 / 16;
            next[x + 2] += e / 16;
        }
        cur.swap(next);
        std::fill(next.begin(), next.end(), 0);
    }
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

size_t ReferenceBase64Encode(const uint8_t* in, size_t n, char* out)
{
    char* p = out;
    int column = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
        if ((column += 4) == 72) {
            *p++ = '\n';
            column = 0;
        }
    }
    if (i < n) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0);
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p++ = '\n';
    return size_t(p - out);
}

size_t ReferenceBase64Decode(const char* in, size_t n, uint8_t* out)
{
    signed char value[256];
    memset(value, -1, sizeof value);
    for (int i = 0; i < 64; ++i) value[uint8_t(kAlphabet[i])] = char(i);
    uint8_t* p = out;
    uint32_t acc = 0;
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        const int v = value[uint8_t(in[i])];
        if (v < 0) {
            if (in[i] == '=') break;
            continue;   // line breaks
        }
        acc = (acc << 6) | uint32_t(v);
        if (++held == 4) {
            *p++ = uint8_t(acc >> 16);
            *p++ = uint8_t(acc >> 8);
            *p++ = uint8_t(acc);
            held = 0;
            acc = 0;
        }
    }
    if (held >= 2) *p++ = uint8_t(acc >> (6 * held - 8));
    if (held == 3) *p++ = uint8_t(acc >> 2);
    return size_t(p - out);
}

} // namespace bench
