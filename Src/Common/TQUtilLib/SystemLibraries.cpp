// Run-time binding of the system libraries outside the known DLLs (see SystemLibraries.h).
#include "SystemLibraries.h"
#include <cwchar>
#include <vector>

namespace {

// Loads libraries by a full path in the system folder and looks up their functions by name or
// ordinal. VersionInternalName binds what it needs for one call and then frees the library, while
// Spooler fills its table on the first call and keeps the library loaded, because the table points
// into it. A missing library or function leaves a null slot, which has to be tested before use.
template <class F> void Bind(HMODULE module, const char* name, F& slot) {
    slot = module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

typedef DWORD(WINAPI* GetFileVersionInfoSizeWFn)(LPCWSTR, LPDWORD);
typedef BOOL(WINAPI* GetFileVersionInfoWFn)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* VerQueryValueWFn)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

} // namespace

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
    if (!fileName || !fileName[0]) return nullptr;
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    // n leaves out the closing zero. For C:\Windows\System32 and version.dll, 19 + 1 + 11 = 31 is
    // below 260, so the zero fits too.
    if (n == 0 || n + 1 + wcslen(fileName) >= MAX_PATH) return nullptr;
    wcscat(path, L"\\");
    wcscat(path, fileName);
    return LoadLibraryW(path);
}

std::wstring VersionInternalName(const wchar_t* path) {
    std::wstring name;
    if (!path) return name;
    HMODULE version = LoadSystemLibrary(L"version.dll");
    if (!version) return name;
    GetFileVersionInfoSizeWFn getSize;
    GetFileVersionInfoWFn getInfo;
    VerQueryValueWFn query;
    Bind(version, "GetFileVersionInfoSizeW", getSize);
    Bind(version, "GetFileVersionInfoW", getInfo);
    Bind(version, "VerQueryValueW", query);
    if (getSize && getInfo && query) {
        DWORD handle = 0;
        DWORD size = getSize(path, &handle);
        if (size) {
            std::vector<BYTE> block(size);
            void* value = nullptr;
            UINT chars = 0;
            if (getInfo(path, 0, size, block.data()) &&
                query(block.data(), L"\\StringFileInfo\\040904E4\\InternalName", &value, &chars) && value && chars) {
                const wchar_t* s = static_cast<const wchar_t*>(value);
                // The value lies inside block, so it is copied before block goes; the scan stops
                // at a zero or after chars characters.
                name.assign(s, wcsnlen(s, chars));
            }
        }
    }
    FreeLibrary(version);
    return name;
}

const SpoolerFunctions& Spooler() {
    static const SpoolerFunctions functions = [] {
        SpoolerFunctions f;
        HMODULE spooler = LoadSystemLibrary(L"winspool.drv");
        Bind(spooler, "OpenPrinterW", f.openPrinter);
        Bind(spooler, "ClosePrinter", f.closePrinter);
        Bind(spooler, "GetPrinterW", f.getPrinter);
        Bind(spooler, "SetPrinterW", f.setPrinter);
        Bind(spooler, "EnumPrintersW", f.enumPrinters);
        Bind(spooler, MAKEINTRESOURCEA(203), f.getDefaultPrinter);
        Bind(spooler, MAKEINTRESOURCEA(204), f.setDefaultPrinter);
        return f;
    }();
    return functions;
}
