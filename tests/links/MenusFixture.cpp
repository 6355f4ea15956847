/*
 * Connects the library under test to per-file scripts through two globals, g_host and g_scripts,
 * which live as long as one MenuHost. Tests add link copies and fill their scripts, then call
 * Start, which performs the hand-shake, creates the links and touches their buttons. From then on
 * the library's host callbacks write into the MenuHost, while the hooks given out by
 * QivTestLink_Behaviour find a script by file name, record the call and answer from it. The
 * remaining helpers read menus, windows and the preference host back for assertions.
 */
#include "MenusFixture.h"

namespace menutest {

const wchar_t* const kLeftOutName = qiv::kCompatBuild ? L"Working" : L"Left Out Item";
const wchar_t* const kToolsText = qiv::kCompatBuild ? L"Reading the page" : L"&Tools";
const wchar_t* const kLinksText = qiv::kCompatBuild ? L"Please wait..." : L"&Links";

namespace {

// The callbacks are plain functions without a context argument, so they reach the fixture through
// these pointers. Only one MenuHost can therefore be alive at a time.
MenuHost* g_host = nullptr;
std::map<std::wstring, LinkScript>* g_scripts = nullptr;

using qivtest::Upper;

// A lookup that never adds a script: null when no fixture is alive, the name is null or the file
// is unknown. Upper-casing here and in AddLink makes the case of names irrelevant.
LinkScript* ScriptOf(const wchar_t* file)
{
    if (!g_scripts || !file)
        return nullptr;
    auto it = g_scripts->find(Upper(file));
    return it == g_scripts->end() ? nullptr : &it->second;
}

// Host callbacks (standard Windows convention, with the arguments the library passes); the other
// entries are the kit's default stubs.
uint32_t WINAPI QueryState(uint32_t, uint32_t* word, uint32_t)
{
    if (word)
        *word = g_host ? g_host->canSend : 0;
    return 1;
}
uint32_t WINAPI GetLinksMenuSlot() { return g_host ? g_host->slot : 0; }
uint32_t WINAPI BeforeLinkCommand()
{
    if (g_host)
        ++g_host->beforeCommand;
    return 0;
}
uint32_t WINAPI SendSelectionToButton(HWND button, void*)
{
    if (g_host)
        g_host->sentTo.push_back(button);
    return 0;
}
uint32_t WINAPI AddLinkButton(HWND button, uint32_t, uint32_t)
{
    if (g_host)
        g_host->buttons.push_back(button);
    return 1;
}
// Shared by RemoveLinkButton and LinkItemChanged. It records nothing, so a removed button stays in
// MenuHost::buttons until a test clears the list.
uint32_t WINAPI OneArg(uint32_t) { return 1; }

// The link module's entries.
void __cdecl LinkRegistered(const wchar_t* file, HINSTANCE instance, qiv::LinkServiceTable* services, uint32_t linkId)
{
    if (LinkScript* s = ScriptOf(file)) {
        s->instance = instance;
        s->services = services;
        s->linkId = linkId;
    }
}
void __cdecl Created(const wchar_t* file, uint32_t, uint32_t itemId, qiv::LinkServiceTable* services)
{
    LinkScript* s = ScriptOf(file);
    if (!s)
        return;
    // Ids are kept in order of creation, which is the index ItemOf uses. The service table is
    // stored here as well, so a created callback can call Service even if LinkRegistered has not
    // run yet.
    s->itemIds.push_back(itemId);
    s->services = services;
    if (s->created) {
        auto menuOf = reinterpret_cast<HMENU(__cdecl*)(uint32_t)>(services->entry[qiv::LS_GetLinkItemMenu]);
        s->created(itemId, menuOf(itemId));
    }
}
uint32_t __cdecl Query(const wchar_t* file, uint32_t, uint32_t data, uint32_t code, void* out)
{
    LinkScript* s = ScriptOf(file);
    if (!s)
        return qiv::LC_ShowButton;
    uint32_t caps = s->caps;
    if (code == qiv::LQ_NounTitle || code == qiv::LQ_VerbTitle) {
        // The caller receives a bare pointer, so the text must outlive this call. Slots go by noun
        // index, which limits a script to 16 nouns, and are shared by all files: the next title
        // query with the same index rewrites the slot. With two nouns, data 2 uses slot 1, while
        // data 0 or 3 falls back to slot 0.
        static std::wstring keep[16];
        const size_t i = data >= 1 && data <= s->nouns.size() ? data - 1 : 0;
        keep[i] = s->nouns.empty() ? L"" : s->nouns[i];
        if (out)
            *static_cast<const wchar_t**>(out) = keep[i].c_str();
    } else if (code == qiv::LQ_PrefTemplateModule) {
        if (out)
            *static_cast<HMODULE*>(out) = s->templateModule;
        // The flag joins the capabilities only in the answer to this query; s->caps itself stays
        // unchanged.
        if (s->namedModule)
            caps |= qiv::LC_TemplateModuleNamed;
    } else if (code == qiv::LQ_PrefTemplate) {
        if (out)
            *static_cast<uintptr_t*>(out) = s->templateId;
    }
    return caps;
}
int __cdecl Command(const wchar_t* file, uint32_t itemId, uint32_t, const qiv::LinkCommand* command)
{
    LinkScript* s = ScriptOf(file);
    if (!s || !command)
        return 0;
    // Recorded before onCommand runs, so Count called from there already includes this command.
    // The owner's state is also sampled first, since the callback may change it; the three vectors
    // share one index per command.
    s->commands.push_back(command->id);
    HWND owner = reinterpret_cast<HWND(__cdecl*)()>(s->services->entry[qiv::LS_GetOwnerWindow])();
    s->ownerAtCommand.push_back(owner);
    s->ownerEnabledAtCommand.push_back(owner && IsWindowEnabled(owner) ? 1 : 0);
    if (s->onCommand)
        s->onCommand(itemId, command->id);
    return 0;
}
LRESULT __cdecl Dialog(const wchar_t* file, uint32_t, uint32_t, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LinkScript* s = ScriptOf(file);
    if (!s)
        return 0;
    DialogCall call{window, message, wParam, lParam};
    // Stored before the script answers, so onDialog sees its own call as the last entry. Without a
    // callback the answer is 0.
    s->dialogCalls.push_back(call);
    return s->onDialog ? s->onDialog(call) : 0;
}

} // namespace

int LinkScript::Count(uint32_t command) const
{
    int n = 0;
    for (uint32_t c : commands)
        n += c == command ? 1 : 0;
    return n;
}

int LinkScript::CountDialog(UINT message, WPARAM wParam) const
{
    int n = 0;
    for (const DialogCall& c : dialogCalls)
        n += (c.message == message && c.wParam == wParam) ? 1 : 0;
    return n;
}

uint32_t LinkScript::Service(int n, uint32_t a) const
{
    // Needs the service table, so it is usable only after Created or LinkRegistered has run for
    // this script.
    return reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(services->entry[n])(a);
}

MenuHost* CurrentHost() { return g_host; }

MenuHost::MenuHost()
{
    // Both globals are set before the callbacks are installed, so a callback finds them from its
    // first call.
    g_host = this;
    g_scripts = new std::map<std::wstring, LinkScript>();
    qiv::HostCallbackTable* cb = Callbacks();
    cb->QueryState = reinterpret_cast<qiv::HostCallbackProc>(QueryState);
    cb->GetLinksMenuSlot = reinterpret_cast<qiv::HostCallbackProc>(GetLinksMenuSlot);
    cb->BeforeLinkCommand = reinterpret_cast<qiv::HostCallbackProc>(BeforeLinkCommand);
    cb->SendSelectionToButton = reinterpret_cast<qiv::HostCallbackProc>(SendSelectionToButton);
    cb->AddLinkButton = reinterpret_cast<qiv::HostCallbackProc>(AddLinkButton);
    cb->RemoveLinkButton = reinterpret_cast<qiv::HostCallbackProc>(OneArg);
    cb->LinkItemChanged = reinterpret_cast<qiv::HostCallbackProc>(OneArg);

    bar_ = CreateMenu();
    tools_ = CreatePopupMenu();
    HMENU links = CreatePopupMenu();
    AppendMenuW(links, MF_STRING, 1, L"(none)");
    AppendMenuW(tools_, MF_STRING, 2, L"&Options");
    // MF_POPUP hands the submenu to its parent: links belongs to tools_, and tools_ to bar_.
    // Destroying bar_ frees all three.
    AppendMenuW(tools_, MF_POPUP, reinterpret_cast<UINT_PTR>(links), kLinksText);
    AppendMenuW(bar_, MF_STRING, 3, L"&File");
    AppendMenuW(bar_, MF_POPUP, reinterpret_cast<UINT_PTR>(tools_), kToolsText);
    SetMenu(Owner(), bar_);
}

MenuHost::~MenuHost()
{
    // Finish comes first, while the globals still exist, so hooks called during it find their
    // scripts. The menu is then detached from the window before it is destroyed.
    Finish();
    if (Owner())
        SetMenu(Owner(), nullptr);
    if (bar_)
        DestroyMenu(bar_);
    delete g_scripts;
    g_scripts = nullptr;
    g_host = nullptr;
}

LinkScript& MenuHost::AddLink(const std::wstring& file)
{
    CopyFileW((qivtest::ExeDir() + L"\\testlinks\\TESTLINK.G32").c_str(), (Folder() + L"\\" + file).c_str(), FALSE);
    // Creates a default script on first use and returns the same one afterwards. Map elements do
    // not move, so the reference stays valid while more links are added.
    return (*g_scripts)[Upper(file)];
}

LinkScript& MenuHost::Script(const std::wstring& file) { return (*g_scripts)[Upper(file)]; }

bool MenuHost::Start()
{
    qivtest::GateArgs args;
    args.menu[0] = kLeftOutNameId;
    args.menu[1] = kToolsTextId;
    args.menu[2] = kLinksTextId;
    if (!Handshake(args))
        return false;
    CreateAll(20, nullptr, nullptr, 1);
    TouchAll();
    return true;
}

// One pass sends query code 0 to each recorded button. Start already makes one pass, so
// TouchAll(14) brings the total to 15, beyond the ten tries the page tests count.
void MenuHost::TouchAll(int times)
{
    auto query = Entry<uint32_t(__cdecl*)(HWND, uint32_t, void*)>(qiv::HE_QueryLinkItem);
    for (int t = 0; t < times; ++t)
        for (HWND b : buttons)
            query(b, 0, nullptr);
}

void MenuHost::UnloadWithoutTerminating()
{
    if (Ready())
        Unload();
}

HMENU MenuHost::LinksEntryMenu() const
{
    const int n = GetMenuItemCount(tools_);
    // Searched by text, not by a fixed position, so entries added around it do not matter.
    for (int i = 0; i < n; ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(tools_, i, text, 64, MF_BYPOSITION);
        if (std::wstring(text) == kLinksText)
            return GetSubMenu(tools_, i);
    }
    return nullptr;
}

HWND MenuHost::ButtonOf(const std::wstring& file, size_t index) const
{
    auto fileOf = Entry<const wchar_t*(__cdecl*)(HWND)>(qiv::HE_GetLinkItemFile);
    size_t seen = 0;
    for (HWND b : buttons) {
        const wchar_t* path = fileOf(b);
        if (!path)
            continue;
        std::wstring p = Upper(path);
        std::wstring f = Upper(file);
        // The library gives a path, so the file name is compared with its end. Only a match
        // advances seen: for index 1 the first match raises it from 0 to 1 and the second is
        // returned.
        if (p.size() >= f.size() && p.compare(p.size() - f.size(), f.size(), f) == 0 && seen++ == index)
            return b;
    }
    return nullptr;
}

uint32_t MenuHost::ItemOf(const std::wstring& file, size_t index)
{
    LinkScript& s = Script(file);
    // Script adds an empty script for an unknown file, which then has no items and yields 0.
    return index < s.itemIds.size() ? s.itemIds[index] : 0;
}

void MenuHost::Build(uint32_t first, uint32_t trueLoad, uint32_t fleet, uint32_t prefs)
{
    Entry<void(__cdecl*)(uint32_t, uint32_t, uint32_t, uint32_t)>(qiv::HE_BuildLinksMenu)(first, trueLoad, fleet, prefs);
}

uint32_t MenuHost::Run(uint32_t menuId)
{
    return Entry<uint32_t(__cdecl*)(uint32_t)>(qiv::HE_RunLinksMenuCommand)(menuId);
}

std::vector<MenuEntry> ReadMenu(HMENU menu)
{
    std::vector<MenuEntry> out;
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wchar_t text[256] = {};
        GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
        // For an entry that opens a submenu, GetMenuItemID gives 0xFFFFFFFF and the high byte of
        // the low word of the state holds the submenu's item count.
        out.push_back(MenuEntry{text, GetMenuItemID(menu, i), GetMenuState(menu, i, MF_BYPOSITION), GetSubMenu(menu, i)});
    }
    return out;
}

RECT ChildRect(HWND dialog, int id)
{
    RECT r = {};
    if (HWND c = GetDlgItem(dialog, id)) {
        GetWindowRect(c, &r);
        // Converts both corners at once by treating the RECT as two points, from screen to dialog
        // client coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    }
    return r;
}

int ChildCount(HWND w)
{
    int n = 0;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        ++n;
    return n;
}

FARPROC PrefHost(const char* name) { return GetProcAddress(GetModuleHandleW(L"ZAZEVOV.DLL"), name); }

ServeProc Serve() { return reinterpret_cast<ServeProc>(PrefHost("ZazevovTest_Serve")); }

bool Registered(const wchar_t* name)
{
    auto unique = reinterpret_cast<DWORD(WINAPI*)(const wchar_t*)>(PrefHost("VEVORAD_IsUniqueName"));
    // A name that is not unique is taken, hence registered. False can also mean that the
    // preference host is not loaded.
    return unique && unique(name) == 0;
}

LinkScript& AddPageLink(MenuHost& host, const bool* refuseOk)
{
    LinkScript& s = host.AddLink(L"PAGE.G32");
    s.nouns = {L"Page Link"};
    s.namedModule = true;
    s.templateId = testlink::kExTemplate;
    // The flag is read through the pointer at each OK, so a test can flip it between calls; it
    // must outlive the dialog messages. The veto is requested from inside the message handler.
    if (refuseOk)
        s.onDialog = [&s, refuseOk](const DialogCall& c) -> LRESULT {
            if (c.message == WM_COMMAND && c.wParam == IDOK && *refuseOk)
                s.Service(qiv::LS_VetoLinkDialogClose);
            return 0;
        };
    return s;
}

} // namespace menutest

// Every copy of the test link module: one item per noun of its script, a 40-byte LinkInfo, and
// its entries answered by the script.
extern "C" __declspec(dllexport) int __cdecl QivTestLink_Behaviour(const wchar_t* modulePath,
                                                                   testlink::Behaviour* behaviour)
{
    const wchar_t* slash = modulePath ? wcsrchr(modulePath, L'\\') : nullptr;
    // A path without a backslash is used whole. An unknown file gets one item, and the hooks are
    // still set because each of them copes with a missing script.
    const menutest::LinkScript* s = menutest::ScriptOf(slash ? slash + 1 : modulePath);
    behaviour->items = s ? static_cast<int>(s->nouns.size()) : 1;
    behaviour->infoSize = qiv::kLinkInfoSizeNoEx;
    behaviour->nullInitializeEx = 1;
    behaviour->hooks.registered = menutest::LinkRegistered;
    behaviour->hooks.created = menutest::Created;
    behaviour->hooks.query = menutest::Query;
    behaviour->hooks.command = menutest::Command;
    behaviour->hooks.dialog = menutest::Dialog;
    return 1;
}
