/*
 * Makes repeatable gray pages, packs them into DIBs held in one byte vector, and measures 1-bit
 * results by hash and black count. Header sizes and fills the block, and Row finds a line from the
 * fields Header wrote, so a builder calls Header first.
 */
#include "ImagingFixtures.h"
#include <string.h>

namespace imgtest {

// Needs a width of at least 2, because the ramp divides by w - 1. The same seed gives the same
// page.
std::vector<std::vector<uint8_t>> Page(int w, int h, uint32_t seed) {
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w));
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            int v = (x * 255) / (w - 1);
            // Dark strokes lie on rows 0 to 4, 20 to 24 and so on, at columns 3 to 14 of each 15.
            if ((y / 5) % 4 == 0 && (x / 3) % 5 != 0) v = 20;
            // Adds noise from -15 to 15; the next line clamps, so 255 + 15 stays 255.
            v += int((s >> 16) % 31) - 15;
            rows[y][x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return rows;
}

std::vector<std::vector<uint8_t>> Flat(int w, int h, uint8_t v) {
    return std::vector<std::vector<uint8_t>>(h, std::vector<uint8_t>(w, v));
}

static std::vector<uint8_t> Header(int w, int h, int bits, int colours) {
    // Rows are padded to four bytes: 33 pixels of 8 bits take 36.
    const size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
    std::vector<uint8_t> d(40 + 4 * colours + stride * h);
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
    bi->biSize = 40;
    bi->biWidth = w;
    bi->biHeight = h;
    bi->biPlanes = 1;
    bi->biBitCount = WORD(bits);
    // 11811 pixels per metre is 300 dpi.
    bi->biXPelsPerMeter = bi->biYPelsPerMeter = 11811;
    bi->biClrUsed = colours;
    return d;
}

static uint8_t* Row(std::vector<uint8_t>& d, int y) {   // y counted from the top
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
    const size_t stride = ((size_t(bi->biWidth) * bi->biBitCount + 31) / 32) * 4;
    return d.data() + 40 + 4 * bi->biClrUsed + stride * (bi->biHeight - 1 - y);
}

std::vector<uint8_t> Gray8Dib(const std::vector<std::vector<uint8_t>>& rows) {
    const int w = int(rows[0].size()), h = int(rows.size());
    auto d = Header(w, h, 8, 256);
    // Three bytes only: the reserved fourth stays 0.
    for (int i = 0; i < 256; ++i) memset(&d[40 + 4 * i], i, 3);
    for (int y = 0; y < h; ++y) memcpy(Row(d, y), rows[y].data(), w);
    return d;
}

std::vector<uint8_t> Gray4Dib(const std::vector<std::vector<uint8_t>>& rows) {
    const int w = int(rows[0].size()), h = int(rows.size());
    auto d = Header(w, h, 4, 16);
    for (int i = 0; i < 16; ++i) memset(&d[40 + 4 * i], i * 17, 3);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = Row(d, y);
        // Even columns take the high half of the byte. The OR relies on the zeroed buffer.
        for (int x = 0; x < w; ++x) r[x / 2] |= uint8_t((rows[y][x] >> 4) << (x % 2 ? 0 : 4));
    }
    return d;
}

std::vector<uint8_t> Rgb24Dib(const std::vector<std::vector<uint8_t>>& rows, uint32_t (*colour)(uint8_t)) {
    const int w = int(rows[0].size()), h = int(rows.size());
    auto d = Header(w, h, 24, 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = Row(d, y);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(rows[y][x]);   // 0x00RRGGBB
            r[3 * x] = uint8_t(c);
            r[3 * x + 1] = uint8_t(c >> 8);
            r[3 * x + 2] = uint8_t(c >> 16);
        }
    }
    return d;
}

uint32_t Fnv(const uint8_t* p, size_t n, uint32_t h) {
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

static size_t Stride1(const BITMAPINFOHEADER* dib) { return ((size_t(dib->biWidth) + 31) / 32) * 4; }
// 48 is the 40-byte header plus two colour entries.
static const uint8_t* Rows1(const BITMAPINFOHEADER* dib) { return reinterpret_cast<const uint8_t*>(dib) + 48; }

uint32_t BilevelDibHash(const BITMAPINFOHEADER* dib) {
    uint32_t h = 2166136261u;
    // Starts at the last stored row, which is the top one. Padding bytes are hashed too.
    for (int y = dib->biHeight - 1; y >= 0; --y) h = Fnv(Rows1(dib) + Stride1(dib) * y, Stride1(dib), h);
    return h;
}

size_t BlackCount(const BITMAPINFOHEADER* dib) {
    size_t n = 0;
    for (int y = 0; y < dib->biHeight; ++y) {
        const uint8_t* r = Rows1(dib) + Stride1(dib) * y;
        // The leftmost pixel is the top bit: x = 10 is byte 1, shifted by 5.
        for (int x = 0; x < dib->biWidth; ++x) n += (r[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return n;
}

} // namespace imgtest
