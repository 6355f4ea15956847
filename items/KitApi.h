// The imaging toolkit (kernel module "ltkrn14n.dll", file module "ltfil14n.dll"): the records this
// library and the toolkit exchange and the entry points the library binds by name. Every entry
// point and the status callback use the standard Windows calling convention.
//
// Records carry their own size in their first word, written by the caller before each call.
// A toolkit bitmap keeps its pixels as a packed DIB (40-byte header, colour table, rows bottom-up
// with 4-byte strides) in a moveable global block that the toolkit owns while the bitmap holds it.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

// Answers of the toolkit: 1 success, anything else a failure.
enum KitAnswer : int32_t {
    KIT_SUCCESS = 1,
    KIT_ERROR_NO_MEMORY = -1,
    KIT_ERROR_BAD_ARGUMENT = -13,
    KIT_ERROR_FILE = -10,            // the file cannot be opened or read
    KIT_ERROR_FORMAT = -9,           // not a format the toolkit reads
    KIT_ERROR_PAGE = -20,            // no such page
    KIT_ERROR_NOT_READY = -29,       // the toolkit cannot do the work now (given up quietly)
    KIT_ERROR_NOT_SUPPORTED = -44,
    KIT_ERROR_USER_ABORT = -100,     // the status callback asked to stop
};

// The status callback: percent done (0 to 100) and the user data given with it. 1 goes on; any
// other answer stops the work, and the toolkit call answers it.
typedef int32_t(WINAPI* KitStatusCallback)(int32_t percent, void* userData);

#pragma pack(push, 4)

// A bitmap of the toolkit: 164 bytes.
struct KitBitmap {
    uint32_t size;              // 0: 164
    int32_t width;              // 4
    int32_t height;             // 8
    int32_t bitsPerPixel;       // 12: 1, 4, 8 or 24
    int32_t bytesPerLine;       // 16
    int32_t order;              // 20: 0 blue-green-red
    int32_t xResolution;        // 24: dots per inch
    int32_t yResolution;        // 28
    uint32_t flags;             // 32: KitBitmapFlag bits
    HGLOBAL dib;                // 36: the pixels as a packed DIB, NULL while none is held
    int32_t colours;            // 40: colour table entries (0 for 24 bits)
    RGBQUAD palette[16];        // 44: the first 16 table entries (blue, green, red order)
    int32_t type;               // 108: KitBitmapType
    uint32_t reserved[13];      // 112-163
};

enum KitBitmapFlag : uint32_t {
    KITBMP_INITIALISED = 1,
    KITBMP_ALLOCATED = 2,       // dib holds the pixels
};

enum KitBitmapType : int32_t {
    KITTYPE_BILEVEL = 1,
    KITTYPE_GRAY = 2,           // 4 or 8 bits, the gray ramp
    KITTYPE_PALETTE = 3,        // 4 or 8 bits, a colour table
    KITTYPE_RGB = 4,            // 24 bits
};

// File information: 1140 bytes.
struct KitFileInfo {
    uint32_t size;              // 0: 1140
    int32_t format;             // 4: KitFileFormat
    char name[260];             // 8: the file's path as given
    char formatName[64];        // 268: "TIFF", "PNG", "JPEG", "BMP", "GIF"
    int32_t width;              // 332
    int32_t height;             // 336
    int32_t bitsPerPixel;       // 340
    int32_t xResolution;        // 344: dots per inch
    int32_t yResolution;        // 348
    int32_t totalPages;         // 352
    int32_t pageNumber;         // 356: the page described, from 1
    char compression[64];       // 360: "None", "Run Length", "CCITT", "JPEG", "LZW", "CCITT Group 3 Fax",
                                //      "CCITT Group 4 Fax", or another name
    uint32_t sizeOfFile;        // 424
    uint8_t reserved[712];      // 428-1139
};

enum KitFileFormat : int32_t {
    KITFMT_UNKNOWN = 0,
    KITFMT_TIFF = 1,
    KITFMT_PNG = 2,
    KITFMT_JPEG = 3,
    KITFMT_BMP = 4,
    KITFMT_GIF = 5,
};

// Flags of L_FileInfo.
enum KitFileInfoFlag : uint32_t {
    KITINFO_TOTALPAGES = 1,     // count the file's pages (the record then describes page 1)
};

// Load options: 44 bytes.
struct KitLoadOptions {
    uint32_t size;              // 0: 44
    uint32_t flags;             // 4
    int32_t pageNumber;         // 8: the page to describe or load, from 1
    uint32_t reserved[8];       // 12-43
};

#pragma pack(pop)

static_assert(sizeof(KitFileInfo) == 1140, "the file-information record is 1140 bytes");
static_assert(sizeof(KitLoadOptions) == 44, "the load-options record is 44 bytes");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(KitBitmap) == 164, "the bitmap record is 164 bytes");
static_assert(offsetof(KitBitmap, dib) == 36 && offsetof(KitBitmap, type) == 108, "");
#endif

constexpr uint32_t kKitBitmapSize = 164;
constexpr uint32_t kKitFileInfoSize = 1140;
constexpr uint32_t kKitLoadOptionsSize = 44;

// Flags of L_SizeBitmap.
enum KitSizeFlag : int32_t {
    KITSIZE_NORMAL = 0,         // pick the nearest source pixel (the rule for bilevel pages)
    KITSIZE_RESAMPLE = 2,       // area average when shrinking, bilinear when enlarging
};

// Entry points (all bound by name; the unused ones only for completeness of the binding).
typedef int32_t(WINAPI* L_AccessBitmap_t)(KitBitmap* bitmap);
typedef int32_t(WINAPI* L_ChangeFromDIB_t)(KitBitmap* bitmap, uint32_t structSize, HGLOBAL dib);
typedef HGLOBAL(WINAPI* L_ChangeToDIB_t)(KitBitmap* bitmap);
typedef int32_t(WINAPI* L_ColorResBitmap_t)(KitBitmap* source, KitBitmap* target, uint32_t structSize, int32_t bits,
                                            uint32_t flags);
typedef int32_t(WINAPI* L_CreateBitmap_t)(KitBitmap* bitmap, uint32_t structSize, int32_t width, int32_t height,
                                          int32_t bits);
typedef int32_t(WINAPI* L_FreeBitmap_t)(KitBitmap* bitmap);
typedef int32_t(WINAPI* L_InitBitmap_t)(KitBitmap* bitmap, uint32_t structSize, int32_t width, int32_t height,
                                        int32_t bits);
typedef int32_t(WINAPI* L_ReleaseBitmap_t)(KitBitmap* bitmap);
typedef int32_t(WINAPI* L_ResizeBitmap_t)(KitBitmap* source, KitBitmap* target, uint32_t flags);
typedef int32_t(WINAPI* L_SetStatusCallBack_t)(KitStatusCallback callback, void* userData,
                                               KitStatusCallback* previous, void** previousData);
typedef int32_t(WINAPI* L_SizeBitmap_t)(KitBitmap* bitmap, int32_t width, int32_t height, int32_t flags);

typedef int32_t(WINAPI* L_CompressBuffer_t)(void* buffer);
typedef int32_t(WINAPI* L_EndCompressBuffer_t)(void);
typedef int32_t(WINAPI* L_FileInfo_t)(const char* path, KitFileInfo* info, uint32_t structSize, uint32_t flags,
                                      KitLoadOptions* options);
// Version 12 of the toolkit (the compatibility build's): the same without the record's size.
typedef int32_t(WINAPI* L_FileInfo12_t)(const char* path, KitFileInfo* info, uint32_t flags, KitLoadOptions* options);
typedef int32_t(WINAPI* L_GetDefaultLoadFileOption_t)(KitLoadOptions* options, uint32_t structSize);
typedef int32_t(WINAPI* L_LoadFile_t)(const char* path, KitBitmap* bitmap, uint32_t structSize, int32_t bits,
                                      int32_t order, uint32_t flags, KitLoadOptions* options);
typedef int32_t(WINAPI* L_LoadMemory_t)(const void* buffer, KitBitmap* bitmap, uint32_t structSize, int32_t bits,
                                        int32_t order, uint32_t bytes, KitLoadOptions* options);
typedef int32_t(WINAPI* L_SaveFile_t)(const char* path, KitBitmap* bitmap, int32_t format, int32_t bits,
                                      int32_t quality, uint32_t flags);
typedef int32_t(WINAPI* L_StartCompressBuffer_t)(KitBitmap* bitmap, void* callback, uint32_t bytes, int32_t format);
typedef int32_t(WINAPI* L_LoadBitmap_t)(const char* path, KitBitmap* bitmap, uint32_t structSize, int32_t bits,
                                        int32_t order, KitLoadOptions* options, KitFileInfo* info);
typedef int32_t(WINAPI* L_SaveBitmap_t)(const char* path, KitBitmap* bitmap, int32_t format, int32_t bits,
                                        int32_t quality, uint32_t flags);
typedef int32_t(WINAPI* L_ReadFileTag_t)(const char* path, uint16_t tag, uint16_t* type, uint32_t* count,
                                         void* data, KitLoadOptions* options);

// Test switches of the stand-in toolkit, under HKCU\Software\QivStandins\ltkit (DWORD values):
//   "FailCall"   1-based number of the kit call (counted over L_InitBitmap, L_ChangeFromDIB,
//                L_SizeBitmap, L_FileInfo, L_GetDefaultLoadFileOption, L_LoadBitmap) that answers
//                "FailAnswer" instead of working; 0 none
//   "FailAnswer" the answer of that call (as a signed value; 0 allowed)
//   "Raise"      how many L_SizeBitmap calls in a row raise an access violation before one works
//   "Missing"    1: the kernel module refuses to load, 2: the file module refuses to load
// and what it observed: "Calls" (the count above), "SizeCalls" (width, height, flags of the last
// L_SizeBitmap as "SizeWidth", "SizeHeight", "SizeFlags"), "LiveBitmaps" (bitmaps holding pixels),
// "LastPath" (the last path given, as a string).
#define KIT_STANDIN_KEY L"ltkit"
