// What both modules of the stand-in toolkit share: the test switches and packed DIBs.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "items/KitApi.h"

namespace kitstandin {

// Counts one call of the kinds the "FailCall" switch counts; true (with the answer to give)
// when the switch picks this call.
bool FailThisCall(int32_t* answer);
// True when the "Missing" switch names this module (1 kernel, 2 file).
bool ModuleMissing(DWORD which);
// Takes one pending exception of L_SizeBitmap ("Raise"): true when one was pending.
bool TakeRaise();
void RecordDword(const wchar_t* value, DWORD v);
void RecordString(const wchar_t* value, const char* text);

// Row stride of a packed DIB.
inline uint32_t Stride(uint32_t width, uint32_t bits) { return ((width * bits + 31) / 32) * 4; }
// Colour-table entries of a depth (0 for 24 bits).
inline uint32_t TableEntries(uint32_t bits) { return bits <= 8 ? 1u << bits : 0; }
// A new zero-filled moveable packed DIB with the table given (or the gray ramp), NULL when the
// size is out of reach.
HGLOBAL NewDib(uint32_t width, uint32_t height, uint32_t bits, const RGBQUAD* table, int32_t xDpi, int32_t yDpi);
// 1 when the DIB's table is the gray ramp of its depth.
bool IsGrayTable(const BITMAPINFOHEADER* h);
// Fills the bitmap record from a packed DIB it now holds.
void DescribeBitmap(KitBitmap* bitmap, HGLOBAL dib);

} // namespace kitstandin
