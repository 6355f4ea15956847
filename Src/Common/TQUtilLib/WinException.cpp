// Exceptions of the registry layer and their boxes.
#include "WinException.h"
#include <wchar.h>
#include <string.h>

namespace {

const wchar_t kCaptionLibrary[] = L"QivRes.dll";      // caption of the registry error box
const wchar_t kAccessLibrary[] = L"QivUtil";          // text of the access-denied box
const UINT kCaptionString = 2017;
const UINT kAccessString = 1037;

void CopyCut(wchar_t* dst, size_t room, const wchar_t* src) {
    dst[0] = 0;
    if (!src) return;
    size_t n = wcslen(src);
    if (n >= room) n = room - 1;
    memcpy(dst, src, n * sizeof(wchar_t));
    dst[n] = 0;
}

// Loads a string of a resource library opened as a data file; false when it cannot.
bool LoadLibraryString(const wchar_t* library, UINT id, wchar_t* buffer, int room) {
    buffer[0] = 0;
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return false;
    int n = LoadStringW(module, id, buffer, room);
    FreeLibrary(module);
    if (n <= 0) { buffer[0] = 0; return false; }
    return true;
}

// A box that could not be shown when it came: the first one while boxes are held.
struct HeldBox {
    bool hold = false;
    bool held = false;
    wchar_t text[512];
    wchar_t caption[260];
    UINT style = 0;
};
HeldBox g_held;

void ShowBox(const wchar_t* text, const wchar_t* caption, UINT style) {
    if (!g_held.hold) {
        MessageBoxW(nullptr, text, caption, style);
        return;
    }
    if (g_held.held) return;
    g_held.held = true;
    CopyCut(g_held.text, 512, text);
    CopyCut(g_held.caption, 260, caption);
    g_held.style = style;
}

} // namespace

void HoldRegistryBoxes(bool hold) { g_held.hold = hold; }

void ShowHeldRegistryBox() {
    if (!g_held.held) return;
    g_held.held = false;
    MessageBoxW(nullptr, g_held.text, g_held.caption, g_held.style);
}

// ---------------------------------------------------------------- Exception

Exception::Exception() : m_line(0), m_show(0) {
    m_text[0] = 0;
    m_file[0] = 0;
}

Exception::~Exception() {}

void Exception::SetText(const wchar_t* text) { CopyCut(m_text, kTextRoom, text); }
void Exception::SetFile(const wchar_t* file) { CopyCut(m_file, kTextRoom, file); }

void Exception::Message() {
    ShowBox(m_text[0] ? m_text : L"Error", L"Error", MB_OK | MB_ICONINFORMATION);
}

// ---------------------------------------------------------------- WinException

WinException::WinException() : m_code(0) {}

WinException::WinException(DWORD code, int line, const wchar_t* file, const wchar_t* text) : m_code(code) {
    m_line = line;
    SetFile(file);
    SetText(text);
}

WinException::~WinException() {}

void WinException::Message() {
    wchar_t* system = nullptr;
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    if (!FormatMessageW(flags, nullptr, m_code, LANG_USER_DEFAULT, (LPWSTR)&system, 0, nullptr) &&
        !FormatMessageW(flags, nullptr, m_code, 0, (LPWSTR)&system, 0, nullptr))
        system = nullptr;

    if (m_show) {
        wchar_t fallback[64];
        const wchar_t* sys = system;
        if (!sys) {
            _snwprintf(fallback, 63, L"System error %lu.", (unsigned long)m_code);
            fallback[63] = 0;
            sys = fallback;
        }
        // The box text has room for 512 characters; a longer composition is cut at its end.
        wchar_t text[512];
        int n = _snwprintf(text, 511, L"Attention:\n %ls \n%ls", sys, m_text);
        if (n < 0 || n > 511) n = 511;
        text[n] = 0;
        wchar_t caption[260];
        if (!LoadLibraryString(kCaptionLibrary, kCaptionString, caption, 260))
            wcscpy(caption, L"Internal Error");
        ShowBox(text, caption, MB_OK | MB_ICONINFORMATION);
    }
    if (system) LocalFree(system);
    SetLastError(m_code);
}

void WinException::ReportAccessDenied(const wchar_t* keyPath) {
    m_code = ERROR_ACCESS_DENIED;
    wchar_t format[512];
    if (!LoadLibraryString(kAccessLibrary, kAccessString, format, 512))
        wcscpy(format, L"The registry key \"%s\" cannot be opened: access is denied.");
    // The text comes from outside the library: only its first "%s" is filled (with the path),
    // every other character is taken literally.
    wchar_t text[kTextRoom];
    size_t out = 0;
    const wchar_t* hole = wcsstr(format, L"%s");
    const wchar_t* path = keyPath ? keyPath : L"";
    auto put = [&](const wchar_t* s, size_t n) {
        for (size_t i = 0; i < n && out < kTextRoom - 1; ++i) text[out++] = s[i];
    };
    if (hole) {
        put(format, hole - format);
        put(path, wcslen(path));
        put(hole + 2, wcslen(hole + 2));
    } else {
        put(format, wcslen(format));
    }
    text[out] = 0;
    SetText(text);
    SetShow(true);
    Message();
}

// ---------------------------------------------------------------- raisers

void ThrowOnError(DWORD code, int line, const wchar_t* file, const wchar_t* text) {
    if (code == 0) return;
    throw WinException(code, line, file, text);
}

void ThrowOnNull(const void* pointer, int line, const wchar_t* file, const wchar_t* text) {
    if (pointer) return;
    throw WinException(ERROR_NOT_ENOUGH_MEMORY, line, file, text);
}
