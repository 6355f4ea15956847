// The HTML page that carries a native document (see HtmlPage.h).
#include "formats/HtmlPage.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <string>

#include "WideStr.h"
#include "core/CoreState.h"
#include "BuildSwitch.h"
#include "readers/HtmlPageText.h"

namespace qiv {
namespace {

// The position of a character is the 6-bit value it stands for, in the order of standard Base64.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 18 groups turn 54 bytes into 72 characters, and a newline follows.
constexpr int kGroupsPerLine = 18;

// Decodes `length` characters of `text` (see DecodeBase64Span); a NUL among them is damage.
HRESULT DecodeBase64Chars(const char* text, size_t length, DecodedBytes* out) {
    // The length is passed on explicitly, so decoding does not stop at a NUL. The decoded block
    // passes to the caller, who releases it with free.
    Base64Bytes decoded{0, nullptr};
    const Base64Result result = DecodeBase64Span(reinterpret_cast<const uint8_t*>(text), length, &decoded);
    out->length = decoded.length;
    out->bytes = decoded.bytes;
    return result == Base64Result::kDecoded ? S_OK
         : result == Base64Result::kBadCharacter ? E_INVALIDARG : E_OUTOFMEMORY;
}

// Where the two pieces come from: resources 3501 and 3502 of the module the caller names; in the
// compatibility build the resources "HTML_PREFIX" and "HTML_SUFFIX" of its resource library.
struct HtmlPiece {
    HMODULE module;
    LPCWSTR name;
};
// The compatibility build ignores the module it is given and takes its own resource library, so
// callers need not know which build they are in.
HtmlPiece HtmlPieceOf(HMODULE module, WORD id) {
    if (qiv::kCompatBuild)
        return {qiv::Core().resourceModule, id == kHtmlPrefixResource ? L"HTML_PREFIX" : L"HTML_SUFFIX"};
    return {module, MAKEINTRESOURCEW(id)};
}

bool WriteHtmlResource(FILE* file, HMODULE given, WORD id) {
    const HtmlPiece piece = HtmlPieceOf(given, id);
    HMODULE module = piece.module;
    if (!file || !module) return false;
    HRSRC found = FindResourceW(module, piece.name, MAKEINTRESOURCEW(23) /* RT_HTML */);
    if (!found) return false;
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return false;
    // An empty resource counts as written. The locked bytes belong to the module and are not
    // freed.
    return size == 0 || fwrite(bytes, 1, size, file) == size;
}

bool HasHtmlResource(HMODULE given, WORD id) {
    const HtmlPiece piece = HtmlPieceOf(given, id);
    return piece.module && FindResourceW(piece.module, piece.name, MAKEINTRESOURCEW(23)) != nullptr;
}

// The whole file in a zero-filled buffer of its size plus one byte (C allocator). 1 when the
// file cannot be opened or read, 8 when the buffer cannot be had.
int ReadWholeFile(const wchar_t* path, uint8_t** bytes, uint32_t* size) {
    *bytes = nullptr;
    *size = 0;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    LARGE_INTEGER length;
    // The size is checked before it is narrowed to 32 bits; a file over the limit is reported like
    // one that cannot be read.
    if (!GetFileSizeEx(h, &length) || length.QuadPart < 0 || length.QuadPart > kHtmlMaxFileBytes) {
        CloseHandle(h);
        return 1;
    }
    const uint32_t total = static_cast<uint32_t>(length.QuadPart);
    // The extra byte leaves a NUL behind the data and makes an empty file a one-byte request, so
    // it succeeds with size 0.
    uint8_t* buffer = static_cast<uint8_t*>(calloc(total + 1, 1));
    if (!buffer) {
        CloseHandle(h);
        return 8;
    }
    uint32_t done = 0;
    while (done < total) {
        DWORD got = 0;
        // Reads at most 1 MB at a time. A file that ends early breaks the loop, and the comparison
        // of done with total turns that into an error.
        const DWORD want = total - done > 0x100000 ? 0x100000 : total - done;
        if (!ReadFile(h, buffer + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    CloseHandle(h);
    if (done != total) {
        free(buffer);
        return 1;
    }
    *bytes = buffer;
    *size = total;
    return 0;
}

} // namespace

size_t Base64TextBufferBytes(uint32_t count) {
    // Generous upper bound, worked out in 64 bits so a large count cannot wrap. For 54 bytes it
    // gives 2 * (3 * 74 + 1) = 446, where the text needs 75 with its NUL. A result of 0 means the
    // input is too large.
    const uint64_t bytes = 2ull * ((((uint64_t)count + 3) / 54 + 2) * 74 + 1);
    return bytes > 0x7FFFFFFF ? 0 : static_cast<size_t>(bytes);
}

// Returns 0, or 8 for bad arguments, oversized input or lack of memory. The caller releases the
// text with free. Full lines are followed by any shorter line, a newline and then the padded tail:
// 4 bytes give four characters, a newline and four more.
int EncodeBase64(const uint8_t* bytes, uint32_t count, char** text) {
    if (!text) return 8;
    *text = nullptr;
    if (!bytes && count) return 8;
    const size_t capacity = Base64TextBufferBytes(count);
    char* out = capacity ? static_cast<char*>(malloc(capacity)) : nullptr;
    if (!out) return 8;
    // Two characters per 12 bits: a group is two lookups and two stores.
    static const uint16_t* const pairs = [] {
        static uint16_t t[4096];
        for (int v = 0; v < 4096; ++v) {
            const char two[2] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
            memcpy(&t[v], two, 2);
        }
        return t;
    }();
    char* p = out;
    const uint32_t groups = count / 3;
    const uint8_t* s = bytes;
    uint32_t g = 0;
    auto group = [&] {
        // The bytes 4D 61 6E form 0x4D616E; the upper 12 bits, 0x4D6, give TW and the lower,
        // 0x16E, give Fu.
        const uint32_t v = (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
        memcpy(p, &pairs[v >> 12], 2);
        memcpy(p + 2, &pairs[v & 4095], 2);
        p += 4;
        s += 3;
    };
    for (; g + kGroupsPerLine <= groups; g += kGroupsPerLine) {
        for (int k = 0; k < kGroupsPerLine; ++k) group();
        *p++ = '\n';
    }
    for (; g < groups; ++g) group();
    *p++ = '\n';
    const uint32_t rest = count - 3 * groups;
    if (rest) {
        // Missing bytes count as zero bits and are marked by padding: 4D alone becomes TQ== and 4D
        // 61 becomes TWE=.
        const uint32_t v = (uint32_t(s[0]) << 16) | (rest == 2 ? uint32_t(s[1]) << 8 : 0);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p = '\0';
    *text = out;
    return 0;
}

HRESULT DecodeBase64(const char* text, DecodedBytes* out) {
    if (!out) return E_INVALIDARG;
    // Cleared before the text is checked, so a caller that passes NULL text finds an empty result.
    out->length = 0;
    out->bytes = nullptr;
    if (!text) return E_INVALIDARG;
    return DecodeBase64Chars(text, strlen(text), out);
}

bool WriteHtmlPrefix(FILE* file, HMODULE module) { return WriteHtmlResource(file, module, kHtmlPrefixResource); }
bool WriteHtmlSuffix(FILE* file, HMODULE module) { return WriteHtmlResource(file, module, kHtmlSuffixResource); }

// Replaces the native document at path with a page that carries it. Resources, write access and
// encoding are settled before the scratch file is created, so failing in any of them leaves
// nothing to clean up.
bool WriteQivHtmlPage(const wchar_t* path, HMODULE module) {
    if (!path || !*path || !module) return false;
    if (!HasHtmlResource(module, kHtmlPrefixResource) || !HasHtmlResource(module, kHtmlSuffixResource)) return false;
    // A file that may not be written (read-only, or held open by another) is left as it is.
    HANDLE probe = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (ReadWholeFile(path, &bytes, &size) != 0) return false;
    char* text = nullptr;
    const int encoded = EncodeBase64(bytes, size, &text);
    free(bytes);
    if (encoded != 0) return false;

    // The page goes to a new file in the same folder, which replaces the native file only once
    // it is complete: a page that cannot be written whole leaves the document as it was.
    std::wstring folder(path);
    const size_t slash = folder.find_last_of(L"\\/:");
    folder = slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash + 1);
    wchar_t scratch[MAX_PATH];
    // GetTempFileNameW refuses folders longer than MAX_PATH - 14 characters. With 0 as its number
    // it creates the file, which is why the failure path below has to delete it.
    if (folder.size() >= MAX_PATH - 14 || !GetTempFileNameW(folder.c_str(), L"qiv", 0, scratch)) {
        free(text);
        return false;
    }
    bool ok = false;
    if (FILE* file = _wfopen(scratch, L"wt")) {
        const size_t length = strlen(text);
        ok = WriteHtmlPrefix(file, module);
        ok = ok && fwrite(text, 1, length, file) == length;
        ok = ok && WriteHtmlSuffix(file, module);
        // fclose comes first in the expression so that it runs even after a failed write. Its
        // result counts because buffered data may reach the disk only then.
        ok = fclose(file) == 0 && ok;
    }
    free(text);
    if (!ok || !MoveFileExW(scratch, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(scratch);
        return false;
    }
    return true;
}

int IsQivHtmlPage(const wchar_t* path) {
    if (!path || !*path) return 0;
    std::wstring extension = GetPathExtension(path);
    // For an empty extension, extension[0] is the string's terminator, so the address is still
    // valid.
    StrLowerAscii(&extension[0]);
    // Looks for the text anywhere in the extension, so .html passes as well as .htm.
    if (extension.find(L".htm") == std::wstring::npos) return 0;

    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    char head[kHtmlProbeBytes];
    DWORD got = 0;
    const BOOL read = ReadFile(h, head, sizeof head, &got, nullptr);
    CloseHandle(h);
    if (!read || got == 0) return 0;

    // A byte yields at most one UTF-16 unit, so a buffer of the same count is enough.
    wchar_t wide[kHtmlProbeBytes];
    const int chars = MultiByteToWideChar(CP_ACP, 0, head, static_cast<int>(got), wide, kHtmlProbeBytes);
    if (chars <= 0) return 0;
    // Upper case makes the marker test independent of how the page writes its tags.
    CharUpperBuffW(wide, static_cast<DWORD>(chars));
    return HtmlHeadHasMarkers(reinterpret_cast<const char16_t*>(wide), static_cast<size_t>(chars)) ? 1 : 0;
}

// Returns 0 on success, 8 for lack of memory, -1 when the data was written but closing the file
// failed, and 1 for other failures. An existing newFile is overwritten, but not before the page
// has been decoded.
int ExtractQivFromHtmlPage(const wchar_t* page, const wchar_t* newFile) {
    if (!page || !*page || !newFile || !*newFile) return 1;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    const int read = ReadWholeFile(page, &bytes, &size);
    if (read != 0) return read;

    const size_t start = HtmlPageTextStart(bytes, size);
    // A start at or beyond the end means the page holds no text to decode.
    if (start >= size) {
        free(bytes);
        return 1;
    }
    // The text runs to the end of the page; a NUL inside it is damage, not its end.
    DecodedBytes decoded{0, nullptr};
    const HRESULT hr = DecodeBase64Chars(reinterpret_cast<const char*>(bytes) + start, size - start, &decoded);
    free(bytes);
    if (hr == E_OUTOFMEMORY) return 8;
    if (FAILED(hr)) return 1;

    FILE* file = _wfopen(newFile, L"wb");
    if (!file) {
        free(decoded.bytes);
        return 1;
    }
    const bool written = decoded.length == 0 || fwrite(decoded.bytes, 1, decoded.length, file) == decoded.length;
    free(decoded.bytes);
    const bool closed = fclose(file) == 0;
    if (written && closed) return 0;
    // A file that could not be completed is removed, so a partial document is not taken for a
    // whole one.
    DeleteFileW(newFile);
    return written ? -1 : 1;
}

} // namespace qiv
