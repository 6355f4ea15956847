// The HTML page that carries a native document: the whole file as base64 text between an HTML
// prefix (with the viewer object) and a suffix. The writer wraps a native file in place, the
// detector recognises such a page by its markers, the reader recovers the native file.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <stdio.h>

namespace qiv {

// HTML resources (type RT_HTML) holding the two pieces the writer puts around the text.
constexpr WORD kHtmlPrefixResource = 3501;
constexpr WORD kHtmlSuffixResource = 3502;
// Bytes of the file the detector looks at.
constexpr size_t kHtmlProbeBytes = 4000;
// Largest file the writer and the reader take in (the text of a larger one does not fit the
// 32-bit address space with room to spare).
constexpr uint32_t kHtmlMaxFileBytes = 0x20000000;

// Result of DecodeBase64: the bytes (C allocator, freed by the caller) and their number.
struct DecodedBytes {
    uint32_t length;
    uint8_t* bytes;
};

// Characters of the text buffer EncodeBase64 allocates for `count` bytes; 0 when it would not fit.
size_t Base64TextBufferBytes(uint32_t count);
// Base64 text of `count` bytes, a line feed after every 72 characters and after the last whole
// group, the padded rest on the line behind it. NUL-terminated, C allocator, freed by the
// caller. 0, or 8 (text NULL) when the buffer cannot be had or the arguments are bad.
int EncodeBase64(const uint8_t* bytes, uint32_t count, char** text);
// Decodes NUL-terminated base64 text up to the first quotation mark or "="; line feeds, carriage
// returns, blanks and tabs are skipped. 0; E_INVALIDARG for any other character outside the
// alphabet or a bad argument; E_OUTOFMEMORY. On failure `out` is {0, NULL}.
HRESULT DecodeBase64(const char* text, DecodedBytes* out);

// The bytes of HTML resource 3501 or 3502 of `module`, written unchanged to `file`. False when
// the resource is missing or the write fails.
bool WriteHtmlPrefix(FILE* file, HMODULE module);
bool WriteHtmlSuffix(FILE* file, HMODULE module);

// Rewrites the native file at `path` as the page (prefix, base64 text, suffix; text mode). The
// page is written beside the file and put in its place only when it is complete; the file is
// left alone when it cannot be read, a piece is missing or the page cannot be written. True when
// the page took the file's place.
bool WriteQivHtmlPage(const wchar_t* path, HMODULE module);
// 1 when the extension of `path`, lower-cased, contains ".htm" and the first 4000 bytes carry the
// page's seven markers in order (compared upper-cased); else 0.
int IsQivHtmlPage(const wchar_t* path);
// Writes the native file carried by the page at `page` to `newFile`: 0 written, 1 not a page,
// damaged or not writable, 8 out of memory, -1 when the new file cannot be closed. Nothing is
// created or changed at `newFile` unless the page decodes; a file that cannot be written whole
// is removed again.
int ExtractQivFromHtmlPage(const wchar_t* page, const wchar_t* newFile);

} // namespace qiv
