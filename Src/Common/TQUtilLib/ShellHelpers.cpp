// Shell helpers: shortcuts, the HTML program, the shell namespace.
#include "ShellHelpers.h"
#include "PathNames.h"
#include "BuildSwitch.h"
#include <shellapi.h>
#include <shobjidl.h>
#include <cstring>
#include <cwchar>

// Turns paths into shell objects and asks those objects for names, attributes, verbs and shortcut
// targets. The namespace helpers share one route: ParseShellPath makes an item list from the text,
// GetParentFolderAndItem walks that list to the folder holding the last item, and the caller then
// questions that folder about that one item. No state is kept between calls. The size check holds
// only where pointers take 4 bytes: nine 4-byte fields make 36.
static_assert(sizeof(CMINVOKECOMMANDINFO) == 36, "command information record of 36 bytes");

namespace {

// Whether a path ending in ".zip" that names a file is never a folder item, whatever the shell
// says of it: in the current build only.
constexpr bool kZipFileIsNeverFolderItem = !qiv::kCompatBuild;

// Whether the display name of a path is asked of the desktop folder for the whole parsed list,
// without binding to the parent folder: the compatibility build does so on Windows 98 and Me (the
// Windows 9x platform with a minor version above 9).
bool DisplayNameFromDesktop() {
    // In the current build the answer is fixed here and the version query below is never reached.
    if constexpr (!qiv::kCompatBuild)
        return false;
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    // Windows 98 reports 4.10 and Me 4.90, so minor versions 10 and 90 pass while Windows 95 with
    // 4.0 does not; the platform test keeps the NT family out.
    return GetVersionExW(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMinorVersion > 9;
}

// The file name of a path without its extension (the whole path when it has no name part).
std::wstring DescriptionOf(const std::wstring& target) {
    std::wstring name;
    GetPathFileName(target.c_str(), name);
    StripExtension(name);
    return name.empty() ? target : name;
}

// The length -1 makes the conversion count the closing zero, so "open" gives n = 5 and the last
// resize cuts the text back to 4. Null text gives an empty string.
std::string ToAnsi(const wchar_t* text) {
    if (!text) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

// The length is explicit, so the source needs no closing zero and n counts none; unlike in ToAnsi,
// nothing has to be cut off afterwards.
std::wstring FromAnsi(const char* text, size_t len) {
    if (!len) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text, int(len), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, int(len), &out[0], n);
    return out;
}

// One command-line argument: quoted, with backslashes before quotes doubled and quotes escaped.
// A text that already is a single quoted argument is kept as it is.
std::wstring QuoteArgument(const std::wstring& s) {
    // The search from index 1 must first meet a quote at the very end, so "a" "b" is not taken for
    // one argument. A backslash before the last quote would escape it, so such a text is quoted
    // anew.
    if (s.size() >= 2 && s.front() == L'"' && s.back() == L'"' && s.find(L'"', 1) == s.size() - 1 &&
        s[s.size() - 2] != L'\\')
        return s;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : s) {
        // Backslashes are only counted until the next character shows what they mean. Before a
        // quote, n of them become 2n + 1: a\"b has one, so three are written and the program reads
        // back one backslash and a plain quote. Before another character they are written
        // unchanged.
        if (c == L'\\') { ++slashes; continue; }
        if (c == L'"') out.append(slashes * 2 + 1, L'\\');
        else out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

size_t ItemBytes(LPCITEMIDLIST item) { return item ? item->mkid.cb : 0; }

} // namespace

HRESULT CreateShellLink(const wchar_t* target, const wchar_t* shortcut) {
    if (!target || !*target || !shortcut || !*shortcut) return E_INVALIDARG;
    IShellLinkW* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&link);
    if (FAILED(hr)) return hr;
    IPersistFile* file = nullptr;
    // The same object is filled through IShellLinkW and written through IPersistFile. Path and
    // description must be set before Save, which writes what the object holds at that moment; the
    // first failing step skips the rest and its code is returned.
    hr = link->QueryInterface(IID_IPersistFile, (void**)&file);
    if (SUCCEEDED(hr)) {
        hr = link->SetPath(target);
        if (SUCCEEDED(hr)) hr = link->SetDescription(DescriptionOf(target).c_str());
        if (SUCCEEDED(hr)) hr = file->Save(shortcut, TRUE);
        file->Release();
    }
    link->Release();
    return hr;
}

std::wstring ResolveShellLink(const wchar_t* shortcut, BOOL foldersToo) {
    std::wstring result;
    if (!shortcut || !*shortcut) return result;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&link)))
        return result;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file))) {
        wchar_t path[MAX_PATH] = {0};
        WIN32_FIND_DATAW fd;
        std::memset(&fd, 0, sizeof fd);
        // GetPath answers S_FALSE, a success code, when the link has no file-system path, so only
        // S_OK is accepted here. It also fills fd, whose attributes decide the folder test below.
        if (SUCCEEDED(file->Load(shortcut, STGM_READ)) && SUCCEEDED(link->Resolve(nullptr, SLR_NO_UI)) &&
            link->GetPath(path, MAX_PATH, &fd, 0) == S_OK) {
            path[MAX_PATH - 1] = 0;
            if (foldersToo || !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) result = path;
        }
        file->Release();
    }
    link->Release();
    return result;
}

int OpenWithHtmlProgram(const wchar_t* parameters) {
    if (!parameters || !*parameters) return 0;
    wchar_t folder[MAX_PATH], tmpName[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) return 0;
    // The system makes the unique name as an empty file; it goes again at the end, with the page.
    if (!GetTempFileNameW(folder, L"tq", 0, tmpName)) return 0;
    // The registered program is found by file extension, so an empty page with .htm is made beside
    // the temporary file. The length test below leaves room for the closing zero: 259 characters
    // at most.
    std::wstring page = std::wstring(tmpName) + L".htm";
    int started = 0;
    HANDLE h = page.size() < MAX_PATH
                   ? CreateFileW(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr)
                   : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) {
        // The page was opened without sharing, so the handle has to be closed before the lookup
        // and the delete.
        CloseHandle(h);
        wchar_t program[MAX_PATH] = {0};
        if ((INT_PTR)FindExecutableW(page.c_str(), nullptr, program) >= 32 && program[0]) {
            std::wstring args = QuoteArgument(parameters);
            started = (INT_PTR)ShellExecuteW(nullptr, L"open", program, args.c_str(), nullptr, SW_SHOWNORMAL) > 32;
        }
        // The page served only to find the program. The started program gets the parameters, not
        // this file, so it can go at once.
        DeleteFileW(page.c_str());
    }
    DeleteFileW(tmpName);
    return started;
}

HRESULT ParseShellPath(const wchar_t* path, LPITEMIDLIST* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!path) return E_INVALIDARG;
    IShellFolder* desktop = nullptr;
    HRESULT hr = SHGetDesktopFolder(&desktop);
    if (FAILED(hr)) return hr;
    ULONG eaten = 0;
    LPITEMIDLIST list = nullptr;
    hr = desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(path), &eaten, &list, nullptr);
    desktop->Release();
    // Success without a list is turned into E_FAIL, so a caller that sees success can rely on a
    // list it must free.
    if (SUCCEEDED(hr) && list) *out = list;
    else if (SUCCEEDED(hr)) hr = E_FAIL;
    return hr;
}

HRESULT GetStrRetText(IShellFolder* folder, LPCITEMIDLIST item, DWORD flags, std::wstring& out) {
    out.clear();
    if (!folder) return E_INVALIDARG;
    STRRET ret;
    std::memset(&ret, 0, sizeof ret);
    HRESULT hr = folder->GetDisplayNameOf(item, flags, &ret);
    if (FAILED(hr)) return hr;
    switch (ret.uType) {
    case STRRET_WSTR:
        if (ret.pOleStr) {
            out = ret.pOleStr;
            // The folder allocated the wide text and passes it to the caller, so it is freed once
            // copied.
            IMalloc* m = nullptr;
            if (SUCCEEDED(SHGetMalloc(&m))) {
                m->Free(ret.pOleStr);
                m->Release();
            }
        }
        return S_OK;
    case STRRET_OFFSET: {
        // The text lies inside the first item; never read past that item's bytes.
        size_t bytes = ItemBytes(item);
        // With a 20-byte item, offset 14 leaves at most 6 bytes to scan, and offset 20 already
        // lies outside and fails.
        if (!item || ret.uOffset >= bytes) return E_FAIL;
        const char* text = reinterpret_cast<const char*>(item) + ret.uOffset;
        out = FromAnsi(text, strnlen(text, bytes - ret.uOffset));
        return S_OK;
    }
    case STRRET_CSTR:
        // The bound stops the scan at the end of the fixed buffer when no closing zero is found in
        // it.
        out = FromAnsi(ret.cStr, strnlen(ret.cStr, sizeof ret.cStr));
        return S_OK;
    default:
        return E_FAIL;
    }
}

// Each item starts with its own size, and an item of size 0 ends the list. After the last real
// item this gives the end marker, not NULL: with items of 20 and 30 bytes the steps are offset 20,
// offset 50 (the marker), then NULL. Loops therefore test ItemBytes of the result, which is 0 for
// both.
LPITEMIDLIST NextItemId(LPCITEMIDLIST item) {
    if (!item || item->mkid.cb == 0) return nullptr;
    return (LPITEMIDLIST)((const BYTE*)item + item->mkid.cb);
}

LPITEMIDLIST CopyFirstItemId(LPCITEMIDLIST list, IMalloc* alloc) {
    size_t cb = ItemBytes(list);
    if (cb == 0) return nullptr;
    IMalloc* shell = nullptr;
    if (!alloc) {
        if (FAILED(SHGetMalloc(&shell))) return nullptr;
        alloc = shell;
    }
    BYTE* copy = static_cast<BYTE*>(alloc->Alloc(ULONG(cb + 2)));
    if (copy) {
        std::memcpy(copy, list, cb);
        // The zero size makes the copy a complete list of its own, which folder calls can take as
        // a single item.
        copy[cb] = copy[cb + 1] = 0;
    }
    // Only the allocator's interface is released; the copy stays valid and is freed by the caller
    // with CoTaskMemFree.
    if (shell) shell->Release();
    return (LPITEMIDLIST)copy;
}

HRESULT GetParentFolderAndItem(const wchar_t* path, IShellFolder** folder, LPITEMIDLIST* item, IMalloc* alloc) {
    if (!folder || !item) return E_POINTER;
    *folder = nullptr;
    *item = nullptr;
    if (!path) return E_INVALIDARG;
    IMalloc* shell = nullptr;
    if (!alloc) {
        HRESULT hr = SHGetMalloc(&shell);
        if (FAILED(hr)) return hr;
        alloc = shell;
    }
    IShellFolder* current = nullptr;
    HRESULT hr = SHGetDesktopFolder(&current);
    LPITEMIDLIST list = nullptr;
    if (SUCCEEDED(hr)) hr = ParseShellPath(path, &list);
    if (SUCCEEDED(hr) && ItemBytes(list) == 0) hr = E_INVALIDARG;  // the desktop itself has no parent
    LPCITEMIDLIST at = list;
    // Looks one item ahead and so stops on the last one. A path of three items binds the first two
    // and leaves at on the third; with a single item the loop does not run and the desktop is the
    // parent.
    while (SUCCEEDED(hr) && ItemBytes(NextItemId(at)) != 0) {
        LPITEMIDLIST one = CopyFirstItemId(at, alloc);
        if (!one) { hr = E_OUTOFMEMORY; break; }
        IShellFolder* sub = nullptr;
        hr = current->BindToObject(one, nullptr, IID_IShellFolder, (void**)&sub);
        alloc->Free(one);
        if (FAILED(hr)) break;
        // The old folder is let go only after its child is bound. If the binding fails, current
        // still holds the old one and is released after the loop.
        current->Release();
        current = sub;
        at = NextItemId(at);
    }
    if (SUCCEEDED(hr)) {
        *item = CopyFirstItemId(at, alloc);
        if (!*item) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        *folder = current;
        // The reference now belongs to the caller; clearing current keeps the release below from
        // taking it back. On failure both outputs stay NULL.
        current = nullptr;
    }
    if (current) current->Release();
    // The parsed list came from the shell's allocator, whatever allocator the caller gave.
    if (list) CoTaskMemFree(list);
    if (shell) shell->Release();
    return hr;
}

HRESULT InvokeShellVerb(HWND window, const wchar_t* path, const wchar_t* verb, const wchar_t* parameters) {
    if (!path || !verb || !*verb) return E_INVALIDARG;
    IShellFolder* folder = nullptr;
    LPITEMIDLIST item = nullptr;
    HRESULT hr = GetParentFolderAndItem(path, &folder, &item, nullptr);
    if (FAILED(hr)) return hr;
    IContextMenu* menu = nullptr;
    LPCITEMIDLIST items[1] = {item};
    hr = folder->GetUIObjectOf(window, 1, items, IID_IContextMenu, nullptr, (void**)&menu);
    if (SUCCEEDED(hr)) {
        // The command record only points at these strings, so they must live until InvokeCommand
        // returns.
        std::string verbA = ToAnsi(verb), paramsA = ToAnsi(parameters);
        CMINVOKECOMMANDINFO info;
        std::memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.fMask = 0;
        info.hwnd = window;
        info.lpVerb = verbA.c_str();
        // Missing parameters stay NULL instead of becoming an empty text.
        info.lpParameters = parameters ? paramsA.c_str() : nullptr;
        info.lpDirectory = nullptr;
        info.nShow = SW_SHOWNORMAL;
        hr = menu->InvokeCommand(&info);
        menu->Release();
    }
    folder->Release();
    CoTaskMemFree(item);
    return hr;
}

HRESULT ShowShellProperties(HWND window, const wchar_t* path, const wchar_t* parameters) {
    return InvokeShellVerb(window, path, L"Properties", parameters);
}

HRESULT GetSpecialFolderPath(HWND window, int csidl, std::wstring& out) {
    out.clear();
    LPITEMIDLIST list = nullptr;
    HRESULT hr = SHGetSpecialFolderLocation(window, csidl, &list);
    if (FAILED(hr)) return hr;
    wchar_t path[MAX_PATH] = {0};
    // Virtual folders such as the Control Panel have an item list but no path, so they fail here
    // and not in the call above. The list is freed either way.
    hr = SHGetPathFromIDListW(list, path) ? S_OK : E_FAIL;
    if (SUCCEEDED(hr)) out = path;
    CoTaskMemFree(list);
    return hr;
}

HRESULT GetShellDisplayName(const wchar_t* path, std::wstring& out) {
    out.clear();
    if (DisplayNameFromDesktop()) {
        LPITEMIDLIST list = nullptr;
        HRESULT hr = ParseShellPath(path, &list);
        if (FAILED(hr)) return hr;
        IShellFolder* desktop = nullptr;
        hr = SHGetDesktopFolder(&desktop);
        if (SUCCEEDED(hr)) {
            hr = GetStrRetText(desktop, list, SHGDN_NORMAL, out);
            desktop->Release();
        }
        CoTaskMemFree(list);
        return hr;
    }
    IShellFolder* folder = nullptr;
    LPITEMIDLIST item = nullptr;
    HRESULT hr = GetParentFolderAndItem(path, &folder, &item, nullptr);
    if (FAILED(hr)) return hr;
    // The item is relative to this parent folder, so it must not be used with another one.
    hr = GetStrRetText(folder, item, SHGDN_NORMAL, out);
    folder->Release();
    CoTaskMemFree(item);
    return hr;
}

int IsShellFolderItem(const wchar_t* path) {
    if (!path) return 0;
    IShellFolder* folder = nullptr;
    LPITEMIDLIST item = nullptr;
    if (FAILED(GetParentFolderAndItem(path, &folder, &item, nullptr))) return 0;
    // The mask works both ways: it names the attributes asked for and comes back with those the
    // item has.
    SFGAOF attrs = SFGAO_FOLDER;
    LPCITEMIDLIST items[1] = {item};
    HRESULT hr = folder->GetAttributesOf(1, items, &attrs);
    folder->Release();
    CoTaskMemFree(item);
    if (FAILED(hr) || !(attrs & SFGAO_FOLDER)) return 0;
    size_t n = wcslen(path);
    // The length test keeps path + n - 4 inside the text and leaves a bare ".zip" out.
    if (kZipFileIsNeverFolderItem && n > 4 && lstrcmpiW(path + n - 4, L".zip") == 0) {
        // The shell can present an archive as a folder, so the file system decides: a real
        // directory named a.zip still counts as a folder, an archive file does not.
        DWORD a = GetFileAttributesW(path);
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    }
    return 1;
}

HRESULT FindChildItem(IShellFolder* folder, const wchar_t* parsingName, LPITEMIDLIST* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!folder || !parsingName) return E_INVALIDARG;
    IEnumIDList* children = nullptr;
    HRESULT hr = folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &children);
    if (FAILED(hr)) return hr;
    if (!children) return E_FAIL;
    LPITEMIDLIST child = nullptr;
    ULONG got = 0;
    // Stays the answer when the children run out without a match.
    hr = E_FAIL;
    while (children->Next(1, &child, &got) == S_OK && got == 1) {
        SFGAOF attrs = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
        LPCITEMIDLIST one[1] = {child};
        std::wstring name;
        // The attributes are tested first, so names are fetched only for children that are folders
        // or have subfolders. The name comparison is case-sensitive.
        if (SUCCEEDED(folder->GetAttributesOf(1, one, &attrs)) && (attrs & (SFGAO_FOLDER | SFGAO_HASSUBFOLDER)) &&
            SUCCEEDED(GetStrRetText(folder, child, SHGDN_FORPARSING, name)) && name == parsingName) {
            *out = child;
            // The list now belongs to the caller; the break skips the free below, which is for
            // children that did not match.
            hr = S_OK;
            break;
        }
        CoTaskMemFree(child);
        child = nullptr;
    }
    children->Release();
    return hr;
}

HRESULT BindToChildFolder(IShellFolder* folder, const wchar_t* parsingName, IShellFolder** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    LPITEMIDLIST child = nullptr;
    // Null arguments are refused inside FindChildItem, so folder can be used once this has
    // succeeded.
    HRESULT hr = FindChildItem(folder, parsingName, &child);
    if (FAILED(hr)) return hr;
    hr = folder->BindToObject(child, nullptr, IID_IShellFolder, (void**)out);
    CoTaskMemFree(child);
    return hr;
}
