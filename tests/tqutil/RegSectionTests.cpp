// Registry keys: roots, the one-time move from the former root, enumeration, deletion, copying
// and the access-denied box, against the real registry of the test prefix.
#include <gtest/gtest.h>
#include <algorithm>
#include "QivTest.h"
#include "RegTestKit.h"
#include "RegSection.h"
#include "RegValue.h"

using namespace regkit;
using qivtest::MessageBoxCatcher;
using qivtest::ScratchRegistry;

namespace {
const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;
// The two paths differ only in the maker's name; a move replaces that part and keeps the rest.
const std::wstring kFormerConfig = L"Software\\Brintarel\\Tessarine\\Config";
const std::wstring kMakerConfig = L"Software\\Corvanta\\Tessarine\\Config";

// The former tree used by the migration cases.
void MakeFormerTree(HKEY root) {
    // The tree has values on several levels, and two entries for special cases: a value of size 0,
    // which the move drops, and the key Bare without content, which it must still carry over.
    PutDword(root, kFormerConfig, L"A", 7);
    PutString(root, kFormerConfig, L"S", L"text");
    PutValue(root, kFormerConfig, L"Empty", REG_SZ, nullptr, 0);
    PutDword(root, kFormerConfig + L"\\Sub", L"B", 8);
    PutString(root, kFormerConfig + L"\\Sub\\Deep", L"D", L"deep");
    MakeKey(root, kFormerConfig + L"\\Sub\\Bare");
}
} // namespace

TEST(RegSection, PathsAreTrimmedAndPlacedBelowTheMakerRoot) {
    ScratchRegistry scratch;
    // The path is checked twice: "before" is what the constructor makes of it, "after" is what the
    // first look-up leaves.
    struct Case { int selector; const wchar_t* given; const wchar_t* before; const wchar_t* after; };
    // Selectors 0 and 1 take the path as given, 2 and 3 put it below the maker's root in the
    // user's and the machine's hive. A path that starts with the former maker's root has that part
    // replaced, so Software\Brintarel\X becomes Software\Corvanta\X rather than being nested below
    // it.
    const Case cases[] = {
        {0, L"Software\\X\\", L"Software\\X", L"Software\\X"},                       // one trailing backslash goes
        {0, L"Software\\X\\\\", L"Software\\X\\", L"Software\\X\\"},                 // of two, one stays
        {2, L"Tessarine\\Config", L"Tessarine\\Config", L"Software\\Corvanta\\Tessarine\\Config"},
        {2, L"Software\\Brintarel\\X", L"Software\\Brintarel\\X", L"Software\\Corvanta\\X"},
        {2, L"SOFTWARE\\CORVANTA\\X", L"SOFTWARE\\CORVANTA\\X", L"Software\\Corvanta\\X"},  // any case: already below
        {3, L"Tessarine", L"Tessarine", L"Software\\Corvanta\\Tessarine"},
    };
    for (const Case& c : cases) {
        CRegSection s(c.selector, c.given);
        EXPECT_STREQ(s.Path(), c.before) << c.given;
        // The look-up is what changes the path; until then a section only has the trimmed text it
        // was given.
        EXPECT_EQ(s.IsExist(), 0) << c.given;                 // present under neither root
        EXPECT_STREQ(s.Path(), c.after) << c.given;
    }
    EXPECT_FALSE(KeyExists(HKCU, L"Software\\Corvanta"));     // looking up creates nothing
    EXPECT_FALSE(KeyExists(HKLM, L"Software\\Corvanta"));
    MakeKey(HKCU, L"Software\\Corvanta\\Y");
    CRegSection found(2, L"software\\CORVANTA\\Y");
    EXPECT_EQ(found.IsExist(), 1);
    // A key that was found keeps the spelling of the caller, while the case table above shows the
    // root respelled when nothing was found.
    EXPECT_STREQ(found.Path(), L"software\\CORVANTA\\Y");
}

TEST(RegSection, AnOverlongPathAddressesNoKey) {
    ScratchRegistry scratch;
    std::wstring longPath(300, L'k');
    CRegSection s(0, longPath.c_str());
    EXPECT_EQ(s.IsExist(), 0);
    // Must directly follow the look-up, before another call can replace the error.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    // Neither call returns a result, so the enumeration after them is what shows that the section
    // still addresses nothing.
    s.Create();
    s.DeleteKey();
    wchar_t name[260];
    EXPECT_EQ(s.EnumKey(0, name), 0);
    // Appending past the room fails the section the same way instead of cutting the path.
    CRegSection t(0, std::wstring(250, L'a').c_str());
    // 250 characters and 10 more make 260 even without a backslash between them, which is past the
    // room. A shortened path would be worse than a failure, since it could name some other key.
    t.AppendSubKey(L"0123456789");
    EXPECT_EQ(t.IsExist(), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

TEST(RegSectionMigration, UserTreeMovesToTheMakerRootAndTheOldTreeGoes) {
    ScratchRegistry scratch;
    MakeFormerTree(HKCU);
    CRegSection s(2, L"Tessarine\\Config");
    // The look-up itself carries out the move; the checks that follow read the registry directly
    // to see its result.
    EXPECT_EQ(s.IsExist(), 1);
    EXPECT_EQ(std::wstring(s.Path()), kMakerConfig);

    DWORD v = 0;
    EXPECT_TRUE(GetDword(HKCU, kMakerConfig, L"A", &v));
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(GetString(HKCU, kMakerConfig, L"S"), L"text");
    EXPECT_TRUE(GetDword(HKCU, kMakerConfig + L"\\Sub", L"B", &v));
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(GetString(HKCU, kMakerConfig + L"\\Sub\\Deep", L"D"), L"deep");
    // Bare has neither values nor subkeys, so it arrives only if keys are created for their own
    // sake and not just when a value needs them.
    EXPECT_TRUE(KeyExists(HKCU, kMakerConfig + L"\\Sub\\Bare"));
    DWORD type;
    std::vector<BYTE> bytes;
    EXPECT_FALSE(GetValue(HKCU, kMakerConfig, L"Empty", &type, &bytes));   // size 0: not carried
    // The old tree goes only after the copy has succeeded; the next test covers the copy that
    // fails.
    EXPECT_FALSE(KeyExists(HKCU, kFormerConfig));

    // A later section finds the key below the maker's root at once.
    CRegSection again(2, L"Tessarine\\Config");
    EXPECT_EQ(again.IsExist(), 1);
    EXPECT_EQ(std::wstring(again.Path()), kMakerConfig);
}

TEST(RegSectionMigration, AFailedCopyKeepsTheOldTreeAndIsTriedAgain) {
    ScratchRegistry scratch;
    MessageBoxCatcher boxes;
    MakeFormerTree(HKCU);
    // The locked key lies two levels down, so the top of the tree can be read and the copy fails
    // only on the way through it.
    LockedKey sealed(HKCU, kFormerConfig + L"\\Sub\\Sealed");

    CRegSection s(2, L"Tessarine\\Config");
    // Still 1 although the move failed: the section falls back to the key below the former root,
    // and Path names that one.
    EXPECT_EQ(s.IsExist(), 1);
    // Nothing was deleted, nothing stays half-copied, and the settings are read where they are.
    DWORD v = 0;
    EXPECT_TRUE(GetDword(HKCU, kFormerConfig, L"A", &v));
    EXPECT_TRUE(GetDword(HKCU, kFormerConfig + L"\\Sub", L"B", &v));
    EXPECT_EQ(GetString(HKCU, kFormerConfig + L"\\Sub\\Deep", L"D"), L"deep");
    EXPECT_FALSE(KeyExists(HKCU, kMakerConfig));
    EXPECT_EQ(std::wstring(s.Path()), kFormerConfig);
    // The default is 0, so the 7 proves that a value reader follows the same fallback. Had it
    // stored a default below the maker's root, the new key would exist and hide the old settings
    // from later look-ups.
    CRegKeyInt a(2, L"Tessarine\\Config", L"A", 0);
    EXPECT_EQ((int)a, 7);
    EXPECT_FALSE(KeyExists(HKCU, kMakerConfig));              // the read wrote no default
    // Not exactly one, because the box appears once per process and another test may already have
    // used it up.
    EXPECT_LE(boxes.Count(), 1u);                             // at most the access-denied box

    // Once the old tree can be read, the next look-up moves it.
    sealed.Unlock();
    // A new section, because the attempt to move belongs to the look-up.
    CRegSection later(2, L"Tessarine\\Config");
    EXPECT_EQ(later.IsExist(), 1);
    EXPECT_TRUE(GetDword(HKCU, kMakerConfig, L"A", &v));
    EXPECT_TRUE(KeyExists(HKCU, kMakerConfig + L"\\Sub\\Sealed"));
    EXPECT_FALSE(KeyExists(HKCU, kFormerConfig));
}

TEST(RegSectionMigration, MachineTreeIsReadWhereItIs) {
    ScratchRegistry scratch;
    MakeFormerTree(HKLM);
    // Selector 3 finds the former tree too but leaves it in place: the path changes to the former
    // root, and nothing is written to the machine's hive.
    CRegSection s(3, L"Tessarine\\Config");
    EXPECT_EQ(s.IsExist(), 1);
    EXPECT_EQ(std::wstring(s.Path()), kFormerConfig);
    EXPECT_TRUE(KeyExists(HKLM, kFormerConfig + L"\\Sub\\Deep"));
    EXPECT_FALSE(KeyExists(HKLM, L"Software\\Corvanta"));
    CRegKeyInt a(3, L"Tessarine\\Config", L"A", 0);
    EXPECT_EQ((int)a, 7);
}

TEST(RegSection, EnumeratesUntilNoMoreAndAMissingKeyHasNothing) {
    ScratchRegistry scratch;
    PutDword(HKCU, kMakerConfig, L"One", 1);
    PutDword(HKCU, kMakerConfig, L"Two", 2);
    MakeKey(HKCU, kMakerConfig + L"\\K1");
    MakeKey(HKCU, kMakerConfig + L"\\K2");
    MakeKey(HKCU, kMakerConfig + L"\\K3");
    CRegSection s(2, L"Tessarine\\Config");
    wchar_t name[260];
    std::vector<std::wstring> keys, values;
    // Both enumerations return 0 past the last entry, and that ends the loops. Subkeys and values
    // are counted separately, each from index 0.
    for (DWORD i = 0; s.EnumKey(i, name); ++i) keys.push_back(name);
    for (DWORD i = 0; s.EnumValue(i, name); ++i) values.push_back(name);
    std::sort(keys.begin(), keys.end());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"K1", L"K2", L"K3"}));
    EXPECT_EQ(values, (std::vector<std::wstring>{L"One", L"Two"}));

    CRegSection missing(2, L"Tessarine\\Nothing");
    EXPECT_EQ(missing.EnumKey(0, name), 0);
    EXPECT_EQ(missing.EnumValue(0, name), 0);
    // Asking a missing key for its entries must not create it.
    EXPECT_FALSE(KeyExists(HKCU, L"Software\\Corvanta\\Tessarine\\Nothing"));
}

TEST(RegSection, DeleteKeyRemovesTheTreeAndStopsAtAKeyThatStays) {
    ScratchRegistry scratch;
    MessageBoxCatcher boxes;
    const std::wstring base = L"Software\\Corvanta\\Tessarine\\Gone";
    // Keys nested three deep: Windows deletes a key only when it has no subkeys, so the walk has
    // to go from the bottom up.
    PutDword(HKCU, base + L"\\A\\B\\C", L"v", 1);
    PutDword(HKCU, base + L"\\D", L"v", 1);
    {
        // The block ends this section before the tree is built again for the second part.
        CRegSection s(2, L"Tessarine\\Gone");
        s.DeleteKey();
        EXPECT_FALSE(KeyExists(HKCU, base));
        EXPECT_EQ(s.IsExist(), 0);
    }
    // A subkey that cannot be deleted: the walk ends, everything else is gone.
    PutDword(HKCU, base + L"\\A", L"v", 1);
    PutDword(HKCU, base + L"\\Z", L"v", 1);
    // By name, M lies between A and Z, so the two checks at the end cover a neighbour on each side
    // of the key that stays.
    LockedKey stays(HKCU, base + L"\\M\\Locked");
    CRegSection s(2, L"Tessarine\\Gone");
    s.DeleteKey();
    EXPECT_TRUE(KeyExists(HKCU, base + L"\\M\\Locked"));
    EXPECT_FALSE(KeyExists(HKCU, base + L"\\A"));
    EXPECT_FALSE(KeyExists(HKCU, base + L"\\Z"));
}

TEST(RegSection, HiveAndProductRootsAreNeverDeleted) {
    ScratchRegistry scratch;
    PutDword(HKCU, L"Software\\Keep", L"v", 1);
    CRegSection root(0, L"");
    root.DeleteKey();
    // Trimming one trailing backslash leaves an empty path, which is the root of the hive again.
    // The check for it must therefore look at the trimmed path.
    CRegSection slash(0, L"\\");
    slash.DeleteKey();
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Keep"));
    // An empty path below the maker's root would be the whole product tree.
    PutDword(HKCU, L"Software\\Corvanta\\Tessarine\\Config", L"v", 1);
    CRegSection product(2, L"");
    // The look-up comes first so that the path is already the product's root when DeleteKey is
    // called; the 1 confirms that an existing key is addressed.
    EXPECT_EQ(product.IsExist(), 1);
    product.DeleteKey();
    // The same root reached with selector 0, in lower case and with a trailing backslash: the
    // comparison has to ignore both.
    CRegSection whole(0, L"software\\corvanta\\");
    whole.DeleteKey();
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Corvanta\\Tessarine\\Config"));
}

TEST(RegSection, CopyFromCopiesTreesAndRefusesItsOwnSubtree) {
    ScratchRegistry scratch;
    PutDword(HKCU, L"Software\\Src", L"n", 5);
    PutValue(HKCU, L"Software\\Src", L"zero", REG_BINARY, nullptr, 0);
    // Child has no values of its own, so the leaf arrives only if the copy goes down through keys
    // that hold nothing but subkeys.
    PutString(HKCU, L"Software\\Src\\Child\\Leaf", L"t", L"leaf", REG_EXPAND_SZ);
    CRegSection src(0, L"Software\\Src"), dst(0, L"Software\\Dst");
    // The target does not exist yet; the copy creates it along with its subkeys.
    dst.CopyFrom(src);
    DWORD v = 0, type = 0;
    std::vector<BYTE> bytes;
    EXPECT_TRUE(GetDword(HKCU, L"Software\\Dst", L"n", &v));
    EXPECT_EQ(v, 5u);
    EXPECT_FALSE(GetValue(HKCU, L"Software\\Dst", L"zero", &type, &bytes));   // size 0: not copied
    ASSERT_TRUE(GetValue(HKCU, L"Software\\Dst\\Child\\Leaf", L"t", &type, &bytes));
    EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);                                    // type kept
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Src\\Child\\Leaf"));              // source untouched

    // A missing per-user source is created empty and nothing is copied.
    CRegSection none(2, L"Tessarine\\NoSource"), into(2, L"Tessarine\\Into");
    // The source is looked up like the target and gets created on the way, so copying from a
    // missing key of the user is not free of side effects.
    into.CopyFrom(none);
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Corvanta\\Tessarine\\NoSource"));
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Corvanta\\Tessarine\\Into"));

    // Into its own subtree: refused, and the source tree is as it was.
    CRegSection below(0, L"software\\src\\Child\\Copy");
    // The target is spelled "src" and the source "Src", so the check for a common tree has to
    // ignore case, as the registry does.
    below.CopyFrom(src);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // Had the copy begun, it would have met its own output, with Copy holding another Child, and
    // that one another Copy.
    EXPECT_FALSE(KeyExists(HKCU, L"Software\\Src\\Child\\Copy\\Child"));
}

TEST(RegSection, CreateMakesTheKeyBelowTheMakerRootAfterALookUp) {
    ScratchRegistry scratch;
    // The trailing backslash is dropped before the path goes below the maker's root, so the key
    // made is plain "Made".
    CRegSection s(2, L"Tessarine\\Made\\");
    EXPECT_EQ(s.IsExist(), 0);
    s.Create();
    EXPECT_EQ(s.IsExist(), 1);
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Corvanta\\Tessarine\\Made"));
}

// The access-denied box appears once per process: run in a fresh child process.
QIV_CHILD_CASE(AccessDeniedBoxOnce) {
    // Each step that fails returns its own number, which the parent sees as the exit code: 10 and
    // 11 for the two sections, 12 for the value.
    ScratchRegistry scratch;
    LockedKey first(HKCU, L"Software\\Corvanta\\Tessarine\\Locked");
    // A second refused key with another path: if the box were kept to once per key instead of once
    // per process, this one would bring up another.
    LockedKey second(HKCU, L"Software\\Corvanta\\Tessarine\\Locked2");
    CRegSection a(2, L"Tessarine\\Locked");
    // A refused key counts as not there, the same answer as for a missing one.
    if (a.IsExist() != 0) return 10;
    CRegSection b(2, L"Tessarine\\Locked2");
    if (b.IsExist() != 0) return 11;
    // The value reader meets the refused key as well and answers its default, again without a box.
    CRegKeyInt c(2, L"Tessarine\\Locked", L"Value", 3);
    if ((int)c != 3) return 12;
    return 0;
}

TEST(RegSectionAccess, DeniedOpenShowsOneBoxPerProcess) {
    qivtest::ChildResult r = qivtest::RunChildCase("AccessDeniedBoxOnce");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0u);
    // Three look-ups are refused in the child, yet one box is expected. The assertion also guards
    // the access to the first element below.
    ASSERT_EQ(r.boxes.size(), 1u);
    const qivtest::Box& box = r.boxes[0];
    // rfind with start position 0 can only match at the beginning, so this tests for a prefix.
    EXPECT_EQ(box.text.rfind(L"Attention:\n ", 0), 0u) << qivtest::WideToUtf8(box.text);
    // String 1037 of QivUtil, filled with the path of the first key refused.
    EXPECT_NE(box.text.find(L"The settings key \"Software\\Corvanta\\Tessarine\\Locked\" cannot be opened"),
              std::wstring::npos)
        << qivtest::WideToUtf8(box.text);
    EXPECT_EQ(box.caption, L"Settings Problem");                              // string 2017 of QivRes.dll
    // The mask leaves only the icon bits, so the buttons and other flags of the box do not matter
    // here.
    EXPECT_EQ(box.style & MB_ICONMASK, (UINT)MB_ICONINFORMATION);
}
