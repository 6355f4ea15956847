#include "readers/HtmlPageText.h"

#include <cstdlib>
#include <cstring>

namespace qiv {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// First occurrence of `what` (case as given) in bytes[from, size); size when there is none.
size_t FindBytes(const uint8_t* bytes, size_t size, size_t from, const char* what)
{
    const size_t n = std::strlen(what);
    if (n == 0 || size < n) return size;
    for (size_t i = from; i + n <= size; ++i)
        if (std::memcmp(bytes + i, what, n) == 0) return i;
    return size;
}

// First occurrence of the ASCII `what` in text[from, count); count when there is none.
size_t FindUnits(const char16_t* text, size_t count, size_t from, const char* what)
{
    const size_t n = std::strlen(what);
    for (size_t i = from; n <= count && i <= count - n; ++i) {
        size_t k = 0;
        while (k < n && text[i + k] == char16_t(static_cast<unsigned char>(what[k]))) ++k;
        if (k == n) return i;
    }
    return count;
}

} // namespace

bool HtmlHeadHasMarkers(const char16_t* upper, size_t count)
{
    static const char* const kMarkers[] = {
        "IMAGE/QIV", "<OBJECT", "CLASSID", "CLSID:9C134253-E8A3-4759-9F98-302B7981922E",
        "<PARAM", "FILE.QIV", "SOURCEBITMAP"};
    if (!upper) return false;
    size_t at = 0;
    for (const char* marker : kMarkers) {
        at = FindUnits(upper, count, at, marker);
        if (at == count) return false;
    }
    return true;
}

size_t HtmlPageTextStart(const uint8_t* page, size_t size)
{
    if (!page) return size;
    const size_t anchor = FindBytes(page, size, 0, "SourceBitmap");
    const size_t script = anchor < size ? FindBytes(page, size, anchor, "</script>") : size;
    return script < size ? script + 9 : size;
}

Base64Result DecodeBase64Span(const uint8_t* text, size_t length, Base64Bytes* out)
{
    out->length = 0;
    out->bytes = nullptr;
    if (length > 0x7FFFFFFF || (!text && length)) return Base64Result::kNoMemory;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(2 * length + 1));
    if (!buffer) return Base64Result::kNoMemory;
    uint8_t reverse[256];
    std::memset(reverse, 0xFF, sizeof reverse);
    for (int i = 0; i < 64; ++i) reverse[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);

    uint32_t accumulator = 0;
    int bits = 0;
    size_t written = 0;
    // The group loop's tables: each character's value already in its place in the 24 bits of its
    // group, and bit 31 for a character outside the alphabet.
    uint32_t place[4][256];
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
            place[k][c] = reverse[c] == 0xFF ? 0x80000000u : uint32_t(reverse[c]) << (18 - 6 * k);
    size_t i = 0;
    while (i < length) {
        // Whole groups of four alphabet characters on a group boundary give three bytes at once;
        // anything else (line breaks, the end, damage) goes through the character loop below.
        if (bits == 0) {
            while (i + 4 <= length) {
                const uint32_t v = place[0][text[i]] | place[1][text[i + 1]] | place[2][text[i + 2]] |
                                   place[3][text[i + 3]];
                if (v & 0x80000000u) break;
                buffer[written] = static_cast<uint8_t>(v >> 16);
                buffer[written + 1] = static_cast<uint8_t>(v >> 8);
                buffer[written + 2] = static_cast<uint8_t>(v);
                written += 3;
                i += 4;
            }
            if (i >= length) break;
        }
        const uint8_t c = text[i++];
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        if (c == '"' || c == '=') break;
        if (reverse[c] == 0xFF) {
            std::free(buffer);
            return Base64Result::kBadCharacter;
        }
        accumulator = (accumulator << 6) | reverse[c];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            buffer[written++] = static_cast<uint8_t>(accumulator >> bits);
            accumulator &= (1u << bits) - 1;
        }
    }
    out->length = static_cast<uint32_t>(written);
    out->bytes = buffer;
    return Base64Result::kDecoded;
}

} // namespace qiv
