// TESSARIN.EXE, the stand-in host program: it registers its window classes, creates its main and
// status windows, fills a HostCallbackTable of its own, loads QIVLINK3.DLL from its own folder,
// hands over the link resource library, passes the hand-shake gate, prints what it received,
// creates the links of a folder of link modules and prints them, terminates them and unloads
// again. Message boxes raised meanwhile are printed and answered at once, so the program never
// waits for a user.
//
//   TESSARIN.EXE [--resources <path of the link resource library>] [--links <folder of link modules>]
//                [--bar <seconds> [--snapshot <file.bmp>]] [--menu] [--prefs <n>]
//
// With --bar the link buttons are shown on a link bar along the top of the main window for that
// many seconds before the links are terminated; --snapshot saves the window's client area then.
// With --menu the Links menu (Tools > Links) is built and printed entry by entry; its entries run
// the links' commands when chosen. With --prefs the preferences dialog of link button n (from 1)
// is opened and closed again by Cancel after its title was printed.
//
// The links come from the folder "samplelinks" beside the program unless --links names another;
// without such a folder no links are created. For the run the folder is made the utilities folder
// of the utility library's stand-in (through this process's QIV_UTILITIES_DIRECTORY).
//
// Exit code: 0 accepted and unloaded, 2 refused by the gate, 3 the library or an export is missing,
// 4 the windows cannot be made.
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <initializer_list>
#include "core/QivLinkTypes.h"
#include "TessarinIds.h"
#include "LinkBar.h"

using namespace qiv;

namespace {

HWND g_main = nullptr;
HWND g_status = nullptr;
unsigned g_buttons = 0;
DWORD g_barMilliseconds = 0;       // --bar: how long the link bar is shown
const wchar_t* g_snapshot = nullptr;
bool g_menu = false;               // --menu: build and print the Links menu
unsigned g_prefs = 0;              // --prefs: the link button whose preferences are opened
HostEntryTable* g_entries = nullptr;
HWND g_buttonList[64];
const char* g_buttonKind[64];      // " (printer link)", " (mail link)" or ""

std::string Utf8(const wchar_t* w) {
    if (!w) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string s(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

void Print(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
}

// ---- Message boxes: printed and answered at once ---------------------------------------------

HHOOK g_cbtHook = nullptr;

std::wstring WindowText(HWND w) {
    wchar_t buf[2048] = {};
    GetWindowTextW(w, buf, 2048);
    return buf;
}

void CALLBACK AnswerBox(HWND box, UINT, UINT_PTR id, DWORD) {
    KillTimer(box, id);
    std::wstring text;
    for (HWND c = FindWindowExW(box, nullptr, L"Static", nullptr); c; c = FindWindowExW(box, c, L"Static", nullptr)) {
        std::wstring t = WindowText(c);
        if (!t.empty()) text = t;
    }
    Print("message box \"%s\": %s\n", Utf8(WindowText(box).c_str()).c_str(), Utf8(text.c_str()).c_str());
    HWND ok = GetDlgItem(box, IDOK);
    EndDialog(box, ok ? IDOK : IDCANCEL);
}

LRESULT CALLBACK CbtHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_ACTIVATE) {
        HWND w = reinterpret_cast<HWND>(wp);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        // The link preferences dialog (with its placeholder 4171) is no message box.
        if (lstrcmpW(cls, L"#32770") == 0 && !GetDlgItem(w, 4171)) SetTimer(w, 1, 0, AnswerBox);
    }
    return CallNextHookEx(g_cbtHook, code, wp, lp);
}

// ---- Windows -----------------------------------------------------------------------------------

LRESULT CALLBACK MainProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SIZE && g_status) MoveWindow(g_status, 0, HIWORD(lp) - 20, LOWORD(lp), 20, TRUE);
    if (msg == WM_COMMAND && g_entries && LOWORD(wp) >= IDM_FIRST_LINK) {
        // A Links-menu choice: the library runs it.
        reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(g_entries->entry[HE_RunLinksMenuCommand - 1])(LOWORD(wp));
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

bool MakeWindows(HINSTANCE instance) {
    WNDCLASSW wc = {};
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = L"ORLENDO$MAIN";
    if (!RegisterClassW(&wc)) return false;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ORLENDO$STATUS";
    if (!RegisterClassW(&wc)) return false;
    g_main = CreateWindowExW(0, L"ORLENDO$MAIN", L"Tessarine", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             640, 480, nullptr, LoadMenuW(instance, MAKEINTRESOURCEW(IDM_MAIN)), instance, nullptr);
    if (!g_main) return false;
    g_status = CreateWindowExW(0, L"ORLENDO$STATUS", L"", WS_CHILD | WS_VISIBLE, 0, 440, 640, 20, g_main, nullptr,
                               instance, nullptr);
    return g_status != nullptr;
}

// ---- HostCallbackTable ---------------------------------------------------------------------------
// Each entry takes exactly the arguments the library passes (the callee removes them).

typedef DWORD D;
typedef void* P;

D WINAPI CbShowStatusText(const wchar_t* text) {
    SetWindowTextW(g_status, text ? text : L"");
    return 1;
}
D WINAPI CbAddItem(P, P, D, P, D, D, P, P, const wchar_t*) { return 0; }             // the host takes no items yet
D WINAPI CbAddLinkButton(HWND button, D printer, D mail) {
    if (g_buttons < 64) {
        g_buttonList[g_buttons] = button;
        g_buttonKind[g_buttons] = printer ? " (printer link)" : mail ? " (mail link)" : "";
    }
    ++g_buttons;
    LinkBarAdd(button);
    return 1;
}
D WINAPI CbRemoveLinkButton(HWND button) {
    LinkBarRemove(button);
    return 1;
}
D WINAPI CbSendSelectionToButton(HWND, P) { return 0; }                             // nothing selected
D WINAPI CbShowButtonText(HWND, const wchar_t* title, D, D) { return CbShowStatusText(title); }
P WINAPI CbGetItemRefList(D) {
    static ItemRef none[1] = {{ItemKindNone, nullptr, nullptr}};                     // an empty list
    return none;
}
D WINAPI CbFindItemByPath(const wchar_t*, ItemRef* out) {
    if (out) *out = ItemRef{ItemKindNone, nullptr, nullptr};
    return 0;
}
D WINAPI CbGetItemPath(P, P, wchar_t* buffer, D size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}
D WINAPI CbGetItemNamePart(const wchar_t*, D, wchar_t* buffer, D size, D* found) {
    if (buffer && size) buffer[0] = 0;
    if (found) *found = 0;
    return 0;
}
D WINAPI CbItemCommand(const wchar_t*, D, D, D, D) { return 0; }
D WINAPI CbReserved() { return 0; }
D WINAPI CbPathQuery(const wchar_t*, D, D* found) {
    if (found) *found = 0;
    return 0;
}
D WINAPI CbQueryState(D, D* word, D size) {
    if (word && size >= 4) *word = 0;   // no selection to send
    return 1;
}
D WINAPI CbLinkItemChanged(D) { return 0; }
D WINAPI CbIsLinkInputAllowed(D) { return 1; }
D WINAPI CbGetDocumentTitle(P, wchar_t* buffer, D size) {
    if (buffer && size) lstrcpynW(buffer, L"Untitled", static_cast<int>(size));
    return 1;
}
D WINAPI CbNoArguments() { return 0; }
D WINAPI CbGetPathState(const wchar_t* path, D* exists, D* readOnly) {
    DWORD a = path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    if (exists) *exists = a != INVALID_FILE_ATTRIBUTES;
    if (readOnly) *readOnly = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
    return 1;
}
D WINAPI CbReplaceItem(const wchar_t*, P, P, D) { return 0; }
D WINAPI CbReplaceItemPage(const wchar_t*, P, P, D, D) { return 0; }
D WINAPI CbPathRecord(const wchar_t*, P) { return 0; }
D WINAPI CbRecord(P) { return 0; }
D WINAPI CbPathNotify(const wchar_t*) { return 0; }
D WINAPI CbIsTitleAccepted(const wchar_t*) { return 1; }
D WINAPI CbBeginButtonMove(HWND, D, D) { return 0; }
D WINAPI CbGetPageNamePart(P, P, wchar_t* buffer, D size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}
D WINAPI CbIsHostDocument(P, P) { return 0; }
D WINAPI CbYield(D) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 1;   // go on
}
D WINAPI CbGetNewDocumentPath(wchar_t* buffer, D size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}
D WINAPI CbExtension(D, D, D, D, D) { return 0; }

template <class F>
HostCallbackProc Cb(F f) { return reinterpret_cast<HostCallbackProc>(f); }

void FillCallbacks(HostCallbackTable& t) {
    ZeroMemory(&t, sizeof(t));
    t.size = sizeof(HostCallbackTable);
    t.ShowStatusText = Cb(CbShowStatusText);
    t.AddItem = Cb(CbAddItem);
    t.AddLinkButton = Cb(CbAddLinkButton);
    t.RemoveLinkButton = Cb(CbRemoveLinkButton);
    t.SendSelectionToButton = Cb(CbSendSelectionToButton);
    t.ShowButtonText = Cb(CbShowButtonText);
    t.GetItemRefList = Cb(CbGetItemRefList);
    t.FindItemByPath = Cb(CbFindItemByPath);
    t.GetItemPath = Cb(CbGetItemPath);
    t.GetItemNamePart = Cb(CbGetItemNamePart);
    t.ItemCommand = Cb(CbItemCommand);
    t.Reserved52 = Cb(CbReserved);
    t.PathQuery = Cb(CbPathQuery);
    t.Reserved60 = Cb(CbReserved);
    t.QueryState = Cb(CbQueryState);
    t.LinkItemChanged = Cb(CbLinkItemChanged);
    t.IsLinkInputAllowed = Cb(CbIsLinkInputAllowed);
    t.GetDocumentTitle = Cb(CbGetDocumentTitle);
    t.BeforeLinkCommand = Cb(CbNoArguments);
    t.Reserved84 = Cb(CbReserved);
    t.Signal = Cb(CbNoArguments);
    t.GetPathState = Cb(CbGetPathState);
    t.ReplaceItem = Cb(CbReplaceItem);
    t.ReplaceItemPage = Cb(CbReplaceItemPage);
    t.PathRecordQuery = Cb(CbPathRecord);
    t.RecordQuery = Cb(CbRecord);
    t.PathNotify = Cb(CbPathNotify);
    t.PathRecordQuery2 = Cb(CbPathRecord);
    t.RecordQuery2 = Cb(CbRecord);
    t.IsTitleAccepted = Cb(CbIsTitleAccepted);
    t.PlainCall = Cb(CbNoArguments);
    t.BeginButtonMove = Cb(CbBeginButtonMove);
    t.GetLinksMenuSlot = Cb(CbNoArguments);        // slot 0
    t.LinkLoadingNotice = Cb(CbNoArguments);
    t.GetPageNamePart = Cb(CbGetPageNamePart);
    t.IsHostDocument = Cb(CbIsHostDocument);
    t.GetVariant = Cb(CbNoArguments);              // variant 0
    t.Yield = Cb(CbYield);
    t.GetNewDocumentPath = Cb(CbGetNewDocumentPath);
    t.Extension = Cb(CbExtension);
}

// ---- Links of a folder ---------------------------------------------------------------------------

// Prints each link module of the folder and whether the library has it loaded.
void PrintLinkModules(const std::wstring& folder) {
    for (const wchar_t* pattern : {L"*.G32", L"*.GLK"}) {
        WIN32_FIND_DATAW fd;
        HANDLE find = FindFirstFileW((folder + pattern).c_str(), &fd);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            const std::wstring path = folder + fd.cFileName;
            Print("link %s: %s\n", Utf8(fd.cFileName).c_str(),
                  GetModuleHandleW(path.c_str()) ? "loaded" : "not loaded");
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
}

// Prints each link button with the title its link gives (host entry 2) and what kind of link it is.
void PrintLinkButtons(HostEntryTable* entries) {
    auto query = reinterpret_cast<uint32_t(__cdecl*)(HWND, uint32_t, void*)>(entries->entry[HE_QueryLinkItem - 1]);
    for (unsigned i = 0; i < g_buttons && i < 64; ++i) {
        const wchar_t* title = nullptr;
        query(g_buttonList[i], LQ_VerbTitle, &title);
        std::string text = reinterpret_cast<uintptr_t>(title) < 0x10000
                               ? (title ? "string " + std::to_string(reinterpret_cast<uintptr_t>(title)) : "")
                               : Utf8(title);
        Print("link button %u: \"%s\"%s\n", i + 1, text.c_str(), g_buttonKind[i]);
    }
}

// Host entries 1 and 8 on the links of `folder`.
void PrintMenu(HMENU menu, int depth) {
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wchar_t text[256] = {};
        GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
        HMENU sub = GetSubMenu(menu, i);
        Print("links menu: %*s\"%s\"%s%s%s\n", 2 * depth, "", Utf8(text).c_str(), sub ? " (popup)" : "",
              (state & MF_GRAYED) ? " (grayed)" : "", (state & MF_MENUBREAK) ? " (column break)" : "");
        if (sub) PrintMenu(sub, depth + 1);
    }
}

// Builds the Links menu in Tools > Links and prints it.
void BuildAndPrintLinksMenu(HostEntryTable* entries) {
    reinterpret_cast<void(__cdecl*)(uint32_t, uint32_t, uint32_t, uint32_t)>(entries->entry[HE_BuildLinksMenu - 1])(
        IDM_FIRST_LINK, 0, IDM_FLEETLINK, IDM_LINK_PREFS);
    HMENU bar = GetMenu(g_main);
    HMENU tools = bar ? GetSubMenu(bar, 1) : nullptr;
    HMENU links = tools ? GetSubMenu(tools, 0) : nullptr;
    if (links) PrintMenu(links, 0);
    else Print("links menu: none\n");
}

// Closes the preferences dialog that the library shows, after printing its title.
void CALLBACK ClosePreferences(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = GetLastActivePopup(g_main);
    if (!dialog || dialog == g_main) return;
    wchar_t title[128] = {};
    GetWindowTextW(dialog, title, 128);
    Print("link preferences: \"%s\"\n", Utf8(title).c_str());
    KillTimer(nullptr, timer);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

void ShowLinkPreferencesOf(unsigned n) {
    typedef DWORD(WINAPI * ShowProc)(HWND, HWND, DWORD);
    auto show = reinterpret_cast<ShowProc>(GetProcAddress(GetModuleHandleW(L"QIVLINK3.DLL"), "LMUtil_ShowLinkPreferences"));
    if (!show || n > g_buttons || n > 64) {
        Print("link preferences: no button %u\n", n);
        return;
    }
    SetTimer(nullptr, 0, 100, ClosePreferences);
    Print("LMUtil_ShowLinkPreferences: %lu\n", show(g_main, g_buttonList[n - 1], 0));
}

void CreateAndPrintLinks(HostEntryTable* entries, std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Print("links: no folder %s\n", Utf8(folder.c_str()).c_str());
        return;
    }
    // The utility library's stand-in takes its utilities folder from this process's environment.
    SetEnvironmentVariableW(L"QIV_UTILITIES_DIRECTORY", folder.c_str());
    Print("links of %s:\n", Utf8(folder.c_str()).c_str());
    auto createAll = reinterpret_cast<uint32_t(__cdecl*)(uint32_t, const wchar_t*, const wchar_t*, uint32_t)>(
        entries->entry[HE_CreateAllLinks - 1]);
    auto terminateAll = reinterpret_cast<void(__cdecl*)()>(entries->entry[HE_TerminateAllLinks - 1]);
    uint32_t rc = createAll(20, L"SAMPLE1.G32", L"SAMPLE2.G32", 1);
    Print("CreateAllLinks: %u, %u link buttons\n", rc, g_buttons);
    PrintLinkButtons(entries);
    PrintLinkModules(folder);
    if (g_menu) BuildAndPrintLinksMenu(entries);
    if (g_prefs) ShowLinkPreferencesOf(g_prefs);
    if (g_barMilliseconds) {
        const bool saved = LinkBarShow(g_main, g_barMilliseconds, g_snapshot);
        Print("link bar: %u buttons shown%s\n", g_buttons, g_snapshot ? (saved ? ", snapshot saved" : ", no snapshot") : "");
    }
    terminateAll();
    Print("TerminateAllLinks: done\n");
    PrintLinkModules(folder);
    SetEnvironmentVariableW(L"QIV_UTILITIES_DIRECTORY", nullptr);
}

int CountSetEntries(const void* first, int n) {
    const void* const* e = static_cast<const void* const*>(first);
    int set = 0;
    for (int i = 0; i < n; ++i) set += e[i] != nullptr;
    return set;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring resources = OwnFolder() + L"LinksRes.dll";
    std::wstring links = OwnFolder() + L"samplelinks";
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpiW(argv[i], L"--resources") == 0 && i + 1 < argc) {
            resources = argv[++i];
        } else if (lstrcmpiW(argv[i], L"--bar") == 0 && i + 1 < argc) {
            g_barMilliseconds = 1000 * static_cast<DWORD>(_wtoi(argv[++i]));
            if (!g_barMilliseconds) g_barMilliseconds = 1;
        } else if (lstrcmpiW(argv[i], L"--snapshot") == 0 && i + 1 < argc) {
            g_snapshot = argv[++i];
        } else if (lstrcmpiW(argv[i], L"--menu") == 0) {
            g_menu = true;
        } else if (lstrcmpiW(argv[i], L"--prefs") == 0 && i + 1 < argc) {
            g_prefs = static_cast<unsigned>(_wtoi(argv[++i]));
        } else if (lstrcmpiW(argv[i], L"--links") == 0 && i + 1 < argc) {
            links = argv[++i];
        } else {
            Print("usage: TESSARIN.EXE [--resources <link resource library>] [--links <folder of link modules>]"
                  " [--bar <seconds> [--snapshot <file.bmp>]] [--menu] [--prefs <n>]\n");
            return 1;
        }
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    g_cbtHook = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
    if (!MakeWindows(instance)) {
        Print("TESSARIN: the main window cannot be created\n");
        return 4;
    }

    // The library and its resources come from this program's own folder, by full path.
    const std::wstring libPath = OwnFolder() + L"QIVLINK3.DLL";
    HMODULE lib = LoadLibraryExW(libPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) {
        Print("TESSARIN: %s cannot be loaded (error %lu)\n", Utf8(libPath.c_str()).c_str(), GetLastError());
        return 3;
    }
    auto gate = reinterpret_cast<QIVLINK_LOAD_GATE_Proc>(GetProcAddress(lib, "QIVLINK_LOAD_GATE"));
    auto unload = reinterpret_cast<QivLink_Unload_Gate_Proc>(GetProcAddress(lib, "QivLink_Unload_Gate"));
    auto initRes = reinterpret_cast<InitLinksRes_Proc>(GetProcAddress(lib, "InitLinksRes"));
    if (!gate || !unload || !initRes) {
        Print("TESSARIN: QIVLINK3.DLL lacks %s\n",
              !gate ? "QIVLINK_LOAD_GATE" : !unload ? "QivLink_Unload_Gate" : "InitLinksRes");
        FreeLibrary(lib);
        return 3;
    }
    HMODULE res = LoadLibraryExW(resources.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    Print("InitLinksRes: %s%s\n", Utf8(resources.c_str()).c_str(), res ? "" : " (cannot be loaded; own texts)");
    if (res) initRes(res);

    HostCallbackTable callbacks;
    FillCallbacks(callbacks);
    uint32_t linkId = 0;
    LinkServiceTable* services = nullptr;
    HostEntryTable* entries = nullptr;
    const UINT buttonMsg1 = RegisterWindowMessageW(L"Tessarine$LinkButtonQuery");
    const UINT buttonMsg2 = RegisterWindowMessageW(L"Tessarine$LinkButtonCommand");
    HBRUSH brush = GetSysColorBrush(COLOR_BTNFACE);
    int rc = gate(kHostGateMagic, IDS_LINKS_SKIP, IDS_LINKS_TOP, IDS_LINKS_ENTRY, instance, g_main, &callbacks, &linkId,
                  &services, &entries, buttonMsg1, buttonMsg2, brush, 0);
    Print("QIVLINK_LOAD_GATE: %d (%s)\n", rc, rc == 0 ? "accepted" : "refused");
    int exitCode = 2;
    if (rc == 0) {
        exitCode = 0;
        Print("host link id: %u\n", linkId);
        if (entries) {
            Print("HostEntryTable: header {%u, %u, %u, %u}, %d of %d entries set\n", entries->version, entries->kind,
                  entries->size, entries->reserved, CountSetEntries(entries->entry, kHostEntryCount), kHostEntryCount);
        } else {
            Print("HostEntryTable: none\n");
            exitCode = 2;
        }
        if (services) {
            Print("LinkServiceTable: header {%u, %u, PrefPageCallbackTable, LinkLoadFlags, %u}, %d of %d entries set\n",
                  services->level, services->size, services->zero,
                  CountSetEntries(services->entry, kLinkServiceCount), kLinkServiceCount);
            if (const PrefPageCallbackTable* p = services->prefPages)
                Print("PrefPageCallbackTable: header {%u, %u}, %d of 9 entries set\n", p->version, p->size,
                      CountSetEntries(&p->Create, 9));
            if (const LinkLoadFlags* f = services->loadFlags)
                Print("LinkLoadFlags: {%u, %u, %u}\n", f->zero, f->IsPrinterLink, f->IsMailLink);
        } else {
            Print("LinkServiceTable: none\n");
            exitCode = 2;
        }
        g_entries = entries;
        if (exitCode == 0) CreateAndPrintLinks(entries, links);
        g_entries = nullptr;
        unload();
        Print("QivLink_Unload_Gate: done\n");
    }
    FreeLibrary(lib);
    if (res) FreeLibrary(res);
    DestroyWindow(g_main);
    if (g_cbtHook) UnhookWindowsHookEx(g_cbtHook);
    return exitCode;
}
