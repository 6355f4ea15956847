// The Windows 9x services: the free share of a system resource through the 16-bit companion, and
// the shortcut functions with their choice between the ANSI and the wide shell-link interface.
#include "compat/Win9xServices.h"
#include "compat/QivUtil.h"
#include "links/bridge16/Companion16.h"
#include "PathNames.h"
#include "ShellHelpers.h"
#include <shlobj.h>
#include <shobjidl.h>
#include <string.h>
#include <wchar.h>

// Asks the 16-bit companion for a resource figure, and creates or resolves shortcuts by one of two
// routes. The two ForSystem functions check their arguments, query the Windows version afresh on
// each call, and pass the work either to the wide helpers or to the IShellLinkA functions below.
// On the ANSI route a path is accepted only if it fits whole in 260 bytes, and text goes back to
// UTF-16 where IPersistFile or the file name helpers need it. No state is kept between calls.
static_assert(sizeof(OSVERSIONINFOEXW) == 284 && sizeof(OSVERSIONINFOW) == 276, "version records");

extern "C" DWORD WINAPI GetWin95FreeSystemResources(DWORD type)
{
    if (!Utils_IsWin95Family() || !qiv::IsCompanionConnected())
        return 0;
    // Only the low byte goes over, so 0x0102 is sent as 2; the other nine arguments are zero.
    const uint32_t args[10] = {type & 0xFF};
    return qiv::CallCompanion(qiv::Comp16_FreeSystemResources, args);
}

namespace qiv {

namespace {

constexpr int kAnsiPathBytes = MAX_PATH;   // 260, the terminator included

// The text in the ANSI code page, held whole with its terminator in the buffer. False when it does
// not fit, or when the code page cannot carry it (a character replaced or approximated would name
// another file).
bool ToAnsiPath(const wchar_t* text, char (&out)[kAnsiPathBytes])
{
    memset(out, 0, sizeof out);
    if (!text)
        return false;
    // The length -1 makes the count include the terminator: 259 single-byte characters just fit,
    // 260 need 261 bytes and give 0.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, kAnsiPathBytes, nullptr, nullptr);
    if (n <= 0 || out[n - 1] != '\0') {
        memset(out, 0, sizeof out);
        return false;
    }
    wchar_t back[kAnsiPathBytes];
    const int m = MultiByteToWideChar(CP_ACP, 0, out, -1, back, kAnsiPathBytes);
    // The conversion can succeed with a substituted character, so only the trip back shows the
    // loss: a letter that became '?' no longer equals the original.
    if (m <= 0 || wcscmp(back, text) != 0) {
        memset(out, 0, sizeof out);
        return false;
    }
    return true;
}

// ANSI text (terminated within its 260 bytes) back to UTF-16 in 260 characters.
bool FromAnsiPath(const char* text, wchar_t (&out)[MAX_PATH])
{
    out[0] = 0;
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, out, MAX_PATH);
    if (n <= 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

// The scan stops after 260 bytes, so a buffer without a terminator is not read past that point:
// length 259 passes, 260 is refused.
bool HoldsAnsiPath(const char* text)
{
    return text && *text && strnlen(text, kAnsiPathBytes) < static_cast<size_t>(kAnsiPathBytes);
}

} // namespace

ShellLinkPlatform ChooseShellLinkPlatform()
{
    OSVERSIONINFOEXW ex;
    memset(&ex, 0, sizeof ex);
    // The size field tells the system which record it was given. The extended one begins with the
    // same fields as the plain one, so a single buffer serves both queries.
    ex.dwOSVersionInfoSize = sizeof ex;
    OSVERSIONINFOW* info = reinterpret_cast<OSVERSIONINFOW*>(&ex);
    if (!GetVersionExW(info)) {
        memset(&ex, 0, sizeof ex);
        info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        if (!GetVersionExW(info))
            return ShellLinkNoVersion;
    }
    // The first character is tested before the second, so an empty service text is not read past
    // its terminator.
    const bool secondEdition98 = info->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && info->dwMajorVersion == 4 &&
                                 info->dwMinorVersion == 10 && info->szCSDVersion[0] && info->szCSDVersion[1] == L'A';
    return secondEdition98 ? ShellLinkAnsi : ShellLinkWide;
}

HRESULT CreateShellLinkForSystem(const wchar_t* target, const wchar_t* shortcut)
{
    if (!target || !*target || !shortcut || !*shortcut)
        return E_INVALIDARG;
    switch (ChooseShellLinkPlatform()) {
    case ShellLinkNoVersion:
        return E_FAIL;
    case ShellLinkWide:
        return CreateShellLink(target, shortcut);
    case ShellLinkAnsi:
        break;
    }
    char ansiTarget[kAnsiPathBytes], ansiShortcut[kAnsiPathBytes];
    // Both paths are converted before any COM call, so a path that does not survive leaves no
    // shortcut written.
    if (!ToAnsiPath(target, ansiTarget) || !ToAnsiPath(shortcut, ansiShortcut))
        return E_INVALIDARG;
    return CreateShellLinkAnsi(ansiTarget, ansiShortcut);
}

std::wstring ResolveShellLinkForSystem(const wchar_t* shortcut, BOOL foldersToo)
{
    if (!shortcut || !*shortcut)
        return std::wstring();
    switch (ChooseShellLinkPlatform()) {
    case ShellLinkNoVersion:
        return std::wstring();
    case ShellLinkWide:
        return ResolveShellLink(shortcut, foldersToo);
    case ShellLinkAnsi:
        break;
    }
    // The shortcut's own path stays wide here, since IPersistFile loads by a wide name; only the
    // target is read as ANSI.
    return ResolveShellLinkAnsi(shortcut, foldersToo);
}

HRESULT CreateShellLinkAnsi(const char* target, const char* shortcut)
{
    if (!HoldsAnsiPath(target) || !HoldsAnsiPath(shortcut))
        return E_INVALIDARG;
    // The description: the target's file name without extension, or the whole target.
    wchar_t wideTarget[MAX_PATH], wideShortcut[MAX_PATH];
    if (!FromAnsiPath(target, wideTarget) || !FromAnsiPath(shortcut, wideShortcut))
        return E_INVALIDARG;
    std::wstring name;
    GetPathFileName(wideTarget, name);
    StripExtension(name);
    char description[kAnsiPathBytes];
    if (!ToAnsiPath(name.empty() ? wideTarget : name.c_str(), description))
        return E_INVALIDARG;

    IShellLinkA* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr))
        return hr;
    IPersistFile* file = nullptr;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    // Each step runs only if the one before succeeded, so hr keeps the first failure and nothing
    // is saved from a half-filled link. Both interfaces are released either way.
    if (SUCCEEDED(hr)) {
        hr = link->SetPath(target);
        if (SUCCEEDED(hr))
            hr = link->SetDescription(description);
        if (SUCCEEDED(hr))
            hr = file->Save(wideShortcut, TRUE);
        file->Release();
    }
    link->Release();
    return hr;
}

std::wstring ResolveShellLinkAnsi(const wchar_t* shortcut, BOOL foldersToo)
{
    std::wstring result;
    // The limit of 259 characters is what makes the unbounded copy into path fit.
    if (!shortcut || !*shortcut || wcsnlen(shortcut, MAX_PATH) >= MAX_PATH)
        return result;
    wchar_t path[MAX_PATH];
    wcscpy(path, shortcut);
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return result;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        char target[kAnsiPathBytes] = {};
        WIN32_FIND_DATAA found;
        memset(&found, 0, sizeof found);
        wchar_t wide[MAX_PATH];
        // The order matters: the link must be loaded before it can be resolved, and resolved
        // before its path is read. GetPath is compared with S_OK because S_FALSE, its answer when
        // there is no path, would pass SUCCEEDED.
        if (SUCCEEDED(file->Load(path, STGM_READ)) && SUCCEEDED(link->Resolve(nullptr, SLR_NO_UI)) &&
            link->GetPath(target, kAnsiPathBytes, &found, 0) == S_OK) {
            target[kAnsiPathBytes - 1] = 0;
            // Only the low byte of foldersToo counts, so 0x100 still refuses a folder; the result
            // then stays empty.
            if (((foldersToo & 0xFF) || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) &&
                FromAnsiPath(target, wide))
                result = wide;
        }
        file->Release();
    }
    link->Release();
    return result;
}

} // namespace qiv
