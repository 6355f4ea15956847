// What the link tests share: the kit's host with links in a fresh utilities folder
// (LinkFolderHost), hand-shaken, with real module files, and the behaviour of each copy of the
// test link module, chosen by file name before the library loads it.
#pragma once
#include <windows.h>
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

// The texts of the boxes caught so far, one per line (for failure messages).
std::string BoxTexts(const qivtest::MessageBoxCatcher& boxes);

// The button windows the library handed to the host (AddLinkButton) since the host was made.
const std::vector<HWND>& LinkButtons();

// True when a module of this full path is loaded in the process.
bool IsLoaded(const std::wstring& path);

} // namespace linktest
