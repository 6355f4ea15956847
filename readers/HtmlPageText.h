// The bytes of an HTML page that carries a native document: the detector's markers in the page's
// head, the anchor behind which the base64 text starts, and the base64 reader. Nothing here calls
// Windows; the caller reads the file (and, for the detector, makes the head a text in the system
// code page and upper-cases it).
#pragma once
#include <cstddef>
#include <cstdint>

namespace qiv {

// True when the upper-cased text of the page's head carries the page's seven markers, each found
// from where the one before it was found.
bool HtmlHeadHasMarkers(const char16_t* upper, size_t count);

// Where the base64 text of the page starts: right behind the first "</script>" after the first
// "SourceBitmap" (both searched with regard to case). `size` when either is missing or nothing
// follows the anchor.
size_t HtmlPageTextStart(const uint8_t* page, size_t size);

enum class Base64Result { kDecoded, kBadCharacter, kNoMemory };
struct Base64Bytes {
    uint32_t length;
    uint8_t* bytes;   // C allocator, freed by the caller
};
// Decodes `length` characters of base64 text up to the first quotation mark or "="; line feeds,
// carriage returns, blanks and tabs are skipped; any other character outside the alphabet (a NUL
// among them) is damage. On failure `out` is {0, NULL}.
Base64Result DecodeBase64Span(const uint8_t* text, size_t length, Base64Bytes* out);

} // namespace qiv
