// Small documents for the store's tests, made through the kernel's ordinals.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QivTest.h"
#include "items/KernelApi.h"

namespace storetest {

struct NoteSpec {
  uint16_t type = 1;
  uint16_t flags = 1;
  int32_t left = 0, top = 0;
  uint16_t width = 10, height = 10;
  std::vector<uint8_t> stream0, stream1;
};

struct PageSpec {
  uint16_t code = kCodeBilevel;
  uint16_t width = 8, height = 4;
  uint16_t dpi = 200;
  uint8_t rotation = 0;
  std::vector<KernelRgbQuad> palette;      // for the palette codes
  std::vector<uint8_t> rows;               // rows in the code's own transfer form (4-byte padded); empty: blank
  std::vector<NoteSpec> notes;
};

uint32_t Stride(uint16_t code, uint32_t width);
int RowBitsOf(uint16_t code);
// A page whose pixels are a pattern of its type; the pattern depends on `seed`.
PageSpec PatternPage(uint16_t code, uint16_t width, uint16_t height, int seed);
// Writes a document of these pages through the kernel ordinals; true when every step worked.
bool WriteDocument(const std::wstring& path, const std::vector<PageSpec>& pages);
using qivtest::ReadFileBytes;
using qivtest::WriteFileBytes;

}  // namespace storetest
