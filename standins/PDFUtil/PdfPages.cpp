// The PDF helper as the library calls it: the PDF_ functions (C convention) and the class CPDF
// (PdfHelper.h). Its files are text of our own, one line:
//   QPDF <pages> <width> <height> <dots per inch> <editable 0|1> [fault] [maker]
// Page n's bitmap is bilevel with a white-then-black colour table; every byte of its rows is n.
// "fault" makes the page calls raise an access violation, as a broken helper would; "maker" marks
// a document made by the maker's own software (CPDF::IsCRVT). Both words may follow the numbers.
// "raw" hands over the bytes behind the first line, as they stand, as the page's header and as its
// rows, in a block that ends where unreadable memory begins (a header or rows that claim more
// bytes than the helper has run into it).
// Observations under HKEY_CURRENT_USER\Software\QivStandins\PDFUtil (read by tests):
//   UnInitCount  REG_DWORD  calls of PDF_UnInit
//   UnInitAt     REG_DWORD  the shared sequence number of the last PDF_UnInit
#define PDFUTIL_BUILD
#include "PdfHelper.h"
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "standins/common/StandinRegistry.h"

namespace {

struct PdfFile {
    int pages, width, height, dpi, editable, fault, maker, raw;
};

// The block of the last "raw" page: its reservation (the bytes end at its last, unreadable page).
uint8_t* g_rawBase = nullptr;
SIZE_T g_rawSpan = 0;

// The bytes behind the first line of the file, placed to end at an unreadable page.
uint8_t* RawPage(const wchar_t* path)
{
    FILE* fp = _wfopen(path, L"rb");
    if (!fp)
        return nullptr;
    int c;
    while ((c = fgetc(fp)) != EOF && c != '\n') {
    }
    uint8_t chunk[4096];
    size_t n, total = 0;
    uint8_t* bytes = nullptr;
    while ((n = fread(chunk, 1, sizeof chunk, fp)) > 0) {
        uint8_t* more = static_cast<uint8_t*>(realloc(bytes, total + n));
        if (!more)
            break;
        bytes = more;
        memcpy(bytes + total, chunk, n);
        total += n;
    }
    fclose(fp);
    const SIZE_T page = 4096, span = (total + page - 1) / page * page + page;
    uint8_t* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, span, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (!base || !VirtualProtect(base + span - page, page, PAGE_NOACCESS, &old)) {
        if (base)
            VirtualFree(base, 0, MEM_RELEASE);
        free(bytes);
        return nullptr;
    }
    uint8_t* at = base + span - page - total;
    if (total)
        memcpy(at, bytes, total);
    free(bytes);
    if (g_rawBase)
        VirtualFree(g_rawBase, 0, MEM_RELEASE);
    g_rawBase = base;
    g_rawSpan = span;
    return at;
}

bool ReadFile(const wchar_t* path, PdfFile* f)
{
    if (!path)
        return false;
    FILE* fp = _wfopen(path, L"rb");
    if (!fp)
        return false;
    char line[128] = {};
    int used = 0;
    const bool ok = fgets(line, sizeof line, fp) != nullptr;
    fclose(fp);
    memset(f, 0, sizeof *f);
    if (!ok || sscanf(line, "QPDF %d %d %d %d %d%n", &f->pages, &f->width, &f->height, &f->dpi,
                      &f->editable, &used) < 5)
        return false;
    for (char* word = strtok(line + used, " \t\r\n"); word; word = strtok(nullptr, " \t\r\n")) {
        f->fault |= strcmp(word, "fault") == 0;
        f->maker |= strcmp(word, "maker") == 0;
        f->raw |= strcmp(word, "raw") == 0;
    }
    return f->pages >= 0 && f->width > 0 && f->height > 0 && f->width <= 16000 && f->height <= 16000;
}

void Fault()
{
    volatile int* p = nullptr;
    *p = 1;
}

} // namespace

extern "C" {

int __cdecl PDF_Init(void** handle)
{
    if (handle)
        *handle = reinterpret_cast<void*>(1);
    return 1;
}

int __cdecl PDF_GetNumberofPages(void*, const wchar_t* path)
{
    PdfFile f;
    return ReadFile(path, &f) ? f.pages : 0;
}

int __cdecl PDF_IsEditable(void*, const wchar_t* path)
{
    PdfFile f;
    return ReadFile(path, &f) && f.editable;
}

int __cdecl PDF_GetPageBitmap(void*, const wchar_t* path, int page, BITMAPINFOHEADER** header, void** bits)
{
    if (header)
        *header = nullptr;
    if (bits)
        *bits = nullptr;
    PdfFile f;
    if (!header || !bits || !ReadFile(path, &f) || page < 0 || page >= f.pages)
        return 0;
    if (f.fault)
        Fault();
    if (f.raw) {
        uint8_t* bytes = RawPage(path);
        if (!bytes)
            return 0;
        *header = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
        *bits = bytes;
        return 1;
    }
    const DWORD stride = ((static_cast<DWORD>(f.width) + 31) / 32) * 4;
    const DWORD size = sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD) + stride * f.height;
    uint8_t* block = static_cast<uint8_t*>(calloc(1, size));
    if (!block)
        return 0;
    BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(block);
    h->biSize = sizeof *h;
    h->biWidth = f.width;
    h->biHeight = f.height;
    h->biPlanes = 1;
    h->biBitCount = 1;
    h->biClrUsed = 2;
    h->biXPelsPerMeter = MulDiv(f.dpi, 10000, 254);
    h->biYPelsPerMeter = h->biXPelsPerMeter;
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(h + 1);
    table[0] = RGBQUAD{255, 255, 255, 0};
    table[1] = RGBQUAD{0, 0, 0, 0};
    uint8_t* rows = reinterpret_cast<uint8_t*>(table + 2);
    memset(rows, page + 1, stride * f.height);
    *header = h;
    *bits = rows;
    return 1;
}

int __cdecl PDF_FreePageBitmap(void*, const wchar_t*, BITMAPINFOHEADER** header)
{
    uint8_t* const block = header ? reinterpret_cast<uint8_t*>(*header) : nullptr;
    if (block && g_rawBase && block >= g_rawBase && block < g_rawBase + g_rawSpan) {
        VirtualFree(g_rawBase, 0, MEM_RELEASE);
        g_rawBase = nullptr;
        *header = nullptr;
    } else if (header && *header) {
        free(*header);
        *header = nullptr;
    }
    return 1;
}

int __cdecl PDF_UnInit(void*)
{
    standin::Count(L"PDFUtil", L"UnInitCount");
    standin::Stamp(L"PDFUtil", L"UnInitAt");
    return 1;
}

}

CPDF::CPDF() : m_open(0), m_madeByMaker(0) {}

CPDF::CPDF(const wchar_t* path) : m_open(0), m_madeByMaker(0)
{
    Open(path);
}

CPDF::~CPDF() = default;

int CPDF::Open(const wchar_t* path)
{
    PdfFile f;
    m_open = ReadFile(path, &f) ? 1 : 0;
    m_madeByMaker = m_open && f.maker;
    return m_open;
}

int CPDF::IsCRVT()
{
    return m_madeByMaker;
}
