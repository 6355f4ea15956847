// The run-time binding of the imaging toolkit (items/KitApi.h): both modules loaded through the
// maker's utility library, 22 entry points bound by name, and what the file converters and the
// OCR page source ask of the toolkit about files (whether it reads one, a page's compression, the
// page count, a page as a packed DIB). Made on first use, kept for the life of the library.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "items/KitApi.h"
#include "BuildSwitch.h"

namespace qiv {

constexpr uint32_t kKitBoundMarker = 0xFEDCA987;

// The toolkit's two modules: version 14 in the current build, version 12 in the compatibility
// build.
constexpr const wchar_t* kKitKernelModule = kCompatBuild ? L"ltkrn12n.dll" : L"ltkrn14n.dll";
constexpr const wchar_t* kKitFileModule = kCompatBuild ? L"ltfil12n.dll" : L"ltfil14n.dll";
// The resource library that version 12 needs loaded while it is bound (none for version 14).
constexpr const wchar_t* kKitResourceModule = kCompatBuild ? L"UtilsRes.dll" : nullptr;
// Whether L_FileInfo takes the size of the file-information record (version 14) or not (12).
constexpr bool kKitFileInfoTakesSize = !kCompatBuild;

struct ImagingKitBinding {
    HMODULE kernel;
    HMODULE file;
    L_AccessBitmap_t AccessBitmap;
    L_ChangeFromDIB_t ChangeFromDIB;
    L_ChangeToDIB_t ChangeToDIB;
    L_ColorResBitmap_t ColorResBitmap;
    L_CreateBitmap_t CreateBitmap;
    L_FreeBitmap_t FreeBitmap;
    L_InitBitmap_t InitBitmap;
    L_ReleaseBitmap_t ReleaseBitmap;
    L_ResizeBitmap_t ResizeBitmap;
    L_SetStatusCallBack_t SetStatusCallBack;
    L_SizeBitmap_t SizeBitmap;
    L_CompressBuffer_t CompressBuffer;
    L_EndCompressBuffer_t EndCompressBuffer;
    L_FileInfo_t FileInfo;
    L_GetDefaultLoadFileOption_t GetDefaultLoadFileOption;
    L_LoadFile_t LoadFile;
    L_LoadMemory_t LoadMemory;
    L_SaveFile_t SaveFile;
    L_StartCompressBuffer_t StartCompressBuffer;
    L_LoadBitmap_t LoadBitmap;
    L_SaveBitmap_t SaveBitmap;
    L_ReadFileTag_t ReadFileTag;
    uint32_t marker;   // kKitBoundMarker while the binding is complete
};

// The resource library loaded with the binding (kKitResourceModule), or NULL.
HMODULE KitResourceModule();

// The process's binding (read it only while IsKitBound answers 1).
const ImagingKitBinding& KitBinding();

// Process attach: clears the binding without freeing anything.
void ClearImagingKitBinding();
// 1 when bound (already or now), 0 when either module cannot be loaded.
uint32_t BindImagingKit();
// Frees both modules and clears the binding (library shut-down).
void UnbindImagingKit();
uint32_t IsKitBound();

// The compression flags of GetKitPageCompression, in this order.
enum KitCompression : int {
    KITC_None,
    KITC_RunLength,
    KITC_CCITT,
    KITC_JPEG,
    KITC_LZW,
    KITC_CCITTGroup3,
    KITC_CCITTGroup4,
    KITC_Count
};

// Whether the toolkit reads the file: 1 or 0. Files compressed with "LZW" only with "EnableLZW".
uint32_t IsKitReadableFile(const wchar_t* path);
// The compression of page `page` (from 1) of the file: 1 with the seven flags set (at most one
// of them 1), 0 when the toolkit cannot tell.
uint32_t GetKitPageCompression(const wchar_t* path, uint32_t page, uint32_t flags[KITC_Count]);
// "EnableFPX" (default 1).
uint32_t IsKitFpxEnabled();

// The number of pages of a file, 0 when the toolkit cannot read it.
uint32_t GetKitFilePageCount(const wchar_t* path);
// The page count of a file and the size and resolutions (dots per inch) of its page n (from 1);
// false when the toolkit cannot read that page. Each output may be NULL.
bool GetKitFilePageInfo(const wchar_t* path, uint32_t page, int32_t* count, int32_t* width, int32_t* height,
                        int32_t* xdpi, int32_t* ydpi);
// Page n (from 1) of a file as a packed DIB in an unlocked moveable global block, or NULL
// (n below 1 or above the page count, a file the toolkit cannot read).
HGLOBAL LoadKitFilePageDIB(const wchar_t* path, uint32_t page);
// A logical palette of `count` toolkit colour-table entries (blue, green, red order), or NULL.
HPALETTE PaletteFromKitColours(const RGBQUAD* colours, uint32_t count);
// The packed DIB header of a toolkit bitmap. 0 when the bitmap's depth is not 1, 4, 8 or 24.
int KitBitmapToDibHeader(const KitBitmap& bitmap, BITMAPINFOHEADER* header);

// The path in the system code page (buffer of 2 x length + 2 bytes); false when a character of
// it has no form there, so that the toolkit never gets the name of another file.
bool KitAnsiPath(const wchar_t* path, char* buffer, size_t bytes);

} // namespace qiv
