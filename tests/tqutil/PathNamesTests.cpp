// Path and file-name helpers: splitting and joining on texts, the long form on real folders.
#include <gtest/gtest.h>
#include <string>
#include "PathNames.h"
#include "QivTest.h"

namespace {

// Pins the exact answers of the path helpers, edge cases included, by calling them on literals and
// comparing text, returned pointers and return codes. Helpers that come in a string and a buffer
// form are put through both. The long-form tests share a fixture that makes a real folder and file
// before each test and deletes them afterwards, and the module test compares with the running
// program's own folder. No test relies on the outcome of another.
TEST(PathSplit, RootRestAndFileNameOfDriveUncAndRelativePaths) {
    // A root is a drive with its colon, or a UNC server and share, without the backslash that
    // follows. A UNC share with nothing after it answers the whole path as its rest, while "c:"
    // answers an empty rest. "\\\\srv" names no share, so it has no root at all.
    struct Case { const wchar_t* path; const wchar_t* root; const wchar_t* rest; const wchar_t* name; } cases[] = {
        {L"\\\\srv\\share\\dir\\f.txt", L"\\\\srv\\share", L"\\dir\\f.txt", L"f.txt"},
        {L"\\\\srv\\share", L"\\\\srv\\share", L"\\\\srv\\share", L"share"},
        {L"\\\\srv", L"", L"\\\\srv", L"srv"},
        {L"c:", L"c:", L"", L""},
        {L"C:\\dir", L"C:", L"\\dir", L"dir"},
        {L"C:\\dir\\f.txt", L"C:", L"\\dir\\f.txt", L"f.txt"},
        {L"dir\\f", L"", L"dir\\f", L"f"},
        {L"dir", L"", L"dir", L"dir"},
        {L"C:\\dir\\", L"C:", L"\\dir\\", L""},
    };
    for (const Case& c : cases) {
        // Root and name start as junk because some rows expect an empty answer: for "dir" the root
        // must come back as "", which shows that the helper clears the string and does not just
        // leave it.
        std::wstring root = L"junk", rest, name = L"junk";
        GetPathRoot(c.path, root);
        GetPathWithoutRoot(c.path, rest);
        GetPathFileName(c.path, name);
        EXPECT_EQ(root, c.root) << c.path;
        EXPECT_EQ(rest, c.rest) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    std::wstring out = L"junk";
    GetPathRoot(nullptr, out);
    EXPECT_EQ(out, L"");
    EXPECT_EQ(IsUncPath(L"\\\\x"), 1);
    EXPECT_EQ(IsUncPath(L"\\x"), 0);
    EXPECT_EQ(IsUncPath(nullptr), 0);
}

TEST(PathSplit, CopyPathFileNameCutsToItsBuffer) {
    wchar_t buf[6];
    wmemset(buf, L'#', 6);
    // The size counts the terminator: 4 leaves room for "lon" plus the zero in buf[3], so buf[4]
    // must still hold its filler.
    CopyPathFileName(L"C:\\dir\\longname.txt", 4, buf);
    EXPECT_STREQ(buf, L"lon");
    EXPECT_EQ(buf[4], L'#');
}

TEST(PathSplit, ExtensionsAndFolderParts) {
    // Only the last dot of the file name counts. ".gz" goes, while ".tar" and the dot in the
    // folder name stay.
    std::wstring s = L"C:\\a.b\\file.tar.gz";
    StripExtension(s);
    EXPECT_EQ(s, L"C:\\a.b\\file.tar");
    s = L"noext";
    StripExtension(s);
    EXPECT_EQ(s, L"noext");

    s = L"C:\\dir\\f.txt";
    StripFileName(s);
    EXPECT_EQ(s, L"C:\\dir\\");
    s = L"f.txt";
    StripFileName(s);
    EXPECT_EQ(s, L"");

    wchar_t buf[] = L"C:\\dir\\f.txt";
    // Index 8 is the dot. Cutting there answers the same place, and a second cut answers null
    // because no extension is left.
    EXPECT_EQ(FindExtension(buf), buf + 8);
    EXPECT_EQ(CutAtExtension(buf), buf + 8);
    EXPECT_STREQ(buf, L"C:\\dir\\f");
    EXPECT_EQ(CutAtExtension(buf), nullptr);
    // The answer points at the backslash itself, index 6, but the text is cut one character later,
    // so the backslash is kept.
    EXPECT_EQ(CutAfterLastBackslash(buf), buf + 6);
    EXPECT_STREQ(buf, L"C:\\dir\\");
    wchar_t plain[] = L"file";
    EXPECT_EQ(CutAfterLastBackslash(plain), nullptr);
    EXPECT_STREQ(plain, L"file");
}

TEST(TrailingBackslash, RootsKeepTheirBackslash) {
    // A backslash is kept where removing it would change the meaning: "C:\\" is the root of the
    // drive, but "C:" is its current folder.
    struct Case { const wchar_t* in; const wchar_t* out; BOOL isRoot; } cases[] = {
        {L"C:\\", L"C:\\", TRUE},
        {L"\\\\srv\\share\\", L"\\\\srv\\share\\", TRUE},
        {L"C:\\dir\\", L"C:\\dir", FALSE},
        {L"\\", L"\\", TRUE},
        {L"dir", L"dir", FALSE},
        {L"", L"", FALSE},
    };
    for (const Case& c : cases) {
        std::wstring s = c.in;
        RemoveTrailingBackslash(s);
        EXPECT_EQ(s, c.out) << c.in;
        wchar_t buf[64];
        wcscpy(buf, c.in);
        RemoveTrailingBackslash(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
        EXPECT_EQ(IsRootPath(c.in), c.isRoot) << c.in;
    }
}

TEST(TrailingBackslash, AddingInStringAndSizedBuffer) {
    std::wstring s;
    AddTrailingBackslash(s);
    EXPECT_EQ(s, L"\\");
    s = L"C:\\dir";
    // The second call must change nothing, so the helper can be used on a path of either form.
    AddTrailingBackslash(s);
    AddTrailingBackslash(s);
    EXPECT_EQ(s, L"C:\\dir\\");

    wchar_t buf[8] = L"C:\\dir";
    // The answer is the index where the backslash was written, which is the old length: 6 here, 0
    // for empty text. Text that already ends in a backslash answers 92, the character code of a
    // backslash, and -1 reports a missing or full buffer.
    EXPECT_EQ(AddTrailingBackslashW(buf, 8), 6);
    EXPECT_STREQ(buf, L"C:\\dir\\");
    EXPECT_EQ(AddTrailingBackslashW(buf, 8), 92);
    EXPECT_STREQ(buf, L"C:\\dir\\");

    wchar_t full[7] = L"C:\\dir";           // no room for one more character
    EXPECT_EQ(AddTrailingBackslashW(full, 7), -1);
    EXPECT_STREQ(full, L"C:\\dir");
    wchar_t empty[2] = L"";
    EXPECT_EQ(AddTrailingBackslashW(empty, 2), 0);
    EXPECT_STREQ(empty, L"\\");
    EXPECT_EQ(AddTrailingBackslashW(nullptr, 5), -1);
}

TEST(JoinAndCompare, JoinPathSameFolderAndFileNameOrder) {
    EXPECT_EQ(JoinPath(L"C:\\dir", L"f.txt"), L"C:\\dir\\f.txt");
    EXPECT_EQ(JoinPath(L"C:\\dir\\", L"\\f.txt"), L"C:\\dir\\f.txt");
    EXPECT_EQ(JoinPath(L"C:\\dir\\", L"\\\\f.txt"), L"C:\\dir\\\\f.txt");  // only one backslash dropped

    EXPECT_TRUE(IsSameFolder(L"C:\\Dir", L"c:\\dIR\\"));
    EXPECT_FALSE(IsSameFolder(L"C:\\Dir", L"C:\\Dir2"));

    // TRUE ignores letter case, so "abc" sorts before "ABD" by its third letter. FALSE compares
    // codes, and "a" (97) comes after "A" (65).
    EXPECT_LT(CompareFileNames(L"abc.txt", L"ABD.txt", TRUE), 0);
    EXPECT_GT(CompareFileNames(L"abc.txt", L"ABD.txt", FALSE), 0);
    EXPECT_EQ(CompareFileNames(L"Report.PDF", L"report.pdf", TRUE), 0);
    // Names first, extensions only when the names are equal.
    EXPECT_LT(CompareFileNames(L"a.zzz", L"b.aaa", TRUE), 0);
    EXPECT_LT(CompareFileNames(L"a.doc", L"a.txt", TRUE), 0);
    EXPECT_LT(CompareFileNames(L"a", L"a.txt", TRUE), 0);
}

TEST(FileNameCharacters, InvalidCharactersFoundAndReplaced) {
    EXPECT_TRUE(HasInvalidFileNameChars(L"a|b"));
    EXPECT_FALSE(HasInvalidFileNameChars(L"a b.txt"));
    EXPECT_FALSE(HasInvalidFileNameChars(nullptr));

    std::wstring s = L"a/b:c";
    ReplaceInvalidFileNameChars(s, L'_');
    EXPECT_EQ(s, L"a_b_c");
    wchar_t buf[] = L"\\/:*?\"<>|x";
    ReplaceInvalidFileNameChars(buf, L'-');
    EXPECT_STREQ(buf, L"---------x");
    wchar_t keep[] = L"a:b";
    // A replacement of 0 means no change. Writing it would end the text at the first invalid
    // character.
    ReplaceInvalidFileNameChars(keep, 0);
    EXPECT_STREQ(keep, L"a:b");
    ReplaceInvalidFileNameChars((wchar_t*)nullptr, L'_');

    const wchar_t* t = L"abc;def";
    EXPECT_EQ(FindAnyOf(t, L";,"), t + 3);
    EXPECT_EQ(FindAnyOf(t, L"xyz"), nullptr);
}

TEST(LabelTexts, DoubleAmpersandsWithinLimits) {
    std::wstring s = L"R&D & Co";
    DoubleAmpersands(s);
    EXPECT_EQ(s, L"R&&D && Co");

    // Never past the buffer: a doubled "&" that does not fit whole is dropped with the rest.
    wchar_t buf[8];
    wmemset(buf, L'#', 8);
    wcscpy(buf, L"a&b&");
    // Size 5 leaves four characters besides the terminator. "a&&b" fills them, and the last "&"
    // would need two more.
    DoubleAmpersandsW(buf, 5);
    EXPECT_STREQ(buf, L"a&&b");
    EXPECT_EQ(buf[5], L'#');

    // Doubling would give 400 characters. The result stops at 258, which is 129 whole pairs.
    std::wstring lots(200, L'&');
    DoubleAmpersands(lots);
    EXPECT_EQ(lots, std::wstring(258, L'&'));   // 259 would split a pair
    // The length limit applies only when something is doubled, so 300 characters pass through
    // uncut.
    std::wstring none(300, L'x');
    DoubleAmpersands(none);
    EXPECT_EQ(none.size(), 300u);               // no "&": left alone
}

TEST(LabelTexts, CleanTextBlanksControlsAndTrims) {
    // The literal is split after \x7f because "c" is a hex digit and would otherwise become part
    // of the escape.
    std::wstring s = L"  \tname\x01with\x7f" L"ctl\r\n ";
    CleanText(s);
    EXPECT_EQ(s, L"name with ctl");
    s = L"\t \n";
    CleanText(s);
    EXPECT_EQ(s, L"");
    s = L"caf\x00e9 \x00a0";            // characters from 128 on are kept
    CleanText(s);
    EXPECT_EQ(s, L"caf\x00e9 \x00a0");
}

TEST(Classify, HttpSemicolonListsAndFileKinds) {
    EXPECT_TRUE(IsHttpUrl(L"http://x"));
    EXPECT_TRUE(IsHttpUrl(L"https://x"));
    EXPECT_FALSE(IsHttpUrl(L"HTTP://x"));
    EXPECT_FALSE(IsHttpUrl(L"ftp://x"));
    EXPECT_FALSE(IsHttpUrl(nullptr));

    // An entry matches as if the text were sought with a ";" after it, ignoring case: "TIF;"
    // occurs in ".tif;", but ".pd;" does not occur in ".pdf;". Empty text is refused, although a
    // bare ";" would be found.
    EXPECT_EQ(IsInSemicolonList(L"TIF", L".tif;gtif;"), 1);   // the match need not start an entry
    EXPECT_EQ(IsInSemicolonList(L".PDF", L".tif;.pdf;"), 1);
    EXPECT_EQ(IsInSemicolonList(L".pd", L".tif;.pdf;"), 0);
    EXPECT_EQ(IsInSemicolonList(L".pdf", L".tif;.pdf"), 0);    // the last entry needs its ";"
    EXPECT_EQ(IsInSemicolonList(L"", L".tif;"), 0);
    EXPECT_EQ(IsInSemicolonList(L".tif", nullptr), 0);

    // The dot is part of the match, so "pdf" without it falls into kind 4 with the unknown, empty
    // and null extensions.
    struct Case { const wchar_t* ext; int kind; } kinds[] = {
        {L".pdf", 1}, {L".QIV", 2}, {L".JPEG", 3}, {L".tiff", 3}, {L".xif", 3},
        {L".doc", 4}, {L"pdf", 4}, {L"", 4}, {nullptr, 4},
    };
    for (const Case& c : kinds) EXPECT_EQ(ClassifyFileExtension(c.ext), c.kind) << (c.ext ? c.ext : L"(null)");
}

TEST(Classify, CharacterSteps) {
    const wchar_t* t = L"ab";
    EXPECT_EQ(NextChar(t), t + 1);
    EXPECT_EQ(CharAt(t, 2), t + 2);
    EXPECT_EQ(CharAt(t, 5), t + 2);    // never past the terminator
    EXPECT_EQ(GetLastChar(L"ab\\"), L'\\');
    EXPECT_EQ(GetLastChar(L""), 0);
    EXPECT_EQ(GetLastChar(nullptr), 0);
}

TEST(ModulePaths, RelativeNamesGoBesideTheProgram) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder = exe;
    // Erasing from one past the last backslash keeps that backslash, so names can be appended
    // directly.
    folder.erase(folder.rfind(L'\\') + 1);
    EXPECT_EQ(GetModuleRelativePath(L"app.ini"), folder + L"app.ini");
    EXPECT_EQ(GetModuleRelativePath(L"D:\\x\\app.ini"), L"D:\\x\\app.ini");

    CAppObject app;
    app.m_pszProfileName = _wcsdup(L"old.ini");
    ASSERT_TRUE(SetProfileFileName(&app, L"new.ini"));
    EXPECT_EQ(std::wstring(app.m_pszProfileName), folder + L"new.ini");
    EXPECT_FALSE(SetProfileFileName(&app, nullptr));
    EXPECT_EQ(std::wstring(app.m_pszProfileName), folder + L"new.ini");
}

// The long form of a path as the file system stores it, on real folders.
class LongPath : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qivtest::TempDir();
        ASSERT_FALSE(dir_.empty());
        // The blanks and the length rule this out as an 8.3 name, so a volume that makes short
        // names gives it a different one.
        long_ = dir_ + L"\\Long Folder Name";
        ASSERT_TRUE(CreateDirectoryW(long_.c_str(), nullptr));
        HANDLE h = CreateFileW((long_ + L"\\Mixed Case File.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    void TearDown() override { qivtest::DeleteTree(dir_); }
    std::wstring dir_, long_;
};

TEST_F(LongPath, ShortAndMiscasedComponentsBecomeStoredNames) {
    wchar_t shortForm[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(long_.c_str(), shortForm, MAX_PATH), 0u);
    std::wstring shortDir = shortForm;
    // Where the volume makes no short names, both forms are equal and the test would prove
    // nothing, so it stops here.
    ASSERT_NE(shortDir, long_);

    // The folder given in its short form, the file in other letter case.
    std::wstring in = shortDir + L"\\mixed CASE file.TXT";
    std::wstring expanded = in;
    ExpandToLongPath(expanded);
    std::wstring longDir = long_;
    ExpandToLongPath(longDir);   // the temp folder itself may hold short parts
    EXPECT_EQ(expanded, longDir + L"\\Mixed Case File.txt");

    // A component that does not exist stays as typed, and a trailing backslash stays.
    std::wstring missing = shortDir + L"\\NoSuch~1.txt";
    ExpandToLongPath(missing);
    EXPECT_EQ(missing, longDir + L"\\NoSuch~1.txt");
    std::wstring withSlash = shortDir + L"\\";
    ExpandToLongPath(withSlash);
    EXPECT_EQ(withSlash, longDir + L"\\");
}

TEST_F(LongPath, WildcardsAreNotMatchedAgainstOtherEntries) {
    // A directory search for "*.txt" would find "Mixed Case File.txt". The pattern must come back
    // as typed, not as that name.
    std::wstring in = long_ + L"\\*.txt";
    std::wstring out = in;
    ExpandToLongPath(out);
    std::wstring longDir = long_;
    ExpandToLongPath(longDir);
    EXPECT_EQ(out, longDir + L"\\*.txt");
}

} // namespace
