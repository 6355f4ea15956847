// The stand-in plug-in's export: QivFilt_ExportImage writes the pages it is given into a small file
// of its own, reading every row through the library's row call-back as a real plug-in does.
//
// Settings, lines of the side file "<its own path>.cfg" (the format lines are QivFilt.cpp's):
//   X|read|top        rows asked top-down (the default), "bottom" bottom-up, "direct" from row
//                     X|start (default 10) to the end and then from 0 (the first request is
//                     neither at the top nor at the bottom: the library reads straight through)
//   X|band|N          rows asked in one call of the row call-back (default 16)
//   X|start|N         the first row of a direct read
//   X|query|1         asks the page's properties (what 4, then 5) and its note count (what 1)
//   X|progress|1      calls the block's progress function once after the rows of each page
//   X|fail|P          answers 0 for page P without reading its rows
//   X|lines|0         no log line per rows request
//
// The file ("QFX1", then one record a page): page, width, height, bit count, the two resolution
// fields, colour entries, stride (all 32-bit), the colour table, then the rows top-down. It is
// created at page 1 and kept open until the last page or the ending call (page 0). Every load of
// the plug-in adds a line "Load" to "<its own path>.loads".
//
// Log lines (appended to "<its own path>.log"):
//   ExportImage path=<p> page=<n> count=<n> index=<n> hdr=<w>x<h>x<bits> planes=<n> res=<x>,<y>
//     clr=<n> block=<0|1> magic=<hex> type=<n> format=<name> target=<p> progress=<0|1> data=<n>
//     owner=<0|1> bpage=<n> bcount=<n> delivered=<n> dibIsHeader=<0|1> band=<0|1> stride=<n>
//     rows=<n> first=<n> held=<n> dir=<n> doc=<0|1> pageImage=<0|1>
//   Rows <first> <count> -> <answer>
//   Query <what> -> <answer> size=<n> count=<n>
//   Progress -> <answer>
//   Answer <page> <answer>
// Names and paths are logged with '_' for each blank.
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "standins/QIVFILT/SideFiles.h"

namespace {

typedef uint32_t(__cdecl* ReadRowsFn)(void* block, uint32_t first, uint32_t count, uint8_t* buffer, uint32_t stride);
typedef uint32_t(__cdecl* QueryFn)(void* block, uint32_t what, uint32_t noteIndex, uint32_t* noteCount, void** inOut,
                                   uint32_t unused, uint32_t* size);
typedef uint32_t(__cdecl* ProgressFn)(uint32_t type, uint32_t data, int step, int count, int percent,
                                      const wchar_t* line1, const wchar_t* line2, HWND owner, uint32_t zero);

// The export block as the library lays it out (80 bytes).
struct Block {
    uint32_t magic;
    void* image;
    uint32_t type;
    const wchar_t* format;
    const wchar_t* target;
    ProgressFn progress;
    uint32_t progressData;
    HWND owner;
    uint32_t page, pageCount, delivered;
    const BITMAPINFOHEADER* dib;
    uint8_t* band;
    uint32_t bandStride, bandRows, bandFirst, bandHeld;
    int32_t direction;
    void* document;
    void* pageImage;
};
static_assert(sizeof(Block) == 80, "export block");

std::string Narrow(const wchar_t* s) { return qivfilt::LogText(s, '_', "(null)"); }

// The value of "X|key|value" in the side file, or the default.
std::string Setting(const char* key, const char* otherwise)
{
    const qivfilt::SideSettings s = qivfilt::ReadSettings('X');
    const auto it = s.find(key);
    return it == s.end() ? otherwise : it->second;
}

uint32_t Number(const char* key, uint32_t otherwise)
{
    return uint32_t(qivfilt::SettingNumber(qivfilt::ReadSettings('X'), key, long(otherwise)));
}

// Every load of the plug-in is noted in "<its own path>.loads", one line "Load" each.
struct LoadNote {
    LoadNote() { qivfilt::AppendLine("Load", L".loads"); }
} g_loadNote;

FILE* g_out = nullptr;

void CloseTarget()
{
    if (g_out)
        fclose(g_out);
    g_out = nullptr;
}

void Put(uint32_t v)
{
    fwrite(&v, sizeof v, 1, g_out);
}

std::string Describe(const wchar_t* path, uint32_t page, uint32_t count, uint32_t index, const BITMAPINFOHEADER* h,
                     const Block* b)
{
    char text[1024];
    int n = snprintf(text, sizeof text, "ExportImage path=%s page=%u count=%u index=%u", Narrow(path).c_str(), page,
                     count, index);
    if (h)
        n += snprintf(text + n, sizeof text - n, " hdr=%ldx%ldx%u planes=%u res=%ld,%ld clr=%lu", long(h->biWidth),
                      long(h->biHeight), h->biBitCount, h->biPlanes, long(h->biXPelsPerMeter),
                      long(h->biYPelsPerMeter), static_cast<unsigned long>(h->biClrUsed));
    else
        n += snprintf(text + n, sizeof text - n, " hdr=none");
    n += snprintf(text + n, sizeof text - n, " block=%d", b ? 1 : 0);
    if (b)
        snprintf(text + n, sizeof text - n,
                 " magic=%08X type=%u format=%s target=%s progress=%d data=%u owner=%d bpage=%u bcount=%u"
                 " delivered=%u dibIsHeader=%d band=%d stride=%u rows=%u first=%u held=%u dir=%d doc=%d pageImage=%d",
                 b->magic, b->type, Narrow(b->format).c_str(), Narrow(b->target).c_str(), b->progress ? 1 : 0,
                 b->progressData, b->owner ? 1 : 0, b->page, b->pageCount, b->delivered, b->dib == h ? 1 : 0,
                 b->band ? 1 : 0, b->bandStride, b->bandRows, b->bandFirst, b->bandHeld, b->direction,
                 b->document ? 1 : 0, b->pageImage ? 1 : 0);
    return text;
}

// Reads rows [from, to) into the page's rows (top-down), `band` rows a request.
bool ReadSpan(ReadRowsFn read, Block* block, std::vector<uint8_t>& rows, uint32_t stride, uint32_t from, uint32_t to,
              uint32_t band, bool upward, bool lines)
{
    while (from < to) {
        uint32_t first, count;
        if (upward) {
            count = to - from < band ? to - from : band;
            first = to - count;
        } else {
            first = from;
            count = to - from < band ? to - from : band;
        }
        const uint32_t answer = read(block, first, count, rows.data() + size_t(first) * stride, stride);
        if (lines) {
            char text[96];
            snprintf(text, sizeof text, "Rows %u %u -> %u", first, count, answer);
            qivfilt::AppendLine(text);
        }
        if (!answer)
            return false;
        if (upward)
            to = first;
        else
            from = first + count;
    }
    return true;
}

void Query(QueryFn query, Block* block)
{
    void* data = nullptr;
    uint32_t size = 0, count = 0;
    char text[128];
    uint32_t answer = query(block, 4, 0, nullptr, &data, 0, &size);
    snprintf(text, sizeof text, "Query 4 -> %u size=%u count=0", answer, size);
    qivfilt::AppendLine(text);
    if (data) {
        answer = query(block, 5, 0, nullptr, &data, 0, &size);
        snprintf(text, sizeof text, "Query 5 -> %u size=%u count=0", answer, size);
        qivfilt::AppendLine(text);
    }
    answer = query(block, 1, 0, &count, nullptr, 0, nullptr);
    snprintf(text, sizeof text, "Query 1 -> %u size=0 count=%u", answer, count);
    qivfilt::AppendLine(text);
}

uint32_t Answer(uint32_t page, uint32_t answer)
{
    char text[64];
    snprintf(text, sizeof text, "Answer %u %u", page, answer);
    qivfilt::AppendLine(text);
    return answer;
}

} // namespace

extern "C" __declspec(dllexport) uint32_t __cdecl QivFilt_ExportImage(const wchar_t* path, uint32_t page,
                                                                      uint32_t count, uint32_t index,
                                                                      const BITMAPINFOHEADER* header,
                                                                      ReadRowsFn readRows, QueryFn query, void* block)
{
    Block* b = static_cast<Block*>(block);
    qivfilt::AppendLine(Describe(path, page, count, index, header, b));
    if (page == 0) {
        CloseTarget();
        return Answer(0, 1);
    }
    if (!header || !b || !readRows)
        return Answer(page, 0);
    if (Number("fail", 0) == page)
        return Answer(page, 0);
    if (page == 1) {
        CloseTarget();
        g_out = _wfopen(path, L"wb");
        if (!g_out)
            return Answer(page, 0);
        fwrite("QFX1", 4, 1, g_out);
    }
    if (!g_out)
        return Answer(page, 0);

    const uint32_t width = uint32_t(header->biWidth), height = uint32_t(header->biHeight);
    const uint32_t stride = ((header->biBitCount * width + 31) / 32) * 4;
    const uint32_t colours = header->biClrUsed ? header->biClrUsed : (header->biBitCount <= 8 ? 1u << header->biBitCount : 0);
    std::vector<uint8_t> rows(size_t(stride) * height);
    const std::string mode = Setting("read", "top");
    const uint32_t band = Number("band", 16) ? Number("band", 16) : 1;
    const bool lines = Number("lines", 1) != 0;
    bool ok;
    if (mode == "bottom") {
        ok = ReadSpan(readRows, b, rows, stride, 0, height, band, true, lines);
    } else if (mode == "direct") {
        const uint32_t start = height ? Number("start", 10) % height : 0;
        ok = ReadSpan(readRows, b, rows, stride, start, height, band, false, lines) &&
             ReadSpan(readRows, b, rows, stride, 0, start, band, false, lines);
    } else {
        ok = ReadSpan(readRows, b, rows, stride, 0, height, band, false, lines);
    }
    if (!ok)
        return Answer(page, 0);
    if (Number("query", 0) && query)
        Query(query, b);
    if (Number("progress", 0) && b->progress) {
        const uint32_t answer =
            b->progress(24, b->progressData, int(page), int(count), 100, nullptr, nullptr, b->owner, 0);
        char text[48];
        snprintf(text, sizeof text, "Progress -> %u", answer);
        qivfilt::AppendLine(text);
        if (!answer)
            return Answer(page, 0);
    }

    Put(page);
    Put(width);
    Put(height);
    Put(header->biBitCount);
    Put(uint32_t(header->biXPelsPerMeter));
    Put(uint32_t(header->biYPelsPerMeter));
    Put(colours);
    Put(stride);
    fwrite(reinterpret_cast<const uint8_t*>(header) + 40, 4, colours, g_out);
    fwrite(rows.data(), 1, rows.size(), g_out);
    fflush(g_out);
    if (page >= count)
        CloseTarget();
    return Answer(page, 1);
}
