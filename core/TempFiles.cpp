#include "core/TempFiles.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/LinkContext.h"
#include "QivFolders.h"
#include <errno.h>
#include <io.h>
#include <direct.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

// Shared by both name makers: raised before each try, 1 to 9999, so the first name is 0002.
uint32_t g_counter = 1;
wchar_t g_tempName[kTempNameChars];      // CreateTempFile without keep
wchar_t g_probeName[kTempNameChars];     // MakeTempFileName

// Of all the attempts to create a name that probing reported free, at most this many may fail
// because the name was taken meanwhile.
constexpr int kMaxTakenFailures = 1000;

enum class ExtCheck { Ok, Bad };

// NULL stands for ".TMP". An extension must be a readable text, empty or starting with ".", and
// may not name a folder or anything else than a file name's end.
ExtCheck CheckExtension(const wchar_t*& extension)
{
    if (!extension) {
        extension = L".TMP";
        return ExtCheck::Ok;
    }
    if (!IsReadableString(extension))
        return ExtCheck::Bad;
    if (!*extension)
        return ExtCheck::Ok;
    if (*extension != L'.')
        return ExtCheck::Bad;
    for (const wchar_t* p = extension; *p; ++p)
        if (*p < 32 || wcschr(L"\\/:*?\"<>|", *p))
            return ExtCheck::Bad;
    return ExtCheck::Ok;
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The temporary folder with a final backslash into `folder` (kTempNameChars characters).
bool TempFolder(wchar_t* folder)
{
    if (Utils_GetShortTempPath(folder, kTempNameChars) && AppendBackslash(folder, kTempNameChars))
        return true;
    UINT n = GetWindowsDirectoryW(folder, kTempNameChars);
    if (n == 0 || n >= kTempNameChars)
        wcscpy(folder, L"c:\\");
    if (!AppendBackslash(folder, kTempNameChars) || wcslen(folder) + 4 >= kTempNameChars)
        return false;
    wcscat(folder, L"TEMP");
    if (!Exists(folder))
        _wmkdir(folder);
    return AppendBackslash(folder, kTempNameChars);
}

enum class Made { Ok, BadExtension, Failed };

// Steps common to both name makers: check the extension, find the folder, then try the numbers
// until a new empty file could be created (closed again) under the name in `buffer`. Every
// number is tried at most once, so the search always ends.
Made MakeNewFile(const wchar_t* extension, wchar_t* buffer)
{
    if (CheckExtension(extension) != ExtCheck::Ok)
        return Made::BadExtension;
    wchar_t folder[kTempNameChars];
    if (!TempFolder(folder))
        return Made::Failed;
    size_t folderLen = wcslen(folder);
    if (folderLen + 8 + wcslen(extension) >= kTempNameChars)
        return Made::BadExtension;   // the name would not fit any buffer of a path

    int taken = 0;
    for (uint32_t tries = 0; tries < kTempNameNumbers; ++tries) {
        g_counter = g_counter >= kTempNameNumbers ? 1 : g_counter + 1;
        swprintf(buffer, kTempNameChars, L"%ls~qiv%04u%ls", folder, static_cast<unsigned>(g_counter), extension);
        errno = 0;
        if (_waccess(buffer, 0) == 0 || errno != ENOENT)
            continue;   // there already, or the name cannot be probed
        HANDLE h = CreateFileW(buffer, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return Made::Ok;
        }
        DWORD err = GetLastError();
        bool nameTaken = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
                         err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
        if (!nameTaken || ++taken > kMaxTakenFailures)
            break;
    }
    buffer[0] = 0;
    return Made::Failed;
}

// Reports the outcome of MakeNewFile; true when a file was made.
bool Report(Made made)
{
    if (made == Made::BadExtension)
        ReportLinkError(MSG_BadArgument);
    else if (made == Made::Failed)
        ReportLinkError(MSG_NoTempFileName);
    return made == Made::Ok;
}

} // namespace

bool AppendBackslash(wchar_t* path, size_t chars)
{
    size_t n = wcslen(path);
    if (n > 0 && path[n - 1] == L'\\')
        return true;
    if (n + 1 >= chars)
        return false;
    path[n] = L'\\';
    path[n + 1] = 0;
    return true;
}

extern "C" const wchar_t* __cdecl CreateTempFile(const wchar_t* extension, uint32_t keep)
{
    LinkItem* item = GetCurrentLinkItem();
    if (CheckExtension(extension) != ExtCheck::Ok) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    // A kept file needs an item to keep it: without one nothing is made.
    if (keep && !item)
        return nullptr;
    if (!Report(MakeNewFile(extension, g_tempName)))
        return nullptr;
    if (!keep) {
        DeleteFileW(g_tempName);
        return g_tempName;
    }
    size_t len = wcslen(g_tempName);
    auto* node = static_cast<TempFileNode*>(malloc(sizeof(TempFileNode) + len * sizeof(wchar_t)));
    if (!node) {
        DeleteFileW(g_tempName);   // nobody would ever delete it
        return nullptr;
    }
    memcpy(node->path, g_tempName, (len + 1) * sizeof(wchar_t));
    node->next = item->tempFiles;
    item->tempFiles = node;
    return node->path;
}

extern "C" const wchar_t* __cdecl CreateKeptTempFile() { return CreateTempFile(nullptr, 1); }

extern "C" void __cdecl DeleteItemTempFiles()
{
    if (LinkItem* item = GetCurrentLinkItem())
        DeleteTempFileList(item);
}

const wchar_t* MakeTempFileName(const wchar_t* extension)
{
    if (!Report(MakeNewFile(extension, g_probeName)))
        return nullptr;
    DeleteFileW(g_probeName);
    return g_probeName;
}

void DeleteTempFileList(LinkItem* item)
{
    if (!item)
        return;
    while (TempFileNode* node = item->tempFiles) {
        item->tempFiles = node->next;
        DeleteFileW(node->path);
        free(node);
    }
}

} // namespace qiv
