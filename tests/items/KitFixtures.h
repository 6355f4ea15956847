// What the toolkit tests share: TIFF files written here (uncompressed, LZW and CCITT Group 4
// pages; the system's TIFF encoder writes uncompressed pages only), the slow reference of the
// toolkit's resampling, and the stand-in toolkit's switches.
#pragma once
#include <windows.h>
#include <wincodec.h>
#include <stdint.h>
#include <algorithm>
#include <string>
#include <vector>
#include "QivTest.h"
#include "items/KitApi.h"

namespace kittest {

// ---- TIFF ------------------------------------------------------------------------------------
struct TiffPage {
    uint32_t width = 8, height = 8;
    uint16_t bits = 8;                 // 1 or 8
    uint16_t compression = 1;          // 1 none, 5 LZW, 4 Group 4 (all-white rows only), 7 JPEG (8-bit)
    uint32_t dpi = 200;
    std::vector<uint8_t> rows;         // top-down, (width * bits + 7) / 8 bytes a row; 1-bit: 1 black
};

// An 8-bit gray page (rows top-down, width bytes each) as a JPEG stream from the system's
// encoder, at `dpi`; empty when the encoder fails.
inline std::vector<uint8_t> JpegBytes(uint32_t width, uint32_t height, const std::vector<uint8_t>& rows, double dpi)
{
    std::vector<uint8_t> out;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat8bppGray;
    std::vector<uint8_t> pixels = rows;
    pixels.resize(size_t(width) * height, 0);
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
              SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(width, height)) && SUCCEEDED(frame->SetResolution(dpi, dpi)) &&
              SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat8bppGray) &&
              SUCCEEDED(frame->WritePixels(height, width, UINT(pixels.size()), pixels.data())) &&
              SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    HGLOBAL block = nullptr;
    if (ok && SUCCEEDED(GetHGlobalFromStream(stream, &block))) {
        STATSTG st = {};
        stream->Stat(&st, STATFLAG_NONAME);
        if (const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(block))) {
            out.assign(p, p + size_t(st.cbSize.QuadPart));
            GlobalUnlock(block);
        }
    }
    if (frame)
        frame->Release();
    if (encoder)
        encoder->Release();
    if (stream)
        stream->Release();
    if (factory)
        factory->Release();
    if (SUCCEEDED(com))
        CoUninitialize();
    return out;
}

struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void Put(uint32_t code, int width)
    {
        for (int i = width - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((code >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> used);
            ++used;
        }
    }
};

// LZW of literal codes only, a clear code before every 250 of them, so every code stays 9 bits.
inline std::vector<uint8_t> LzwLiterals(const std::vector<uint8_t>& data)
{
    BitWriter w;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 250 == 0)
            w.Put(256, 9);
        w.Put(data[i], 9);
    }
    if (data.empty())
        w.Put(256, 9);
    w.Put(257, 9);
    return w.bytes;
}

// Group 4 rows that are all white: one vertical-0 code each, then the end of the block.
inline std::vector<uint8_t> Group4White(uint32_t height)
{
    BitWriter w;
    for (uint32_t y = 0; y < height; ++y)
        w.Put(1, 1);
    w.Put(1, 12);
    w.Put(1, 12);
    return w.bytes;
}

inline std::vector<uint8_t> TiffBytes(const std::vector<TiffPage>& pages)
{
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](size_t at, uint32_t v) { f[at] = uint8_t(v); f[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = uint8_t(v >> (8 * i));
    };
    size_t link = 4;   // where the offset of the next directory goes
    for (const TiffPage& p : pages) {
        std::vector<uint8_t> data;
        const uint32_t rowBytes = (p.width * p.bits + 7) / 8;
        std::vector<uint8_t> raw = p.rows;
        raw.resize(size_t(rowBytes) * p.height, 0);
        if (p.compression == 5)
            data = LzwLiterals(raw);
        else if (p.compression == 7)
            data = JpegBytes(p.width, p.height, raw, p.dpi);
        else if (p.compression == 4)
            data = Group4White(p.height);
        else
            data = raw;
        const size_t dataAt = f.size();
        f.insert(f.end(), data.begin(), data.end());
        if (f.size() & 1)
            f.push_back(0);
        const size_t rationalAt = f.size();
        f.resize(f.size() + 8);
        put32(rationalAt, p.dpi);
        put32(rationalAt + 4, 1);
        const uint16_t photometric = p.compression == 4 ? 0 : 1;   // Group 4: 0 is white
        struct Tag {
            uint16_t id, type;
            uint32_t value;
        } const tags[] = {
            {256, 4, p.width}, {257, 4, p.height}, {258, 3, p.bits}, {259, 3, p.compression},
            {262, 3, photometric}, {273, 4, uint32_t(dataAt)}, {277, 3, 1}, {278, 4, p.height},
            {279, 4, uint32_t(data.size())}, {282, 5, uint32_t(rationalAt)}, {283, 5, uint32_t(rationalAt)},
            {296, 3, 2},
        };
        const size_t dirAt = f.size();
        put32(link, uint32_t(dirAt));
        const size_t n = sizeof tags / sizeof tags[0];
        f.resize(f.size() + 2 + 12 * n + 4);
        put16(dirAt, uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            const size_t at = dirAt + 2 + 12 * i;
            put16(at, tags[i].id);
            put16(at + 2, tags[i].type);
            put32(at + 4, 1);
            if (tags[i].type == 3)
                put16(at + 8, tags[i].value);
            else
                put32(at + 8, tags[i].value);
        }
        link = dirAt + 2 + 12 * n;
        put32(link, 0);
    }
    return f;
}

inline bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    return qivtest::WriteFileBytes(path, bytes);
}

// A gray page whose pixels are a pattern of the seed, top-down.
inline std::vector<uint8_t> GrayPattern(uint32_t w, uint32_t h, int seed)
{
    std::vector<uint8_t> rows(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            rows[size_t(y) * w + x] = uint8_t((x * 37 + y * 11 + uint32_t(seed) * 5) ^ (x * y));
    return rows;
}

// ---- The slow reference of an area resample ---------------------------------------------------
// Channel values (c per pixel, rows top-down) of a page sw x sh resampled to dw x dh: each new
// pixel is the mean of the source area it covers, every source pixel weighted by the part of it
// inside, rounded half up.
inline std::vector<uint8_t> AreaResample(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t c,
                                         uint32_t dw, uint32_t dh)
{
    std::vector<uint8_t> out(size_t(dw) * dh * c);
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x)
            for (uint32_t k = 0; k < c; ++k) {
                // Work in units where a source pixel is dw x dh and a new pixel sw x sh.
                uint64_t sum = 0;
                for (uint32_t j = 0; j < sh; ++j) {
                    const int64_t oy = std::min<int64_t>((int64_t(j) + 1) * dh, (int64_t(y) + 1) * sh) -
                                       std::max<int64_t>(int64_t(j) * dh, int64_t(y) * sh);
                    if (oy <= 0)
                        continue;
                    for (uint32_t i = 0; i < sw; ++i) {
                        const int64_t ox = std::min<int64_t>((int64_t(i) + 1) * dw, (int64_t(x) + 1) * sw) -
                                           std::max<int64_t>(int64_t(i) * dw, int64_t(x) * sw);
                        if (ox > 0)
                            sum += uint64_t(ox) * uint64_t(oy) * src[(size_t(j) * sw + i) * c + k];
                    }
                }
                const uint64_t area = uint64_t(sw) * sh;
                out[(size_t(y) * dw + x) * c + k] = uint8_t((sum + area / 2) / area);
            }
    return out;
}

// ---- Switches of the stand-in toolkit ---------------------------------------------------------
inline void SetSwitch(const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QivStandins\\" KIT_STANDIN_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
}
inline DWORD Observed(const wchar_t* name)
{
    DWORD v = 0, size = sizeof v;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\QivStandins\\" KIT_STANDIN_KEY, name, RRF_RT_REG_DWORD, nullptr,
                     &v, &size) != ERROR_SUCCESS)
        return 0;
    return v;
}
inline void ClearSwitches() { RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QivStandins\\" KIT_STANDIN_KEY); }
// The stand-in's kernel module, of either version, or NULL.
inline HMODULE KitKernelModule()
{
    HMODULE m = GetModuleHandleW(L"ltkrn14n.dll");
    return m ? m : GetModuleHandleW(L"ltkrn12n.dll");
}
// The DIBs the stand-in's bitmaps hold (the kernel module must be loaded).
inline int32_t HeldKitDibs()
{
    HMODULE m = KitKernelModule();
    auto f = m ? reinterpret_cast<int32_t(WINAPI*)(int32_t)>(reinterpret_cast<void*>(GetProcAddress(m, "KitStandinHeldDibs")))
               : nullptr;
    return f ? f(0) : 0;
}

// DIBs the toolkit took over that someone else freed since the last call.
inline int32_t ForeignKitFrees()
{
    HMODULE m = KitKernelModule();
    auto f = m ? reinterpret_cast<int32_t(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(m, "KitStandinForeignFrees")))
               : nullptr;
    return f ? f() : 0;
}

} // namespace kittest
