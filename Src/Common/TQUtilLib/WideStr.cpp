// Small UTF-16 string helpers.
#include "WideStr.h"

#include <cwchar>

// Searches, converts, splits and lower-cases text for its callers, with each function working on
// its arguments alone and keeping nothing between calls.
wchar_t* StrFindChar(const wchar_t* text, wchar_t ch) {
    return text ? const_cast<wchar_t*>(wcschr(text, ch)) : nullptr;
}

wchar_t* StrFindLastChar(const wchar_t* text, wchar_t ch) {
    return text ? const_cast<wchar_t*>(wcsrchr(text, ch)) : nullptr;
}

int AnsiToWide(const char* text, wchar_t* buffer, int size) {
    if (!text || !buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // This call only measures. The length -1 includes the terminator in the count, so "abc" needs
    // 4 and a size of 3 is refused before anything is written.
    int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    int done = 0;
    if (needed > 0 && needed <= size) done = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, needed);
    else if (needed > size) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    if (done <= 0) buffer[0] = 0;
    return done > 0 ? done : 0;
}

int WideToAnsi(const wchar_t* text, char* buffer, int size) {
    if (!text || !buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    int done = 0;
    // Both counts are bytes, and one character can take several in a multi-byte code page.
    if (needed > 0 && needed <= size)
        done = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, needed, nullptr, nullptr);
    else if (needed > size) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    if (done <= 0) buffer[0] = 0;
    return done > 0 ? done : 0;
}

std::wstring GetPathExtension(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

wchar_t* StrLowerAscii(wchar_t* text) {
    if (!text) return nullptr;
    // Plain range comparison keeps the result independent of the locale, and the length does not
    // change.
    for (wchar_t* p = text; *p; ++p)
        if (*p >= L'A' && *p <= L'Z') *p = (wchar_t)(*p + (L'a' - L'A'));
    return text;
}
