// ltfil14n.dll (and, built with KIT_VERSION 12, ltfil12n.dll): file information and page loads of
// the stand-in toolkit, read through the system's imaging component (TIFF with its compression tag, PNG, JPEG, BMP, GIF). Pages load as
// 1-bit DIBs (black, white table) for black-and-white pages, 8-bit gray for gray pages and 24 bits
// for everything else.
#include <windows.h>
#include <wincodec.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vector>
#include "KitShared.h"

#ifndef KIT_VERSION
#define KIT_VERSION 14
#endif

using namespace kitstandin;

namespace {

template <class T>
struct Com {
    T* p = nullptr;
    ~Com()
    {
        if (p)
            p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

struct ComScope {
    HRESULT hr;
    ComScope() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

struct Page {
    int32_t format = KITFMT_UNKNOWN;
    const char* formatName = "";
    uint32_t pages = 0;
    uint32_t width = 0, height = 0, bits = 0;
    int32_t xDpi = 0, yDpi = 0;
    char compression[64] = {};
    uint32_t fileBytes = 0;
};

const char* CompressionName(unsigned tag)
{
    switch (tag) {
    case 1: return "None";
    case 2: return "CCITT";
    case 3: return "CCITT Group 3 Fax";
    case 4: return "CCITT Group 4 Fax";
    case 5: return "LZW";
    case 6:
    case 7: return "JPEG";
    case 8:
    case 32946: return "Deflate";
    case 32773: return "Run Length";
    default: return "Unknown";
    }
}

uint32_t BitsOf(IWICImagingFactory* factory, const WICPixelFormatGUID& format)
{
    Com<IWICComponentInfo> info;
    Com<IWICPixelFormatInfo> pixel;
    UINT bits = 0;
    if (SUCCEEDED(factory->CreateComponentInfo(format, &info)) &&
        SUCCEEDED(info->QueryInterface(IID_IWICPixelFormatInfo, reinterpret_cast<void**>(&pixel))))
        pixel->GetBitsPerPixel(&bits);
    return bits;
}

bool IsGrayFormat(const WICPixelFormatGUID& f)
{
    return IsEqualGUID(f, GUID_WICPixelFormat2bppGray) || IsEqualGUID(f, GUID_WICPixelFormat4bppGray) ||
           IsEqualGUID(f, GUID_WICPixelFormat8bppGray) || IsEqualGUID(f, GUID_WICPixelFormat16bppGray);
}

// Opens the file and its frame `page` (from 1); a toolkit answer.
int32_t OpenPage(const char* path, uint32_t page, IWICImagingFactory** factory, IWICBitmapFrameDecode** frame,
                 Page* out)
{
    wchar_t wide[MAX_PATH] = {};
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH))
        return KIT_ERROR_FILE;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(wide, GetFileExInfoStandard, &attributes))
        return KIT_ERROR_FILE;
    out->fileBytes = attributes.nFileSizeLow;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory))))
        return KIT_ERROR_NO_MEMORY;
    Com<IWICBitmapDecoder> decoder;
    if (FAILED((*factory)->CreateDecoderFromFilename(wide, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                     &decoder)))
        return KIT_ERROR_FORMAT;
    GUID container = {};
    decoder->GetContainerFormat(&container);
    struct {
        const GUID* id;
        int32_t format;
        const char* name;
        const char* compression;
    } const kinds[] = {
        {&GUID_ContainerFormatTiff, KITFMT_TIFF, "TIFF", nullptr},
        {&GUID_ContainerFormatPng, KITFMT_PNG, "PNG", "Deflate"},
        {&GUID_ContainerFormatJpeg, KITFMT_JPEG, "JPEG", "JPEG"},
        {&GUID_ContainerFormatBmp, KITFMT_BMP, "BMP", "None"},
        {&GUID_ContainerFormatGif, KITFMT_GIF, "GIF", "LZW"},
    };
    const char* compression = "Unknown";
    for (const auto& k : kinds) {
        if (IsEqualGUID(container, *k.id)) {
            out->format = k.format;
            out->formatName = k.name;
            if (k.compression)
                compression = k.compression;
        }
    }
    if (out->format == KITFMT_UNKNOWN)
        return KIT_ERROR_FORMAT;
    UINT frames = 0;
    decoder->GetFrameCount(&frames);
    out->pages = frames;
    if (page < 1 || page > frames)
        return KIT_ERROR_PAGE;
    if (FAILED(decoder->GetFrame(page - 1, frame)))
        return KIT_ERROR_FORMAT;
    UINT w = 0, h = 0;
    double xd = 0, yd = 0;
    (*frame)->GetSize(&w, &h);
    (*frame)->GetResolution(&xd, &yd);
    WICPixelFormatGUID pixel = {};
    (*frame)->GetPixelFormat(&pixel);
    out->width = w;
    out->height = h;
    out->xDpi = int32_t(xd + 0.5);
    out->yDpi = int32_t(yd + 0.5);
    out->bits = BitsOf(*factory, pixel);
    if (out->format == KITFMT_TIFF) {
        Com<IWICMetadataQueryReader> reader;
        PROPVARIANT v;
        PropVariantInit(&v);
        if (SUCCEEDED((*frame)->GetMetadataQueryReader(&reader)) &&
            SUCCEEDED(reader->GetMetadataByName(L"/ifd/{ushort=259}", &v))) {
            compression = CompressionName(v.vt == VT_UI2 ? v.uiVal : v.vt == VT_UI4 ? v.ulVal : 0);
            PropVariantClear(&v);
        } else {
            compression = "None";   // the tag's default
        }
    }
    lstrcpynA(out->compression, compression, sizeof out->compression);
    return KIT_SUCCESS;
}

void Describe(const char* path, const Page& p, uint32_t page, KitFileInfo* info)
{
    memset(info, 0, sizeof *info);
    info->size = kKitFileInfoSize;
    info->format = p.format;
    lstrcpynA(info->name, path, sizeof info->name);
    lstrcpynA(info->formatName, p.formatName, sizeof info->formatName);
    info->width = int32_t(p.width);
    info->height = int32_t(p.height);
    info->bitsPerPixel = int32_t(p.bits);
    info->xResolution = p.xDpi;
    info->yResolution = p.yDpi;
    info->totalPages = int32_t(p.pages);
    info->pageNumber = int32_t(page);
    lstrcpynA(info->compression, p.compression, sizeof info->compression);
    info->sizeOfFile = p.fileBytes;
}

uint32_t PageOf(const KitLoadOptions* options)
{
    return options && !IsBadReadPtr(options, kKitLoadOptionsSize) ? uint32_t(options->pageNumber) : 1;
}

// What a call that reads a page of a file holds while it runs: the path recorded, the test's
// failure answer if one is set, then the page opened (released in reverse order).
struct OpenedPage {
    ComScope com;
    Com<IWICImagingFactory> factory;
    Com<IWICBitmapFrameDecode> frame;
    Page p;
    uint32_t page = 1;

    int32_t Open(const char* path, const KitLoadOptions* options)
    {
        RecordString(L"LastPath", path);
        int32_t answer;
        if (FailThisCall(&answer))
            return answer;
        page = PageOf(options);
        return OpenPage(path, page, &factory, &frame, &p);
    }
};

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH && ModuleMissing(2))
        return FALSE;
    return TRUE;
}

#if KIT_VERSION == 12
// Version 12 takes no record size: the record is always the 1140-byte one.
int32_t WINAPI L_FileInfo(const char* path, KitFileInfo* info, uint32_t flags, KitLoadOptions* options)
{
    const uint32_t structSize = kKitFileInfoSize;
#else
int32_t WINAPI L_FileInfo(const char* path, KitFileInfo* info, uint32_t structSize, uint32_t flags,
                          KitLoadOptions* options)
{
#endif
    (void)flags;
    if (!path || IsBadStringPtrA(path, MAX_PATH) || !info || structSize != kKitFileInfoSize ||
        IsBadWritePtr(info, kKitFileInfoSize))
        return KIT_ERROR_BAD_ARGUMENT;
    OpenedPage opened;
    const int32_t answer = opened.Open(path, options);
    if (answer == KIT_SUCCESS)
        Describe(path, opened.p, opened.page, info);
    return answer;
}

int32_t WINAPI L_GetDefaultLoadFileOption(KitLoadOptions* options, uint32_t structSize)
{
    if (!options || structSize != kKitLoadOptionsSize || IsBadWritePtr(options, kKitLoadOptionsSize))
        return KIT_ERROR_BAD_ARGUMENT;
    int32_t answer;
    if (FailThisCall(&answer))
        return answer;
    memset(options, 0, sizeof *options);
    options->size = kKitLoadOptionsSize;
    options->pageNumber = 1;
    return KIT_SUCCESS;
}

int32_t WINAPI L_LoadBitmap(const char* path, KitBitmap* bitmap, uint32_t structSize, int32_t bits, int32_t order,
                            KitLoadOptions* options, KitFileInfo* info)
{
    (void)order;
    if (!path || IsBadStringPtrA(path, MAX_PATH) || !bitmap || structSize != kKitBitmapSize ||
        IsBadWritePtr(bitmap, kKitBitmapSize) || (bits != 0 && bits != 1 && bits != 8 && bits != 24))
        return KIT_ERROR_BAD_ARGUMENT;
    OpenedPage opened;
    int32_t answer = opened.Open(path, options);
    if (answer != KIT_SUCCESS)
        return answer;
    Com<IWICBitmapFrameDecode>& frame = opened.frame;
    Page& p = opened.p;
    const uint32_t page = opened.page;
    WICPixelFormatGUID pixel = {};
    frame->GetPixelFormat(&pixel);
    uint32_t outBits = 24;
    WICPixelFormatGUID target = GUID_WICPixelFormat24bppBGR;
    if (bits == 1 || (bits == 0 && IsEqualGUID(pixel, GUID_WICPixelFormatBlackWhite))) {
        outBits = 1;
        target = GUID_WICPixelFormatBlackWhite;
    } else if (bits == 8 || (bits == 0 && IsGrayFormat(pixel))) {
        outBits = 8;
        target = GUID_WICPixelFormat8bppGray;
    }
    Com<IWICBitmapSource> converted;
    if (FAILED(WICConvertBitmapSource(target, frame.p, &converted)))
        return KIT_ERROR_FORMAT;
    const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    HGLOBAL dib = NewDib(p.width, p.height, outBits, outBits == 1 ? blackWhite : nullptr, p.xDpi, p.yDpi);
    if (!dib)
        return KIT_ERROR_NO_MEMORY;
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    uint8_t* rows = reinterpret_cast<uint8_t*>(h) + 40 + 4 * TableEntries(outBits);
    const uint32_t stride = Stride(p.width, outBits);
    bool ok = true;
    for (uint32_t y = 0; ok && y < p.height; ++y) {
        const WICRect r = {0, INT(y), INT(p.width), 1};
        ok = SUCCEEDED(converted->CopyPixels(&r, stride, stride, rows + size_t(p.height - 1 - y) * stride));
    }
    GlobalUnlock(dib);
    if (!ok) {
        GlobalFree(dib);
        return KIT_ERROR_FORMAT;
    }
    memset(bitmap, 0, kKitBitmapSize);
    bitmap->size = kKitBitmapSize;
    bitmap->flags = KITBMP_INITIALISED;
    DescribeBitmap(bitmap, dib);
    if (HMODULE kernel = GetModuleHandleW(KIT_VERSION == 12 ? L"ltkrn12n.dll" : L"ltkrn14n.dll"))
        if (auto held = reinterpret_cast<int32_t(WINAPI*)(int32_t)>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "KitStandinHeldDibs"))))
            held(1);
    if (info && !IsBadWritePtr(info, kKitFileInfoSize) && info->size == kKitFileInfoSize)
        Describe(path, p, page, info);
    return KIT_SUCCESS;
}

// Bound by the library and never called: not supported here.
int32_t WINAPI L_CompressBuffer(void*) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_EndCompressBuffer(void) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_LoadFile(const char*, KitBitmap*, uint32_t, int32_t, int32_t, uint32_t, KitLoadOptions*)
{
    return KIT_ERROR_NOT_SUPPORTED;
}
int32_t WINAPI L_LoadMemory(const void*, KitBitmap*, uint32_t, int32_t, int32_t, uint32_t, KitLoadOptions*)
{
    return KIT_ERROR_NOT_SUPPORTED;
}
int32_t WINAPI L_SaveFile(const char*, KitBitmap*, int32_t, int32_t, int32_t, uint32_t) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_StartCompressBuffer(KitBitmap*, void*, uint32_t, int32_t) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_SaveBitmap(const char*, KitBitmap*, int32_t, int32_t, int32_t, uint32_t) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_ReadFileTag(const char*, uint16_t, uint16_t*, uint32_t*, void*, KitLoadOptions*)
{
    return KIT_ERROR_NOT_SUPPORTED;
}

} // extern "C"
