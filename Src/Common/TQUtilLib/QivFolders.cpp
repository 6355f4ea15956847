// The product's per-user folders and the folder operations built on them.
#include "QivFolders.h"
#include "SystemLibraries.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

// Finds the shell's application-data folders, creates the product's three folder levels below
// them, and builds the temporary, task, spool and list paths on top. The path functions chain:
// each calls the one for its parent folder and adds one more level, so asking for a path also
// creates it. Buffers passed without a size must hold MAX_PATH characters. After FALSE a buffer
// may hold a partly built path and must not be used. The remaining functions make temporary files,
// move files and empty folders.
const wchar_t kMakerFolder[] = L"Corvanta";
const wchar_t kProductFolder[] = L"Tessarine";
const wchar_t kVersionFolder[] = L"11";
const wchar_t kTempFolder[] = L"Temp";

typedef HRESULT(WINAPI* SHGetFolderPathWFn)(HWND, int, HANDLE, DWORD, LPWSTR);

// "shfolder.dll" from the system folder and its SHGetFolderPathW, bound once for the process.
struct ShellFolderBinding {
    // The module is never unloaded, which keeps the function pointer valid for as long as the
    // process runs.
    HMODULE module = nullptr;
    SHGetFolderPathWFn getFolderPath = nullptr;
    ShellFolderBinding() {
        module = LoadSystemLibrary(L"shfolder.dll");
        if (module)
            getFolderPath = reinterpret_cast<SHGetFolderPathWFn>(
                reinterpret_cast<void*>(GetProcAddress(module, "SHGetFolderPathW")));
    }
};

const ShellFolderBinding& Binding() {
    // The constructor runs on the first call only. A failed load is remembered too, and
    // GetShellFolderPath then answers E_FAIL each time.
    static ShellFolderBinding binding;
    return binding;
}

bool IsFolder(const wchar_t* path) {
    DWORD a = GetFileAttributesW(path);
    // The failure value has all bits set, so without the first test a missing path would pass as a
    // folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The three product levels below a base folder, stopping at the first that cannot be made.
BOOL AppendProductLevels(wchar_t* buffer) {
    return AppendAndCreateFolder(buffer, kMakerFolder) && AppendAndCreateFolder(buffer, kProductFolder) &&
           AppendAndCreateFolder(buffer, kVersionFolder);
}

// Copies text into a buffer of `size` characters when it fits with its terminator.
bool CopyIfFits(wchar_t* buffer, size_t size, const std::wstring& text) {
    // The comparison leaves room for the terminator: a buffer of 260 takes at most 259 characters.
    if (text.size() >= size) return false;
    wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

HRESULT GetShellFolderPath(HWND owner, int folderId, HANDLE token, DWORD flags, wchar_t* buffer) {
    if (!buffer) return E_INVALIDARG;
    const ShellFolderBinding& b = Binding();
    if (!b.getFolderPath) return E_FAIL;
    return b.getFolderPath(owner, folderId, token, flags, buffer);
}

// Extends path in place, and the added name stays there even when the folder cannot be made. Only
// the last level is created, so the parent must exist; this is why deeper paths are built one call
// at a time.
BOOL AppendAndCreateFolder(wchar_t* path, const wchar_t* name) {
    if (!path || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!PathAppendW(path, name)) return FALSE;
    if (CreateDirectoryW(path, nullptr)) return TRUE;
    // An existing folder is fine; a file of that name is not.
    return GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(path);
}

BOOL GetProductAppDataFolder(wchar_t* buffer) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The comparison is with S_OK because the shell can answer S_FALSE, a success code, for a
    // folder that does not exist. The create flag asks the shell to make the base folder when it
    // is missing.
    if (GetShellFolderPath(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer) != S_OK) return FALSE;
    return AppendProductLevels(buffer);
}

extern "C" {

BOOL WINAPI Utils_GetTempPath(wchar_t* buffer) {
    return GetProductAppDataFolder(buffer) && AppendAndCreateFolder(buffer, kTempFolder);
}

BOOL WINAPI Utils_GetShortTempPath(wchar_t* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wchar_t temp[MAX_PATH];
    if (!Utils_GetTempPath(temp)) return FALSE;
    DWORD n = GetShortPathNameW(temp, buffer, size);
    // On success n is the length without the terminator; when the buffer is too small it is the
    // needed size with it. A path of 40 characters gives 40 for a size of 41, which passes, but 41
    // for a size of 40, which fails.
    return n != 0 && n < size;
}

BOOL WINAPI Utils_GetLongTempPath(wchar_t* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wchar_t temp[MAX_PATH];
    if (!Utils_GetTempPath(temp)) return FALSE;
    // The conversion looks the path up on disk, so it relies on Utils_GetTempPath having created
    // the folder. The result is tested as in Utils_GetShortTempPath.
    DWORD n = GetLongPathNameW(temp, buffer, size);
    return n != 0 && n < size;
}

BOOL WINAPI Utils_GetTasksPath(wchar_t* buffer) {
    return GetProductAppDataFolder(buffer) && AppendAndCreateFolder(buffer, L"Tasks");
}

BOOL WINAPI Utils_GetCommonAppDataPath(wchar_t* buffer) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // This base is shared by all users of the machine, unlike the per-user one in
    // GetProductAppDataFolder; the same three levels follow.
    if (GetShellFolderPath(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer) != S_OK)
        return FALSE;
    return AppendProductLevels(buffer);
}

// Both buffers are outputs: folder receives the temporary folder and outPath the full name of an
// empty file that now exists. The system's naming is tried first, then a numbered search of our
// own.
BOOL WINAPI Utils_MakeTempFile(const wchar_t* prefix, UINT unique, wchar_t* folder, wchar_t* outPath) {
    if (!folder || !outPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!prefix) prefix = L"";
    if (!Utils_GetTempPath(folder)) return FALSE;

    if (GetTempFileNameW(folder, prefix, unique, outPath)) {
        // With a number of its own the system only forms the name: make the file here, and only
        // when no file of that name is there yet.
        if (unique == 0) return TRUE;
        HANDLE h = CreateFileW(outPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return TRUE;
        }
    }

    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\') base += L'\\';
    // Numbers run from 1 to 65535 and are written as at least four hexadecimal digits: prefix
    // "abc" with n = 26 gives "abc001a.tmp".
    for (UINT n = 1; n <= 0xFFFF; ++n) {
        wchar_t name[MAX_PATH];
        int len = _snwprintf(name, MAX_PATH, L"%s%04x.tmp", prefix, n);
        // A negative length means the name was cut, and a length of exactly MAX_PATH means there
        // was no room for the terminator.
        if (len < 0 || len >= MAX_PATH) return FALSE;
        std::wstring path = base + name;
        if (path.size() >= MAX_PATH) return FALSE;
        wchar_t found[MAX_PATH];
        if (SearchPathW(folder, name, nullptr, MAX_PATH, found, nullptr) != 0) continue;
        // CREATE_NEW makes the check and the creation one step: if another process takes the name
        // after the search above, this call fails and the loop goes on to the next number.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        CloseHandle(h);
        wmemcpy(outPath, path.c_str(), path.size() + 1);
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI Utils_MoveFile(const wchar_t* existingPath, const wchar_t* newPath) {
    if (!existingPath || !newPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // FALSE lets the copy replace an existing file at the new path. The original is deleted only
    // once the copy is complete; if that deletion fails, the answer is FALSE although the new file
    // is there.
    if (!CopyFileW(existingPath, newPath, FALSE)) return FALSE;
    return DeleteFileW(existingPath);
}

namespace {
// Deletes everything below the folder, depth first, but not the folder itself. The path must come
// without a trailing backslash, since one is added here.
void EmptyFolderTree(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return;
    do {
        // These two entries stand for the folder itself and its parent; following them would
        // recurse without end or leave the tree.
        if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
        std::wstring path = folder + L"\\" + fd.cFileName;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or folder link is removed as a link; what it points at is never entered.
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyFolderTree(path);
            // Only an empty folder can be removed, so its contents go first. Results are ignored:
            // a file in use stays, and so do the folders above it, while the rest is still
            // deleted.
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(f, &fd));
    // The search handle must be closed before returning, because an open one would keep the caller
    // from removing this folder.
    FindClose(f);
}
} // namespace

BOOL WINAPI Utils_EmptyFolder(const wchar_t* folder) {
    if (!folder || !*folder || !IsFolder(folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::wstring root = folder;
    while (root.size() > 1 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    EmptyFolderTree(root);
    // TRUE means that the folder existed and was gone through, not that every entry could be
    // deleted.
    return TRUE;
}

BOOL WINAPI Utils_GetSpoolPath(wchar_t* buffer) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A buffer that already holds text is taken as the answer from an earlier call, so the caller
    // must set the first character to 0 before the first use.
    if (buffer[0]) return TRUE;
    if (!Utils_GetCommonAppDataPath(buffer) || !AppendAndCreateFolder(buffer, L"PtdSpool")) return FALSE;
    size_t n = wcslen(buffer);
    if (n == 0 || buffer[n - 1] != L'\\') {
        // The backslash and the terminator need two places, so n may be at most 258.
        if (n + 1 >= MAX_PATH) return FALSE;
        buffer[n] = L'\\';
        buffer[n + 1] = 0;
    }
    return TRUE;
}

BOOL WINAPI Utils_GetPrintListPath(wchar_t* buffer) {
    if (!Utils_GetTempPath(buffer)) return FALSE;
    // The joined text is a separate string, so the buffer can be overwritten with it.
    return CopyIfFits(buffer, MAX_PATH, std::wstring(buffer) + L"\\dudevari.lst");
}

BOOL WINAPI Utils_GetVirtualizedTempPath(wchar_t* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wchar_t cache[MAX_PATH], temp[MAX_PATH];
    if (GetShellFolderPath(nullptr, CSIDL_INTERNET_CACHE, nullptr, 0, cache) != S_OK) return FALSE;
    if (!Utils_GetTempPath(temp)) return FALSE;
    const wchar_t* rest = PathSkipRootW(temp);
    // Only a drive path can be mapped, since the drive letter becomes a folder name of its own.
    if (!rest || !iswalpha(temp[0]) || temp[1] != L':') return FALSE;
    std::wstring path = cache;
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += L"Virtualized\\";
    // The drive's colon is dropped and the rest follows: "C:\Users\a" becomes
    // "Virtualized\C\Users\a" below the cache folder.
    path += temp[0];
    if (*rest) {
        path += L'\\';
        path += rest;
    }
    // Nothing is created here, and the conversion fails for a path that does not exist, so TRUE
    // also tells the caller that the folder is there.
    DWORD n = GetLongPathNameW(path.c_str(), buffer, size);
    return n != 0 && n < size;
}

} // extern "C"
