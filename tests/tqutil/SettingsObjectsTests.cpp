// The user-preferences, directories, product-information and configuration objects against a
// scratch registry: defaults, what is written for the current user and what is never written
// for the machine.
#include <gtest/gtest.h>
#include <string>
#include "QivTest.h"
#include "SettingsObjects.h"
#include "UserPreferences.h"

namespace {

const wchar_t kPrefsKey[] = L"Software\\Corvanta\\Tessarine\\Tessarine User Preferences";

// The stored value, or false when it is missing.
bool ReadRaw(HKEY root, const wchar_t* path, const wchar_t* name, DWORD* type, std::wstring* text, DWORD* number) {
    // Zero filling ends a shorter text even when it was stored without a terminator.
    BYTE data[1024] = {};
    DWORD size = sizeof data;
    DWORD t = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    LONG status = RegQueryValueExW(key, name, nullptr, &t, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    if (type) *type = t;
    if (text) *text = (t == REG_SZ || t == REG_EXPAND_SZ) ? std::wstring((const wchar_t*)data) : std::wstring();
    if (number && t == REG_DWORD) *number = *(const DWORD*)data;
    return true;
}

void WriteRaw(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // ASSERT_EQ returns from this helper only, not from the calling test, and it requires a
    // function that returns void.
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, (const BYTE*)data, size), ERROR_SUCCESS);
    RegCloseKey(key);
}
void WriteDword(HKEY root, const wchar_t* path, const wchar_t* name, DWORD value) {
    WriteRaw(root, path, name, REG_DWORD, &value, sizeof value);
}
void WriteText(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& value) {
    // The terminator is counted, so "nnn" is stored as 8 bytes.
    WriteRaw(root, path, name, REG_SZ, value.c_str(), (DWORD)((value.size() + 1) * sizeof(wchar_t)));
}

// True when the (redirected) root has no subkey and no value at all.
bool RootIsEmpty(HKEY root) {
    // Both counts start at 1 so that nothing looks empty by default. Direct subkeys are enough to
    // count, since a deeper key cannot exist without one.
    DWORD keys = 1, values = 1;
    if (RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    return keys == 0 && values == 0;
}

TEST(UserPreferences, FirstReadAnswersDefaultAndStoresIt) {
    qivtest::ScratchRegistry scratch;
    {
        // The block ends the object's life before the registry is inspected, so a write made
        // during destruction would be seen as well.
        CUserPreferences prefs;
        EXPECT_EQ((int)prefs.m_JpegQuality, 90);
        // The default is a single space, which must survive storing and not be trimmed to empty
        // text.
        EXPECT_STREQ((const wchar_t*)prefs.m_ScanSeparatorName, L" ");
    }
    DWORD type = 0, number = 0;
    std::wstring text;
    ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, kPrefsKey, L"JpegQuality", &type, nullptr, &number));
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    EXPECT_EQ(number, 90u);
    ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, kPrefsKey, L"ScanSeparatorName", &type, &text, nullptr));
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_EQ(text, L" ");
    // Only what was read was written.
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, kPrefsKey, L"ItemCount", nullptr, nullptr, nullptr));
}

// Together with the test above this pins the write to the first read of a member: constructing the
// whole set of preferences must leave both roots without a single key.
TEST(UserPreferences, BuildingAndDestroyingTouchesNothing) {
    qivtest::ScratchRegistry scratch;
    { CUserPreferences prefs; }
    EXPECT_TRUE(RootIsEmpty(HKEY_CURRENT_USER));
    EXPECT_TRUE(RootIsEmpty(HKEY_LOCAL_MACHINE));
}

TEST(UserPreferences, DefaultsOfEachKindAndStoredValues) {
    qivtest::ScratchRegistry scratch;
    // Both values are stored before the object exists, so the reads below must prefer them to the
    // defaults.
    WriteDword(HKEY_CURRENT_USER, kPrefsKey, L"ShowToolTips", 0);
    WriteText(HKEY_CURRENT_USER, kPrefsKey, L"ScanPrefixName", L"nnn");
    {
        CUserPreferences prefs;
        EXPECT_STREQ((const wchar_t*)prefs.m_NewItemResolution, L"200");
        EXPECT_STREQ((const wchar_t*)prefs.m_NewItemUnits, L"");
        EXPECT_EQ((int)prefs.m_ItemCount, 1000);
        // RGB puts red in the lowest byte, so the expected integer is 255 + 255 * 256 + 150 *
        // 65536 = 9895935.
        EXPECT_EQ((int)prefs.m_DefaultFolderColor, (int)RGB(255, 255, 150));
        EXPECT_EQ((int)prefs.m_ItemNumbering, 0);
        EXPECT_EQ((BOOL)prefs.m_ShowNewFolderDlg, TRUE);
        EXPECT_EQ((BOOL)prefs.m_ScanDocNameIsCustom, TRUE);
        EXPECT_EQ((BOOL)prefs.m_ScanPrefixNameIsCustom, FALSE);
        EXPECT_EQ((BOOL)prefs.m_ShowToolTips, FALSE);          // stored
        EXPECT_STREQ((const wchar_t*)prefs.m_ScanPrefixName, L"nnn");
        prefs.m_ItemNumbering = 3;
        prefs.m_ScanSuffixName = L"Xn";
    }
    // A second object reads what the first one stored, so the assigned 3 and "Xn" cannot come from
    // the first object's memory.
    CUserPreferences again;
    EXPECT_EQ((int)again.m_ItemNumbering, 3);
    EXPECT_STREQ((const wchar_t*)again.m_ScanSuffixName, L"Xn");
}

const wchar_t kConfigKey[] = L"Software\\Corvanta\\Tessarine\\Config";

// IsDesktopDeliveryDisabled keeps its answer for the process: each case runs in a child.
QIV_CHILD_CASE(DeliveryWithoutConfigKey) {
    qivtest::ScratchRegistry scratch;
    BOOL first = IsDesktopDeliveryDisabled();
    // This check has to stand between the two calls, because the write that follows fills the
    // machine root.
    if (!RootIsEmpty(HKEY_CURRENT_USER) || !RootIsEmpty(HKEY_LOCAL_MACHINE)) return 90;
    // Switched on now: the answer read once stays.
    WriteDword(HKEY_LOCAL_MACHINE, kConfigKey, L"DisableDesktopDelivery", 1);
    BOOL second = IsDesktopDeliveryDisabled();
    return 10 + first * 2 + second;
}
QIV_CHILD_CASE(DeliveryStoredOne) {
    qivtest::ScratchRegistry scratch;
    WriteDword(HKEY_LOCAL_MACHINE, kConfigKey, L"DisableDesktopDelivery", 1);
    return 10 + IsDesktopDeliveryDisabled();
}
// A nonzero value other than 1 does not disable delivery, so the expected exit code is 10 and not
// 11.
QIV_CHILD_CASE(DeliveryStoredTwo) {
    qivtest::ScratchRegistry scratch;
    WriteDword(HKEY_LOCAL_MACHINE, kConfigKey, L"DisableDesktopDelivery", 2);
    return 10 + IsDesktopDeliveryDisabled();
}

TEST(DesktopDelivery, ReadOnceExactlyOneCounts) {
    struct Case { const char* child; DWORD exit; } cases[] = {
        {"DeliveryWithoutConfigKey", 10},   // false, and still false after the switch was set
        {"DeliveryStoredOne", 11},
        {"DeliveryStoredTwo", 10},
    };
    for (const Case& c : cases) {
        qivtest::ChildResult r = qivtest::RunChildCase(c.child);
        // The exit code means nothing if the child never ran, so a failed start ends the test
        // here.
        ASSERT_TRUE(r.started) << c.child;
        EXPECT_EQ(r.exitCode, c.exit) << c.child;
        // A child must also finish without showing a message box.
        EXPECT_TRUE(r.boxes.empty()) << c.child;
    }
}

TEST(ProductInfo, MachineDefaultsAreAnsweredAndNeverWritten) {
    qivtest::ScratchRegistry scratch;
    {
        CProductInfo info;
        EXPECT_STREQ((const wchar_t*)info.m_ProductVersion, L"11.0");
        EXPECT_STREQ((const wchar_t*)info.m_ProductName, L"Corvanta Tessarine 11.0");
        EXPECT_STREQ((const wchar_t*)info.m_SRO, L"");
    }
    // Emptiness is checked after the object is gone and before the SRO value is written, which
    // would fill the machine root.
    EXPECT_TRUE(RootIsEmpty(HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(RootIsEmpty(HKEY_CURRENT_USER));

    WriteText(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine", L"SRO", L"TQ11-PRO");
    // A new object is needed to see the stored text, since info was read and destroyed before the
    // value existed.
    CProductInfo stored;
    EXPECT_STREQ((const wchar_t*)stored.m_SRO, L"TQ11-PRO");
}

TEST(Directories, UserFoldersAreWrittenMachineFoldersAreNot) {
    qivtest::ScratchRegistry scratch;
    const wchar_t* dirKey = L"Software\\Corvanta\\Tessarine\\Directories";
    // Only this folder is stored beforehand. It shows that machine folders are read from HKLM,
    // although their defaults are not written there.
    WriteText(HKEY_LOCAL_MACHINE, dirKey, L"Inso", L"C:\\Viewer");
    {
        CDirectories dirs;
        EXPECT_STREQ((const wchar_t*)dirs.m_DefaultDeskop, L"");
        EXPECT_STREQ((const wchar_t*)dirs.m_QivUtilities, L"");
        EXPECT_STREQ((const wchar_t*)dirs.m_Inso, L"C:\\Viewer");
    }
    DWORD type = 0;
    // The starting text differs from the expected empty one, so the comparison below passes only
    // if ReadRaw really replaced it.
    std::wstring text = L"junk";
    ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, dirKey, L"DefaultDeskop", &type, &text, nullptr));
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_EQ(text, L"");
    // An empty answer looks the same whether it was stored or missing, so the raw value is looked
    // up. Both roots are checked, because a machine default must not end up below the user's root
    // either.
    EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, dirKey, L"QivUtilities", nullptr, nullptr, nullptr));
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, dirKey, L"QivUtilities", nullptr, nullptr, nullptr));
}

TEST(ConfigSettings, RootsFollowEachSwitch) {
    qivtest::ScratchRegistry scratch;
    // EnableLZW is stored and EnableFPX is left missing. Both read as TRUE, so the answers alone
    // do not tell a stored value from a default; the raw lookup of EnableFPX at the end shows that
    // its default was not written.
    WriteDword(HKEY_LOCAL_MACHINE, kConfigKey, L"EnableLZW", 1);
    {
        CConfigSettings config;
        EXPECT_EQ((BOOL)config.m_EnableLZW, TRUE);
        EXPECT_EQ((BOOL)config.m_EnableFPX, TRUE);
        EXPECT_EQ((int)config.m_Language, 1033);        // per user: written
        EXPECT_EQ((int)config.m_Ravur, 473);            // machine: not written
        EXPECT_STREQ((const wchar_t*)config.m_AppResourceDLL, L"AppRes.dll");
    }
    DWORD number = 0;
    // Language and Ravur are members of one object and share a key path, yet only the per-user one
    // leaves its default behind. The root is therefore chosen for each member and not for the
    // whole object.
    ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, kConfigKey, L"Language", nullptr, nullptr, &number));
    EXPECT_EQ(number, 1033u);
    EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, kConfigKey, L"Ravur", nullptr, nullptr, nullptr));
    EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, kConfigKey, L"EnableFPX", nullptr, nullptr, nullptr));
}

} // namespace
