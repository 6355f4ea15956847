// Date pictures for a fixed date, in an English thread locale.
#include <gtest/gtest.h>
#include <string>
#include "DatePicture.h"

namespace {

SYSTEMTIME Date(WORD year, WORD month, WORD dayOfWeek, WORD day) {
    SYSTEMTIME t = {};
    t.wYear = year;
    t.wMonth = month;
    t.wDayOfWeek = dayOfWeek;
    t.wDay = day;
    return t;
}

const SYSTEMTIME kMonday5March2007 = Date(2007, 3, 1, 5);

class DatePicture : public ::testing::Test {
protected:
    // Month and day names depend on the thread's locale, so it is fixed to US English here and put
    // back in TearDown for the tests that follow on this thread.
    void SetUp() override {
        saved_ = GetThreadLocale();
        SetThreadLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT));
    }
    void TearDown() override { SetThreadLocale(saved_); }
    LCID saved_ = 0;
};

TEST_F(DatePicture, TokensQuotesAndPlainCharacters) {
    // A slash comes out as a dash even inside quotes, as 'a/b' shows. Tokens are matched greedily
    // from the left: "yyyyy" is read as "yyyy" and "y", which gives 2007 followed by 7.
    struct Case { const wchar_t* picture; const wchar_t* expected; } cases[] = {
        {L"yyyy/MM/dd", L"2007-03-05"},
        {L"yy", L"07"},
        {L"y", L"7"},
        {L"M/d", L"3-5"},
        {L"'Scan' dddd", L"Scan Monday"},
        {L"'a/b'", L"a-b"},
        {L"Day d", L"Da7 5"},              // "y" is a token, "D" is not
        {L"mm DD YY", L"mm DD YY"},        // wrong case is plain text
        {L"MMMM MMM ddd", L"March Mar Mon"},
        {L"yyyyy", L"20077"},              // longest token first
        {L"x'q'y'open rest", L"xq7open rest"},  // an unterminated quote copies the rest
        {L"''", L""},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FormatDatePicture(c.picture, 0, &kMonday5March2007), c.expected) << c.picture;
}

// Copy numbers of 1 and below, negative ones included, add nothing; 3 adds a space and "(3)".
TEST_F(DatePicture, CopyNumberEndingFromTwoOn) {
    EXPECT_STREQ(FormatDatePicture(L"yyyy", 1, &kMonday5March2007), L"2007");
    EXPECT_STREQ(FormatDatePicture(L"yyyy", -5, &kMonday5March2007), L"2007");
    EXPECT_STREQ(FormatDatePicture(L"yyyy", 3, &kMonday5March2007), L"2007 (3)");
}

TEST_F(DatePicture, SundayAndThirteenthMonthUseFallbackNames) {
    // Day of the week 0 is Sunday (asked as day 7); a Gregorian locale has no thirteenth
    // month, so its English stand-in is used.
    SYSTEMTIME sunday = Date(2007, 3, 0, 4);
    EXPECT_STREQ(FormatDatePicture(L"dddd ddd", 0, &sunday), L"Sunday Sun");
    SYSTEMTIME month13 = Date(2007, 13, 2, 1);
    // The single M prints the month as a number and needs no name, so 13 comes out as it is.
    EXPECT_STREQ(FormatDatePicture(L"MMMM MMM M", 0, &month13), L"XXX XXX 13");
}

TEST_F(DatePicture, OutOfRangeDateFieldsGiveNoNameAndNoCrash) {
    // Month 0 and weekday 9 have no name and leave the brackets empty, while the numeric tokens
    // print the raw values 0 and 40.
    SYSTEMTIME bad = Date(2007, 0, 9, 40);
    EXPECT_STREQ(FormatDatePicture(L"[MMMM][dddd]M d", 0, &bad), L"[][]0 40");
}

TEST_F(DatePicture, LongOutputIsCutAndCopyEndingStillFits) {
    std::wstring picture;
    for (int i = 0; i < 40; ++i) picture += L"yyyy";   // 160 characters of output
    std::wstring cut = FormatDatePicture(picture.c_str(), 0, &kMonday5March2007);
    EXPECT_EQ(cut.size(), (size_t)DATE_PICTURE_MAX);
    // The largest int makes the longest ending, 13 characters with the space and brackets. It must
    // follow the cut text whole, so the limit applies to the picture's output and not to the
    // ending.
    std::wstring withCopy = FormatDatePicture(picture.c_str(), 2147483647, &kMonday5March2007);
    EXPECT_EQ(withCopy, cut + L" (2147483647)");
}

// Either null pointer gives empty text, even though copy number 3 would otherwise add an ending.
TEST_F(DatePicture, NullArgumentsGiveEmptyText) {
    EXPECT_STREQ(FormatDatePicture(nullptr, 3, &kMonday5March2007), L"");
    EXPECT_STREQ(FormatDatePicture(L"yyyy", 3, nullptr), L"");
}

TEST(DateTextHelpers, StartsWithAndCopyTextCut) {
    EXPECT_TRUE(StartsWith(L"yyyy-MM", L"yyyy"));
    EXPECT_FALSE(StartsWith(L"yyy", L"yyyy"));
    EXPECT_FALSE(StartsWith(L"Yyyy", L"yyyy"));
    EXPECT_TRUE(StartsWith(L"abc", L""));

    wchar_t buf[8];
    // The filler shows which characters CopyTextCut leaves alone.
    wmemset(buf, L'#', 8);
    // The size counts the terminator: 4 leaves room for "abc" and the null, so buf[4] keeps its
    // filler. A size of 0 writes nothing, not even a terminator, and the old text stays.
    CopyTextCut(buf, L"abcdef", 4);
    EXPECT_STREQ(buf, L"abc");
    EXPECT_EQ(buf[4], L'#');
    CopyTextCut(buf, L"zz", 0);
    EXPECT_STREQ(buf, L"abc");
    CopyTextCut(buf, L"xy", 8);
    EXPECT_STREQ(buf, L"xy");
}

} // namespace
