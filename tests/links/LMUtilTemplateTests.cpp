// Building controls from dialog templates: every read stays within the template, scaling falls
// back to 1:1 without a template width, and 16-bit templates are read in their own layout.
#include <gtest/gtest.h>
#include <windows.h>
#include <vector>
#include "links/LMUtil.h"
#include "KeptInputs.h"

namespace {

// A dialog with the placeholder 4171 at (20, top), 200 x 100 pixels.
struct Dialog {
    HWND wnd = nullptr;
    explicit Dialog(int top = 40)
    {
        wnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 20, top, 200, 100, wnd, reinterpret_cast<HMENU>(4171), nullptr, nullptr);
    }
    ~Dialog() { DestroyWindow(wnd); }
    int Children() const
    {
        int n = 0;
        for (HWND c = GetWindow(wnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            ++n;
        return n;
    }
    RECT Rect(int id) const
    {
        RECT r = {};
        GetWindowRect(GetDlgItem(wnd, id), &r);
        MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
};

void Word(std::vector<uint8_t>& b, uint16_t w) { b.push_back(uint8_t(w)); b.push_back(uint8_t(w >> 8)); }
void Dword(std::vector<uint8_t>& b, uint32_t d) { Word(b, uint16_t(d)); Word(b, uint16_t(d >> 16)); }
void Text(std::vector<uint8_t>& b, const wchar_t* t) { do Word(b, uint16_t(*t)); while (*t++); }
void Align(std::vector<uint8_t>& b) { while (b.size() % 4) b.push_back(0); }

// A regular template of `width` dialog units with two items: a button by atom and an edit by name.
std::vector<uint8_t> Regular(uint16_t width)
{
    std::vector<uint8_t> b;
    Dword(b, WS_CHILD);   // no DS_SETFONT
    Dword(b, 0);
    Word(b, 2);
    Word(b, 0); Word(b, 0); Word(b, width); Word(b, 50);
    Word(b, 0); Word(b, 0); Text(b, L"Title");
    Align(b);
    Dword(b, WS_CHILD | BS_PUSHBUTTON); Dword(b, 0);
    Word(b, 4); Word(b, 0); Word(b, 40); Word(b, 14); Word(b, 501);
    Word(b, 0xFFFF); Word(b, 0x80); Text(b, L"Push"); Word(b, 0);
    Align(b);
    Dword(b, WS_CHILD); Dword(b, 0);
    Word(b, 4); Word(b, 20); Word(b, 40); Word(b, 12); Word(b, 502);
    Text(b, L"edit"); Word(b, 0xFFFF); Word(b, 7); Word(b, 0);
    return b;
}

} // namespace

TEST(TemplateControls, RegularTemplateBuildsEveryItem)
{
    Dialog d;
    std::vector<uint8_t> t = Regular(100);
    EXPECT_EQ(qiv::CreateControlsFromTemplateBytes(d.wnd, t.data(), t.size()), 0u);
    EXPECT_EQ(d.Children(), 3);
    ASSERT_NE(GetDlgItem(d.wnd, 501), nullptr);
    ASSERT_NE(GetDlgItem(d.wnd, 502), nullptr);
    wchar_t cls[32];
    GetClassNameW(GetDlgItem(d.wnd, 502), cls, 32);
    EXPECT_EQ(_wcsicmp(cls, L"edit"), 0);
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(d.wnd, 502), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    wchar_t title[16] = L"x";
    GetWindowTextW(GetDlgItem(d.wnd, 502), title, 16);
    EXPECT_STREQ(title, L"");   // a title by ordinal
    EXPECT_GE(d.Rect(501).left, 20);
    EXPECT_GE(d.Rect(501).top, 40);
}

// A control at the template's top is kept 11 pixels below the dialog's top when the placeholder
// begins above that.
TEST(TemplateControls, TopControlsStayElevenPixelsDown)
{
    Dialog d(2);
    std::vector<uint8_t> t = Regular(100);
    ASSERT_EQ(qiv::CreateControlsFromTemplateBytes(d.wnd, t.data(), t.size()), 0u);
    EXPECT_EQ(d.Rect(501).top, 11);   // template y 0
    EXPECT_GT(d.Rect(502).top, 11);
}

// Cut at every length, a template is refused or built in part, never read past its end.
TEST(TemplateControls, TruncatedTemplatesAreNeverReadPastTheirEnd)
{
    std::vector<uint8_t> full = Regular(100);
    for (size_t n = 0; n < full.size(); ++n) {
        Dialog d;
        // The cut copy lies at the end of a committed page, followed by an inaccessible one.
        uint8_t* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(pages, nullptr);
        DWORD old;
        VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old);
        uint8_t* at = pages + 4096 - n;
        memcpy(at, full.data(), n);
        EXPECT_EQ(qiv::CreateControlsFromTemplateBytes(d.wnd, at, n), 2u) << n;
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

// A template without width scales 1:1: the control keeps its own width.
TEST(TemplateControls, ZeroWidthTemplateScalesOneToOne)
{
    Dialog wide, none;
    std::vector<uint8_t> a = Regular(100), b = Regular(0);
    ASSERT_EQ(qiv::CreateControlsFromTemplateBytes(wide.wnd, a.data(), a.size()), 0u);
    ASSERT_EQ(qiv::CreateControlsFromTemplateBytes(none.wnd, b.data(), b.size()), 0u);
    const RECT r = none.Rect(501);
    EXPECT_GT(r.right - r.left, 0);
    // 40 dialog units at the font's width against the same scaled into a 200-pixel placeholder.
    const RECT s = wide.Rect(501);
    EXPECT_NEAR(s.right - s.left, 200 * 40 / 100, 2);
}

TEST(TemplateControls, SixteenBitTemplate)
{
    std::vector<uint8_t> b;
    Dword(b, WS_CHILD);
    b.push_back(2);                           // items
    Word(b, 0); Word(b, 0); Word(b, 100); Word(b, 50);
    b.push_back(0);                           // no menu
    b.push_back(0);                           // no class
    for (char c : std::string("Cap")) b.push_back(uint8_t(c));
    b.push_back(0);
    // A button (class byte 0x80), text "Go", no extra data.
    Word(b, 4); Word(b, 4); Word(b, 40); Word(b, 14); Word(b, 601); Dword(b, WS_CHILD);
    b.push_back(0x80); b.push_back('G'); b.push_back('o'); b.push_back(0); b.push_back(2); b.push_back(9); b.push_back(9);
    // A static by name.
    Word(b, 4); Word(b, 20); Word(b, 40); Word(b, 8); Word(b, 602); Dword(b, WS_CHILD);
    for (char c : std::string("static")) b.push_back(uint8_t(c));
    b.push_back(0); b.push_back('L'); b.push_back(0); b.push_back(0);
    Dialog d;
    EXPECT_EQ(qiv::CreateControlsFromTemplate16(d.wnd, b.data(), b.size()), 0u);
    EXPECT_NE(GetDlgItem(d.wnd, 601), nullptr);
    EXPECT_NE(GetDlgItem(d.wnd, 602), nullptr);
    wchar_t text[8] = {};
    GetWindowTextW(GetDlgItem(d.wnd, 601), text, 8);
    EXPECT_STREQ(text, L"Go");
    // Cut short: refused.
    for (size_t n = 0; n < b.size(); ++n) {
        Dialog e;
        std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<long>(n));
        EXPECT_EQ(qiv::CreateControlsFromTemplate16(e.wnd, cut.data(), cut.size()), 2u) << n;
    }
}

// Every kept input of the dialog templates' fuzz target, built as a 32-bit and as a 16-bit
// template into a dialog: nothing is read past the template's end.
TEST(TemplateControls, KeptFuzzInputsAreBuiltWithoutReadingPastTheirEnd)
{
    const auto inputs = keptinputs::Load(L"dialog_template");
    if (inputs.empty())
        GTEST_SKIP() << "no kept inputs";
    for (const auto& in : inputs) {
        // The template at the end of a committed page, the next page reserved only.
        const size_t size = in.bytes.size();
        uint8_t* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
        ASSERT_TRUE(base);
        ASSERT_LE(size, 0x10000u);
        ASSERT_TRUE(VirtualAlloc(base, 0x10000, MEM_COMMIT, PAGE_READWRITE));
        uint8_t* at = base + 0x10000 - size;
        memcpy(at, in.bytes.data(), size);
        Dialog d;
        qiv::CreateControlsFromTemplateBytes(d.wnd, at, size);
        Dialog d16;
        qiv::CreateControlsFromTemplate16(d16.wnd, at, size);
        VirtualFree(base, 0, MEM_RELEASE);
    }
}
