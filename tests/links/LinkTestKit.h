// What the link tests share: the kit's host with links in a fresh utilities folder
// (LinkFolderHost), hand-shaken, with real module files, and the behaviour of each copy of the
// test link module, chosen by file name before the library loads it.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "HostKit.h"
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

// The kit's helpers, as the link tests name them.
using qivtest::GetString;
using qivtest::IniTurn;
using qivtest::KeyExists;
using qivtest::LegacyIniPath;
using qivtest::SetDword;
using qivtest::SetString;
using qivtest::Upper;

// A host that passed the hand-shake with the utilities folder pointed at a fresh folder; the
// host's button entry records the buttons the library hands over (LinkButtons()).
class LinkHost : public qivtest::LinkFolderHost {
public:
    // beforeLoad runs inside the scratch registry, before the library is loaded.
    explicit LinkHost(const std::function<void()>& beforeLoad = nullptr);
    // A copy of the test link module in the utilities folder (or in `folder`), making no items;
    // its full path.
    std::wstring AddModule(const std::wstring& name, const std::wstring& folder = std::wstring());
    std::wstring AddFile(const std::wstring& name, const std::vector<char>& bytes);

    void PreLoad();
    uint32_t CreateOne(const wchar_t* file);

    uint32_t InitializeLink(uint32_t id) { return Service<uint32_t(__cdecl*)(uint32_t)>(qiv::LS_InitializeLink)(id); }
    uint32_t TerminateLink(uint32_t id) { return Service<uint32_t(__cdecl*)(uint32_t)>(qiv::LS_TerminateLink)(id); }

private:
    bool createdAll_ = false;   // the compatibility build's CreateOne: the links were created once
};

// The fixture of the tests that work through one link with one item: a LinkHost that passed the
// hand-shake, with a copy of the test link module named `file` that makes one item, created; a
// fresh folder `dir`; and the item's contexts the host enters around its calls into the link
// (nested, the innermost last). TearDown leaves the contexts still entered, runs BeforeUnload,
// unloads the library and removes the folder.
class OneItemTest : public ::testing::Test {
protected:
    explicit OneItemTest(const wchar_t* file) : file_(file) {}

    std::unique_ptr<LinkHost> host;
    uint32_t linkId = 0, itemId = 0;
    std::deque<qivtest::ItemContext> contexts;
    std::wstring dir;

    // Inside the scratch registry, before the library is loaded.
    virtual void BeforeLoad() {}
    // With the library hand-shaken and the link's copy in place, before the link is created.
    virtual void BeforeCreate() {}
    // With the contexts left, before the library is unloaded.
    virtual void BeforeUnload() {}
    // Start() and the folder.
    void SetUp() override;
    void TearDown() override;
    // Makes the host and creates the link with its item (for a fixture whose cases start it).
    void Start();

    // The item's context (or that of `item` of `link`) entered as the host enters it.
    void Enter(uint32_t link = 0, uint32_t item = ~0u)
    {
        contexts.emplace_back().Enter(host->Entries(), link ? link : linkId, item == ~0u ? itemId : item);
    }
    void Leave()
    {
        contexts.back().Leave();
        contexts.pop_back();
    }
    template <class F>
    F S(int n) { return host->Service<F>(n); }
    template <class F>
    F Entry(int n) { return host->Entry<F>(n); }
    // The link's last error for its item.
    uint32_t LastError()
    {
        return S<uint32_t(__cdecl*)(uint32_t, wchar_t*, uint32_t, uint32_t)>(qiv::LS_GetLastLinkError)(itemId, nullptr,
                                                                                                       0, 1);
    }

private:
    const wchar_t* file_;
};

// The texts of the boxes caught so far, one per line (for failure messages).
std::string BoxTexts(const qivtest::MessageBoxCatcher& boxes);

// The button windows the library handed to the host (AddLinkButton) since the host was made.
const std::vector<HWND>& LinkButtons();

// True when a module of this full path is loaded in the process.
bool IsLoaded(const std::wstring& path);

} // namespace linktest
