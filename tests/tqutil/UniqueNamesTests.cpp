// Unique item file names on real folders, with the user's preferences in a scratch registry.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "CopyNameTexts.h"
#include "QivTest.h"
#include "UniqueNames.h"

namespace {

// Checks how free names for items, scans and copies are worked out, by running the naming
// functions against real files and real registry values. The folder fixtures give a test an empty
// place to work in; the test writes preferences, creates the files that should be in the way, then
// asks for a name and compares the exact text. Creating the file just proposed and asking again
// shows the counter move on. The copy name tests need neither folder nor registry, since their
// patterns come from string resources. Many cases also check that a refused call leaves the
// caller's buffer as it was.
const wchar_t kPrefsKey[] = L"Software\\Corvanta\\Tessarine\\Tessarine User Preferences";

// Creates the key on first use and opens it afterwards, so a test may set several values in a row.
// A failed ASSERT here returns from this helper, not from the calling test.
void SetPref(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPrefsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, (const BYTE*)data, size), ERROR_SUCCESS);
    RegCloseKey(key);
}
void SetPrefInt(const wchar_t* name, DWORD value) { SetPref(name, REG_DWORD, &value, sizeof value); }
void SetPrefText(const wchar_t* name, const std::wstring& value) {
    // REG_SZ data is sized in bytes with the terminator counted: "nnn" is (3 + 1) * 2 = 8 bytes.
    SetPref(name, REG_SZ, value.c_str(), (DWORD)((value.size() + 1) * sizeof(wchar_t)));
}

// A scratch registry and a scratch folder, with helpers to make files in it.
class UniqueNames : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qivtest::TempDir();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // folder.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { qivtest::DeleteTree(dir_); }
    void Touch(const std::wstring& name) {
        // CREATE_NEW fails if the name exists, so a test can't touch the same file twice
        // unnoticed. The handle is closed at once, because with share mode 0 an open one would
        // block deletion of the folder.
        HANDLE h = CreateFileW((dir_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        CloseHandle(h);
    }
    // The function edits the name in place, hence the copy into a writable buffer. The answer is
    // the bare name, without folder or extension. EXPECT is used because ASSERT can't stand in a
    // function that returns a value.
    std::wstring Unique(const wchar_t* name, const wchar_t* ext) {
        wchar_t buf[MAX_PATH];
        wcscpy(buf, name);
        EXPECT_TRUE(MakeUniqueFileName(dir_.c_str(), buf, MAX_PATH, ext));
        return buf;
    }
    // As a member it is built before SetUp and destroyed after TearDown, and gtest makes a new
    // fixture object for each test.
    qivtest::ScratchRegistry scratch_;
    std::wstring dir_;
};

// Styles 1 to 4 write a blank and at least style + 1 digits, so style 2 turns 7 into " 007". The
// width is a minimum: 123 in style 1 keeps its three digits. Styles outside that range, negative
// ones included, fall back to brackets.
TEST(NumberSuffix, StylesAndCounters) {
    struct Case { int style, n; const wchar_t* suffix; } cases[] = {
        {1, 1, L" 01"}, {1, 123, L" 123"}, {2, 7, L" 007"}, {3, 42, L" 0042"}, {4, 9, L" 00009"},
        {0, 2, L" (2)"}, {0, 15, L" (15)"}, {5, 3, L" (3)"}, {-1, 2, L" (2)"},
    };
    for (const Case& c : cases) {
        wchar_t buf[32] = L"old";
        EXPECT_TRUE(FormatNumberSuffix(c.style, c.n, buf, 32));
        EXPECT_STREQ(buf, c.suffix) << c.style << " " << c.n;
    }
    wchar_t keep[8] = L"old";
    // Having nothing to write counts as success, and the old buffer content stays, so a caller
    // can't take the buffer for an empty suffix.
    EXPECT_TRUE(FormatNumberSuffix(0, 1, keep, 8));   // nothing to write below 2
    EXPECT_STREQ(keep, L"old");
    EXPECT_FALSE(FormatNumberSuffix(4, 1, keep, 6));  // " 00001" needs 7
    EXPECT_STREQ(keep, L"old");
    EXPECT_FALSE(FormatNumberSuffix(1, 1, nullptr, 8));
}

TEST_F(UniqueNames, StyleOneNumbersFromOne) {
    SetPrefInt(L"ItemNumbering", 1);
    Touch(L"report.txt");
    EXPECT_EQ(Unique(L"report", L".txt"), L"report 01");
    Touch(L"report 01.txt");
    EXPECT_EQ(Unique(L"report", L".txt"), L"report 02");
}

// No preference is set, which acts like style 0. The taken name itself stands for number 1, so the
// first suffix is 2.
TEST_F(UniqueNames, StyleZeroStartsAtTwoInBrackets) {
    Touch(L"a.txt");
    EXPECT_EQ(Unique(L"a", L".txt"), L"a (2)");
    Touch(L"a (2).txt");
    EXPECT_EQ(Unique(L"a", L".txt"), L"a (3)");
}

TEST_F(UniqueNames, StyleLeftByAnOlderInstallationIsHonoured) {
    // Preferences only below the former maker's root: they are found, moved, and used.
    const wchar_t* former = L"Software\\Brintarel\\Tessarine\\Tessarine User Preferences";
    DWORD style = 3;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, former, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"ItemNumbering", 0, REG_DWORD, (const BYTE*)&style, sizeof style);
    RegCloseKey(key);
    Touch(L"scan.tif");
    // This call does the lookup and the move. Four digits prove that style 3 was read, as the
    // default would give "scan (2)".
    EXPECT_EQ(Unique(L"scan", L".tif"), L"scan 0001");
    // RegQueryValueExW reads size as the room available, so it must be set before the call.
    DWORD moved = 0, size = sizeof moved;
    // Opens without creating, so this fails unless the call above made the key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kPrefsKey, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, L"ItemNumbering", nullptr, nullptr, (BYTE*)&moved, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(moved, 3u);
}

// The style matters once the bare name is taken. 9 stands for a value outside the numbered styles.
TEST_F(UniqueNames, FreeNameStaysInEveryStyle) {
    Touch(L"other.txt");
    for (int style : {0, 1, 2, 3, 4, 9}) {
        SetPrefInt(L"ItemNumbering", style);
        EXPECT_EQ(Unique(L"free", L".txt"), L"free") << style;
    }
}

TEST_F(UniqueNames, FolderWithTrailingBackslashAndFoldersCountAsTaken) {
    CreateDirectoryW((dir_ + L"\\Scans").c_str(), nullptr);
    wchar_t buf[MAX_PATH] = L"Scans";
    std::wstring folder = dir_ + L"\\";
    // Called directly because Unique passes the folder without a trailing backslash. With an empty
    // extension the candidate is "Scans" itself, which the directory occupies.
    ASSERT_TRUE(MakeUniqueFileName(folder.c_str(), buf, MAX_PATH, L""));
    EXPECT_STREQ(buf, L"Scans (2)");
}

TEST_F(UniqueNames, NameBufferIsNeverOverrun) {
    Touch(L"ab.txt");
    wchar_t buf[8];
    // The filler shows any write past the stated size: buf[6] is the first element beyond a limit
    // of 6, buf[7] the first beyond 7. The extension needs no room, as it isn't written to the
    // buffer.
    wmemset(buf, L'#', 8);
    wcscpy(buf, L"ab");                    // "ab (2)" needs 7 characters with the terminator
    EXPECT_FALSE(MakeUniqueFileName(dir_.c_str(), buf, 6, L".txt"));
    // Read straight after the call, before another API call can replace the error code.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buf, L"ab");
    EXPECT_EQ(buf[6], L'#');
    EXPECT_TRUE(MakeUniqueFileName(dir_.c_str(), buf, 7, L".txt"));
    EXPECT_STREQ(buf, L"ab (2)");
    EXPECT_EQ(buf[7], L'#');
}

TEST_F(UniqueNames, BadArgumentsChangeNothing) {
    wchar_t buf[MAX_PATH] = L"x";
    EXPECT_FALSE(MakeUniqueFileName(nullptr, buf, MAX_PATH, L".txt"));
    EXPECT_FALSE(MakeUniqueFileName(dir_.c_str(), nullptr, MAX_PATH, L".txt"));
    EXPECT_FALSE(MakeUniqueFileName(dir_.c_str(), buf, MAX_PATH, nullptr));
    EXPECT_FALSE(MakeUniqueFileName(L"", buf, MAX_PATH, L".txt"));
    EXPECT_STREQ(buf, L"x");
    // A candidate longer than a path can be is refused, not taken as free.
    std::wstring longName(MAX_PATH - dir_.size(), L'n');
    wchar_t big[2 * MAX_PATH];
    wcscpy(big, longName.c_str());
    EXPECT_FALSE(MakeUniqueFileName(dir_.c_str(), big, 2 * MAX_PATH, L".txt"));
    EXPECT_EQ(std::wstring(big), longName);
}

TEST_F(UniqueNames, UniquePathKeepsDriveFolderAndExtension) {
    Touch(L"report.txt");
    wchar_t path[MAX_PATH];
    wcscpy(path, (dir_ + L"\\report.txt").c_str());
    ASSERT_TRUE(MakeUniquePath(path, MAX_PATH));
    EXPECT_EQ(std::wstring(path), dir_ + L"\\report (2).txt");

    wchar_t free[MAX_PATH];
    wcscpy(free, (dir_ + L"\\new.tar.gz").c_str());
    // A free path comes back whole, double extension included.
    ASSERT_TRUE(MakeUniquePath(free, MAX_PATH));
    EXPECT_EQ(std::wstring(free), dir_ + L"\\new.tar.gz");

    // A bare file name without a folder is refused, although the buffer has ample room.
    wchar_t noFolder[MAX_PATH] = L"report.txt";
    EXPECT_FALSE(MakeUniquePath(noFolder, MAX_PATH));
    EXPECT_STREQ(noFolder, L"report.txt");

    // The longer result does not fit the caller's buffer: nothing is written.
    std::wstring original = dir_ + L"\\report.txt";
    // Holds exactly the original and its terminator, while " (2)" would need four more characters.
    std::vector<wchar_t> tight(original.begin(), original.end());
    tight.push_back(0);
    EXPECT_FALSE(MakeUniquePath(tight.data(), tight.size()));
    EXPECT_EQ(std::wstring(tight.data()), original);
}

// Adds the scan naming calls to the scratch folder and registry. Unlike Unique, Scan returns a
// full path, so expected values start with Folder().
class ScanNames : public UniqueNames {
protected:
    std::wstring Folder() const { return dir_ + L"\\"; }
    std::wstring Scan(const wchar_t* ext = L".tif") {
        // Preset so that a failed call shows up as a wrong name instead of reading uninitialised
        // text.
        wchar_t out[MAX_PATH] = L"untouched";
        EXPECT_TRUE(MakeNewScanItemPath(Folder().c_str(), out, MAX_PATH, ext));
        return out;
    }
};

TEST_F(ScanNames, DefaultsGiveBlankAndCounter) {
    // With no scan preferences set, the name is just the separating blank and an unpadded counter.
    EXPECT_EQ(Scan(), Folder() + L" 1.tif");
    Touch(L" 1.tif");
    EXPECT_EQ(Scan(), Folder() + L" 2.tif");
}

TEST_F(ScanNames, CounterInPrefixOfNs) {
    // A prefix made up of n alone is the counter, and its length sets the width: "nnn" gives 001.
    SetPrefText(L"ScanPrefixName", L"nnn");
    SetPrefText(L"ScanDocName", L"Scan");
    SetPrefText(L"ScanSeparatorName", L"_");
    EXPECT_EQ(Scan(), Folder() + L"001_Scan.tif");
    Touch(L"001_Scan.tif");
    EXPECT_EQ(Scan(), Folder() + L"002_Scan.tif");
    // With the counter in the prefix the suffix is a date picture.
    SetPrefText(L"ScanSuffixName", L"'end/x'");
    // The quotes mark literal text in the picture, and the slash, which a file name can't hold,
    // becomes a hyphen. The counter is back at 001 because the new suffix makes a name that no
    // file has yet.
    EXPECT_EQ(Scan(), Folder() + L"001_Scan_end-x.tif");
}

TEST_F(ScanNames, CounterAtFirstNOfSuffix) {
    // The first n becomes a two-digit counter and the later n is dropped, so "Xn-n" gives "X01-".
    SetPrefText(L"ScanSuffixName", L"Xn-n");
    SetPrefText(L"ScanDocName", L"Doc");
    EXPECT_EQ(Scan(), Folder() + L"Doc X01-.tif");
    Touch(L"Doc X01-.tif");
    EXPECT_EQ(Scan(), Folder() + L"Doc X02-.tif");
}

TEST_F(ScanNames, PicturesForPrefixAndNonCustomDocumentName) {
    SetPrefText(L"ScanPrefixName", L"'Pre'");   // not only "n": a picture
    SetPrefText(L"ScanDocName", L"'My Doc'");
    SetPrefInt(L"ScanDocNameIsCustom", 0);
    EXPECT_EQ(Scan(), Folder() + L"Pre My Doc 1.tif");
    SetPrefInt(L"ScanDocNameIsCustom", 1);
    // A custom document name is taken literally, so its quotes stay. The counter is still 1
    // because no file was created in between.
    EXPECT_EQ(Scan(), Folder() + L"Pre 'My Doc' 1.tif");
}

TEST_F(ScanNames, OutputBufferTooSmallOrNullLeavesItUntouched) {
    wchar_t out[8] = L"keep";
    // " 1.tif" and its terminator take 7 of the 8 characters, leaving one for the folder.
    EXPECT_FALSE(MakeNewScanItemPath(Folder().c_str(), out, 8, L".tif"));
    EXPECT_STREQ(out, L"keep");
    EXPECT_FALSE(MakeNewScanItemPath(nullptr, out, 8, L".tif"));
    EXPECT_FALSE(MakeNewScanItemPath(Folder().c_str(), out, 8, nullptr));
    EXPECT_STREQ(out, L"keep");
}

// Copy names from the test program's own string table (CopyNameTexts.rc).
std::wstring Copy(const std::wstring& name, UINT plain = IDS_COPY_PLAIN, UINT numbered = IDS_COPY_NUMBERED,
                  UINT lead = IDS_COPY_LEAD, UINT join = IDS_COPY_JOIN, int* result = nullptr) {
    wchar_t buf[MAX_PATH];
    wcscpy(buf, name.c_str());
    int r = MakeCopyName(buf, MAX_PATH, plain, numbered, lead, join);
    if (result) *result = r;
    return buf;
}

TEST(CopyName, ChainOfCopies) {
    EXPECT_EQ(Copy(L"Report"), L"Copy of Report");
    EXPECT_EQ(Copy(L"Copy of Report"), L"Copy 2 of Report");
    EXPECT_EQ(Copy(L"Copy 2 of Report"), L"Copy 3 of Report");
    EXPECT_EQ(Copy(L"Copy 41 of Report"), L"Copy 42 of Report");
    EXPECT_EQ(Copy(L"copy OF Report"), L"Copy 2 of Report");          // lead and joining text ignore case
}

TEST(CopyName, OtherShapesStartANewChain) {
    // The first copy carries no number, so "Copy 1 of" isn't a form the function produces and is
    // treated as an ordinary name.
    EXPECT_EQ(Copy(L"Copy 1 of Report"), L"Copy of Copy 1 of Report");
    // 1073741824 (2 to the power 30) is the highest number still counted up; one more starts a new
    // chain.
    EXPECT_EQ(Copy(L"Copy 1073741824 of R"), L"Copy 1073741825 of R");
    EXPECT_EQ(Copy(L"Copy 1073741825 of R"), L"Copy of Copy 1073741825 of R");
    // Too long even for 64 bits: it must be rejected rather than wrap round to some small number.
    EXPECT_EQ(Copy(L"Copy 99999999999999999999 of R"), L"Copy of Copy 99999999999999999999 of R");
    EXPECT_EQ(Copy(L"Copy 2of Report"), L"Copy of Copy 2of Report");
    EXPECT_EQ(Copy(L"Copy 2 Report"), L"Copy of Copy 2 Report");        // no joining text after the number
    // The lead text alone isn't enough; here it is merely the start of a longer word.
    EXPECT_EQ(Copy(L"Copyright"), L"Copy of Copyright");
}

TEST(CopyName, EmptyJoiningText) {
    // A missing joining text is allowed and acts as empty, whereas a missing pattern makes the
    // call fail.
    const UINT p = IDS_COPY2_PLAIN, n = IDS_COPY2_NUMBERED, l = IDS_COPY2_LEAD, j = IDS_MISSING;
    EXPECT_EQ(Copy(L"Report", p, n, l, j), L"Kopie Report");
    EXPECT_EQ(Copy(L"Kopie Report", p, n, l, j), L"Kopie 2 Report");
    EXPECT_EQ(Copy(L"Kopie 2 Report", p, n, l, j), L"Kopie 3 Report");
    // 1 isn't accepted as a copy number, so "1 Report" is taken as the name of a first copy and
    // the next one gets number 2.
    EXPECT_EQ(Copy(L"Kopie 1 Report", p, n, l, j), L"Kopie 2 1 Report");
}

TEST(CopyName, FailuresLeaveTheNameAlone) {
    int r = -1;
    EXPECT_EQ(Copy(L"", IDS_COPY_PLAIN, IDS_COPY_NUMBERED, IDS_COPY_LEAD, IDS_COPY_JOIN, &r), L"");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Copy(L"Report", IDS_MISSING, IDS_COPY_NUMBERED, IDS_COPY_LEAD, IDS_COPY_JOIN, &r), L"Report");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Copy(L"Report", IDS_BAD_PATTERN, IDS_COPY_NUMBERED, IDS_COPY_LEAD, IDS_COPY_JOIN, &r), L"Report");
    EXPECT_EQ(r, 0);
    // With the terminator that is 264, more than the MAX_PATH elements Copy offers.
    std::wstring longName(255, L'r');           // "Copy of " makes it 263 characters
    EXPECT_EQ(Copy(longName, IDS_COPY_PLAIN, IDS_COPY_NUMBERED, IDS_COPY_LEAD, IDS_COPY_JOIN, &r), longName);
    EXPECT_EQ(r, 0);

    wchar_t small[16];
    wmemset(small, L'#', 16);
    wcscpy(small, L"Report");                  // "Copy of Report" needs 15
    EXPECT_EQ(MakeCopyName(small, 14, IDS_COPY_PLAIN, IDS_COPY_NUMBERED, IDS_COPY_LEAD, IDS_COPY_JOIN), 0);
    EXPECT_STREQ(small, L"Report");
    EXPECT_EQ(MakeCopyName(small, 15, IDS_COPY_PLAIN, IDS_COPY_NUMBERED, IDS_COPY_LEAD, IDS_COPY_JOIN), 1);
    EXPECT_STREQ(small, L"Copy of Report");
    EXPECT_EQ(small[15], L'#');
}

TEST(CopyName, PatternTextIsNeverAFormat) {
    // A numbered pattern with printf conversions that would read or write through missing
    // arguments: only the first %d and %s are filled, the rest is copied as it stands.
    EXPECT_EQ(Copy(L"Copy of Report", IDS_COPY_PLAIN, IDS_PRINTF_TRAP, IDS_COPY_LEAD, IDS_COPY_JOIN),
              L"%n%x Copy 2 of Report %s");
}

TEST(QivPaths, BuildPathAndNamePositions) {
    EXPECT_EQ(BuildQivFilePath(L"C:\\Docs", L"Report"), L"C:\\Docs\\Report.qiv");
    EXPECT_EQ(BuildQivFilePath(L"C:\\Docs\\", L"Report"), L"C:\\Docs\\Report.qiv");

    // start follows the last backslash, and digit is start plus the digit count less one: 42 gives
    // 7 + 2 - 1 = 8. dot is the last dot in the whole path, so it can lie before start, as in
    // "a.b", and is 0 when there is none.
    struct Case { const wchar_t* path; int number; int start, dot, digit; } cases[] = {
        {L"C:\\dir\\file.txt", 42, 7, 11, 8},
        {L"C:\\dir\\file.txt", 9, 7, 11, 7},
        {L"C:\\dir\\file.txt", 100, 7, 11, 9},
        {L"file", 10, 0, 0, 1},
        {L"C:\\a.b\\file", 1, 7, 4, 7},
    };
    for (const Case& c : cases) {
        int start = -1, dot = -1, digit = -1;
        GetFileNamePositions(c.path, c.number, &start, &dot, &digit);
        EXPECT_EQ(start, c.start) << c.path;
        EXPECT_EQ(dot, c.dot) << c.path;
        EXPECT_EQ(digit, c.digit) << c.path;
    }
    int dot = -1, digit = -1;
    // The start pointer may be null; the other two positions are still filled.
    GetFileNamePositions(L"C:\\x\\y.z", 5, nullptr, &dot, &digit);
    EXPECT_EQ(dot, 6);
    EXPECT_EQ(digit, 5);
}

} // namespace
