// File-system helpers: tree delete and copy, existence and writability, drive kind, free space.
#include "FileSystemHelpers.h"
#include "PathNames.h"
#include <cwchar>

namespace {

// Deletes and copies folder trees by recursion and answers questions about paths and volumes. The
// exported functions check their arguments, take off a trailing backslash and hand std::wstring
// paths to the recursive workers, which check each longer path they build against this limit:
// MAX_PATH counts the terminator, so 259 characters remain. Deleting goes on past a failure and
// reports it at the end, while copying stops at the first error. The volume queries cut a path
// down to its root first, and the root arrives without its backslash, so they add it again.
const size_t kMaxPathChars = MAX_PATH - 1;

bool IsUnc(const std::wstring& p) { return IsUncPath(p.c_str()) != 0; }

// Gives "C:" or "\\server\share" without a closing backslash, and an empty text for a path that
// has no root.
std::wstring RootOf(const std::wstring& p) {
    std::wstring root;
    GetPathRoot(p.c_str(), root);
    return root;
}

// One trailing backslash removed, unless the path is a root with its backslash.
std::wstring WithoutTrailingBackslash(std::wstring p) {
    if (!p.empty() && p.back() == L'\\') {
        std::wstring root = RootOf(p);
        // For "C:\" the root "C:" is one character shorter than the path, so the backslash stays;
        // "C:\dir\" becomes "C:\dir". The backslash of a drive root matters, because "C:" alone
        // means the current folder of that drive.
        if (!(root.size() + 1 == p.size() && p.compare(0, root.size(), root) == 0 && !root.empty()))
            p.pop_back();
    }
    return p;
}

// A root keeps its backslash, so "C:\" and "a" must give "C:\a" without a second one.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L'\\' + name;
}

// Matches exactly "." and ".."; names such as ".a" or "..." are ordinary entries. A tree walk that
// did not skip these two would enter the same folder or its parent again.
bool IsDots(const wchar_t* n) { return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)); }

std::wstring NameOf(const std::wstring& p) {
    std::wstring name;
    GetPathFileName(p.c_str(), name);
    return name;
}

// The absolute long form of an existing path ("." and ".." resolved, short names expanded), so
// that two spellings of one folder compare equal.
std::wstring FullPath(const std::wstring& p) {
    wchar_t buf[MAX_PATH * 2], longForm[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(p.c_str(), MAX_PATH * 2, buf, nullptr);
    // When the buffer is too small the call returns the size it needs, so a value at or above the
    // buffer size is a failure too; the path is then used as given.
    if (n == 0 || n >= MAX_PATH * 2) return p;
    n = GetLongPathNameW(buf, longForm, MAX_PATH * 2);
    // GetLongPathNameW fails for a path that does not exist, for instance a target still to be
    // made; the absolute form in buf serves then.
    return WithoutTrailingBackslash(n && n < MAX_PATH * 2 ? longForm : buf);
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    // The lengths are compared first because CompareStringW can call texts of different length
    // equal when they hold characters it ignores.
    return a.size() == b.size() && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), int(a.size()), b.c_str(), int(b.size())) == CSTR_EQUAL;
}

// True when inner is the folder outer itself or lies below it.
bool IsInside(const std::wstring& inner, const std::wstring& outer) {
    if (SameText(inner, outer)) return true;
    // The closing backslash keeps siblings apart: "C:\abc" is not inside "C:\a", since its first
    // five characters "C:\ab" differ from "C:\a\".
    std::wstring prefix = outer.empty() || outer.back() == L'\\' ? outer : outer + L'\\';
    return inner.size() > prefix.size() && SameText(inner.substr(0, prefix.size()), prefix);
}

// Works depth first: the entries go before the folder that holds them. One failure sets the result
// to 0 for good, yet the walk continues and removes what it can.
int DeleteTree(const std::wstring& folder) {
    int result = 1;
    std::wstring pattern = Join(folder, L"*.*");
    WIN32_FIND_DATAW fd;
    // A pattern over the limit is not searched; RemoveDirectoryW below then decides, and it fails
    // for a folder that still has entries.
    HANDLE h = pattern.size() <= kMaxPathChars ? FindFirstFileW(pattern.c_str(), &fd) : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // In a do-while loop continue jumps to the condition, so FindNextFileW still moves on
            // to the next entry.
            if (IsDots(fd.cFileName)) continue;
            std::wstring entry = Join(folder, fd.cFileName);
            if (entry.size() > kMaxPathChars) { result = 0; continue; }
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    // A junction or a folder link: remove the link, never what it points at.
                    SetFileAttributesW(entry.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
                    if (!RemoveDirectoryW(entry.c_str())) result = 0;
                } else if (!DeleteTree(entry)) {
                    result = 0;
                }
            } else {
                // DeleteFileW refuses a read-only file, so that attribute is cleared first and the
                // others are kept.
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(entry.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
                if (!DeleteFileW(entry.c_str())) result = 0;
            }
        } while (FindNextFileW(h, &fd));
        // The search holds the folder open, so it must be closed before the folder can be removed.
        FindClose(h);
    }
    if (!RemoveDirectoryW(folder.c_str())) result = 0;
    return result;
}

// Copies source under its own name into target and calls itself for subfolders. Returns 0 or the
// first Win32 error; what was copied before the error stays.
DWORD CopyOne(const std::wstring& source, const std::wstring& target) {
    DWORD attrs = GetFileAttributesW(source.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return 0;
    // The name of a drive root is empty, so copying "D:\" puts its contents straight into the
    // target.
    std::wstring dest = Join(target, NameOf(source));
    if (dest.size() > kMaxPathChars) return ERROR_FILENAME_EXCED_RANGE;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return CopyFileW(source.c_str(), dest.c_str(), FALSE) ? 0 : GetLastError();

    // A folder already there is kept and merged into.
    if (GetFileAttributesW(dest.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(dest.c_str(), nullptr))
        return GetLastError();
    std::wstring pattern = Join(source, L"*.*");
    if (pattern.size() > kMaxPathChars) return ERROR_FILENAME_EXCED_RANGE;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD err = 0;
    do {
        if (IsDots(fd.cFileName)) continue;
        std::wstring entry = Join(source, fd.cFileName);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // not followed out of the tree
            // The parent's dest is passed, not the joined path, because CopyOne appends the folder
            // name itself.
            err = entry.size() > kMaxPathChars ? ERROR_FILENAME_EXCED_RANGE : CopyOne(entry, dest);
        } else {
            std::wstring to = Join(dest, fd.cFileName);
            // Both sides are checked, as a deeper target can pass the limit while the source still
            // fits.
            if (entry.size() > kMaxPathChars || to.size() > kMaxPathChars)
                err = ERROR_FILENAME_EXCED_RANGE;
            else if (!CopyFileW(entry.c_str(), to.c_str(), FALSE))
                err = GetLastError();
        }
    } while (!err && FindNextFileW(h, &fd));
    FindClose(h);
    return err;
}

} // namespace

int DeleteFolderTree(const wchar_t* folder) {
    // wcsnlen looks at no more than 260 characters, enough to tell that a text is too long.
    if (!folder || !*folder || wcsnlen(folder, MAX_PATH) > kMaxPathChars) return 0;
    std::wstring f = WithoutTrailingBackslash(folder);
    DWORD attrs = GetFileAttributesW(f.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return RemoveDirectoryW(f.c_str()) ? 1 : 0;  // the folder itself is a link: only the link goes
    // A path that names a plain file ends here too: nothing can be listed below it and
    // RemoveDirectoryW refuses it, so the file stays and the answer is 0.
    return DeleteTree(f);
}

DWORD CopyTree(const wchar_t* source, const wchar_t* targetFolder) {
    if (!source || !targetFolder || !*source || !*targetFolder) return ERROR_INVALID_PARAMETER;
    if (wcsnlen(source, MAX_PATH) > kMaxPathChars || wcsnlen(targetFolder, MAX_PATH) > kMaxPathChars)
        return ERROR_FILENAME_EXCED_RANGE;
    std::wstring src = WithoutTrailingBackslash(source);
    std::wstring dst = WithoutTrailingBackslash(targetFolder);
    DWORD attrs = GetFileAttributesW(src.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return 0;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        // Both paths are made absolute first, otherwise a relative or short spelling would hide
        // that they overlap.
        std::wstring fullSrc = FullPath(src), fullDst = FullPath(dst);
        // The first test stops a copy that would keep finding its own output. The second stops a
        // copy onto itself: "C:\a\b" into "C:\a" would have "C:\a\b" as its destination.
        if (IsInside(fullDst, fullSrc) || SameText(Join(fullDst, NameOf(fullSrc)), fullSrc))
            return ERROR_INVALID_PARAMETER;
    }
    return CopyOne(src, dst);
}

int PathExists(const wchar_t* path) {
    if (!path || !*path) return 0;
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return 1;
    // The error code must be read before any other system call can replace it.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:  // a name that cannot exist is not there either
        return 0;
    default:
        return 1;
    }
}

// Tests by trying: it writes the present attributes back to an entry, or makes and deletes a file
// in a root where no entry was found.
int IsReadOnlyLocation(const wchar_t* path) {
    if (!path || !*path || wcsnlen(path, MAX_PATH) > kMaxPathChars) return 0;
    std::wstring p = path;
    std::wstring root = RootOf(p);
    std::wstring bare = p.back() == L'\\' ? p.substr(0, p.size() - 1) : p;
    std::wstring probe = p;
    // Both "C:" and "C:\" count as the root. A root is tested through something inside it, not by
    // its own attributes.
    if (!root.empty() && SameText(bare, root)) {
        std::wstring rootDir = root + L'\\';
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((rootDir + L"*.*").c_str(), &fd);
        bool found = false;
        if (h != INVALID_HANDLE_VALUE) {
            do {
                // The break leaves fd holding this entry, whose name is used after the search is
                // closed.
                if (!IsDots(fd.cFileName)) { found = true; break; }
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        if (found) {
            probe = rootDir + fd.cFileName;
        } else {
            std::wstring test = rootDir + L"Tolvar.abc";
            HANDLE f = CreateFileW(test.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            // Any failure to create the test file counts as not writable.
            if (f == INVALID_HANDLE_VALUE) return 1;
            CloseHandle(f);
            DeleteFileW(test.c_str());
            return 0;
        }
    }
    if (!probe.empty() && probe.back() == L'\\') probe.pop_back();
    DWORD attrs = GetFileAttributesW(probe.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return 0;
    // Writing the same value changes nothing but still needs write access. A file that merely
    // carries the read-only attribute therefore answers 0 where its attributes can be set.
    return SetFileAttributesW(probe.c_str(), attrs) ? 0 : 1;
}

UINT GetPathDriveType(const wchar_t* path) {
    if (!path) return DRIVE_UNKNOWN;
    std::wstring p = path;
    if (IsUnc(p)) return DRIVE_REMOTE;
    // "C:\x\y" asks about "C:\"; a path without a root asks about "\", the root of the current
    // drive.
    return GetDriveTypeW((RootOf(p) + L'\\').c_str());
}

bool IsRemotePath(const wchar_t* path) {
    return path && GetPathDriveType(path) == DRIVE_REMOTE;
}

#ifndef QIV_COMPAT
bool GetFreeDiskSpace(const wchar_t* folder, ULONGLONG* freeBytes) {
    if (!folder || !*folder || !freeBytes) return false;
    // A local receives the number, so the caller's variable is untouched when the query fails.
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(folder, &avail, nullptr, nullptr)) return false;
    *freeBytes = avail.QuadPart;
    return true;
}
#else
namespace {
using FreeSpaceExFn = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// The extended query, where the system has it: Windows NT, and Windows 9x from build 1001 on
// (Windows 95 OSR2); NULL elsewhere, and where kernel32 does not export it.
FreeSpaceExFn ExtendedFreeSpaceQuery() {
    OSVERSIONINFOW v = {};
    // GetVersionExW fails unless the size is filled in beforehand.
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExW(&v)) return nullptr;
    // On Windows 9x the high word of dwBuildNumber carries version numbers, so only the low word
    // is compared.
    const bool has = v.dwPlatformId == VER_PLATFORM_WIN32_NT ||
                     (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && LOWORD(v.dwBuildNumber) > 1000);
    if (!has) return nullptr;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // The function is looked up at run time, because a direct import would keep the program from
    // loading where kernel32 lacks it.
    return kernel ? reinterpret_cast<FreeSpaceExFn>(GetProcAddress(kernel, "GetDiskFreeSpaceExW")) : nullptr;
}

// 5 GB (5368709120) gives 0xFFFFFFFF; a plain cast would give 1073741824, which is 1 GB.
DWORD SaturatedCount(ULONGLONG bytes) { return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(bytes); }
} // namespace

DWORD GetFreeDiskSpace(const wchar_t* folder) {
    if (!folder || !*folder) return kFreeSpaceUnknown;
    if (FreeSpaceExFn ex = ExtendedFreeSpaceQuery()) {
        ULARGE_INTEGER avail;
        return ex(folder, &avail, nullptr, nullptr) ? SaturatedCount(avail.QuadPart) : kFreeSpaceUnknown;
    }
    // The classic query, which the first Windows 95 answers for a root only.
    const std::wstring root = RootOf(folder);
    const std::wstring probe = root.empty() ? std::wstring(folder) : root + L'\\';
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(probe.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return kFreeSpaceUnknown;
    // Widening the first factor makes the whole product 64-bit: 2000000 clusters of 8 sectors of
    // 512 bytes are 8192000000 bytes, more than a DWORD holds.
    return SaturatedCount(ULONGLONG(freeClusters) * sectorsPerCluster * bytesPerSector);
}
#endif

bool IsIfsVolume(std::wstring path) {
    // GetVolumeInformationW wants a root with its trailing backslash, for a share as well as for a
    // drive.
    std::wstring rootDir = RootOf(path) + L'\\';
    wchar_t fs[MAX_PATH + 1] = {0};
    if (!GetVolumeInformationW(rootDir.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) return false;
    return lstrcmpiW(fs, L"iFS") == 0;
}
