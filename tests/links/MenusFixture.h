// A host in miniature for the Links-menu, LMUtil and preference-page tests: QIVLINK3.DLL after the
// hand-shake, with a menu bar "&Tools" > "&Links" on its main window, host callbacks that record
// what the library asks, and copies of TESTLINK.G32 in a fresh utilities folder whose answers each
// test scripts by file name.
#pragma once
#include <windows.h>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "HostKit.h"
#include "tests/support/testlink/TestLinkApi.h"
#include "QivTest.h"

namespace menutest {

// The host's menu strings (hand-shake arguments 2 to 4) and their texts: the current build loads them
// from the host program (MenusTests.rc), the compatibility build from its resource library DovOvo.Dll,
// so there the host passes numbers of texts that library holds and names its menus after them.
constexpr uint32_t kLeftOutNameId = qiv::kCompatBuild ? 48 : 101;
constexpr uint32_t kToolsTextId = qiv::kCompatBuild ? 49 : 102;
constexpr uint32_t kLinksTextId = qiv::kCompatBuild ? 50 : 103;
extern const wchar_t* const kLeftOutName;   // "Left Out Item"
extern const wchar_t* const kToolsText;     // "&Tools"
extern const wchar_t* const kLinksText;     // "&Links"

struct DialogCall {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What one copy of the link module answers and what it saw.
struct LinkScript {
    std::vector<std::wstring> nouns{L"Item"};    // one item per noun
    uint32_t caps = qiv::LC_ShowButton | qiv::LC_AcceptsDocuments;
    HMODULE templateModule = nullptr;          // answer of query 128 (with caps 0x80 when set)
    bool namedModule = false;
    uintptr_t templateId = 0;                  // answer of query 256
    // Called when an item is made (add menu entries here) and at every command and dialog message.
    std::function<void(uint32_t itemId, HMENU contextMenu)> created;
    std::function<void(uint32_t itemId, uint32_t command)> onCommand;
    std::function<LRESULT(const DialogCall&)> onDialog;

    // Seen.
    HINSTANCE instance = nullptr;
    qiv::LinkServiceTable* services = nullptr;
    uint32_t linkId = 0;
    std::vector<uint32_t> itemIds;
    std::vector<uint32_t> commands;
    std::vector<int> ownerEnabledAtCommand;
    std::vector<HWND> ownerAtCommand;
    std::vector<DialogCall> dialogCalls;

    int Count(uint32_t command) const;
    int CountDialog(UINT message, WPARAM wParam) const;
    uint32_t Service(int n, uint32_t a = 0) const;   // a link service of one word
};

class MenuHost : public qivtest::LinkFolderHost {
public:
    MenuHost();
    ~MenuHost() override;
    // A copy of the link module in the utilities folder; its script.
    LinkScript& AddLink(const std::wstring& file);
    // Creates all links truly and enters every link's context so that pending pages register.
    bool Start();
    void TouchAll(int times = 1);
    // Unloads the library with the links still running (no termination first).
    void UnloadWithoutTerminating();

    HMENU LinksEntryMenu() const;              // the submenu of "&Tools" > "&Links"
    HMENU ToolsMenu() const { return tools_; }
    HWND ButtonOf(const std::wstring& file, size_t index = 0) const;
    uint32_t ItemOf(const std::wstring& file, size_t index = 0);
    LinkScript& Script(const std::wstring& file);

    template <class F>
    F Export(const char* name) const { return reinterpret_cast<F>(GetProcAddress(Dll(), name)); }

    void Build(uint32_t first = 40000, uint32_t trueLoad = 0, uint32_t fleet = 39001, uint32_t prefs = 39002);
    uint32_t Run(uint32_t menuId);

    // Host callback state.
    uint32_t canSend = 1;
    uint32_t slot = 0;
    int beforeCommand = 0;
    std::vector<HWND> sentTo;
    std::vector<HWND> buttons;

private:
    HMENU bar_ = nullptr, tools_ = nullptr;
};

MenuHost* CurrentHost();

// Texts and states of a menu's entries, for reading a built menu back.
struct MenuEntry {
    std::wstring text;
    UINT id;
    UINT state;          // GetMenuState by position
    HMENU sub;
};
std::vector<MenuEntry> ReadMenu(HMENU menu);

// A control's rectangle in its dialog's client coordinates (empty when there is none), and the
// number of a window's children.
RECT ChildRect(HWND dialog, int id);
int ChildCount(HWND w);

// The preference host stand-in (ZAZEVOV.DLL) as the page tests drive it: its page service by
// name and action, and whether a page of that name is registered with it.
// An export of the stand-in (nullptr when it is not loaded).
FARPROC PrefHost(const char* name);
typedef DWORD(WINAPI* ServeProc)(const wchar_t* name, DWORD action, void* out);
enum { Show = 1, Hide = 2, Ok = 3, Cancel = 4, Image = 5 };
ServeProc Serve();
bool Registered(const wchar_t* name);

// The link of the page tests: PAGE.G32, a module that names itself, whose item "Page Link" has a
// preference page from the link's own template (testlink::kExTemplate); with `refuseOk`, the page
// vetoes OK while *refuseOk holds.
LinkScript& AddPageLink(MenuHost& host, const bool* refuseOk = nullptr);

} // namespace menutest
