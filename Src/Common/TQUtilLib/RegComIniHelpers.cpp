// Registry, COM and INI helpers.
#include "RegComIniHelpers.h"
#include <objidl.h>
#include <ocidl.h>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include "RegSection.h"
#include "RegValue.h"
#include "RegKeySTR.h"
#include "SettingsObjects.h"

namespace {

// Moves settings between callers and the registry or an INI file, keeping no state from one call
// to the next. Some functions go through the registry layer's wrapper objects below the
// hkMakerUser and hkMakerMachine roots, others through the raw registry functions. Saving and
// loading a COM object's state form a pair: both use the same two value names, with a memory
// stream between the object and the registry. The readers answer a default, an empty text or 0
// when a value cannot be had, so a caller cannot tell a missing value from one equal to the
// default.
const wchar_t kStateSize[] = L"PropertiesSize";
const wchar_t kStateBytes[] = L"Properties";
const wchar_t kScannerHelpKey[] = L"Tessarine\\ScannerHelpFiles";
const wchar_t kProductPoolKey[] = L"DEDareVidezo.Control\\Product Pool";
const wchar_t kIniSection[] = L"Files";

// The length scan is bounded by kPathRoom, so a path passes only when its terminator fits in that
// room too.
bool ValidKeyPath(const wchar_t* keyPath) {
    return keyPath && *keyPath && wcsnlen(keyPath, CRegSection::kPathRoom) < CRegSection::kPathRoom;
}

} // namespace

int SaveObjectState(IUnknown* object, const wchar_t* keyPath) {
    if (!object || !ValidKeyPath(keyPath)) return 0;
    IPersistStreamInit* persist = nullptr;
    if (FAILED(object->QueryInterface(IID_IPersistStreamInit, (void**)&persist)) || !persist) return 0;
    int stored = 0;
    // The block has to be movable: CreateStreamOnHGlobal requires it, and the stream resizes it
    // while the object writes.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
    IStream* stream = nullptr;
    // FALSE keeps the block out of the stream's ownership. Releasing the stream leaves it
    // allocated, and the GlobalFree at the end is what gives it back.
    if (block && SUCCEEDED(CreateStreamOnHGlobal(block, FALSE, &stream))) {
        STATSTG stat;
        std::memset(&stat, 0, sizeof stat);
        // A failed save stores nothing: a part of a state would not load again.
        if (SUCCEEDED(persist->Save(stream, TRUE)) && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) &&
            stat.cbSize.QuadPart != 0 && stat.cbSize.QuadPart <= GlobalSize(block) && stat.cbSize.HighPart == 0) {
            // The size is taken from the stream, because the block may be larger than what was
            // written. The checks above make it non-zero and small enough for a DWORD.
            DWORD size = stat.cbSize.LowPart;
            BYTE* bytes = static_cast<BYTE*>(GlobalLock(block));
            if (bytes) {
                CRegKeyInt sizeValue(h_key(hkMakerUser), keyPath, kStateSize, 0);
                CRegKeyBlob bytesValue(h_key(hkMakerUser), keyPath, kStateBytes);
                sizeValue = int(size);
                // The blob points straight into the locked block, so the assignment has to come
                // before GlobalUnlock.
                _Blob blob = {bytes, size};
                bytesValue = blob;
                stored = sizeValue.IsExist() && bytesValue.IsExist() ? 1 : 0;
                GlobalUnlock(block);
            }
        }
        stream->Release();
    }
    if (block) GlobalFree(block);
    persist->Release();
    return stored;
}

int LoadObjectState(IUnknown* object, const wchar_t* keyPath) {
    if (!object || !ValidKeyPath(keyPath)) return 0;
    CRegKeyInt sizeValue(h_key(hkMakerUser), keyPath, kStateSize, 0);
    // A missing value reads as the default 0 and a number above 0x7FFFFFFF turns negative; both
    // end the load before the object is touched.
    int size = sizeValue;
    if (size <= 0) return 0;
    CRegKeyBlob bytesValue(h_key(hkMakerUser), keyPath, kStateBytes);
    _Blob blob = bytesValue;
    if (!blob.data || blob.size == 0) return 0;
    // The stream holds what is stored, never more than the recorded size.
    DWORD bytes = DWORD(size) < blob.size ? DWORD(size) : blob.size;
    // With 120 recorded and 100 bytes stored, 100 are used; with 80 recorded, 80.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!block) return 0;
    int loaded = 0;
    BYTE* p = static_cast<BYTE*>(GlobalLock(block));
    if (p) {
        std::memcpy(p, blob.data, bytes);
        GlobalUnlock(block);
        IStream* stream = nullptr;
        if (SUCCEEDED(CreateStreamOnHGlobal(block, FALSE, &stream))) {
            IPersistStreamInit* persist = nullptr;
            if (SUCCEEDED(object->QueryInterface(IID_IPersistStreamInit, (void**)&persist)) && persist) {
                loaded = SUCCEEDED(persist->Load(stream)) ? 1 : 0;
                persist->Release();
            }
            stream->Release();
        }
    }
    GlobalFree(block);
    return loaded;
}

DWORD ReadRegistryDword(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD def) {
    if (!root) return def;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return def;
    BYTE data[4] = {0, 0, 0, 0};
    DWORD size = sizeof data;
    // The type is not asked for, so any type is accepted. Data shorter than four bytes leaves the
    // rest of the array zero: the single byte 05 reads as 5. Longer data makes the query fail with
    // ERROR_MORE_DATA, which gives the default.
    LONG status = RegQueryValueExW(key, name, nullptr, nullptr, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return def;
    DWORD value;
    std::memcpy(&value, data, 4);
    return value;
}

std::wstring ReadRegistryText(HKEY root, const wchar_t* subkey, const wchar_t* name, const wchar_t* def) {
    std::wstring fallback = def ? def : L"";
    if (!root) return fallback;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    wchar_t text[MAX_PATH + 1] = {0};
    DWORD size = MAX_PATH * sizeof(wchar_t);
    LONG status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return fallback;
    // Registry text may lack its terminator, so one is put after the bytes read: "abc" stored as 6
    // bytes gets it at index 3. Data filling all 520 bytes is cut at index 259. Anything longer
    // has already failed the query and given the default.
    text[size / sizeof(wchar_t) < MAX_PATH ? size / sizeof(wchar_t) : MAX_PATH - 1] = 0;
    return text;
}

std::wstring GetProductCode() {
    CProductInfo info;
    // The pointer is used only while info exists; the answer is a copy of the text.
    const wchar_t* code = info.m_SRO;
    return code ? code : L"";
}

DWORD ReadProductPoolEntry() {
    std::wstring code = GetProductCode();
    // An empty value name would address the key's default value, so an empty code must not reach
    // the query.
    if (code.empty()) return 0;
    return ReadRegistryDword(HKEY_CLASSES_ROOT, kProductPoolKey, code.c_str(), 0);
}

// The values "a" and "b;" with the default "c" and append set give "a;b;c": a text already ending
// in ";" gets no second one. Without append the default is used only when the joined text is still
// empty.
std::wstring JoinRegValueStrings(const wchar_t* keyPath, const wchar_t* def, BOOL append) {
    std::wstring result;
    if (ValidKeyPath(keyPath)) {
        CRegSection section(h_key(hkMakerMachine), keyPath);
        wchar_t name[CRegSection::kNameRoom];
        for (DWORD i = 0; section.EnumValue(i, name); ++i) {
            CRegKeySTR value(h_key(hkMakerMachine), keyPath, name, L"");
            if (!value.IsExist()) continue;
            const wchar_t* text = value;
            result += text ? text : L"";
            if (result.empty() || result.back() != L';') result += L';';
        }
    }
    if ((result.empty() || append) && def) result += def;
    return result;
}

void GetScannerHelpFiles(CStringList& list) {
    list.RemoveAll();
    CRegSection section(h_key(hkMakerMachine), kScannerHelpKey);
    wchar_t name[CRegSection::kNameRoom];
    for (DWORD i = 0; section.EnumValue(i, name); ++i) {
        // The enumeration yields only names, so a wrapper is made on the same key for each name to
        // fetch its text.
        CRegKeySTR value(h_key(hkMakerMachine), kScannerHelpKey, name, L"");
        if (value.IsExist()) list.AddTail(value);
    }
}

std::wstring GetViewerFolder() {
    CDirectories dirs;
    const wchar_t* inso = dirs.m_Inso;
    std::wstring folder = inso ? inso : L"";
    if (folder.empty()) {
        const wchar_t* util = dirs.m_QivUtilities;
        folder = util ? util : L"";
        if (folder.empty()) return folder;  // nothing is set: no folder, rather than "\Inso"
        // Keeps the separator single: "C:\Util" and "C:\Util\" both lead to "C:\Util\Inso".
        if (folder.back() != L'\\') folder += L'\\';
        folder += L"Inso";
    }
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

BOOL CopyViewerFolder(wchar_t* buffer, size_t size) {
    if (!buffer || size == 0) return FALSE;
    std::wstring folder = GetViewerFolder();
    // The terminator counts too: a folder of 10 characters needs a size of 11. An empty folder
    // fits any buffer and answers TRUE, so TRUE alone does not mean a folder is set.
    if (folder.size() + 1 > size) {
        buffer[0] = 0;
        return FALSE;
    }
    wmemcpy(buffer, folder.c_str(), folder.size() + 1);
    return TRUE;
}

std::wstring FormatGuid(REFGUID g) {
    // The text takes 38 characters and a terminator. The first two bytes of Data4 form the fourth
    // group, the other six the last.
    wchar_t text[40];
    swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)g.Data1, unsigned(g.Data2),
             unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

int IsComServerPresent(REFCLSID clsid) {
    std::wstring id = FormatGuid(clsid);
    if (id.empty()) return 0;
    // A null value name reads the key's default value, where COM registration keeps the server.
    // The in-process entry is consulted only when the local server entry gives no text.
    std::wstring server = ReadRegistryText(HKEY_CLASSES_ROOT, (L"CLSID\\" + id + L"\\LocalServer32").c_str(), nullptr, L"");
    if (server.empty())
        server = ReadRegistryText(HKEY_CLASSES_ROOT, (L"CLSID\\" + id + L"\\InprocServer32").c_str(), nullptr, L"");
    return !server.empty() && GetFileAttributesW(server.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

void ReadIniTriple(const wchar_t* iniPath, const wchar_t* key, POINT* pair, LONG* third) {
    // These stay in place for numbers the text does not supply, and are also what the caller gets
    // for a refused path or key: "10, 20" gives 10, 20 and 0.
    LONG numbers[3] = {-1, -1, 0};
    if (iniPath && *iniPath && key && wcsnlen(iniPath, MAX_PATH) < MAX_PATH) {
        wchar_t text[MAX_PATH] = {0};
        GetPrivateProfileStringW(kIniSection, key, L"", text, MAX_PATH, iniPath);
        // Tokens are separated by commas and blanks; the first three are read as decimal numbers.
        int n = 0;
        for (wchar_t* p = text; *p && n < 3;) {
            while (*p == L',' || *p == L' ') ++p;
            if (!*p) break;
            wchar_t* end = p;
            while (*end && *end != L',' && *end != L' ') ++end;
            // The separator is overwritten to end the token and then put back. The scan resumes at
            // that spot, so a zero left there would end the loop after the first number.
            wchar_t saved = *end;
            *end = 0;
            // A token without leading digits counts as 0 and replaces the default: "x,5" gives 0
            // and 5.
            numbers[n++] = LONG(wcstol(p, nullptr, 10));
            *end = saved;
            p = end;
        }
    }
    if (pair) { pair->x = numbers[0]; pair->y = numbers[1]; }
    if (third) *third = numbers[2];
}

namespace {
BOOL WriteTriple(const wchar_t* iniPath, const wchar_t* key, int first, int second, int third, bool checkLength) {
    // Without a file name the profile functions would write into the system's win.ini.
    if (!iniPath || !*iniPath || !key || !*key) return FALSE;
    if (checkLength && wcsnlen(iniPath, MAX_PATH) >= MAX_PATH) return FALSE;
    // Three numbers of at most 11 characters each, two commas and the terminator need 36.
    wchar_t value[48];
    swprintf(value, 48, L"%d,%d,%d", first, second, third);
    return WritePrivateProfileStringW(kIniSection, key, value, iniPath);
}
} // namespace

#ifndef QIV_COMPAT
BOOL WriteIniTriple(const wchar_t* iniPath, const wchar_t* key, int first, int second, int third, BOOL check) {
    return WriteTriple(iniPath, key, first, second, third, check != FALSE);
}
#else
BOOL WriteIniTriple(const wchar_t* iniPath, const wchar_t* key, int first, int second, int third) {
    return WriteTriple(iniPath, key, first, second, third, true);
}
#endif
