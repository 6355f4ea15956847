// Stand-in of the maker's preference host "ZAZEVOV.DLL": the ten VEVORAD_ entry points the library
// binds at run time (standard Windows convention; status words fail when either low bit is set,
// the code in the next fourteen bits).
//
// What the stand-in does: it keeps the table of registered pages (name, the nine callbacks,
// item id), answers the unique-name test, keeps the active page title, and counts the task
// attachments. It shows a page the way the library relies on: each page has a page window in the
// stand-in's preferences window ("ZazevovPrefs", title "Preferences"); while it serves a page,
// VEVORAD_GetCallbackID answers that page's item id and the page's callbacks are called: Create
// once, then Show (page window) when shown, Hide when another page is shown or the page is hidden,
// OK or Cancel at the end. VEVORAD_Display shows the preferences window modally with the named
// page until its OK (a refused OK keeps it open) or Cancel; the two control builders create the
// controls of a dialog template (by module and id, or in memory) in the page window.
//
// Tests drive a page without the modal window through the stand-in's own export
// ZazevovTest_Serve (name, action, out page window): action 1 shows the page (Create first when it
// is new), 2 hides it, 3 confirms (OK), 4 cancels, 5 asks its image (out: the stand-in stores the
// callback's answer); the answer is the callback's.
//
// Settings under HKEY_CURRENT_USER\Software\QivStandins\ZAZEVOV (written by tests):
//   RegisterFailCode          REG_DWORD  when set, VEVORAD_RegisterExt fails with that code
// Observations there (read by tests):
//   RegisterCalls             REG_DWORD  well-formed calls of VEVORAD_RegisterExt
//   DisplayCount              REG_DWORD  pages shown by VEVORAD_Display
//   AttachCount, DetachCount  REG_DWORD  calls of VEVORAD_AttachTask / VEVORAD_DetachTask
//   DetachAt                  REG_DWORD  the shared sequence number of the last VEVORAD_DetachTask
//   AttachedFrom              REG_SZ     full path of the copy that VEVORAD_AttachTask ran in
#include <windows.h>
#include <string>
#include <vector>
#include "standins/common/StandinRegistry.h"

namespace {

constexpr DWORD Failure(DWORD code) { return ((code & 0x3FFF) << 2) | 2; }
constexpr DWORD kNotSupported = 50;      // ERROR_NOT_SUPPORTED
constexpr DWORD kBadArgument = 87;       // ERROR_INVALID_PARAMETER
constexpr DWORD kAlreadyExists = 183;    // ERROR_ALREADY_EXISTS
constexpr DWORD kNotFound = 1168;        // ERROR_NOT_FOUND

const wchar_t kName[] = L"ZAZEVOV";
HINSTANCE g_instance = nullptr;

struct Page {
    std::wstring name;
    DWORD callbacks[9];
    DWORD itemId;
    HWND window = nullptr;   // the page window, while the page was shown once
    bool created = false;
    bool shown = false;
};
std::vector<Page>* g_pages = nullptr;
DWORD g_servedItemId = 0;
std::wstring* g_activeTitle = nullptr;

// The answer of a page's OK callback that keeps the page open: severity 2 with code 1790, or
// with code 8428 from the library's compatibility build.
bool IsOkRefused(DWORD answer) { return answer == 7162 || answer == 33714; }
HWND g_frame = nullptr;       // the preferences window
bool g_frameDone = false;
Page* g_framePage = nullptr;

bool ReadableName(const wchar_t* name) { return name && !IsBadStringPtrW(name, 32768) && name[0]; }

Page* FindPage(const wchar_t* name) {
    for (Page& p : *g_pages)
        if (lstrcmpiW(p.name.c_str(), name) == 0) return &p;
    return nullptr;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        g_pages = new std::vector<Page>();
        g_activeTitle = new std::wstring();
    } else if (reason == DLL_PROCESS_DETACH) {
        delete g_pages;
        delete g_activeTitle;
        g_pages = nullptr;
        g_activeTitle = nullptr;
    }
    return TRUE;
}

extern "C" DWORD WINAPI VEVORAD_RegisterExt(const wchar_t* itemName, const void* callbacks9, DWORD itemId) {
    if (!ReadableName(itemName) || !callbacks9 || IsBadReadPtr(callbacks9, 9 * sizeof(DWORD)))
        return Failure(kBadArgument);
    if (FindPage(itemName)) return Failure(kAlreadyExists);
    standin::Count(kName, L"RegisterCalls");
    if (DWORD code = standin::ReadDword(kName, L"RegisterFailCode")) return Failure(code);
    Page p;
    p.name = itemName;
    memcpy(p.callbacks, callbacks9, sizeof(p.callbacks));
    p.itemId = itemId;
    g_pages->push_back(p);
    return 0;
}

extern "C" DWORD WINAPI VEVORAD_GetCallbackID() { return g_servedItemId; }

extern "C" DWORD WINAPI VEVORAD_Unregister(const wchar_t* itemName) {
    if (!ReadableName(itemName)) return Failure(kBadArgument);
    for (auto it = g_pages->begin(); it != g_pages->end(); ++it) {
        if (lstrcmpiW(it->name.c_str(), itemName) == 0) {
            if (g_framePage == &*it) g_framePage = nullptr;
            if (it->window && IsWindow(it->window)) DestroyWindow(it->window);
            g_pages->erase(it);
            return 0;
        }
    }
    return Failure(kNotFound);
}

namespace {

typedef DWORD(WINAPI* CreateCb)(DWORD, void**);
typedef DWORD(WINAPI* GetImageCb)(DWORD, DWORD, DWORD, void*);
typedef DWORD(WINAPI* WindowCb)(DWORD, HWND);

LRESULT CALLBACK FrameProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

HWND Frame() {
    if (g_frame && IsWindow(g_frame)) return g_frame;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = g_instance;
    wc.lpszClassName = L"ZazevovPrefs";
    RegisterClassW(&wc);
    g_frame = CreateWindowExW(0, L"ZazevovPrefs", L"Preferences", WS_OVERLAPPEDWINDOW, 0, 0, 480, 360, nullptr,
                              nullptr, g_instance, nullptr);
    return g_frame;
}

HWND PageWindow(Page& p) {
    if (p.window && IsWindow(p.window)) return p.window;
    p.window = CreateWindowExW(WS_EX_CONTROLPARENT, L"STATIC", p.name.c_str(), WS_CHILD, 8, 8, 440, 280, Frame(),
                               nullptr, g_instance, nullptr);
    return p.window;
}

DWORD Serve(Page& p, DWORD action, void* out) {
    g_servedItemId = p.itemId;
    DWORD answer = Failure(kBadArgument);
    switch (action) {
    case 1: {
        for (Page& other : *g_pages)
            if (&other != &p && other.shown) {
                g_servedItemId = other.itemId;
                reinterpret_cast<WindowCb>(other.callbacks[4])(0, other.window);
                other.shown = false;
                ShowWindow(other.window, SW_HIDE);
            }
        g_servedItemId = p.itemId;
        if (!p.created) {
            void* record = nullptr;
            answer = reinterpret_cast<CreateCb>(p.callbacks[0])(0, &record);
            if (answer & 3) break;
            p.created = true;
        }
        HWND page = PageWindow(p);
        answer = reinterpret_cast<WindowCb>(p.callbacks[3])(0, page);
        if (!(answer & 3)) {
            p.shown = true;
            ShowWindow(page, SW_SHOW);
        }
        if (out) *static_cast<HWND*>(out) = page;
        break;
    }
    case 2:
        answer = reinterpret_cast<WindowCb>(p.callbacks[4])(0, p.window);
        p.shown = false;
        if (p.window) ShowWindow(p.window, SW_HIDE);
        break;
    case 3:
    case 4:
        answer = reinterpret_cast<WindowCb>(p.callbacks[action == 3 ? 6 : 7])(0, p.window);
        if (!IsOkRefused(answer)) {
            p.shown = false;
            p.created = false;
        }
        break;
    case 5:
        answer = reinterpret_cast<GetImageCb>(p.callbacks[1])(0, out ? *static_cast<DWORD*>(out) : 4, 0, out);
        break;
    }
    return answer;
}

LRESULT CALLBACK FrameProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && (wp == IDOK || wp == IDCANCEL)) {
        if (g_framePage) {
            DWORD answer = Serve(*g_framePage, wp == IDOK ? 3 : 4, nullptr);
            if (wp == IDOK && IsOkRefused(answer)) {
                standin::Count(kName, L"OkRefusedCount");
                return 0;
            }
        }
        g_frameDone = true;
        return 0;
    }
    if (msg == WM_CLOSE) {
        PostMessageW(wnd, WM_COMMAND, IDCANCEL, 0);
        return 0;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

INT_PTR CALLBACK TemplateProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Moves the controls of a dialog made from the template into the page window.
DWORD AdoptControls(HWND page, HWND made) {
    if (!made) return Failure(kNotFound);
    std::vector<HWND> children;
    for (HWND c = GetWindow(made, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    for (HWND c : children) SetParent(c, page);
    DestroyWindow(made);
    return 0;
}

} // namespace

extern "C" DWORD WINAPI VEVORAD_Display(HWND owner, const wchar_t* itemName) {
    if ((owner && !IsWindow(owner)) || !ReadableName(itemName)) return Failure(kBadArgument);
    Page* p = FindPage(itemName);
    if (!p) return Failure(kNotFound);
    if (g_framePage) return Failure(kAlreadyExists);   // one preferences window at a time
    standin::Count(kName, L"DisplayCount");
    HWND frame = Frame();
    if (!frame) return Failure(kNotSupported);
    DWORD shown = Serve(*p, 1, nullptr);
    if (shown & 3) return shown;
    g_framePage = p;
    g_frameDone = false;
    ShowWindow(frame, SW_SHOW);
    MSG msg;
    while (!g_frameDone && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    g_framePage = nullptr;
    ShowWindow(frame, SW_HIDE);
    return 0;
}

extern "C" DWORD WINAPI VEVORAD_DisplayControls(HWND page, HMODULE module, DWORD templateId) {
    if (!IsWindow(page) || !module || !templateId) return Failure(kBadArgument);
    standin::WriteDword(kName, L"LastTemplateId", templateId);
    return AdoptControls(page, CreateDialogParamW(module, MAKEINTRESOURCEW(templateId), page, TemplateProc, 0));
}

extern "C" DWORD WINAPI VEVORAD_DisplayDlgResourceControls(HWND page, const void* dialogTemplate) {
    if (!IsWindow(page) || !dialogTemplate || IsBadReadPtr(dialogTemplate, 18)) return Failure(kBadArgument);
    return AdoptControls(page, CreateDialogIndirectParamW(g_instance, static_cast<LPCDLGTEMPLATEW>(dialogTemplate),
                                                          page, TemplateProc, 0));
}

// The stand-in's own test export (see the top of this file).
extern "C" DWORD WINAPI ZazevovTest_Serve(const wchar_t* itemName, DWORD action, void* out) {
    if (!ReadableName(itemName)) return Failure(kBadArgument);
    Page* p = FindPage(itemName);
    if (!p) return Failure(kNotFound);
    return Serve(*p, action, out);
}

extern "C" DWORD WINAPI VEVORAD_IsUniqueName(const wchar_t* name) {
    if (!ReadableName(name)) return 0;
    return FindPage(name) ? 0 : 1;
}

extern "C" DWORD WINAPI VEVORAD_AttachTask() {
    standin::Count(kName, L"AttachCount");
    standin::RecordModulePath(kName, L"AttachedFrom", g_instance);
    return 0;
}

extern "C" DWORD WINAPI VEVORAD_DetachTask() {
    standin::Count(kName, L"DetachCount");
    standin::Stamp(kName, L"DetachAt");
    return 0;
}

extern "C" DWORD WINAPI VEVORAD_SetActivePage(const wchar_t* title) {
    *g_activeTitle = (title && !IsBadStringPtrW(title, 32768)) ? title : L"";
    return 0;
}
