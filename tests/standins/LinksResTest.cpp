// The link resource library: a text for every message number, formats where the library formats,
// distinct format names, and the variant without the problem caption.
#include <gtest/gtest.h>
#include "QivTest.h"
#include <set>
#include <string>

namespace {

// Maps the DLL as plain data, so its string table can be read without running its start-up code.
// The object owns the handle and frees it on destruction, so it is kept as a local and not copied.
struct Library {
    explicit Library(const std::wstring& path) : module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~Library() {
        if (module) FreeLibrary(module);
    }
    // LoadStringW returns the length without the terminator, or 0 when the number has no text, so
    // a missing text comes back as an empty string.
    std::wstring Text(UINT id) const {
        wchar_t buf[1024] = {};
        int n = LoadStringW(module, id, buf, 1024);
        return std::wstring(buf, n > 0 ? n : 0);
    }
    HMODULE module;
};

// The search resumes one character after each hit, so overlapping hits count too. In "100% %s" the
// piece "%" is found twice and "%s" once.
int Count(const std::wstring& s, const std::wstring& piece) {
    int n = 0;
    for (size_t at = s.find(piece); at != std::wstring::npos; at = s.find(piece, at + 1)) ++n;
    return n;
}

// 4088 to 4140 without 4127 and 4131 gives 51 numbers, and 4184 to 4187 adds 4, so 55 in all.
bool IsFormatName(UINT id) { return (id >= 4088 && id <= 4140 && id != 4127 && id != 4131) || (id >= 4184 && id <= 4187); }

} // namespace

TEST(LinksRes, EveryMessageHasATextAndOnlyTheFormatsHavePlaceholders) {
    Library lib(qivtest::ExeDir() + L"\\LinksRes.dll");
    // LoadStringW with a null module would read the test program's own strings, so the test stops
    // here if the load failed.
    ASSERT_NE(lib.module, nullptr);
    // Placeholders: 4017 takes the module's file name and the text; 4059 the text; the path messages one path.
    const struct { UINT id; int placeholders; } kFormats[] = {{4017, 2}, {4059, 1}, {4041, 1}, {4054, 1}, {4080, 1}, {4131, 1}};
    for (UINT id = 4001; id <= 4161; ++id) {
        const std::wstring t = lib.Text(id);
        EXPECT_FALSE(t.empty()) << id;
        // A number that is not in the table must have no placeholder at all.
        int want = 0;
        for (const auto& f : kFormats)
            if (f.id == id) want = f.placeholders;
        EXPECT_EQ(Count(t, L"%s"), want) << id;
        EXPECT_EQ(Count(t, L"%"), want) << id << ": a stray % in a text that is formatted";
    }
    // The format filled the way the library fills it.
    wchar_t out[512];
    // Arguments are bound by position. A text with its two slots swapped would still pass the
    // count above, so the order is checked on the filled result.
    wsprintfW(out, lib.Text(4017).c_str(), L"MAILLINK.G32", L"the text");
    EXPECT_NE(std::wstring(out).find(L"MAILLINK.G32"), std::wstring::npos);
    EXPECT_LT(std::wstring(out).find(L"MAILLINK.G32"), std::wstring(out).find(L"the text"));
}

TEST(LinksRes, FormatNamesAreDistinct) {
    Library lib(qivtest::ExeDir() + L"\\LinksRes.dll");
    ASSERT_NE(lib.module, nullptr);
    std::set<std::wstring> names;
    int count = 0;
    for (UINT id = 4088; id <= 4187; ++id) {
        if (!IsFormatName(id)) continue;
        const std::wstring t = lib.Text(id);
        EXPECT_FALSE(t.empty()) << id;
        names.insert(t);
        ++count;
    }
    // Equal texts collapse in the set: one repeated name among the 55 would leave 54 here.
    EXPECT_EQ(static_cast<int>(names.size()), count);
}

TEST(LinksRes, VariantWithoutTheProblemCaptionLacksOnlyThatText) {
    Library full(qivtest::ExeDir() + L"\\LinksRes.dll");
    Library cut(qivtest::ExeDir() + L"\\no4018\\LinksRes.dll");
    ASSERT_NE(cut.module, nullptr);
    EXPECT_FALSE(full.Text(4018).empty());
    EXPECT_TRUE(cut.Text(4018).empty());
    // 4017 sits in the same 16-string resource block as 4018 (4016 to 4031), so it shows that the
    // rest of that block survived the removal.
    for (UINT id : {4001u, 4009u, 4010u, 4017u, 4035u, 4161u, 4187u}) EXPECT_EQ(cut.Text(id), full.Text(id)) << id;
}
