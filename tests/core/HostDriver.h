// A host program in miniature for the core tests: it loads QIVLINK3.DLL from the build's bin
// folder, owns a main window of class "ORLENDO$MAIN" and a 168-byte HostCallbackTable (the typed
// default stubs of HostCallbacks.h), and passes the hand-shake gate with arguments a test can change.
#pragma once
#include <windows.h>
#include <string>
#include "core/QivLinkTypes.h"
#include "BuildSwitch.h"

namespace coretest {

struct GateArgs {
    uint32_t magic = qiv::kHostGateMagic;
    uint32_t menu[3] = {101, 102, 103};
    HINSTANCE hostInstance = GetModuleHandleW(nullptr);
    HWND owner = nullptr;                       // the host window unless set
    qiv::HostCallbackTable* callbacks = nullptr; // the host table unless set
    UINT msg1 = WM_USER + 1, msg2 = WM_USER + 2;
    HBRUSH brush = nullptr;                     // a solid brush unless set
    uint32_t word = 7;
};

struct GateResult {
    int answer = -1;
    uint32_t linkId = 0;
    qiv::LinkServiceTable* services = nullptr;
    qiv::HostEntryTable* entries = nullptr;
};

class TestHost {
public:
    // Loads the DLL and makes the host's windows and table; the resource library of the texts is
    // handed over with InitLinksRes unless withResources is false.
    explicit TestHost(bool withResources = true);
    ~TestHost();

    bool Loaded() const { return dll_ != nullptr; }
    HMODULE Dll() const { return dll_; }
    HWND Owner() const { return owner_; }
    qiv::HostCallbackTable* Callbacks() { return &callbacks_; }
    HMODULE Resources() const { return res_; }

    GateResult Handshake(GateArgs args = GateArgs());
    void Unload();
    HMODULE InitLinksRes(HMODULE m);
    int EntryGate(HINSTANCE module, const qiv::LinkInfo* info, qiv::LinkServiceTable** out, uint32_t* id);

    // Typed access to a LinkServiceTable entry.
    template <class F>
    static F Service(qiv::LinkServiceTable* t, int n) { return reinterpret_cast<F>(t->entry[n]); }

private:
    HMODULE dll_ = nullptr;
    HMODULE res_ = nullptr;
    HWND owner_ = nullptr;
    HBRUSH brush_ = nullptr;
    qiv::HostCallbackTable callbacks_ = {};
    qiv::QIVLINK_LOAD_GATE_Proc load_ = nullptr;
    qiv::QivLink_Unload_Gate_Proc unload_ = nullptr;
    qiv::InitLinksRes_Proc initRes_ = nullptr;
    qiv::QivLink_Entry_Gate_Proc entry_ = nullptr;
};

// The text of message `id` in the resource library the tests use (empty when none).
std::wstring ResourceText(HMODULE res, UINT id);

// Registry helpers for the stand-ins' settings (below the process's HKCU, which a
// ScratchRegistry redirects).
DWORD ReadDwordValue(const wchar_t* key, const wchar_t* name, DWORD def = 0);
std::wstring ReadStringValue(const wchar_t* key, const wchar_t* name);
void WriteStringValue(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value);

} // namespace coretest
