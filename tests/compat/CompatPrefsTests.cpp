// The link preferences dialog and the preference pages of the compatibility build, driven as the
// host and a link drive them: where the templates of links that name no module come from, pages
// without a backup area, the preference host's codes of this build and its refused-OK answer.
#include <gtest/gtest.h>
#include "BuildNumbers.h"
#include "MenusFixture.h"

using namespace menutest;

namespace {

typedef uint32_t(WINAPI* ShowPrefsProc)(HWND, HWND, uint32_t);
typedef DWORD(WINAPI* NameProc)(const wchar_t* name);

// Controls of qivprintres.dll's template 201; those of TESTLINK.G32's own template 201 are
// testlink::kExButton and kExEdit.
constexpr int kPrintLabel = 401, kPrintList = 402;

std::wstring PrintTemplateLibrary() { return qivtest::ExeDir() + L"\\qivprintres.dll"; }

// Dialog windows of this thread without parent (the items' page windows among them), and those
// with a given title (other test programs may run beside).
struct DialogCount {
    const wchar_t* title;
    int n;
};
BOOL CALLBACK CountDialog(HWND w, LPARAM p)
{
    DialogCount* count = reinterpret_cast<DialogCount*>(p);
    wchar_t cls[16] = {}, title[64] = {};
    GetClassNameW(w, cls, 16);
    GetWindowTextW(w, title, 64);
    if (lstrcmpW(cls, L"#32770") == 0 && (!count->title || lstrcmpW(title, count->title) == 0))
        ++count->n;
    return TRUE;
}
int TopLevelDialogs(const wchar_t* title = nullptr)
{
    DialogCount count = {title, 0};
    EnumThreadWindows(GetCurrentThreadId(), CountDialog, reinterpret_cast<LPARAM>(&count));
    return count.n;
}

void SetPrefHostValue(const wchar_t* name, DWORD value)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QivStandins\\ZAZEVOV", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

} // namespace

// A link that does not name the module of its template (query 128 without 0x80) takes it from
// qivprintres.dll beside the library when its module path contains "dudevari", loaded for the
// dialog only; any other such link from its own module, and a named module is used as named.
TEST(CompatLinkPreferencesDialog, PrintLinksTakeTheirTemplateFromTheTemplateLibrary)
{
    struct Case {
        const wchar_t* file;
        bool named;
        int expected, absent;
    } cases[] = {
        {L"dudevari.G32", false, kPrintList, testlink::kExButton},
        {L"PrintDudeVari.G32", false, kPrintList, testlink::kExButton},
        {L"PLAIN.G32", false, testlink::kExButton, kPrintList},
        {L"dudevari.G32", true, testlink::kExButton, kPrintList},
    };
    for (const Case& k : cases) {
        MenuHost host;
        LinkScript& s = host.AddLink(k.file);
        s.nouns = {L"Print Link"};
        s.namedModule = k.named;
        s.templateId = testlink::kExTemplate;
        struct Seen {
            bool expected = false, absent = true, libraryLoaded = false;
            RECT label = {}, area = {};
        } seen;
        s.onDialog = [&seen, &k](const DialogCall& c) -> LRESULT {
            if (c.message == WM_INITDIALOG) {
                seen.expected = GetDlgItem(c.window, k.expected) != nullptr;
                seen.absent = GetDlgItem(c.window, k.absent) != nullptr;
                seen.libraryLoaded = GetModuleHandleW(PrintTemplateLibrary().c_str()) != nullptr;
                seen.label = ChildRect(c.window, kPrintLabel);
                seen.area = ChildRect(c.window, static_cast<int>(qivtest::BuildResource(4171)));
                PostMessageW(c.window, WM_COMMAND, IDOK, 0);
            }
            return 0;
        };
        ASSERT_TRUE(host.Start()) << k.file;
        s.templateModule = s.instance;
        HWND button = host.ButtonOf(k.file);
        ASSERT_NE(button, nullptr) << k.file;
        EXPECT_EQ(host.Export<ShowPrefsProc>("LMUtil_ShowLinkPreferences")(host.Owner(), button, 0), 1u) << k.file;
        EXPECT_TRUE(seen.expected) << k.file;
        EXPECT_FALSE(seen.absent) << k.file;
        const bool fromLibrary = k.expected == kPrintList;
        EXPECT_EQ(seen.libraryLoaded, fromLibrary) << k.file;
        if (fromLibrary) {   // built into the placeholder's area like any template
            EXPECT_GT(seen.label.left, seen.area.left) << k.file;
        }
        EXPECT_EQ(GetModuleHandleW(PrintTemplateLibrary().c_str()), nullptr) << k.file;
        EXPECT_EQ(host.boxes.Count(), 0u) << k.file;
    }
}

// A page whose link names no module takes its template from the library named like the link's
// module with "Res.dll" in place of the extension, loaded for the call; without that library the
// page gets no controls and the link no WM_INITDIALOG.
TEST(CompatPreferencePages, PagesOfLinksNamingNoModuleUseTheirResLibrary)
{
    for (bool withLibrary : {true, false}) {
        MenuHost host;
        LinkScript& s = host.AddLink(L"PAGE.G32");
        s.nouns = {L"Page Link"};
        s.templateId = testlink::kExTemplate;   // query 128 answers no module
        const std::wstring resLibrary = host.Folder() + L"\\PAGERes.dll";
        if (withLibrary) {
            ASSERT_TRUE(CopyFileW(PrintTemplateLibrary().c_str(), resLibrary.c_str(), FALSE));
        }
        ASSERT_TRUE(host.Start());
        ASSERT_TRUE(Registered(L"Page Link"));
        HWND page = nullptr;
        const DWORD status = Serve()(L"Page Link", Show, &page);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(status & 3, withLibrary ? 0u : 2u) << withLibrary;
        EXPECT_EQ(GetDlgItem(page, kPrintList) != nullptr, withLibrary);
        EXPECT_EQ(GetDlgItem(page, testlink::kExButton), nullptr);
        int inits = 0;
        for (const DialogCall& c : s.dialogCalls)
            inits += c.message == WM_INITDIALOG ? 1 : 0;
        EXPECT_EQ(inits, withLibrary ? 1 : 0);
        EXPECT_EQ(GetModuleHandleW(resLibrary.c_str()), nullptr);
    }
}

// Show, hide, a refused OK and OK without a backup area: the item's page window has no parent
// and no text, the parked controls go to it and back; a refused OK answers 33714.
TEST(CompatPreferencePages, PagesWithoutBackupAreaAndTheRefusedOk)
{
    const int dialogsBefore = TopLevelDialogs();
    MenuHost host;
    bool refuseOk = true;
    LinkScript& s = AddPageLink(host, &refuseOk);
    ASSERT_TRUE(host.Start());
    s.templateModule = s.instance;
    ASSERT_TRUE(Registered(L"Page Link"));
    wchar_t text[64] = {};
    GetWindowTextW(host.ButtonOf(L"PAGE.G32"), text, 64);
    EXPECT_STREQ(text, L"Page Link");
    EXPECT_EQ(TopLevelDialogs(L"Tessarine$BackupAreaDlg"), 0);
    EXPECT_EQ(TopLevelDialogs(), dialogsBefore + 1);   // the item's page window

    HWND page = nullptr;
    ASSERT_EQ(Serve()(L"Page Link", Show, &page), 0u);
    ASSERT_EQ(ChildCount(page), 3);
    HWND button = GetDlgItem(page, testlink::kExButton);
    ASSERT_EQ(Serve()(L"Page Link", Hide, nullptr), 0u);
    HWND parked = GetParent(button);
    ASSERT_NE(parked, page);
    EXPECT_EQ(GetAncestor(parked, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(GetWindowTextLengthW(parked), 0);

    // OK while parked reaches the item's page window; refused: 33714 and the controls stay.
    EXPECT_EQ(Serve()(L"Page Link", Ok, nullptr), 33714u);
    EXPECT_EQ(s.dialogCalls.back().window, parked);
    EXPECT_EQ(GetParent(button), parked);
    ASSERT_EQ(Serve()(L"Page Link", Show, &page), 0u);
    EXPECT_EQ(GetParent(button), page);
    refuseOk = false;
    EXPECT_EQ(Serve()(L"Page Link", Ok, nullptr), 0u);
    EXPECT_EQ(s.CountDialog(WM_COMMAND, IDOK), 2);
    EXPECT_EQ(host.boxes.Count(), 0u);
}

// The preference host's codes 8358, 8426 and 8427 stop the retries of a refused registration at
// once; any other code (the current build's 1720 among them) is retried up to ten times. The
// failure is shown once either way.
TEST(CompatPreferencePages, RegistrationGivesUpOnThisBuildsCodes)
{
    struct Case {
        DWORD code, calls;
    } cases[] = {{8358, 1}, {8426, 1}, {8427, 1}, {1720, 10}, {1789, 10}, {5, 10}};
    for (const Case& c : cases) {
        MenuHost host;
        SetPrefHostValue(L"RegisterFailCode", c.code);
        host.AddLink(L"PAGE.G32").nouns = {L"Page Link"};
        ASSERT_TRUE(host.Start());
        host.TouchAll(14);
        EXPECT_EQ(qivtest::ReadDwordValue(L"Software\\QivStandins\\ZAZEVOV", L"RegisterCalls"), c.calls) << c.code;
        EXPECT_EQ(host.boxes.CountContaining(L"preference page"), 1u) << c.code;
        EXPECT_FALSE(Registered(L"Page Link"));
    }
}

// An item's page is dead after one attempt to unregister it, even when the preference host
// refuses: terminating the links destroys the item, its button and its page window.
TEST(CompatPreferencePages, OneUnregisterAttemptWhateverTheAnswer)
{
    const int dialogsBefore = TopLevelDialogs();
    MenuHost host;
    host.AddLink(L"PAGE.G32").nouns = {L"Page Link"};
    ASSERT_TRUE(host.Start());
    HWND button = host.ButtonOf(L"PAGE.G32");
    ASSERT_TRUE(IsWindow(button));
    // The page is gone from the preference host: the library's request is refused (not found).
    auto unregister = reinterpret_cast<NameProc>(PrefHost("VEVORAD_Unregister"));
    ASSERT_EQ(unregister(L"Page Link") & 3, 0u);
    ASSERT_NE(unregister(L"Page Link") & 3, 0u);
    host.Entry<void(__cdecl*)()>(qiv::HE_TerminateAllLinks)();
    host.Entry<void(__cdecl*)()>(qiv::HE_ProcessLinkItemNotifications)();
    EXPECT_FALSE(IsWindow(button));
    EXPECT_EQ(TopLevelDialogs(), dialogsBefore);
}

// Page windows have no parent here: those of links left running at unload go with the library.
TEST(CompatPreferencePages, NoPageWindowOutlivesTheLibrary)
{
    const int dialogsBefore = TopLevelDialogs();
    MenuHost host;
    host.AddLink(L"PAGE.G32").nouns = {L"Page Link"};
    host.AddLink(L"OTHER.G32").nouns = {L"Other Link"};
    ASSERT_TRUE(host.Start());
    ASSERT_EQ(TopLevelDialogs(), dialogsBefore + 2);
    host.UnloadWithoutTerminating();
    EXPECT_EQ(host.boxes.CountContaining(L"not shut down"), 1u);
    EXPECT_EQ(TopLevelDialogs(), dialogsBefore);
}
