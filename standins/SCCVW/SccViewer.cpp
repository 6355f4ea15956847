// The outside document viewer stand-in. While loaded it registers the window class "SCCVIEWER"
// (CS_GLOBALCLASS); each window answers the viewer messages:
//   2074 set an option, 2076 open a file, 2043 file information (kind at offset 140),
//   2078 begin drawing, 2077 draw a page (22: drawn and the last), 2081 end drawing, 2025 close.
// Records of a wrong size answer 1, as do messages out of order (a page before 2078, 2078 before
// 2076).
//
// Files: the kind comes from the contents: a first line "KIND=<n>" gives n; a file holding NUL
// bytes without a UTF-16 byte-order mark is kind 6 (not renderable); anything else is text,
// kind 4. Text is read as UTF-16 when the character-set option 337785 is 4003, else in the
// system code page, and rendered with GDI: page i holds lines i * L to i * L + L - 1 (L lines
// per page), drawn below a black 4 x 4 marker at (left + 2 + 6 i, top + 2). The content
// rectangle answered is the marker and the lines drawn.
//
// Switches below HKCU\Software\QivStandins\SCCVW, read at each open:
//   "FailOpen" (dword 1): 2076 answers 1.       "NeverEnds" (dword 1): no page is the last.
//   "LinesPerPage" (dword, default 20).          "LeaveObject" (dword 1): each page leaves a brush
//   "Crop" (string "top,left,bottom,right"):      at offset 68 (its handle is logged).
//        answered as the content rectangle.      "Kind" (dword): reported in place of the file's.
//   "FailOption" (dword): that option id answers 1.
// Every message and record is logged, one line each; SccStandin_Log hands out the lines.
#include <windows.h>
#include <stdio.h>
#include <map>
#include <string>
#include <vector>
#include "formats/ViewerApi.h"
#include "standins/common/StandinRegistry.h"

namespace {

const wchar_t kName[] = L"SCCVW";
HINSTANCE g_module = nullptr;
std::wstring g_log;

void Log(const wchar_t* format, ...)
{
    wchar_t line[1024];
    va_list args;
    va_start(args, format);
    _vsnwprintf(line, 1023, format, args);
    va_end(args);
    line[1023] = 0;
    g_log += line;
    g_log += L'\n';
}

struct Viewer {
    std::map<uint32_t, uint32_t> options;
    std::string bytes;
    bool opened = false, drawing = false;
    std::vector<std::wstring> lines;
    uint32_t kind = 0;
    DWORD neverEnds = 0, linesPerPage = 20, leaveObject = 0;
    bool crop = false;
    int cropRect[4] = {};
};
std::map<HWND, Viewer> g_windows;

std::wstring ReadSettingString(const wchar_t* value)
{
    HKEY key = standin::OpenKey(kName, KEY_QUERY_VALUE);
    if (!key)
        return std::wstring();
    wchar_t text[256] = {};
    DWORD type = 0, size = sizeof text - sizeof(wchar_t);
    const LONG rc = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : std::wstring();
}

void SplitLines(Viewer& v)
{
    std::wstring text;
    const std::string& b = v.bytes;
    const bool bom = b.size() >= 2 && ((uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE));
    if (v.options[viewer::kOptionCharacterSet] == viewer::kCharsetUtf16) {
        for (size_t i = bom ? 2 : 0; i + 1 < b.size(); i += 2)
            text += wchar_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8));
    } else if (!b.empty()) {
        const int n = MultiByteToWideChar(CP_ACP, 0, b.data(), int(b.size()), nullptr, 0);
        text.resize(size_t(n));
        MultiByteToWideChar(CP_ACP, 0, b.data(), int(b.size()), &text[0], n);
    }
    v.lines.clear();
    std::wstring line;
    for (wchar_t c : text) {
        if (c == L'\n') {
            v.lines.push_back(line);
            line.clear();
        } else if (c != L'\r') {
            line += c;
        }
    }
    if (!line.empty())
        v.lines.push_back(line);
}

uint32_t KindOf(const std::string& b)
{
    if (b.compare(0, 5, "KIND=") == 0)
        return uint32_t(atoi(b.c_str() + 5));
    const bool bom = b.size() >= 2 && ((uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE) ||
                                       (uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF));
    if (!bom && b.find('\0') != std::string::npos)
        return 6;
    return 4;
}

LRESULT SetOption(Viewer& v, const viewer::OptionRecord* r)
{
    if (!r || r->size != sizeof *r || r->two != 2 || !r->value) {
        Log(L"2074 bad");
        return 1;
    }
    if (r->id == viewer::kOptionTempFolder) {
        const auto* t = static_cast<const viewer::TempFolderValue*>(r->value);
        Log(L"2074 %u size=%u two=%u folder=%hs", r->id, t->size, t->two, t->folder);
        if (t->size != sizeof *t || t->two != 2)
            return 1;
        return 0;
    }
    const uint32_t value = *static_cast<const uint32_t*>(r->value);
    Log(L"2074 %u=%u", r->id, value);
    if (r->id == standin::ReadDword(kName, L"FailOption"))
        return 1;
    v.options[r->id] = value;
    return 0;
}

LRESULT OpenFile(Viewer& v, const viewer::OpenRecord* r)
{
    if (!r || r->size != sizeof *r || r->two != 2 || !r->path) {
        Log(L"2076 bad");
        return 1;
    }
    Log(L"2076 path=%hs charset=%u", r->path, v.options[viewer::kOptionCharacterSet]);
    if (standin::ReadDword(kName, L"FailOpen"))
        return 1;
    HANDLE f = CreateFileA(r->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 1;
    v.bytes.clear();
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got)
        v.bytes.append(buffer, got);
    CloseHandle(f);
    v.kind = KindOf(v.bytes);
    if (DWORD k = standin::ReadDword(kName, L"Kind"))
        v.kind = k;
    v.neverEnds = standin::ReadDword(kName, L"NeverEnds");
    v.linesPerPage = standin::ReadDword(kName, L"LinesPerPage", 20);
    if (!v.linesPerPage)
        v.linesPerPage = 20;
    v.leaveObject = standin::ReadDword(kName, L"LeaveObject");
    const std::wstring crop = ReadSettingString(L"Crop");
    v.crop = swscanf(crop.c_str(), L"%d,%d,%d,%d", &v.cropRect[0], &v.cropRect[1], &v.cropRect[2],
                     &v.cropRect[3]) == 4;
    v.opened = true;
    return 0;
}

std::wstring BitmapSize(HDC dc)
{
    BITMAP bm = {};
    HGDIOBJ b = GetCurrentObject(dc, OBJ_BITMAP);
    if (!b || GetObjectW(b, sizeof bm, &bm) != sizeof bm)
        return L"none";
    wchar_t t[64];
    swprintf(t, 64, L"%dx%dx%d", bm.bmWidth, bm.bmHeight, bm.bmBitsPixel * bm.bmPlanes);
    return t;
}

LRESULT DrawPage(Viewer& v, viewer::PageRecord* r)
{
    if (!r || r->size != sizeof *r) {
        Log(L"2077 bad");
        return 1;
    }
    Log(L"2077 index=%u units=%u width=%u height=%u area=%d,%d,%d,%d same=%d type=%u bitmap=%ls zero=%u,%u,%u",
        r->index, r->unitsPerInch, r->width, r->height, r->top, r->left, r->bottom, r->right, r->dc == r->dc2 ? 1 : 0,
        GetObjectType(r->dc), BitmapSize(r->dc).c_str(), r->zero8, r->zero12, unsigned(uintptr_t(r->leftObject)));
    if (!v.drawing || !r->dc || r->dc != r->dc2)
        return 1;
    if (v.lines.empty())
        SplitLines(v);
    const uint32_t perPage = v.linesPerPage;
    const uint32_t pages = v.lines.empty() ? 1 : uint32_t((v.lines.size() + perPage - 1) / perPage);
    HDC dc = r->dc;
    const int t = r->top, l = r->left;
    int height = r->bottom - r->top;
    const int lineHeight = height > 12 ? (height - 12) / int(perPage) : 1;
    RECT marker = {l + 2 + 6 * int(r->index % 64), t + 2, l + 6 + 6 * int(r->index % 64), t + 6};
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FillRect(dc, &marker, black);
    int right = marker.right - 1, bottom = marker.bottom - 1;
    HFONT font = CreateFontW(-(lineHeight > 2 ? lineHeight - 1 : 1), 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                             NONANTIALIASED_QUALITY, 0, L"Arial");
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    for (uint32_t k = 0; k < perPage; ++k) {
        const size_t n = size_t(r->index) * perPage + k;
        if (n >= v.lines.size())
            break;
        const std::wstring& line = v.lines[n];
        const int y = t + 10 + int(k) * lineHeight;
        TextOutW(dc, l + 4, y, line.c_str(), int(line.size()));
        SIZE size = {};
        GetTextExtentPoint32W(dc, line.c_str(), int(line.size()), &size);
        if (l + 4 + size.cx - 1 > right)
            right = l + 4 + size.cx - 1;
        bottom = y + lineHeight - 1;
    }
    if (oldFont)
        SelectObject(dc, oldFont);
    if (font)
        DeleteObject(font);
    r->drawnTop = t + 2;
    r->drawnLeft = l + 2;
    r->drawnBottom = bottom;
    r->drawnRight = right;
    if (v.crop) {
        r->drawnTop = v.cropRect[0];
        r->drawnLeft = v.cropRect[1];
        r->drawnBottom = v.cropRect[2];
        r->drawnRight = v.cropRect[3];
    }
    if (v.leaveObject) {
        r->leftObject = CreateSolidBrush(RGB(1, 2, 3));
        Log(L"left=%u", unsigned(uintptr_t(r->leftObject)));
    }
    return !v.neverEnds && r->index + 1 >= pages ? viewer::kLastPageDrawn : 0;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        Log(L"create style=%08x parent=%d x=%d", unsigned(cs->style), cs->hwndParent ? 1 : 0, cs->x);
        g_windows[window] = Viewer();
        break;
    }
    case WM_NCDESTROY:
        Log(L"destroy");
        g_windows.erase(window);
        break;
    case viewer::kSetOption:
        return SetOption(g_windows[window], reinterpret_cast<const viewer::OptionRecord*>(lParam));
    case viewer::kOpenFile:
        return OpenFile(g_windows[window], reinterpret_cast<const viewer::OpenRecord*>(lParam));
    case viewer::kFileInfo: {
        auto* r = reinterpret_cast<viewer::FileInfoRecord*>(lParam);
        Viewer& v = g_windows[window];
        Log(L"2043 size=%u", r ? r->size : 0);
        if (!r || r->size != sizeof *r || !v.opened)
            return 1;
        r->kind = v.kind;
        return 0;
    }
    case viewer::kBeginDraw: {
        Viewer& v = g_windows[window];
        Log(L"2078");
        if (!v.opened)
            return 1;
        v.drawing = true;
        return 0;
    }
    case viewer::kDrawPage:
        return DrawPage(g_windows[window], reinterpret_cast<viewer::PageRecord*>(lParam));
    case viewer::kEndDraw:
        Log(L"2081");
        g_windows[window].drawing = false;
        return 0;
    case viewer::kCloseFile:
        Log(L"2025");
        g_windows[window].opened = false;
        return 0;
    default:
        break;
    }
    (void)wParam;
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

extern "C" const wchar_t* __cdecl SccStandin_Log() { return g_log.c_str(); }
extern "C" void __cdecl SccStandin_ClearLog() { g_log.clear(); }

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        WNDCLASSW wc = {};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = module;
        wc.lpszClassName = viewer::kWindowClass;
        RegisterClassW(&wc);
    } else if (reason == DLL_PROCESS_DETACH) {
        UnregisterClassW(viewer::kWindowClass, module);
    }
    return TRUE;
}
