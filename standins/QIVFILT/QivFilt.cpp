// Stand-in of a filter plug-in. A copy of it answers from the side file "<its own path>.cfg"
// (read on every call), one format a line, fields separated by '|':
//   E|name|extension|multi-page|resolution flag|ImgType mask|export class   (an export format)
//   I|name|extension|multi-page|resolution flag|ImgType mask|export class   (an import format)
// and appends every call it receives to "<its own path>.log", one line each:
//   GetInfo <what> <direction> <index> <size>
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "standins/QIVFILT/SideFiles.h"

namespace {

struct Format {
    std::wstring name, ext;
    uint32_t multiPage = 0, resolution = 0, typeMask = 0, exportClass = 0;
};

std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// Formats keep the order of the side file, and the caller's index counts within that list. A side
// file that cannot be opened gives an empty list.
std::vector<Format> Formats(uint32_t direction)
{
    std::vector<Format> out;
    FILE* f = _wfopen(qivfilt::OwnPath(L".cfg").c_str(), L"rb");
    if (!f)
        return out;
    char line[1024];
    // Only 1 selects the import formats; any other value, 0 included, selects the export formats.
    const char want = direction == 1 ? 'I' : 'E';
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        std::vector<std::string> fields;
        std::string piece;
        // The body also runs for the terminating NUL, so the last field is stored too. Empty
        // fields are kept: "a||b" gives three pieces.
        for (const char* p = line;; ++p) {
            if (*p == '|' || !*p) {
                fields.push_back(piece);
                piece.clear();
                if (!*p)
                    break;
            } else {
                piece += *p;
            }
        }
        // A '|' at the end of a line makes an eighth, empty field, so that line is skipped, as a
        // blank line is.
        if (fields.size() != 7 || fields[0].size() != 1 || fields[0][0] != want)
            continue;
        Format fm;
        fm.name = Widen(fields[1]);
        fm.ext = Widen(fields[2]);
        // Base 0 accepts decimal, hexadecimal and octal: "0x10" is 16 and "010" is 8.
        fm.multiPage = strtoul(fields[3].c_str(), nullptr, 0);
        fm.resolution = strtoul(fields[4].c_str(), nullptr, 0);
        fm.typeMask = strtoul(fields[5].c_str(), nullptr, 0);
        fm.exportClass = strtoul(fields[6].c_str(), nullptr, 0);
        out.push_back(fm);
    }
    fclose(f);
    return out;
}

// `chars` includes the terminator: with 4, the text "bitmap" is stored as "bit" and a NUL.
void PutText(void* buffer, uint32_t chars, const std::wstring& text)
{
    // Without this exit, chars - 1 would wrap to the largest uint32_t and the copy would have no
    // limit.
    if (!chars)
        return;
    const size_t n = text.size() < chars - 1 ? text.size() : chars - 1;
    memcpy(buffer, text.c_str(), n * sizeof(wchar_t));
    static_cast<wchar_t*>(buffer)[n] = 0;
}

void PutNumber(void* buffer, uint32_t size, uint32_t value)
{
    if (size >= sizeof value)
        memcpy(buffer, &value, sizeof value);
}

} // namespace

// The call is logged before anything is checked, so calls that get no answer appear in the log as
// well.
extern "C" __declspec(dllexport) void __cdecl QivFilt_GetInfo(uint32_t what, uint32_t direction, uint32_t index,
                                                              void* buffer, uint32_t size)
{
    char line[128];
    snprintf(line, sizeof line, "GetInfo %u %u %u %u", what, direction, index, size);
    qivfilt::AppendLine(line);
    const std::vector<Format> formats = Formats(direction);
    // The count does not depend on `index`, so it is answered before the range check, which would
    // reject every index of an empty list.
    if (what == 1) {
        PutNumber(buffer, size, static_cast<uint32_t>(formats.size()));
        return;
    }
    if (index >= formats.size())
        return;
    const Format& fm = formats[index];
    // `size` counts characters for the two texts but bytes for the numbers. An unknown `what`
    // leaves the buffer untouched.
    switch (what) {
    case 2: PutText(buffer, size, fm.name); break;
    case 4: PutText(buffer, size, fm.ext); break;
    case 8: PutNumber(buffer, size, fm.multiPage); break;
    case 32: PutNumber(buffer, size, fm.resolution); break;
    case 64: PutNumber(buffer, size, fm.typeMask); break;
    case 128: PutNumber(buffer, size, fm.exportClass); break;
    default: break;
    }
}
