// The host kit of every test that drives QIVLINK3.DLL as the host program does: the library
// loaded from the run folder (the build's bin folder, with the stand-ins beside it) by a host in
// miniature that owns a main window of class "ORLENDO$MAIN" and a 168-byte HostCallbackTable of
// typed, counting stubs (HostCallbacks.h), and passes the hand-shake gate with arguments a test
// can change; a test fixture for the hand-shaken library inside a scratch registry with the box
// catcher; a host that also points the utilities folder at a fresh folder for the links of a
// test; and the registry helpers of the stand-ins' settings.
//
// This file is built into each test program (not into the support library) because the
// compatibility build's programs use it with their own build switch.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "BuildSwitch.h"
#include "HostCallbacks.h"
#include "QivTest.h"
#include "core/QivLinkTypes.h"

namespace qivtest {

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
    // Makes the host's window and table and loads the DLL; the resource library of the texts is
    // handed over with InitLinksRes unless withResources is false.
    explicit TestHost(bool withResources = true);
    // Makes the host's window and table only; Load() loads the DLL later.
    enum LoadLater { kLoadLater };
    explicit TestHost(LoadLater);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    void Load(bool withResources = true);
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

// The fixture of the tests that drive the hand-shaken library: a scratch registry, the box
// catcher and a TestHost. SetUp loads the library, runs BeforeHandshake (change `args` or the
// host's callbacks there) and passes the gate with `args`; TearDown unloads the library.
// Members a fixture needs before the scratch registry (a COM server's registration) go into a
// base class listed before this one.
class HandshakeTest : public ::testing::Test {
protected:
    ScratchRegistry scratch;
    MessageBoxCatcher boxes;
    TestHost host{TestHost::kLoadLater};
    GateArgs args;
    GateResult gate;
    qiv::LinkServiceTable* t = nullptr;
    qiv::HostEntryTable* e = nullptr;

    virtual void BeforeHandshake() {}
    void SetUp() override;
    void TearDown() override;

    // A link service and a host entry (numbered from 1), typed.
    template <class F>
    F S(int n) { return TestHost::Service<F>(t, n); }
    template <class F>
    F Entry(int n) { return reinterpret_cast<F>(e->entry[n - 1]); }
};

// An item of the host's own link (`hostLinkId`, the hand-shake's), made in the host's context as
// the host makes its items; 0 when the library refuses.
uint32_t CreateHostItem(qiv::LinkServiceTable* t, uint32_t hostLinkId, uint32_t data = 0x1234);

// A link item's context as the host enters it around its calls for that item
// (HE_EnterLinkItemContext) and leaves it again (HE_LeaveLinkItemContext).
// Not copied: the library keeps its record in the object while the context is entered.
class ItemContext {
public:
    ItemContext() = default;
    ItemContext(const ItemContext&) = delete;
    ItemContext& operator=(const ItemContext&) = delete;
    void Enter(const qiv::HostEntryTable* entries, uint32_t linkId, uint32_t itemId);
    // Leaves the context entered last; nothing when none is entered.
    void Leave();
    bool Entered() const { return entries_ != nullptr; }

private:
    const qiv::HostEntryTable* entries_ = nullptr;
    uint32_t linkId_ = 0, itemId_ = 0;
    qiv::LinkContextSave save_ = {};
};

// Serialises the legacy INI file of the Windows folder between test programs running at the same
// time, so that one's "qivlink.ini" never reaches another's migration; the file is removed when
// the turn begins and when it ends.
class IniTurn {
public:
    IniTurn();
    ~IniTurn();
    IniTurn(const IniTurn&) = delete;
    IniTurn& operator=(const IniTurn&) = delete;
private:
    HANDLE mutex_;
};
std::wstring LegacyIniPath();

// A host for tests with links: it takes the INI turn, makes a scratch registry, runs beforeLoad
// inside it, loads the library and points the utilities folder (where the links are found) at a
// fresh folder. Handshake() passes the gate with the host's own table (Callbacks()); the library
// is unloaded at the end unless Unload() or Finish() did so.
class LinkFolderHost {
public:
    explicit LinkFolderHost(const std::function<void()>& beforeLoad = nullptr);
    virtual ~LinkFolderHost();
    LinkFolderHost(const LinkFolderHost&) = delete;
    LinkFolderHost& operator=(const LinkFolderHost&) = delete;

    bool Handshake(GateArgs args = GateArgs());
    bool Ready() const { return gate_.answer == 0 && host_.Loaded(); }
    const std::wstring& Folder() const { return folder_; }
    TestHost& Host() { return host_; }
    HWND Owner() const { return host_.Owner(); }
    HMODULE Dll() const { return host_.Dll(); }
    HMODULE Resources() const { return host_.Resources(); }
    // The HostCallbackTable the library is given; a test may replace entries in it.
    qiv::HostCallbackTable* Callbacks() { return host_.Callbacks(); }
    qiv::LinkServiceTable* Services() const { return gate_.services; }
    qiv::HostEntryTable* Entries() const { return gate_.entries; }
    uint32_t HostLinkId() const { return gate_.linkId; }
    template <class F>
    F Service(int n) const { return reinterpret_cast<F>(gate_.services->entry[n]); }
    template <class F>
    F Entry(int n) const { return reinterpret_cast<F>(gate_.entries->entry[n - 1]); }

    uint32_t CreateAll(uint32_t slots = 20, const wchar_t* printer = nullptr, const wchar_t* mail = nullptr,
                       uint32_t force = 0);
    void TerminateAll();
    // Unloads the library, the links still running.
    void Unload();
    // Terminates the links and unloads the library, once after each hand-shake.
    void Finish();

private:
    struct Prepare {
        explicit Prepare(const std::function<void()>& f)
        {
            if (f)
                f();
        }
    };
    IniTurn turn_;

public:
    MessageBoxCatcher boxes;

private:
    ScratchRegistry reg_;
    Prepare prepare_;
    std::wstring folder_;
    TestHost host_;
    GateResult gate_;
    bool unloaded_ = false;
};

// The text of message `id` in a resource library (empty when none).
std::wstring ResourceText(HMODULE res, UINT id);

// The stand-ins' settings: the folder VEZODOD_GetUtilitiesDirectory answers.
void PointUtilitiesAt(const std::wstring& folder);

// Registry helpers below the process's roots (which a ScratchRegistry redirects).
void SetValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size);
void SetString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text,
               DWORD type = REG_SZ);
void SetDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value);
bool GetValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD& type, std::vector<BYTE>& data);
bool KeyExists(HKEY root, const std::wstring& key);
// A string value, "<no key>" or "<no value>" when there is none.
std::wstring GetString(HKEY root, const std::wstring& key, const wchar_t* name);
// Values below the current user: `def` or an empty text when there is none.
DWORD ReadDwordValue(const wchar_t* key, const wchar_t* name, DWORD def = 0);
std::wstring ReadStringValue(const wchar_t* key, const wchar_t* name);

// A file name as the library compares them.
std::wstring Upper(std::wstring s);

} // namespace qivtest
