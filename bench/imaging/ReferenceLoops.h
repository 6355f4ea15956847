// Plain reference loops for the imaging benchmark (see ReferenceLoops.cpp).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace bench {

void ReferenceDiffusion(const uint8_t* gray, int width, int height, int stride, uint8_t* out, int outStride);
// Base64 with a line feed after every 72 characters; answers the characters written.
size_t ReferenceBase64Encode(const uint8_t* in, size_t n, char* out);
// Skips every character outside the alphabet, stops at "="; answers the bytes written.
size_t ReferenceBase64Decode(const char* in, size_t n, uint8_t* out);

} // namespace bench
