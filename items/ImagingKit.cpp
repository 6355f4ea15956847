/*
 * Binds an imaging toolkit at run time and uses it to query image files and to load single pages
 * as DIBs. BindImagingKit loads the kernel and file modules and fills one shared table of entry
 * points, which the queries then call. Some queries bind on demand, while IsKitReadableFile and
 * GetKitPageCompression answer 0 until something else has bound the toolkit. Paths are first
 * converted to the ANSI code page, and a path that cannot be converted exactly is refused. The
 * last two functions turn toolkit colours and bitmap data into a GDI palette and a DIB header.
 */
#include "items/ImagingKit.h"
#include <string.h>
#include <wchar.h>
#include <memory>
#include "DibHeader.h"
#include "RegFactories.h"
#include "core/XQivUtil.h"

namespace qiv {
namespace {

ImagingKitBinding g_kit;
HMODULE g_kitResources;   // kKitResourceModule while bound

// A missing export leaves the slot null and does not fail the bind, so an entry has to be tested
// before it is called.
template <class F>
void Bind(HMODULE module, F& slot, const char* name)
{
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Gives the default when the key object cannot be made, and reduces any nonzero number to 1.
uint32_t ConfigFlag(const wchar_t* name, BOOL def)
{
    RegKeyOps* key = Init_RegKeyBOOL(3, L"Tessarine\\Config", name, def);
    if (!key)
        return def ? 1 : 0;
    const int on = key->GetNumber(key);
    key->Destroy(&key);
    return on ? 1 : 0;
}

// The path for the toolkit: a heap block of 2 x length + 2 bytes, or NULL.
std::unique_ptr<char[]> AnsiPath(const wchar_t* path)
{
    if (!path)
        return nullptr;
    // This allows two bytes per character plus a terminator: a path of 8 characters gets 18 bytes.
    // If the result still does not fit, the conversion fails and the caller gets null.
    const size_t bytes = 2 * wcslen(path) + 2;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes]);
    if (!buffer || !KitAnsiPath(path, buffer.get(), bytes))
        return nullptr;
    return buffer;
}

// L_FileInfo of the whole file (page count, page 1) or, with options, of one page.
bool FileInfo(const char* path, KitFileInfo* info, uint32_t flags, KitLoadOptions* options)
{
    memset(info, 0, sizeof *info);
    info->size = kKitFileInfoSize;
    if (!g_kit.FileInfo)
        return false;
    int32_t answer;
    // The entry has two signatures, with and without the record size, and the constant picks one
    // at compile time. The wrong choice would shift the arguments after info.
    if constexpr (kKitFileInfoTakesSize)
        answer = g_kit.FileInfo(path, info, kKitFileInfoSize, flags, options);
    else
        answer = reinterpret_cast<L_FileInfo12_t>(g_kit.FileInfo)(path, info, flags, options);
    return answer == KIT_SUCCESS;
}

// Takes the toolkit's defaults first and sets the page afterwards, so that the defaults cannot
// overwrite it. The page is not range-checked here.
bool PageOptions(KitLoadOptions* options, uint32_t page)
{
    memset(options, 0, sizeof *options);
    options->size = kKitLoadOptionsSize;
    if (!g_kit.GetDefaultLoadFileOption ||
        g_kit.GetDefaultLoadFileOption(options, kKitLoadOptionsSize) != KIT_SUCCESS)
        return false;
    options->pageNumber = int32_t(page);
    return true;
}

} // namespace

const ImagingKitBinding& KitBinding() { return g_kit; }

HMODULE KitResourceModule() { return g_kitResources; }

void ClearImagingKitBinding() { memset(&g_kit, 0, sizeof g_kit); }

// Says only that both modules are loaded and the lookups were made; single entries may still be
// null.
uint32_t IsKitBound() { return g_kit.marker == kKitBoundMarker && g_kit.kernel && g_kit.file ? 1 : 0; }

// Does nothing when already bound. After a failure the table stays cleared, so the next call tries
// again.
uint32_t BindImagingKit()
{
    if (IsKitBound())
        return 1;
    ClearImagingKitBinding();
    if (kKitResourceModule) {
        // A failed bind leaves the resource module loaded, so a retry gives up that reference
        // before taking a new one. Failure to load this module does not stop the bind.
        if (g_kitResources)
            FreeLibrary(g_kitResources);
        g_kitResources = LoadLibraryW(kKitResourceModule);
    }
    HMODULE kernel = nullptr, file = nullptr;
    // The file module is tried only once the kernel module has loaded. A handle is reset to null
    // on error so that the cleanup below frees only what was really loaded.
    if (VEZODOD_LoadLibrary(kKitKernelModule, &kernel) != 0)
        kernel = nullptr;
    else if (VEZODOD_LoadLibrary(kKitFileModule, &file) != 0)
        file = nullptr;
    if (!kernel || !file) {
        if (kernel)
            FreeLibrary(kernel);
        if (file)
            FreeLibrary(file);
        return 0;
    }
    g_kit.kernel = kernel;
    g_kit.file = file;
    Bind(kernel, g_kit.AccessBitmap, "L_AccessBitmap");
    Bind(kernel, g_kit.ChangeFromDIB, "L_ChangeFromDIB");
    Bind(kernel, g_kit.ChangeToDIB, "L_ChangeToDIB");
    Bind(kernel, g_kit.ColorResBitmap, "L_ColorResBitmap");
    Bind(kernel, g_kit.CreateBitmap, "L_CreateBitmap");
    Bind(kernel, g_kit.FreeBitmap, "L_FreeBitmap");
    Bind(kernel, g_kit.InitBitmap, "L_InitBitmap");
    Bind(kernel, g_kit.ReleaseBitmap, "L_ReleaseBitmap");
    Bind(kernel, g_kit.ResizeBitmap, "L_ResizeBitmap");
    Bind(kernel, g_kit.SetStatusCallBack, "L_SetStatusCallBack");
    Bind(kernel, g_kit.SizeBitmap, "L_SizeBitmap");
    Bind(file, g_kit.CompressBuffer, "L_CompressBuffer");
    Bind(file, g_kit.EndCompressBuffer, "L_EndCompressBuffer");
    Bind(file, g_kit.FileInfo, "L_FileInfo");
    Bind(file, g_kit.GetDefaultLoadFileOption, "L_GetDefaultLoadFileOption");
    Bind(file, g_kit.LoadFile, "L_LoadFile");
    Bind(file, g_kit.LoadMemory, "L_LoadMemory");
    Bind(file, g_kit.SaveFile, "L_SaveFile");
    Bind(file, g_kit.StartCompressBuffer, "L_StartCompressBuffer");
    Bind(file, g_kit.LoadBitmap, "L_LoadBitmap");
    Bind(file, g_kit.SaveBitmap, "L_SaveBitmap");
    Bind(file, g_kit.ReadFileTag, "L_ReadFileTag");
    // Set after the lookups, since IsKitBound takes the marker as the sign of a finished bind.
    g_kit.marker = kKitBoundMarker;
    return 1;
}

// The table is cleared along with the modules, because its pointers lead into code that may now be
// unloaded. Without a bind there is nothing to free and the call is harmless.
void UnbindImagingKit()
{
    if (g_kit.kernel)
        FreeLibrary(g_kit.kernel);
    if (g_kit.file)
        FreeLibrary(g_kit.file);
    if (g_kitResources)
        FreeLibrary(g_kitResources);
    g_kitResources = nullptr;
    ClearImagingKitBinding();
}

bool KitAnsiPath(const wchar_t* path, char* buffer, size_t bytes)
{
    if (!path || !buffer || bytes == 0)
        return false;
    BOOL lossy = FALSE;
    // The length of -1 makes the terminator part of the conversion. Best-fit mapping is off
    // because a lookalike character could name a different file; such a character sets lossy
    // instead and the path is refused.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, buffer, int(bytes), nullptr, &lossy);
    if (n <= 0 || lossy) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

uint32_t IsKitReadableFile(const wchar_t* path)
{
    if (!IsKitBound())
        return 0;
    std::unique_ptr<char[]> ansi = AnsiPath(path);
    KitFileInfo info;
    if (!ansi || !FileInfo(ansi.get(), &info, KITINFO_TOTALPAGES, nullptr))
        return 0;
    // The name is cut off at the array's end so that strcmp cannot run past it.
    info.compression[sizeof info.compression - 1] = 0;
    // An LZW file counts as readable only when EnableLZW is on, which it is not by default; a JPEG
    // file passes either way.
    return ConfigFlag(L"EnableLZW", FALSE) || strcmp(info.compression, "LZW") != 0 ? 1 : 0;
}

uint32_t IsKitFpxEnabled() { return ConfigFlag(L"EnableFPX", TRUE); }

// Sets at most one flag, by exact match: "JPEG" sets flags[3], and "CCITT" does not match "CCITT
// Group 4 Fax". An unlisted compression still returns 1 with all flags 0. On failure the flags are
// left untouched.
uint32_t GetKitPageCompression(const wchar_t* path, uint32_t page, uint32_t flags[KITC_Count])
{
    static const char* const kNames[KITC_Count] = {"None", "Run Length", "CCITT", "JPEG", "LZW", "CCITT Group 3 Fax",
                                                    "CCITT Group 4 Fax"};
    if (!IsKitBound() || !flags)
        return 0;
    std::unique_ptr<char[]> ansi = AnsiPath(path);
    KitLoadOptions options;
    KitFileInfo info;
    if (!ansi || !PageOptions(&options, page) || !FileInfo(ansi.get(), &info, 0, &options))
        return 0;
    info.compression[sizeof info.compression - 1] = 0;
    for (int i = 0; i < KITC_Count; ++i)
        flags[i] = strcmp(info.compression, kNames[i]) == 0 ? 1 : 0;
    return 1;
}

uint32_t GetKitFilePageCount(const wchar_t* path)
{
    if (!BindImagingKit())
        return 0;
    std::unique_ptr<char[]> ansi = AnsiPath(path);
    KitFileInfo info;
    // A negative total is refused because the cast would turn -1 into 4294967295.
    if (!ansi || !FileInfo(ansi.get(), &info, KITINFO_TOTALPAGES, nullptr) || info.totalPages < 0)
        return 0;
    return uint32_t(info.totalPages);
}

bool GetKitFilePageInfo(const wchar_t* path, uint32_t page, int32_t* count, int32_t* width, int32_t* height,
                        int32_t* xdpi, int32_t* ydpi)
{
    if (page < 1 || !BindImagingKit())
        return false;
    std::unique_ptr<char[]> ansi = AnsiPath(path);
    KitFileInfo info;
    if (!ansi || !FileInfo(ansi.get(), &info, KITINFO_TOTALPAGES, nullptr))
        return false;
    // The total is saved now because the second FileInfo call zeroes the record. The outputs are
    // written only after both calls succeed, and each may be null.
    const int32_t pages = info.totalPages;
    KitLoadOptions options;
    if (!PageOptions(&options, page) || !FileInfo(ansi.get(), &info, 0, &options))
        return false;
    if (count)
        *count = pages;
    if (width)
        *width = info.width;
    if (height)
        *height = info.height;
    if (xdpi)
        *xdpi = info.xResolution;
    if (ydpi)
        *ydpi = info.yResolution;
    return true;
}

HGLOBAL LoadKitFilePageDIB(const wchar_t* path, uint32_t page)
{
    if (!BindImagingKit() || !g_kit.LoadBitmap || !g_kit.ChangeToDIB)
        return nullptr;
    std::unique_ptr<char[]> ansi = AnsiPath(path);
    KitFileInfo info;
    if (!ansi || !FileInfo(ansi.get(), &info, KITINFO_TOTALPAGES, nullptr))
        return nullptr;
    // Comparing in 64 bits keeps a page above 2147483647 from turning negative and passing the
    // test.
    if (page < 1 || int64_t(page) > info.totalPages)
        return nullptr;
    KitLoadOptions options;
    if (!PageOptions(&options, page))
        return nullptr;
    KitBitmap bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.size = kKitBitmapSize;
    if (g_kit.LoadBitmap(ansi.get(), &bitmap, kKitBitmapSize, 0, 0, &options, &info) != KIT_SUCCESS) {
        // The bitmap is freed after a failed load too, in case the toolkit had already allocated
        // something for it.
        if (g_kit.FreeBitmap)
            g_kit.FreeBitmap(&bitmap);
        return nullptr;
    }
    HGLOBAL dib = g_kit.ChangeToDIB(&bitmap);
    if (g_kit.FreeBitmap)
        g_kit.FreeBitmap(&bitmap);
    return dib;
}

HPALETTE PaletteFromKitColours(const RGBQUAD* colours, uint32_t count)
{
    if (!colours || count == 0 || count > 256)
        return nullptr;
    // Matches LOGPALETTE, which declares just one entry, with room for the maximum of 256.
    struct {
        WORD version;
        WORD entries;
        PALETTEENTRY e[256];
    } pal;
    pal.version = 0x300;
    pal.entries = WORD(count);
    // RGBQUAD stores blue first and PALETTEENTRY red first, so the members are copied one by one.
    for (uint32_t i = 0; i < count; ++i)
        pal.e[i] = PALETTEENTRY{colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue, 0};
    return CreatePalette(reinterpret_cast<const LOGPALETTE*>(&pal));
}

int KitBitmapToDibHeader(const KitBitmap& bitmap, BITMAPINFOHEADER* header)
{
    const int32_t bits = bitmap.bitsPerPixel;
    // Other depths and empty bitmaps are refused before the header is touched.
    if (!header || (bits != 1 && bits != 4 && bits != 8 && bits != 24) || bitmap.width <= 0 || bitmap.height <= 0)
        return 0;
    memset(header, 0, sizeof *header);
    header->biSize = sizeof *header;
    header->biWidth = bitmap.width;
    header->biHeight = bitmap.height;
    header->biPlanes = 1;
    header->biBitCount = WORD(bits);
    header->biCompression = BI_RGB;
    // Rows are padded to whole 32-bit words: 101 pixels at 24 bits are 2424 bits, which round up
    // to 76 words or 304 bytes, so 10 rows take 3040.
    header->biSizeImage = DWORD(((uint32_t(bitmap.width) * uint32_t(bits) + 31) / 32) * 4 * uint32_t(bitmap.height));
    header->biXPelsPerMeter = DpiToPpm(bitmap.xResolution);
    header->biYPelsPerMeter = DpiToPpm(bitmap.yResolution);
    if (bits == 1)
        header->biClrUsed = 2;   // 4- and 8-bit bitmaps carry the full table of their depth
    return 1;
}

} // namespace qiv
