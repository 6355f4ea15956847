// Titles, icons and bitmaps of items as the host and other links ask for them: string ids loaded
// from the link's resource module, link service 6, packed DIBs checked before use, and the
// fall-backs of a link that gives no image.
#include <gtest/gtest.h>
#include "ItemHost.h"

using namespace qiv;
using namespace itemtest;

namespace {

// Checks what a host gets back when it asks for the title, icon or bitmap of a link's item. A test
// adds a link to an ItemHost, scripts its answers in the LinkSide of the same file name and lets
// CreateAll start it; the link id and the button in the log are used after that. Titles are
// fetched through FirstItem, which calls the service with the link's id, and images through the
// host's helpers with the button's window. The bitmaps and icons handed back are deleted by the
// test.
uint32_t FirstItem(ItemHost& h, uint32_t linkId, uint32_t code, void* buffer, uint32_t size)
{
    return h.Service<uint32_t(__cdecl*)(uint32_t, uint32_t, void*, uint32_t)>(LS_QueryLinkFirstItem)(linkId, code, buffer,
                                                                                                 size);
}

// Multiplies bits per pixel by planes, so that a depth held in planes counts too: 1 x 1 gives 1
// for a monochrome bitmap, 32 x 1 gives 32.
int BitsOf(HBITMAP b)
{
    BITMAP bm = {};
    GetObjectW(b, sizeof bm, &bm);
    return bm.bmBitsPixel * bm.bmPlanes;
}

} // namespace

TEST(ItemTitles, AStringIdIsLoadedFromTheLinksResourceModuleAndService6BuildsItsFlags)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"TITLES.G32");
    LinkSide& s = Side(L"TITLES.G32");
    s.verbId = testlink::kVerbStringId;
    s.nouns = {L"Fax"};
    s.caps = LC_ShowButton | LC_AcceptsDocuments | LC_KeepFocus;
    h.CreateAll();
    // Read after CreateAll, which starts the link; with an id of 0 the calls below would have no
    // link to ask.
    ASSERT_NE(s.linkId, 0u);

    // The preset x makes a service that leaves the buffer alone fail the comparison.
    wchar_t verb[32] = L"x";
    const uint32_t flags = FirstItem(h, s.linkId, 8, verb, sizeof verb);
    EXPECT_STREQ(verb, L"Fax It");
    // The four parts share no bit and add up to 0x18DE. The comparison is exact, so a stray extra
    // flag fails it just as a missing one does.
    EXPECT_EQ(flags, 0xDCu | 2u | 0x800u | 0x1000u);
    // The size is passed in bytes: 6 bytes are three characters, so F and a fit before the
    // terminating zero.
    wchar_t noun[3] = L"x";
    FirstItem(h, s.linkId, 16, noun, sizeof noun);
    EXPECT_STREQ(noun, L"Fa") << "cut to the buffer and ended";
    EXPECT_EQ(s.ownerEnabledAtQuery, 0) << "service 6 enters the link with the owner disabled";
    EXPECT_TRUE(IsWindowEnabled(h.Owner()));
}

TEST(ItemTitles, ANounGivenAsAStringIdNamesTheItemEverywhere)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"TITLES.G32");
    LinkSide& s = Side(L"TITLES.G32");
    // The noun uses the same string resource as the verb in the test above, hence the expected
    // text Fax It.
    s.nounId = testlink::kVerbStringId;
    h.CreateAll(20, 1);   // creation, the name notice and the cache all read the noun
    ASSERT_EQ(Log().added.size(), 1u);
    wchar_t noun[32] = L"x";
    FirstItem(h, s.linkId, 16, noun, sizeof noun);
    EXPECT_STREQ(noun, L"Fax It");
    // SendMessageW returns after the button has handled the move, so the text is in the log by the
    // next line.
    SendMessageW(Log().added[0], WM_MOUSEMOVE, 0, 0);
    ASSERT_EQ(Log().buttonTexts.size(), 1u);
    EXPECT_EQ(Log().buttonTexts[0], L"Fax It");
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\LinkCache\\Link01", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    wchar_t cached[32] = {};
    // Two bytes are held back: at most 62 of the 64 are filled, and the last character stays zero
    // even if the stored value has no terminator.
    DWORD size = sizeof cached - 2, type = 0;
    EXPECT_EQ(RegQueryValueExW(k, L"TitleNoun", nullptr, &type, reinterpret_cast<BYTE*>(cached), &size), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_STREQ(cached, L"Fax It") << "the cache holds the loaded text, not the id";
}

TEST(ItemTitles, AnUnreadableTitleLeavesTheBufferEmpty)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"TITLES.G32");
    LinkSide& s = Side(L"TITLES.G32");
    h.CreateAll();
    // Set after CreateAll, so that creation ran with the usual verb and the bad value is met by
    // the service call alone.
    s.verbId = 0x7FFF0000;   // neither a resource id nor a readable text
    wchar_t verb[32] = L"x";
    FirstItem(h, s.linkId, 8, verb, sizeof verb);
    EXPECT_STREQ(verb, L"");
}

TEST(ItemTitles, Service6ForALinkWithoutItemsAnswers0AndReports4024)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"EMPTY.G32");
    Side(L"EMPTY.G32").items = 0;
    h.CreateAll();
    // Drops the boxes shown during creation, so that the count below covers just the service call.
    h.boxes.Clear();
    wchar_t verb[32];
    EXPECT_EQ(FirstItem(h, Side(L"EMPTY.G32").linkId, 8, verb, sizeof verb), 0u);
    const std::wstring text = qivtest::ResourceText(h.Resources(), 4024);
    // An empty text could be found in any box, which would make the count below say nothing.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(h.boxes.CountContaining(text), 1u);
}

TEST(ItemImages, PackedDibsOfTheLinkAreCheckedAndMadeIntoBitmaps)
{
    // In a DIB a clrUsed of 0 stands for the full palette of the depth: 2, 16 or 256 colours. The
    // last two cases claim more, 1000 against 256 and 17 against 16, and must end as the one-bit
    // fall-back.
    struct Case {
        const char* what;
        int bits;
        uint32_t clrUsed;
        bool usable;
        int expectBits;   // 0: any colour depth above 1
    } cases[] = {
        {"16 colours", 4, 0, true, 0},
        {"256 colours", 8, 0, true, 0},
        {"2 colours", 1, 0, true, 1},
        {"more colours than 8 bits hold", 8, 1000, false, 1},
        {"more colours than 4 bits hold", 4, 17, false, 1},
    };
    for (const Case& c : cases) {
        ItemHost h;
        ASSERT_TRUE(h.Ready());
        h.AddLink(L"IMAGES.G32");
        LinkSide& s = Side(L"IMAGES.G32");
        s.caps = LC_ShowButton | LC_HasBitmap;
        // The callback captures this copy by value, so it does not depend on the loop variable.
        const Case cc = c;
        s.image = [cc](uint32_t code) -> HANDLE {
            // Colour 1, which every pixel has, is red; black in the two-colour DIB.
            return code == LQ_Bitmap ? MakeDib(cc.bits, cc.clrUsed, cc.bits == 1 ? RGB(0, 0, 0) : RGB(0xFF, 0, 0))
                                     : nullptr;
        };
        h.CreateAll();
        ASSERT_EQ(Log().added.size(), 1u);
        HBITMAP b = h.ItemBitmap(Log().added[0], 0);
        ASSERT_TRUE(b) << c.what;
        if (c.expectBits)
            EXPECT_EQ(BitsOf(b), c.expectBits) << c.what;
        else
            EXPECT_GT(BitsOf(b), 1) << c.what;
        // The DIBs with too many colours are red as well, so red at (10, 10) would show that one
        // was used after all; white shows that it was refused.
        EXPECT_EQ(PixelOf(b, 10, 10), c.usable ? (c.bits == 1 ? RGB(0, 0, 0) : RGB(0xFF, 0, 0)) : RGB(0xFF, 0xFF, 0xFF))
            << c.what << ": a DIB that cannot be used gives the white fall-back";
        DeleteObject(b);
    }
}

TEST(ItemImages, ALinkWithoutImagesGetsAWhiteBitmapAndABlackHighlightedOne)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"PLAIN.G32");
    h.CreateAll();
    ASSERT_EQ(Log().added.size(), 1u);
    HWND button = Log().added[0];
    // The second argument picks the image: 0 the normal one, 1 the highlighted one.
    HBITMAP normal = h.ItemBitmap(button, 0);
    HBITMAP highlighted = h.ItemBitmap(button, 1);
    ASSERT_TRUE(normal);
    ASSERT_TRUE(highlighted);
    BITMAP bm = {};
    GetObjectW(normal, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 48);
    EXPECT_EQ(bm.bmHeight, 48);
    EXPECT_EQ(PixelOf(normal, 5, 5), RGB(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(PixelOf(highlighted, 5, 5), RGB(0, 0, 0));
    DeleteObject(normal);
    DeleteObject(highlighted);

    SIZE a = {}, b = {};
    // The second size is not wanted here and its pointer is null; the first must be filled all the
    // same.
    h.Entry<void(__cdecl*)(HWND, SIZE*, SIZE*)>(HE_GetLinkItemBitmapSize)(button, &a, nullptr);
    EXPECT_EQ(a.cx, 48);
    EXPECT_EQ(a.cy, 48);
    (void)b;
}

TEST(ItemImages, AnIconItemIsShownAsA48BitmapOnTheButtonFaceAndIconsComeInTheAskedSize)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"ICON.G32");
    LinkSide& s = Side(L"ICON.G32");
    s.caps = LC_ShowButton | LC_HasIcon32;
    // The link answers for the 32-pixel icon and nothing else, so whatever is 48 pixels wide below
    // was not given by the link in that size.
    s.image = [](uint32_t code) -> HANDLE { return code == LQ_Icon32 ? SolidIcon(32, RGB(0, 0xFF, 0)) : nullptr; };
    h.CreateAll();
    ASSERT_EQ(Log().added.size(), 1u);
    HWND button = Log().added[0];
    HBITMAP b = h.ItemBitmap(button, 0);
    ASSERT_TRUE(b);
    BITMAP bm = {};
    GetObjectW(b, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 48);
    // The icon is centred: (48 - 32) / 2 = 8, so it covers 8 to 39. Column 24 lies inside it,
    // column 4 between frame and icon, and column 0 on the frame.
    EXPECT_EQ(PixelOf(b, 24, 24), RGB(0, 0xFF, 0)) << "the icon at (8, 8)";
    EXPECT_EQ(PixelOf(b, 4, 24), RGB(0xC0, 0xC0, 0xC0)) << "on the button face";
    EXPECT_EQ(PixelOf(b, 0, 24), RGB(0x7F, 0x7F, 0x7F)) << "with the button frame";
    DeleteObject(b);

    for (uint32_t size : {32u, 48u}) {
        HICON icon = h.ItemIcon(button, size);
        ASSERT_TRUE(icon) << size;
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP im = {};
        // A monochrome icon has no colour bitmap, so the mask is measured instead; its height is
        // doubled then, but its width is still the icon's.
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof im, &im);
        EXPECT_EQ(im.bmWidth, LONG(size)) << size;
        // GetIconInfo makes new bitmaps that the caller owns; destroying the icon does not free
        // them.
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}
