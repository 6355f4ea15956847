// The PDF helper as the library calls it: the PDF_ functions (C convention) and the class CPDF
// (PdfHelper.h). Its files are text of our own, one line:
//   QPDF <pages> <width> <height> <dots per inch> <editable 0|1> [fault] [maker]
// Page n's bitmap is bilevel with a white-then-black colour table; every byte of its rows is n.
// "fault" makes the page calls raise an access violation, as a broken helper would; "maker" marks
// a document made by the maker's own software (CPDF::IsCRVT). Both words may follow the numbers.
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
    int pages, width, height, dpi, editable, fault, maker;
};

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
    if (header && *header) {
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
