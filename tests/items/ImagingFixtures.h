// Small page fixtures shared by the imaging tests.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <vector>

namespace imgtest {

// Gray page of gradients, strokes and noise; the same formula as reference.py.
std::vector<std::vector<uint8_t>> Page(int w, int h, uint32_t seed);
std::vector<std::vector<uint8_t>> Flat(int w, int h, uint8_t v);

// Packed DIBs (bottom-up rows) from top-down rows. Gray 8 with the 256-entry ramp; 4 bits with a
// 16-entry table of i x 17 (pixel index v >> 4); 24 bits from a per-pixel colour function.
std::vector<uint8_t> Gray8Dib(const std::vector<std::vector<uint8_t>>& rows);
std::vector<uint8_t> Gray4Dib(const std::vector<std::vector<uint8_t>>& rows);
std::vector<uint8_t> Rgb24Dib(const std::vector<std::vector<uint8_t>>& rows, uint32_t (*colour)(uint8_t));

inline const BITMAPINFOHEADER* Hdr(const std::vector<uint8_t>& d) {
    return reinterpret_cast<const BITMAPINFOHEADER*>(d.data());
}

uint32_t Fnv(const uint8_t* p, size_t n, uint32_t h = 2166136261u);
// FNV-1a over the rows of a 1-bit packed DIB in top-down order.
uint32_t BilevelDibHash(const BITMAPINFOHEADER* dib);
// Black pixels of a 1-bit DIB (index 1).
size_t BlackCount(const BITMAPINFOHEADER* dib);

} // namespace imgtest
