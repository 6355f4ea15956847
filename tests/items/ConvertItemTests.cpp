// Item conversion (link service 119) as a link calls it: the host passes the hand-shake, loads a
// copy of the test link module and enters the link item's context; the link converts pages of
// documents the image store wrote (with notes the note manager's stand-in draws black) and reads
// the new pages back through the DIB read service. Resampling runs in the stand-in toolkit, whose
// switches make it fail, stop or break down; after every case nothing stays held, neither by the
// image store nor by the toolkit.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "BuildNumbers.h"
#include "KitFixtures.h"
#include "HostDocuments.h"
#include "LinkTestKit.h"
#include "core/BuildLimits.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/ConvertItem.h"
#include "items/KernelApi.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qiv;

namespace {

typedef ItemRef*(QIV_CDECL* ConvertFn)(ItemRef*, uint32_t, void*, void*, uint32_t, uint32_t, uint32_t,
                                       const ConvertOptions*);
typedef uint32_t(QIV_CDECL* InfoFn)(uint32_t, void*, void*, uint32_t*);
typedef HGLOBAL(QIV_CDECL* DibExFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, const ImageReadOptions*);
typedef uint32_t(QIV_CDECL* RefFn)(uint32_t, void*, void*);

const wchar_t kLink[] = L"CONVERT.G32";
constexpr uint32_t kNoNotes = 1, kAllNotes = 3;

struct Box {
    uint32_t x, y, w, h;
    bool Has(uint32_t px, uint32_t py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
const Box kNoteBox{6, 3, 9, 6};

storetest::NoteSpec Note(const Box& b)
{
    storetest::NoteSpec n;
    n.type = 3;   // filled black by the note manager's stand-in
    n.flags = 1;
    n.left = int32_t(b.x);
    n.top = int32_t(b.y);
    n.width = uint16_t(b.w);
    n.height = uint16_t(b.h);
    return n;
}

// A gray-8 page: fill(x, y) gives every pixel.
storetest::PageSpec GrayPage(uint16_t w, uint16_t h, uint16_t dpi, const std::function<uint8_t(uint32_t, uint32_t)>& fill)
{
    storetest::PageSpec p;
    p.code = kCodeGray8;
    p.width = w;
    p.height = h;
    p.dpi = dpi;
    const uint32_t stride = storetest::Stride(kCodeGray8, w);
    p.rows.assign(size_t(stride) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.rows[size_t(stride) * y + x] = fill(x, y);
    return p;
}

bool BlackAt(uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 11 < 3; }

storetest::PageSpec BilevelPage(uint16_t w, uint16_t h, uint16_t dpi)
{
    storetest::PageSpec p;
    p.code = kCodeBilevel;
    p.width = w;
    p.height = h;
    p.dpi = dpi;
    const uint32_t stride = storetest::Stride(kCodeBilevel, w);
    p.rows.assign(size_t(stride) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (BlackAt(x, y))
                p.rows[size_t(stride) * y + x / 8] |= uint8_t(0x80 >> (x % 8));
    return p;
}

struct Dib : hostdoc::Dib {
    using hostdoc::Dib::Dib;
    uint32_t W() const { return uint32_t(hdr->biWidth); }
    uint32_t H() const { return uint32_t(hdr->biHeight); }
    // The pixel's colour as 0xRRGGBB, y from the top.
    uint32_t Colour(uint32_t x, uint32_t y) const
    {
        const uint8_t* row = Bits() + size_t(H() - 1 - y) * Stride();
        uint32_t v;
        switch (hdr->biBitCount) {
        case 1: v = (row[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: v = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4; break;
        case 8: v = row[x]; break;
        default: return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        }
        const RGBQUAD& q = Table()[v];
        return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
    // Channel values, rows top-down: 3 per pixel (blue, green, red) for 24 bits, else the gray.
    std::vector<uint8_t> Channels() const
    {
        const uint32_t c = hdr->biBitCount == 24 ? 3 : 1;
        std::vector<uint8_t> out(size_t(W()) * H() * c);
        for (uint32_t y = 0; y < H(); ++y)
            for (uint32_t x = 0; x < W(); ++x) {
                const uint32_t v = Colour(x, y);
                if (c == 3) {
                    uint8_t* p = &out[(size_t(y) * W() + x) * 3];
                    p[0] = uint8_t(v);
                    p[1] = uint8_t(v >> 8);
                    p[2] = uint8_t(v >> 16);
                } else {
                    out[size_t(y) * W() + x] = uint8_t(v);
                }
            }
        return out;
    }
    double BlackShare() const
    {
        uint32_t black = 0;
        for (uint32_t y = 0; y < H(); ++y)
            for (uint32_t x = 0; x < W(); ++x)
                black += Colour(x, y) == 0;
        return double(black) / (double(W()) * H());
    }
};

using hostdoc::Page;

// What the caller's progress callback heard.
struct Heard {
    std::vector<int> values;
    int stopAbove = -1, stopBelow = -1;   // answer 0 for a value in (stopAbove, stopBelow)
};
int __cdecl Listen(void* data, int percent)
{
    auto* h = static_cast<Heard*>(data);
    h->values.push_back(percent);
    return percent > h->stopAbove && percent < h->stopBelow ? 0 : 1;
}
bool Rising(const Heard& h) { return std::is_sorted(h.values.begin(), h.values.end()); }
bool HeardValue(const Heard& h, int v) { return std::find(h.values.begin(), h.values.end(), v) != h.values.end(); }

// What the host's Yield heard (the library's progress pump without a caller's callback).
struct YieldLog {
    std::vector<uint32_t> values;
    uint32_t answer = 1;
};
YieldLog g_yield;
uint32_t WINAPI HostYield(uint32_t value)
{
    g_yield.values.push_back(value);
    return g_yield.answer;
}

class ConvertItemTest : public linktest::OneItemTest {
protected:
    std::vector<Page> pages;
    uint32_t heldBefore = 0;

    ConvertItemTest() : OneItemTest(kLink) {}
    void BeforeLoad() override { kittest::ClearSwitches(); }
    void BeforeUnload() override
    {
        hostdoc::CloseAll(pages);
        kittest::ClearSwitches();
    }

    // A page of a one-page document of the host, opened as the host opens it.
    ItemRef HostPage(const storetest::PageSpec& pageSpec)
    {
        const Page p = hostdoc::WriteAndOpen(dir + L"\\doc" + std::to_wstring(pages.size()) + L".qiv", pageSpec);
        if (!p.doc)
            return ItemRef{2, nullptr, nullptr};
        pages.push_back(p);
        return ItemRef{0, p.img, p.doc};
    }
    ItemRef Run(const ItemRef& page, uint32_t burn, uint32_t type, uint32_t dpi, const ConvertOptions* o = nullptr)
    {
        ItemRef out = {7, nullptr, nullptr};
        ItemRef* answer = S<ConvertFn>(LS_ConvertItem)(&out, page.kind, page.image, page.document, burn, type, dpi, o);
        EXPECT_EQ(answer, &out);
        return out;
    }
    HGLOBAL Read(const ItemRef& r, uint32_t mask, uint32_t noteMode = kNoNotes)
    {
        std::vector<uint32_t> info(18, 0);
        if (!S<InfoFn>(LS_GetItemInfo)(r.kind, r.image, r.document, info.data()))
            return nullptr;
        ImageReadOptions o = {};
        o.size = kImageReadOptionsSize;
        o.flags = IRO_TypeMask;
        o.typeMask = mask;
        return S<DibExFn>(LS_GetItemDIBEx)(r.kind, r.image, r.document, 0, info[1], noteMode, &o);
    }
    std::vector<uint32_t> Info(const ItemRef& r)
    {
        std::vector<uint32_t> info(18, 0);
        if (!S<InfoFn>(LS_GetItemInfo)(r.kind, r.image, r.document, info.data()))
            info.clear();
        return info;
    }
    uint32_t Close(const ItemRef& r) { return S<RefFn>(LS_CloseItem)(r.kind, r.image, r.document); }

    // Before a case: what is held now. After it (outside the link's context): the same again.
    void Mark() { heldBefore = QivStoreHeldObjects(); }
    void ExpectNothingHeld()
    {
        EXPECT_EQ(QivStoreHeldObjects(), heldBefore);
        EXPECT_EQ(kittest::HeldKitDibs(), 0);
        EXPECT_EQ(kittest::ForeignKitFrees(), 0) << "a DIB the toolkit took over was freed again";
    }
};

DWORD Notices()
{
    DWORD v = 0, size = sizeof v;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\QivStandins\\XQIVUTIL", L"NoticeCount", RRF_RT_REG_DWORD, nullptr, &v,
                 &size);
    return v;
}

bool IsNoItem(const ItemRef& r) { return r.kind == 2 && r.image == nullptr && r.document == nullptr; }

ConvertOptions Options(uint32_t flags)
{
    ConvertOptions o = {};
    o.size = kConvertOptionsSize;
    o.flags = flags;
    return o;
}

// ---- Same type and resolution ------------------------------------------------------------------

// Burn flags 2 on a page with a visible note give a new page with the note in its pixels, the
// same as the page read with its notes burned in; without burning, or without notes, a plain
// copy. The new page is the link's own, closed with the other items.
TEST_F(ConvertItemTest, SameTypeAndDpiCopiesThePageWithOrWithoutTheNotesBurned)
{
    struct Case {
        const char* what;
        bool notes;
        uint32_t burn;
        bool burned;
    } const cases[] = {
        {"notes burned", true, 2, true},
        {"burn flags 3", true, 3, true},
        {"notes not asked for", true, 1, false},
        {"no notes to burn", false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storetest::PageSpec pageSpec = BilevelPage(24, 12, 200);
        if (c.notes)
            pageSpec.notes = {Note(kNoteBox)};
        const ItemRef page = HostPage(pageSpec);
        ASSERT_EQ(page.kind, 0u);
        Mark();
        Enter();
        const ItemRef made = Run(page, c.burn, 0, 0);
        ASSERT_EQ(made.kind, 0u) << "error " << LastError();
        EXPECT_NE(made.image, page.image);
        EXPECT_EQ(made.document, nullptr);
        const std::vector<uint32_t> info = Info(made);
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info[0], 24u);
        EXPECT_EQ(info[2], 200u);
        EXPECT_EQ(info[6], 1u);
        Dib got(Read(made, 1)), want(Read(page, 1, c.burned ? kAllNotes : kNoNotes));
        ASSERT_NE(got.hdr, nullptr);
        ASSERT_NE(want.hdr, nullptr);
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 24; ++x) {
                ASSERT_EQ(got.Colour(x, y), want.Colour(x, y)) << x << "," << y;
                if (kNoteBox.Has(x, y)) {
                    ASSERT_EQ(got.Colour(x, y) == 0, c.burned || BlackAt(x, y)) << x << "," << y;
                }
            }
        Leave();   // the link's call ends: its items are closed
        ExpectNothingHeld();
    }
}

// ---- Plans ---------------------------------------------------------------------------------------

// Gray 8 at 300 dpi to bilevel at 200: resampled in gray by the toolkit and diffused at 128 (a
// uniform gray 128 comes out about half black); with mode 0 resampled in gray and then
// thresholded adaptively (a uniform page comes out white); with a visible note to burn, burned
// first, the note black in the new page. The caller's progress rises across the steps to 100.
TEST_F(ConvertItemTest, GrayToBilevelAtAnotherDpiFollowsThePlanOfTheMode)
{
    struct Case {
        const char* what;
        bool burn;
        uint32_t flags, mode;
        double minBlack, maxBlack;
    } const cases[] = {
        {"X", false, CVO_Progress, 1, 0.40, 0.60},
        {"R C with mode 0", false, CVO_Progress | CVO_Mode, 0, 0.0, 0.0},
        {"B X", true, CVO_Progress, 1, 0.40, 0.65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storetest::PageSpec pageSpec = GrayPage(90, 60, 300, [](uint32_t, uint32_t) { return uint8_t(128); });
        pageSpec.notes = {Note(Box{30, 15, 30, 24})};
        const ItemRef page = HostPage(pageSpec);
        ASSERT_EQ(page.kind, 0u);
        Mark();
        Enter();
        Heard heard;
        ConvertOptions o = Options(c.flags);
        o.mode = c.mode;
        o.progress = Listen;
        o.progressData = &heard;
        const ItemRef made = Run(page, c.burn ? 2 : 0, 1, 200, &o);
        ASSERT_EQ(made.kind, 0u) << "error " << LastError();
        const std::vector<uint32_t> info = Info(made);
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info[0], 60u);
        EXPECT_EQ(info[1], 40u);
        EXPECT_EQ(info[2], 200u);
        EXPECT_EQ(info[6], 1u);
        EXPECT_EQ(kittest::Observed(L"SizeWidth"), 60u);
        EXPECT_EQ(kittest::Observed(L"SizeFlags"), DWORD(KITSIZE_RESAMPLE));
        ASSERT_FALSE(heard.values.empty());
        EXPECT_EQ(heard.values.back(), 100);
        EXPECT_TRUE(Rising(heard)) << "progress went back: steps not counted across the plan";
        Dib got(Read(made, 1));
        ASSERT_NE(got.hdr, nullptr);
        if (c.burn) {
            // The note covers new pixels 20..39 x 10..25: black there, the rest diffused gray.
            for (uint32_t y = 11; y < 25; ++y)
                for (uint32_t x = 21; x < 39; ++x)
                    ASSERT_EQ(got.Colour(x, y), 0u) << x << "," << y;
        } else {
            EXPECT_GE(got.BlackShare(), c.minBlack);
            EXPECT_LE(got.BlackShare(), c.maxBlack);
        }
        Leave();
        ExpectNothingHeld();
    }
}

// Bilevel 200 dpi to 24 bits at 300 with burning: the type changes first, the note is burned into
// the colour page and the colour page is resampled (three steps); the pixels are the page read in
// colour with its note burned, resampled by area.
TEST_F(ConvertItemTest, BilevelToColourAtAnotherDpiBurnsBeforeResampling)
{
    storetest::PageSpec pageSpec = BilevelPage(40, 20, 200);
    pageSpec.notes = {Note(kNoteBox)};
    const ItemRef page = HostPage(pageSpec);
    ASSERT_EQ(page.kind, 0u);
    Mark();
    Enter();
    Heard heard;
    ConvertOptions o = Options(CVO_Progress);
    o.progress = Listen;
    o.progressData = &heard;
    const ItemRef made = Run(page, 2, 32, 300, &o);
    ASSERT_EQ(made.kind, 0u) << "error " << LastError();
    EXPECT_TRUE(HeardValue(heard, 33));
    EXPECT_TRUE(HeardValue(heard, 66));
    EXPECT_TRUE(Rising(heard));
    EXPECT_EQ(heard.values.back(), 100);
    EXPECT_EQ(kittest::Observed(L"SizeFlags"), DWORD(KITSIZE_RESAMPLE));
    Dib got(Read(made, 32)), source(Read(page, 32, kAllNotes));
    ASSERT_NE(got.hdr, nullptr);
    ASSERT_NE(source.hdr, nullptr);
    ASSERT_EQ(got.W(), 60u);
    ASSERT_EQ(got.H(), 30u);
    EXPECT_EQ(got.Channels(), kittest::AreaResample(source.Channels(), 40, 20, 3, 60, 30));
    EXPECT_EQ(Info(made)[2], 300u);
    Leave();
    ExpectNothingHeld();
}

// A resample that keeps the type: every pixel as the slow area reference has it, shrinking and
// enlarging, gray and colour; bilevel pages take the nearest pixel (the toolkit's flag 0).
TEST_F(ConvertItemTest, ResampledPagesMatchTheSlowReference)
{
    struct Case {
        const char* what;
        bool gray;
        uint16_t w, h, dpi, to;
    } const cases[] = {
        {"gray shrunk", true, 37, 23, 300, 200},
        {"gray enlarged", true, 19, 13, 200, 300},
        {"gray by an odd ratio", true, 31, 17, 300, 110},
        {"bilevel shrunk", false, 40, 20, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ItemRef page =
            HostPage(c.gray ? GrayPage(c.w, c.h, c.dpi, [](uint32_t x, uint32_t y) { return uint8_t((x * 37 + y * 91) ^ (x * y)); })
                            : BilevelPage(c.w, c.h, c.dpi));
        ASSERT_EQ(page.kind, 0u);
        Mark();
        Enter();
        const ItemRef made = Run(page, 0, 0, c.to);
        ASSERT_EQ(made.kind, 0u) << "error " << LastError();
        const uint32_t dw = uint32_t(c.w) * c.to / c.dpi, dh = uint32_t(c.h) * c.to / c.dpi;
        Dib got(Read(made, c.gray ? 4 : 1)), source(Read(page, c.gray ? 4 : 1));
        ASSERT_NE(got.hdr, nullptr);
        ASSERT_EQ(got.W(), dw);
        ASSERT_EQ(got.H(), dh);
        if (c.gray) {
            EXPECT_EQ(got.Channels(), kittest::AreaResample(source.Channels(), c.w, c.h, 1, dw, dh));
        } else {
            EXPECT_EQ(kittest::Observed(L"SizeFlags"), DWORD(KITSIZE_NORMAL));
            for (uint32_t y = 0; y < dh; ++y)
                for (uint32_t x = 0; x < dw; ++x)
                    ASSERT_EQ(got.Colour(x, y), source.Colour((2 * x + 1) * c.w / (2 * dw), (2 * y + 1) * c.h / (2 * dh)))
                        << x << "," << y;
        }
        Leave();
        ExpectNothingHeld();
    }
}

// A page stored turned by 90 degrees is resampled as its pixels lie, not stretched to the turned
// size.
TEST_F(ConvertItemTest, AStoredTurnedPageIsResampledWithoutStretching)
{
    storetest::PageSpec pageSpec = BilevelPage(40, 20, 200);
    pageSpec.rotation = 1;
    const ItemRef page = HostPage(pageSpec);
    ASSERT_EQ(page.kind, 0u);
    Mark();
    Enter();
    const ItemRef made = Run(page, 0, 0, 300);
    ASSERT_EQ(made.kind, 0u) << "error " << LastError();
    Dib got(Read(made, 1)), source(Read(page, 1));
    ASSERT_NE(got.hdr, nullptr);
    ASSERT_NE(source.hdr, nullptr);
    ASSERT_EQ(got.W(), source.W() * 3 / 2);
    ASSERT_EQ(got.H(), source.H() * 3 / 2);
    Leave();
    ExpectNothingHeld();
}

// The configured threshold of the options serves the type change: 0 makes a gray page white,
// where 128 diffuses it to about half black.
TEST_F(ConvertItemTest, TheOptionsThresholdDecidesTheTypeChange)
{
    for (int threshold : {-1, 0}) {
        SCOPED_TRACE(threshold);
        const ItemRef page = HostPage(GrayPage(40, 20, 200, [](uint32_t, uint32_t) { return uint8_t(128); }));
        Mark();
        Enter();
        ConvertOptions o = Options(threshold < 0 ? 0 : CVO_Threshold);
        o.threshold = threshold;
        const ItemRef made = Run(page, 0, 1, 0, &o);
        ASSERT_EQ(made.kind, 0u) << "error " << LastError();
        Dib got(Read(made, 1));
        ASSERT_NE(got.hdr, nullptr);
        if (threshold == 0)
            EXPECT_EQ(got.BlackShare(), 0.0);
        else
            EXPECT_NEAR(got.BlackShare(), 0.5, 0.1);
        Leave();
        ExpectNothingHeld();
    }
}

// Without a caller's callback the plan's progress goes to the host's Yield, at most every 500 ms
// below 100, and the call ends with the default pump (10000) as it drove the display; an answer
// of 0 stops the conversion without a message. With a caller's callback Yield hears nothing.
TEST_F(ConvertItemTest, WithoutACallbackTheHostsYieldHearsThePlan)
{
    const HostCallbackProc oldYield = host->Callbacks()->Yield;
    host->Callbacks()->Yield = reinterpret_cast<HostCallbackProc>(HostYield);
    struct Case {
        const char* what;
        uint32_t answer;
        bool callback;
    } const cases[] = {{"going on", 1, false}, {"stopped", 0, false}, {"caller's callback", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ItemRef page = HostPage(GrayPage(60, 30, 300, [](uint32_t x, uint32_t y) { return uint8_t(x ^ y); }));
        g_yield = YieldLog();
        g_yield.answer = c.answer;
        Heard heard;
        ConvertOptions o = Options(CVO_Progress);
        o.progress = Listen;
        o.progressData = &heard;
        Mark();
        Enter();
        const uint32_t before = LastError();
        const DWORD start = GetTickCount();
        const ItemRef made = Run(page, 0, 1, 200, c.callback ? &o : nullptr);
        const DWORD elapsed = GetTickCount() - start;
        if (c.callback) {
            EXPECT_EQ(made.kind, 0u);
            EXPECT_TRUE(g_yield.values.empty());
        } else {
            ASSERT_GE(g_yield.values.size(), 2u);
            EXPECT_EQ(g_yield.values.back(), 10000u);
            const size_t below = size_t(std::count_if(g_yield.values.begin(), g_yield.values.end(),
                                                      [](uint32_t v) { return v < 100; }));
            EXPECT_LE(below, 1 + elapsed / 500);
            if (c.answer) {
                EXPECT_EQ(made.kind, 0u);
                EXPECT_TRUE(HeardValue(Heard{std::vector<int>(g_yield.values.begin(), g_yield.values.end())}, 100));
            } else {
                EXPECT_TRUE(IsNoItem(made));
                EXPECT_EQ(LastError(), before);
            }
        }
        Leave();
        ExpectNothingHeld();
    }
    host->Callbacks()->Yield = oldYield;
}

// ---- Failures ------------------------------------------------------------------------------------

// Bad options and types record 4001 and make nothing.
TEST_F(ConvertItemTest, BadOptionsAndTypesRecord4001)
{
    const ItemRef page = HostPage(BilevelPage(16, 8, 200));
    void* noAccess = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    char* edge = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(edge + 4096, 4096, PAGE_NOACCESS, &old);
    ConvertOptions badMode = Options(CVO_Mode);
    badMode.mode = 2;
    struct Case {
        const char* what;
        uint32_t type;
        const ConvertOptions* options;
    } const cases[] = {
        {"options not readable", 0, static_cast<const ConvertOptions*>(noAccess)},
        {"options readable for 79 bytes", 0, reinterpret_cast<const ConvertOptions*>(edge + 4096 - 79)},
        {"mode 2", 0, &badMode},
        {"type 64", 64, nullptr},
        {"type 3", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mark();
        Enter();
        EXPECT_TRUE(IsNoItem(Run(page, 0, c.type, 300, c.options)));
        EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
        Leave();
        ExpectNothingHeld();
    }
    VirtualFree(noAccess, 0, MEM_RELEASE);
    VirtualFree(edge, 0, MEM_RELEASE);
}

// A page whose pixels can no longer be loaded (its file was damaged after it was opened) has no
// header to lock: 4036, and nothing is made.
TEST_F(ConvertItemTest, APageThatCannotBeLoadedRecords4036)
{
    const ItemRef page = HostPage(BilevelPage(16, 8, 200));
    ASSERT_EQ(page.kind, 0u);
    const std::wstring path = dir + L"\\doc0.qiv";
    const std::vector<uint8_t> bytes = storetest::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());
    if (!storetest::WriteFileBytes(path, std::vector<uint8_t>(bytes.size(), 0)))
        GTEST_SKIP() << "the store keeps the file from being written";
    Mark();
    Enter();
    EXPECT_TRUE(IsNoItem(Run(page, 0, 1, 300)));
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4036));
    Leave();
    ExpectNothingHeld();
}

// What ends a resample without a message: a size beyond the side limit (16000 pixels, 40000 in the
// compatibility build), a page without a resolution, a progress answer of 0 while the toolkit
// works (its status callback then answers -100), the toolkit's answer -100 (and -29, except in the
// compatibility build, whose toolkit has no quiet -29), a second breakdown, a missing module.
// Another answer of the toolkit posts the low-memory notice. Nothing stays held.
TEST_F(ConvertItemTest, ResampleFailuresEndQuietlyOrWithTheLowMemoryNotice)
{
    struct Case {
        const char* what;
        uint16_t w, dpi;
        uint32_t to;   // the dpi asked for
        uint16_t h;
        DWORD failCall, failAnswer, raise, missing;
        bool stopInSize;
        bool notice;
    } const cases[] = {
        {"one pixel beyond the side limit", uint16_t(kImageSideLimit * 3 / 4 + 1), 300, 400, 12, 0, 0, 0, 0, false,
         false},
        {"progress 0 while sizing", 120, 300, 400, 12, 0, 0, 0, 0, true, false},
        {"L_InitBitmap answers 0", 120, 300, 400, 12, 1, 0, 0, 0, false, true},
        {"L_ChangeFromDIB answers -29", 120, 300, 400, 12, 2, DWORD(-29), 0, 0, false, kCompatBuild},
        {"L_SizeBitmap answers -100", 120, 300, 400, 12, 3, DWORD(-100), 0, 0, false, false},
        {"L_SizeBitmap answers -7", 120, 300, 400, 12, 3, DWORD(-7), 0, 0, false, true},
        {"two breakdowns", 120, 300, 400, 12, 0, 0, 2, 0, false, false},
        {"a page of 0 dpi", 120, 0, 400, 12, 0, 0, 0, 0, false, false},
        {"a size beyond 32 bits", 120, 300, 35791520, 120, 0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ItemRef page = HostPage(BilevelPage(c.w, c.h, c.dpi));
        ASSERT_EQ(page.kind, 0u);
        kittest::ClearSwitches();
        kittest::SetSwitch(L"FailCall", c.failCall);
        kittest::SetSwitch(L"FailAnswer", c.failAnswer);
        kittest::SetSwitch(L"Raise", c.raise);
        kittest::SetSwitch(L"Missing", c.missing);
        const DWORD notices = Notices();
        Mark();
        Enter();
        const uint32_t before = LastError();
        Heard heard;
        heard.stopAbove = 33;   // the toolkit's reports of sub-step 1 of 3
        heard.stopBelow = 66;
        ConvertOptions o = Options(CVO_Progress);
        o.progress = Listen;
        o.progressData = &heard;
        EXPECT_TRUE(IsNoItem(Run(page, 0, 0, c.to, c.stopInSize ? &o : nullptr)));
        EXPECT_EQ(LastError(), before);
        if (c.stopInSize) {
            EXPECT_EQ(kittest::Observed(L"SizeWidth"), 160u);
        }
        EXPECT_EQ(Notices(),
                  notices + (c.notice ? 1 : 0));
        Leave();
        ExpectNothingHeld();
        EXPECT_EQ(host->boxes.Count(), 0u);
    }
}

// A resample may reach the side limit exactly (16000 pixels, 40000 in the compatibility build).
TEST_F(ConvertItemTest, AResampleMayReachTheSideLimit)
{
    const ItemRef page = HostPage(BilevelPage(uint16_t(kImageSideLimit * 3 / 4), 12, 300));
    ASSERT_EQ(page.kind, 0u);
    Mark();
    Enter();
    const ItemRef made = Run(page, 0, 0, 400);
    ASSERT_EQ(made.kind, 0u) << "error " << LastError();
    const std::vector<uint32_t> info = Info(made);
    EXPECT_EQ(info[0], kImageSideLimit);
    EXPECT_EQ(info[1], 16u);
    EXPECT_EQ(kittest::Observed(L"SizeWidth"), kImageSideLimit);
    Leave();
    ExpectNothingHeld();
}

// A toolkit that breaks down once is asked again at 100 dpi; the new page keeps the requested
// resolution. The compatibility build's toolkit is not asked again: the resample fails without a
// message.
TEST_F(ConvertItemTest, ABreakdownIsRetriedAt100Dpi)
{
    const ItemRef page = HostPage(GrayPage(60, 30, 300, [](uint32_t x, uint32_t) { return uint8_t(x * 4); }));
    kittest::SetSwitch(L"Raise", 1);
    Mark();
    Enter();
    if (kCompatBuild) {
        kittest::SetSwitch(L"Raise", 2);   // one left over shows that L_SizeBitmap ran once
        const DWORD notices = Notices();
        const uint32_t before = LastError();
        EXPECT_TRUE(IsNoItem(Run(page, 0, 0, 200)));
        EXPECT_EQ(LastError(), before);
        EXPECT_EQ(Notices(), notices);
        EXPECT_EQ(kittest::Observed(L"Raise"), 1u);
        kittest::SetSwitch(L"Raise", 0);
        Leave();
        ExpectNothingHeld();
        return;
    }
    const ItemRef made = Run(page, 0, 0, 200);
    ASSERT_EQ(made.kind, 0u) << "error " << LastError();
    const std::vector<uint32_t> info = Info(made);
    EXPECT_EQ(info[0], 20u);
    EXPECT_EQ(info[1], 10u);
    EXPECT_EQ(info[2], 200u);
    EXPECT_EQ(kittest::Observed(L"Raise"), 0u);
    Leave();
    ExpectNothingHeld();
}

// Without the toolkit's file module the binding fails, the kernel module is freed again and the
// conversion ends without a message.
TEST_F(ConvertItemTest, AMissingToolkitModuleFailsTheResampleQuietly)
{
    const ItemRef page = HostPage(BilevelPage(40, 20, 200));
    kittest::SetSwitch(L"Missing", 2);
    Mark();
    Enter();
    const uint32_t before = LastError();
    EXPECT_TRUE(IsNoItem(Run(page, 0, 0, 300)));
    EXPECT_EQ(LastError(), before);
    EXPECT_EQ(GetModuleHandleW(L"ltkrn14n.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"ltfil14n.dll"), nullptr);
    Leave();
    ExpectNothingHeld();
    EXPECT_EQ(host->boxes.Count(), 0u);
}

} // namespace
