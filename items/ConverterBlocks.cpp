/*
 * Answers the calls that filter plug-ins make back into the library while a page is exported or
 * imported. Row requests are served through a band buffer: the first request settles the
 * direction, later ones are copied out of the band, which is refilled when a request reaches its
 * edge, and a request that breaks the sequence moves the block to direct reads. Band position,
 * direction and progress live in the export block, so they carry over from call to call. Queries
 * lend out property memory and one shared note handle, each given back through its matching free
 * request. On import, the handles a plug-in passes are copied into records hung on the import
 * block.
 */
#include "items/ConverterBlocks.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/Memory.h"
#include "core/Progress.h"
#include "items/DrawItems.h"
#include "items/PackedDib.h"
#include "items/ItemRefs.h"
#include "items/Properties.h"
#include <string.h>

namespace qiv {
namespace {

constexpr uint32_t kRowsTextTitle = 4049;
constexpr uint32_t kRowsTextLine = 4050;
constexpr DWORD kRefreshMillis = 250;
// 50 + 2 = 52 bytes, just enough for the ten bytes from offset 42 to 51 that the note picture
// query overwrites.
constexpr uint32_t kNoteDataMinBytes = kNoteDataZeroAt + 2;

// The one note data handle handed to plug-ins for note pictures.
KernelDataHandle g_noteData = {};
// Tick count of the last progress refresh, shared by all export blocks, so the interval holds
// across pages too.
DWORD g_lastRefresh = 0;

// The memory tests come before the magic is read, so a bad pointer is rejected without being
// dereferenced. Write access is required because the call-backs update band state and counters in
// the block.
bool ExportBlockValid(const ConverterExportBlock* block)
{
    return block && IsReadableRecord(block, sizeof *block) && IsWritableBuffer(const_cast<ConverterExportBlock*>(block), sizeof *block) &&
           block->magic == kExportBlockMagic;
}

bool ImportBlockValid(const ConverterImportBlock* block)
{
    return block && IsWritableBuffer(const_cast<ConverterImportBlock*>(block), sizeof *block) &&
           block->magic == kImportBlockMagic;
}

// Returns 0 for an image that fails its checks, which makes the row reader refuse every request
// for one or more rows.
uint32_t ImageHeight(ImageObject* image)
{
    KernelImageInfo info{};
    if (!CheckImageObject(image) || !KernelOk(KernelGetImageInfo(image, &info)))
        return 0;
    return info.height;
}

// The state of one ExportBlockReadRows call's progress reports.
struct RowsReport {
    // Both buffers are uninitialised until Load runs; the accessors test `loaded` first and give
    // NULL for a text that is missing or empty.
    wchar_t title[128];
    wchar_t line[128];
    bool loaded = false;

    const wchar_t* Title() const { return loaded && title[0] ? title : nullptr; }
    const wchar_t* Line() const { return loaded && line[0] ? line : nullptr; }
    void Load()
    {
        if (loaded)
            return;
        title[0] = line[0] = 0;
        if (!LoadLibString(kRowsTextTitle, title, sizeof title))
            title[0] = 0;
        if (!LoadLibString(kRowsTextLine, line, sizeof line))
            line[0] = 0;
        loaded = true;
    }
};

// One-way for the block: nothing here raises bandRows again, so later requests read straight from
// the image. Dropping bandHeld marks the band contents as void.
void SwitchToDirect(ConverterExportBlock* block)
{
    block->bandRows = 1;
    block->bandHeld = 0;
}

} // namespace

void CopyStridedRows(uint8_t* dest, uint32_t destStride, const uint8_t* src, uint32_t srcStride, uint32_t bytes,
                     uint32_t rows)
{
    // Only `bytes` are copied per row, so padding in the destination keeps its old contents. The
    // offsets are widened to size_t before multiplying.
    for (uint32_t r = 0; r < rows; ++r)
        memcpy(dest + size_t(r) * destStride, src + size_t(r) * srcStride, bytes);
}

extern "C" uint32_t __cdecl ExportBlockReadRows(ConverterExportBlock* block, uint32_t first, uint32_t count,
                                                uint8_t* buffer, uint32_t stride)
{
    if (!ExportBlockValid(block)) {
        ReportLinkError(MSG_BadExportBlock);
        return 0;
    }
    const uint32_t height = ImageHeight(block->image);
    // Testing count first keeps height - count from wrapping. With height 100 and count 10, the
    // last accepted first is 90.
    if (count > height || first > height - count)
        return 0;
    if (count == 0)
        return 1;
    // The 64-bit product is bounded before the size_t multiplication is used, so the size given to
    // the buffer test cannot wrap.
    if (!stride || !buffer || (uint64_t(stride) * count) > 0x7FFFFFFF ||
        !IsWritableBuffer(buffer, size_t(stride) * count))
        return 0;

    // A request that covers the whole page starts at row 0 and therefore counts as top-down.
    if (block->direction == 0) {
        if (first == 0)
            block->direction = 1;
        else if (first + count == height)
            block->direction = -1;
        else {
            // A start in the middle shows no direction, so the band is given up; setting a
            // direction anyway keeps later calls from guessing again.
            block->direction = 1;
            SwitchToDirect(block);
        }
    }
    const bool banded = block->bandRows > 1 && block->band && block->bandStride &&
                        uint64_t(block->bandRows) * block->bandStride <= kBandBufferBytes;
    if (!banded)
        SwitchToDirect(block);
    // The smaller stride limits each copy, so neither the band row nor the caller's row is
    // overrun.
    const uint32_t rowBytes = block->bandStride && block->bandStride < stride ? block->bandStride : stride;

    RowsReport report;
    uint32_t lo = first, hi = first + count;   // rows still to deliver: [lo, hi)
    while (lo < hi) {
        bool readImage = false;
        uint32_t got = 0;
        if (block->bandRows <= 1) {
            if (!ReadRowsFromImageQuiet(buffer + size_t(lo - first) * stride, stride, block->image, block->type,
                                        block->dib, 0, lo, hi - lo))
                return 0;
            readImage = true;
            got = hi - lo;
            lo = hi;
        } else if (block->direction > 0) {
            // Refill when the band is empty or the request begins exactly where it ends. With
            // height 100 and 32 band rows, refills start at 0, 32, 64 and 96, the last holding 4
            // rows.
            if (block->bandHeld == 0 || block->bandFirst + block->bandHeld == lo) {
                const uint32_t n = block->bandRows < height - lo ? block->bandRows : height - lo;
                if (!ReadRowsFromImageQuiet(block->band, block->bandStride, block->image, block->type, block->dib, 0,
                                            lo, n))
                    return 0;
                block->bandFirst = lo;
                block->bandHeld = n;
                readImage = true;
            }
            const uint32_t end = block->bandFirst + block->bandHeld;
            // The caller skipped or went back outside the band. Rows already copied stay valid;
            // the next pass reads only the remaining [lo, hi) directly.
            if (lo < block->bandFirst || lo >= end) {
                SwitchToDirect(block);
                continue;
            }
            got = (hi < end ? hi : end) - lo;
            CopyStridedRows(buffer + size_t(lo - first) * stride, stride,
                            block->band + size_t(lo - block->bandFirst) * block->bandStride, block->bandStride,
                            rowBytes, got);
            lo += got;
        } else {
            // Mirror case: the band is filled downwards from hi. With height 100 and 32 band rows,
            // the first fill holds rows 68 to 99 and the next, at hi = 68, rows 36 to 67.
            if (block->bandHeld == 0 || block->bandFirst == hi) {
                const uint32_t n = block->bandRows < hi ? block->bandRows : hi;
                if (!ReadRowsFromImageQuiet(block->band, block->bandStride, block->image, block->type, block->dib, 0,
                                            hi - n, n))
                    return 0;
                block->bandFirst = hi - n;
                block->bandHeld = n;
                readImage = true;
            }
            const uint32_t start = block->bandFirst, end = block->bandFirst + block->bandHeld;
            const uint32_t from = lo > start ? lo : start, to = hi < end ? hi : end;
            // The band must reach up to hi, because the remaining range shrinks from its end only;
            // a gap there could not be expressed by lo and hi.
            if (from >= to || to != hi) {
                SwitchToDirect(block);
                continue;
            }
            got = to - from;
            CopyStridedRows(buffer + size_t(from - first) * stride, stride,
                            block->band + size_t(from - start) * block->bandStride, block->bandStride, rowBytes, got);
            hi = from;
        }

        const bool firstReport = block->delivered == 0;
        block->delivered += got;
        if (block->progress) {
            // Requests met wholly from the band skip the report, so the function is called about
            // once per image read.
            if (readImage || firstReport) {
                report.Load();
                uint64_t percent = uint64_t(block->delivered) * 100 / height;
                // Rows requested twice are counted twice, so the sum can pass the page height.
                if (percent > 100)
                    percent = 100;
                // An answer of 0 ends the call with failure, although the rows of this pass are
                // already in the buffer and counted.
                if (!block->progress(24, block->progressData, int(block->page), int(block->pageCount), int(percent),
                                     report.Title(), report.Line(), block->owner, 0))
                    return 0;
            }
        } else if (readImage && IsProgressShown() && GetTickCount() - g_lastRefresh >= kRefreshMillis) {
            g_lastRefresh = GetTickCount();
            ShowProgress(24, nullptr, nullptr, nullptr, -1);
        }
    }
    return 1;
}

extern "C" uint32_t __cdecl ExportBlockQuery(ConverterExportBlock* block, uint32_t what, uint32_t noteIndex,
                                             uint32_t* noteCount, void** inOut, uint32_t, uint32_t* size)
{
    if (!ExportBlockValid(block))
        return 0;
    if (inOut && !IsWritableBuffer(inOut, sizeof *inOut))
        return 0;
    if (size && !IsWritableBuffer(size, sizeof *size))
        return 0;
    if (noteCount && !IsWritableBuffer(noteCount, sizeof *noteCount))
        return 0;
    DocumentObject* document = block->document;
    switch (what) {
    case EQ_Properties: {
        if (inOut)
            *inOut = nullptr;
        if (size)
            *size = 0;
        // A page without a document succeeds with NULL and size 0, as does a document without
        // properties below.
        if (!document)
            return 1;
        if (!inOut || !size)
            return 0;
        KernelDocumentInfo info{};
        if (!KernelOk(KernelGetDocumentInfo(document, &info)))
            return 0;
        if (info.propertyBytes == 0)
            return 1;
        void* data = AllocGlobalZeroed(info.propertyBytes);
        if (!data)
            return 0;
        if (!KernelOk(KernelReadProperties(document, info.propertyBytes, data))) {
            FreeGlobal(data);
            return 0;
        }
        *inOut = data;
        *size = info.propertyBytes;
        return 1;
    }
    case EQ_FreeProperties:
        if (inOut) {
            if (*inOut)
                FreeGlobal(*inOut);
            *inOut = nullptr;
        }
        if (size)
            *size = 0;
        return 1;
    case EQ_NotePicture: {
        if (noteCount && document) {
            KernelNoteCount notes{};
            if (!KernelOk(KernelCountNotes(document, block->pageImage, &notes)))
                return 0;
            *noteCount = notes.count;
            // A caller that passes no inOut wants only the count and is done here.
            if (notes.count == 0 || !inOut)
                return 1;
        }
        if (!inOut)
            return 0;
        *inOut = nullptr;
        if (!document)
            return 1;
        uint32_t present = 0;
        HGLOBAL dib = GetNotePictureDIB(document, block->pageImage, noteIndex, &present);
        if (!dib)
            return 0;
        // One handle serves every note, so a new picture releases the previous note's data; a
        // plug-in must finish with one before asking for the next. This happens after the picture
        // is made, so a failure above leaves the earlier handle intact.
        if (g_noteData.tag)
            KernelFreeNoteData(&g_noteData);
        g_noteData = {};
        uint8_t* data = nullptr;
        // The size is tested before locking, and any failure releases both the note data and the
        // picture.
        if (!KernelOk(KernelGetNoteData(document, block->pageImage, int32_t(noteIndex), &g_noteData)) ||
            g_noteData.bytes < kNoteDataMinBytes || !(data = static_cast<uint8_t*>(KernelLockData(&g_noteData)))) {
            if (g_noteData.tag)
                KernelFreeNoteData(&g_noteData);
            g_noteData = {};
            GlobalFree(dib);
            return 0;
        }
        memset(data + kNoteDataDibHandleAt, 0, 10);
        // The picture stays locked, since its address is stored in the note data for the plug-in
        // to use.
        void* locked = GlobalLock(dib);
        memcpy(data + kNoteDataDibHandleAt, &dib, sizeof dib);
        memcpy(data + kNoteDataDibPointerAt, &locked, sizeof locked);
        KernelUnlockData(&g_noteData);
        *inOut = &g_noteData;
        return 1;
    }
    case EQ_FreeNoteData:
        if (inOut) {
            // Only the shared handle is released, and clearing its tag makes a repeated request
            // harmless.
            if (*inOut == &g_noteData && g_noteData.tag) {
                KernelFreeNoteData(&g_noteData);
                g_noteData = {};
            }
            *inOut = nullptr;
        }
        return 1;
    default:
        return 0;
    }
}

extern "C" uint32_t __cdecl ImportBlockStore(ConverterImportBlock* block, uint32_t what, uint32_t, void* data,
                                             uint32_t, uint32_t size)
{
    if (!ImportBlockValid(block))
        return 0;
    switch (what) {
    case IS_ClearRecord:
        if (size) {
            if (!data || !IsWritableBuffer(data, size))
                return 0;
            memset(data, 0, size);
            // The first byte is left 1 unless the block is quiet; a size of 0 succeeds without
            // touching data.
            if (block->quiet == 0)
                static_cast<uint8_t*>(data)[0] = 1;
        }
        return 1;
    case IS_Properties: {
        if (!data || !IsReadableRecord(data, sizeof(KernelDataHandle)))
            return 0;
        PropertyBlob* blob = static_cast<PropertyBlob*>(AllocHeapZeroed(sizeof(PropertyBlob)));
        if (!blob)
            return 0;
        memcpy(&blob->data, data, sizeof blob->data);
        blob->size = size;
        // The old blob is freed only once the new one is filled, so a failed allocation leaves the
        // page's properties as they were.
        if (block->properties)
            FreePropertyBlob(block->properties);
        block->properties = blob;
        return 1;
    }
    case IS_AttachedData: {
        if (!data || !IsReadableRecord(data, sizeof(KernelDataHandle)))
            return 0;
        AttachedDataNode* node = static_cast<AttachedDataNode*>(AllocHeapZeroed(sizeof(AttachedDataNode)));
        if (!node)
            return 0;
        memcpy(&node->data, data, sizeof node->data);
        // Treating the head field as a `next` slot lets an empty list and a filled one share the
        // same append, and keeps records in the order they arrived. The zeroed node ends the list.
        AttachedDataNode** tail = reinterpret_cast<AttachedDataNode**>(&block->attachedData);
        while (*tail)
            tail = &(*tail)->next;
        *tail = node;
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace qiv
