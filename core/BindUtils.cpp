// System utilities shared by the library: the fatal bugcheck, the nested wait cursor, the scaled
// byte table, path forms in static buffers, the file test and the heap string copy.
#include "core/Bind.h"
#include "core/Memory.h"
#include "core/XQivUtil.h"
#include <io.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace qiv {

namespace {

int g_waitNesting = 0;
HCURSOR g_cursorBeforeWait = nullptr;

wchar_t g_fullPath[MAX_PATH];
wchar_t g_shortPath[2 * MAX_PATH];

// The path as given when it fits the buffer; an empty text when it does not, since a cut path
// could name another file.
const wchar_t* AsGiven(wchar_t* buffer, size_t chars, const wchar_t* path) {
    size_t n = wcslen(path);
    if (n >= chars) {
        buffer[0] = 0;
    } else {
        memmove(buffer, path, (n + 1) * sizeof(wchar_t));
    }
    return buffer;
}

} // namespace

void FatalBugcheck(const wchar_t* name) {
    const size_t kNameChars = 210;
    wchar_t cut[kNameChars + 1] = {};
    if (name) {
        size_t i = 0;
        for (; i < kNameChars && !IsBadReadPtr(name + i, sizeof(wchar_t)) && name[i]; ++i) cut[i] = name[i];
        cut[i] = 0;
    }
    wchar_t text[256];
    _snwprintf(text, 255, L"Fatal Tessarine bugcheck: %ls", cut);
    text[255] = 0;
    VEZODOD_MessageBox(nullptr, text, L"Corvanta Tessarine", MB_OK | MB_ICONSTOP | MB_SYSTEMMODAL);
    FatalAppExitW(0, L"Tessarine exiting...");
    ExitProcess(3);   // FatalAppExitW does not come back; this keeps the promise of [[noreturn]]
}

void BeginWaitCursor() {
    if (g_waitNesting++ == 0) g_cursorBeforeWait = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void EndWaitCursor() {
    if (g_waitNesting == 1) SetCursor(g_cursorBeforeWait);
    if (g_waitNesting > 0) --g_waitNesting;
}

void BuildScaledByteTable(uint8_t table[256], double factor) {
    if (!table) return;
    for (int i = 0; i < 256; ++i) {
        // The product is rounded to a double before the half is judged: the x87 unit would
        // otherwise keep extra bits, and 25 x 0.06 would fall just below 1.5 and give 1.
        volatile double product = i * factor;
        const double v = product;
        if (!(v > 0)) {          // negative, zero or not a number
            table[i] = 0;
            continue;
        }
        if (v >= 255) {
            table[i] = 255;
            continue;
        }
        double whole = floor(v);
        if (v - whole >= 0.5) whole += 1;
        table[i] = static_cast<uint8_t>(whole > 255 ? 255 : whole);
    }
}

const wchar_t* GetFullPathStatic(const wchar_t* path) {
    if (!path) return nullptr;
    wchar_t tmp[MAX_PATH];
    DWORD n = GetFullPathNameW(path, MAX_PATH, tmp, nullptr);
    if (n == 0 || n > MAX_PATH - 2) return AsGiven(g_fullPath, MAX_PATH, path);
    memcpy(g_fullPath, tmp, (n + 1) * sizeof(wchar_t));
    return g_fullPath;
}

const wchar_t* GetShortPathStatic(const wchar_t* path) {
    if (!path) return nullptr;
    const size_t chars = sizeof(g_shortPath) / sizeof(g_shortPath[0]);
    wchar_t tmp[chars];
    DWORD n = GetShortPathNameW(path, tmp, static_cast<DWORD>(chars));
    if (n == 0 || n >= chars) return AsGiven(g_shortPath, chars, path);
    memcpy(g_shortPath, tmp, (n + 1) * sizeof(wchar_t));
    return g_shortPath;
}

int FileExists(const wchar_t* path) { return (path && path[0] && _waccess(path, 0) == 0) ? 1 : 0; }

wchar_t* DupString(const wchar_t* text) {
    if (!text) return nullptr;
    size_t n = wcslen(text);
    auto* copy = static_cast<wchar_t*>(AllocHeapZeroed(static_cast<uint32_t>(2 * n + 2)));
    if (copy) memcpy(copy, text, n * sizeof(wchar_t));
    return copy;
}

} // namespace qiv
