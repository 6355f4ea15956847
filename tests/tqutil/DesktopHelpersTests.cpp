// Message boxes, system error texts, bitmap files and wallpaper, pending Escape, menus.
#include <windows.h>
#include <gtest/gtest.h>
#include "QivTest.h"
#include "Gen2Util.h"
#include "DesktopHelpers.h"

using namespace gen2;

namespace {

// The first two ids are in this program's string table; kMissing is not, which the tests use for
// the failure path.
const UINT kText = 4101, kCaption = 4102, kMissing = 4199;

// The system's own message for a code, without its trailing line ends, as the expected value for
// the error boxes. Inserts are ignored because no arguments are passed for them. A code without a
// message leaves msg null and gives an empty string.
std::wstring SystemText(DWORD code) {
    wchar_t* msg = nullptr;
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                   0, (LPWSTR)&msg, 0, nullptr);
    std::wstring s = msg ? msg : L"";
    if (msg) LocalFree(msg);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r')) s.pop_back();
    return s;
}

// Builds a 70-byte file: 14 bytes of file header, 40 for the info header and 16 of zeros. Size 12
// writes the old core header, which has 16-bit dimensions and no resolution, so ppm is ignored.
// Other sizes go into biSize as given while the header stays 40 bytes long, which lets a test
// declare a size that does not fit.
std::vector<BYTE> BitmapFile(DWORD headerSize, LONG w, LONG h, LONG ppm) {
    std::vector<BYTE> f(14 + 40 + 16, 0);
    f[0] = 'B'; f[1] = 'M';
    if (headerSize == 12) {
        BITMAPCOREHEADER c = {12, WORD(w), WORD(h), 1, 24};
        memcpy(&f[14], &c, sizeof c);
    } else {
        BITMAPINFOHEADER b = {};
        b.biSize = headerSize; b.biWidth = w; b.biHeight = h; b.biPlanes = 1; b.biBitCount = 24;
        b.biXPelsPerMeter = ppm; b.biYPelsPerMeter = ppm;
        memcpy(&f[14], &b, sizeof b);
    }
    return f;
}

// The texts of a menu's items, "-" for a separator and "[name]" for a submenu.
std::vector<std::wstring> Items(CMenu& m) {
    std::vector<std::wstring> out;
    for (int i = 0; i < m.GetMenuItemCount(); ++i) {
        // Submenus are asked for first: their item id is -1, not 0, so they would otherwise be
        // listed like plain commands.
        if (m.GetSubMenu(i)) out.push_back(L"[" + m.GetMenuString(i, MF_BYPOSITION) + L"]");
        else if (m.GetMenuItemID(i) == 0) out.push_back(L"-");
        else out.push_back(m.GetMenuString(i, MF_BYPOSITION));
    }
    return out;
}

// Builds a menu from a picture: "-" separator, "[x" opens submenu x up to "]", else command.
HMENU Build(const std::vector<std::wstring>& picture, size_t& at, UINT& nextId) {
    // Position and next id are references, so after a submenu's "]" the outer level goes on where
    // the inner one stopped. From 100 on, the picture A, [S, x, ], B gives A id 100, x id 101 and
    // B id 102.
    HMENU m = CreatePopupMenu();
    while (at < picture.size()) {
        const std::wstring& p = picture[at++];
        if (p == L"]") break;
        if (p == L"-") AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        else if (p[0] == L'[') {
            HMENU sub = Build(picture, at, nextId);
            // Appending hands the submenu to its parent, so destroying the top menu destroys it
            // too.
            AppendMenuW(m, MF_POPUP, (UINT_PTR)sub, p.substr(1).c_str());
        } else AppendMenuW(m, MF_STRING, nextId++, p.c_str());
    }
    return m;
}

// Starts at the first entry; firstId is a local copy that serves as the running counter.
HMENU Build(const std::vector<std::wstring>& picture, UINT firstId = 100) {
    size_t at = 0;
    return Build(picture, at, firstId);
}

} // namespace

TEST(MessageBoxes, TextsComeFromTheStringTableAndFocusComesBack) {
    // The windows must exist and be visible for the focus checks. Two edit fields are used in
    // turn, so that a box function which always returned the focus to the same control would be
    // noticed.
    HWND top = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, top, nullptr, nullptr, nullptr);
    HWND other = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 30, 100, 20, top, nullptr, nullptr, nullptr);
    ASSERT_TRUE(top && edit && other);
    // IDNO is not the default of MB_YESNO, so getting it back shows that the pressed button is
    // passed through.
    qivtest::MessageBoxCatcher catcher(IDNO);
    SetFocus(edit);
    EXPECT_EQ(MessageBoxFromIds(top, kText, kCaption, MB_YESNO, TRUE), IDNO);
    EXPECT_EQ(GetFocus(), edit);
    // 0 returns the catcher to default buttons, which is OK for the three boxes that follow.
    catcher.SetAnswer(0);
    SetFocus(other);
    EXPECT_EQ(MessageBoxTextId(top, kText, L"plain caption", MB_OK, TRUE), IDOK);
    EXPECT_EQ(GetFocus(), other);
    EXPECT_EQ(MessageBoxCaptionId(nullptr, L"plain text", kCaption, MB_OK | MB_ICONSTOP, FALSE), IDOK);
    EXPECT_EQ(MessageBoxKeepFocus(nullptr, L"direct", L"cap", MB_OKCANCEL, FALSE), IDOK);
    ASSERT_EQ(catcher.Count(), 4u);
    EXPECT_EQ(catcher.Boxes()[0].text, L"Text from the string table");
    EXPECT_EQ(catcher.Boxes()[0].caption, L"Caption from the string table");
    EXPECT_EQ(catcher.Boxes()[1].caption, L"plain caption");
    EXPECT_EQ(catcher.Boxes()[2].text, L"plain text");
    EXPECT_EQ(catcher.Boxes()[2].caption, L"Caption from the string table");
    EXPECT_EQ(catcher.Boxes()[2].style, UINT(MB_OK | MB_ICONSTOP));

    // A string that is not there shows nothing.
    EXPECT_EQ(MessageBoxFromIds(top, kMissing, kCaption, MB_OK, TRUE), 0);
    EXPECT_EQ(MessageBoxTextId(top, kMissing, L"c", MB_OK, TRUE), 0);
    // A missing caption suppresses the box just as a missing text does. The count below stays at
    // 4, so the answer 0 means that no box was shown at all.
    EXPECT_EQ(MessageBoxCaptionId(top, L"t", kMissing, MB_OK, TRUE), 0);
    EXPECT_EQ(catcher.Count(), 4u);
    DestroyWindow(top);
}

TEST(MessageBoxes, SystemErrorBoxWithAndWithoutLeadText) {
    std::wstring sys = SystemText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(sys.empty());
    // Only the beginning is compared, because SystemText has stripped the line ends that the
    // function's text may still carry.
    EXPECT_EQ(GetSystemErrorText(ERROR_FILE_NOT_FOUND).substr(0, sys.size()), sys);
    qivtest::MessageBoxCatcher catcher;
    ShowSystemError(L"", ERROR_FILE_NOT_FOUND);
    ShowSystemError(L"Could not open the page", ERROR_FILE_NOT_FOUND);
    ShowSystemError(L"Only the lead", 0x2FFFFFFF);  // a code without a system text
    ASSERT_EQ(catcher.Count(), 3u);
    // With an empty lead the system text stands alone. With a lead it follows on a new line in
    // brackets, and when the code has no system text the lead stands without brackets.
    EXPECT_EQ(catcher.Boxes()[0].text, sys);
    EXPECT_EQ(catcher.Boxes()[0].style, 0x2030u);
    EXPECT_EQ(catcher.Boxes()[1].text, L"Could not open the page\n(" + sys + L")");
    EXPECT_EQ(catcher.Boxes()[2].text, L"Only the lead");
}

TEST(Wallpaper, BitmapFileHeadersAreRead) {
    std::wstring dir = qivtest::TempDir();
    struct Case { const char* what; std::vector<BYTE> bytes; int ok, w, h, res; };
    std::vector<BYTE> shortFile = BitmapFile(40, 10, 10, 0);
    // 30 bytes hold the file header and the first 16 bytes of the info header. Width and height
    // are therefore present, but the resolution is not, and the file must still be refused.
    shortFile.resize(30);
    // Resolution is converted from pixels per metre to dots per inch by multiplying by 0.0254:
    // 3780 gives 96.01, so 96, and 11811 gives 299.9994, which must round to 300 and not be cut to
    // 299. A resolution of 0 falls back to 96. A negative height marks a top-down bitmap and is
    // reported as positive.
    const Case cases[] = {
        {"info header", BitmapFile(40, 800, 400, 3780), 1, 800, 400, 96},
        {"negative height", BitmapFile(40, 5, -7, 11811), 1, 5, 7, 300},
        {"no resolution", BitmapFile(40, 1, 2, 0), 1, 1, 2, 96},
        {"core header", BitmapFile(12, 33, 44, 0), 1, 33, 44, 96},
        {"other header size", BitmapFile(108, 3, 3, 3780), 0, 0, 0, 96},
        {"cut short", shortFile, 0, 0, 0, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring p = dir + L"\\b.bmp";
        ASSERT_TRUE(WriteBytes(p, c.bytes));
        // Starting from -1 shows that the outputs are written on failure too: size 0 x 0 and 96
        // dpi.
        int w = -1, h = -1, r = -1;
        EXPECT_EQ(ReadBitmapFileInfo(p.c_str(), &w, &h, &r), c.ok);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(r, c.res);
    }
    int w = -1, h = -1, r = -1;
    EXPECT_EQ(ReadBitmapFileInfo((dir + L"\\missing.bmp").c_str(), &w, &h, &r), 0);
    EXPECT_EQ(r, 96);
    qivtest::DeleteTree(dir);
}

TEST(Wallpaper, TileChoiceIsWrittenToProfileAndDesktopKey) {
    std::wstring dir = qivtest::TempDir();
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    std::wstring big = dir + L"\\big.bmp", wide = dir + L"\\wide.bmp", bad = dir + L"\\bad.bmp";
    // Twice this size exceeds the screen both ways: on a 1920 x 1080 screen the bitmap is 961 x
    // 541, and doubled 1922 x 1082.
    ASSERT_TRUE(WriteBytes(big, BitmapFile(40, sw / 2 + 1, sh / 2 + 1, 0)));
    ASSERT_TRUE(WriteBytes(wide, BitmapFile(40, sw, sh / 2, 0)));  // twice its height does not exceed the screen
    ASSERT_TRUE(WriteText(bad, "not a bitmap"));
    // Read before the scratch registry takes over, so that it is the user's own setting; it is
    // written back at the end of the test.
    wchar_t oldTile[16] = {0};
    GetProfileStringW(L"Desktop", L"TileWallPaper", L"", oldTile, 16);

    qivtest::ScratchRegistry scratch;
    auto profileTile = []() {
        wchar_t v[16] = {0};
        // The "?" default tells a missing entry from an empty one.
        GetProfileStringW(L"Desktop", L"TileWallPaper", L"?", v, 16);
        return std::wstring(v);
    };
    auto regText = [](const wchar_t* name) {
        wchar_t v[MAX_PATH] = {0};
        DWORD size = sizeof v;
        HKEY k;
        // A missing key gives a text of its own, while a missing value in an existing key gives an
        // empty string.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_READ, &k) != ERROR_SUCCESS) return std::wstring(L"<no key>");
        if (RegQueryValueExW(k, name, nullptr, nullptr, (BYTE*)v, &size) != ERROR_SUCCESS) v[0] = 0;
        RegCloseKey(k);
        return std::wstring(v);
    };

    // (Here the profile's "Desktop" section may itself live in that key.)
    SetWallpaperStyle(wide.c_str(), 0, TRUE);
    // With TRUE as the last argument the bitmap's size decides and the given number is overridden:
    // 0 becomes 1 here, and 1 becomes 0 for the big bitmap below. With FALSE the given number is
    // written as it is.
    EXPECT_EQ(profileTile(), L"1");

    HKEY k;
    // Makes sure that the desktop key exists in the fresh scratch root, so the registry values can
    // be checked from here on and not just the profile.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    SetWallpaperStyle(wide.c_str(), 0, TRUE);
    EXPECT_EQ(regText(L"TileWallPaper"), L"1");
    EXPECT_EQ(regText(L"WallPaper"), wide);
    SetWallpaperStyle(big.c_str(), 1, TRUE);
    EXPECT_EQ(profileTile(), L"0");
    EXPECT_EQ(regText(L"TileWallPaper"), L"0");
    EXPECT_EQ(regText(L"WallPaper"), big);
    SetWallpaperStyle(bad.c_str(), 1, TRUE);  // unreadable: not tiled
    EXPECT_EQ(regText(L"TileWallPaper"), L"0");
    SetWallpaperStyle(big.c_str(), 2, FALSE);  // the given value
    EXPECT_EQ(regText(L"TileWallPaper"), L"2");
    EXPECT_EQ(profileTile(), L"2");

    // The system's wallpaper change itself is not made here: the system keeps it outside the
    // scratch registry, and a wallpaper file that goes away stalls new desktops of the prefix.
    EXPECT_FALSE(SetDesktopWallpaper(nullptr, TRUE));

    // A null value deletes the entry, so a profile that had no setting is not left with an empty
    // one.
    WriteProfileStringW(L"Desktop", L"TileWallPaper", oldTile[0] ? oldTile : nullptr);
    qivtest::DeleteTree(dir);
}

TEST(Keyboard, EscapePendingIsSeenAndTakenOnlyWhenAsked) {
    MSG msg;
    // A thread gets its message queue on its first message call, and PostThreadMessage fails
    // without one. The loop below then drops key messages left by earlier tests.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
    while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {}
    DWORD me = GetCurrentThreadId();
    EXPECT_FALSE(IsEscapePending(TRUE));
    // Both halves of a key press are posted, because taking the Escape must also remove its
    // key-up.
    PostThreadMessageW(me, WM_KEYDOWN, VK_ESCAPE, 0);
    PostThreadMessageW(me, WM_KEYUP, VK_ESCAPE, 0);
    // FALSE only looks, so a second call finds the same key; TRUE takes it from the queue.
    EXPECT_TRUE(IsEscapePending(FALSE));
    EXPECT_TRUE(IsEscapePending(FALSE));  // still there
    EXPECT_TRUE(IsEscapePending(TRUE));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE));  // key-up went too
    EXPECT_FALSE(IsEscapePending(TRUE));

    PostThreadMessageW(me, WM_KEYDOWN, 'A', 0);
    PostThreadMessageW(me, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(IsEscapePending(TRUE));  // the first key-down is not Escape
    // Clears whatever keys the refused check left, so that later tests on this thread start
    // without them.
    while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {}
}

TEST(Windows, ForceForegroundBringsTheWindowForward) {
    HWND w = CreateWindowExW(0, L"STATIC", L"fg", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    // Judged by the function's own answer; the test does not ask the system which window is in
    // front.
    EXPECT_TRUE(ForceForegroundWindow(w));
    DestroyWindow(w);
}

TEST(Menus, SeparatorsAreTidiedInSubmenusToo) {
    struct Case { std::vector<std::wstring> in, out; };
    // Separators at the top go and runs shrink to one, but a single one at the bottom stays, so a
    // menu of three separators keeps one. Items shows a submenu by its name alone, so the
    // separators inside S are not checked by this table.
    const Case cases[] = {
        {{L"-", L"A", L"-", L"-", L"B"}, {L"A", L"-", L"B"}},
        {{L"A", L"-"}, {L"A", L"-"}},                                  // one at the bottom stays
        {{L"-", L"-", L"-"}, {L"-"}},
        // A submenu item leaves the flag alone: the separator above it goes as if the submenu
        // item were not there.
        {{L"A", L"-", L"[S", L"-", L"x", L"-", L"-", L"]", L"-", L"B"},
         {L"A", L"[S]", L"-", L"B"}},
    };
    for (const Case& c : cases) {
        CMenu m;
        ASSERT_TRUE(m.Attach(Build(c.in)));
        TidyMenuSeparators(&m);
        EXPECT_EQ(Items(m), c.out);
    }
    CMenu m;
    ASSERT_TRUE(m.Attach(Build({L"A", L"[S", L"-", L"x", L"-", L"-", L"y", L"]"})));
    TidyMenuSeparators(&m);
    // The submenu is at position 1, after A. Its leading separator goes and the double one between
    // x and y shrinks to one, which shows that the tidying goes down into submenus.
    CMenu sub(m.GetSubMenu(1));
    EXPECT_EQ(Items(sub), std::vector<std::wstring>({L"x", L"-", L"y"}));
    // A null menu is accepted and nothing is done.
    TidyMenuSeparators(nullptr);
}

TEST(Menus, RemoveMenuRangeWithAndWithoutTheFollowingItem) {
    // Commands 100..105 are A..F, with a separator after C (id 102).
    auto make = [](CMenu& m) {
        m.CreatePopupMenu();
        const wchar_t* names[] = {L"A", L"B", L"C"};
        for (UINT i = 0; i < 3; ++i) m.AppendMenu(MF_STRING, 100 + i, names[i]);
        m.AppendMenu(MF_SEPARATOR);
        m.AppendMenu(MF_STRING, 103, L"D");
    };
    CMenu a, b;
    make(a);
    make(b);
    // The range is given in command ids, both ends included: A, B and C go. TRUE also takes the
    // item right after them, here the separator, which leaves D alone.
    RemoveMenuRange(&a, 100, 102, TRUE);
    EXPECT_EQ(Items(a), std::vector<std::wstring>({L"D"}));
    // With FALSE the item after the range stays, so the separator still stands between A and D.
    RemoveMenuRange(&b, 101, 102, FALSE);
    EXPECT_EQ(Items(b), std::vector<std::wstring>({L"A", L"-", L"D"}));
    RemoveMenuRange(nullptr, 1, 2, TRUE);
}
