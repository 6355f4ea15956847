// The sidecar name index on real files: exact bytes, lookups, in-place rewrites, damaged files.
#include <gtest/gtest.h>
#include "QivTest.h"
#include "Gen2Util.h"
#include "NameIndex.h"
#include "KeptInputs.h"

using namespace gen2;

namespace {

// One record as the file holds it.
std::vector<BYTE> Record(const std::wstring& name, LONG a, LONG b, LONG c) {
    std::vector<BYTE> r;
    r.push_back(BYTE(name.size() + 1));
    for (LONG v : {a, b, c})
        for (int i = 0; i < 4; ++i) r.push_back(BYTE(ULONG(v) >> (8 * i)));
    for (wchar_t ch : name) { r.push_back(BYTE(ch)); r.push_back(BYTE(ch >> 8)); }
    r.push_back(0);
    r.push_back(0);
    return r;
}

std::vector<BYTE> Cat(std::vector<BYTE> a, const std::vector<BYTE>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Found { LONG first, second, third; };
Found Look(CNameIndex& idx, const wchar_t* name) {
    POINT p = {123, 456};
    LONG t = 789;
    idx.Find(name, &p, &t);
    return {p.x, p.y, t};
}

class NameIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qivtest::TempDir();
        base_ = dir_ + L"\\doc.qiv";
        file_ = base_ + L"2";
    }
    void TearDown() override { qivtest::DeleteTree(dir_); }
    std::wstring dir_, base_, file_;
};

} // namespace

TEST_F(NameIndexTest, PutWritesOneHiddenRecordAndRewritesItInPlace) {
    CNameIndex idx;
    ASSERT_TRUE(idx.Put(base_.c_str(), L"Abc", 1, 2, 3));
    EXPECT_EQ(ReadBytes(file_), Record(L"Abc", 1, 2, 3));
    EXPECT_EQ(ReadBytes(file_).size(), 21u);
    EXPECT_TRUE(GetFileAttributesW(file_.c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // The same name in another case is the same record: same length, new numbers.
    ASSERT_TRUE(idx.Put(base_.c_str(), L"aBC", -7, 8, 9));
    EXPECT_EQ(ReadBytes(file_), Record(L"aBC", -7, 8, 9));

    ASSERT_TRUE(idx.Put(base_.c_str(), L"second", 10, 20, 30));
    EXPECT_EQ(ReadBytes(file_), Cat(Record(L"aBC", -7, 8, 9), Record(L"second", 10, 20, 30)));

    CNameIndex fresh;
    ASSERT_TRUE(fresh.Load(base_.c_str()));
    Found f = Look(fresh, L"ABC");
    EXPECT_EQ(f.first, -7); EXPECT_EQ(f.second, 8); EXPECT_EQ(f.third, 9);
    f = Look(fresh, L"SECOND");
    EXPECT_EQ(f.first, 10); EXPECT_EQ(f.second, 20); EXPECT_EQ(f.third, 30);
    f = Look(fresh, L"absent");
    EXPECT_EQ(f.first, -1); EXPECT_EQ(f.second, -1); EXPECT_EQ(f.third, 0);
}

TEST_F(NameIndexTest, MissingFileGivesDefaultsAndFailedLoadKeepsOldImage) {
    CNameIndex idx;
    POINT p = {5, 5};
    LONG t = 5;
    idx.LoadAndFind(base_.c_str(), L"x", &p, &t);
    EXPECT_EQ(p.x, -1); EXPECT_EQ(p.y, -1); EXPECT_EQ(t, 0);
    EXPECT_FALSE(idx.Load(base_.c_str()));
    EXPECT_FALSE(idx.Load(nullptr));
    EXPECT_FALSE(idx.Load(L""));
    idx.Find(L"x", nullptr, nullptr);  // NULL outputs are allowed

    ASSERT_TRUE(WriteBytes(file_, Record(L"x", 4, 5, 6)));
    ASSERT_TRUE(idx.Load(base_.c_str()));
    ASSERT_TRUE(DeleteFileW(file_.c_str()));
    EXPECT_FALSE(idx.Load(base_.c_str()));
    EXPECT_EQ(Look(idx, L"x").second, 5);

    ASSERT_TRUE(WriteBytes(file_, {}));
    EXPECT_TRUE(idx.Load(base_.c_str()));  // an empty file is an empty index
    EXPECT_EQ(Look(idx, L"x").first, -1);
}

TEST_F(NameIndexTest, ReserveAppendSaveWritesExactlyTheRecordsAndRefusesOverflow) {
    CNameIndex idx;
    ASSERT_TRUE(idx.Reserve(2));
    std::wstring longest(254, L'n');
    ASSERT_TRUE(idx.Append(L"one", 1, 0, 0));
    ASSERT_TRUE(idx.Append(longest.c_str(), 2, 3, 4));
    // The room left is less than one more record of the longest name.
    EXPECT_FALSE(idx.Append(longest.c_str(), 9, 9, 9));
    size_t before = idx.Size();
    EXPECT_FALSE(idx.Append(std::wstring(255, L'x').c_str(), 0, 0, 0));  // does not fit a record
    EXPECT_FALSE(idx.Append(nullptr, 0, 0, 0));
    EXPECT_EQ(idx.Size(), before);
    ASSERT_TRUE(idx.Save(base_.c_str()));
    EXPECT_EQ(ReadBytes(file_), Cat(Record(L"one", 1, 0, 0), Record(longest, 2, 3, 4)));

    CNameIndex none;
    EXPECT_FALSE(none.Append(L"a", 0, 0, 0));  // nothing reserved
    ASSERT_TRUE(none.Reserve(0));
    EXPECT_FALSE(none.Append(L"a", 0, 0, 0));
}

TEST_F(NameIndexTest, PutRefusesNamesAndPathsThatDoNotFit) {
    CNameIndex idx;
    ASSERT_TRUE(idx.Put(base_.c_str(), L"keep", 1, 1, 1));
    std::vector<BYTE> before = ReadBytes(file_);
    EXPECT_FALSE(idx.Put(base_.c_str(), std::wstring(255, L'y').c_str(), 0, 0, 0));
    EXPECT_FALSE(idx.Put(base_.c_str(), nullptr, 0, 0, 0));
    EXPECT_FALSE(idx.Put(nullptr, L"a", 0, 0, 0));
    EXPECT_EQ(ReadBytes(file_), before);
    std::wstring longBase = dir_ + L"\\" + std::wstring(255 - dir_.size(), L'p');
    EXPECT_FALSE(idx.Put(longBase.c_str(), L"a", 0, 0, 0));
    EXPECT_FALSE(Exists(longBase + L"2"));
    EXPECT_TRUE(idx.Put(base_.c_str(), std::wstring(254, L'y').c_str(), 0, 0, 0));
}

TEST_F(NameIndexTest, ShiftSecondMovesOnlyNonNegativeSeconds) {
    ASSERT_TRUE(WriteBytes(file_, Cat(Cat(Record(L"a", 1, 0, 7), Record(L"b", 2, 5, 8)), Record(L"c", 3, -1, 9))));
    CNameIndex idx;
    EXPECT_EQ(idx.ShiftSecond(base_.c_str(), 10), 0);
    EXPECT_EQ(ReadBytes(file_), Cat(Cat(Record(L"a", 1, 10, 7), Record(L"b", 2, 15, 8)), Record(L"c", 3, -1, 9)));
}

// Damaged files: lengths that run past the end, a zero length inside, a lone length byte.
TEST_F(NameIndexTest, DamagedFilesAreReadOnlyAsFarAsTheyHold) {
    struct Case { const char* what; std::vector<BYTE> bytes; size_t goodBytes; };
    std::vector<BYTE> good = Cat(Record(L"first", 1, 2, 3), Record(L"second", 4, 5, 6));
    std::vector<BYTE> truncated = Cat(good, Record(L"third", 7, 8, 9));
    truncated.resize(truncated.size() - 3);
    std::vector<BYTE> hugeLength = good;
    hugeLength.push_back(255);
    hugeLength.insert(hugeLength.end(), 20, 0x41);
    std::vector<BYTE> zeroInside = Cat(Cat(good, {0}), Record(L"hidden", 1, 1, 1));
    const Case cases[] = {
        {"last record cut short", truncated, good.size()},
        {"length byte beyond the end", hugeLength, good.size()},
        {"zero length inside", zeroInside, good.size()},
        {"lone length byte", {200}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(file_, c.bytes));
        CNameIndex idx;
        ASSERT_TRUE(idx.Load(base_.c_str()));
        EXPECT_EQ(Look(idx, L"third").first, -1);
        EXPECT_EQ(Look(idx, L"hidden").first, -1);
        if (c.goodBytes) {
            EXPECT_EQ(Look(idx, L"second").second, 5);
        }

        // A new record goes after the last whole one, so that it can be found again.
        ASSERT_TRUE(idx.Put(base_.c_str(), L"new", 11, 12, 13));
        std::vector<BYTE> expect(c.bytes.begin(), c.bytes.begin() + c.goodBytes);
        EXPECT_EQ(ReadBytes(file_), Cat(expect, Record(L"new", 11, 12, 13)));
        EXPECT_EQ(Look(idx, L"new").third, 13);
        ASSERT_TRUE(DeleteFileW(file_.c_str()));
    }
}

// Every cut of a good file, and files of noise: a record is found only when all of it is there.
TEST_F(NameIndexTest, EveryTruncationAndNoiseIsReadSafely) {
    std::vector<BYTE> a = Record(L"alpha", 1, 2, 3), b = Record(L"b", 4, 5, 6), c = Record(L"gamma", 7, 8, 9);
    std::vector<BYTE> whole = Cat(Cat(a, b), c);
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(WriteBytes(file_, std::vector<BYTE>(whole.begin(), whole.begin() + cut)));
        CNameIndex idx;
        ASSERT_TRUE(idx.Load(base_.c_str()));
        EXPECT_EQ(Look(idx, L"alpha").first, cut >= a.size() ? 1 : -1);
        EXPECT_EQ(Look(idx, L"b").first, cut >= a.size() + b.size() ? 4 : -1);
        EXPECT_EQ(Look(idx, L"gamma").first, cut == whole.size() ? 7 : -1);
    }
    ULONG seed = 12345;
    for (int round = 0; round < 200; ++round) {
        std::vector<BYTE> noise(1 + round * 7 % 600);
        for (BYTE& x : noise) { seed = seed * 1103515245 + 12345; x = BYTE(seed >> 16); }
        DeleteFileW(file_.c_str());  // saved hidden last round
        ASSERT_TRUE(WriteBytes(file_, noise));
        CNameIndex idx;
        ASSERT_TRUE(idx.Load(base_.c_str()));
        Look(idx, L"alpha");
        EXPECT_EQ(idx.ShiftSecond(base_.c_str(), 1), 0);
        EXPECT_EQ(ReadBytes(file_).size(), noise.size());  // shifting never grows or cuts the file
    }
}

// Every kept input of the name index's fuzz target, as a sidecar file: looking up, adding a
// record and shifting stay within the file, and the record added is found again.
TEST_F(NameIndexTest, KeptFuzzInputsAreWalkedWithinTheirFile) {
    const auto inputs = keptinputs::Load(L"name_index");
    if (inputs.empty()) GTEST_SKIP() << "no kept inputs";
    for (const auto& in : inputs) {
        WriteBytes(file_, in.bytes);
        CNameIndex idx;
        POINT p;
        LONG t;
        idx.LoadAndFind(base_.c_str(), L"a", &p, &t);
        ASSERT_TRUE(idx.Put(base_.c_str(), L"kept", 1, 2, 3));
        const Found f = Look(idx, L"kept");
        EXPECT_TRUE(f.first == 1 && f.second == 2 && f.third == 3);
        idx.ShiftSecond(base_.c_str(), 5);
    }
}
