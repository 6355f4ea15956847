// The progress dialog, its pump, combo boxes and the focus taker, with real windows: the host's
// owner window of the test host, and dialog 4175 of the resource library.
#include "LeafHost.h"
#include <functional>

using namespace leaftest;
using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* ShowFn)(uint32_t, const wchar_t*, const wchar_t*, const wchar_t*, int);
typedef uint32_t(QIV_CDECL* ShowExFn)(uint32_t, const wchar_t*, const wchar_t*, const wchar_t*, int, HWND, uint32_t);
typedef uint32_t(QIV_CDECL* StepFn)(uint32_t, uint32_t, int, int, int, const wchar_t*, const wchar_t*, HWND, uint32_t);
typedef void(QIV_CDECL* FocusFn)(int);
typedef uint32_t(QIV_CDECL* FillFn)(HWND, int, const wchar_t* const*, const wchar_t*);
typedef uint32_t(QIV_CDECL* SelFn)(HWND, int, wchar_t*, uint32_t);

std::wstring ClassOf(HWND w)
{
    wchar_t c[128] = {};
    GetClassNameW(w, c, 128);
    return c;
}
std::wstring TextOf(HWND w)
{
    wchar_t t[1100] = {};
    GetWindowTextW(w, t, 1100);
    return t;
}

// The first top-level window of this thread with the class.
struct FindClass {
    const wchar_t* cls;
    HWND found;
};
// Returning FALSE ends the enumeration, so the first match is kept. A later window of the same
// class cannot replace it.
BOOL CALLBACK FindClassProc(HWND w, LPARAM lp)
{
    auto* f = reinterpret_cast<FindClass*>(lp);
    if (ClassOf(w) == f->cls) {
        f->found = w;
        return FALSE;
    }
    return TRUE;
}
// Answers null when there is none, which the tests use as "no dialog is open". Only windows made
// on the test's own thread are found.
HWND ThreadWindow(const wchar_t* cls)
{
    FindClass f = {cls, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindClassProc, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// Counts the key presses that reach a window.
WNDPROC g_oldButtonProc;
int g_keysSeen;
// Each message is passed on to the button's own procedure, so the button behaves as before while
// it is watched.
LRESULT CALLBACK KeyRecorder(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_KEYDOWN)
        ++g_keysSeen;
    return CallWindowProcW(g_oldButtonProc, w, m, wp, lp);
}

class Progress : public LeafHost {
protected:
    // Closing answers 1 even without a dialog, so it does not matter whether the test closed its
    // own. The unload test sets t to null, and then no service is called here.
    void TearDown() override
    {
        if (t)
            Show(16, nullptr, nullptr, nullptr, -1);
        LeafHost::TearDown();
    }
    // Type 24 opens the dialog or updates the open one, 16 closes it and 771 clears the cancel
    // flag. An update answers 1 to go on; 0 means cancelled or refused. A refusal also reports
    // message 4001.
    uint32_t Show(uint32_t type, const wchar_t* title, const wchar_t* l1, const wchar_t* l2, int percent)
    {
        return S<ShowFn>(LS_ShowProgress)(type, title, l1, l2, percent);
    }
    // Takes the same types as Show, but the lines are formats, filled with the step and the count.
    uint32_t Step(uint32_t type, int step, int count, int percent, const wchar_t* f1, const wchar_t* f2 = nullptr)
    {
        return S<StepFn>(LS_ShowStepProgress)(type, 0, step, count, percent, f1, f2, nullptr, 0);
    }
    // "#32770" is the class Windows gives its dialogs. The window is looked up anew on each use,
    // so no handle outlives a closed dialog.
    HWND Dialog() { return ThreadWindow(L"#32770"); }
    std::wstring Line(int id) { return TextOf(GetDlgItem(Dialog(), id)); }
};

} // namespace

TEST_F(Progress, TheDialogShowsItsTextsOverTheDisabledOwnerUntilItIsClosed)
{
    HWND owner = host.Owner();
    ASSERT_EQ(Show(24, L"Sending", L"Page 1", L"of 3", 10), 1u);
    HWND dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(TextOf(dlg), L"Sending");
    EXPECT_EQ(Line(4174), L"Page 1");
    EXPECT_EQ(Line(4176), L"of 3");
    EXPECT_EQ(GetWindow(dlg, GW_OWNER), owner);
    // The owner is disabled while the dialog is up, as for a modal dialog, though Show returns at
    // once.
    EXPECT_FALSE(IsWindowEnabled(owner));
    HWND scale = GetDlgItem(dlg, 4177);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(ClassOf(scale), L"QIVLINK$PROGRESS_SCALE");
    EXPECT_TRUE(IsWindowVisible(scale));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, 4172))) << "the scale takes the placeholder's place";

    // Texts left NULL stay; one dialog serves every update.
    ASSERT_EQ(Show(24, nullptr, L"Page 2", nullptr, 20), 1u);
    EXPECT_EQ(Dialog(), dlg);
    EXPECT_EQ(TextOf(dlg), L"Sending");
    EXPECT_EQ(Line(4174), L"Page 2");
    EXPECT_EQ(Line(4176), L"of 3");

    // The type closes the dialog, not the percentage: other calls here close it with -1.
    ASSERT_EQ(Show(16, nullptr, nullptr, nullptr, 100), 1u);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(Show(16, nullptr, nullptr, nullptr, -1), 1u) << "closing without a dialog";

    // An owner that was disabled already stays disabled.
    EnableWindow(owner, FALSE);
    ASSERT_EQ(Show(24, L"Again", nullptr, nullptr, 0), 1u);
    ASSERT_EQ(Show(16, nullptr, nullptr, nullptr, -1), 1u);
    EXPECT_FALSE(IsWindowEnabled(owner));
    EnableWindow(owner, TRUE);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Progress, AGivenParentIsUsedAndABadOneOrTypeIsRefused)
{
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(S<ShowExFn>(LS_ShowProgressEx)(24, L"Own parent", nullptr, nullptr, 5, other, 0), 1u);
    EXPECT_EQ(GetWindow(Dialog(), GW_OWNER), other);
    EXPECT_FALSE(IsWindowEnabled(other));
    // Only the given parent is disabled, and closing enables that same window again. The host's
    // owner window is not touched at all.
    EXPECT_TRUE(IsWindowEnabled(host.Owner()));
    ASSERT_EQ(Show(16, nullptr, nullptr, nullptr, -1), 1u);
    EXPECT_TRUE(IsWindowEnabled(other));
    DestroyWindow(other);

    // The handle is not null but belongs to no window. The call must be refused before anything is
    // disabled or created.
    EXPECT_EQ(S<ShowExFn>(LS_ShowProgressEx)(24, L"x", nullptr, nullptr, 5, reinterpret_cast<HWND>(0x1234), 0), 0u);
    EXPECT_EQ(BoxesWith(4001), 1u);
    EXPECT_EQ(Dialog(), nullptr);
    boxes.Clear();
    // An unknown type and a title pointer that is no text are refused alike, one message each,
    // hence the count of 2.
    EXPECT_EQ(Show(25, L"x", nullptr, nullptr, 5), 0u);
    EXPECT_EQ(Show(24, reinterpret_cast<const wchar_t*>(8), nullptr, nullptr, 5), 0u);
    EXPECT_EQ(BoxesWith(4001), 2u);
    EXPECT_EQ(Dialog(), nullptr);
}

TEST_F(Progress, EscapeOrEnterAimedAtTheDialogCancelsAndGoesNoFurther)
{
    ASSERT_EQ(Show(24, L"Keys", nullptr, nullptr, 0), 1u);
    // The button is a child of the dialog, so keys posted to it count as aimed at the dialog.
    HWND button = GetDlgItem(Dialog(), IDCANCEL);
    ASSERT_NE(button, nullptr);
    g_keysSeen = 0;
    g_oldButtonProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(KeyRecorder)));

    // A posted message waits in the queue until the next Show pumps it. That is why each key is
    // followed by an update.
    PostMessageW(button, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, 10), 1u);
    EXPECT_EQ(g_keysSeen, 1) << "other keys are dispatched";

    PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0);
    // The pump takes Esc out before dispatching it, so the count stays at 1. The same call already
    // answers 0: the flag is read after the pumping.
    EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, 20), 0u);
    EXPECT_EQ(g_keysSeen, 1) << "Esc does not reach the dialog";
    EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, 30), 0u) << "the flag stays until cleared";
    // Only the flag is cleared; the dialog stays open, and the next update answers 1 again.
    EXPECT_EQ(Show(771, nullptr, nullptr, nullptr, 0), 1u);
    EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, 40), 1u);

    PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, 50), 0u);
    EXPECT_EQ(g_keysSeen, 1);
    // Without this the last update would answer 0 because of the Enter before it, whatever happens
    // to the WM_CHAR message.
    Show(771, nullptr, nullptr, nullptr, 0);
    // Esc also cancels when it arrives as a character, and when it is posted to the dialog itself
    // instead of a child.
    PostMessageW(Dialog(), WM_CHAR, VK_ESCAPE, 0);
    EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, 60), 0u);
}

TEST_F(Progress, TheCancelButtonCancels)
{
    ASSERT_EQ(Show(24, L"Button", nullptr, nullptr, 0), 1u);
    // The click is sent, so the dialog has handled it by the time this returns. The next update
    // only has to report the flag.
    SendMessageW(GetDlgItem(Dialog(), IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, 10), 0u);
    // A new dialog starts without the flag.
    ASSERT_EQ(Show(16, nullptr, nullptr, nullptr, -1), 1u);
    EXPECT_EQ(Show(24, L"Button", nullptr, nullptr, 0), 1u);
}

// The pump hands a quit request on instead of swallowing it, also in the pumping of a full update.
TEST_F(Progress, AQuitMessageIsPostedAgain)
{
    ASSERT_EQ(Show(24, L"Quit", nullptr, nullptr, 0), 1u);
    for (int percent : {50, 100}) {
        PostQuitMessage(7);
        // A quit request is no cancel: the update still answers 1.
        EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, percent), 1u);
        MSG m;
        // The message must be waiting with its exit code 7 unchanged. It is removed here, so the
        // second round meets only its own quit request.
        ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << percent;
        EXPECT_EQ(m.wParam, 7u);
    }
}

TEST_F(Progress, TheDialogWritesTheScaleValueForItsScaleOnly)
{
    ASSERT_EQ(Show(24, L"Value", nullptr, nullptr, 40), 1u);
    int value = -1;
    // The scale asks its dialog for the value by a message that carries an address to write to. A
    // plain sender must get 0 and have its variable left at -1.
    LRESULT r = SendMessageW(Dialog(), 1324, 4177, reinterpret_cast<LPARAM>(&value));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(value, -1) << "an address from outside the scale is never written";
    // The scale itself still paints (it asks the dialog while painting).
    HWND scale = GetDlgItem(Dialog(), 4177);
    InvalidateRect(scale, nullptr, FALSE);
    // UpdateWindow paints before it returns, so the scale's question to the dialog is asked and
    // answered within this line.
    UpdateWindow(scale);
    EXPECT_EQ(Show(24, nullptr, nullptr, nullptr, 60), 1u);
}

TEST_F(Progress, StepFormatsAreFilledOnlyWhenTheyAskForAtMostTwoIntegers)
{
    struct Case {
        const wchar_t* format;
        const wchar_t* text;   // NULL: refused with 4001
    } cases[] = {
        {L"%d of %d", L"2 of 4"},
        {L"Step %i/%u", L"Step 2/4"},
        {L"%03d %lx %%", L"002 4 %"},
        {L"%-3d|%hX", L"2  |4"},
        {L"no numbers", L"no numbers"},
        {L"%s", nullptr},
        {L"%d %d %d", nullptr},
        {L"%n", nullptr},
        {L"%5.2d", nullptr},
        {L"%*d", nullptr},
        {L"%c", nullptr},
        {L"%1234d", nullptr},
        {L"50%", nullptr},
    };
    for (const Case& c : cases) {
        boxes.Clear();
        // The format comes from the caller, while the library always has just two integers to fill
        // in. A "%s" or "%n" would take one of them for an address.
        uint32_t r = Step(24, 2, 4, 50, c.format);
        if (!c.text) {
            EXPECT_EQ(r, 0u) << qivtest::WideToUtf8(c.format);
            EXPECT_EQ(BoxesWith(4001), 1u) << qivtest::WideToUtf8(c.format);
            continue;
        }
        EXPECT_EQ(r, 1u) << qivtest::WideToUtf8(c.format);
        EXPECT_EQ(Line(4174), c.text);
        EXPECT_EQ(boxes.Count(), 0u);
    }
    // Step passes no title, so the dialog shows the resource text 4048. It is still open here, as
    // the refused formats did not close it.
    EXPECT_EQ(TextOf(Dialog()), MessageText(4048)) << "the default title";
}

TEST_F(Progress, StepsOutsideTheCountAreRefusedButClosingAlwaysWorks)
{
    struct Case {
        int step, count;
    } bad[] = {{0, 4}, {5, 4}, {1, 0}, {-1, -1}};
    for (const Case& c : bad) {
        boxes.Clear();
        EXPECT_EQ(Step(24, c.step, c.count, 10, nullptr), 0u) << c.step << "/" << c.count;
        EXPECT_EQ(BoxesWith(4001), 1u);
        EXPECT_EQ(Dialog(), nullptr);
    }
    ASSERT_EQ(Step(24, 1, 1, 0, L"%d"), 1u);
    ASSERT_NE(Dialog(), nullptr);
    // Step 0 of 0 would be refused for an update. Closing skips that check, so a dialog can be
    // taken down whatever the numbers are.
    EXPECT_EQ(Step(16, 0, 0, 10, nullptr), 1u);
    EXPECT_EQ(Dialog(), nullptr);
}

TEST_F(Progress, ClosingWithTheFocusInTheOwnerLeavesItActiveAndFocused)
{
    HWND owner = host.Owner();
    ShowWindow(owner, SW_SHOW);
    ASSERT_EQ(Show(24, L"Focus", nullptr, nullptr, 0), 1u);
    // The host takes the focus back while the dialog is up (a disabled window cannot hold it).
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
    SetFocus(owner);
    ASSERT_EQ(GetFocus(), owner);
    ASSERT_EQ(Show(16, nullptr, nullptr, nullptr, -1), 1u);
    EXPECT_EQ(Dialog(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Destroying the dialog must not hand activation to some other window, so the owner has to be
    // active and focused afterwards.
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(GetFocus(), owner);
    HWND taker = ThreadWindow(L"QIVLINK$FOCUS_TAKER");
    ASSERT_NE(taker, nullptr) << "the focus taker is made on the way";
    // SW_HIDE destroys the focus taker rather than hiding it; the handle is no window afterwards.
    Entry<FocusFn>(HE_ShowFocusTaker)(SW_HIDE);
    EXPECT_FALSE(IsWindow(taker));
}

TEST_F(Progress, TheFocusTakerIsATinyOwnedPopUpOffTheScreen)
{
    // SW_SHOWNA shows a window without activating it.
    Entry<FocusFn>(HE_ShowFocusTaker)(SW_SHOWNA);
    HWND taker = ThreadWindow(L"QIVLINK$FOCUS_TAKER");
    ASSERT_NE(taker, nullptr);
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    EXPECT_EQ(TextOf(taker), std::wstring(L"FocusTaker - ") + exe);
    EXPECT_EQ(GetWindow(taker, GW_OWNER), host.Owner());
    EXPECT_TRUE(GetWindowLongW(taker, GWL_STYLE) & WS_POPUP);
    EXPECT_TRUE(IsWindowVisible(taker));
    RECT r;
    GetWindowRect(taker, &r);
    // It covers -100 to -90 in both directions, above and to the left of the primary screen, whose
    // corner is 0, 0. It is visible to Windows but not to the user.
    EXPECT_EQ(r.left, -100);
    EXPECT_EQ(r.top, -100);
    EXPECT_EQ(r.right - r.left, 10);
    EXPECT_EQ(r.bottom - r.top, 10);

    // A second show finds the window already there and must not create another.
    Entry<FocusFn>(HE_ShowFocusTaker)(SW_SHOWNA);
    EXPECT_EQ(ThreadWindow(L"QIVLINK$FOCUS_TAKER"), taker) << "one focus taker";
    Entry<FocusFn>(HE_ShowFocusTaker)(SW_HIDE);
    EXPECT_FALSE(IsWindow(taker));
}

class Combos : public LeafHost {
protected:
    HWND dialog = nullptr, combo = nullptr;
    void SetUp() override
    {
        LeafHost::SetUp();
        dialog = CreateWindowExW(0, L"STATIC", L"dialog", WS_OVERLAPPED, 0, 0, 200, 200, nullptr, nullptr, nullptr,
                                 nullptr);
        // For a child window the menu argument carries the control id, 101, by which the services
        // find the combo box. CBS_SORT is left out, so the entries keep the order in which they
        // are added.
        combo = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 150, 100, dialog,
                                reinterpret_cast<HMENU>(101), nullptr, nullptr);
    }
    void TearDown() override
    {
        // Destroying the parent destroys the combo box with it.
        DestroyWindow(dialog);
        LeafHost::TearDown();
    }
    std::vector<std::wstring> Items()
    {
        std::vector<std::wstring> items;
        int n = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            wchar_t buf[128];
            // CB_GETLBTEXT takes no buffer size, so the tests' entries must stay below 128
            // characters.
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
            items.push_back(buf);
        }
        return items;
    }
    // Gives -1 when nothing is selected.
    int Selected() { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
};

TEST_F(Combos, TextsAreAddedInOrderWithoutEmptyOnesAndTheSelectionFound)
{
    // A null pointer ends the list. The empty text is skipped and takes no index, so Print ends up
    // at 2 and not at 3.
    const wchar_t* list[] = {L"Fax", L"", L"Mail", L"Print", nullptr};
    struct Case {
        const wchar_t* select;
        // With no text to select, an empty one or one not in the list, the first entry is
        // selected.
        int index;
    } cases[] = {{L"Mail", 1}, {L"Print", 2}, {L"", 0}, {nullptr, 0}, {L"Other", 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(S<FillFn>(LS_FillComboBox)(dialog, 101, list, c.select), 1u);
        // The same combo box is filled five times. Three entries each time show that a fill
        // replaces the old contents.
        EXPECT_EQ(Items(), (std::vector<std::wstring>{L"Fax", L"Mail", L"Print"}));
        EXPECT_EQ(Selected(), c.index) << (c.select ? qivtest::WideToUtf8(c.select) : "NULL");
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Combos, TheSelectionIsCopiedOnlyWhenItFits)
{
    const wchar_t* list[] = {L"Fax", L"Mail", nullptr};
    ASSERT_EQ(S<FillFn>(LS_FillComboBox)(dialog, 101, list, L"Mail"), 1u);
    wchar_t buf[16] = L"#########";
    // "Mail" needs five characters with its terminator. A room of 4 answers 0 without a message
    // and without a cut text.
    EXPECT_EQ(S<SelFn>(LS_GetComboSelection)(dialog, 101, buf, 4), 0u);
    EXPECT_EQ(buf[0], L'#') << "nothing is written when it does not fit";
    EXPECT_EQ(S<SelFn>(LS_GetComboSelection)(dialog, 101, buf, 5), 1u);
    EXPECT_EQ(std::wstring(buf), L"Mail");
    // Clears the selection. With none there is nothing to copy, which answers 0 even though the
    // room of 16 would do.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(S<SelFn>(LS_GetComboSelection)(dialog, 101, buf, 16), 0u);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Combos, BadArgumentsAreRefusedWith4001)
{
    const wchar_t* good[] = {L"Fax", nullptr};
    // The bad pointer follows a good entry, so the whole list has to be checked before the combo
    // box is emptied or filled.
    const wchar_t* badEntry[] = {L"Fax", reinterpret_cast<const wchar_t*>(12), nullptr};
    wchar_t buf[16];
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
        {"no control", [&] { return S<FillFn>(LS_FillComboBox)(dialog, 999, good, nullptr); }},
        {"no list", [&] { return S<FillFn>(LS_FillComboBox)(dialog, 101, nullptr, nullptr); }},
        {"bad entry", [&] { return S<FillFn>(LS_FillComboBox)(dialog, 101, badEntry, nullptr); }},
        {"bad selection", [&] { return S<FillFn>(LS_FillComboBox)(dialog, 101, good, reinterpret_cast<const wchar_t*>(4)); }},
        {"selection, no control", [&] { return S<SelFn>(LS_GetComboSelection)(dialog, 999, buf, 16); }},
    };
    // An entry that is there beforehand; it would be lost if a refused fill cleared the combo box
    // first.
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"kept"));
    for (const auto& c : calls) {
        boxes.Clear();
        EXPECT_EQ(c.second(), 0u) << c.first;
        EXPECT_EQ(BoxesWith(4001), 1u) << c.first;
    }
    EXPECT_EQ(Items(), std::vector<std::wstring>{L"kept"}) << "a refused fill changes nothing";
}

// The dialog's and the focus taker's procedures live in the library: unloading it must not leave
// a window or a class of them behind.
TEST_F(Progress, TheUnloadClosesADialogLeftOpenAndUnregistersTheClasses)
{
    ASSERT_EQ(Show(24, L"Left open", nullptr, nullptr, 30), 1u);
    HWND dlg = Dialog();
    Entry<FocusFn>(HE_ShowFocusTaker)(SW_SHOWNA);
    HWND taker = ThreadWindow(L"QIVLINK$FOCUS_TAKER");
    ASSERT_TRUE(dlg && taker);
    WNDCLASSW wc;
    // While the library is loaded its window class is registered, which makes the failing lookup
    // after the unload mean something.
    ASSERT_TRUE(GetClassInfoW(host.Dll(), L"QIVLINK$PROGRESS_SCALE", &wc));
    host.Unload();
    // TearDown looks at t before it closes the dialog through the service table, which must not be
    // used once the library is gone.
    t = nullptr;
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_FALSE(IsWindow(taker));
    // Closing the dialog on unload has to enable the owner as well, or the host would be left with
    // a window that takes no input.
    EXPECT_TRUE(IsWindowEnabled(host.Owner()));
    EXPECT_FALSE(GetClassInfoW(host.Dll(), L"QIVLINK$PROGRESS_SCALE", &wc));
    EXPECT_FALSE(GetClassInfoW(host.Dll(), L"QIVLINK$FOCUS_TAKER", &wc));
}

TEST_F(Progress, ADialogThatCannotBeMadeReEnablesTheParent)
{
    // A resource module without dialog 4175 (nor the texts).
    HMODULE noDialogs = GetModuleHandleW(L"XQIVUTIL.DLL");
    ASSERT_NE(noDialogs, nullptr);
    host.InitLinksRes(noDialogs);
    EXPECT_EQ(Show(24, L"No template", nullptr, nullptr, 0), 0u);
    // The real resources are set again before the checks, as the last call needs the template.
    host.InitLinksRes(host.Resources());
    EXPECT_EQ(Dialog(), nullptr);
    // A failed creation must undo the disabling of the owner, since no dialog exists whose closing
    // would do it.
    EXPECT_TRUE(IsWindowEnabled(host.Owner()));
    EXPECT_GE(boxes.Count(), 1u) << "message 4031 is reported";
    EXPECT_EQ(Show(24, L"With template", nullptr, nullptr, 0), 1u) << "nothing was left behind";
}
