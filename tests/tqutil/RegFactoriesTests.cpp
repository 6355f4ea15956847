// The flat registry factories, driven through their operation tables as the rest of the
// library calls them.
#include <gtest/gtest.h>
#include <algorithm>
#include "QivTest.h"
#include "RegTestKit.h"
#include "RegFactories.h"

using namespace regkit;
using qivtest::ScratchRegistry;

namespace {
const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;
} // namespace

TEST(RegFactories, NumberAndTextTablesAnswerDefaultsAndFindThemStoredLater) {
    ScratchRegistry scratch;
    // Selector 2 places the path below Software\Corvanta in the user's hive, as the direct read
    // further down shows.
    RegKeyOps* t = Init_RegKeyInt(2, L"Tessarine\\LinkCache", L"Count", 17);
    ASSERT_NE(t, nullptr);
    // Asked before the number is read, because the default is stored by the time this table is
    // destroyed and the answer would then change.
    EXPECT_EQ(t->IsExist(t), 0);
    EXPECT_EQ(t->GetNumber(t), 17);
    // Destroy takes the address of the pointer and sets it to null, so the caller is not left with
    // a dangling table.
    t->Destroy(&t);
    EXPECT_EQ(t, nullptr);

    // The other default, 99, tells the two sources apart: 17 can only come from what the first
    // table left in the registry.
    RegKeyOps* again = Init_RegKeyInt(2, L"Tessarine\\LinkCache", L"Count", 99);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->IsExist(again), 1);
    EXPECT_EQ(again->GetNumber(again), 17);
    again->SetNumber(again, -4);
    again->Destroy(&again);
    DWORD v = 0;
    EXPECT_TRUE(GetDword(HKCU, L"Software\\Corvanta\\Tessarine\\LinkCache", L"Count", &v));
    // The registry holds an unsigned DWORD, 0xFFFFFFFC here, and the cast brings back the sign.
    EXPECT_EQ((int)v, -4);

    // Selector 3 is the machine's hive. The default is answered there as well, but, unlike for the
    // user, nothing is stored.
    RegKeyOps* flag = Init_RegKeyBOOL(3, L"Tessarine\\Config", L"EasyLinksInRegistry", 1);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->GetNumber(flag), 1);
    flag->Destroy(&flag);
    EXPECT_FALSE(KeyExists(HKLM, L"Software\\Corvanta"));

    RegKeyOps* str = Init_RegKeyStr(2, L"Tessarine\\Directories", L"Where", L"C:\\Default");
    ASSERT_NE(str, nullptr);
    EXPECT_STREQ(str->GetText(str), L"C:\\Default");
    str->SetText(str, L"D:\\Other");
    EXPECT_STREQ(str->GetText(str), L"D:\\Other");
    str->Destroy(&str);
    EXPECT_EQ(GetString(HKCU, L"Software\\Corvanta\\Tessarine\\Directories", L"Where"), L"D:\\Other");
}

TEST(RegFactories, BlobAndValueTables) {
    ScratchRegistry scratch;
    const BYTE bytes[] = {9, 8, 7};
    RegKeyOps* blob = Init_RegKeyBlob(2, L"Tessarine\\LinkCache\\Item", L"Bitmap");
    ASSERT_NE(blob, nullptr);
    // A value that does not exist gives a null pointer and size 0, not an error.
    _Blob none = blob->GetBlob(blob);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.size, 0u);
    blob->SetBlob(blob, bytes, sizeof(bytes));
    blob->Destroy(&blob);
    DWORD type = 0;
    std::vector<BYTE> stored;
    ASSERT_TRUE(GetValue(HKCU, L"Software\\Corvanta\\Tessarine\\LinkCache\\Item", L"Bitmap", &type, &stored));
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    EXPECT_EQ(stored, std::vector<BYTE>(bytes, bytes + 3));
    // A second table has to read the bytes back from the registry, so the check cannot be met by
    // something the first one remembered.
    blob = Init_RegKeyBlob(2, L"Tessarine\\LinkCache\\Item", L"Bitmap");
    _Blob b = blob->GetBlob(blob);
    ASSERT_EQ(b.size, 3u);
    EXPECT_EQ(memcmp(b.data, bytes, 3), 0);
    blob->Destroy(&blob);

    PutString(HKLM, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool.exe", L"Path",
              L"%ProgramFiles%\\Tool", REG_EXPAND_SZ);
    // Selector 1 takes the path as it stands in the machine's hive, without the maker's root. The
    // type passed is 0.
    RegValueOps* val = Init_RegValue(1, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool.exe",
                                     L"Path", 0);
    ASSERT_NE(val, nullptr);
    // The type is known only after Get has read the value: 0 before, REG_EXPAND_SZ after.
    EXPECT_EQ(val->Type(val), 0);
    DWORD size = 0;
    const BYTE* p = val->Get(val, &size);
    ASSERT_NE(p, nullptr);
    // The text comes back as stored, with the variable not expanded; that is left to the caller.
    EXPECT_STREQ((const wchar_t*)p, L"%ProgramFiles%\\Tool");
    EXPECT_EQ(val->Type(val), REG_EXPAND_SZ);
    val->Destroy(&val);
    EXPECT_EQ(val, nullptr);

    // Here the type is given up front, because Set receives only bytes and a size.
    RegValueOps* setting = Init_RegValue(0, L"Software\\Links\\One", L"Mode", REG_DWORD);
    DWORD four = 4;
    setting->Set(setting, &four, 4);
    EXPECT_EQ(setting->IsExist(setting), 1);
    // Removes the value alone; the key that held it stays, as the last two checks show.
    setting->Delete(setting);
    EXPECT_EQ(setting->Get(setting, &size), nullptr);
    setting->Destroy(&setting);
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Links\\One"));
    EXPECT_EQ(GetString(HKCU, L"Software\\Links\\One", L"Mode"), L"<missing>");
}

TEST(RegFactories, SectionTableEnumeratesCopiesAndDeletes) {
    ScratchRegistry scratch;
    const std::wstring machine = L"Software\\Corvanta\\Tessarine\\LinkCache";
    PutDword(HKLM, machine, L"Valid", 1);
    PutString(HKLM, machine + L"\\Link1", L"Title", L"First");
    PutString(HKLM, machine + L"\\Link2", L"Title", L"Second");

    RegSectionOps* user = Init_RegSection(0, L"Software\\Copied");
    RegSectionOps* from = Init_RegSection(1, machine.c_str());
    ASSERT_NE(user, nullptr);
    ASSERT_NE(from, nullptr);
    // The first argument receives and the second is the source, so this copies from the machine's
    // hive to the user's.
    user->CopyFrom(user, from);
    EXPECT_EQ(GetString(HKCU, L"Software\\Copied\\Link2", L"Title"), L"Second");
    EXPECT_FALSE(KeyExists(HKCU, machine));                   // the first table's key receives

    wchar_t name[260];
    std::vector<std::wstring> keys;
    // EnumKey returns 0 past the last subkey, which ends the loop. The names are sorted afterwards
    // because the order is not part of the check.
    for (DWORD i = 0; user->EnumKey(user, i, name); ++i) keys.push_back(name);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Link1", L"Link2"}));
    // The key has one value, so index 0 finds it and index 1 is already past the end.
    EXPECT_EQ(user->EnumValue(user, 0, name), 1);
    EXPECT_STREQ(name, L"Valid");
    EXPECT_EQ(user->EnumValue(user, 1, name), 0);
    user->Flush(user);

    // Takes the copied subkeys Link1 and Link2 along with the key.
    user->DeleteKey(user);
    EXPECT_EQ(user->IsExist(user), 0);
    EXPECT_FALSE(KeyExists(HKCU, L"Software\\Copied"));
    user->Destroy(&user);
    from->Destroy(&from);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(from, nullptr);

    // Create after a look-up puts the key below the maker's root.
    RegSectionOps* fresh = Init_RegSection(2, L"Tessarine\\LinkCacheValid");
    EXPECT_EQ(fresh->IsExist(fresh), 0);
    fresh->Create(fresh);
    EXPECT_EQ(fresh->IsExist(fresh), 1);
    fresh->Destroy(&fresh);
    EXPECT_TRUE(KeyExists(HKCU, L"Software\\Corvanta\\Tessarine\\LinkCacheValid"));
}

TEST(RegFactories, BadArgumentsMakeNoTable) {
    ScratchRegistry scratch;
    // Selectors run from 0 to 3; a number outside that range, a null path or a null value name
    // yields no table.
    EXPECT_EQ(Init_RegSection(4, L"X"), nullptr);
    EXPECT_EQ(Init_RegSection(-1, L"X"), nullptr);
    EXPECT_EQ(Init_RegSection(0, nullptr), nullptr);
    EXPECT_EQ(Init_RegKeyInt(2, L"X", nullptr, 0), nullptr);
    EXPECT_EQ(Init_RegKeyBOOL(2, nullptr, L"v", 0), nullptr);
    EXPECT_EQ(Init_RegKeyBlob(7, L"X", L"v"), nullptr);
    EXPECT_EQ(Init_RegValue(2, L"X", nullptr, 0), nullptr);
    // Reads the error left by the call just above, so no other call may come between the two.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    RegSectionOps* none = nullptr;
    RegSectionOps* t = Init_RegSection(0, L"X");
    t->Destroy(&none);                                        // a NULL pointer is left alone
    // A null source is ignored, and the target key is not created for it either.
    t->CopyFrom(t, nullptr);
    EXPECT_FALSE(KeyExists(HKCU, L"X"));
    t->Destroy(&t);
    // None of the refused calls above has left a key below the maker's root.
    EXPECT_FALSE(KeyExists(HKCU, L"Software\\Corvanta"));
}
