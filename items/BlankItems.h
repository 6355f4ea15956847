// Pixels a link makes itself: a blank page of a given size, resolution and type, rows or a packed
// DIB written into a page the link created or opened for writing, and the hand-off of a finished
// item to the host, which then shows it. A created item belongs to the link item's open-item
// table until it is handed on or closed.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"
#include "core/BuildLimits.h"

namespace qiv {

enum BlankItemMessage : uint32_t {
    MSG_BadBlankSize = 4039,         // width or height of a blank item outside 1 to 16000
    MSG_ResolutionTooHigh = 4040,    // resolution above 9600
    MSG_TitleRefused = 4083,         // the host refused the title of an item handed to it
};

constexpr uint32_t kBlankMaxSide = kImageSideLimit;
constexpr uint32_t kBlankMaxDpi = 9600;
constexpr uint32_t kBlankDefaultDpi = 200;
constexpr uint32_t kHeaderLevel = 0x1800;       // links from this level on may name a pixel type

// What a link passes to CreateBlankItem: 72 bytes, all fields 32-bit.
struct BlankItemRequest {
    uint32_t width;                  // 0: pixels, 1 to 16000
    uint32_t height;                 // 4
    uint32_t resolution;             // 8: dots per inch, 0 to 9600; 0 stands for 200
    uint32_t rotation;               // 12: a multiple of 90 (not used otherwise)
    uint32_t unused16;               // 16
    const BITMAPINFOHEADER* header;  // 20: pixel type and colour table, NULL for bilevel
    uint32_t unused24[12];           // 24-71
};

// Options of the writes: at least 16 readable bytes, and readable for their stated size.
typedef int(QIV_CDECL* WriteProgressProc)(void* data, int percent);   // answers 0 to stop
enum ImageWriteFlag : uint32_t {
    IWO_DibPointer = 0x40,           // WriteItemDIB: the DIB is a pointer, not a global handle
    IWO_Progress = 0x200,            // progress and progressData are given
};
struct ImageWriteOptions {
    uint32_t size;                   // 0: at most 65280
    uint32_t flags;                  // 4
    uint32_t reserved8[2];           // 8
    WriteProgressProc progress;      // 16: with IWO_Progress
    void* progressData;              // 20
};
constexpr uint32_t kWriteOptionsMinSize = 16;
constexpr uint32_t kWriteOptionsMaxSize = 65280;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(BlankItemRequest) == 72, "BlankItemRequest is 72 bytes");
static_assert(offsetof(BlankItemRequest, resolution) == 8 && offsetof(BlankItemRequest, header) == 20, "");
static_assert(offsetof(ImageWriteOptions, progress) == 16 && offsetof(ImageWriteOptions, progressData) == 20, "");
#endif

// Host callbacks of the hand-off (standard Windows convention).
typedef uint32_t(WINAPI* HostAddItemProc)(void* document, void* image, uint32_t fileOpened, void* buffer,
                                          uint32_t size, uint32_t value, void* blob, void* attachedData,
                                          const wchar_t* title);
typedef uint32_t(WINAPI* HostIsTitleAcceptedProc)(const wchar_t* title);

// A blank page of the link's own whose pixel type and colour table are the header's (NULL:
// bilevel) whatever level the current link declares: the library's own imports. Width and
// height 1 to the side limit, resolution 1 to 9600; {2, NULL, NULL} otherwise (no message).
ItemRef CreateBlankPageFromHeader(uint32_t width, uint32_t height, int32_t dpi, const BITMAPINFOHEADER* header);

// Link service 101 type 3: reads the object's level byte and writes the same byte back; 1 unless
// the kernel refuses (0 also when the level cannot be read or the object is not readable).
// items/ObjectLevel.cpp; the compatibility build's takes a variant code (compat/ExportKinds.cpp).
uint32_t SetKernelObjectLevel(void* object, uint32_t level);

// Link services (C convention).
extern "C" {
ItemRef* __cdecl CreateBlankItem(ItemRef* out, const BlankItemRequest* request);                    // 59
uint32_t __cdecl AddItemToHost(uint32_t kind, void* image, void* document, void* buffer, uint32_t size,
                               uint32_t value);                                                     // 60
uint32_t __cdecl WriteItemRows(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                               const void* buffer, uint32_t size, uint32_t stride, uint32_t rowSense);  // 78
uint32_t __cdecl WriteItemDIB(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                              void* dib, const ImageWriteOptions* options);                          // 79
uint32_t __cdecl AddItemToHostEx(uint32_t kind, void* image, void* document, void* buffer, uint32_t size,
                                 uint32_t value, const void* properties, const wchar_t* title,
                                 uint32_t unused);                                                  // 108
}

} // namespace qiv
