/*
 * Imports files through plug-ins that push their rows in, and opens native files directly.
 * ImportFileViaFilter asks for one page after another; during that call the plug-in feeds
 * ImportBlockWriteRows, whose first rows create the page from the header and whose later rows
 * gather in a band on their way to the image. Pages of a longer file move into a new document,
 * while a single page can become the item itself. The ConverterImportBlock holds the state between
 * these calls, so its header and band must last until the final flush. A failed run undoes what it
 * made.
 */
#include "compat/FilterImport.h"
#include "DibHeader.h"
#include "compat/FilterPlugins.h"
#include "core/Bind.h"
#include "core/BuildLimits.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/LinkContext.h"
#include "core/LinkItem.h"
#include "core/XQivUtil.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/Memory.h"
#include "core/Progress.h"
#include "core/TempFiles.h"
#include "formats/FormatRegistry.h"
#include "formats/OldFormat.h"
#include "items/BlankItems.h"
#include "items/BuildImport.h"
#include "items/ImgTypes.h"
#include "items/InsertPages.h"
#include "items/ItemRefs.h"
#include "items/OpenItems.h"
#include "items/PackedDib.h"
#include "items/Properties.h"
#include "readers/DibChecks.h"
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

constexpr uint32_t kRowsTitleText = 4051;
constexpr uint32_t kRowsLineText = 4052;
constexpr uint32_t kProgressTextChars = 128;
// Bounds for StartPage: a resolution above the first is replaced by the second, and a missing one
// by the third.
constexpr LONG kMaxDpi = 9600;
constexpr LONG kTooHighDpi = 72;
constexpr LONG kDefaultDpi = 200;
constexpr DWORD kRefreshMillis = 250;
// Passed unchanged as the sixth argument of the plug-in's entry in page calls and ending calls
// alike.
constexpr uint32_t kPluginSixth = 200;
// A size in bytes: 520 bytes are 260 wide characters, and the buffer in MakeDocument has one more
// for the terminator.
constexpr uint32_t kHostPathBytes = 520;
constexpr uint16_t kProbeOldNative = 16386;
constexpr int32_t kPrepareBottomUp = 192;

// The plug-in stores the address of its header in slot before it sends rows, because the row
// call-back reads the header from there. A null block marks the ending call.
typedef uint32_t(__cdecl* ImportImageFn)(const wchar_t* source, uint32_t page, uint32_t* pageCount, uint32_t index,
                                         BITMAPINFOHEADER** slot, uint32_t sixth, void* rows, void* store,
                                         ConverterImportBlock* block);

// The time of the last refresh of the progress dialog by the row call-back.
DWORD g_lastRefresh = 0;

ItemRef None() { return ItemRef{ItemKindNone, nullptr, nullptr}; }
bool IsNone(const ItemRef& r) { return r.kind == ItemKindNone; }

// The pointer comes back from plug-in code, so it is tested for null, for writable memory and for
// the magic value before a field is used.
bool BlockUsable(ConverterImportBlock* b)
{
    return b && IsWritableBuffer(b, sizeof *b) && b->magic == kImportBlockMagic;
}

// A missing image or a failed query gives 0; the row call-back then refuses the rows, and the
// percentage stays 0.
uint32_t ImageHeight(ImageObject* image)
{
    KernelImageInfo info{};
    return image && KernelOk(KernelGetImageInfo(image, &info)) ? info.height : 0;
}

// Read through the pointer at each use, because the plug-in may set the count during its page
// call. An unreadable pointer counts as 0 pages.
uint32_t PageCountOf(const ConverterImportBlock* b)
{
    return b->pageCount && IsReadableRecord(b->pageCount, sizeof *b->pageCount) ? *b->pageCount : 0;
}

// The plug-in's bound entry for the block's format, held loaded for the call.
struct PinnedImport : PinnedFilter {
    bool Take(const wchar_t* format)
    {
        // The registry comes first, then the selection, then the pin, because the base Take holds
        // whichever plug-in is bound at that moment.
        return EnsureFormatRegistry() && SelectImportFilter(format) && PinnedFilter::Take(FD_Import);
    }
    // Needs a successful Take. A call that breaks off answers 0, the same as a page the plug-in
    // refuses.
    uint32_t Call(const wchar_t* source, uint32_t page, uint32_t* pageCount, BITMAPINFOHEADER** slot,
                  ConverterImportBlock* block) const
    {
        const ImportImageFn call = reinterpret_cast<ImportImageFn>(entry);
        uint32_t answer = 0;
        if (GuardedCall([&] {
                answer = call(source, page, pageCount, index, slot, kPluginSixth,
                              reinterpret_cast<void*>(&ImportBlockWriteRows), reinterpret_cast<void*>(&ImportBlockStore),
                              block);
            }))
            answer = 0;
        return answer;
    }
};

void FreePluginHeader(ConverterImportBlock* b)
{
    if (!b->header)
        return;
    // The plug-in allocated the header as global memory, so the handle is looked up from the
    // address, unlocked and freed. For an address without a handle nothing is freed and the
    // pointer is merely dropped.
    if (HGLOBAL h = GlobalHandle(b->header)) {
        GlobalUnlock(h);
        GlobalFree(h);
    }
    b->header = nullptr;
}

// ---- the row call-back ------------------------------------------------------------------------

// Calls the progress function or refreshes the dialog; its answer (1 without either).
uint32_t ReportRows(ConverterImportBlock* b, ImageObject* image, bool firstReport)
{
    if (b->progress) {
        if (PageCountOf(b) == 1 &&
            reinterpret_cast<void*>(b->progress) == reinterpret_cast<void*>(&ShowStepProgress))
            return 1;   // a one-page file shows the caller's steps only
        wchar_t title[kProgressTextChars], line[kProgressTextChars];
        const wchar_t* t1 = nullptr;
        const wchar_t* t2 = nullptr;
        // The texts go along with the first report of a page; later reports pass null for both.
        if (firstReport) {
            if (LoadLibString(kRowsTitleText, title, sizeof title) && title[0])
                t1 = title;
            if (LoadLibString(kRowsLineText, line, sizeof line) && line[0])
                t2 = line;
        }
        // The caller's wait cursor is ended once per import, however many reports follow.
        // ImportFileViaFilter reads the mark at the end and begins the cursor again, which keeps
        // the caller's begin and end in balance.
        if (!b->cursorTaken) {
            EndWaitCursor();
            b->cursorTaken = 1;
        }
        // Tells ImportFileViaFilter that a display was opened and has to be closed at the end.
        b->progressCalled = 1;
        uint32_t answer = 0;
        const BlockProgressFn progress = b->progress;
        // A progress function that breaks off counts as an answer of 0, which stops the import
        // like a cancel.
        if (GuardedCall([&] {
                answer = progress(PT_Show, b->progressData, int(b->page), int(PageCountOf(b)),
                                  int(FilterImportPercent(image, b->received)), t1, t2, b->owner, 0);
            }))
            answer = 0;
        return answer;
    }
    if (IsProgressShown()) {
        if (!b->cursorTaken) {
            EndWaitCursor();
            b->cursorTaken = 1;
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x10
        // is 272 milliseconds, so the dialog is refreshed.
        if (GetTickCount() - g_lastRefresh >= kRefreshMillis) {
            g_lastRefresh = GetTickCount();
            return ShowProgress(PT_Show, nullptr, nullptr, nullptr, -1);
        }
    }
    return 1;
}

// A page of unusable size or format is shown at once with the source's path, whatever the link
// item's verbose flag says (it is recorded as well).
void ShowPageRefusal(uint32_t message, const wchar_t* source)
{
    ShowMessageIdArg(message, source);
    LinkItem* item = GetCurrentLinkItem();
    // This second box is for the cases in which the first call merely records the message; the
    // tests keep a message that was already shown from appearing twice.
    if (item && item->verbose != 1 && !IsAlwaysShownMessage(message))
        VEZODOD_MessageBox(Core().owner, item->lastErrorText, ProblemCaption(), kMessageBoxStyle);
}

// The page's first rows: the header is checked, the page made and the band laid out.
bool StartPage(ConverterImportBlock* b, uint32_t first, uint32_t count)
{
    const BITMAPINFOHEADER* h = b->header;
    if (!h || !IsReadableRecord(h, sizeof *h)) {
        ReportLinkError(MSG_BadImportBlock);
        return false;
    }
    auto refuse = [&](uint32_t message) {
        if (!b->quiet)
            ShowPageRefusal(message, IsReadableString(b->source) ? b->source : L"");
        return false;
    };
    const LONG width = h->biWidth, height = h->biHeight;
    // The signs are tested before the casts, since a negative side would turn into a huge unsigned
    // one. This also refuses a top-down DIB header, whose height is negative.
    if (width <= 0 || height <= 0 || uint32_t(width) > kImageSideLimit || uint32_t(height) > kImageSideLimit)
        return refuse(MSG_UnusablePageSize);
    const uint32_t bits = h->biBitCount;
    // Depths of 16 and 32 bits are refused here, before a page is created.
    if (h->biPlanes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return refuse(MSG_UnusablePageFormat);
    const uint32_t colours = DibHeaderColours(reinterpret_cast<const uint8_t*>(h));
    if (colours > 256)
        return refuse(MSG_UnusablePageFormat);
    // The colour count comes from the header itself, so the table behind it can be tested only
    // now, after the fixed part was read.
    if (!IsReadableRecord(h, sizeof *h + size_t(colours) * sizeof(RGBQUAD))) {
        ReportLinkError(MSG_BadImportBlock);   // the colour table is not there
        return false;
    }

    const LONG ppm = h->biXPelsPerMeter;
    // A header with the resolution mark may give dots per inch directly: 300 stays 300. Without
    // the mark, or above 9600, the value is taken as pixels per metre, so 11811 becomes about 300.
    // A value of 0 or less leads to the default of 200.
    LONG dpi = ppm <= 0 ? 0 : (b->resolutionFlag && ppm <= kMaxDpi ? ppm : PpmToDpi(ppm));
    if (dpi > kMaxDpi)
        dpi = kTooHighDpi;
    if (dpi <= 0)
        dpi = kDefaultDpi;

    const ItemRef page = CreateBlankPageFromHeader(uint32_t(width), uint32_t(height), dpi, h);
    ImageObject* image = IsNone(page) ? nullptr : CheckImageObject(page.image);
    if (!image)
        return false;
    // Storing the page here stops later row calls from starting another, and lets a failed import
    // find and close it.
    b->ref = page;
    const uint32_t type = GetImageType(image);
    // Set for a gray page whose header has a palette that is not plain gray; PutRows then sends
    // the palette along so that the values can be remapped.
    b->remapGray = (type == IMG_GRAY4 || type == IMG_GRAY8) ? uint32_t(IsNonGrayPalette(h)) : 0;
    // Rows are padded to four bytes: 10 pixels at 24 bits are 240 bits, which take 8 units or 32
    // bytes. A width above 0 makes this at least 4, so the division by widest below is sound.
    b->stride = uint32_t(((uint64_t(bits) * uint32_t(width) + 31) / 32) * 4);
    KernelImageInfo info{};
    const uint32_t stored = KernelOk(KernelGetImageInfo(image, &info)) ? info.rowBytes : 0;
    const uint32_t widest = b->stride > stored ? b->stride : stored;
    const uint32_t fit = uint32_t(kBandBufferBytes / widest);
    // The same rule as for exports: 3000 rows ask for bands of 60 and 500 rows for bands of 20,
    // cut down to what the buffer holds.
    const uint32_t wanted = uint32_t(height) / 50 > 20 ? uint32_t(height) / 50 : 20;
    b->bandRows = fit < wanted ? fit : wanted;
    if (b->bandRows < 2)
        b->bandRows = 1;   // rows wider than half the band go straight to the page
    b->bandBase = b->bandFirst = b->bandHeld = 0;
    // The position of the first rows decides the order for the page. On a page of 100 rows, a
    // start at 0 means downwards, and rows 90 to 99 mean upwards from the end. A start at 40 with
    // 10 rows fits neither, so those rows are written directly without a band. A page sent in one
    // piece counts as downwards.
    if (first == 0) {
        KernelPrepareRows(image, 0, -1, 0);
        b->direction = 1;
    } else if (uint64_t(first) + count == uint32_t(height)) {
        KernelPrepareRows(image, 0, -1, kPrepareBottomUp);
        b->direction = -1;
    } else {
        b->direction = 1;
        b->bandRows = 1;
    }
    if (!b->band)
        b->bandRows = 1;
    return true;
}

bool PutRows(ConverterImportBlock* b, ImageObject* image, const uint8_t* rows, uint32_t stride, uint32_t first,
             uint32_t count)
{
    RowTransfer t{};
    t.rows = rows;
    t.stride = stride;
    t.image = image;
    t.type = ImgTypeValue(DibKernelTypeCode(b->header));
    // The header goes along just when gray values have to be remapped through its palette.
    t.dib = b->remapGray ? b->header : nullptr;
    t.flags = ROWS_NO_TABLE | (b->remapGray ? ROWS_REMAP_GRAY : 0);
    t.first = first;
    t.count = count;
    return WriteRowsToImage(t) != 0;
}

bool FlushBand(ConverterImportBlock* b, ImageObject* image)
{
    if (b->bandHeld == 0)
        return true;
    // Downwards, the held rows begin at the start of the band and the offset is 0. Upwards, a
    // part-filled band has its rows at the end, so the offset skips the empty rows before them.
    const bool ok = PutRows(b, image, b->band + size_t(b->bandFirst - b->bandBase) * b->stride, b->stride,
                            b->bandFirst, b->bandHeld);
    // Reset after a failed write too, so the same rows are not written again later.
    b->bandHeld = 0;
    return ok;
}

bool SwitchToDirect(ConverterImportBlock* b, ImageObject* image)
{
    // What the band holds is written first, so rows that arrived earlier reach the page before the
    // ones that broke the order. With bandRows at 1, the rest of the page goes directly to the
    // image.
    const bool ok = FlushBand(b, image);
    b->bandRows = 1;
    b->direction = 1;
    return ok;
}

} // namespace

uint32_t FilterImportPercent(ImageObject* image, uint32_t rows)
{
    const uint32_t height = ImageHeight(image);
    if (!height)
        return 0;
    const uint64_t percent = uint64_t(rows) * 100 / height;
    // Held at 100 because the count grows with each delivery, so rows sent twice could carry it
    // past the height. Otherwise 750 of 3000 rows give 25.
    return percent > 100 ? 100 : uint32_t(percent);
}

extern "C" uint32_t __cdecl ImportBlockWriteRows(ConverterImportBlock* b, uint32_t first, uint32_t count,
                                                 const uint8_t* rows, uint32_t stride)
{
    if (!BlockUsable(b)) {
        ReportLinkError(MSG_BadImportBlock);
        return 0;
    }
    // Taken before the count grows below; rows are counted from 0 again for each page.
    const bool firstReport = b->received == 0;
    // A call without rows has two uses. From the plug-in during its page call it just reports
    // progress. From ImportPageThroughFilter after that call it also flushes the rows still held
    // in the band.
    if (!rows || count == 0) {
        ImageObject* image = nullptr;
        if (!IsNone(b->ref) && !(image = CheckImageObject(b->ref.image)))
            return 0;
        if (b->pageCallDone && image && !FlushBand(b, image))
            return 0;
        return ReportRows(b, image, firstReport);
    }
    if (IsNone(b->ref) && !StartPage(b, first, count))
        return 0;
    ImageObject* image = CheckImageObject(b->ref.image);
    const uint32_t height = ImageHeight(image);
    // The count is compared first so that height - count cannot wrap. With 100 rows and a count of
    // 10, a start at 90 passes and 91 is refused. A height of 0 refuses any rows.
    if (!image || count > height || first > height - count)
        return 0;
    // Rows may be padded more than needed but not less: with 16 bytes required, a stride of 20
    // passes and 12 is refused, since 16 bytes are copied from each row.
    if (stride < b->stride || uint64_t(stride) * count > 0x7FFFFFFF || !IsReadableRecord(rows, size_t(stride) * count)) {
        ReportLinkError(MSG_BadImportBlock);
        return 0;
    }
    b->received += count;
    if (!b->band && b->bandRows != 1) {
        b->bandRows = 1;   // a block whose page call is over has no band any more
        b->bandHeld = 0;
    }

    uint32_t lo = first, hi = first + count;   // rows still to write: [lo, hi)
    bool reported = false;
    while (lo < hi) {
        bool wrote = false;
        if (b->bandRows == 1) {
            if (!PutRows(b, image, rows + size_t(lo - first) * stride, stride, lo, hi - lo))
                return 0;
            lo = hi;
            wrote = true;
        } else if (b->direction > 0) {
            // Downwards, new rows must begin where the held ones end. If they do not, the band is
            // written out and the loop goes round again, now through the direct branch.
            if (b->bandHeld && b->bandFirst + b->bandHeld != lo) {
                if (!SwitchToDirect(b, image))
                    return 0;
                continue;
            }
            // An empty band starts at the next row to come, so its base and its first row
            // coincide.
            if (b->bandHeld == 0)
                b->bandBase = b->bandFirst = lo;
            const uint32_t room = b->bandRows - b->bandHeld;
            const uint32_t n = room < hi - lo ? room : hi - lo;
            CopyStridedRows(b->band + size_t(b->bandHeld) * b->stride, b->stride, rows + size_t(lo - first) * stride,
                            stride, b->stride, n);
            b->bandHeld += n;
            lo += n;
            if (b->bandHeld == b->bandRows) {
                if (!FlushBand(b, image))
                    return 0;
                wrote = true;
            }
        } else {
            // Upwards, the new rows must end where the held ones begin; otherwise the page changes
            // to direct writing as above.
            if (b->bandHeld && b->bandFirst != hi) {
                if (!SwitchToDirect(b, image))
                    return 0;
                continue;
            }
            if (b->bandHeld == 0) {
                // The band covers the rows just below hi and fills from its end to its start. With
                // 20 rows and hi at 100 it covers 80 to 99. Near the top the base is held at 0, so
                // the last band may be shorter.
                b->bandBase = hi > b->bandRows ? hi - b->bandRows : 0;
                b->bandFirst = hi;
            }
            const uint32_t room = b->bandFirst - b->bandBase;
            const uint32_t n = room < hi - lo ? room : hi - lo;
            // The last n of the remaining rows are taken. In that band of 20, rows 90 to 99 land
            // at offset 10 and bandFirst becomes 90; rows 80 to 89 then fill it and it is flushed.
            CopyStridedRows(b->band + size_t(b->bandFirst - n - b->bandBase) * b->stride, b->stride,
                            rows + size_t(hi - n - first) * stride, stride, b->stride, n);
            b->bandFirst -= n;
            b->bandHeld += n;
            hi -= n;
            if (b->bandFirst == b->bandBase) {
                if (!FlushBand(b, image))
                    return 0;
                wrote = true;
            }
        }
        // Progress is reported after each write to the image, and once on the first delivery even
        // if its rows are still in the band. An answer of 0 ends the import.
        if (wrote || (firstReport && !reported)) {
            reported = true;
            if (!ReportRows(b, image, firstReport))
                return 0;
        }
    }
    if (firstReport && !reported && !ReportRows(b, image, true))
        return 0;
    return 1;
}

uint32_t ImportPageThroughFilter(const wchar_t* format, const wchar_t* source, uint32_t page, uint32_t* pageCount,
                                 ConverterImportBlock* b, uint32_t* conversionOpen, ConvertProgressFn progress,
                                 uint32_t data, HWND owner)
{
    const wchar_t* name = ResolveFormatAlias(format, true);
    if (!name)
        return 0;
    // The fields of the previous page are reset here, while quiet, progressCalled and cursorTaken
    // are left alone because they belong to the whole import.
    b->magic = kImportBlockMagic;
    b->ref = None();
    b->format = name;
    b->source = source;
    b->header = nullptr;
    b->progress = reinterpret_cast<BlockProgressFn>(progress);
    b->progressData = data;
    b->owner = owner;
    b->page = page;
    b->pageCount = pageCount;
    b->received = 0;
    b->bandBase = b->bandFirst = b->bandHeld = 0;
    b->pageCallDone = 0;
    b->attachedData = nullptr;
    b->properties = nullptr;
    b->band = static_cast<uint8_t*>(AllocGlobal(uint32_t(kBandBufferBytes)));
    if (!b->band)
        return 0;
    uint32_t result = 0;
    PinnedImport plugin;
    if (plugin.Take(name)) {
        // Set before the call, since StartPage reads it when the first rows arrive during that
        // call.
        b->resolutionFlag = plugin.resolution;
        const uint32_t answer = plugin.Call(source, page, pageCount, &b->header, b);
        *conversionOpen = 1;
        // Has to be set before the empty row call below; without it that call would report
        // progress but leave the last part-filled band unwritten.
        b->pageCallDone = 1;
        if (answer)
            result = ImportBlockWriteRows(b, 0, 0, nullptr, 0);
        // Covers a refusal by the plug-in, a failed last flush and a cancel alike. The conversion
        // is ended here and marked as closed, so the caller does not end it again.
        if (!result) {
            plugin.Call(source, 0, pageCount, &b->header, nullptr);
            *conversionOpen = 0;
        }
    }
    // Freed after the flush, which still reads the header and the band, and after the ending call,
    // which is given the header's slot. The null band tells the row call-back that later rows must
    // go directly to the page.
    FreePluginHeader(b);
    FreeGlobal(b->band);
    b->band = nullptr;
    return result;
}

void EndFilterImport(const wchar_t* source, uint32_t* pageCount, ConverterImportBlock* b)
{
    // The plug-in of the block's format, even when another one was bound since its pages.
    PinnedImport plugin;
    // Needs the format that a page call stored in the block; without one nothing is called.
    if (b && b->format && plugin.Take(b->format))
        plugin.Call(source, 0, pageCount, &b->header, nullptr);
}

namespace {

// What one import holds while it runs; everything is given back on the way out.
struct FilterImport {
    ConverterImportBlock block = {};
    // Starts at 1 so that the loop asks for the first page; the plug-in may then raise it through
    // the pointer.
    uint32_t pageCount = 1;
    uint32_t open = 0;
    DocumentObject* doc = nullptr;
    // Tells a document that exists as a file from an object that was merely allocated. Closing the
    // document and deleting the file depend on this mark, freeing the object on doc alone.
    bool docMade = false;
    ImageObject* pageInDoc = nullptr;   // appended to the document and not yet closed
    wchar_t docPath[kNewDocumentPathChars] = {};
    bool docPathChosen = false;         // named by the library or the host, not the caller

    void FreePageData()
    {
        FreePropertyBlob(block.properties);
        FreeAttachedDataList(block.attachedData);
        block.properties = block.attachedData = nullptr;
    }
};

bool MakeDocument(FilterImport& im, uint32_t bits, const wchar_t* given)
{
    // A path from the caller comes first, then a temporary file if the bits ask for one, then the
    // host's choice. Each must leave room for the terminator in docPath, hence >= in the length
    // tests.
    if (given) {
        if (wcslen(given) >= kNewDocumentPathChars)
            return false;
        wcscpy(im.docPath, given);
    } else if (bits & FIB_TempDocument) {
        const wchar_t* temp = CreateTempFile(L"", 0);
        if (!temp || wcslen(temp) >= kNewDocumentPathChars)
            return false;
        wcscpy(im.docPath, temp);
        im.docPathChosen = true;
    } else {
        wchar_t host[kHostPathBytes / sizeof(wchar_t) + 1] = {};
        if (!HostGetNewDocumentPath(host, kHostPathBytes) || !host[0] ||
            wcslen(host) >= kNewDocumentPathChars)
            return false;
        wcscpy(im.docPath, host);
        im.docPathChosen = true;
    }
    // Kept in im from the start, so the caller's clean-up frees it if a later step fails.
    im.doc = static_cast<DocumentObject*>(AllocSharedMemory(sizeof(DocumentObject)));
    if (!im.doc)
        return false;
    memset(im.doc, 0, sizeof(DocumentObject));
    if (!KernelOk(KernelCreateDocument(im.doc, im.docPath, 0)))
        return false;
    im.docMade = true;
    SetDocumentTitleFromPath(im.doc, im.docPath);
    return true;
}

// Moves the page the row call-back made into the document.
bool AddPageToDocument(FilterImport& im, uint32_t bits)
{
    ImageObject* image = CheckImageObject(im.block.ref.image);
    if (!image || !KernelOk(KernelAppendPage(im.doc, -1, image)))
        return false;
    // Set as soon as the append succeeds, so a failure in the steps below still closes the page.
    im.pageInDoc = image;
    const int32_t saved = (bits & FIB_SaveWithMode) ? KernelSavePageWithMode(im.doc, image, 1)
                                                    : KernelSavePage(im.doc, image);
    if (!KernelOk(saved) || !WriteDocumentProperties(im.doc, im.block.properties) ||
        !ApplyAttachedData(im.doc, image, im.block.attachedData))
        return false;
    KernelClosePage(im.doc, image, 0);
    im.pageInDoc = nullptr;
    // The page now lives in the document, so its own item is closed and the reference emptied;
    // otherwise a later failure would close it a second time.
    CloseOpenItem(FindOpenItem(im.block.ref), nullptr);
    im.block.ref = None();
    im.FreePageData();
    return true;
}

} // namespace

ItemRef ImportFileViaFilter(const wchar_t* source, const wchar_t* format, ConvertProgressFn progress, uint32_t data,
                            HWND owner, uint32_t, uint32_t, uint32_t, uint32_t bits, const wchar_t* documentPath)
{
    FilterImport im;
    im.block.progressCalled = 0;
    im.block.cursorTaken = 0;
    im.block.quiet = bits & FIB_Quiet;
    bool ok = true, stopped = false;
    // The count is read anew for each round, because the plug-in states it during the first page
    // call.
    for (uint32_t page = 1; ok && page <= im.pageCount; ++page) {
        im.block.ref = None();
        if (!ImportPageThroughFilter(format, source, page, &im.pageCount, &im.block, &im.open, progress, data, owner) ||
            IsNone(im.block.ref) || im.pageCount < 1) {
            ok = false;
            break;
        }
        // The page just read becomes the result, and the plug-in still has the source open.
        // stopped leads to the ending call further down.
        if ((bits & FIB_FirstPageOnly) && im.pageCount > 1) {
            stopped = true;
            break;
        }
        if (im.pageCount > 1 || (bits & FIB_AlwaysDocument)) {
            // The document is made at the first page, once the count is known, so a one-page file
            // needs none unless the bits ask for it.
            if (page == 1 && !MakeDocument(im, bits, documentPath))
                ok = false;
            else if (!im.docMade || !AddPageToDocument(im, bits))
                ok = false;
        }
    }

    ItemRef result = None();
    if (ok && im.docMade) {
        OpenItemRecord rec;
        InitOpenItemRecord(ItemKindDocument, nullptr, im.doc, &rec);
        rec.linkOwned = 1;
        // Only a file the library or the host named is the library's to delete with the item.
        rec.tempFile = im.docPathChosen ? 1 : 0;
        if (bits & FIB_TempDocument)
            rec.tempConversion = rec.openedFromFile = 1;
        // If the record cannot be added, the run counts as failed and the clean-up removes the
        // document and its file.
        if (AddOpenItem(rec))
            result = ItemRef{ItemKindDocument, nullptr, im.doc};
        else
            ok = false;
    } else if (ok) {
        OpenItemRecord* rec = FindOpenItem(im.block.ref);
        if (rec) {
            // The record takes over the two blocks. The pointers are cleared so that FreePageData
            // at the end does not free what the item now uses.
            rec->properties = im.block.properties;
            rec->attachedData = im.block.attachedData;
            im.block.properties = im.block.attachedData = nullptr;
            result = im.block.ref;
            im.block.ref = None();
        } else {
            ok = false;
        }
    }
    if (ok && stopped) {
        EndFilterImport(source, &im.pageCount, &im.block);
        im.open = 0;
    }

    if (!ok) {
        // The order goes from the inside out: the page in the document, the page item, the
        // document, its file, the object's memory. The file is deleted after the close, and also
        // when the caller named it, since this call created the document there.
        if (im.pageInDoc)
            KernelClosePage(im.doc, im.pageInDoc, 0);
        if (!IsNone(im.block.ref))
            CloseOpenItem(FindOpenItem(im.block.ref), nullptr);
        if (im.docMade) {
            KernelCloseDocument(im.doc, kCloseDone);
            DeleteFileW(im.docPath);   // this call's own copy of the path
        }
        if (im.doc)
            FreeSharedDocument(im.doc);
        // Still set when the failure came after a page call that succeeded, for instance while the
        // page was being moved into the document.
        if (im.open)
            EndFilterImport(source, &im.pageCount, &im.block);
    }
    if (im.block.cursorTaken)
        BeginWaitCursor();
    // The display is closed after success and failure alike, but just when a report opened it. The
    // answer to the close is not used.
    if (im.block.progressCalled && progress) {
        GuardedCall([&] { progress(PT_Close, data, 0, int(im.pageCount), -1, nullptr, nullptr, owner, 0); });
        SetFocus(owner);
    }
    // On success the record or the document has taken the data by now, so this finds something
    // after a failure.
    im.FreePageData();
    return ok ? result : None();
}

uint32_t IsOldNativeDocument(const wchar_t* path, const wchar_t** name)
{
    if (name)
        *name = nullptr;
    DocumentObject probe = {};
    uint32_t out = 0;
    // A file that the probe can open belongs to the current format, so the answer is 0. For an old
    // file the open has to fail and leave its reason in out.
    if (KernelOk(KernelOpenDocument(&probe, path, kOpenProbe, &out))) {
        KernelCloseDocument(&probe, kCloseDone);
        return 0;
    }
    const uint32_t top = out >> 24;
    // The low 16 bits must equal the probe code and the top byte must be 1 or 2: 0x01004002
    // passes, 0x03004002 does not.
    if ((out & 0xFFFF) != kProbeOldNative || (top != 1 && top != 2))
        return 0;
    // Static because *name points into it after the return; a later call writes to the same
    // buffer. When the text cannot be loaded, even an old file is answered with 0.
    static wchar_t hidden[256];
    if (!LoadLibString(kHiddenImportNameText, hidden, sizeof hidden) || !hidden[0])
        return 0;
    if (name)
        *name = hidden;
    return 1;
}

namespace {

// A native file of exactly one page is the page item {0, page 0, document}: its record takes the
// page along, which is closed with the document when the item goes.
ItemRef AsPageWhenSinglePage(const ItemRef& item)
{
    // Whatever fails from here on, the document item is returned as it came, so the caller still
    // has a usable result.
    OpenItemRecord* rec = IsNone(item) ? nullptr : FindOpenItem(item);
    DocumentObject* doc = rec ? CheckDocumentObject(item.document) : nullptr;
    KernelDocumentInfo info{};
    if (!doc || !KernelOk(KernelGetDocumentInfo(doc, &info)) || info.pageCount != 1)
        return item;
    ImageObject* image = AllocImageObject(true);
    if (!image)
        return item;
    if (!KernelOk(KernelOpenPage(doc, 0, kPageRead, image))) {
        FreeSharedImage(image);
        return item;
    }
    // The record changes from document to page in place, so the document it holds needs no second
    // record. Callers must go on with the returned reference, as the old one no longer matches.
    rec->item = ItemRef{ItemKindPage, image, doc};
    return rec->item;
}

} // namespace

ItemRef ImportItemThroughBuild(const BuildImportRequest& r)
{
    BeginWaitCursor();
    ItemRef item = None();
    // The HTML kind is not among these names, so it goes through the plug-ins unless one of the
    // two tests accepts it.
    const bool native = IsQivFormatName(r.format) || IsExeKindName(r.format);
    if (native) {
        const wchar_t* old = nullptr;
        if (IsOldNativeDocument(r.source, &old)) {
            // Into a temporary native file of the library's, deleted with the item.
            const wchar_t* temp = CreateTempFile(L"", 0);
            wchar_t target[kTempNameChars] = {};
            if (temp && wcslen(temp) < kTempNameChars)
                wcscpy(target, temp);
            // An empty target means that no temporary name was available, which is reported like a
            // failed conversion.
            if (target[0] && QIVLINK_IMPORTFILEFROMV2TOV3EX(r.source, target, 0, 0, 0)) {
                item = OpenImportedFile(target, r.type, true);
                if (OpenItemRecord* rec = IsNone(item) ? nullptr : FindOpenItem(item))
                    rec->tempConversion = 1;
            } else {
                ReportLinkError(MSG_BadArgument);
            }
            // No item owns the temporary file in this case, so nothing else would delete it.
            if (IsNone(item) && target[0])
                DeleteFileW(target);
        } else {
            item = OpenImportedFile(r.source, r.type, false);
        }
        item = AsPageWhenSinglePage(item);
    } else {
        item = ImportFileViaFilter(r.source, r.format, r.progress, r.data, r.owner, r.value12, r.pluginSwitch, r.mode,
                                   r.optionBits, r.path);
    }
    // The library's record is dropped while the reference is still returned, so closing the item
    // becomes the caller's duty.
    if (!IsNone(item) && (r.optionBits & IOB_CallerOwns))
        ForgetOpenItem(item);
    EndWaitCursor();
    return item;
}

} // namespace qiv
