// Stand-in of the maker's preference host "ZAZEVOV.DLL": the ten VEVORAD_ entry points the library
// binds at run time (standard Windows convention; status words fail when either low bit is set,
// the code in the next fourteen bits).
//
// What the stand-in does now: it keeps the table of registered pages (name, the nine callbacks,
// item id), answers the unique-name test, keeps the active page title, and counts the task
// attachments. Showing the pages (Display and the two control builders) answers the failure
// status with code 50 until the preference pages are built.
//
// Observations under HKEY_CURRENT_USER\Software\QivStandins\ZAZEVOV (read by tests):
//   AttachCount, DetachCount  REG_DWORD  calls of VEVORAD_AttachTask / VEVORAD_DetachTask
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
};
std::vector<Page>* g_pages = nullptr;
DWORD g_servedItemId = 0;
std::wstring* g_activeTitle = nullptr;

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
            g_pages->erase(it);
            return 0;
        }
    }
    return Failure(kNotFound);
}

extern "C" DWORD WINAPI VEVORAD_Display(HWND owner, const wchar_t* itemName) {
    if ((owner && !IsWindow(owner)) || !ReadableName(itemName)) return Failure(kBadArgument);
    if (!FindPage(itemName)) return Failure(kNotFound);
    return Failure(kNotSupported);
}

extern "C" DWORD WINAPI VEVORAD_DisplayControls(HWND page, HMODULE /*module*/, DWORD /*templateId*/) {
    if (!IsWindow(page)) return Failure(kBadArgument);
    return Failure(kNotSupported);
}

extern "C" DWORD WINAPI VEVORAD_DisplayDlgResourceControls(HWND page, const void* dialogTemplate) {
    if (!IsWindow(page) || !dialogTemplate) return Failure(kBadArgument);
    return Failure(kNotSupported);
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
    return 0;
}

extern "C" DWORD WINAPI VEVORAD_SetActivePage(const wchar_t* title) {
    *g_activeTitle = (title && !IsBadStringPtrW(title, 32768)) ? title : L"";
    return 0;
}
