// The host's Links menu built from several scripted links and read back entry by entry, its
// commands, the host look-ups and FleetLink.
#include <gtest/gtest.h>
#include "MenusFixture.h"

using namespace menutest;

namespace {

constexpr UINT kScanNow = 0x100, kDeep = 0x101, kChecked = 0x102;

// Four links: a plain mail link (send and preferences only), one with entries of its own and a
// submenu, one whose own copy would be empty, and one the host leaves out.
struct Fixture {
    MenuHost host;
    bool ok = false;
    Fixture(uint32_t mailCaps = qiv::LC_ShowButton | qiv::LC_AcceptsDocuments)
    {
        LinkScript& mail = host.AddLink(L"MAILLINK.G32");
        mail.nouns = {L"Tessarine Mail Link"};
        mail.caps = mailCaps;
        LinkScript& fax = host.AddLink(L"FAX.G32");
        fax.nouns = {L"Fax & Scan"};
        fax.created = [](uint32_t, HMENU menu) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, kScanNow, L"Scan now");
            HMENU more = CreatePopupMenu();
            AppendMenuW(more, MF_STRING | MF_GRAYED, kDeep, L"Deep");
            AppendMenuW(more, MF_STRING | MF_CHECKED, kChecked, L"Checked");
            AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(more), L"More");
        };
        LinkScript& empty = host.AddLink(L"EMPTY.G32");
        empty.nouns = {L"Empty"};
        empty.created = [](uint32_t, HMENU menu) {
            DeleteMenu(menu, qiv::LCMD_Send, MF_BYCOMMAND);
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        };
        host.AddLink(L"LEFTOUT.G32").nouns = {kLeftOutName};
        ok = host.Start();
    }
};

const MenuEntry* Find(const std::vector<MenuEntry>& entries, const std::wstring& text)
{
    for (const MenuEntry& e : entries)
        if (e.text == text)
            return &e;
    return nullptr;
}

} // namespace

TEST(LinksMenu, ListsEveryItemWithItsEntriesAndTheClosingEntries)
{
    Fixture f;
    ASSERT_TRUE(f.ok);
    f.host.Build(40000);
    HMENU links = f.host.LinksEntryMenu();
    ASSERT_NE(links, nullptr);
    std::vector<MenuEntry> e = ReadMenu(links);

    // The plain item is one command at the top, named without prefix and suffix.
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e[0].text, L"Mail");
    EXPECT_EQ(e[0].sub, nullptr);
    EXPECT_EQ(e[0].state & (MF_GRAYED | MF_DISABLED), 0u);
    EXPECT_GE(e[0].id, 40000u);

    // The item with entries of its own is a submenu, its ampersand doubled, preferences left out.
    const MenuEntry* fax = Find(e, L"Fax && Scan");
    ASSERT_NE(fax, nullptr);
    ASSERT_NE(fax->sub, nullptr);
    std::vector<MenuEntry> s = ReadMenu(fax->sub);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].text, L"Send to link");
    EXPECT_EQ(s[1].id, 0u);                 // the separator before the link's own entry
    EXPECT_EQ(s[2].text, L"Scan now");
    EXPECT_EQ(s[3].text, L"More");
    ASSERT_NE(s[3].sub, nullptr);
    std::vector<MenuEntry> more = ReadMenu(s[3].sub);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_TRUE(more[0].state & MF_GRAYED);
    EXPECT_TRUE(more[1].state & MF_CHECKED);
    for (const MenuEntry& x : s)
        EXPECT_NE(x.text, L"Preferences...");

    // Nothing for the empty copy and the left-out item; every item survived the build.
    EXPECT_EQ(Find(e, L"Empty"), nullptr);
    EXPECT_EQ(Find(e, kLeftOutName), nullptr);

    // Closing entries: a column break and the preferences entry; no FleetLink without its module.
    const MenuEntry& brk = e[e.size() - 2];
    EXPECT_TRUE(brk.state & MF_MENUBREAK);
    EXPECT_EQ(e.back().id, 39002u);
    EXPECT_EQ(e.back().text, L"Link Preferences...");
    EXPECT_EQ(e.size(), 4u);

    // Each link was told its menu is about to show.
    EXPECT_GE(f.host.Script(L"FAX.G32").Count(qiv::LCMD_MenuAboutToShow), 1);
    EXPECT_GE(f.host.Script(L"MAILLINK.G32").Count(qiv::LCMD_MenuAboutToShow), 1);
}

TEST(LinksMenu, SendEntryIsGrayedWhenNothingCanBeSentOrTheLinkTakesNoDocuments)
{
    for (int c = 0; c < 2; ++c) {
        Fixture f(c == 0 ? qiv::LC_ShowButton : qiv::LC_ShowButton | qiv::LC_AcceptsDocuments);
        ASSERT_TRUE(f.ok);
        f.host.canSend = c == 0 ? 1 : 0;
        f.host.Build(40000);
        std::vector<MenuEntry> e = ReadMenu(f.host.LinksEntryMenu());
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e[0].text, L"Mail");
        EXPECT_TRUE(e[0].state & MF_GRAYED) << c;
        const MenuEntry* fax = Find(e, L"Fax && Scan");
        ASSERT_TRUE(fax && fax->sub);
        EXPECT_EQ(c == 0 ? 0u : 1u, (GetMenuState(fax->sub, 0, MF_BYPOSITION) & MF_GRAYED) ? 1u : 0u) << c;
    }
}

TEST(LinksMenu, RebuildsTheKeptPopupInPlaceAndKnowsItsSubmenus)
{
    Fixture f;
    ASSERT_TRUE(f.ok);
    auto isLinks = f.host.Entry<uint32_t(__cdecl*)(HMENU)>(qiv::HE_IsLinksMenu);
    EXPECT_EQ(isLinks(f.host.LinksEntryMenu()), 0u);   // nothing kept before the first build
    f.host.Build(40000);
    HMENU first = f.host.LinksEntryMenu();
    const size_t count = ReadMenu(first).size();
    f.host.Build(41000);
    HMENU second = f.host.LinksEntryMenu();
    EXPECT_EQ(first, second);
    std::vector<MenuEntry> e = ReadMenu(second);
    EXPECT_EQ(e.size(), count);
    EXPECT_GE(e[0].id, 41000u);
    EXPECT_EQ(isLinks(second), 1u);
    const MenuEntry* fax = Find(e, L"Fax && Scan");
    ASSERT_TRUE(fax && fax->sub);
    EXPECT_EQ(isLinks(fax->sub), 1u);
    EXPECT_EQ(isLinks(GetSubMenu(fax->sub, 3)), 1u);
    EXPECT_EQ(isLinks(f.host.ToolsMenu()), 0u);
    // The other slot keeps no popup.
    f.host.slot = 1;
    EXPECT_EQ(isLinks(second), 0u);
}

TEST(LinksMenu, SlotOutOfRangeLeavesTheHostMenuAsItWas)
{
    Fixture f;
    ASSERT_TRUE(f.ok);
    f.host.slot = 2;
    HMENU before = f.host.LinksEntryMenu();
    f.host.Build(40000);
    EXPECT_EQ(f.host.LinksEntryMenu(), before);
    std::vector<MenuEntry> e = ReadMenu(before);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, L"(none)");
}

TEST(LinksMenu, RunsAChosenCommandOnceAndForgetsTheMapAfterwards)
{
    Fixture f;
    ASSERT_TRUE(f.ok);
    f.host.Build(40000);
    std::vector<MenuEntry> e = ReadMenu(f.host.LinksEntryMenu());
    const MenuEntry* fax = Find(e, L"Fax && Scan");
    ASSERT_TRUE(fax && fax->sub);
    const UINT scan = GetMenuItemID(fax->sub, 2);
    LinkScript& s = f.host.Script(L"FAX.G32");
    auto name = f.host.Entry<const wchar_t*(__cdecl*)(uint32_t)>(qiv::HE_GetLinksMenuItemName);

    EXPECT_EQ(std::wstring(name(e[0].id) ? name(e[0].id) : L"<null>"), L"Tessarine Mail Link");
    EXPECT_EQ(name(scan), nullptr);    // not a send command

    EXPECT_EQ(f.host.Run(scan), 1u);
    EXPECT_EQ(s.Count(kScanNow), 1);
    EXPECT_EQ(f.host.beforeCommand, 1);
    ASSERT_FALSE(s.ownerEnabledAtCommand.empty());
    EXPECT_EQ(s.ownerEnabledAtCommand.back(), 0);   // an acting call disables the owner window
    EXPECT_TRUE(IsWindowEnabled(f.host.Owner()));
    // The map went with the command: the same id, and the send id, are unknown now.
    EXPECT_EQ(f.host.Run(scan), 0u);
    EXPECT_EQ(f.host.Run(e[0].id), 0u);
    EXPECT_EQ(s.Count(kScanNow), 1);
    EXPECT_EQ(name(e[0].id), nullptr);

    // Choosing the plain item sends the selection to its button.
    f.host.Build(40000);
    e = ReadMenu(f.host.LinksEntryMenu());
    EXPECT_EQ(f.host.Run(e[0].id), 1u);
    ASSERT_EQ(f.host.sentTo.size(), 1u);
    EXPECT_EQ(f.host.sentTo[0], f.host.ButtonOf(L"MAILLINK.G32"));
    EXPECT_EQ(f.host.beforeCommand, 2);
}

TEST(LinksMenu, HostLookUpsFindTheMailButtonAndAModuleFile)
{
    Fixture f;
    ASSERT_TRUE(f.ok);
    auto mail = f.host.Entry<HWND(__cdecl*)()>(qiv::HE_GetMailLinkWindow);
    auto file = f.host.Entry<const wchar_t*(__cdecl*)(HWND)>(qiv::HE_GetLinkItemFile);
    HWND button = f.host.ButtonOf(L"MAILLINK.G32");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(mail(), button);
    const wchar_t* path = file(button);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(_wcsicmp(path, (f.host.Folder() + L"\\MAILLINK.G32").c_str()), 0) << path;
    EXPECT_EQ(file(f.host.Owner()), nullptr);
    EXPECT_EQ(file(nullptr), nullptr);
}

// FLEETLNK.DLL is taken only from the host program's, the library's or the utilities folder.
TEST(LinksMenu, FleetLinkIsLoadedByFullPathOnly)
{
    MenuHost host;
    host.AddLink(L"ONE.G32").nouns = {L"One"};
    ASSERT_TRUE(host.Start());
    auto available = host.Entry<uint32_t(__cdecl*)()>(qiv::HE_IsFleetLinkAvailable);
    auto invoke = host.Entry<uint32_t(__cdecl*)()>(qiv::HE_InvokeFleetLink);
    const std::wstring built = qivtest::ExeDir() + L"\\fleetlink\\FLEETLNK.DLL";

    EXPECT_EQ(available(), 0u);
    EXPECT_EQ(invoke(), 0u);

    // In the current directory only: never found.
    std::wstring cwd = qivtest::TempDir();
    ASSERT_TRUE(CopyFileW(built.c_str(), (cwd + L"\\FLEETLNK.DLL").c_str(), FALSE));
    wchar_t old[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, old);
    SetCurrentDirectoryW(cwd.c_str());
    EXPECT_EQ(available(), 0u);
    EXPECT_EQ(invoke(), 0u);
    SetCurrentDirectoryW(old);
    EXPECT_EQ(qivtest::ReadDwordValue(L"Software\\QivStandins\\FLEETLNK", L"InvokeCount"), 0u);

    // In the utilities folder: listed, invoked with the owner window and the true-load callback.
    ASSERT_TRUE(CopyFileW(built.c_str(), (host.Folder() + L"\\FLEETLNK.DLL").c_str(), FALSE));
    qivtest::SetString(HKEY_CURRENT_USER, L"Software\\QivStandins\\FLEETLNK", L"LoadPath",
                               host.Folder() + L"\\ONE.G32");
    EXPECT_EQ(available(), 1u);
    host.Build(40000, 0, 39001, 39002);
    std::vector<MenuEntry> e = ReadMenu(host.LinksEntryMenu());
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(e.back().id, 39001u);
    EXPECT_EQ(e.back().text, L"FleetLink...");
    EXPECT_EQ(e[e.size() - 2].id, 39002u);
    EXPECT_EQ(invoke(), 1u);
    EXPECT_EQ(qivtest::ReadDwordValue(L"Software\\QivStandins\\FLEETLNK", L"InvokeCount"), 1u);
    EXPECT_EQ(qivtest::ReadDwordValue(L"Software\\QivStandins\\FLEETLNK", L"OwnerIsWindow"), 1u);
    EXPECT_EQ(qivtest::ReadDwordValue(L"Software\\QivStandins\\FLEETLNK", L"LoadAnswer", 7), 1u);
    EXPECT_EQ(GetModuleHandleW((host.Folder() + L"\\FLEETLNK.DLL").c_str()), nullptr);   // freed again
    qivtest::DeleteTree(cwd);
}

// Links made from the link cache are fake until used; a build with the true-load flag loads every
// one of them first, so that their items are listed.
TEST(LinksMenu, TrueLoadFlagLoadsTheFakeLinksFirst)
{
    MenuHost host;
    host.AddLink(L"ONE.G32").nouns = {L"One"};
    host.AddLink(L"TWO.G32").nouns = {L"Two"};
    ASSERT_TRUE(host.Start());
    auto createAll = host.Entry<uint32_t(__cdecl*)(uint32_t, const wchar_t*, const wchar_t*, uint32_t)>(qiv::HE_CreateAllLinks);
    host.Entry<void(__cdecl*)()>(qiv::HE_TerminateAllLinks)();
    host.Entry<void(__cdecl*)()>(qiv::HE_ProcessLinkItemNotifications)();
    host.buttons.clear();
    createAll(20, nullptr, nullptr, 0);   // from the cache: nothing loaded
    ASSERT_EQ(host.buttons.size(), 2u);
    const std::wstring one = host.Folder() + L"\\ONE.G32", two = host.Folder() + L"\\TWO.G32";
    ASSERT_EQ(GetModuleHandleW(one.c_str()), nullptr);
    ASSERT_EQ(GetModuleHandleW(two.c_str()), nullptr);

    host.Build(40000, 1);
    EXPECT_NE(GetModuleHandleW(one.c_str()), nullptr);
    EXPECT_NE(GetModuleHandleW(two.c_str()), nullptr);
    host.TouchAll();
    host.Build(40000, 0);
    EXPECT_GE(host.Script(L"ONE.G32").Count(qiv::LCMD_MenuAboutToShow), 1);   // a real item now
    std::vector<MenuEntry> e = ReadMenu(host.LinksEntryMenu());
    ASSERT_EQ(e.size(), 4u);
    EXPECT_TRUE(Find(e, L"One") && Find(e, L"Two"));
}

// A link that deletes its item while told that the menu is about to show: the item is left out
// and the build goes on with the others.
TEST(LinksMenu, AnItemDeletedDuringTheBuildIsLeftOut)
{
    MenuHost host;
    LinkScript& gone = host.AddLink(L"GONE.G32");
    gone.nouns = {L"Gone"};
    gone.onCommand = [&gone](uint32_t itemId, uint32_t command) {
        if (command == qiv::LCMD_MenuAboutToShow)
            gone.Service(qiv::LS_DestroyService, itemId);
    };
    host.AddLink(L"ONE.G32").nouns = {L"One"};
    ASSERT_TRUE(host.Start());
    host.Build(40000);
    std::vector<MenuEntry> e = ReadMenu(host.LinksEntryMenu());
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].text, L"One");
    EXPECT_EQ(gone.Count(qiv::LCMD_MenuAboutToShow), 1);
    host.Build(40000);   // the item is gone for good
    EXPECT_EQ(ReadMenu(host.LinksEntryMenu()).size(), 3u);
    EXPECT_EQ(gone.Count(qiv::LCMD_MenuAboutToShow), 1);
}
