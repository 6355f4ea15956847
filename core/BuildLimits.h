// Limits that differ between the library's two builds.
#pragma once
#include <stdint.h>
#include <stddef.h>
#include "BuildSwitch.h"

namespace qiv {

// Largest width or height in pixels, and most rows in one band or strip, of the imaging
// services: blank items and written DIBs, raster bands, resampling, burn-in strips.
constexpr uint32_t kImageSideLimit = kCompatBuild ? 40000 : 16000;

// Buffer sizes (characters with the terminator) of the texts the Links menu loads straight from
// a string table: the string of gate argument 2, the strings of gate arguments 3 and 4 and
// text 4067, and texts 4086 and 4087.
constexpr int kMenuLeftOutChars = kCompatBuild ? 80 : 160;
constexpr int kMenuHostTextChars = kCompatBuild ? 64 : 128;
constexpr int kMenuFixedEntryChars = kCompatBuild ? 128 : 256;

} // namespace qiv
