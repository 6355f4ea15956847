// The call blocks that the compatibility build hands to its filter plug-ins, and the library's
// call-backs that the plug-ins call with them: rows of the page being exported (read in bands),
// the page's properties and note pictures, and the property and attached data of a page being
// imported.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"

namespace qiv {

constexpr uint32_t kExportBlockMagic = 0xAA557887;
constexpr uint32_t kImportBlockMagic = 0x877855AA;

enum ConverterBlockMessage : uint32_t { MSG_BadExportBlock = 4037 };

// The progress function of a conversion (C convention, nine arguments).
typedef uint32_t(__cdecl* BlockProgressFn)(uint32_t type, uint32_t data, int step, int count, int percent,
                                           const wchar_t* line1, const wchar_t* line2, HWND owner, uint32_t zero);

#pragma pack(push, 4)
struct ConverterExportBlock {
    uint32_t magic;                  // 0: kExportBlockMagic
    ImageObject* image;              // 4: the image whose rows are delivered
    uint32_t type;                   // 8: ImgType of the delivered rows
    const wchar_t* format;           // 12: format name (not read by the call-backs)
    const wchar_t* target;           // 16: target path (not read by the call-backs)
    BlockProgressFn progress;        // 20: or NULL
    uint32_t progressData;           // 24: its second argument
    HWND owner;                      // 28: its eighth argument
    uint32_t page;                   // 32: its third argument (page from 1)
    uint32_t pageCount;              // 36: its fourth argument
    uint32_t delivered;              // 40: rows delivered so far
    const BITMAPINFOHEADER* dib;     // 44: whose colour table applies, or NULL
    uint8_t* band;                   // 48: band buffer
    uint32_t bandStride;             // 52: bytes of one band row
    uint32_t bandRows;               // 56: band height; 1: no band, rows go straight to the caller
    uint32_t bandFirst;              // 60: first image row held in the band
    uint32_t bandHeld;               // 64: rows held; 0 when empty
    int32_t direction;               // 68: 0 not yet known, 1 top-down, -1 bottom-up
    DocumentObject* document;        // 72: the page's document, or NULL
    ImageObject* pageImage;          // 76: the page's own image (properties and notes)
};

struct ConverterImportBlock {
    uint32_t magic;                  // 0: kImportBlockMagic
    ItemRef ref;                     // 4: the page being built; {2, NULL, NULL} until its first rows
    const wchar_t* format;           // 16
    const wchar_t* source;           // 20
    uint32_t resolutionFlag;         // 24: the bound format's resolution flag
    BITMAPINFOHEADER* header;        // 28: the slot the plug-in stores the page's DIB header in; NULL at start
    BlockProgressFn progress;        // 32
    uint32_t progressData;           // 36
    HWND owner;                      // 40
    uint32_t page;                   // 44: from 1
    uint32_t* pageCount;             // 48
    uint32_t received;               // 52: rows received so far
    uint32_t progressCalled;         // 56
    uint32_t cursorTaken;            // 60
    uint32_t quiet;                  // 64: 1: no message for a page that cannot be taken
    uint8_t* band;                   // 68
    uint32_t stride;                 // 72: DIB stride
    uint32_t bandRows;               // 76: 1: rows go straight into the image
    uint32_t bandBase;               // 80: the image row the band's first line stands for
    uint32_t bandFirst;              // 84
    uint32_t bandHeld;               // 88
    int32_t direction;               // 92: 1 top-down, -1 bottom-up
    uint32_t pageCallDone;           // 96: 0 while the plug-in's page call runs, 1 afterwards
    uint32_t remapGray;              // 100
    void* attachedData;              // 104: head of an AttachedDataNode list
    void* properties;                // 108: PropertyBlob of the page, or NULL
};
#pragma pack(pop)

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ConverterExportBlock) == 80, "ConverterExportBlock is 80 bytes");
static_assert(offsetof(ConverterExportBlock, image) == 4 && offsetof(ConverterExportBlock, type) == 8 &&
                  offsetof(ConverterExportBlock, format) == 12 && offsetof(ConverterExportBlock, target) == 16 &&
                  offsetof(ConverterExportBlock, progress) == 20 && offsetof(ConverterExportBlock, progressData) == 24 &&
                  offsetof(ConverterExportBlock, owner) == 28 && offsetof(ConverterExportBlock, page) == 32 &&
                  offsetof(ConverterExportBlock, pageCount) == 36 && offsetof(ConverterExportBlock, delivered) == 40 &&
                  offsetof(ConverterExportBlock, dib) == 44 && offsetof(ConverterExportBlock, band) == 48 &&
                  offsetof(ConverterExportBlock, bandStride) == 52 && offsetof(ConverterExportBlock, bandRows) == 56 &&
                  offsetof(ConverterExportBlock, bandFirst) == 60 && offsetof(ConverterExportBlock, bandHeld) == 64 &&
                  offsetof(ConverterExportBlock, direction) == 68 && offsetof(ConverterExportBlock, document) == 72 &&
                  offsetof(ConverterExportBlock, pageImage) == 76,
              "ConverterExportBlock fields");
static_assert(sizeof(ConverterImportBlock) == 112, "ConverterImportBlock is 112 bytes");
static_assert(offsetof(ConverterImportBlock, ref) == 4 && offsetof(ConverterImportBlock, format) == 16 &&
                  offsetof(ConverterImportBlock, source) == 20 && offsetof(ConverterImportBlock, resolutionFlag) == 24 &&
                  offsetof(ConverterImportBlock, header) == 28 && offsetof(ConverterImportBlock, progress) == 32 &&
                  offsetof(ConverterImportBlock, progressData) == 36 && offsetof(ConverterImportBlock, owner) == 40 &&
                  offsetof(ConverterImportBlock, page) == 44 && offsetof(ConverterImportBlock, pageCount) == 48 &&
                  offsetof(ConverterImportBlock, received) == 52 && offsetof(ConverterImportBlock, progressCalled) == 56 &&
                  offsetof(ConverterImportBlock, cursorTaken) == 60 && offsetof(ConverterImportBlock, quiet) == 64 &&
                  offsetof(ConverterImportBlock, band) == 68 && offsetof(ConverterImportBlock, stride) == 72 &&
                  offsetof(ConverterImportBlock, bandRows) == 76 && offsetof(ConverterImportBlock, bandBase) == 80 &&
                  offsetof(ConverterImportBlock, bandFirst) == 84 && offsetof(ConverterImportBlock, bandHeld) == 88 &&
                  offsetof(ConverterImportBlock, direction) == 92 && offsetof(ConverterImportBlock, pageCallDone) == 96 &&
                  offsetof(ConverterImportBlock, remapGray) == 100 &&
                  offsetof(ConverterImportBlock, attachedData) == 104 && offsetof(ConverterImportBlock, properties) == 108,
              "ConverterImportBlock fields");
#endif

// What ExportBlockQuery is asked for.
enum ExportQuery : uint32_t {
    EQ_NotePicture = 1,
    EQ_FreeNoteData = 2,
    EQ_Properties = 4,
    EQ_FreeProperties = 5,
};
// What ImportBlockStore is given.
enum ImportStore : uint32_t {
    IS_AttachedData = 3,
    IS_Properties = 6,
    IS_ClearRecord = 10,
};

// Offsets in the note data block that the note picture query fills.
constexpr uint32_t kNoteDataDibHandleAt = 42;
constexpr uint32_t kNoteDataDibPointerAt = 46;
constexpr uint32_t kNoteDataZeroAt = 50;

// Copies `rows` rows of `bytes` bytes between two strided buffers.
void CopyStridedRows(uint8_t* dest, uint32_t destStride, const uint8_t* src, uint32_t srcStride, uint32_t bytes,
                     uint32_t rows);

extern "C" {
uint32_t __cdecl ExportBlockReadRows(ConverterExportBlock* block, uint32_t first, uint32_t count, uint8_t* buffer,
                                     uint32_t stride);
uint32_t __cdecl ExportBlockQuery(ConverterExportBlock* block, uint32_t what, uint32_t noteIndex,
                                  uint32_t* noteCount, void** inOut, uint32_t unused, uint32_t* size);
uint32_t __cdecl ImportBlockStore(ConverterImportBlock* block, uint32_t what, uint32_t unused1, void* data,
                                  uint32_t unused2, uint32_t size);
}

} // namespace qiv
