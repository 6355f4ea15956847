// The image kernel (REVUDIVU.DLL) and the raster library (DARUDIR.DLL): the records they fill
// and every entry point the library calls, imported by ordinal. All entry points use the
// standard Windows calling convention (the callee removes the arguments).
//
// The record layouts below are plain bytes and build on any compiler (the image store's own
// code, which also builds natively, includes this header); the function declarations exist
// only for the Windows build.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------
#pragma pack(push, 1)

// A document of the kernel: the library allocates the 1322 bytes, the kernel fills them when it
// creates or opens a native document. The kernel finds its own state through `documentHandle`
// and never through the object's address (the library copies and moves these objects).
struct DocumentObject {
  uint32_t documentHandle;        // 0: the kernel's handle of the open document, 0 when none
  uint32_t kernelCookie;          // 4: kernel-private
  uint16_t pageCount;             // 8: page count when last seen by the kernel (informative)
  uint8_t  reserved10[518];       // 10
  uint16_t path[266];             // 528: path of the document's file, UTF-16, zero-terminated
  uint32_t noCloseBeforeExport;   // 1060: non-zero while the file on disk holds every change
  uint8_t  reserved1064[18];      // 1064
  uint16_t openMode;              // 1082: low four bits: 0 or 2 writable, other values read-only
  uint8_t  reserved1084[4];       // 1084
  uint16_t checkWord;             // 1088: 0x5669 while alive, 0 before the block is freed
  uint8_t  reserved1090[13];      // 1090
  uint8_t  level;                 // 1103: level letter of the document's format
  uint8_t  reserved1104[218];     // 1104
};

// A page raster of the kernel: 1159 bytes the library allocates and the kernel fills when it
// opens a page or creates a raster. `rasterHandle` names the raster; copies of the object name
// the same raster.
struct ImageObject {
  uint32_t rasterHandle;          // 0: the kernel's raster handle, 0 when none
  uint32_t kernelCookie;          // 4: kernel-private
  uint32_t documentHandle;        // 8: handle of the page's document, 0 for a free-standing image
  uint16_t pageIndex;             // 12: page index from 0 when opened from a document
  uint8_t  reserved14[8];         // 14
  uint16_t checkWord;             // 22: 0xABCD while alive, 0 before the block is freed
  uint16_t typeCode;              // 24: kernel type code (as `KernelGetTypeCode` answers)
  uint16_t bitsPerPixel;          // 26: bits-per-pixel word, kept by the library
  uint16_t xDpi;                  // 28: horizontal resolution
  uint16_t yDpi;                  // 30: vertical resolution
  uint32_t rowBytes;              // 32: bytes of a stored row
  uint16_t width;                 // 36: width in pixels
  uint16_t height;                // 38: height in pixels
  uint32_t userWord0;             // 40: two words the kernel leaves to the library
  uint32_t userWord1;             // 44
  uint16_t paletteCount;          // 48: entries of the colour table
  uint8_t  loaded;                // 50: non-zero while the raster is loaded
  uint8_t  reserved51;            // 51
  uint8_t  rotation;              // 52: stored rotation code: 1 = 90, 2 = 180, 3 = 270 degrees
  uint8_t  orientation;           // 53: second orientation field (0)
  uint8_t  level;                 // 54: level byte of the object
  uint8_t  reserved55[1081];      // 55
  uint16_t kernelWidth;           // 1136: the width the kernel reports
  uint16_t kernelHeight;          // 1138: the height the kernel reports
  uint8_t  reserved1140[19];      // 1140
};

// The orientation fields of an image object, which the kernel keeps with a page: the rotation
// code at 52 and the byte after it.
constexpr size_t kImageOrientationOffset = 52;
constexpr size_t kImageOrientationBytes = 2;

// A data block of the kernel: the kernel allocates, locks and frees its data.
struct KernelDataHandle {
  uint32_t id;                    // kernel's block id, 0 when none
  uint32_t bytes;                 // size of the block
  uint16_t tag;                   // 0x4844 while the handle holds a block
};

// A note header as the kernel stores it with a page.
struct NoteHeader {
  uint32_t noteId;                // 0: kernel's id of the note within its page (0: new note)
  uint16_t kernelReserved;        // 4
  uint16_t type;                  // 6: note type
  int32_t  left;                  // 8: note rectangle in page pixels
  int32_t  top;                   // 12
  uint16_t width;                 // 16
  uint16_t height;                // 18
  uint16_t reserved20;            // 20
  uint16_t flags;                 // 22: 0x40 hidden; bit 0 on text notes: the text is stored
  uint32_t colour;                // 24: COLORREF of the note
  uint16_t reserved28;            // 28
  uint32_t textLength;            // 30: text length in characters
  uint32_t created;               // 34
  uint32_t modified;              // 38
  uint8_t  reserved42[10];        // 42
  uint16_t typeCopy;              // 52: the kernel's copy of the type: a header whose first two
                                  //     words were cleared keeps its type when it is added
  uint8_t  reserved54[2];         // 54
};

struct KernelDocumentInfo {       // `KernelGetDocumentInfo`
  uint16_t pageCount;             // 0
  uint16_t reserved2[3];
  uint16_t propertyBytes;         // 8: bytes of the property block, 0 when none
  uint16_t reserved10[6];
  uint32_t sizeValue;             // 22: the file's size value (the compatibility build's export)
  uint32_t spareValue;            // 26: its spare value: room a compaction would give back
  uint16_t reserved30;
  uint8_t  rewriteByte;           // 32: non-zero: a copy of the document must be rewritten
  uint8_t  reserved33[3];
};

struct KernelImageInfo {          // `KernelGetImageInfo`
  int16_t  dpi;                   // 0: horizontal resolution
  int16_t  yDpi;                  // 2
  uint16_t width;                 // 4
  uint16_t height;                // 6
  uint16_t typeCode;              // 8
  uint16_t bitsPerPixel;          // 10: bits of the stored raster
  uint32_t rowBytes;              // 12
};

struct KernelRasterSize {         // `KernelGetRasterSize`
  uint16_t width;                 // 0
  uint16_t height;                // 2
  uint32_t rowBytes;              // 4
};

struct KernelNoteCount {          // `KernelCountNotes`
  uint16_t count;                 // 0
  uint16_t reserved;
};

struct KernelRgbQuad { uint8_t blue, green, red, zero; };

struct RasterRect { int32_t left, top, right, bottom; };   // right and bottom exclusive

#pragma pack(pop)

static_assert(sizeof(DocumentObject) == 1322, "DocumentObject");
static_assert(offsetof(DocumentObject, path) == 528, "DocumentObject.path");
static_assert(offsetof(DocumentObject, noCloseBeforeExport) == 1060, "DocumentObject.1060");
static_assert(offsetof(DocumentObject, openMode) == 1082, "DocumentObject.openMode");
static_assert(offsetof(DocumentObject, checkWord) == 1088, "DocumentObject.checkWord");
static_assert(offsetof(DocumentObject, level) == 1103, "DocumentObject.level");
static_assert(sizeof(ImageObject) == 1159, "ImageObject");
static_assert(offsetof(ImageObject, checkWord) == 22, "ImageObject.checkWord");
static_assert(offsetof(ImageObject, xDpi) == 28 && offsetof(ImageObject, yDpi) == 30, "dpi");
static_assert(offsetof(ImageObject, width) == 36 && offsetof(ImageObject, height) == 38, "size");
static_assert(offsetof(ImageObject, loaded) == 50, "ImageObject.loaded");
static_assert(offsetof(ImageObject, rotation) == 52, "ImageObject.rotation");
static_assert(offsetof(ImageObject, kernelWidth) == 1136, "ImageObject.kernelWidth");
static_assert(offsetof(ImageObject, kernelHeight) == 1138, "ImageObject.kernelHeight");
static_assert(sizeof(KernelDataHandle) == 10, "KernelDataHandle");
static_assert(sizeof(NoteHeader) == 56, "NoteHeader");
static_assert(offsetof(NoteHeader, type) == 6 && offsetof(NoteHeader, flags) == 22, "NoteHeader");
static_assert(offsetof(NoteHeader, textLength) == 30, "NoteHeader.textLength");
static_assert(offsetof(NoteHeader, typeCopy) == 52, "NoteHeader.typeCopy");
static_assert(offsetof(KernelDocumentInfo, propertyBytes) == 8, "KernelDocumentInfo");
static_assert(offsetof(KernelDocumentInfo, sizeValue) == 22 && offsetof(KernelDocumentInfo, spareValue) == 26 &&
                  offsetof(KernelDocumentInfo, rewriteByte) == 32, "KernelDocumentInfo values");
static_assert(offsetof(KernelImageInfo, width) == 4 && offsetof(KernelImageInfo, height) == 6, "");
static_assert(sizeof(RasterRect) == 16, "RasterRect");

constexpr uint16_t kDocumentCheckWord = 0x5669;
constexpr uint16_t kImageCheckWord = 0xABCD;
constexpr uint16_t kDataHandleTag = 0x4844;
constexpr uint16_t kNoteHiddenFlag = 0x40;

// Kernel type codes.
enum : uint16_t {
  kCodeBilevel = 1, kCodeGray8 = 2, kCodeRgb24 = 3, kCodeGray2 = 33, kCodeGray4 = 34,
  kCodePalette4 = 35, kCodePalette8 = 36, kCodeRgb15 = 37, kCodeRgb16 = 38, kCodeRgb32 = 39,
};

// Modes of `KernelOpenDocument`, `KernelOpenPage`, `KernelCloseDocument`, `KernelReleasePage`.
enum : int32_t {
  kOpenRead = 1, kOpenReadWrite = 2, kOpenProbe = 0x401,
  kPageInfo = 0, kPageRead = 1, kPageWrite = 2,
  kCloseDone = 0, kCloseCommit = 2,
  kReleaseRaster = 4, kReleaseConverted = 7, kReleaseAll = 15,
  kInsertVisibleNotes = 5, kInsertAllNotes = 7,
};
constexpr uint16_t kAppendPage = 0xFFFF;

// Out word of a probe (mode 0x401) that did not find a native document.
enum : uint16_t { kProbeNotNative = 0x4001, kProbeImage = 0x4002, kProbeUnsupported = 0x4003 };

// Row flags of the raster library: 0xC0 in the low byte transfers rows bottom-up (the buffer's
// first row is the rectangle's last).
constexpr uint16_t kRowsBottomUp = 0xC0;

// A kernel status is tested in its low 16 bits: 0 success.
inline bool KernelOk(int32_t status) { return (status & 0xFFFF) == 0; }

// How the kernel behaves where callers depend on it:
// - Documents: `KernelCreateDocument` writes an empty document at once. Later changes (pages
//   inserted, rows saved, notes, properties, attached data) are held by the kernel and reach the
//   file at `KernelSavePage` and at `KernelCloseDocument` (modes 0 and 2 alike); each such save
//   writes a new file beside the old one and replaces it only when complete, so a failing save
//   leaves the old file. `DocumentObject.noCloseBeforeExport` is 1 while the file holds every
//   change. After `KernelCloseDocument` the object names nothing; `KernelDeleteDocumentFile` then
//   deletes the file at the object's path.
// - `KernelFlushDocument` (ordinal 400, an entry of this library's own image store) writes the held
//   changes as a close would and keeps the document open: pages opened on it stay valid and its
//   open mode stays as it was. The export writes a changed document through it.
// - Pages: `KernelOpenPage` fills the image object without loading the rows (`loaded` 0);
//   `KernelLoadPage` loads them; `KernelReleasePage` mode 4 drops the rows of a page (a
//   free-standing raster refuses it and keeps its rows), modes 15 and 7 end the raster;
//   `KernelClosePage` ends the page's raster without saving it.
// - Rasters keep bilevel pixels as 1 = black (the colour table {white, black}), gray types as
//   8-bit gray and palette and colour types as 24-bit colour; the type code is a stamp on top.
// - Notes are named by the id the kernel keeps in `NoteHeader.noteId`; `KernelAddNote` writes the
//   new id into the caller's header.
// - Probe (`KernelOpenDocument` mode 0x401): status 0 for a native document (close it with mode
//   0); otherwise the out word is 0x4001 (not native), 0x4002 (an image file), 0x4003 (a native
//   document that is damaged or of a later version) or 0 (the file cannot be opened). The word is
//   32 bits wide: a kernel may set the high half (the compatibility build's kernel puts the
//   former-format generation in the top byte), so callers pass a zeroed 32-bit word and read the
//   kind from its low 16 bits.

#ifdef _WIN32
#define QIV_KAPI __stdcall
extern "C" {
// Raster library progress hook: (done, total); answers 0 to stop.
typedef int32_t(QIV_KAPI* RasterProgressHook)(int32_t done, int32_t total);

// Image kernel REVUDIVU (ordinal in the comment).
int32_t QIV_KAPI KernelCreateDocument(DocumentObject* doc, const wchar_t* path, int32_t zero);    // 25
int32_t QIV_KAPI KernelOpenDocument(DocumentObject* doc, const wchar_t* path, int32_t mode,
                                    uint32_t* probeOut);                                        // 48
int32_t QIV_KAPI KernelGetDocumentInfo(DocumentObject* doc, KernelDocumentInfo* out);          // 38
int32_t QIV_KAPI KernelCloseDocument(DocumentObject* doc, int32_t mode);                       // 46
int32_t QIV_KAPI KernelDeleteDocumentFile(DocumentObject* doc);                                // 76
int32_t QIV_KAPI KernelFlushDocument(DocumentObject* doc);                                     // 400
int32_t QIV_KAPI KernelReadProperties(DocumentObject* doc, uint16_t bytes, void* buffer);     // 65
int32_t QIV_KAPI KernelWriteProperties(DocumentObject* doc, uint32_t bytes, const void* data); // 64
int32_t QIV_KAPI KernelApplyAttachedData(DocumentObject* doc, ImageObject* image,
                                         KernelDataHandle* data);                              // 212
int32_t QIV_KAPI KernelDocumentSignal(DocumentObject* doc, int32_t what);                      // 52
int32_t QIV_KAPI KernelPageStep(void);                                                         // 355
int32_t QIV_KAPI KernelPassThrough(void);                                                      // 115
int32_t QIV_KAPI KernelOpenPage(DocumentObject* doc, uint16_t page, int32_t mode,
                                ImageObject* image);                                           // 61
int32_t QIV_KAPI KernelClosePage(DocumentObject* doc, ImageObject* image, int32_t zero);       // 26
int32_t QIV_KAPI KernelLoadPage(DocumentObject* doc, ImageObject* image);                      // 7
int32_t QIV_KAPI KernelReleasePage(ImageObject* image, int32_t mode);                          // 51
int32_t QIV_KAPI KernelPreparePageWrite(DocumentObject* doc, ImageObject* image, int32_t two); // 79
int32_t QIV_KAPI KernelSavePage(DocumentObject* doc, ImageObject* image);                      // 53
int32_t QIV_KAPI KernelInsertPage(DocumentObject* source, ImageObject* sourceImage,
                                  DocumentObject* target, uint16_t position, uint16_t mode);   // 33
int32_t QIV_KAPI KernelInsertImagePage(DocumentObject* target, uint16_t* position,
                                       ImageObject* image, int32_t zero);                      // 250
int32_t QIV_KAPI KernelInitImage(ImageObject* image);                                          // 17
int32_t QIV_KAPI KernelCreateRaster(ImageObject* image, uint16_t width, uint16_t height,
                                    int32_t xDpi, int32_t yDpi, int32_t typeCode);             // 312
int32_t QIV_KAPI KernelPrepareRaster(ImageObject* image);                                      // 353
int32_t QIV_KAPI KernelCopyRaster(ImageObject* target, ImageObject* source);                   // 305
int32_t QIV_KAPI KernelGetImageInfo(ImageObject* image, KernelImageInfo* out);                 // 63
int32_t QIV_KAPI KernelGetRasterSize(ImageObject* image, KernelRasterSize* out);               // 338
int32_t QIV_KAPI KernelGetRowBytes(ImageObject* image, int32_t zero, int32_t minusOne,
                                   int32_t zero2);                                             // 324
int32_t QIV_KAPI KernelPrepareRows(ImageObject* image, int32_t mode, int32_t minusOne,
                                   int32_t zero2);                                             // 343
int32_t QIV_KAPI KernelGetTypeCode(ImageObject* image);                                        // 336
int32_t QIV_KAPI KernelSetTypeCode(ImageObject* image, uint16_t code);                         // 337
const KernelRgbQuad* QIV_KAPI KernelGetPalette(ImageObject* image, int32_t* count);            // 319
int32_t QIV_KAPI KernelSetPalette(ImageObject* image, const KernelRgbQuad* table,
                                  int32_t count);                                              // 320
int32_t QIV_KAPI KernelGetObjectLevel(void* object, uint8_t* level);                           // 280
int32_t QIV_KAPI KernelSetObjectLevel(void* object, uint8_t level);                            // 372: 0xFF fails
int32_t QIV_KAPI KernelCountNotes(DocumentObject* doc, ImageObject* image,
                                  KernelNoteCount* out);                                       // 16
int32_t QIV_KAPI KernelReadNoteHeader(DocumentObject* doc, ImageObject* image, int32_t index,
                                      NoteHeader* out);                                        // 43
int32_t QIV_KAPI KernelDeleteNote(DocumentObject* doc, ImageObject* image,
                                  NoteHeader* header);                                         // 15
int32_t QIV_KAPI KernelAddNote(DocumentObject* doc, ImageObject* image, NoteHeader* header);   // 31
int32_t QIV_KAPI KernelGetNoteStreamSize(DocumentObject* doc, ImageObject* image,
                                         const NoteHeader* header, int32_t stream,
                                         uint32_t* bytes);                                     // 62
int32_t QIV_KAPI KernelReadNoteStream(DocumentObject* doc, ImageObject* image,
                                      const NoteHeader* header, int32_t stream, void* buffer,
                                      uint32_t bytes);                                         // 20
int32_t QIV_KAPI KernelWriteNoteStream(DocumentObject* doc, ImageObject* image,
                                       const NoteHeader* header, int32_t stream,
                                       const void* buffer, uint32_t bytes);                    // 50
int32_t QIV_KAPI KernelGetNoteData(DocumentObject* doc, ImageObject* image, int32_t index,
                                   KernelDataHandle* data);                                    // 210
int32_t QIV_KAPI KernelFreeNoteData(KernelDataHandle* data);                                   // 211
int32_t QIV_KAPI KernelAllocData(KernelDataHandle* data, uint32_t bytes);                      // 4
void* QIV_KAPI KernelLockData(KernelDataHandle* data);                                         // 60
int32_t QIV_KAPI KernelUnlockData(KernelDataHandle* data);                                     // 36
int32_t QIV_KAPI KernelFreeData(KernelDataHandle* data);                                       // 3
int32_t QIV_KAPI KernelFreeAttachedData(KernelDataHandle* data);                               // 213

// Used only by the compatibility build's own export writer (compat/ExportKinds.cpp).
int32_t QIV_KAPI KernelWriteDocumentCopy(DocumentObject* doc, const wchar_t* path);          // 55
int32_t QIV_KAPI KernelCopyDocumentFile(DocumentObject* doc, const wchar_t* path);           // 82
int32_t QIV_KAPI KernelCreateDocumentFrom(DocumentObject* doc, const wchar_t* path, int32_t zero,
                                          const DocumentObject* model);                         // 384
int32_t QIV_KAPI KernelGetPageLevel(DocumentObject* doc, ImageObject* image, int32_t zero);   // 281: 255 fails
int32_t QIV_KAPI KernelSetPageLevel(DocumentObject* doc, ImageObject* image, int32_t mode);   // 375
int32_t QIV_KAPI KernelAdjustPage(DocumentObject* doc, ImageObject* image);                   // 370
int32_t QIV_KAPI KernelTestPage(ImageObject* image);                                          // 371: non-zero fine
int32_t QIV_KAPI KernelGetStorageKind(ImageObject* image);                                    // 215: 16-bit kind
int32_t QIV_KAPI KernelCompactDocument(DocumentObject* doc, int32_t zero, int32_t zero2);      // 29

// Raster library DARUDIR. Buffer rows are padded to 4 bytes: ((right - left) * bits + 31) / 32 * 4.
int32_t QIV_KAPI RasterReadRows(ImageObject* image, const RasterRect* band, int32_t minusOne,
                                uint16_t rowFlags, uint16_t typeCode, void* buffer);            // 111
int32_t QIV_KAPI RasterReadRowsPalette(ImageObject* image, const RasterRect* band,
                                       int32_t minusOne, uint16_t rowFlags, uint16_t typeCode,
                                       const KernelRgbQuad* table, int32_t count,
                                       void* buffer);                                          // 110
int32_t QIV_KAPI RasterWriteRows(ImageObject* image, const RasterRect* band, int32_t minusOne,
                                 uint16_t rowFlags, uint16_t typeCode, const void* buffer);     // 113
// The table holds 2^bits entries of the rows' type.
int32_t QIV_KAPI RasterWriteRowsPalette(ImageObject* image, const RasterRect* band,
                                        int32_t minusOne, uint16_t rowFlags, uint16_t typeCode,
                                        const KernelRgbQuad* table, const void* buffer);       // 112
int32_t QIV_KAPI RasterConvertType(ImageObject* source, ImageObject* target, uint16_t code);   // 114
// 1 turns 90 degrees clockwise, 2 180 degrees, 3 270 degrees clockwise (90 counter-clockwise).
int32_t QIV_KAPI RasterRotate(ImageObject* image, int32_t quarterTurns);                        // 25
int32_t QIV_KAPI RasterCopyRegion(ImageObject* source, ImageObject* target,
                                  const RasterRect* region);                                   // 125
int32_t QIV_KAPI RasterConvertInto(ImageObject* source, ImageObject* target, int32_t code);    // 219: non-zero made
int32_t QIV_KAPI RasterConvertedInfo(ImageObject* image, int32_t code, int32_t* width,
                                     int32_t* height, int32_t* dpi, int32_t* outCode);          // 220: non-zero answered
int32_t QIV_KAPI RasterBuildPalette(ImageObject* image, KernelRgbQuad* colours, int32_t room,
                                    int32_t* count);                                           // 63
int32_t QIV_KAPI RasterAdjustPalette(KernelRgbQuad* table, int32_t count);                      // 132
void* QIV_KAPI RasterDefaultPalette(void);                                                     // 54: HPALETTE
int32_t QIV_KAPI RasterSetProgressHook(int32_t zero, RasterProgressHook hook);                  // 204
}
#endif
