// Bounded conversions between the system code page and UTF-16, and the small text helpers.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "WideStr.h"

namespace {

// Checks text conversion in both directions at the edges of the buffer size, then the helpers for
// extensions, lower case and character search. A conversion answers with the length including the
// terminator, or 0 on failure. Too small a buffer ends up holding the empty text, while a null
// source or a size of 0 leaves the buffer as it was.
TEST(TextConversion, AnsiToWideWritesOnlyWithinTheGivenSize) {
    struct Case { const char* text; int size; int answer; const wchar_t* result; };
    const Case cases[] = {
        {"hello", 16, 6, L"hello"},
        {"hello", 6, 6, L"hello"},    // exact room for the terminator
        {"hello", 5, 0, L""},         // one short: the empty text, nothing past the size
        {"", 1, 1, L""},
        {"x", 1, 0, L""},
    };
    for (const Case& c : cases) {
        std::vector<wchar_t> buf(c.size + 4, L'#');
        EXPECT_EQ(AnsiToWide(c.text, buf.data(), c.size), c.answer) << c.text << " into " << c.size;
        EXPECT_STREQ(buf.data(), c.result) << c.text << " into " << c.size;
        for (size_t i = c.size; i < buf.size(); ++i) ASSERT_EQ(buf[i], L'#') << c.text << " into " << c.size;
    }
    wchar_t keep[4] = L"abc";
    EXPECT_EQ(AnsiToWide("x", keep, 0), 0);
    EXPECT_EQ(AnsiToWide(nullptr, keep, 4), 0);
    EXPECT_STREQ(keep, L"abc");   // a refused call changes nothing
    EXPECT_EQ(AnsiToWide("x", nullptr, 4), 0);
}

// The same rules in the other direction, with the size in bytes. The samples are plain ASCII, so
// each character takes one byte: "hello" needs 6.
TEST(TextConversion, WideToAnsiWritesOnlyWithinTheGivenSize) {
    struct Case { const wchar_t* text; int size; int answer; const char* result; };
    const Case cases[] = {
        {L"hello", 16, 6, "hello"},
        {L"hello", 6, 6, "hello"},
        {L"hello", 5, 0, ""},
        {L"", 1, 1, ""},
    };
    for (const Case& c : cases) {
        // Four extra elements lie beyond the size passed in, and the loop below checks that they
        // keep their filler.
        std::vector<char> buf(c.size + 4, '#');
        EXPECT_EQ(WideToAnsi(c.text, buf.data(), c.size), c.answer) << c.size;
        EXPECT_STREQ(buf.data(), c.result) << c.size;
        for (size_t i = c.size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << c.size;
    }
    char keep[4] = "abc";
    EXPECT_EQ(WideToAnsi(L"x", keep, 0), 0);
    EXPECT_EQ(WideToAnsi(nullptr, keep, 4), 0);
    EXPECT_STREQ(keep, "abc");
}

TEST(TextConversion, RoundTripThroughTheSystemCodePage) {
    const wchar_t text[] = L"Scan 2024 - Seite 1";
    char ansi[64];
    // This size is in bytes, the one for the way back in wide characters. ASCII text is used so
    // that the result doesn't depend on the system's code page.
    ASSERT_GT(WideToAnsi(text, ansi, sizeof ansi), 0);
    wchar_t back[64];
    ASSERT_GT(AnsiToWide(ansi, back, 64), 0);
    EXPECT_STREQ(back, text);
}

TEST(TextHelpers, PathExtensionFromTheLastDot) {
    struct Case { const wchar_t* path; const wchar_t* ext; };
    const Case cases[] = {
        {L"C:\\docs\\scan.tif", L".tif"},
        {L"archive.tar.gz", L".gz"},
        {L"C:\\a.b\\file", L".b\\file"},   // the last dot, even in a folder name
        {L"name", L""},
        {L"", L""},
        {L"trailing.", L"."},
    };
    // Wrapping the expected text in a std::wstring compares contents, not pointers.
    for (const Case& c : cases) EXPECT_EQ(GetPathExtension(c.path), std::wstring(c.ext));
}

TEST(TextHelpers, LowerAsciiAndCharacterSearch) {
    // @ and [ sit directly before A and after Z, and the backquote directly before a, so a range
    // off by one would show. The text is a writable array because the change is made in place and
    // the same pointer is returned.
    wchar_t text[] = L"AbZ\x00C4@[`";
    EXPECT_EQ(StrLowerAscii(text), text);
    EXPECT_STREQ(text, L"abz\x00C4@[`");   // only A to Z change
    EXPECT_EQ(StrLowerAscii(nullptr), nullptr);

    const wchar_t path[] = L"C:\\a\\b.c";
    // The two backslashes are at 2 and 4, so the searches from either end must give different
    // answers.
    EXPECT_EQ(StrFindChar(path, L'\\'), path + 2);
    EXPECT_EQ(StrFindLastChar(path, L'\\'), path + 4);
    EXPECT_EQ(StrFindChar(path, L'z'), nullptr);
    EXPECT_EQ(StrFindChar(nullptr, L'a'), nullptr);
}

} // namespace
