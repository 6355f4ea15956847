// What the link tests share: a host (the core tests' TestHost) that has passed the hand-shake,
// a scratch registry, a message-box catcher, a utilities folder of real module files, and the
// behaviour of each copy of the test link module, chosen by file name before the library loads it.
#pragma once
#include <windows.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "HostDriver.h"
#include "QivTest.h"
#include "tests/support/testlink/TestLinkApi.h"

namespace linktest {

// Behaviours handed to copies of TESTLINK.G32 by upper-case file name; each has a State owned here.
testlink::Behaviour& BehaviourFor(const std::wstring& fileName);
testlink::State& StateOf(const std::wstring& fileName);
void ResetBehaviours();

// The bytes of the built test link module.
std::vector<char> TestLinkBytes();
std::vector<char> ReadBytes(const std::wstring& path);
bool WriteBytes(const std::wstring& path, const std::vector<char>& bytes);
std::wstring Upper(std::wstring s);

// Registry helpers on the (scratch) current user and machine.
void SetDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value);
void SetString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value);
bool KeyExists(HKEY root, const std::wstring& key);
std::wstring GetString(HKEY root, const std::wstring& key, const wchar_t* name);

// Holds the legacy INI file of the Windows folder for this process: test programs running at the
// same time take turns, so that one's "qivlink.ini" never reaches another's migration.
class IniTurn {
public:
    IniTurn();
    ~IniTurn();
private:
    HANDLE mutex_;
};
std::wstring LegacyIniPath();

// A host that passed the hand-shake with the utilities folder pointed at a fresh folder.
class LinkHost {
public:
    // beforeLoad runs inside the scratch registry, before the library is loaded.
    explicit LinkHost(const std::function<void()>& beforeLoad = nullptr);
    ~LinkHost();
    bool Ready() const { return gate_.answer == 0 && host_.Loaded(); }
    const std::wstring& Folder() const { return folder_; }
    // A copy of the test link module in the utilities folder (or in `folder`), making no items;
    // its full path.
    std::wstring AddModule(const std::wstring& name, const std::wstring& folder = std::wstring());
    std::wstring AddFile(const std::wstring& name, const std::vector<char>& bytes);

    uint32_t CreateAll(uint32_t slots = 20, const wchar_t* printer = nullptr, const wchar_t* mail = nullptr,
                       uint32_t force = 0);
    void TerminateAll();
    void PreLoad();
    uint32_t CreateOne(const wchar_t* file);
    void Unload();

    qiv::LinkServiceTable* Services() const { return gate_.services; }
    qiv::HostEntryTable* Entries() const { return gate_.entries; }
    uint32_t HostLinkId() const { return gate_.linkId; }
    HWND Owner() const { return host_.Owner(); }
    coretest::TestHost& Host() { return host_; }
    // The HostCallbackTable the library was given; a test may replace entries in it.
    qiv::HostCallbackTable* Callbacks() { return &callbacks_; }
    template <class F>
    F Service(int n) const { return reinterpret_cast<F>(gate_.services->entry[n]); }
    template <class F>
    F Entry(int n) const { return reinterpret_cast<F>(gate_.entries->entry[n - 1]); }

    uint32_t InitializeLink(uint32_t id) { return Service<uint32_t(__cdecl*)(uint32_t)>(qiv::LS_InitializeLink)(id); }
    uint32_t TerminateLink(uint32_t id) { return Service<uint32_t(__cdecl*)(uint32_t)>(qiv::LS_TerminateLink)(id); }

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
    qivtest::MessageBoxCatcher boxes;

private:
    qivtest::ScratchRegistry reg_;
    Prepare prepare_;
    std::wstring folder_;
    coretest::TestHost host_;
    qiv::HostCallbackTable callbacks_;
    coretest::GateResult gate_;
    bool unloaded_ = false;
    bool createdAll_ = false;   // the compatibility build's CreateOne: the links were created once
};

// The texts of the boxes caught so far, one per line (for failure messages).
std::string BoxTexts(const qivtest::MessageBoxCatcher& boxes);

// The button windows the library handed to the host (AddLinkButton) since the host was made.
const std::vector<HWND>& LinkButtons();

// True when a module of this full path is loaded in the process.
bool IsLoaded(const std::wstring& path);

} // namespace linktest
