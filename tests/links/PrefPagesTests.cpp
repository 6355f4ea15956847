// Preference pages of link items, served by the preference host stand-in.
#include <gtest/gtest.h>
#include "MenusFixture.h"

using namespace menutest;

namespace {

std::vector<HWND> Children(HWND w)
{
    std::vector<HWND> out;
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

// Confirms the preference host's window once it shows.
int g_posted = 0;
void CALLBACK ConfirmPreferences(HWND, UINT, UINT_PTR, DWORD)
{
    HWND frame = FindWindowW(L"ZazevovPrefs", nullptr);
    if (frame && IsWindowVisible(frame)) {
        PostMessageW(frame, WM_COMMAND, IDOK, 0);
        ++g_posted;
    }
}

// The backup area of this process (tests of other programs may run beside).
BOOL CALLBACK FindOwnBackupArea(HWND w, LPARAM p)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t title[64] = {};
    GetWindowTextW(w, title, 64);
    if (pid == GetCurrentProcessId() && lstrcmpW(title, L"Tessarine$BackupAreaDlg") == 0) {
        *reinterpret_cast<HWND*>(p) = w;
        return FALSE;
    }
    return TRUE;
}

HWND FindBackupArea()
{
    HWND found = nullptr;
    EnumWindows(FindOwnBackupArea, reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

// Show, hide, show, a refused OK, OK, and Cancel of a page shown again.
TEST(PreferencePages, WalkShowHideShowOkRefusedOkCancel)
{
    MenuHost host;
    bool refuseOk = true;
    LinkScript& s = AddPageLink(host, &refuseOk);
    ASSERT_TRUE(host.Start());
    s.templateModule = s.instance;
    ASSERT_TRUE(Registered(L"Page Link"));
    ServeProc serve = Serve();
    ASSERT_NE(serve, nullptr);
    // The button carries the page's name; the backup area parks the item's page window.
    wchar_t text[64] = {};
    GetWindowTextW(host.ButtonOf(L"PAGE.G32"), text, 64);
    EXPECT_STREQ(text, L"Page Link");
    EXPECT_NE(FindBackupArea(), nullptr);

    HWND page = nullptr;
    EXPECT_EQ(serve(L"Page Link", Show, &page), 0u);
    ASSERT_NE(page, nullptr);
    std::vector<HWND> controls = Children(page);
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_NE(GetDlgItem(page, testlink::kExButton), nullptr);
    int inits = 0;
    for (const DialogCall& c : s.dialogCalls)
        inits += c.message == WM_INITDIALOG ? 1 : 0;
    EXPECT_EQ(inits, 1);

    // Hidden: the controls are parked, except the one with a fixed id.
    EXPECT_EQ(serve(L"Page Link", Hide, nullptr), 0u);
    EXPECT_EQ(s.CountDialog(WM_SHOWWINDOW, 0), 1);
    std::vector<HWND> left = Children(page);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(GetDlgCtrlID(left[0]), testlink::kFixedId);

    // Shown again: the same control windows come back, no second WM_INITDIALOG.
    EXPECT_EQ(serve(L"Page Link", Show, &page), 0u);
    EXPECT_EQ(s.CountDialog(WM_SHOWWINDOW, 1), 1);
    std::vector<HWND> back = Children(page);
    EXPECT_EQ(back.size(), 3u);
    for (HWND c : controls)
        EXPECT_EQ(GetParent(c), page);
    inits = 0;
    for (const DialogCall& c : s.dialogCalls)
        inits += c.message == WM_INITDIALOG ? 1 : 0;
    EXPECT_EQ(inits, 1);

    // OK refused by the link: 7162, controls in place.
    EXPECT_EQ(serve(L"Page Link", Ok, nullptr), 7162u);
    EXPECT_EQ(Children(page).size(), 3u);
    refuseOk = false;
    EXPECT_EQ(serve(L"Page Link", Ok, nullptr), 0u);
    EXPECT_EQ(s.CountDialog(WM_COMMAND, IDOK), 2);

    // Shown once more (a new page: WM_INITDIALOG again) and cancelled.
    EXPECT_EQ(serve(L"Page Link", Show, &page), 0u);
    EXPECT_EQ(serve(L"Page Link", Cancel, nullptr), 0u);
    EXPECT_EQ(s.CountDialog(WM_COMMAND, IDCANCEL), 1);
    EXPECT_EQ(host.boxes.Count(), 0u);
}

// While the page is hidden, OK and Cancel go to the item's own page window.
TEST(PreferencePages, ImageAndParkedOkReachTheItemsPageWindow)
{
    MenuHost host;
    LinkScript& s = AddPageLink(host);
    ASSERT_TRUE(host.Start());
    s.templateModule = s.instance;
    ServeProc serve = Serve();
    ASSERT_NE(serve, nullptr);
    HWND page = nullptr;
    ASSERT_EQ(serve(L"Page Link", Show, &page), 0u);
    ASSERT_EQ(serve(L"Page Link", Hide, nullptr), 0u);
    ASSERT_EQ(serve(L"Page Link", Ok, nullptr), 0u);
    ASSERT_FALSE(s.dialogCalls.empty());
    const DialogCall& ok = s.dialogCalls.back();
    EXPECT_EQ(ok.message, static_cast<UINT>(WM_COMMAND));
    EXPECT_NE(ok.window, page);
    EXPECT_EQ(GetParent(ok.window), FindBackupArea());
    EXPECT_TRUE(Children(ok.window).empty());   // the parked controls are destroyed

    DWORD size[2] = {4, 0};
    EXPECT_EQ(serve(L"Page Link", Image, size), 7u);
    EXPECT_GT(size[0], 0u);
    EXPECT_GT(size[1], 0u);
    for (DWORD type : {1u, 2u}) {
        DWORD image[2] = {type, 0};
        EXPECT_EQ(serve(L"Page Link", Image, image), 7u);
        HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(image[0]));
        EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP)) << type;
        DeleteObject(bitmap);
    }
}

// An item whose link answers an empty noun title never gets a page; after ten tries it is no
// longer tried, and 4023 was shown once.
TEST(PreferencePages, EmptyNounTitleIsTriedTenTimesAndReportedOnce)
{
    MenuHost host;
    LinkScript& s = host.AddLink(L"NONAME.G32");
    s.nouns = {L""};
    ASSERT_TRUE(host.Start());
    host.TouchAll(14);
    EXPECT_EQ(host.boxes.CountContaining(L"preference page"), 1u);
    // A page-less item is not in the Links menu either.
    host.Build(40000);
    std::vector<MenuEntry> e = ReadMenu(host.LinksEntryMenu());
    EXPECT_EQ(e.size(), 2u);   // the column break and the preferences entry
}

// The link's request (service 36) and LMUtil_ShowLinkPreferences with the page flag open the page
// in the preference host's window, which the test confirms.
TEST(PreferencePages, ShowLinkPreferencesWithThePageFlagDisplaysThePage)
{
    MenuHost host;
    LinkScript& s = host.AddLink(L"PAGE.G32");
    s.nouns = {L"Page Link"};
    s.templateId = testlink::kExTemplate;   // from the link's own module
    ASSERT_TRUE(host.Start());
    g_posted = 0;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, ConfirmPreferences);
    auto show = host.Export<uint32_t(WINAPI*)(HWND, HWND, uint32_t)>("LMUtil_ShowLinkPreferences");
    EXPECT_EQ(show(host.Owner(), host.ButtonOf(L"PAGE.G32"), 1), 1u);
    KillTimer(nullptr, timer);
    EXPECT_GE(g_posted, 1);
    EXPECT_EQ(s.CountDialog(WM_COMMAND, IDOK), 1);
    EXPECT_EQ(qivtest::ReadDwordValue(L"Software\\QivStandins\\ZAZEVOV", L"DisplayCount"), 1u);
}

// A link's items go with their pages: unregistered, their page windows and the backup area
// destroyed.
TEST(PreferencePages, TerminatingTheLinksUnregistersThePages)
{
    MenuHost host;
    host.AddLink(L"PAGE.G32").nouns = {L"Page Link"};
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(Registered(L"Page Link"));
    ASSERT_NE(FindBackupArea(), nullptr);
    host.Entry<void(__cdecl*)()>(qiv::HE_TerminateAllLinks)();
    host.Entry<void(__cdecl*)()>(qiv::HE_ProcessLinkItemNotifications)();
    EXPECT_FALSE(Registered(L"Page Link"));
    EXPECT_EQ(FindBackupArea(), nullptr);
}

// Callbacks while the preference host serves no item of the library: 4024, and the failure
// answers of each slot; service 36 for an id the link does not have: 4001.
TEST(PreferencePages, CallbacksWithoutAServedItemFail)
{
    MenuHost host;
    LinkScript& s = host.AddLink(L"PAGE.G32");
    s.nouns = {L"Page Link"};
    ASSERT_TRUE(host.Start());
    const qiv::PrefPageCallbackTable* p = host.Services()->prefPages;
    ASSERT_NE(p, nullptr);
    HWND page = host.Owner();
    host.boxes.Clear();
    void* record = &record;
    EXPECT_EQ(reinterpret_cast<uint32_t(WINAPI*)(uint32_t, void**)>(p->Create)(0, &record), 2u);
    EXPECT_EQ(record, &record);
    EXPECT_EQ(reinterpret_cast<uint32_t(WINAPI*)(uint32_t, HWND)>(p->Show)(0, page), 2u);
    EXPECT_EQ(reinterpret_cast<uint32_t(WINAPI*)(uint32_t, HWND)>(p->Hide)(0, page), 2u);
    EXPECT_EQ(reinterpret_cast<uint32_t(WINAPI*)(uint32_t, HWND)>(p->OK)(0, page), 2u);
    EXPECT_EQ(reinterpret_cast<uint32_t(WINAPI*)(uint32_t, HWND)>(p->Cancel)(0, page), 2u);
    EXPECT_EQ(reinterpret_cast<uint32_t(WINAPI*)(uint32_t, uint32_t, uint32_t, void*)>(p->GetImage)(0, 4, 0, nullptr), 0u);
    EXPECT_EQ(reinterpret_cast<uint32_t(WINAPI*)(uint32_t, uint32_t)>(p->Reserved)(0, 0), 2u);
    EXPECT_EQ(host.boxes.CountContaining(L"no current link item"), 6u);   // each slot but the reserved one
    EXPECT_TRUE(s.dialogCalls.empty());

    uint32_t answer = 7;
    s.onCommand = [&s, &answer](uint32_t, uint32_t command) {
        if (command == qiv::LCMD_LeftClick)
            answer = s.Service(qiv::LS_ShowLinkItemPreferences, 0x7FFF0000);
    };
    host.Export<void(WINAPI*)(HWND)>("LMUtil_LinkLeftClicked")(host.ButtonOf(L"PAGE.G32"));
    EXPECT_EQ(answer, 0u);
}

// A registration the preference host refuses is retried on later entries into the link, ten
// times at most, and reported once; codes 1720, 1788 and 1789 stop the retries at once.
TEST(PreferencePages, RefusedRegistrationsAreRetriedUpToTenTimesOrStopped)
{
    struct Case {
        DWORD code;
        DWORD calls;
    } cases[] = {{5, 10}, {1720, 1}, {1788, 1}, {1789, 1}};
    for (const Case& c : cases) {
        MenuHost host;
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QivStandins\\ZAZEVOV", 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr), ERROR_SUCCESS);
        RegSetValueExW(key, L"RegisterFailCode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.code), sizeof c.code);
        RegCloseKey(key);
        host.AddLink(L"PAGE.G32").nouns = {L"Page Link"};
        ASSERT_TRUE(host.Start());
        host.TouchAll(14);
        EXPECT_EQ(qivtest::ReadDwordValue(L"Software\\QivStandins\\ZAZEVOV", L"RegisterCalls"), c.calls) << c.code;
        EXPECT_EQ(host.boxes.CountContaining(L"preference page"), 1u) << c.code;
        EXPECT_FALSE(Registered(L"Page Link"));
    }
}

// Links left running at unload: the library frees them, and no page window outlives it.
TEST(PreferencePages, NoPageWindowOutlivesTheLibrary)
{
    MenuHost host;
    host.AddLink(L"PAGE.G32").nouns = {L"Page Link"};
    ASSERT_TRUE(host.Start());
    ASSERT_NE(FindBackupArea(), nullptr);
    host.UnloadWithoutTerminating();
    EXPECT_EQ(host.boxes.CountContaining(L"not shut down"), 1u);   // message 4057
    EXPECT_EQ(FindBackupArea(), nullptr);
}

// A link made from the link cache is loaded truly when its page is first shown.
TEST(PreferencePages, ShowingThePageOfAFakeItemLoadsItsLink)
{
    MenuHost host;
    LinkScript& s = host.AddLink(L"PAGE.G32");
    s.nouns = {L"Page Link"};
    s.namedModule = true;
    s.templateId = testlink::kExTemplate;
    ASSERT_TRUE(host.Start());
    host.Entry<void(__cdecl*)()>(qiv::HE_TerminateAllLinks)();
    host.Entry<void(__cdecl*)()>(qiv::HE_ProcessLinkItemNotifications)();
    ASSERT_FALSE(Registered(L"Page Link"));
    host.buttons.clear();
    host.Entry<uint32_t(__cdecl*)(uint32_t, const wchar_t*, const wchar_t*, uint32_t)>(qiv::HE_CreateAllLinks)(
        20, nullptr, nullptr, 0);
    const std::wstring path = host.Folder() + L"\\PAGE.G32";
    ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    host.TouchAll(2);
    ASSERT_TRUE(Registered(L"Page Link"));   // under the cached name, still fake

    s.templateModule = nullptr;   // the link's own module, once it is loaded
    HWND page = nullptr;
    EXPECT_EQ(Serve()(L"Page Link", Show, &page), 0u);
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    EXPECT_NE(GetDlgItem(page, testlink::kExButton), nullptr);
}

// The host's own items count as registered without the preference host being asked.
TEST(PreferencePages, HostItemsAreRegisteredWithoutThePreferenceHost)
{
    MenuHost host;
    ASSERT_TRUE(host.Start());   // no link modules
    auto svc = [&host](int n) { return host.Services()->entry[n]; };
    auto enter = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(svc(qiv::LS_EnterLinkContext));
    auto leave = reinterpret_cast<void(__cdecl*)(uint32_t, uint32_t)>(svc(qiv::LS_LeaveLinkContext));
    auto create = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(svc(qiv::LS_CreateService));
    const uint32_t self = host.HostLinkId();
    uint32_t previous = enter(self);
    const uint32_t item = create(5);
    leave(self, previous);
    ASSERT_NE(item, 0u);
    for (int i = 0; i < 3; ++i) {
        previous = enter(self);
        leave(self, previous);
    }
    EXPECT_EQ(qivtest::ReadDwordValue(L"Software\\QivStandins\\ZAZEVOV", L"RegisterCalls"), 0u);
    EXPECT_EQ(host.boxes.Count(), 0u);
    EXPECT_EQ(FindBackupArea(), nullptr);
}
