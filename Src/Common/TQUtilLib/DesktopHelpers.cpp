// Desktop, window, message and menu helpers.
#include "DesktopHelpers.h"
#include <cstdarg>
#include <cwchar>

namespace {

// Wraps small pieces of Windows user-interface work: message boxes, system error texts, wallpaper,
// the Escape key, foreground activation and menus. The message box functions that take ids load
// their strings through LoadText from the module holding this code, then all end in
// MessageBoxKeepFocus. SetDesktopWallpaper has SetWallpaperStyle choose and store the tiling,
// which in turn measures the picture with ReadBitmapFileInfo. The menu functions work directly on
// the caller's menu.
HMODULE ThisModule() {
    HMODULE m = nullptr;
    // Looking the module up by an address inside it finds the DLL when this code is linked into
    // one, where a NULL module name would give the host program. The reference count is unchanged,
    // so the handle must not be freed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &m);
    return m;
}

// A string of this module's resources; false when there is none of that id.
bool LoadText(UINT id, std::wstring& out) {
    const wchar_t* p = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself and returns its
    // length. That text need not end in a terminator, so the copy below goes by length. An empty
    // string has length 0 and counts as missing.
    int n = LoadStringW(ThisModule(), id, reinterpret_cast<LPWSTR>(&p), 0);
    if (n <= 0 || !p) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    out.assign(p, size_t(n));
    return true;
}

// System messages usually end in a line break, which would push ShowSystemError's closing
// parenthesis onto a line of its own.
void TrimLineEnds(std::wstring& s) {
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r')) s.pop_back();
}

} // namespace

int MessageBoxKeepFocus(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, BOOL restore) {
    HWND focus = GetFocus();
    int answer = MessageBoxW(owner, text ? text : L"", caption, style);
    // The box runs its own message loop, during which the remembered window may have been
    // destroyed.
    if (restore && focus && IsWindow(focus)) SetFocus(focus);
    return answer;
}

// Both texts are loaded before any box appears. On a 0 answer caused by a missing text, LoadText
// has set the last error to ERROR_RESOURCE_NAME_NOT_FOUND.
int MessageBoxFromIds(HWND owner, UINT textId, UINT captionId, UINT style, BOOL restore) {
    std::wstring text, caption;
    if (!LoadText(textId, text) || !LoadText(captionId, caption)) return 0;
    return MessageBoxKeepFocus(owner, text.c_str(), caption.c_str(), style, restore);
}

int MessageBoxTextId(HWND owner, UINT textId, const wchar_t* caption, UINT style, BOOL restore) {
    std::wstring text;
    if (!LoadText(textId, text)) return 0;
    return MessageBoxKeepFocus(owner, text.c_str(), caption, style, restore);
}

int MessageBoxCaptionId(HWND owner, const wchar_t* text, UINT captionId, UINT style, BOOL restore) {
    std::wstring caption;
    if (!LoadText(captionId, caption)) return 0;
    return MessageBoxKeepFocus(owner, text, caption.c_str(), style, restore);
}

std::wstring GetSystemErrorText(DWORD code) {
    wchar_t* msg = nullptr;
    std::wstring out;
    // Inserts are ignored because there are no arguments to fill them; a message with %1 keeps it
    // as written. The trailing line break of the system text is kept too.
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&msg), 0, nullptr) && msg) {
        out = msg;
    }
    if (msg) LocalFree(msg);
    return out;
}

// With the lead "Cannot open" and code 5, an English system shows "Cannot open", then "(Access is
// denied.)" on the next line. A code without a message shows the lead alone, without parentheses.
// The caller must pass as many further arguments, of the right types, as the message has inserts.
int ShowSystemError(const wchar_t* lead, DWORD code, ...) {
    std::wstring text = lead ? lead : L"";
    bool hasLead = !text.empty();
    va_list args;
    va_start(args, code);
    wchar_t* msg = nullptr;
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
                       reinterpret_cast<LPWSTR>(&msg), 0, &args) && msg) {
        std::wstring m = msg;
        if (hasLead) text += L"\n(";
        text += m;
        TrimLineEnds(text);
        if (hasLead) text += L")";
    }
    va_end(args);
    if (msg) LocalFree(msg);
    return MessageBoxW(nullptr, text.c_str(), nullptr, MB_TASKMODAL | MB_ICONEXCLAMATION);
}

int ReadBitmapFileInfo(const wchar_t* path, int* width, int* height, int* resolution) {
    // The results are preset before anything can fail, so a caller that ignores the answer still
    // gets 0, 0 and 96. Each of the three pointers may be NULL.
    if (width) *width = 0;
    if (height) *height = 0;
    if (resolution) *resolution = 96;
    if (!path) return 0;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BYTE fileHeader[14];
    BYTE info[40] = {0};
    DWORD got = 0, gotInfo = 0;
    int ok = 0;
    if (ReadFile(h, fileHeader, sizeof fileHeader, &got, nullptr) && got == sizeof fileHeader &&
        ReadFile(h, info, sizeof info, &gotInfo, nullptr)) {
        DWORD headerSize;
        memcpy(&headerSize, info, 4);
        // The old core header is 12 bytes, so a short read is enough for it. It holds no
        // resolution, which therefore stays 96.
        if (headerSize == sizeof(BITMAPCOREHEADER) && gotInfo >= sizeof(BITMAPCOREHEADER)) {
            BITMAPCOREHEADER core;
            memcpy(&core, info, sizeof core);
            if (width) *width = core.bcWidth;
            if (height) *height = core.bcHeight;
            ok = 1;
        } else if (headerSize == sizeof(BITMAPINFOHEADER) && gotInfo == sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER bi;
            memcpy(&bi, info, sizeof bi);
            if (width) *width = bi.biWidth;
            // Top-down bitmaps store a negative height, so -600 is reported as 600. Unsigned
            // subtraction avoids overflow in the negation.
            if (height) *height = bi.biHeight < 0 ? int(0u - ULONG(bi.biHeight)) : bi.biHeight;
            // Pixels per metre become dots per inch: 3780 gives (960120 + 3000) / 10000 = 96, and
            // 11811 gives 300.
            if (resolution && bi.biXPelsPerMeter != 0)
                *resolution = int((LONGLONG(bi.biXPelsPerMeter) * 254 + 3000) / 10000);
            ok = 1;
        }
    }
    CloseHandle(h);
    return ok;
}

void SetWallpaperStyle(const wchar_t* path, int tile, BOOL automatic) {
    if (!path) return;
    if (automatic) {
        // The automatic flag overrides the caller's tile value; a bitmap that cannot be read is
        // not tiled.
        tile = 0;
        int w = 0, h = 0, res = 0;
        if (ReadBitmapFileInfo(path, &w, &h, &res)) {
            // Large means more than half the screen in both directions. On a 1920 x 1080 screen,
            // 1000 x 600 is shown once, while 800 x 600 is tiled because 1600 does not exceed
            // 1920.
            bool large = LONGLONG(w) * 2 > GetSystemMetrics(SM_CXSCREEN) && LONGLONG(h) * 2 > GetSystemMetrics(SM_CYSCREEN);
            tile = large ? 0 : 1;
        }
    }
    wchar_t value[16];
    swprintf(value, 16, L"%d", tile);
    WriteProfileStringW(L"Desktop", L"TileWallPaper", value);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return;
    // The byte count of a REG_SZ value includes the terminator: "1" is stored as 4 bytes.
    RegSetValueExW(key, L"TileWallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD((wcslen(value) + 1) * 2));
    RegSetValueExW(key, L"WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), DWORD((wcslen(path) + 1) * 2));
    RegCloseKey(key);
}

BOOL SetDesktopWallpaper(const wchar_t* path, BOOL automatic) {
    if (!path) return FALSE;
    // The tile setting is stored before the wallpaper is set, because Windows reads it while
    // applying the picture.
    if (automatic) SetWallpaperStyle(path, 0, TRUE);
    return SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, const_cast<wchar_t*>(path), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
}

bool IsEscapePending(BOOL remove) {
    MSG msg;
    // The filter shows just the first key-down message in the queue, so another key pressed before
    // Escape gives false. Without remove the message stays, and the next call sees it again.
    if (!PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE | PM_NOYIELD) || msg.wParam != VK_ESCAPE)
        return false;
    if (remove) {
        PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE | PM_NOYIELD);
        if (PeekMessageW(&msg, nullptr, WM_KEYUP, WM_KEYUP, PM_NOREMOVE | PM_NOYIELD) && msg.wParam == VK_ESCAPE)
            PeekMessageW(&msg, nullptr, WM_KEYUP, WM_KEYUP, PM_REMOVE | PM_NOYIELD);
    }
    return true;
}

BOOL ForceForegroundWindow(HWND window) {
    static int liftLock = -1;
    // The version is checked once and remembered. The lock is lifted on the Windows 9x platform
    // from minor version 10 on; elsewhere, or when the version is unknown, a plain
    // SetForegroundWindow is used.
    if (liftLock < 0) {
        OSVERSIONINFOW v;
        ZeroMemory(&v, sizeof v);
        v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        BOOL known = GetVersionExW(&v);
#pragma GCC diagnostic pop
        liftLock = known && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMinorVersion >= 10 ? 1 : 0;
    }
    if (!liftLock) return SetForegroundWindow(window);
    DWORD timeout = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    // This action takes the timeout as the pointer argument itself, so a null pointer means 0. The
    // old value is passed the same way when it is put back.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_UPDATEINIFILE);
    SetForegroundWindow(window);
    return SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(ULONG_PTR(timeout)), SPIF_UPDATEINIFILE);
}

void RemoveMenuRange(CMenu* menu, UINT first, UINT last, BOOL alsoAfter) {
    if (!menu || !menu->GetSafeHmenu()) return;
    // This comes before the range is removed, since command last must still be in the menu to
    // locate the item after it.
    if (alsoAfter) {
        int count = menu->GetMenuItemCount();
        for (int pos = 0; pos < count; ++pos) {
            if (menu->GetMenuItemID(pos) == last) {
                menu->RemoveMenu(UINT(pos + 1), MF_BYPOSITION);
                break;
            }
        }
    }
    // The 64-bit counter lets the loop end even when last is the largest UINT. Ids that are not in
    // the menu are passed over.
    for (ULONGLONG id = first; id <= last; ++id) menu->RemoveMenu(UINT(id), MF_BYCOMMAND);
}

#ifndef QIV_COMPAT
void TidyMenuSeparators(CMenu* menu) {
    if (!menu || !menu->GetSafeHmenu()) return;
    bool belowIsSeparator = false;
    // Going from bottom to top keeps the positions still to be visited valid after a removal. For
    // A, separator, separator, B, the lower separator is met first and kept, and the upper one is
    // removed.
    for (int pos = menu->GetMenuItemCount() - 1; pos >= 0; --pos) {
        HMENU sub = menu->GetSubMenu(pos);
        if (sub) {
            CMenu child(sub);
            TidyMenuSeparators(&child);  // the flag stays as it is: a submenu item parts no separators
        } else if (menu->GetMenuItemID(pos) == 0) {
            if (belowIsSeparator || pos == 0) menu->RemoveMenu(UINT(pos), MF_BYPOSITION);
            belowIsSeparator = true;
        } else {
            belowIsSeparator = false;
        }
    }
}
#endif
