// Per-link settings as a link reaches them through the service table, with the host's real INI
// file beside the (scratch) registry.
#include "LeafHost.h"
#include <aclapi.h>
#include <functional>

using namespace leaftest;
using namespace qiv;

namespace {

// The type is named at each call through S<...> beside the service id, so the two have to be kept
// matched by hand. The uint32_t pointer carries the caller's room in characters. The string
// service puts the text's length there, while the path service leaves the room as it was.
typedef uint32_t(QIV_CDECL* PathFn)(const wchar_t*, wchar_t*, uint32_t*);
typedef uint32_t(QIV_CDECL* GetStrFn)(const wchar_t*, const wchar_t*, const wchar_t*, wchar_t*, uint32_t*);
typedef uint32_t(QIV_CDECL* GetIntFn)(const wchar_t*, const wchar_t*, int, int*);
typedef uint32_t(QIV_CDECL* SetStrFn)(const wchar_t*, const wchar_t*, const wchar_t*);
typedef uint32_t(QIV_CDECL* SetIntFn)(const wchar_t*, const wchar_t*, int);
typedef uint32_t(QIV_CDECL* DeleteFn)(const wchar_t*, const wchar_t*);
typedef const wchar_t*(QIV_CDECL* GetBaseFn)();
typedef uint32_t(QIV_CDECL* SetBaseFn)(const wchar_t*);

// Written out here rather than asked from the service, so a changed default base makes these tests
// fail instead of moving along with it.
const std::wstring kBase = L"Software\\Corvanta\\Tessarine\\LinkSettings";

// The helpers go to the registry and the INI file directly, without the services. That is how a
// test can tell which of the two stores answered and where a value ended up.
class Settings : public LeafHost {
protected:
    // Key(L"Fax", L"Jd") gives the default base followed by \Fax\Jd. It does not follow a base set
    // through LS_SetLinkSettingsBase, so the test that replaces the base spells out its key.
    std::wstring Key(const std::wstring& link, const std::wstring& variant = L"Default")
    {
        return kBase + L"\\" + link + L"\\" + variant;
    }
    // The section is the link's name and the key is the value's name, the same pair the services
    // take.
    void Ini(const wchar_t* section, const wchar_t* key, const wchar_t* value)
    {
        WritePrivateProfileStringW(section, key, value, folders.iniFile.c_str());
    }
    std::wstring IniGet(const wchar_t* section, const wchar_t* key)
    {
        wchar_t buf[256];
        GetPrivateProfileStringW(section, key, L"<none>", buf, 256, folders.iniFile.c_str());
        return buf;
    }
    // Each string read in these tests goes through here, so the length answered and the room are
    // checked every time, also for defaults and cut texts.
    uint32_t GetString(const wchar_t* link, const wchar_t* value, const wchar_t* def, std::wstring& out,
                       uint32_t room = 256)
    {
        // The service is told of `room` characters only, and the eight places behind them keep
        // their '#' unless it writes too far. With a room of 6 the buffer has 14 places, and 6 to
        // 12 are looked at.
        std::vector<wchar_t> buf(room + 8, L'#');
        uint32_t size = room;
        uint32_t r = S<GetStrFn>(LS_GetLinkSettingString)(link, value, def, buf.data(), &size);
        out = buf.data();
        // The length leaves out the terminator: the text "abc" must answer 3, whatever the room
        // was.
        EXPECT_EQ(size, out.size()) << "the size answered is the text's length in characters";
        for (size_t i = room; i < buf.size() - 1; ++i)
            EXPECT_EQ(buf[i], L'#') << "written past the room at " << i;
        return r;
    }
    bool Stored(const std::wstring& key, const wchar_t* name, DWORD& type, std::vector<BYTE>& data)
    {
        return GetValue(HKEY_CURRENT_USER, key, name, type, data);
    }
    // A missing value and one of another type give different texts, so a failed comparison prints
    // which of the two was found.
    std::wstring StoredText(const std::wstring& key, const wchar_t* name)
    {
        DWORD type = 0;
        std::vector<BYTE> data;
        if (!Stored(key, name, type, data))
            return L"<none>";
        if (type != REG_SZ)
            return L"<type " + std::to_wstring(type) + L">";
        // The data counts bytes and includes the terminator: "abc" is stored as 8 bytes, 8 / 2 - 1
        // = 3 characters. The value must therefore have been stored with its terminator.
        return std::wstring(reinterpret_cast<const wchar_t*>(data.data()), data.size() / 2 - 1);
    }
};

// Gives the key an access list that lets everyone read it (and change that list again) but not
// write it.
void MakeReadOnly(const std::wstring& key, bool readOnly)
{
    HKEY k;
    // The key is created when it is missing, so a link can be locked before it has any setting.
    // Only the rights to read and change the access list are asked for. The read-only list still
    // grants both, which lets the later call with false open the key again.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, READ_CONTROL | WRITE_DAC, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    EXPLICIT_ACCESSW ea = {};
    // KEY_READ holds neither the right to set values nor the one to create subkeys, so writes are
    // refused. WRITE_DAC keeps the way back open, and DELETE lets the key be removed while it is
    // locked.
    ea.grfAccessPermissions = readOnly ? (KEY_READ | WRITE_DAC | DELETE) : KEY_ALL_ACCESS;
    ea.grfAccessMode = SET_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    ea.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    // No old list is passed in, so the new one consists of this single entry and nothing granted
    // earlier survives in it.
    ASSERT_EQ(SetEntriesInAclW(1, &ea, nullptr, &acl), ERROR_SUCCESS);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    // The descriptor only points to the list, and the list has to live until this call is done.
    // The frees come after it: LocalFree for the list, FreeSid for the SID.
    EXPECT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
    LocalFree(acl);
    FreeSid(everyone);
    RegCloseKey(k);
}

} // namespace

TEST_F(Settings, TheHostsVariantChoosesTheSubkeyAndThePathMustFit)
{
    struct Case {
        int variant;
        // Variants 4 and 2 have subkeys of their own. The other numbers tried, a negative one
        // among them, fall back to Default.
        const wchar_t* subkey;
    } cases[] = {{4, L"Jd"}, {2, L"Kq"}, {0, L"Default"}, {3, L"Default"}, {-1, L"Default"}};
    for (const Case& c : cases) {
        Host().variant = c.variant;
        wchar_t buf[256];
        uint32_t size = 256;
        ASSERT_EQ(S<PathFn>(LS_GetLinkSettingsPath)(L"Fax", buf, &size), 1u) << c.variant;
        EXPECT_EQ(std::wstring(buf), Key(L"Fax", c.subkey));
        // Unlike the string read, the path service does not answer a length: 256 goes in and 256
        // is still there.
        EXPECT_EQ(size, 256u);
    }
    // The text and its terminator must fit the size.
    Host().variant = 4;
    std::wstring want = Key(L"Fax", L"Jd");
    wchar_t buf[256];
    // The length without the terminator is one too small and is refused; one character more is
    // enough. Too little room is answered with 0 and no message box, whereas a size of 0 counts as
    // a bad argument and gives 4001.
    uint32_t size = static_cast<uint32_t>(want.size());
    EXPECT_EQ(S<PathFn>(LS_GetLinkSettingsPath)(L"Fax", buf, &size), 0u);
    size = static_cast<uint32_t>(want.size() + 1);
    EXPECT_EQ(S<PathFn>(LS_GetLinkSettingsPath)(L"Fax", buf, &size), 1u);
    EXPECT_EQ(boxes.Count(), 0u);

    // A link's values go to the variant's key.
    ASSERT_EQ(S<SetIntFn>(LS_SetLinkSettingInt)(L"Fax", L"Pages", 12), 1u);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(Stored(Key(L"Fax", L"Jd"), L"Pages", type, data));
    EXPECT_EQ(type, DWORD(REG_DWORD));
}

TEST_F(Settings, AStringOnlyTheIniFileHoldsIsMovedOnce)
{
    Ini(L"Fax", L"Cover", L"abc");
    std::wstring text;
    // The registry has no such value yet, so the read falls back to the INI file. It then stores
    // the text in the registry and removes the INI key, which the next two checks look at.
    ASSERT_EQ(GetString(L"Fax", L"Cover", L"dflt", text), 1u);
    EXPECT_EQ(text, L"abc");
    EXPECT_EQ(StoredText(Key(L"Fax"), L"Cover"), L"abc");
    EXPECT_EQ(IniGet(L"Fax", L"Cover"), L"<none>");

    // The next read comes from the registry; the INI file is no longer asked.
    Ini(L"Fax", L"Cover", L"xyz");
    ASSERT_EQ(GetString(L"Fax", L"Cover", L"dflt", text), 1u);
    EXPECT_EQ(text, L"abc");
    EXPECT_EQ(IniGet(L"Fax", L"Cover"), L"xyz");
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Settings, AnIniTextOfMoreThanFourCharactersCountsAsAbsent)
{
    Ini(L"Fax", L"Long", L"0123456789");
    std::wstring text;
    // The ten characters are not cut to fit. The caller gets the default, the INI key stays as it
    // is and nothing is moved to the registry.
    ASSERT_EQ(GetString(L"Fax", L"Long", L"dflt", text), 1u);
    EXPECT_EQ(text, L"dflt");
    EXPECT_EQ(IniGet(L"Fax", L"Long"), L"0123456789");
    EXPECT_EQ(StoredText(Key(L"Fax"), L"Long"), L"<none>");
    // A null default is allowed and answers an empty text with success.
    ASSERT_EQ(GetString(L"Fax", L"Missing", nullptr, text), 1u);
    EXPECT_EQ(text, L"");
    // A default longer than the room is cut to it.
    ASSERT_EQ(GetString(L"Fax", L"Missing", L"a longer default", text, 6), 1u);
    EXPECT_EQ(text, L"a lon");
}

TEST_F(Settings, NumbersMoveLikeTextsAndZeroIsANumber)
{
    // A stored 0 must not be mistaken for "not found", which would answer the default 7. The start
    // value -5 shows up if the result is never written.
    Ini(L"Fax", L"Count", L"0");
    Ini(L"Fax", L"Copies", L"42");
    int result = -5;
    ASSERT_EQ(S<GetIntFn>(LS_GetLinkSettingInt)(L"Fax", L"Count", 7, &result), 1u);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(S<GetIntFn>(LS_GetLinkSettingInt)(L"Fax", L"Copies", 7, &result), 1u);
    EXPECT_EQ(result, 42);
    for (const wchar_t* name : {L"Count", L"Copies"}) {
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(Stored(Key(L"Fax"), name, type, data));
        // The INI file held digits as text, but the move stores them as a number, the type that
        // later reads of a number insist on.
        EXPECT_EQ(type, DWORD(REG_DWORD));
        EXPECT_EQ(IniGet(L"Fax", name), L"<none>");
    }
    ASSERT_EQ(S<GetIntFn>(LS_GetLinkSettingInt)(L"Fax", L"Absent", 7, &result), 1u);
    EXPECT_EQ(result, 7);
    DWORD type = 0;
    std::vector<BYTE> data;
    // As nothing is stored, a later call with another default gets that other default.
    EXPECT_FALSE(Stored(Key(L"Fax"), L"Absent", type, data)) << "a default is not written";
}

// The registry refuses the write: the value is answered, but the INI file keeps it, and the
// setting services answer failure.
TEST_F(Settings, AFailedRegistryWriteLeavesTheIniKeyInPlace)
{
    // The key is locked while it is still empty, so both reads find nothing in the registry and
    // have to try the move from the INI file.
    MakeReadOnly(Key(L"Fax"), true);
    Ini(L"Fax", L"Cover", L"abc");
    Ini(L"Fax", L"Count", L"5");
    std::wstring text;
    ASSERT_EQ(GetString(L"Fax", L"Cover", L"dflt", text), 1u);
    EXPECT_EQ(text, L"abc");
    // The INI key may go only after the registry has taken the value. Were it removed regardless,
    // the refused write would lose the setting.
    EXPECT_EQ(IniGet(L"Fax", L"Cover"), L"abc");
    int result = 0;
    ASSERT_EQ(S<GetIntFn>(LS_GetLinkSettingInt)(L"Fax", L"Count", 7, &result), 1u);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(IniGet(L"Fax", L"Count"), L"5");
    EXPECT_EQ(S<SetStrFn>(LS_SetLinkSettingString)(L"Fax", L"Cover", L"new"), 0u);
    EXPECT_EQ(S<SetIntFn>(LS_SetLinkSettingInt)(L"Fax", L"Count", 1), 0u);
    // The key can be written again from here on. The check after it shows that neither the read
    // nor the refused set stored a Cover value.
    MakeReadOnly(Key(L"Fax"), false);
    EXPECT_EQ(StoredText(Key(L"Fax"), L"Cover"), L"<none>");
}

TEST_F(Settings, StoredValuesAreTakenOnlyWithTheirTypeAndNeverPastTheRoom)
{
    std::wstring key = Key(L"Fax");
    SetString(HKEY_CURRENT_USER, key, L"Count", L"hello world, a text under a number's name");
    // Sixteen bytes, and the text under Count, are far more than an int holds. Reading them
    // without a look at type and size would run over the result.
    BYTE blob[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SetValue(HKEY_CURRENT_USER, key, L"Blob", REG_BINARY, blob, sizeof blob);
    DWORD number = 99;
    SetValue(HKEY_CURRENT_USER, key, L"Number", REG_DWORD, &number, sizeof number);
    SetString(HKEY_CURRENT_USER, key, L"Cover", std::wstring(100, L'c'));
    // Six bytes are the three characters alone, so the service has to add the terminator itself
    // before it answers "abc".
    SetValue(HKEY_CURRENT_USER, key, L"Bare", REG_SZ, L"abc", 6);   // no terminator stored

    for (const wchar_t* name : {L"Count", L"Blob"}) {
        // The second element is a guard right behind the int the service may write. It must keep
        // its pattern while the first becomes the default 7.
        int result[2] = {0, 0x5A5A5A5A};
        ASSERT_EQ(S<GetIntFn>(LS_GetLinkSettingInt)(L"Fax", name, 7, result), 1u);
        EXPECT_EQ(result[0], 7) << qivtest::WideToUtf8(name);
        EXPECT_EQ(result[1], 0x5A5A5A5A) << qivtest::WideToUtf8(name);
    }
    std::wstring text;
    ASSERT_EQ(GetString(L"Fax", L"Number", L"dflt", text), 1u);
    EXPECT_EQ(text, L"dflt") << "a number is no text";
    // The stored text has 100 characters. A room of 8 takes seven of them and the terminator, and
    // the read still succeeds.
    ASSERT_EQ(GetString(L"Fax", L"Cover", L"dflt", text, 8), 1u);
    EXPECT_EQ(text, std::wstring(7, L'c'));
    ASSERT_EQ(GetString(L"Fax", L"Bare", L"dflt", text), 1u);
    EXPECT_EQ(text, L"abc");
    int result = 0;
    ASSERT_EQ(S<GetIntFn>(LS_GetLinkSettingInt)(L"Fax", L"Number", 7, &result), 1u);
    EXPECT_EQ(result, 99);
}

TEST_F(Settings, DeletingWithoutAValueNameRemovesTheVariantKeyAndTheIniSection)
{
    ASSERT_EQ(S<SetStrFn>(LS_SetLinkSettingString)(L"Fax", L"Cover", L"abc"), 1u);
    ASSERT_EQ(S<SetIntFn>(LS_SetLinkSettingInt)(L"Fax", L"Count", 3), 1u);
    Ini(L"Fax", L"a", L"1");
    Ini(L"Fax", L"b", L"2");
    // A section of another link, there to show that the deletion of Fax stays within Fax.
    Ini(L"Other", L"c", L"3");

    // Cover is only in the registry and "a" only in the INI file. Both deletions answer 1, so a
    // value missing from one store is no failure.
    ASSERT_EQ(S<DeleteFn>(LS_DeleteLinkSetting)(L"Fax", L"Cover"), 1u);
    ASSERT_EQ(S<DeleteFn>(LS_DeleteLinkSetting)(L"Fax", L"a"), 1u);
    EXPECT_EQ(StoredText(Key(L"Fax"), L"Cover"), L"<none>");
    EXPECT_EQ(IniGet(L"Fax", L"a"), L"<none>");
    EXPECT_EQ(IniGet(L"Fax", L"b"), L"2");
    // Deleting single values leaves the variant's key alone; it still holds Count.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Key(L"Fax")));

    // A null value name means everything of the link: the variant's key with Count in it and the
    // whole Fax section, "b" included.
    ASSERT_EQ(S<DeleteFn>(LS_DeleteLinkSetting)(L"Fax", nullptr), 1u);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Key(L"Fax")));
    EXPECT_EQ(IniGet(L"Fax", L"b"), L"<none>");
    EXPECT_EQ(IniGet(L"Other", L"c"), L"3");
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Settings, TheBaseKeyCanBeReplacedAndRestored)
{
    EXPECT_EQ(std::wstring(S<GetBaseFn>(LS_GetLinkSettingsBase)()), kBase);
    ASSERT_EQ(S<SetBaseFn>(LS_SetLinkSettingsBase)(L"Software\\QivOther"), 1u);
    EXPECT_EQ(std::wstring(S<GetBaseFn>(LS_GetLinkSettingsBase)()), L"Software\\QivOther");
    ASSERT_EQ(S<SetStrFn>(LS_SetLinkSettingString)(L"Fax", L"Cover", L"abc"), 1u);
    // Below the new base the layout is unchanged: link first, then variant.
    EXPECT_EQ(StoredText(L"Software\\QivOther\\Fax\\Default", L"Cover"), L"abc");

    // 2048 characters are one too many. The call is refused with one 4001 message, and the base
    // set before stays in force.
    std::wstring tooLong(2048, L'k');
    EXPECT_EQ(S<SetBaseFn>(LS_SetLinkSettingsBase)(tooLong.c_str()), 0u);
    EXPECT_EQ(BoxesWith(4001), 1u);
    EXPECT_EQ(std::wstring(S<GetBaseFn>(LS_GetLinkSettingsBase)()), L"Software\\QivOther");

    // A base that leaves no room for the key path is kept, but no setting can be reached.
    boxes.Clear();
    // 2047 characters are the most that is accepted. Adding \Fax\Default makes the key path 2059
    // long, so the set fails, this time without a message box.
    std::wstring longest(2047, L'k');
    ASSERT_EQ(S<SetBaseFn>(LS_SetLinkSettingsBase)(longest.c_str()), 1u);
    EXPECT_EQ(S<SetStrFn>(LS_SetLinkSettingString)(L"Fax", L"Cover", L"abc"), 0u);
    EXPECT_EQ(boxes.Count(), 0u);

    // Null brings the default base back; it is not a bad argument here.
    ASSERT_EQ(S<SetBaseFn>(LS_SetLinkSettingsBase)(nullptr), 1u);
    EXPECT_EQ(std::wstring(S<GetBaseFn>(LS_GetLinkSettingsBase)()), kBase);
}

TEST_F(Settings, BadArgumentsAreRefusedWith4001)
{
    wchar_t buf[64];
    uint32_t size = 64, zero = 0;
    int result = 0;
    // Each call is kept as a lambda with a label, so one loop can run and name them all. They
    // capture the locals above by reference.
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
        {"path, no name", [&] { return S<PathFn>(LS_GetLinkSettingsPath)(nullptr, buf, &size); }},
        {"path, empty name", [&] { return S<PathFn>(LS_GetLinkSettingsPath)(L"", buf, &size); }},
        {"path, no buffer", [&] { return S<PathFn>(LS_GetLinkSettingsPath)(L"Fax", nullptr, &size); }},
        {"path, no size", [&] { return S<PathFn>(LS_GetLinkSettingsPath)(L"Fax", buf, nullptr); }},
        {"path, size 0", [&] { return S<PathFn>(LS_GetLinkSettingsPath)(L"Fax", buf, &zero); }},
        {"string, no value", [&] { return S<GetStrFn>(LS_GetLinkSettingString)(L"Fax", nullptr, L"d", buf, &size); }},
        {"string, size 0", [&] { return S<GetStrFn>(LS_GetLinkSettingString)(L"Fax", L"v", L"d", buf, &zero); }},
        {"string, no buffer", [&] { return S<GetStrFn>(LS_GetLinkSettingString)(L"Fax", L"v", L"d", nullptr, &size); }},
        {"int, no result", [&] { return S<GetIntFn>(LS_GetLinkSettingInt)(L"Fax", L"v", 1, nullptr); }},
        {"int, empty value", [&] { return S<GetIntFn>(LS_GetLinkSettingInt)(L"Fax", L"", 1, &result); }},
        {"set string, no text", [&] { return S<SetStrFn>(LS_SetLinkSettingString)(L"Fax", L"v", nullptr); }},
        {"set int, no name", [&] { return S<SetIntFn>(LS_SetLinkSettingInt)(nullptr, L"v", 1); }},
        {"delete, no name", [&] { return S<DeleteFn>(LS_DeleteLinkSetting)(nullptr, L"v"); }},
        {"delete, empty name", [&] { return S<DeleteFn>(LS_DeleteLinkSetting)(L"", nullptr); }},
    };
    for (const auto& c : calls) {
        // Cleared before each call, so the one 4001 message counted belongs to this call alone.
        boxes.Clear();
        EXPECT_EQ(c.second(), 0u) << c.first;
        EXPECT_EQ(BoxesWith(4001), 1u) << c.first;
    }
    // No set in the list got as far as creating the link's key, so not even the base key came into
    // being.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBase)) << "a refused call changes nothing";
}
