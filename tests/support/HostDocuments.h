// The host's side of small native documents: documents the image store writes, opened as the host
// opens them (read only, the raster not loaded) and closed and freed at the end of a test. Used by
// the tests that drive the library over the host's documents; they bring StoreFixtures and the
// kernel's interface on their include path.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include "StoreFixtures.h"
#include "items/KernelApi.h"

namespace hostdoc {

// A page of a document as the host holds it; img is null for a document held without a page.
struct Page {
    DocumentObject* doc = nullptr;
    ImageObject* img = nullptr;
};

// Page 0 of a one-page document of `layout` written at `path` by the store and opened as the host
// opens it; an empty Page when writing or opening fails (nothing is left open then).
inline Page WriteAndOpen(const std::wstring& path, const storetest::PageSpec& layout)
{
    Page p;
    if (!storetest::WriteDocument(path, {layout}))
        return p;
    p.doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
    p.img = static_cast<ImageObject*>(calloc(1, sizeof(ImageObject)));
    if (!KernelOk(KernelOpenDocument(p.doc, path.c_str(), kOpenRead, nullptr)) ||
        !KernelOk(KernelOpenPage(p.doc, 0, kPageRead, p.img))) {
        free(p.img);
        free(p.doc);
        return Page();
    }
    return p;
}

// Closes the page (when there is one) and its document, and frees both objects.
inline void Close(const Page& p)
{
    if (p.img)
        KernelClosePage(p.doc, p.img, 0);
    KernelCloseDocument(p.doc, kCloseDone);
    free(p.img);
    free(p.doc);
}

inline void CloseAll(const std::vector<Page>& pages)
{
    for (const Page& p : pages)
        Close(p);
}

// A document opened as the host opens it (read only unless `write`), allocated with new and kept
// in `docs`; nullptr (nothing kept) when it does not open.
inline DocumentObject* OpenHeld(std::vector<DocumentObject*>& docs, const std::wstring& path, bool write = false)
{
    auto* d = new DocumentObject();
    if (!KernelOk(KernelOpenDocument(d, path.c_str(), write ? kOpenReadWrite : kOpenRead, nullptr))) {
        delete d;
        return nullptr;
    }
    docs.push_back(d);
    return d;
}

// Page `index` of a held document opened for reading, allocated with new and kept in `pages`;
// nullptr (nothing kept) when it does not open.
inline ImageObject* OpenHeldPage(std::vector<std::pair<DocumentObject*, ImageObject*>>& pages, DocumentObject* d,
                                 uint16_t index)
{
    auto* img = new ImageObject();
    if (!KernelOk(KernelOpenPage(d, index, kPageRead, img))) {
        delete img;
        return nullptr;
    }
    pages.push_back({d, img});
    return img;
}

// Pages and documents held apart (allocated with new): the pages are closed first.
inline void CloseAll(const std::vector<std::pair<DocumentObject*, ImageObject*>>& pages,
                     const std::vector<DocumentObject*>& docs)
{
    for (auto& p : pages) {
        KernelClosePage(p.first, p.second, 0);
        delete p.second;
    }
    for (DocumentObject* d : docs) {
        KernelCloseDocument(d, kCloseDone);
        delete d;
    }
}

// A packed DIB as a read hands it out, locked for the test's look and freed at the end. A table
// of biClrUsed entries, or of 2^bits when biClrUsed is 0 and the DIB has 8 bits or fewer.
struct Dib {
    explicit Dib(HGLOBAL h) : handle(h), hdr(h ? static_cast<BITMAPINFOHEADER*>(GlobalLock(h)) : nullptr) {}
    ~Dib()
    {
        if (handle) {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    const RGBQUAD* Table() const { return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(hdr) + 40); }
    uint8_t* Bits() const
    {
        uint32_t n = hdr->biClrUsed ? hdr->biClrUsed : (hdr->biBitCount <= 8 ? 1u << hdr->biBitCount : 0);
        return reinterpret_cast<uint8_t*>(hdr) + 40 + 4 * n;
    }
    uint32_t Stride() const { return ((uint32_t(hdr->biWidth) * hdr->biBitCount + 31) / 32) * 4; }
    // The index (1 to 8 bits) or 0xRRGGBB (24 bits) of pixel (x, y), y counted from the top.
    uint32_t Raw(uint32_t x, uint32_t y) const
    {
        const uint8_t* row = Bits() + size_t(hdr->biHeight - 1 - int32_t(y)) * Stride();
        switch (hdr->biBitCount) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
        case 8: return row[x];
        default: return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        }
    }
    uint32_t Colour(uint32_t x, uint32_t y) const
    {
        const uint32_t v = Raw(x, y);
        if (hdr->biBitCount == 24)
            return v;
        const RGBQUAD& q = Table()[v];
        return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
    HGLOBAL handle;
    BITMAPINFOHEADER* hdr;
};

}  // namespace hostdoc
