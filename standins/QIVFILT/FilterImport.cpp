// The plug-in stand-in's import: QivFilt_ImportImage reads the stand-in's own image file
// (FilterImportFile.h) page by page and hands each page to the library as a plug-in does: the
// page's DIB header (with its colour table) in a locked global block stored through the header
// slot, its rows through the row call-back, its properties, attached data and record through the
// store call-back. What it does is set in the side file "<its own path>.cfg", by lines
//   R|<setting>|<value>
// band N      rows per row call-back (default: the whole page in one call)
// order top|bottom|start:N   top-down bands, bottom-up bands, or top-down from row N first and
//             then rows 0 to N-1
// pages N     the page count it reports (default: the file's)
// fail N      answers 0 for page N, after its rows
// stride N    bytes added to the DIB stride of the rows it hands over (may be negative)
// header none|cut   no header in the slot, or a header whose colour table is not readable
// bits N / planes N / width N / height N   header fields that differ from the file's
// props TEXT  stores TEXT followed by the page number as the page's properties (what 6)
// attach TEXT stores TEXT followed by the page number as the page's attached data (what 3)
// record N    hands a record of N bytes to the store call-back (what 10)
// ping 1      calls the row call-back without rows before the page's rows
// Every call is logged in "<its own path>.log": the arguments, the block's fields, and each
// call-back made with its answer.
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "standins/QIVFILT/FilterImportFile.h"
#include "standins/QIVFILT/SideFiles.h"

namespace {

typedef uint32_t(__cdecl* RowsFn)(void* block, uint32_t first, uint32_t count, const uint8_t* rows, uint32_t stride);
typedef uint32_t(__cdecl* StoreFn)(void* block, uint32_t what, uint32_t unused1, void* data, uint32_t unused2,
                                   uint32_t size);

struct KernelData {
    uint32_t id, bytes;
    uint16_t tag;
};
typedef int32_t(__stdcall* AllocDataFn)(KernelData*, uint32_t);
typedef void*(__stdcall* LockDataFn)(KernelData*);
typedef int32_t(__stdcall* DataFn)(KernelData*);

std::string Narrow(const wchar_t* s) { return qivfilt::LogText(s); }

// The block's fields as the library filled them (the first 112 bytes, 32-bit words).
std::string BlockFields(const void* block)
{
    if (!block)
        return "block none";
    const uint32_t* w = static_cast<const uint32_t*>(block);
    char text[512];
    snprintf(text, sizeof text,
             "block magic=%08X ref=%u,%08X,%08X res=%u slot=%s progress=%s data=%u page=%u count=%u received=%u "
             "called=%u taken=%u quiet=%u band=%s done=%u attached=%s props=%s",
             w[0], w[1], w[2], w[3], w[6], w[7] ? "set" : "null", w[8] ? "set" : "null", w[9], w[11],
             w[12] ? *reinterpret_cast<const uint32_t*>(uintptr_t(w[12])) : 0, w[13], w[14], w[15], w[16],
             w[17] ? "set" : "null", w[24], w[26] ? "set" : "null", w[27] ? "set" : "null");
    std::string out = text;
    out += " format=" + Narrow(reinterpret_cast<const wchar_t*>(uintptr_t(w[4])));
    out += " source=" + Narrow(reinterpret_cast<const wchar_t*>(uintptr_t(w[5])));
    return out;
}

// A locked global block holding the page's header and colour table; NULL when none is wanted.
BITMAPINFOHEADER* MakeHeader(const qivfilt::ImportPage& p, const qivfilt::SideSettings& s, bool* cut)
{
    *cut = false;
    const size_t table = p.colours.size() * sizeof(RGBQUAD);
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof h;
    h.biWidth = LONG(qivfilt::SettingNumber(s, "width", long(p.width)));
    h.biHeight = LONG(qivfilt::SettingNumber(s, "height", long(p.height)));
    h.biPlanes = WORD(qivfilt::SettingNumber(s, "planes", long(p.planes)));
    h.biBitCount = WORD(qivfilt::SettingNumber(s, "bits", long(p.bits)));
    h.biXPelsPerMeter = h.biYPelsPerMeter = LONG(p.resolution);
    h.biClrUsed = DWORD(p.colours.size());
    auto it = s.find("header");
    if (it != s.end() && it->second == "none")
        return nullptr;
    if (it != s.end() && it->second == "cut") {
        // Only the 40 bytes are readable: they end where the memory does.
        uint8_t* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
        if (!pages || !VirtualAlloc(pages, 4096, MEM_COMMIT, PAGE_READWRITE))
            return nullptr;
        BITMAPINFOHEADER* at = reinterpret_cast<BITMAPINFOHEADER*>(pages + 4096 - sizeof h);
        *at = h;
        *cut = true;
        return at;
    }
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof h + table);
    uint8_t* mem = g ? static_cast<uint8_t*>(GlobalLock(g)) : nullptr;
    if (!mem)
        return nullptr;
    memcpy(mem, &h, sizeof h);
    if (table)
        memcpy(mem + sizeof h, p.colours.data(), table);
    return reinterpret_cast<BITMAPINFOHEADER*>(mem);
}

// Kernel data holding the text and the page number; false without the kernel or memory.
bool MakeData(KernelData* dh, const std::string& text, uint32_t page)
{
    HMODULE kernel = GetModuleHandleW(L"REVUDIVU.DLL");
    auto alloc = kernel ? reinterpret_cast<AllocDataFn>(GetProcAddress(kernel, MAKEINTRESOURCEA(4))) : nullptr;
    auto lock = kernel ? reinterpret_cast<LockDataFn>(GetProcAddress(kernel, MAKEINTRESOURCEA(60))) : nullptr;
    auto unlock = kernel ? reinterpret_cast<DataFn>(GetProcAddress(kernel, MAKEINTRESOURCEA(36))) : nullptr;
    const std::string bytes = text + std::to_string(page);
    if (!alloc || !lock || !unlock || (alloc(dh, uint32_t(bytes.size())) & 0xFFFF) != 0)
        return false;
    void* p = lock(dh);
    if (!p)
        return false;
    memcpy(p, bytes.data(), bytes.size());
    unlock(dh);
    return true;
}

void FreeData(KernelData* dh)
{
    HMODULE kernel = GetModuleHandleW(L"REVUDIVU.DLL");
    auto free = kernel ? reinterpret_cast<DataFn>(GetProcAddress(kernel, MAKEINTRESOURCEA(3))) : nullptr;
    if (free)
        free(dh);
}

uint32_t CallRows(RowsFn rows, void* block, uint32_t first, uint32_t count, const uint8_t* data, uint32_t stride)
{
    const uint32_t answer = rows(block, first, count, data, stride);
    qivfilt::AppendLine("Rows " + std::to_string(first) + " " + std::to_string(count) + " " + std::to_string(stride) +
                        " -> " + std::to_string(answer));
    return answer;
}

uint32_t CallStore(StoreFn store, void* block, uint32_t what, void* data, uint32_t size)
{
    const uint32_t answer = store(block, what, 0, data, 0, size);
    qivfilt::AppendLine("Store " + std::to_string(what) + " " + std::to_string(size) + " -> " + std::to_string(answer));
    return answer;
}

// Hands the page's rows over in the order the settings ask for; the row call-back's first 0 ends it.
uint32_t DeliverRows(const qivfilt::ImportPage& p, const qivfilt::SideSettings& s, RowsFn rows,
                     void* block)
{
    const long extra = qivfilt::SettingNumber(s, "stride", 0);
    const uint32_t stride = uint32_t(long(p.Stride()) + extra);
    const uint32_t copyBytes = stride < p.Stride() ? stride : p.Stride();
    uint32_t band = uint32_t(qivfilt::SettingNumber(s, "band", 0));
    if (band == 0 || band > p.height)
        band = p.height;
    std::vector<uint8_t> buffer(size_t(stride) * band + 4);
    auto send = [&](uint32_t first, uint32_t count) {
        for (uint32_t r = 0; r < count; ++r)
            memcpy(&buffer[size_t(r) * stride], &p.rows[size_t(first + r) * p.Stride()], copyBytes);
        return CallRows(rows, block, first, count, buffer.data(), stride);
    };
    const std::string order = s.count("order") ? s.at("order") : "top";
    if (order == "bottom") {
        for (uint32_t end = p.height; end > 0;) {
            const uint32_t n = end < band ? end : band;
            if (!send(end - n, n))
                return 0;
            end -= n;
        }
        return 1;
    }
    uint32_t start = 0;
    if (order.compare(0, 6, "start:") == 0)
        start = uint32_t(strtoul(order.c_str() + 6, nullptr, 0));
    if (start > p.height)
        start = p.height;
    for (uint32_t first = start; first < p.height; first += band)
        if (!send(first, p.height - first < band ? p.height - first : band))
            return 0;
    for (uint32_t first = 0; first < start; first += band)
        if (!send(first, start - first < band ? start - first : band))
            return 0;
    return 1;
}

} // namespace

extern "C" __declspec(dllexport) uint32_t __cdecl QivFilt_ImportImage(const wchar_t* source, uint32_t page,
                                                                      uint32_t* pageCount, uint32_t index,
                                                                      BITMAPINFOHEADER** slot, uint32_t two,
                                                                      RowsFn rows, StoreFn store, void* block)
{
    qivfilt::AppendLine("ImportImage page=" + std::to_string(page) + " index=" + std::to_string(index) + " arg6=" +
        std::to_string(two) + " source=" + Narrow(source) + " rows=" + (rows ? "set" : "null") + " store=" +
        (store ? "set" : "null") + " slot=" + (slot ? "set" : "null"));
    qivfilt::AppendLine(BlockFields(block));
    if (page == 0)
        return 1;   // the end of the conversion: nothing is held between pages
    const qivfilt::SideSettings s = qivfilt::ReadSettings('R');
    std::vector<qivfilt::ImportPage> pages;
    if (!source || !pageCount || !slot || !rows || !store || !qivfilt::ReadFilterImportFile(source, pages)) {
        qivfilt::AppendLine("answer 0 (unreadable)");
        return 0;
    }
    *pageCount = uint32_t(qivfilt::SettingNumber(s, "pages", long(pages.size())));
    if (page > pages.size()) {
        qivfilt::AppendLine("answer 0 (no such page)");
        return 0;
    }
    const qivfilt::ImportPage& p = pages[page - 1];
    bool cut = false;
    *slot = MakeHeader(p, s, &cut);
    if (qivfilt::SettingNumber(s, "ping", 0))
        CallRows(rows, block, 0, 0, nullptr, 0);
    uint32_t answer = DeliverRows(p, s, rows, block);
    if (cut) {
        // The library frees only global blocks; this one is the stand-in's own.
        VirtualFree(reinterpret_cast<uint8_t*>(*slot) + sizeof(BITMAPINFOHEADER) - 4096, 0, MEM_RELEASE);
        *slot = nullptr;
    }
    if (answer && s.count("props")) {
        KernelData dh = {};
        if (MakeData(&dh, s.at("props"), page) && !CallStore(store, block, 6, &dh, dh.bytes))
            FreeData(&dh);
    }
    if (answer && s.count("attach")) {
        KernelData dh = {};
        if (MakeData(&dh, s.at("attach"), page) && !CallStore(store, block, 3, &dh, dh.bytes))
            FreeData(&dh);
    }
    if (answer && s.count("record")) {
        std::vector<uint8_t> record(size_t(qivfilt::SettingNumber(s, "record", 0)) + 1, 0xEE);
        CallStore(store, block, 10, record.data(), uint32_t(record.size() - 1));
        qivfilt::AppendLine("record first=" + std::to_string(record[0]) + " after=" + std::to_string(record.back()));
    }
    if (answer && qivfilt::SettingNumber(s, "fail", 0) == long(page))
        answer = 0;
    qivfilt::AppendLine("answer " + std::to_string(answer));
    return answer;
}
