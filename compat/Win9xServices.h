// The services of the compatibility build that exist for the Windows 9x family: the free share of
// a system resource, asked of the 16-bit companion, and the shortcut functions that use the ANSI
// shell-link interface on Windows 98 Second Edition and the wide-character helpers everywhere
// else. COM must be initialised on the calling thread; the shortcut functions do not initialise it.
#pragma once
#include <windows.h>
#include <string>

extern "C" {
// Export ordinal 11: the companion's answer to code 28 for the low byte of the resource type,
// when the system is of the Windows 9x family and the companion is connected; else 0, and the
// companion is not called.
DWORD WINAPI GetWin95FreeSystemResources(DWORD type);
}

namespace qiv {

// Which shell-link interface the shortcut functions use on this system.
enum ShellLinkPlatform {
    ShellLinkNoVersion = 0,   // neither version query answered
    ShellLinkWide = 1,        // IShellLinkW through CreateShellLink / ResolveShellLink
    ShellLinkAnsi = 2,        // IShellLinkA: Windows 98 Second Edition (4.10, service text "?A...")
};
// GetVersionExW with the extended record, then with the plain one.
ShellLinkPlatform ChooseShellLinkPlatform();

// A shortcut to the target written at the shortcut path: E_FAIL when the system version cannot be
// had; E_INVALIDARG for a missing path, or on the ANSI path for one that does not convert whole
// into 260 bytes of the ANSI code page; otherwise the status of writing the shortcut.
HRESULT CreateShellLinkForSystem(const wchar_t* target, const wchar_t* shortcut);
// The target of the shortcut, or empty; a folder target only when the low byte of foldersToo is
// set. Empty when the system version cannot be had.
std::wstring ResolveShellLinkForSystem(const wchar_t* shortcut, BOOL foldersToo);

// The shortcut written through IShellLinkA; paths in the ANSI code page, each held whole in 260
// bytes with its terminator (E_INVALIDARG otherwise). The description is the target's file name
// without extension, or the whole target when it has no file name.
HRESULT CreateShellLinkAnsi(const char* target, const char* shortcut);
// The target read through IShellLinkA (shortcut at most 259 characters), or empty.
std::wstring ResolveShellLinkAnsi(const wchar_t* shortcut, BOOL foldersToo);

} // namespace qiv
