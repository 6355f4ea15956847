/*
 * Hands pages to an export plug-in, which pulls the rows through call-backs that read a
 * ConverterExportBlock. A document is walked page by page and a page item is a run of one. For
 * both, ExportPageViaFilter loads the raster, chooses an image type and converts, then
 * ExportPageThroughFilter builds the block and makes the call. The pages of a run share a
 * FilterExportState, which counts the calls, keeps the module loaded and records the wait cursor.
 * A run has to finish with EndFilterExport, which ends the plug-in's work on the target with a
 * call for page 0.
 */
#include "compat/FilterDrivers.h"
#include "compat/ExportKinds.h"
#include "compat/FilterPlugins.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/Memory.h"
#include "core/Progress.h"
#include "core/XQivUtil.h"
#include "formats/FormatRegistry.h"
#include "items/ExportImport.h"
#include "items/ImgTypes.h"
#include "items/ItemRefs.h"
#include "items/ItemRows.h"
#include "items/PackedDib.h"
#include "items/Pages.h"
#include "DibHeader.h"
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

enum FilterExportMessage : uint32_t {
    MSG_NoFilterForFormat = 4020,
    MSG_SinglePageFormat = 4027,
    MSG_PageNotLoaded = 4028,
    MSG_NoCommonImageType = 4072,
};

// The class decides whether ExportPageViaFilter rewrites the low two flag bits; any other value
// means that the format cannot be exported here.
constexpr uint32_t kExportClassOne = 6, kExportClassSeveral = 7;

// Pages count from 1, and page 0 with a null block is the ending call. The entry is cast to this
// type and the call-backs travel as plain pointers, so the compiler cannot catch a mismatch with
// what the plug-in expects.
typedef uint32_t(__cdecl* ExportImageFn)(const wchar_t* path, uint32_t page, uint32_t count, uint32_t index,
                                         BITMAPINFOHEADER* header, void* readRows, void* query,
                                         ConverterExportBlock* block);

// The bound plug-in's export entry, held loaded while it is called.
struct PinnedExport : PinnedFilter {
    // entry and index come from the pin, so Take must have succeeded first. When GuardedCall
    // reports a broken-off call, whatever answer was left is replaced by 0, which the callers
    // treat as a refused page.
    uint32_t Call(const wchar_t* path, uint32_t page, uint32_t count, BITMAPINFOHEADER* header,
                  ConverterExportBlock* block) const
    {
        const ExportImageFn call = reinterpret_cast<ExportImageFn>(entry);
        uint32_t answer = 0;
        if (GuardedCall([&] {
                answer = call(path, page, count, index, header, reinterpret_cast<void*>(&ExportBlockReadRows),
                              reinterpret_cast<void*>(&ExportBlockQuery), block);
            }))
            answer = 0;
        return answer;
    }
};

// Selects the format's plug-in (binding it when another is bound) and pins its entry.
bool SelectAndPin(const wchar_t* name, PinnedExport* pinned)
{
    // The order matters: selecting needs the registry, and Take pins the plug-in that is bound at
    // that moment, so it has to follow the selection.
    return EnsureFormatRegistry() && SelectExportFilter(name) && pinned->Take(FD_Export);
}

uint32_t BandHeight(uint32_t stride, uint32_t rowBytes, uint32_t height)
{
    // A band row must have room for the wider of the DIB row and the image's own row. When both
    // are 0 the fit becomes 0 instead of a division by zero.
    const uint32_t widest = stride > rowBytes ? stride : rowBytes;
    const uint32_t fit = widest ? kBandBufferBytes / widest : 0;
    if (fit < 2)
        return 1;   // rows wider than half the band go straight to the plug-in
    // Aims at about fifty bands a page with at least 20 rows in a band: 3000 rows give 60 and 500
    // rows give 20. If the buffer holds just 8 such rows, the answer is 8 in both cases.
    const uint32_t share = height / 50 > 20 ? height / 50 : 20;
    return fit < share ? fit : share;
}

bool SameFile(const wchar_t* a, const wchar_t* b)
{
    wchar_t fa[MAX_PATH], fb[MAX_PATH];
    const DWORD na = GetFullPathNameW(a, MAX_PATH, fa, nullptr), nb = GetFullPathNameW(b, MAX_PATH, fb, nullptr);
    if (na && na < MAX_PATH && nb && nb < MAX_PATH && _wcsicmp(fa, fb) == 0)
        return true;
    // Two names of one file (a short name, another link to it).
    BY_HANDLE_FILE_INFORMATION ia, ib;
    bool same = false;
    // Access 0 is enough for file information. When either file cannot be opened, as with a target
    // that does not exist yet, the two count as different.
    HANDLE ha = CreateFileW(a, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    if (ha == INVALID_HANDLE_VALUE)
        return false;
    HANDLE hb = CreateFileW(b, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    if (hb != INVALID_HANDLE_VALUE) {
        // The index is unique within one volume, so the volume's serial number has to match as
        // well.
        same = GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib) &&
               ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
        CloseHandle(hb);
    }
    CloseHandle(ha);
    return same;
}

// Tells the callers that nothing on screen shows the work, which is when they put up a wait
// cursor.
bool NoProgressShown(BlockProgressFn progress)
{
    return !progress && !IsProgressShown();
}

} // namespace

uint32_t IsSelfContainedKindName(const wchar_t* name)
{
    return IsExeKindName(name) || IsHtmlKindName(name) ? 1 : 0;
}

uint32_t ChooseExportImageType(uint32_t* mask, uint32_t filterMask, ImageObject* image)
{
    // A 0 on either side means no restriction. As far as kImgTypeMask has these bits, a plug-in
    // mask of 6 with a request of 12 leaves 4, while 3 with 12 leaves nothing and is refused. On
    // success *mask is overwritten with the chosen type, so a caller with further pages passes a
    // fresh copy for the next one.
    const uint32_t combined = (filterMask ? filterMask : kImgTypeMask) & (*mask ? *mask : kImgTypeMask) & kImgTypeMask;
    if (!combined) {
        ShowMessageId(MSG_NoCommonImageType);
        return 0;
    }
    *mask = ImgBestApprox(image, combined);
    return 1;
}

uint32_t ExportPageThroughFilter(const wchar_t* format, const wchar_t* target, ImageObject* image, uint32_t type,
                                 uint32_t page, uint32_t pageCount, BlockProgressFn progress, uint32_t data,
                                 HWND owner, DocumentObject* document, ImageObject* pageImage,
                                 FilterExportState* state)
{
    const wchar_t* name = ResolveFormatAlias(format, false);
    if (!name)
        return 0;
    uint8_t* band = static_cast<uint8_t*>(AllocGlobal(kBandBufferBytes));
    if (!band)
        return 0;
    // The block lives in this stack frame and points at the band freed below, so it is valid for
    // the plug-in's call and no longer.
    ConverterExportBlock block = {};
    block.magic = kExportBlockMagic;
    block.image = image;
    block.type = type;
    block.format = name;
    block.target = target;
    block.progress = progress;
    block.progressData = data;
    block.owner = owner;
    block.page = page;
    block.pageCount = pageCount;
    block.band = band;
    block.document = document;
    block.pageImage = pageImage;

    // Selected for every page: what page 1 bound may have been replaced meanwhile.
    PinnedExport plugin;
    if (!SelectAndPin(name, &plugin)) {
        FreeGlobal(band);
        return 0;
    }
    BITMAPINFOHEADER* header = MakePackedDIBFromImage(image, type, 0, 1, 0, 1);
    KernelImageInfo info = {};
    if (!header || !KernelOk(KernelGetImageInfo(image, &info))) {
        if (header)
            FreePackedDIB(header, 0);
        FreeGlobal(band);
        return 0;
    }
    // The plug-in fetches the rows through the call-back, so the header has to state the image's
    // whole height, whatever height the packed DIB was made with.
    header->biHeight = info.height;
    // The resolution fields hold dots per inch in their low 16 bits. A plug-in without the
    // resolution mark gets pixels per metre, so 300 becomes about 11811; one with the mark gets
    // the 300 as it is.
    if (!plugin.resolution) {
        header->biXPelsPerMeter = DpiToPpm(header->biXPelsPerMeter & 0xFFFF);
        header->biYPelsPerMeter = DpiToPpm(header->biYPelsPerMeter & 0xFFFF);
    }
    block.dib = header;
    // DIB rows are padded to four bytes: 100 pixels at 1 bit give (100 + 31) / 32 = 4 units, or 16
    // bytes.
    block.bandStride = ((ImgTypeBitsPerPixel(type) * uint32_t(header->biWidth) + 31) / 32) * 4;
    const int32_t rowBytes = GetImageRowBytes(image);
    block.bandRows = BandHeight(block.bandStride, rowBytes > 0 ? uint32_t(rowBytes) : 0, info.height);

    // Counted before the call, so a page that the plug-in refuses also counts as handed over. The
    // module handle taken here adds a reference that EndFilterExport gives back.
    if (state) {
        ++state->pageCalls;
        // A nested conversion may bind another plug-in between two pages: this one keeps its
        // state (the open target) until the conversion ends.
        if (!state->pin)
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCWSTR>(CurrentBoundFilter().exportImage), &state->pin);
    }
    const uint32_t answer = plugin.Call(target, page, pageCount, header, &block);
    // A refused page ends the conversion at once, while the header is still allocated. The ended
    // mark keeps EndFilterExport from making the ending call a second time.
    if (!answer) {
        plugin.Call(target, 0, pageCount, header, nullptr);
        if (state)
            state->ended = 1;
    }
    FreePackedDIB(header, 0);
    FreeGlobal(band);
    return answer;
}

void EndFilterExport(const wchar_t* format, const wchar_t* target, uint32_t pageCount, FilterExportState* state)
{
    if (!state)
        return;
    // A run in which no page reached the plug-in gets no ending call. The mark is set first, so
    // the call is not tried again even if the plug-in cannot be selected.
    if (state->pageCalls && !state->ended) {
        state->ended = 1;
        const wchar_t* name = ResolveFormatAlias(format, false);
        PinnedExport plugin;
        if (name && SelectAndPin(name, &plugin))
            plugin.Call(target, 0, pageCount, nullptr, nullptr);
    }
    // Let go after the ending call, which still needs the module and the state it keeps. With the
    // handle null, a second EndFilterExport frees nothing.
    if (state->pin) {
        FreeLibrary(state->pin);
        state->pin = nullptr;
    }
}

uint32_t ExportPageViaFilter(const ItemRef& ref, const wchar_t* target, const wchar_t* format, uint32_t flags,
                             uint32_t* mask, uint32_t page, uint32_t pageCount, FilterExportState* state,
                             BlockProgressFn progress, uint32_t data, HWND owner)
{
    const uint32_t mode = GetPageExportMode(ref.kind, ref.image, ref.document);
    ImageObject* image = CheckImageObject(ref.image);
    DocumentObject* document = static_cast<DocumentObject*>(ref.document);
    if (!image || (document && !CheckDocumentObject(document)))
        return 0;
    // The listed TIFF name stands for a plug-in's format: its class is that format's.
    const wchar_t* name = ResolveFormatAlias(format, false);
    // A plug-in's record outranks the built-in answer; GetExportFormatClass is asked when no
    // record is found for the name.
    const FilterFormatRecord* record = name ? FindFilterRecord(name, FD_Export) : nullptr;
    const uint32_t formatClass = record ? (record->exportClass ? kExportClassOne : kExportClassSeveral)
                                        : GetExportFormatClass(name);
    if (formatClass == kExportClassOne) {
        // Low bits of 3 are kept and other values become 1: flags 6 turn into 5, flags 7 stay 7.
        if ((flags & 3) != 3)
            flags = (flags & ~3u) | 1;
    } else if (formatClass != kExportClassSeveral) {
        ReportLinkError(MSG_NoFilterForFormat);
        return 0;
    }

    bool cursorHere = false;
    // The first page that needs a wait cursor begins it for the whole run and notes it in the
    // state, so later pages do not begin another and the driver ends it. Without a state this call
    // ends its own.
    if (NoProgressShown(progress) && !(state && state->waitCursor)) {
        BeginWaitCursor();
        cursorHere = true;
        if (state)
            state->waitCursor = 1;
    }
    uint32_t result = 0;
    bool pageNotLoaded = false;
    int loadedHere = 0;
    // The body runs once; break leads from any failure to the shared clean-up below.
    do {
        if (!image->loaded) {
            if (!document || !KernelOk(KernelLoadPage(document, image))) {
                pageNotLoaded = true;
                break;
            }
            // Remembered so that a raster loaded by this call is released again, while one that
            // was there before stays loaded.
            loadedHere = 1;
        }
        uint32_t filterMask = 0;
        if (!ExportFormatTypeMask(name, &filterMask))
            break;
        if (!ChooseExportImageType(mask, filterMask, image))
            break;
        // Can hold when a progress display was up at the first test and has gone since; the
        // conversion then gets a wait cursor of its own.
        const bool cursorAround = !cursorHere && NoProgressShown(progress) && !(state && state->waitCursor);
        if (cursorAround)
            BeginWaitCursor();
        // The converter receives a copy it can change, and the plug-in is told the type that comes
        // back, not the one asked for.
        uint32_t type = *mask;
        ImageObject* converted = ConvertImageForLink(image, document, flags, &type, mode, 0, &loadedHere);
        if (cursorAround)
            EndWaitCursor();
        if (!converted)
            break;
        result = ExportPageThroughFilter(name, target, converted, type, page, pageCount, progress, data, owner,
                                         document, image, state);
        // The converter may return the source image itself, which is not this function's to
        // delete.
        if (converted != image)
            DeleteImageObject(converted);
    } while (false);
    if (loadedHere)
        KernelReleasePage(image, kReleaseRaster);

    if (cursorHere && !state)
        EndWaitCursor();
    // The wait cursor ends before the message appears, and the mark is cleared so that the driver
    // does not end it a second time.
    if (pageNotLoaded) {
        if (state && state->waitCursor) {
            EndWaitCursor();
            state->waitCursor = 0;
        }
        ReportLinkError(MSG_PageNotLoaded);
    }
    return result;
}

uint32_t ExportDocumentViaFilter(const ItemRef& ref, const wchar_t* target, const wchar_t* format, uint32_t flags,
                                 uint32_t mask, BlockProgressFn progress, uint32_t data, HWND owner)
{
    const int32_t n = GetItemPageCount(ref.kind, ref.image, ref.document);
    if (n <= 0)
        return 0;
    const wchar_t* name = ResolveFormatAlias(format, false);
    const FilterFormatRecord* record = name ? FindFilterRecord(name, FD_Export) : nullptr;
    const uint32_t multiPage = record ? record->multiPage : IsMultiPageFormat(name);
    // Tested before a page is opened, so a refused document leaves the target untouched.
    if (n >= 2 && !multiPage) {
        ReportLinkError(MSG_SinglePageFormat);
        return 0;
    }
    FilterExportState state = {};
    if (NoProgressShown(progress)) {
        BeginWaitCursor();
        state.waitCursor = 1;
    }
    int32_t done = 0;
    for (int32_t i = 0; i < n; ++i) {
        ItemRef page = {ItemKindNone, nullptr, nullptr};
        OpenItemPage(&page, ref.kind, ref.image, ref.document, uint32_t(i));
        if (page.kind != ItemKindPage)
            break;
        // The page call narrows the mask to the type chosen for that page. Starting from the
        // caller's mask again keeps a bilevel first page from forcing its type on the colour pages
        // after it.
        uint32_t pageMask = mask;
        const uint32_t ok = ExportPageViaFilter(page, target, name, flags, &pageMask, uint32_t(i) + 1, uint32_t(n),
                                                &state, progress, data, owner);
        CloseItemPage(page.kind, page.image, page.document);
        if (!ok)
            break;
        // Counts finished pages, so a break at any point leaves done short of n and the export
        // counts as failed.
        ++done;
    }
    // The plug-in keeps the target open until the conversion ends, also when a later page failed
    // before it was handed over.
    EndFilterExport(name, target, uint32_t(n), &state);
    if (state.waitCursor)
        EndWaitCursor();

    bool exported = done == n;
    // The close is reported after a failed run too. If the function answers 0 or breaks off, a
    // complete export becomes a failed one and its target is deleted, which is possible because
    // EndFilterExport has already ended the plug-in's work on it.
    if (progress) {
        uint32_t answer = 0;
        if (GuardedCall([&] { answer = progress(PT_Close, data, 0, n, -1, nullptr, nullptr, owner, 0); }))
            answer = 0;
        if (!answer && exported) {
            VEZODOD_FileDelete(target);
            exported = false;
        }
        SetFocus(owner);
    }
    return exported ? 1 : 0;
}

uint32_t ExportItemThroughFilters(const ItemRef& ref, const wchar_t* source, const wchar_t* target,
                                  const wchar_t* format, uint32_t flags, uint32_t mask, BlockProgressFn progress,
                                  uint32_t data, HWND owner)
{
    // Writing the document's own file would truncate it before its pages are read.
    if (SameFile(source, target)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // The native kinds never reach here: ExportItemEx writes them itself (ExportNativeKind).
    if (ref.kind == ItemKindDocument)
        return ExportDocumentViaFilter(ref, target, format, flags, mask, progress, data, owner);
    // A page item is a conversion of one page.
    FilterExportState state = {};
    uint32_t pageMask = mask;
    const uint32_t exported = ExportPageViaFilter(ref, target, format, flags, &pageMask, 1, 1, &state, progress,
                                                  data, owner);
    EndFilterExport(format, target, 1, &state);
    // A page that could not be loaded has already ended the cursor and cleared this mark.
    if (state.waitCursor)
        EndWaitCursor();
    return exported;
}

} // namespace qiv
