// DIB device contexts and the bitmap exports.
#include "items/DibExports.h"
#include "DibHeader.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/LinkCalls.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/Memory.h"
#include "core/Progress.h"
#include "items/BlankItems.h"
#include "items/ItemRefs.h"
#include "items/OpenItems.h"
#include "items/PackedDib.h"
#include "readers/DibChecks.h"
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace qiv {
namespace {

constexpr uint32_t kDefaultDpi = 200;
constexpr LONG kLargestDpiValue = 9600;   // larger resolutions in a DIB are pixels per metre

// The records handed out and not yet given back, with the device context of each: only these are
// ever released, so a stale or made-up record cannot make the library free what it does not own.
struct LiveDibDc {
    DibDcRecord* record;
    HDC dc;
};
std::vector<LiveDibDc>& LiveDcs()
{
    static std::vector<LiveDibDc> live;
    return live;
}

LiveDibDc* FindLiveDc(const DibDcRecord* record)
{
    for (LiveDibDc& l : LiveDcs())
        if (l.record == record)
            return &l;
    return nullptr;
}

void ForgetLiveDc(const DibDcRecord* record)
{
    std::vector<LiveDibDc>& live = LiveDcs();
    for (size_t i = 0; i < live.size(); ++i)
        if (live[i].record == record) {
            live.erase(live.begin() + ptrdiff_t(i));
            return;
        }
}

// Bytes of the rows of a packed DIB: ((bits x width + 31) / 32) x 4 per row, for every row.
uint64_t DibPixelBytes(const BITMAPINFOHEADER* h)
{
    const uint64_t rows = h->biHeight < 0 ? uint64_t(-int64_t(h->biHeight)) : uint64_t(h->biHeight);
    return (uint64_t(h->biBitCount) * uint64_t(h->biWidth) + 31) / 32 * 4 * rows;
}

// A plain packed DIB whose header, colour table and rows can be read (and written, when asked):
// a 40-byte header, one plane, 1, 4, 8, 16, 24 or 32 bits without compression, at most 256
// colours, a width and a height.
bool IsUsableDib(const BITMAPINFOHEADER* h, bool writable)
{
    if (!IsReadableRecord(h, sizeof *h))
        return false;
    const uint64_t total = PlainDibBytes(reinterpret_cast<const uint8_t*>(h));
    if (total == 0)
        return false;
    return writable ? IsWritableBuffer(const_cast<BITMAPINFOHEADER*>(h), size_t(total))
                    : IsReadableRecord(h, size_t(total));
}

// The DIB of a caller's pointer to a DIB pointer, or NULL when it cannot be read.
BITMAPINFOHEADER* DibOf(BITMAPINFOHEADER* const* dib)
{
    return IsReadableRecord(dib, sizeof *dib) ? *dib : nullptr;
}

// Undoes what CreateDIBSectionDC made, in reverse order.
void ReleaseDibDc(HDC dc, DibDcRecord* rec)
{
    if (dc) {
        if (rec->previousPalette)
            SelectPalette(dc, rec->previousPalette, FALSE);
        if (rec->previousBitmap)
            SelectObject(dc, rec->previousBitmap);
    }
    if (rec->palette)
        DeleteObject(rec->palette);
    if (rec->section)
        DeleteObject(rec->section);
    if (dc)
        DeleteDC(dc);
    free(rec);
}

// The resolution of a DIB2RUX page: the caller's, else the DIB's own (dots per inch up to 9600,
// pixels per metre above), else 200. A value that cannot be a resolution stays too large, so that
// the blank page refuses it.
uint32_t PageResolution(const BITMAPINFOHEADER* h, uint32_t resolution)
{
    if (resolution)
        return resolution;
    const LONG v = h->biXPelsPerMeter;
    if (v == 0)
        return kDefaultDpi;
    if (v <= kLargestDpiValue)
        return uint32_t(v);   // a negative value ends up above 9600
    if (v > 0x7FFFFFFF / 254)
        return 0xFFFFFFFFu;
    return uint32_t(PpmToDpi(v));
}

} // namespace

HDC CreateDIBSectionDC(BITMAPINFOHEADER* const* dib, DibDcRecord** out)
{
    if (!IsWritableBuffer(out, sizeof *out)) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    *out = nullptr;
    const BITMAPINFOHEADER* h = DibOf(dib);
    if (!IsUsableDib(h, false)) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }

    DibDcRecord* rec = static_cast<DibDcRecord*>(calloc(1, sizeof(DibDcRecord)));
    if (!rec) {
        PostLowMemoryStatus();
        return nullptr;
    }
    HDC dc = nullptr;
    bool ok = false;
    do {
        if (DibColorCount(h) != 0 && !(rec->palette = DibCreatePalette(h)))
            break;
        if (!(dc = CreateCompatibleDC(nullptr)))
            break;
        rec->section = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(h), DIB_RGB_COLORS, &rec->bits,
                                        nullptr, 0);
        if (!rec->section || !rec->bits)
            break;
        if (!(rec->previousBitmap = static_cast<HBITMAP>(SelectObject(dc, rec->section))))
            break;
        if (rec->palette && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
            rec->previousPalette = SelectPalette(dc, rec->palette, FALSE);
            RealizePalette(dc);
        }
        GdiFlush();
        memcpy(rec->bits, DibBits(h), size_t(DibPixelBytes(h)));
        ok = true;
    } while (false);
    if (ok) {
        try {
            LiveDcs().push_back(LiveDibDc{rec, dc});
            *out = rec;
            return dc;
        } catch (...) {
        }
    }
    ReleaseDibDc(dc, rec);
    PostLowMemoryStatus();
    return nullptr;
}

uint32_t DeleteDIBSectionDC(HDC* dc, DibDcRecord** record, BITMAPINFOHEADER* const* dib)
{
    if (!IsWritableBuffer(dc, sizeof *dc) || !IsWritableBuffer(record, sizeof *record)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    DibDcRecord* rec = *record;
    if (!rec)
        return 1;
    LiveDibDc* live = FindLiveDc(rec);
    if (!live || live->dc != *dc) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // The rows go back only into a DIB of the section's own size and depth.
    if (dib && !IsReadableRecord(dib, sizeof *dib)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    BITMAPINFOHEADER* target = dib ? *dib : nullptr;
    if (target) {
        DIBSECTION ds;
        if (!IsUsableDib(target, true) || GetObjectW(rec->section, sizeof ds, &ds) != int(sizeof ds) ||
            ds.dsBmih.biWidth != target->biWidth || ds.dsBmih.biHeight != target->biHeight ||
            ds.dsBmih.biBitCount != target->biBitCount) {
            ReportLinkError(MSG_BadArgument);
            return 0;
        }
    }

    GdiFlush();
    if (target)
        memcpy(DibBits(target), rec->bits, size_t(DibPixelBytes(target)));
    ForgetLiveDc(rec);
    ReleaseDibDc(*dc, rec);
    *record = nullptr;
    *dc = nullptr;
    return 1;
}

uint32_t EnterHostItemContext(LinkContextSave* save, uint32_t* itemId)
{
    const uint32_t hostId = Core().hostLinkId;
    LinkRecord* rec = hostId ? FindLinkRecord(hostId) : nullptr;
    LinkItem* item = nullptr;
    for (LinkItem* i = FirstLinkItem(rec); i && !item; i = NextLinkItem(rec, i))
        if (IsLiveLinkItem(i))
            item = i;
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 0;
    }
    EnterLinkItemContext(rec->id, item->id, save);
    *itemId = item->id;
    return 1;
}

void LeaveHostItemContext(LinkContextSave* save, uint32_t itemId)
{
    LeaveLinkItemContext(Core().hostLinkId, itemId, save);
}

// ---- Exports ----------------------------------------------------------------------------------

extern "C" HDC WINAPI QIVLINK_CREATE_DIB_DC(BITMAPINFOHEADER* const* dib, DibDcRecord** out)
{
    LinkContextSave save;
    uint32_t itemId = 0;
    if (!EnterHostItemContext(&save, &itemId)) {
        if (IsWritableBuffer(out, sizeof *out))
            *out = nullptr;
        return nullptr;
    }
    HDC dc = CreateDIBSectionDC(dib, out);
    LeaveHostItemContext(&save, itemId);
    return dc;
}

extern "C" uint32_t WINAPI QIVLINK_DELETE_DIB_DC(HDC* dc, DibDcRecord** record, BITMAPINFOHEADER* const* dib)
{
    LinkContextSave save;
    uint32_t itemId = 0;
    if (!EnterHostItemContext(&save, &itemId)) {
        // The caller loses its handles here: what they name is released (the drawing is not
        // copied back), so that nothing of it stays behind.
        if (IsWritableBuffer(record, sizeof *record) && IsWritableBuffer(dc, sizeof *dc)) {
            if (LiveDibDc* live = *record ? FindLiveDc(*record) : nullptr)
                if (live->dc == *dc) {
                    DibDcRecord* rec = *record;
                    ForgetLiveDc(rec);
                    ReleaseDibDc(*dc, rec);
                }
        }
        if (IsWritableBuffer(record, sizeof *record))
            *record = nullptr;
        if (IsWritableBuffer(dc, sizeof *dc))
            *dc = nullptr;
        return 0;
    }
    const uint32_t answer = DeleteDIBSectionDC(dc, record, dib);
    LeaveHostItemContext(&save, itemId);
    return answer;
}

extern "C" uint32_t WINAPI DIB2RUX(const BITMAPINFOHEADER* dib, uint32_t resolution, ImageObject** out)
{
    if (!IsWritableBuffer(out, sizeof *out)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    *out = nullptr;
    if (!IsReadableRecord(dib, sizeof *dib)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    BlankItemRequest request = {};
    request.width = uint32_t(dib->biWidth);
    request.height = uint32_t(dib->biHeight);
    request.resolution = PageResolution(dib, resolution);
    request.header = dib;
    ItemRef page;
    CreateBlankItem(&page, &request);
    if (page.kind != ItemKindPage)
        return 0;

    // The DIB goes to the write as the locked pointer the caller gave.
    ImageWriteOptions options = {};
    options.size = sizeof options;
    options.flags = IWO_DibPointer;
    if (!WriteItemDIB(page.kind, page.image, page.document, 0, request.height, const_cast<BITMAPINFOHEADER*>(dib),
                      &options)) {
        CloseItem(page.kind, page.image, page.document);
        return 0;
    }
    ForgetOpenItem(page);
    *out = static_cast<ImageObject*>(page.image);
    return 1;
}

extern "C" uint32_t WINAPI DDB2RUX(HBITMAP bitmap, uint32_t resolution, ImageObject** out)
{
    if (!IsWritableBuffer(out, sizeof *out)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    *out = nullptr;
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    BITMAPINFOHEADER* dib = BitmapToDIB(bitmap, int(resolution), nullptr);
    if (!dib)
        return 0;
    // The temporary DIB holds the resolution in pixels per metre, which DIB2RUX would read as dots
    // per inch below 244 dpi: the page gets the resolution the DIB was made with.
    const uint32_t answer = DIB2RUX(dib, resolution ? resolution : kDefaultDpi, out);
    FreeGlobal(dib);
    return answer;
}

} // namespace qiv
