// Link buttons as real windows: drawing checked pixel by pixel on a memory DC, clicks, menu
// commands and drops reaching the link inside the call guard with the owner window disabled, and
// the host's say over mouse input.
#include <gtest/gtest.h>
#include "ItemHost.h"

using namespace qiv;
using namespace itemtest;

namespace {

// Sends window messages and host calls to a real link button and then looks in three places: the
// pixels on a Canvas, what the scripted link recorded in its LinkSide, and what the host recorded
// in Log(). OneButton does the common set-up, and a test goes on only if that produced a button.
// The records add up within a test, so later checks compare with an earlier reading or a running
// total. Whether the owner window was enabled during a call tells an acting call from a mere
// question.
constexpr COLORREF kFace = RGB(0xC0, 0xC0, 0xC0);
// Has two roles in the probes: the dark frame of a normal button and the face of a highlighted
// one.
constexpr COLORREF kShade = RGB(0x7F, 0x7F, 0x7F);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kRed = RGB(0xFF, 0, 0);

// Starts a host with one link and keeps that link's first button. A constructor cannot use the
// ASSERT macros, so a failed start shows as a null button, which a test must check before it
// touches side or button.
struct OneButton {
    ItemHost h;
    HWND button = nullptr;
    LinkSide* side = nullptr;
    explicit OneButton(uint32_t caps, std::function<HANDLE(uint32_t)> image = nullptr)
    {
        if (!h.Ready())
            return;
        h.AddLink(L"ITEMA.G32");
        side = &Side(L"ITEMA.G32");
        // Capabilities and image callback are in place before CreateAll, because the link can be
        // asked for them while its item is created.
        side->caps = caps;
        side->image = image;
        h.CreateAll();
        if (!Log().added.empty())
            button = Log().added[0];
    }
};

// Ends the context menu's modal loop as soon as it runs.
int g_menusEnded;
// Runs from the menu's own message loop, since the test does not pump messages while the right
// click is handled; a count of 1 thus proves that the menu was open. The timer is killed first so
// that it fires once. It has no window, so it is known by the id passed in.
void CALLBACK EndMenuTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    ++g_menusEnded;
    EndMenu();
}

} // namespace

TEST(LinkButton, DrawsThe32IconCentredInA40PixelButtonWithFrameAndMargins)
{
    OneButton o(LC_ShowButton | LC_HasIcon32, [](uint32_t code) -> HANDLE {
        return code == LQ_Icon32 ? SolidIcon(32, kRed) : nullptr;
    });
    ASSERT_TRUE(o.button);
    // In 40 pixels the icon starts at (40 - 32) / 2 = 4 and ends at 35. That leaves four pixels on
    // each side: two of frame (0 and 1, 38 and 39) and two of margin (2 and 3, 36 and 37).
    // Highlighting turns the face to shade and the dark frame to black, while the icon and the
    // light frame keep their colours.
    struct Probe {
        int x, y;
        COLORREF normal, highlighted;
    } probes[] = {
        {20, 20, kRed, kRed},        // the icon, at (4, 4) to (35, 35)
        {4, 4, kRed, kRed},
        {35, 35, kRed, kRed},
        {0, 20, kShade, 0},          // dark frame: left and top
        {20, 0, kShade, 0},
        {1, 20, kShade, 0},
        {39, 20, kWhite, kWhite},    // light frame: right and bottom
        {20, 39, kWhite, kWhite},
        {20, 38, kWhite, kWhite},
        {20, 2, kFace, kShade},      // margins between frame and icon
        {20, 37, kFace, kShade},
        {2, 20, kFace, kShade},
        {37, 20, kFace, kShade},
        {3, 3, kFace, kShade},
    };
    for (uint32_t highlighted : {0u, 1u}) {
        // A new canvas for each pass, so that pixels of the normal drawing cannot pass for the
        // highlighted one.
        Canvas c(40, 40);
        EXPECT_EQ(o.h.Draw(o.button, highlighted, c.dc, 40, 40), 1u);
        for (const Probe& p : probes)
            EXPECT_EQ(c.At(p.x, p.y), highlighted ? p.highlighted : p.normal)
                << "pixel (" << p.x << ", " << p.y << ") highlighted " << highlighted;
    }
    EXPECT_EQ(o.side->ownerEnabledAtQuery, 1) << "drawing only asks: the owner window stays enabled";
}

TEST(LinkButton, ALinkWithOnlyABitmapIsDrawnAsAnIconMadeFromIt)
{
    OneButton o(LC_ShowButton | LC_HasBitmap, [](uint32_t code) -> HANDLE {
        if (code != LQ_Bitmap)
            return nullptr;
        HBITMAP b = SolidBitmap(48, 48, kWhite);
        // The blue square covers 16 to 31 of the 48-pixel bitmap, which is its exact middle.
        FillBitmapRect(b, 16, 16, 16, 16, RGB(0, 0, 0xFF));
        return b;
    });
    ASSERT_TRUE(o.button);
    Canvas c(32, 32);
    EXPECT_EQ(o.h.Draw(o.button, 0, c.dc, 32, 32), 1u);
    // The 16 x 16 drawing lands in the middle of the 32 x 32 icon; its white background is
    // transparent and shows the button face.
    EXPECT_EQ(c.At(16, 16), RGB(0, 0, 0xFF));
    // (32 - 16) / 2 = 8, so the square covers 8 to 23 of the icon; this and the next probe are its
    // opposite corners.
    EXPECT_EQ(c.At(8, 8), RGB(0, 0, 0xFF));
    EXPECT_EQ(c.At(23, 23), RGB(0, 0, 0xFF));
    EXPECT_EQ(c.At(5, 5), kFace);
    EXPECT_EQ(c.At(26, 16), kFace);
    // A 16-pixel button gets the 16 x 16 icon of every second pixel.
    Canvas small(16, 16);
    EXPECT_EQ(o.h.Draw(o.button, 0, small.dc, 16, 16), 1u);
    // With every second pixel taken, the square shrinks to 4 to 11, and (8, 8) comes from (16, 16)
    // of the larger icon.
    EXPECT_EQ(small.At(8, 8), RGB(0, 0, 0xFF));
}

TEST(LinkButton, ALeftClickAsksTheLinkWithTheOwnerDisabledAndSendsTheSelection)
{
    OneButton o(LC_ShowButton | LC_AcceptsDocuments);
    ASSERT_TRUE(o.button);
    ShowWindow(o.h.Owner(), SW_SHOWNA);
    SetWindowPos(o.button, HWND_TOP, 1, 1, 40, 40, SWP_SHOWWINDOW | SWP_NOACTIVATE);

    // Creation may have asked for the capabilities already, so the checks count from here.
    const int before = o.side->queries[LQ_Caps];
    SendMessageW(o.button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(o.side->queries[LQ_Caps], before + 1);
    EXPECT_EQ(o.side->ownerEnabledAtQuery, 0) << "a click is an acting call";
    EXPECT_TRUE(IsWindowEnabled(o.h.Owner())) << "enabled again afterwards";
    ASSERT_EQ(Log().selectionSent.size(), 1u);
    EXPECT_EQ(Log().selectionSent[0], o.button);

    // Control held: nothing but default processing.
    SendMessageW(o.button, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(5, 5));
    // The host refuses input: the link is not asked.
    Log().inputAllowed = 0;
    SendMessageW(o.button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(SendMessageW(o.button, WM_RBUTTONDOWN, 0, MAKELPARAM(5, 5)), 0);
    // Still one query after three more clicks: the one with Control held and the two that the host
    // refused.
    EXPECT_EQ(o.side->queries[LQ_Caps], before + 1);
    EXPECT_EQ(Log().selectionSent.size(), 1u);
    EXPECT_TRUE(o.side->commands.empty()) << "a refused right click does not prepare the menu";

    // Alt and the left button start a move of the button instead.
    BYTE keys[256];
    GetKeyboardState(keys);
    // Mouse messages carry no flag for Alt, so the key is marked as down (bit 0x80) in this
    // thread's keyboard state.
    keys[VK_MENU] |= 0x80;
    SetKeyboardState(keys);
    // Input was refused above and has to be allowed again before the button will start a move.
    Log().inputAllowed = 1;
    SendMessageW(o.button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // Alt is released before the checks, or the next click would count as a move too.
    keys[VK_MENU] &= ~0x80;
    SetKeyboardState(keys);
    EXPECT_EQ(Log().moves, 1);
    EXPECT_EQ(o.side->queries[LQ_Caps], before + 1) << "a move does not call the link";

    // A disabled owner stays disabled after a call.
    Log().inputAllowed = 1;
    // The guard has to put back the state it found; one that simply enabled the owner at the end
    // would fail here.
    EnableWindow(o.h.Owner(), FALSE);
    SendMessageW(o.button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_FALSE(IsWindowEnabled(o.h.Owner()));
    EnableWindow(o.h.Owner(), TRUE);
}

TEST(LinkButton, MenuCommandsBelow0x6001ReachTheLinkAndCaps0x40KeepsTheFocus)
{
    OneButton o(LC_ShowButton);
    ASSERT_TRUE(o.button);
    SendMessageW(o.button, WM_COMMAND, 0x5000, 0);
    ASSERT_EQ(o.side->commands.size(), 1u);
    EXPECT_EQ(o.side->commands[0], 0x5000u);
    EXPECT_EQ(o.side->ownerEnabledAtCommand, 0);

    // Ids from 0x6001 on leave the command list as it was, so the capability count is what shows
    // that the button handled them.
    const int before = o.side->queries[LQ_Caps];
    SendMessageW(o.button, WM_COMMAND, 0x6001, 0);
    SendMessageW(o.button, WM_COMMAND, 0x6004, 0);
    EXPECT_EQ(o.side->commands.size(), 1u) << "ids from 0x6001 on are not the link's own";
    EXPECT_EQ(o.side->queries[LQ_Caps], before + 2) << "the link is still asked for its capabilities";

    SendMessageW(o.button, WM_COMMAND, LCMD_Send, 0);
    EXPECT_EQ(Log().selectionSent.size(), 1u) << "the send entry asks the host for its selection";

    // The focus: the owner window gets it back after a command, unless the link keeps it (0x40).
    ShowWindow(o.h.Owner(), SW_SHOWNORMAL);
    // Stands in for a window of the link that holds the focus when the command arrives.
    HWND linkWindow = CreateWindowExW(0, L"STATIC", L"link", WS_CHILD | WS_VISIBLE, 60, 0, 20, 20, o.h.Owner(),
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
    for (uint32_t keep : {0u, 1u}) {
        // Changed after creation, so the button must ask for the capabilities at the command and
        // not rely on an earlier answer.
        o.side->caps = LC_ShowButton | (keep ? LC_KeepFocus : 0);
        // Set again in each pass, because the first one ends with the focus on the owner window.
        SetFocus(linkWindow);
        ASSERT_EQ(GetFocus(), linkWindow);
        SendMessageW(o.button, WM_COMMAND, 0x5001, 0);
        EXPECT_EQ(GetFocus(), keep ? linkWindow : o.h.Owner()) << "caps 0x40: " << keep;
    }
    DestroyWindow(linkWindow);
}

TEST(LinkButton, ADropReachesTheLinkInsideTheGuardWithTheFirstFlagBitOnly)
{
    OneButton o(LC_ShowButton | LC_AcceptsDocuments);
    ASSERT_TRUE(o.button);
    ItemRef refs[2] = {{ItemKindFileName, nullptr, const_cast<wchar_t*>(L"C:\\a.tif")},
                       {ItemKindFileName, nullptr, const_cast<wchar_t*>(L"C:\\b.tif")}};
    // Of the flags 3 only bit 0 is passed on, so the link sees 1; the answer 0 means that the drop
    // was taken.
    EXPECT_EQ(o.h.Drop(o.button, refs, 2, 3), 0u);
    EXPECT_EQ(o.side->drops, 1);
    EXPECT_EQ(o.side->dropCount, 2u);
    EXPECT_EQ(o.side->dropFlags, 1u);
    // The link gets the caller's own array, not a copy.
    EXPECT_EQ(o.side->dropRefs, static_cast<const void*>(refs));
    EXPECT_EQ(o.side->ownerEnabledAtDrop, 0);
    EXPECT_TRUE(IsWindowEnabled(o.h.Owner()));

    o.side->dropAnswer = 5;
    // The link's answer 5 does not come through as it is: a refusal reaches the host as 2, the
    // same answer as for a missing button.
    EXPECT_EQ(o.h.Drop(o.button, refs, 1, 0), 2u) << "a refusing link";
    EXPECT_EQ(o.h.Drop(nullptr, refs, 1, 0), 2u) << "no such button";
    // The accepted and the refused drop make two; the one without a button never reached the link.
    EXPECT_EQ(o.side->drops, 2);
}

TEST(LinkButton, MouseMovesShowTheNounTitleAndQueriesPresetTheirOutParameter)
{
    OneButton o(LC_ShowButton);
    ASSERT_TRUE(o.button);
    // Set after creation, so the title shown must have been asked for at the mouse move.
    o.side->nouns = {L"Printer"};
    SendMessageW(o.button, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4));
    ASSERT_EQ(Log().buttonTexts.size(), 1u);
    EXPECT_EQ(Log().buttonTexts[0], L"Printer");

    // A recognisable value that would still be there if the query did not clear it first. The link
    // has no image callback and gives no bitmap.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(o.h.QueryItem(o.button, LQ_Bitmap, &out), o.side->caps);
    EXPECT_EQ(out, nullptr) << "the link gave nothing, so nothing stale is left";
}

TEST(LinkButton, ARightClickPreparesAndShowsTheItemsMenuWithSendOnlyWhenTheLinkTakesDocuments)
{
    for (uint32_t caps : {uint32_t(LC_ShowButton | LC_AcceptsDocuments), uint32_t(LC_ShowButton)}) {
        OneButton o(caps);
        ASSERT_TRUE(o.button);
        ASSERT_EQ(o.side->menus.size(), 1u);
        // The menu handle the link received for its item, kept so that the entry's state can be
        // read after the menu has closed.
        HMENU menu = o.side->menus[0];
        ASSERT_TRUE(menu) << "menu 4178 of the resource library";
        ASSERT_TRUE(IsMenu(menu));
        g_menusEnded = 0;
        // Must be set before the right click: SendMessageW does not return until the menu closes,
        // and this timer is what closes it.
        SetTimer(nullptr, 0, 10, EndMenuTimer);
        EXPECT_EQ(SendMessageW(o.button, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5)), 0);
        ASSERT_EQ(o.side->commands.size(), 1u);
        // Told once that the menu is about to show and nothing more: a menu ended without a choice
        // sends no command.
        EXPECT_EQ(o.side->commands[0], uint32_t(LCMD_MenuAboutToShow));
        EXPECT_EQ(o.side->ownerEnabledAtCommand, 0);
        EXPECT_TRUE(IsWindowEnabled(o.h.Owner()));
        EXPECT_EQ(g_menusEnded, 1) << "the menu was tracked";
        // Read after the click, because the send entry is set while the menu is being prepared.
        // With LC_AcceptsDocuments it must be enabled, without it grayed.
        const UINT state = GetMenuState(menu, LCMD_Send, MF_BYCOMMAND);
        if (caps & LC_AcceptsDocuments)
            EXPECT_FALSE(state & MF_GRAYED);
        else
            EXPECT_TRUE(state & MF_GRAYED) << "send is grayed for a link that takes no documents";
    }
}

TEST(LinkButton, ButtonsAndTheirClassGoAtShutDownAndTheHostsBrushStays)
{
    OneButton o(LC_ShowButton);
    ASSERT_TRUE(o.button);
    WNDCLASSEXW wc = {sizeof wc};
    // The class is looked up under the library's module, so its absence after Finish means that
    // the library itself removed it.
    EXPECT_TRUE(GetClassInfoExW(o.h.Dll(), L"ORLENDO$LINK", &wc));
    o.h.Finish();
    EXPECT_FALSE(IsWindow(o.button));
    EXPECT_FALSE(GetClassInfoExW(o.h.Dll(), L"ORLENDO$LINK", &wc)) << "the class is unregistered";
    ASSERT_TRUE(o.h.Rehandshake()) << "the host's button brush survived the class";
    o.h.AddLink(L"ITEMB.G32");
    o.h.CreateAll();
    // The log is not cleared by the restart: entry 0 is the button destroyed above, and entries 1
    // and 2 belong to ITEMA and ITEMB.
    ASSERT_EQ(Log().added.size(), 3u) << "both links of the folder, after the first one's button";
    EXPECT_TRUE(IsWindow(Log().added[1])) << "a new start makes buttons again";
    EXPECT_TRUE(IsWindow(Log().added[2]));
}

TEST(LinkButton, CachedImagesAreDrawnWithoutAskingTheLink)
{
    OneButton o(LC_ShowButton | LC_HasIcon32, [](uint32_t code) -> HANDLE {
        return code == LQ_Icon32 ? SolidIcon(32, kRed) : nullptr;
    });
    ASSERT_TRUE(o.button);
    // The button gets the size it is drawn at below before its images are cached.
    SetWindowPos(o.button, nullptr, 0, 0, 32, 32, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    o.h.Entry<void(__cdecl*)()>(HE_CacheLinkItemImages)();
    // Taken after caching, which may itself ask for the icon; from here on a drawing that uses the
    // kept image adds nothing.
    const int asked = o.side->queries[LQ_Icon32];
    Canvas c(32, 32);
    EXPECT_EQ(o.h.Draw(o.button, 0, c.dc, 32, 32), 1u);
    EXPECT_EQ(c.At(16, 16), kRed);
    EXPECT_EQ(o.side->queries[LQ_Icon32], asked);
    o.h.Entry<void(__cdecl*)()>(HE_FreeLinkItemImages)();
    EXPECT_EQ(o.h.Draw(o.button, 0, c.dc, 32, 32), 1u);
    // Exactly one more query shows that the drawing before this one really came from the kept
    // image.
    EXPECT_EQ(o.side->queries[LQ_Icon32], asked + 1) << "without the kept images the link is asked again";
}
