// The LMUtil_ exports and the link preferences dialog built from the link's own template.
#include <gtest/gtest.h>
#include "MenusFixture.h"

using namespace menutest;

namespace {

typedef HWND(WINAPI* WindowProcOne)(HWND);
typedef LRESULT(WINAPI* MenuCommandProc)(HWND, WPARAM, HWND);
typedef void(WINAPI* LeftClickProc)(HWND);
typedef HMENU(WINAPI* GetMenuProc)(HWND);
typedef uint32_t(WINAPI* ShowPrefsProc)(HWND, HWND, uint32_t);

} // namespace

TEST(LMUtil, OwnerAndNotifyWindows)
{
    MenuHost host;
    host.AddLink(L"ONE.G32");
    ASSERT_TRUE(host.Start());
    auto setOwner = host.Export<WindowProcOne>("LMUtil_SetOwnerWindow");
    auto setNotify = host.Export<WindowProcOne>("LMUtil_SetNotifyWindow");
    ASSERT_TRUE(setOwner && setNotify);
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(setOwner(other), host.Owner());
    EXPECT_EQ(setOwner(host.Owner()), other);
    // A handle that is no window changes nothing.
    EXPECT_EQ(setOwner(reinterpret_cast<HWND>(0x1234)), nullptr);
    EXPECT_EQ(setOwner(host.Owner()), host.Owner());
    EXPECT_EQ(setNotify(other), other);
    EXPECT_EQ(setNotify(host.Owner()), host.Owner());
    DestroyWindow(other);
}

TEST(LMUtil, ClicksMenuCommandsAndTheContextMenu)
{
    MenuHost host;
    LinkScript& s = host.AddLink(L"ONE.G32");
    s.caps = qiv::LC_ShowButton;   // takes no documents
    s.created = [](uint32_t, HMENU menu) { AppendMenuW(menu, MF_STRING, 0x100, L"Own"); };
    ASSERT_TRUE(host.Start());
    HWND button = host.ButtonOf(L"ONE.G32");
    ASSERT_NE(button, nullptr);

    host.Export<LeftClickProc>("LMUtil_LinkLeftClicked")(button);
    ASSERT_EQ(s.Count(qiv::LCMD_LeftClick), 1);
    EXPECT_EQ(s.ownerEnabledAtCommand.back(), 0);
    EXPECT_TRUE(IsWindowEnabled(host.Owner()));

    // A menu command reaches the link with the given owner window in force, which is restored.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    host.Export<MenuCommandProc>("LMUtil_LinkMenuCommand")(button, 0x100, other);
    ASSERT_EQ(s.Count(0x100), 1);
    EXPECT_EQ(s.ownerAtCommand.back(), other);
    EXPECT_EQ(reinterpret_cast<HWND(__cdecl*)()>(host.Services()->entry[qiv::LS_GetOwnerWindow])(), host.Owner());
    DestroyWindow(other);

    // The context menu: send grayed for a link that takes no documents, then enabled.
    auto getMenu = host.Export<GetMenuProc>("LMUtil_GetLinkMenu");
    HMENU menu = getMenu(button);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(GetMenuState(menu, qiv::LCMD_Send, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_GE(s.Count(qiv::LCMD_MenuAboutToShow), 1);
    s.caps |= qiv::LC_AcceptsDocuments;
    EXPECT_EQ(getMenu(button), menu);
    EXPECT_FALSE(GetMenuState(menu, qiv::LCMD_Send, MF_BYCOMMAND) & MF_GRAYED);
    host.canSend = 0;
    getMenu(button);
    EXPECT_TRUE(GetMenuState(menu, qiv::LCMD_Send, MF_BYCOMMAND) & MF_GRAYED);

    // A window that is no link button: nothing.
    const size_t before = s.commands.size();
    EXPECT_EQ(getMenu(host.Owner()), nullptr);
    host.Export<LeftClickProc>("LMUtil_LinkLeftClicked")(host.Owner());
    EXPECT_EQ(host.Export<MenuCommandProc>("LMUtil_LinkMenuCommand")(host.Owner(), 0x100, host.Owner()), 0);
    EXPECT_EQ(host.Export<ShowPrefsProc>("LMUtil_ShowLinkPreferences")(host.Owner(), host.Owner(), 0), 0u);
    EXPECT_EQ(s.commands.size(), before);
}

TEST(LMUtil, GetLinkMenuOfADeletedItemAnswersNothing)
{
    MenuHost host;
    LinkScript& s = host.AddLink(L"ONE.G32");
    // The link deletes its item while told that the menu is about to show.
    s.onCommand = [&s](uint32_t itemId, uint32_t command) {
        if (command == qiv::LCMD_MenuAboutToShow)
            s.Service(qiv::LS_DestroyService, itemId);
    };
    ASSERT_TRUE(host.Start());
    HWND button = host.ButtonOf(L"ONE.G32");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(host.Export<GetMenuProc>("LMUtil_GetLinkMenu")(button), nullptr);
    EXPECT_EQ(s.Count(qiv::LCMD_MenuAboutToShow), 1);
}

// The link's template is twice as wide as the placeholder: it is drawn at half its width, inside
// the placeholder's area, and the dialog carries the item's title; OK confirms.
TEST(LinkPreferencesDialog, BuildsTheScaledTemplateAndEndsWithOk)
{
    MenuHost host;
    LinkScript& s = host.AddLink(L"ONE.G32");
    s.nouns = {L"Scaled Link"};
    s.namedModule = true;
    s.templateId = testlink::kWideTemplate;
    struct Seen {
        RECT area, edit, label;
        wchar_t title[64];
        int children;
    } seen = {};
    s.onDialog = [&seen](const DialogCall& c) -> LRESULT {
        if (c.message == WM_INITDIALOG) {
            seen.area = ChildRect(c.window, 4171);
            seen.edit = ChildRect(c.window, testlink::kWideEdit);
            seen.label = ChildRect(c.window, testlink::kWideLabel);
            GetWindowTextW(c.window, seen.title, 64);
            seen.children = ChildCount(c.window);
            PostMessageW(c.window, WM_COMMAND, IDOK, 0);
        }
        return 0;
    };
    ASSERT_TRUE(host.Start());
    s.templateModule = s.instance;
    HWND button = host.ButtonOf(L"ONE.G32");
    ASSERT_NE(button, nullptr);

    EXPECT_EQ(host.Export<ShowPrefsProc>("LMUtil_ShowLinkPreferences")(host.Owner(), button, 0), 1u);
    const int areaWidth = seen.area.right - seen.area.left;
    ASSERT_GT(areaWidth, 0);
    EXPECT_NEAR(seen.edit.right - seen.edit.left, areaWidth, 2);
    EXPECT_NEAR(seen.edit.left, seen.area.left, 1);
    EXPECT_NEAR(seen.label.left, seen.area.left + areaWidth / 2, 2);
    EXPECT_EQ(seen.edit.top, seen.area.top > 11 ? seen.area.top : 11);   // template y 0
    EXPECT_STREQ(seen.title, L"Scaled Link");
    EXPECT_EQ(s.CountDialog(WM_COMMAND, IDOK), 1);
    EXPECT_TRUE(IsWindowEnabled(host.Owner()));
}

TEST(LinkPreferencesDialog, ALinkThatVetoesCancelKeepsTheDialogOpen)
{
    MenuHost host;
    LinkScript& s = host.AddLink(L"ONE.G32");
    s.namedModule = true;
    s.templateId = testlink::kExTemplate;
    int editFound = 0;
    s.onDialog = [&s, &editFound](const DialogCall& c) -> LRESULT {
        if (c.message == WM_INITDIALOG) {
            editFound = GetDlgItem(c.window, testlink::kExEdit) ? 1 : 0;
            PostMessageW(c.window, WM_COMMAND, IDCANCEL, 0);
        } else if (c.message == WM_COMMAND && c.wParam == IDCANCEL) {
            s.Service(qiv::LS_VetoLinkDialogClose);   // keep it open, then cancel again by OK
            PostMessageW(c.window, WM_COMMAND, IDOK, 0);
        }
        return 0;
    };
    ASSERT_TRUE(host.Start());
    s.templateModule = s.instance;
    HWND button = host.ButtonOf(L"ONE.G32");
    EXPECT_EQ(host.Export<ShowPrefsProc>("LMUtil_ShowLinkPreferences")(host.Owner(), button, 0), 1u);
    EXPECT_EQ(editFound, 1);
    EXPECT_EQ(s.CountDialog(WM_COMMAND, IDCANCEL), 1);
    EXPECT_EQ(s.CountDialog(WM_COMMAND, IDOK), 1);
}

// Without a template (id 0), or with one that does not exist, the dialog still opens with only
// its own controls; a template in the link's memory gets no controls here.
TEST(LinkPreferencesDialog, OpensWithOnlyItsOwnControlsWithoutATemplate)
{
    struct Case {
        uintptr_t id;
        bool named;
        bool inMemory;
    } cases[] = {{0, false, false}, {999, true, false}, {testlink::kWideTemplate, true, true}};
    for (const Case& k : cases) {
        MenuHost host;
        LinkScript& s = host.AddLink(L"ONE.G32");
        s.templateId = k.id;
        s.namedModule = k.named;
        int children = -1;
        s.onDialog = [&children](const DialogCall& c) -> LRESULT {
            if (c.message == WM_INITDIALOG) {
                children = ChildCount(c.window);
                PostMessageW(c.window, WM_COMMAND, IDCANCEL, 0);
            }
            return 0;
        };
        ASSERT_TRUE(host.Start());
        s.templateModule = k.inMemory ? reinterpret_cast<HMODULE>(static_cast<intptr_t>(-1)) : s.instance;
        HWND button = host.ButtonOf(L"ONE.G32");
        EXPECT_EQ(host.Export<ShowPrefsProc>("LMUtil_ShowLinkPreferences")(host.Owner(), button, 0), 0u) << k.id;
        EXPECT_EQ(children, 4) << k.id;   // icon, placeholder, OK, Cancel
    }
}
