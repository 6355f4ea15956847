// The converter server stand-in. The object's interface has 30 methods counted from 0 (0 to 2
// those of IUnknown); it answers the format methods:
//   7 / 8   (1, out count)                       number of export / import formats
//   28 / 29 (index, out name, out extension, out four numbers)   one export / import format
//   17 (export)  (source, page, target, format, flags, progress?, data, owner, 0, 0, out success)
//   18 (import)  (target, source, format, progress?, data, owner, mode, keywords, comments,
//                 author, option bits, out success)
// An export writes the target as the line "QIVCONV|<format>|" followed by the source file's
// bytes; an import of such a file writes the bytes after the line back as the native target.
// An import of an image file the system's imaging component decodes (TIFF, PNG, JPEG, BMP, GIF)
// writes a native document of its pages: black-and-white pages bilevel, every other page 8-bit
// gray, at the page's size and resolution; a page whose pixels the component has no codec for
// (JPEG pages of TIFF files under Wine) comes in white at its size, as the real converter, which
// reads them, would give a page there (any other source: success word 0). Each call records its arguments, '|'-separated, as the
// string "LastExport" / "LastImport".
// Every other method answers E_NOTIMPL.
//
// Settings below HKCU\Software\QivStandins\CONVSRV:
//   "Formats" (multi-string): the list, one format a line "E|name|.ext|a|b|c|d" (export) or
//             "I|..." (import); the built-in list below when absent.
//   "Fail"    (string): "create" refuses the object, "E" / "I" fails the export / import count,
//             "E<n>" / "I<n>" fails the format at index n.
//             "X" / "M" fail the export / import with E_FAIL, "XA" / "MA" with E_ABORT,
//             "X0" / "M0" answer S_OK with a zero success word,
//             "MR" imports and keeps the target open for reading (shared for reading and
//             writing) until the next object is made, as a converter still reading its result
//             would: the target cannot be opened without sharing meanwhile.
//   "Created" and "Released" (dwords): counters of objects made and finally released.
#include <windows.h>
#include <oleauto.h>
#include <wincodec.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "QivFormat.h"
#include "standins/common/StandinRegistry.h"
#include "standins/common/WinFileSystem.h"

namespace {

const CLSID kClass = {0x1B7A3300, 0x3E64, 0x11D1, {0xB5, 0xFE, 0x00, 0xA0, 0x24, 0x08, 0x03, 0x01}};
const IID kInterface = {0x1B7A32FF, 0x3E64, 0x11D1, {0xB5, 0xFE, 0x00, 0xA0, 0x24, 0x08, 0x03, 0x01}};
const wchar_t kName[] = L"CONVSRV";

struct Format {
    std::wstring name, ext;
    uint32_t v[4];
};

// code 2, 5, 4, 30, 40 (the alias), 32 and 27 of the export table; 2, 5, 4, 32, the hidden
// import name and 40 of the import table.
const wchar_t* const kDefaultList[] = {
    L"E|Windows Bitmap|.BMP|1|0|0|1",
    L"E|TIFF Image|.TIF|2|1|0|1",
    L"E|JPEG Image|.JPG|3|0|0|1",
    L"E|TIFF Deflate|.TIZ|4|1|0|0",
    L"E|TIFF|.TFA|5|0|0|1",
    L"E|Portable Document Format (Image Only)|.PDF|6|1|0|0",
    L"E|Plain Text|.TXT|7|0|0|0",
    L"I|Windows Bitmap|.BMP|1|0|0|1",
    L"I|TIFF Image|.TIF|2|1|0|1",
    L"I|JPEG Image|.JPG|3|0|0|1",
    L"I|Portable Document Format|.PDF|8|1|0|0",
    L"I|Qiv Clipboard Item|.QCB|9|0|0|0",
    L"I|TIFF|.TFA|5|0|0|1",
};

std::vector<std::wstring> Split(const std::wstring& s, wchar_t sep)
{
    std::vector<std::wstring> out(1);
    for (wchar_t c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

std::wstring ReadString(const wchar_t* value, DWORD* typeOut = nullptr)
{
    HKEY key = standin::OpenKey(kName, KEY_QUERY_VALUE);
    if (!key)
        return std::wstring();
    DWORD type = 0, size = 0;
    std::wstring text;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size) {
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, 0);
        if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) ==
            ERROR_SUCCESS)
            text.assign(buf.data(), size / sizeof(wchar_t));
    }
    RegCloseKey(key);
    if (typeOut)
        *typeOut = type;
    return text;
}

void LoadList(std::vector<Format>& exports, std::vector<Format>& imports)
{
    std::vector<std::wstring> lines;
    DWORD type = 0;
    std::wstring multi = ReadString(L"Formats", &type);
    if (type == REG_MULTI_SZ) {
        for (const std::wstring& line : Split(multi, L'\0'))
            if (!line.empty())
                lines.push_back(line);
    } else {
        for (const wchar_t* line : kDefaultList)
            lines.push_back(line);
    }
    for (const std::wstring& line : lines) {
        std::vector<std::wstring> f = Split(line, L'|');
        if (f.size() != 7)
            continue;
        Format fmt{f[1], f[2], {}};
        for (int i = 0; i < 4; ++i)
            fmt.v[i] = static_cast<uint32_t>(wcstoul(f[3 + i].c_str(), nullptr, 0));
        (f[0] == L"I" ? imports : exports).push_back(fmt);
    }
}

LONG g_objects = 0;

struct Converter;
struct ConverterVtbl {
    void* m[30];
};

struct Converter {
    ConverterVtbl* vtbl;
    LONG refs = 1;
    std::vector<Format> exports, imports;
    std::wstring fail;
};

HRESULT STDMETHODCALLTYPE QueryInterface(Converter* self, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == kInterface) {
        *out = self;
        InterlockedIncrement(&self->refs);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE AddRef(Converter* self) { return InterlockedIncrement(&self->refs); }
ULONG STDMETHODCALLTYPE Release(Converter* self)
{
    LONG n = InterlockedDecrement(&self->refs);
    if (n == 0) {
        delete self;
        InterlockedDecrement(&g_objects);
        standin::Count(kName, L"Released");
    }
    return n;
}
HRESULT STDMETHODCALLTYPE NotImplemented(Converter*) { return E_NOTIMPL; }

HRESULT Count(Converter* self, const std::vector<Format>& list, const wchar_t* failKey, uint32_t flag,
              uint32_t* count)
{
    if (!count)
        return E_POINTER;
    if (self->fail == failKey || flag != 1)
        return E_FAIL;
    *count = static_cast<uint32_t>(list.size());
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ExportCount(Converter* self, uint32_t flag, uint32_t* count)
{
    return Count(self, self->exports, L"E", flag, count);
}
HRESULT STDMETHODCALLTYPE ImportCount(Converter* self, uint32_t flag, uint32_t* count)
{
    return Count(self, self->imports, L"I", flag, count);
}

HRESULT Item(Converter* self, const std::vector<Format>& list, wchar_t side, uint32_t index, BSTR* name,
             BSTR* ext, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d)
{
    if (!name || !ext || !a || !b || !c || !d)
        return E_POINTER;
    if (self->fail == std::wstring(1, side) + std::to_wstring(index))
        return E_FAIL;
    if (index >= list.size())
        return E_INVALIDARG;
    const Format& f = list[index];
    *name = SysAllocString(f.name.c_str());
    *ext = SysAllocString(f.ext.c_str());
    *a = f.v[0];
    *b = f.v[1];
    *c = f.v[2];
    *d = f.v[3];
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ExportItem(Converter* self, uint32_t i, BSTR* n, BSTR* e, uint32_t* a, uint32_t* b,
                                     uint32_t* c, uint32_t* d)
{
    return Item(self, self->exports, L'E', i, n, e, a, b, c, d);
}
HRESULT STDMETHODCALLTYPE ImportItem(Converter* self, uint32_t i, BSTR* n, BSTR* e, uint32_t* a, uint32_t* b,
                                     uint32_t* c, uint32_t* d)
{
    return Item(self, self->imports, L'I', i, n, e, a, b, c, d);
}

std::wstring Arg(BSTR s) { return s ? std::wstring(s) : std::wstring(L"(null)"); }

bool ReadAll(const wchar_t* path, std::string& out)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr) != 0) && got)
        out.append(buf, got);
    CloseHandle(h);
    return ok;
}

bool WriteAll(const wchar_t* path, const std::string& bytes)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(h);
    return ok;
}

std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s += c < 128 ? char(c) : '?';
    return s;
}

// Answers set by "Fail" for a conversion side ('X' export, 'M' import); 1 when the call goes on.
// The target an "MR" import keeps open.
HANDLE g_heldTarget = INVALID_HANDLE_VALUE;

int FailAnswer(Converter* self, wchar_t side, HRESULT* hr, uint32_t* success)
{
    if (self->fail == std::wstring(1, side)) {
        *hr = E_FAIL;
        return 0;
    }
    if (self->fail == std::wstring(1, side) + L"A") {
        *hr = E_ABORT;
        return 0;
    }
    if (self->fail == std::wstring(1, side) + L"0") {
        *success = 0;
        *hr = S_OK;
        return 0;
    }
    return 1;
}

HRESULT STDMETHODCALLTYPE Export(Converter* self, BSTR source, int32_t page, BSTR target, BSTR format,
                                 uint32_t flags, uint32_t progress, uint32_t data, HWND owner, uint32_t z1,
                                 uint32_t z2, uint32_t* success)
{
    std::wstring rec = Arg(source) + L"|" + std::to_wstring(page) + L"|" + Arg(target) + L"|" + Arg(format) +
                       L"|" + std::to_wstring(flags) + L"|" + std::to_wstring(progress) + L"|" +
                       std::to_wstring(data) + L"|" + std::to_wstring(reinterpret_cast<uintptr_t>(owner)) + L"|" +
                       std::to_wstring(z1) + L"|" + std::to_wstring(z2);
    standin::WriteString(kName, L"LastExport", rec.c_str());
    if (!success)
        return E_POINTER;
    *success = 0;
    HRESULT hr = S_OK;
    if (!FailAnswer(self, L'X', &hr, success))
        return hr;
    std::string bytes;
    if (!source || !target || !format || !ReadAll(source, bytes))
        return S_OK;
    *success = WriteAll(target, "QIVCONV|" + Narrow(format) + "|" + bytes) ? 1 : 0;
    return S_OK;
}

// An image file's pages as a native document at `target`; false when the file is no image the
// imaging component decodes or a page cannot be read.
bool ImportImageFile(const wchar_t* source, const wchar_t* target)
{
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))))
        return false;
    IWICBitmapDecoder* decoder = nullptr;
    UINT frames = 0;
    bool ok = SUCCEEDED(factory->CreateDecoderFromFilename(source, nullptr, GENERIC_READ,
                                                           WICDecodeMetadataCacheOnDemand, &decoder)) &&
              SUCCEEDED(decoder->GetFrameCount(&frames)) && frames > 0;
    qivstore::DocumentData doc;
    for (UINT i = 0; ok && i < frames; ++i) {
        IWICBitmapFrameDecode* frame = nullptr;
        IWICBitmapSource* converted = nullptr;
        UINT w = 0, h = 0;
        double xd = 0, yd = 0;
        WICPixelFormatGUID pixel = {};
        ok = SUCCEEDED(decoder->GetFrame(i, &frame)) && SUCCEEDED(frame->GetSize(&w, &h)) &&
             SUCCEEDED(frame->GetResolution(&xd, &yd)) && SUCCEEDED(frame->GetPixelFormat(&pixel)) && w > 0 &&
             h > 0 && w <= 16000 && h <= 16000;
        const bool bilevel = ok && IsEqualGUID(pixel, GUID_WICPixelFormatBlackWhite);
        const uint16_t dpi = uint16_t(xd < 1 ? 200 : xd > 2400 ? 2400 : xd + 0.5);
        qivstore::Raster r;
        ok = ok && SUCCEEDED(WICConvertBitmapSource(bilevel ? GUID_WICPixelFormatBlackWhite : GUID_WICPixelFormat8bppGray,
                                                    frame, &converted)) &&
             qivstore::MakeRaster(r, w, h, dpi, dpi, bilevel ? kCodeBilevel : kCodeGray8);
        if (ok) {
            // Rows top-down without padding: the component's black-and-white rows hold 1 for white,
            // the store's 1 for black.
            const UINT stride = bilevel ? (w + 7) / 8 : w;
            ok = r.pixels->size() == size_t(stride) * h;
            if (ok && FAILED(converted->CopyPixels(nullptr, stride, UINT(r.pixels->size()), r.pixels->data())))
                memset(r.pixels->data(), 0xFF, r.pixels->size());   // white in the component's form
            if (ok && bilevel)
                for (uint8_t& b : *r.pixels)
                    b = uint8_t(~b);
            if (ok && bilevel && (w & 7))
                for (UINT y = 0; y < h; ++y)
                    (*r.pixels)[size_t(y) * stride + stride - 1] &= uint8_t(0xFF00 >> (w & 7));
        }
        if (ok)
            doc.pages.push_back(qivstore::PageFromRaster(r));
        if (converted)
            converted->Release();
        if (frame)
            frame->Release();
    }
    if (decoder)
        decoder->Release();
    factory->Release();
    if (!ok)
        return false;
    qivstore_win::WinFileSystem fs(FILE_SHARE_READ);
    const std::u16string path(reinterpret_cast<const char16_t*>(target), wcslen(target));
    return qivstore::SaveDocument(fs, path, doc, nullptr) == qivstore::Status::kOk;
}

HRESULT STDMETHODCALLTYPE Import(Converter* self, BSTR target, BSTR source, BSTR format, uint32_t progress,
                                 uint32_t data, HWND owner, uint32_t mode, BSTR keywords, BSTR comments,
                                 BSTR author, uint32_t options, uint32_t* success)
{
    std::wstring rec = Arg(target) + L"|" + Arg(source) + L"|" + Arg(format) + L"|" + std::to_wstring(progress) +
                       L"|" + std::to_wstring(data) + L"|" + std::to_wstring(reinterpret_cast<uintptr_t>(owner)) +
                       L"|" + std::to_wstring(mode) + L"|" + Arg(keywords) + L"|" + Arg(comments) + L"|" +
                       Arg(author) + L"|" + std::to_wstring(options);
    standin::WriteString(kName, L"LastImport", rec.c_str());
    if (!success)
        return E_POINTER;
    *success = 0;
    HRESULT hr = S_OK;
    if (!FailAnswer(self, L'M', &hr, success))
        return hr;
    std::string bytes;
    if (!source || !target || !ReadAll(source, bytes))
        return S_OK;
    if (bytes.compare(0, 8, "QIVCONV|") != 0) {
        *success = ImportImageFile(source, target) ? 1 : 0;
        return S_OK;
    }
    const size_t end = bytes.find('|', 8);
    if (end == std::string::npos)
        return S_OK;
    *success = WriteAll(target, bytes.substr(end + 1)) ? 1 : 0;
    if (*success && self->fail == L"MR")
        g_heldTarget = CreateFileW(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   0, nullptr);
    return S_OK;
}

ConverterVtbl* Vtbl()
{
    static ConverterVtbl v = [] {
        ConverterVtbl t;
        for (void*& m : t.m)
            m = reinterpret_cast<void*>(&NotImplemented);
        t.m[0] = reinterpret_cast<void*>(&QueryInterface);
        t.m[1] = reinterpret_cast<void*>(&AddRef);
        t.m[2] = reinterpret_cast<void*>(&Release);
        t.m[7] = reinterpret_cast<void*>(&ExportCount);
        t.m[8] = reinterpret_cast<void*>(&ImportCount);
        t.m[28] = reinterpret_cast<void*>(&ExportItem);
        t.m[29] = reinterpret_cast<void*>(&ImportItem);
        t.m[17] = reinterpret_cast<void*>(&Export);
        t.m[18] = reinterpret_cast<void*>(&Import);
        return t;
    }();
    return &v;
}

struct Factory : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (g_heldTarget != INVALID_HANDLE_VALUE) {
            CloseHandle(g_heldTarget);
            g_heldTarget = INVALID_HANDLE_VALUE;
        }
        std::wstring fail = ReadString(L"Fail");
        if (!fail.empty() && fail.back() == 0)
            fail.pop_back();
        if (fail == L"create")
            return E_OUTOFMEMORY;
        auto* obj = new Converter;
        obj->vtbl = Vtbl();
        obj->fail = fail;
        LoadList(obj->exports, obj->imports);
        InterlockedIncrement(&g_objects);
        standin::Count(kName, L"Created");
        HRESULT hr = QueryInterface(obj, iid, out);
        Release(obj);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    static HRESULT QueryInterface(Converter* obj, REFIID iid, void** out) { return ::QueryInterface(obj, iid, out); }
    static ULONG Release(Converter* obj) { return ::Release(obj); }
};

Factory g_factory;

} // namespace

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != kClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow()
{
    return g_objects == 0 ? S_OK : S_FALSE;
}
