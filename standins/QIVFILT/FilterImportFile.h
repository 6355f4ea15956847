// The small image file that the plug-in stand-in imports: a header and its pages, each with the
// fields a DIB header takes and its rows top-down, padded to 4 bytes. Tests write these files
// with WriteFilterImportFile; the stand-in reads them with ReadFilterImportFile.
//   "QFIMPRT1", uint32 page count, then per page:
//   uint32 width, height, bits per pixel, planes, resolution (the DIB's pixels-per-metre field as
//   is), colours; the colour table (colours x 4 bytes); height x stride bytes of rows.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace qivfilt {

struct ImportPage {
    uint32_t width = 0, height = 0, bits = 1, planes = 1, resolution = 0;
    std::vector<RGBQUAD> colours;
    std::vector<uint8_t> rows;   // top-down, Stride() bytes each

    uint32_t Stride() const { return uint32_t(((uint64_t(bits) * width + 31) / 32) * 4); }
};

const char kImportMagic[8] = {'Q', 'F', 'I', 'M', 'P', 'R', 'T', '1'};

inline bool WriteFilterImportFile(const std::wstring& path, const std::vector<ImportPage>& pages)
{
    std::vector<uint8_t> bytes(kImportMagic, kImportMagic + 8);
    auto put = [&](uint32_t v) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    put(uint32_t(pages.size()));
    for (const ImportPage& p : pages) {
        put(p.width); put(p.height); put(p.bits); put(p.planes); put(p.resolution); put(uint32_t(p.colours.size()));
        const uint8_t* c = reinterpret_cast<const uint8_t*>(p.colours.data());
        bytes.insert(bytes.end(), c, c + p.colours.size() * 4);
        bytes.insert(bytes.end(), p.rows.begin(), p.rows.end());
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
    CloseHandle(h);
    return ok;
}

// False for a file that is not one of these or is cut short.
inline bool ReadFilterImportFile(const std::wstring& path, std::vector<ImportPage>& pages)
{
    pages.clear();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size = {};
    GetFileSizeEx(h, &size);
    std::vector<uint8_t> bytes(size.QuadPart > 0 && size.QuadPart < (1 << 28) ? size_t(size.QuadPart) : 0);
    DWORD n = 0;
    const bool read = !bytes.empty() && ReadFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
    CloseHandle(h);
    if (!read || bytes.size() < 12 || memcmp(bytes.data(), kImportMagic, 8) != 0)
        return false;
    size_t at = 8;
    auto get = [&](uint32_t& v) {
        if (bytes.size() - at < 4)
            return false;
        memcpy(&v, &bytes[at], 4);
        at += 4;
        return true;
    };
    uint32_t count = 0;
    get(count);
    for (uint32_t i = 0; i < count; ++i) {
        ImportPage p;
        uint32_t colours = 0;
        if (!get(p.width) || !get(p.height) || !get(p.bits) || !get(p.planes) || !get(p.resolution) || !get(colours) ||
            colours > 256 || bytes.size() - at < size_t(colours) * 4)
            return false;
        p.colours.resize(colours);
        memcpy(p.colours.data(), &bytes[at], size_t(colours) * 4);
        at += size_t(colours) * 4;
        const uint64_t rowBytes = uint64_t(p.Stride()) * p.height;
        if (bytes.size() - at < rowBytes)
            return false;
        p.rows.assign(bytes.begin() + long(at), bytes.begin() + long(at + rowBytes));
        at += size_t(rowBytes);
        pages.push_back(std::move(p));
    }
    return true;
}

} // namespace qivfilt
