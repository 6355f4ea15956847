// Typed registry values: defaults written back for the user and not for the machine, fallback
// reads from the former root, type rules, and the unterminated-text box.
#include <gtest/gtest.h>
#include "QivTest.h"
#include "RegTestKit.h"
#include "RegValue.h"
#include "RegKeySTR.h"

using namespace regkit;
using qivtest::MessageBoxCatcher;
using qivtest::ScratchRegistry;

namespace {
const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;
const std::wstring kMaker = L"Software\\Corvanta\\Tessarine\\Config";
const std::wstring kFormer = L"Software\\Brintarel\\Tessarine\\Config";
} // namespace

// The table pairs each selector with the place it must reach. Even selectors land in HKCU and odd
// ones in HKLM; 2 and 3 put the path below Software\\Corvanta, while 0 and 1 use it as given. For
// example, selector 2 with Tessarine\\Config ends at Software\\Corvanta\\Tessarine\\Config.
TEST(RegValueDefaults, MissingValuesAnswerTheDefaultWrittenOnlyForTheUser) {
    ScratchRegistry scratch;
    struct Case { int selector; HKEY root; const wchar_t* path; const wchar_t* stored; bool written; };
    const Case cases[] = {
        {2, HKCU, L"Tessarine\\Config", L"Software\\Corvanta\\Tessarine\\Config", true},
        {0, HKCU, L"Software\\Plain", L"Software\\Plain", true},
        {3, HKLM, L"Tessarine\\Config", L"Software\\Corvanta\\Tessarine\\Config", false},
        {1, HKLM, L"Software\\Plain", L"Software\\Plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        CRegKeyInt n(c.selector, c.path, L"Number", 42);
        CRegKeyBOOL b(c.selector, c.path, L"Flag", TRUE);
        CRegKeySTR s(c.selector, c.path, L"Name", L"fallback");
        // These conversions have to come before the registry checks, because reading is what
        // stores a default. The objects are still alive during the checks, so the write cannot be
        // left to a destructor.
        EXPECT_EQ((int)n, 42);
        EXPECT_EQ((BOOL)b, TRUE);
        EXPECT_STREQ(s.Text(), L"fallback");
        DWORD v = 0, type = 0;
        std::vector<BYTE> bytes;
        EXPECT_EQ(GetDword(c.root, c.stored, L"Number", &v), c.written);
        if (c.written) {
            EXPECT_EQ(v, 42u);
            EXPECT_TRUE(GetDword(c.root, c.stored, L"Flag", &v));
            EXPECT_TRUE(GetValue(c.root, c.stored, L"Name", &type, &bytes));
            EXPECT_EQ(type, (DWORD)REG_SZ);
            // Eight characters and the terminator make 18 bytes.
            EXPECT_EQ(bytes.size(), sizeof(L"fallback"));                  // with its terminator
        } else {
            // Not even an empty key may be left behind for a machine selector.
            EXPECT_FALSE(KeyExists(c.root, c.stored));
        }
    }
}

TEST(RegValueDefaults, AWrongTypeIsReplacedForTheUserOnly) {
    ScratchRegistry scratch;
    // The text "12" looks like a number but is REG_SZ, so an integer read must answer the default
    // 5 instead of converting it.
    PutString(HKCU, kMaker, L"Count", L"12");
    PutString(HKLM, kMaker, L"Count", L"12");
    CRegKeyInt user(2, L"Tessarine\\Config", L"Count", 5);
    EXPECT_EQ((int)user, 5);
    DWORD v = 0;
    EXPECT_TRUE(GetDword(HKCU, kMaker, L"Count", &v));
    EXPECT_EQ(v, 5u);
    CRegKeyInt machine(3, L"Tessarine\\Config", L"Count", 5);
    EXPECT_EQ((int)machine, 5);
    EXPECT_EQ(GetString(HKLM, kMaker, L"Count"), L"12");
    // Assigning to a machine value is refused silently; the stored value stays.
    machine = 9;
    EXPECT_EQ(GetString(HKLM, kMaker, L"Count"), L"12");
}

TEST(RegValueDefaults, AValueThatCannotBeReadIsNotOverwritten) {
    ScratchRegistry scratch;
    MessageBoxCatcher boxes;
    PutDword(HKCU, kMaker, L"Kept", 77);
    {
        // Declared before n, so the lock outlives it: n is destroyed while the key still refuses
        // access, and a write attempted at that point would fail too. The block must close before
        // the stored value is checked, or GetDword could not open the key.
        LockedKey locked(HKCU, kMaker);
        CRegKeyInt n(2, L"Tessarine\\Config", L"Kept", 1);
        // The default 1 differs from the stored 77, which shows that the read really failed.
        EXPECT_EQ((int)n, 1);
        n = 1;                                  // an explicit write cannot get in either
    }
    DWORD v = 0;
    EXPECT_TRUE(GetDword(HKCU, kMaker, L"Kept", &v));
    EXPECT_EQ(v, 77u);
    // A refused key must not be treated like a missing one and lead to a key being created below
    // the former root.
    EXPECT_FALSE(KeyExists(HKCU, kFormer));
}

TEST(RegValueFallback, AValueOnlyBelowTheFormerRootIsReadAndWrittenThere) {
    ScratchRegistry scratch;
    // The maker's key exists but lacks the value, so the fallback has to be decided by the value
    // and not by the key.
    MakeKey(HKCU, kMaker);
    PutDword(HKCU, kFormer, L"Old", 31);
    PutString(HKLM, kFormer, L"Text", L"machine old");
    MakeKey(HKLM, kMaker);
    {
        CRegKeyInt n(2, L"Tessarine\\Config", L"Old", 0);
        EXPECT_EQ((int)n, 31);
        n = 32;                                  // goes where the value was found
    }
    DWORD v = 0;
    EXPECT_TRUE(GetDword(HKCU, kFormer, L"Old", &v));
    EXPECT_EQ(v, 32u);
    // The value is not migrated: after 31 becomes 32 below the former root, the maker's key still
    // has no copy.
    EXPECT_FALSE(GetDword(HKCU, kMaker, L"Old", &v));

    CRegKeySTR t(3, L"Tessarine\\Config", L"Text", L"");
    EXPECT_STREQ(t.Text(), L"machine old");

    // In neither root: the default goes below the maker's root.
    CRegKeyInt none(2, L"Tessarine\\Config", L"Fresh", 6);
    EXPECT_EQ((int)none, 6);
    EXPECT_TRUE(GetDword(HKCU, kMaker, L"Fresh", &v));
    EXPECT_FALSE(GetDword(HKCU, kFormer, L"Fresh", &v));
}

TEST(RegValueText, StoredFormsReadAsText) {
    ScratchRegistry scratch;
    PutString(HKCU, kMaker, L"Expand", L"%TEMP%\\x", REG_EXPAND_SZ);
    // A value with zero bytes still exists, so it must read as empty text and not as the default
    // "d".
    PutValue(HKCU, kMaker, L"Empty", REG_SZ, nullptr, 0);
    // No terminator stored, and a last byte that is not zero.
    std::wstring outlook = L"Microsoft Outlook Express\x4E2D";
    // Characters are stored low byte first: "c" ends in the bytes 63 00, while the last character
    // of outlook ends in 2D 4E. Only the second form has a nonzero last byte.
    PutUnterminated(HKCU, kMaker, L"Plain", L"abc");               // last byte zero: taken as it is
    PutUnterminated(HKCU, kMaker, L"Mail", outlook);
    MessageBoxCatcher boxes;
    CRegKeySTR expand(2, L"Tessarine\\Config", L"Expand", L"d");
    EXPECT_STREQ(expand.Text(), L"%TEMP%\\x");
    CRegKeySTR empty(2, L"Tessarine\\Config", L"Empty", L"d");
    EXPECT_STREQ(empty.Text(), L"");
    CRegKeySTR mail(2, L"Tessarine\\Config", L"Mail", L"d");
    // This unterminated text is answered in shortened form and without a box, unlike the one in
    // the next test.
    EXPECT_STREQ((const wchar_t*)mail, L"Microsoft Outlook");
    CRegKeySTR plain(2, L"Tessarine\\Config", L"Plain", L"d");
    EXPECT_STREQ(plain.Text(), L"abc");
    EXPECT_EQ(boxes.Count(), 0u);
    // Nothing of these reads was written back.
    EXPECT_EQ(GetString(HKCU, kMaker, L"Expand"), L"%TEMP%\\x");
    DWORD type;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(GetValue(HKCU, kMaker, L"Mail", &type, &bytes));
    // All 26 characters, 52 bytes, are still stored although the read answered only 17 of them.
    EXPECT_EQ(bytes.size(), outlook.size() * 2);
}

TEST(RegValueText, AnUnterminatedTextShowsItsBoxEachTimeItIsRead) {
    ScratchRegistry scratch;
    const std::wstring raw = L"abc\x4E2D";                         // last byte not zero
    PutUnterminated(HKCU, kMaker, L"Raw", raw);
    MessageBoxCatcher boxes;
    {
        CRegKeySTR s(2, L"Tessarine\\Config", L"Raw", L"d");
        EXPECT_EQ(std::wstring(s.Text()), raw);
        EXPECT_EQ(std::wstring(s.Text()), raw);      // from the cache: no second box
    }
    ASSERT_EQ(boxes.Count(), 1u);
    const qivtest::Box& box = boxes.Boxes()[0];
    EXPECT_EQ(box.text.rfind(L"Attention:\n ", 0), 0u);
    // The last five characters are the line break and the four characters of raw, so the box ends
    // with the text as it was read.
    EXPECT_EQ(box.text.substr(box.text.size() - 5), L"\n" + raw);
    EXPECT_EQ(box.caption, L"Settings Problem");
    EXPECT_EQ(box.style & MB_ICONMASK, (UINT)MB_ICONINFORMATION);
    // The read leaves this error behind even though it answers the text. Calls added between the
    // read and this check could overwrite it.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);

    // The cache belongs to the object, so a new one reads the registry again and raises the count
    // to two.
    CRegKeySTR again(2, L"Tessarine\\Config", L"Raw", L"d");
    EXPECT_EQ(std::wstring(again.Text()), raw);
    EXPECT_EQ(boxes.Count(), 2u);
    DWORD type;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(GetValue(HKCU, kMaker, L"Raw", &type, &bytes));
    EXPECT_EQ(bytes.size(), raw.size() * 2);         // stored bytes untouched

    // An odd byte count is answered within the buffer as well.
    const BYTE odd[] = {'x', 0, 'y', 0, 'z', 'q'};
    // Five of the six bytes are stored: two whole characters and half of a third. The stored data
    // ends in the nonzero "z", hence another box, and only the two whole characters are compared.
    PutValue(HKCU, kMaker, L"Odd", REG_SZ, odd, 5);
    CRegKeySTR o(2, L"Tessarine\\Config", L"Odd", L"d");
    EXPECT_EQ(std::wstring(o.Text()).substr(0, 2), L"xy");
    EXPECT_EQ(boxes.Count(), 3u);
}

TEST(RegValueBase, TypeGetSetDeleteAndBlob) {
    ScratchRegistry scratch;
    PutString(HKCU, L"Software\\App", L"Path", L"%WINDIR%", REG_EXPAND_SZ);
    // Type 0 accepts whatever type is stored. GetType answers 0 until Get has read the value, then
    // the stored type.
    CRegValue any(0, L"Software\\App", L"Path", 0);
    EXPECT_EQ(any.GetType(), 0u);
    DWORD size = 0;
    const BYTE* p = any.Get(&size);
    ASSERT_NE(p, nullptr);
    // The text comes back unexpanded: eight characters and a terminator, 18 bytes.
    EXPECT_EQ(size, sizeof(L"%WINDIR%"));
    EXPECT_EQ(any.GetType(), (DWORD)REG_EXPAND_SZ);

    CRegValue dword(0, L"Software\\App", L"Path", REG_DWORD);      // stored type does not fit
    EXPECT_EQ(dword.IsExist(), 0);
    EXPECT_EQ(dword.Get(&size), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DATATYPE_MISMATCH);

    // Delete also has to drop what the object read earlier, or IsExist below would still report
    // the value.
    any.Delete();
    EXPECT_EQ(GetString(HKCU, L"Software\\App", L"Path"), L"<missing>");
    EXPECT_EQ(any.IsExist(), 0);

    // The zero in the middle shows that the length comes from the size and not from a terminator.
    const BYTE bytes[] = {1, 2, 3, 0, 5};
    {
        CRegKeyBlob blob(2, L"Tessarine\\Blobs", L"B");
        // Without a stored value a blob answers null and size 0; it has no default to write, so
        // the key stays absent.
        _Blob none = blob;
        EXPECT_EQ(none.data, nullptr);
        EXPECT_EQ(none.size, 0u);
        EXPECT_FALSE(KeyExists(HKCU, L"Software\\Corvanta\\Tessarine\\Blobs"));   // no default written
        blob = _Blob{(BYTE*)bytes, sizeof(bytes)};
    }
    CRegKeyBlob back(2, L"Tessarine\\Blobs", L"B");
    _Blob b = back;
    ASSERT_EQ(b.size, sizeof(bytes));
    EXPECT_EQ(memcmp(b.data, bytes, sizeof(bytes)), 0);

    // Bad input changes nothing.
    CRegValue v(0, L"Software\\App", L"X", REG_BINARY);
    // A null pointer with a nonzero size must be refused before anything is stored.
    v.Set(nullptr, 4);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(v.Get(nullptr), nullptr);
    EXPECT_EQ(v.IsExist(), 0);
}
