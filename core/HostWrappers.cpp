/*
 * Answers link modules' questions about the host and passes their requests on through the callback
 * table that the hand-shake left in the core state. The wrappers that call back test that table
 * for NULL first: without it the status text goes straight to the status window, the signal and
 * the extension call do nothing, and the variant is -1.
 */
#include "core/HostWrappers.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/Library.h"

namespace qiv {
namespace {
// Type and calling convention have to match the host's functions, since the cast in Callback
// checks neither.
typedef void(WINAPI* ShowStatusTextProc)(const wchar_t* text);
typedef void(WINAPI* SignalProc)();
typedef int(WINAPI* GetVariantProc)();
typedef void(WINAPI* ExtensionProc)(HostExtensionRecord record, uint32_t word);

template <class F>
F Callback(HostCallbackProc p) { return reinterpret_cast<F>(p); }
} // namespace

extern "C" HWND __cdecl GetOwnerWindow() { return Core().owner; }

extern "C" void __cdecl SetStatusText(const wchar_t* text)
{
    if (!text || !IsReadableString(text)) {
        ReportLinkError(MSG_BadArgument);
        return;
    }
    CoreState& c = Core();
    if (c.hostCallbacks) {
        Callback<ShowStatusTextProc>(c.hostCallbacks->ShowStatusText)(text);
        return;
    }
    // The window is searched for only while none is known; IsWindow then catches one that has
    // since been destroyed.
    if (!c.statusWindow)
        FindHostWindows();
    if (c.statusWindow && IsWindow(c.statusWindow)) {
        SetWindowTextW(c.statusWindow, text);
        InvalidateRect(c.statusWindow, nullptr, FALSE);
        UpdateWindow(c.statusWindow);
    }
}

extern "C" const wchar_t* __cdecl GetHostIniFileName() { return Core().hostIniPath; }

extern "C" void __cdecl SignalHost()
{
    if (HostCallbackTable* t = Core().hostCallbacks)
        Callback<SignalProc>(t->Signal)();
}

extern "C" int __cdecl GetHostVariant()
{
    HostCallbackTable* t = Core().hostCallbacks;
    return t ? Callback<GetVariantProc>(t->GetVariant)() : -1;
}

extern "C" void __cdecl CallHostExtension(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t word)
{
    HostCallbackTable* t = Core().hostCallbacks;
    if (!t || !t->Extension)
        return;
    HostExtensionRecord record = {{a, b, c, d}};
    Callback<ExtensionProc>(t->Extension)(record, word);
}

} // namespace qiv
