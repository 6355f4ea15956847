// Object state in the registry, plain registry readers, joined value lists, the viewer folder,
// class identifiers and INI triples, on a scratch registry and real INI files.
#include <windows.h>
#include <ocidl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "QivTest.h"
#include "Gen2Util.h"
#include "RegComIniHelpers.h"

using namespace gen2;

namespace {

// A COM object whose state is a text, saved as its length and its bytes.
class StateObject : public IPersistStreamInit {
public:
    // Raw bytes, not a C string: Save and Load go by the length, so a zero byte inside would
    // survive the round trip.
    std::string state;
    // When set, Save reports a full medium, but only after the four length bytes have gone into
    // the stream. The caller is thus left with a stream that is not empty and a failure code.
    bool failSave = false;
    // When cleared, QueryInterface answers IUnknown alone, which makes this an object that cannot
    // be saved.
    bool withPersist = true;
    // Gives out the pointer without counting, since AddRef and Release keep no count. The out
    // pointer is cleared first, so an interface that is refused leaves null behind.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** p) override {
        *p = nullptr;
        if (iid == IID_IUnknown || (withPersist && (iid == IID_IPersistStreamInit || iid == IID_IPersist))) *p = this;
        return *p ? S_OK : E_NOINTERFACE;
    }
    // Fixed answers instead of a count: the tests keep these objects on the stack, so a release
    // must never delete one.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* c) override { *c = CLSID_NULL; return S_OK; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    // Reads the four length bytes, then that many bytes of text. The text goes into a local string
    // first and replaces the state only when all of it has arrived, so a failed load leaves the
    // object as it was. A length above 4096 is refused before memory is taken for it.
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM s) override {
        DWORD n = 0;
        ULONG got = 0;
        if (FAILED(s->Read(&n, 4, &got)) || got != 4 || n > 4096) return E_FAIL;
        std::string t(n, '\0');
        // Read may succeed and still deliver fewer bytes than asked, so the count is compared as
        // well. A length of 0 skips the read and gives an empty state.
        if (n && (FAILED(s->Read(&t[0], n, &got)) || got != n)) return E_FAIL;
        state = t;
        return S_OK;
    }
    // Writes what Load expects: the length as a DWORD, then the bytes without a terminator. The
    // length is written before failSave is looked at, so that a failing save has already left
    // something in the stream.
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM s, BOOL) override {
        DWORD n = DWORD(state.size());
        s->Write(&n, 4, nullptr);
        if (failSave) return STG_E_MEDIUMFULL;
        return s->Write(state.data(), n, nullptr);
    }
    // The exact size, not just an upper bound: the 15 characters of "zoom=150;page=3" give 19.
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override { size->QuadPart = 4 + state.size(); return S_OK; }
    HRESULT STDMETHODCALLTYPE InitNew() override { state.clear(); return S_OK; }
};

const wchar_t kStateKey[] = L"Tessarine\\State\\Viewer";

// Returns false when the key or the value is missing. With a null data pointer it only asks
// whether the value exists, and type may be null too.
bool ReadValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* type, std::vector<BYTE>* data) {
    HKEY k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // The first query has no buffer and only fetches the size; the second one fills a buffer of
    // that size.
    LONG st = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
    if (st == ERROR_SUCCESS && data) {
        data->resize(size);
        st = RegQueryValueExW(k, name, nullptr, type, data->data(), &size);
    }
    RegCloseKey(k);
    return st == ERROR_SUCCESS;
}

// Creates the key, with its parents, when it is missing. The function has to return void because
// ASSERT_EQ leaves it with a plain return; a failure here ends this helper, not the test that
// called it.
void SetValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, type, (const BYTE*)data, size);
    RegCloseKey(k);
}

// The size is in bytes and includes the terminator, two bytes for each character. L"7" is
// therefore stored as four bytes, 0x37, 0, 0, 0, which is what lets it pass for a DWORD in the
// reader test.
void SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    SetValue(root, path, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2));
}

// A private classes root for the length of a test.
class ScratchClasses {
public:
    // The process id in the path keeps test processes that run at the same time apart. From the
    // override on, whatever this process opens below HKEY_CLASSES_ROOT lands in the scratch key.
    ScratchClasses() {
        path_ = L"Software\\QivTestScratch\\Classes-gen2-" + std::to_wstring(GetCurrentProcessId());
        RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        RegOverridePredefKey(HKEY_CLASSES_ROOT, key_);
    }
    // The override is taken back first, while the handle it was set with is still open.
    // RegDeleteKeyW does not remove a key that has subkeys, so a test must delete the trees it
    // made before this runs.
    ~ScratchClasses() {
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegCloseKey(key_);
        RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());  // emptied by the test's own keys below
    }
    // The handle stays owned by this object; callers must not close it.
    HKEY key() const { return key_; }
private:
    std::wstring path_;
    HKEY key_ = nullptr;
};

// Deletes the subkeys first, because RegDeleteKeyW refuses a key that still has some. A key that
// cannot be opened, for instance because it does not exist, is passed over in silence.
void DeleteKeyTree(HKEY root, const std::wstring& path) {
    HKEY k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    wchar_t name[260];
    for (;;) {
        // RegEnumKeyExW overwrites the count with the length of the name found, so it is set again
        // for each call. The index stays 0 because deleting a subkey moves the next one to the
        // front.
        DWORD n = 260;
        if (RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        DeleteKeyTree(k, name);
    }
    // Closed before the deletion, since a deleted key lingers until its last handle is closed.
    RegCloseKey(k);
    RegDeleteKeyW(root, path.c_str());
}

} // namespace

TEST(ObjectState, SavedStateLoadsIntoAnotherObject) {
    qivtest::ScratchRegistry scratch;
    CoInitialize(nullptr);
    StateObject a, b;
    a.state = "zoom=150;page=3";
    ASSERT_EQ(SaveObjectState(&a, kStateKey), 1);

    std::wstring stored = std::wstring(L"Software\\Corvanta\\") + kStateKey;
    DWORD type = 0;
    std::vector<BYTE> size, bytes;
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, stored, L"PropertiesSize", &type, &size));
    EXPECT_EQ(type, DWORD(REG_DWORD));
    ASSERT_EQ(size.size(), 4u);
    // The recorded size counts the whole stream: 4 length bytes plus 15 characters, 19 in all.
    EXPECT_EQ(*(DWORD*)size.data(), 4 + a.state.size());
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, stored, L"Properties", &type, &bytes));
    EXPECT_EQ(type, DWORD(REG_BINARY));
    ASSERT_EQ(bytes.size(), 4 + a.state.size());
    // Skips the length that StateObject::Save puts in front of the text.
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.end()), a.state);

    ASSERT_EQ(LoadObjectState(&b, kStateKey), 1);
    EXPECT_EQ(b.state, a.state);

    // A shorter state replaces a longer one completely.
    a.state = "z";
    // Object b still holds the longer text of the first load, so the comparison below passes only
    // if this save and the next load both took effect.
    ASSERT_EQ(SaveObjectState(&a, kStateKey), 1);
    ASSERT_EQ(LoadObjectState(&b, kStateKey), 1);
    EXPECT_EQ(b.state, "z");
    CoUninitialize();
}

TEST(ObjectState, FailuresStoreAndLoadNothing) {
    qivtest::ScratchRegistry scratch;
    CoInitialize(nullptr);
    std::wstring stored = std::wstring(L"Software\\Corvanta\\") + kStateKey;
    StateObject plain, failing, target;
    plain.withPersist = false;
    failing.state = "never";
    failing.failSave = true;
    EXPECT_EQ(SaveObjectState(nullptr, kStateKey), 0);
    EXPECT_EQ(SaveObjectState(&target, nullptr), 0);
    EXPECT_EQ(SaveObjectState(&target, L""), 0);
    EXPECT_EQ(SaveObjectState(&plain, kStateKey), 0);
    EXPECT_EQ(SaveObjectState(&failing, kStateKey), 0);
    // The failing object had put four bytes into the stream before it reported the error. That no
    // value exists shows that such a partial stream does not reach the registry.
    EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, stored, L"Properties", nullptr, nullptr));

    // Nothing stored: the size is created as 0 and nothing loads.
    target.state = "kept";
    EXPECT_EQ(LoadObjectState(&target, kStateKey), 0);
    std::vector<BYTE> size;
    // The failed load has a side effect: it leaves the size value behind, although the object is
    // not touched.
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, stored, L"PropertiesSize", nullptr, &size));
    EXPECT_EQ(*(DWORD*)size.data(), 0u);
    EXPECT_EQ(target.state, "kept");
    EXPECT_EQ(LoadObjectState(nullptr, kStateKey), 0);

    // A recorded size larger than the stored bytes: only the stored bytes reach the object.
    DWORD big = 1 << 30;
    SetValue(HKEY_CURRENT_USER, stored, L"PropertiesSize", REG_DWORD, &big, 4);
    // Laid out as StateObject::Save writes it: length 2, low byte first, then the two characters.
    // The size recorded above claims 1,073,741,824 bytes where only these six exist.
    BYTE state[] = {2, 0, 0, 0, 'o', 'k'};
    SetValue(HKEY_CURRENT_USER, stored, L"Properties", REG_BINARY, state, sizeof state);
    EXPECT_EQ(LoadObjectState(&target, kStateKey), 1);
    EXPECT_EQ(target.state, "ok");
    CoUninitialize();
}

TEST(RegistryReaders, NumbersAndTextsWithDefaults) {
    qivtest::ScratchRegistry scratch;
    const std::wstring k = L"Software\\QivReaders";
    SetText(HKEY_CURRENT_USER, k, L"seven", L"7");
    DWORD n = 42;
    SetValue(HKEY_CURRENT_USER, k, L"num", REG_DWORD, &n, 4);
    BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SetValue(HKEY_CURRENT_USER, k, L"eight", REG_BINARY, eight, 8);
    // Shorter than a DWORD: the bytes fill the low end and the rest counts as 0, so the result is
    // 9 + 1 * 256 = 265, or 0x109.
    BYTE two[2] = {9, 1};
    SetValue(HKEY_CURRENT_USER, k, L"two", REG_BINARY, two, 2);
    SetText(HKEY_CURRENT_USER, k, L"text", L"C:\\Viewer");
    // Too long for the text reader, which then answers the default rather than the first part of
    // the text.
    SetText(HKEY_CURRENT_USER, k, L"long", std::wstring(300, L'l'));

    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, k.c_str(), L"seven", 1), 55u);  // the bytes '7', 0, 0, 0
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, k.c_str(), L"num", 1), 42u);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, k.c_str(), L"eight", 1), 1u);    // does not fit four bytes
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, k.c_str(), L"two", 1), 0x109u);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, k.c_str(), L"missing", 3), 3u);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, L"Software\\NoSuchKeyQiv", L"num", 4), 4u);
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, k.c_str(), L"text", L"d"), L"C:\\Viewer");
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, k.c_str(), L"long", L"d"), L"d");
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, k.c_str(), L"missing", L"d"), L"d");
    // A null default is allowed and comes back as an empty string.
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, k.c_str(), L"missing", nullptr), L"");
}

TEST(RegistryLists, JoinedValuesScannerHelpFilesAndViewerFolder) {
    qivtest::ScratchRegistry scratch;
    const std::wstring m = L"Software\\Corvanta\\";
    SetText(HKEY_LOCAL_MACHINE, m + L"Tessarine\\Two", L"first", L"a");
    // This text already ends in a semicolon, and the joined result shows that no second one is
    // added: "a;b;", not "a;b;;".
    SetText(HKEY_LOCAL_MACHINE, m + L"Tessarine\\Two", L"second", L"b;");
    SetText(HKEY_LOCAL_MACHINE, m + L"Tessarine\\One", L"only", L"a");
    DWORD n = 1;
    SetValue(HKEY_LOCAL_MACHINE, m + L"Tessarine\\One", L"number", REG_DWORD, &n, 4);
    SetValue(HKEY_LOCAL_MACHINE, m + L"Tessarine\\Empty", L"n", REG_DWORD, &n, 4);

    struct Case { const wchar_t* key; const wchar_t* def; BOOL append; std::wstring out; };
    // Each text found is closed with a semicolon, and values of other types, such as "number", are
    // skipped. The default stands in when no text was found; with append set it also follows the
    // texts that were, without a semicolon of its own: "a;x". A null default adds nothing.
    const Case cases[] = {
        {L"Tessarine\\Two", L"x", FALSE, L"a;b;"},
        {L"Tessarine\\Empty", L"x", FALSE, L"x"},
        {L"Tessarine\\Missing", L"x", FALSE, L"x"},
        {L"Tessarine\\One", L"x", TRUE, L"a;x"},
        {L"Tessarine\\One", L"x", FALSE, L"a;"},
        {L"Tessarine\\One", nullptr, TRUE, L"a;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinRegValueStrings(c.key, c.def, c.append), c.out) << qivtest::WideToUtf8(c.key);
    // The machine key is read, never written.
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, m + L"Tessarine\\Missing", L"", nullptr, nullptr));

    SetText(HKEY_LOCAL_MACHINE, m + L"Tessarine\\ScannerHelpFiles", L"one", L"C:\\help\\scan.hlp");
    SetValue(HKEY_LOCAL_MACHINE, m + L"Tessarine\\ScannerHelpFiles", L"num", REG_DWORD, &n, 4);
    SetText(HKEY_LOCAL_MACHINE, m + L"Tessarine\\ScannerHelpFiles", L"two", L"D:\\twain.chm");
    CStringList files;
    // An entry from before the call; the count of 2 below shows that the list is emptied first and
    // that the number value is left out.
    files.AddTail(L"old");
    GetScannerHelpFiles(files);
    ASSERT_EQ(files.GetCount(), 2u);
    std::vector<std::wstring> got(files.begin(), files.end());
    // Sorted so that the check does not depend on the order in which the registry lists the
    // values.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, std::vector<std::wstring>({L"C:\\help\\scan.hlp", L"D:\\twain.chm"}));

    const std::wstring dirs = m + L"Tessarine\\Directories";
    wchar_t buf[64];
    EXPECT_EQ(GetViewerFolder(), L"");
    SetText(HKEY_LOCAL_MACHINE, dirs, L"QivUtilities", L"C:\\Util\\");
    // An empty Inso value counts as not set, so the folder is built from QivUtilities with "Inso"
    // added. The backslash between them comes out single whether or not QivUtilities ends in one.
    SetText(HKEY_LOCAL_MACHINE, dirs, L"Inso", L"");
    EXPECT_EQ(GetViewerFolder(), L"C:\\Util\\Inso");
    SetText(HKEY_LOCAL_MACHINE, dirs, L"QivUtilities", L"C:\\Util");
    EXPECT_EQ(GetViewerFolder(), L"C:\\Util\\Inso");
    // A text in Inso wins over QivUtilities and loses its trailing backslash.
    SetText(HKEY_LOCAL_MACHINE, dirs, L"Inso", L"D:\\Viewer\\");
    EXPECT_EQ(GetViewerFolder(), L"D:\\Viewer");
    EXPECT_TRUE(CopyViewerFolder(buf, 64));
    EXPECT_STREQ(buf, L"D:\\Viewer");
    EXPECT_FALSE(CopyViewerFolder(buf, 9));  // needs 10 with the terminator
    // On failure the buffer is emptied instead of holding a shortened path, which might name
    // another folder.
    EXPECT_STREQ(buf, L"");
    EXPECT_TRUE(CopyViewerFolder(buf, 10));
}

TEST(ClassIds, TextProductPoolAndServerFiles) {
    const GUID g = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
    std::wstring text = FormatGuid(g);
    EXPECT_EQ(text, L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // 32 hexadecimal digits, 4 hyphens and 2 braces, without the terminator.
    EXPECT_EQ(text.size(), 38u);

    qivtest::ScratchRegistry scratch;
    // Declared after the scratch registry and so destroyed before it.
    ScratchClasses classes;
    EXPECT_EQ(ReadProductPoolEntry(), 0u);  // no product code
    SetText(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine", L"SRO", L"TQ11");
    EXPECT_EQ(GetProductCode(), L"TQ11");
    EXPECT_EQ(ReadProductPoolEntry(), 0u);  // no pool entry
    DWORD five = 5;
    // The product code read from SRO is the name of the value looked up here, so both must be
    // present before a number other than 0 comes back.
    SetValue(classes.key(), L"DEDareVidezo.Control\\Product Pool", L"TQ11", REG_DWORD, &five, 4);
    EXPECT_EQ(ReadProductPoolEntry(), 5u);

    std::wstring exe = qivtest::ExeDir() + L"\\tqutil_helpers_tests.exe";
    const std::wstring clsid = L"CLSID\\" + text;
    EXPECT_EQ(IsComServerPresent(g), 0);
    SetText(classes.key(), clsid + L"\\InprocServer32", L"", exe);
    EXPECT_EQ(IsComServerPresent(g), 1);
    // InprocServer32 still names an existing file, yet the answer turns to 0: once LocalServer32
    // is there, it alone decides.
    SetText(classes.key(), clsid + L"\\LocalServer32", L"", L"\"" + exe + L"\" /automation");  // taken as a plain path
    EXPECT_EQ(IsComServerPresent(g), 0);
    SetText(classes.key(), clsid + L"\\LocalServer32", L"", exe);
    EXPECT_EQ(IsComServerPresent(g), 1);
    SetText(classes.key(), clsid + L"\\LocalServer32", L"", exe + L".missing");
    EXPECT_EQ(IsComServerPresent(g), 0);
    // Both trees must go before the destructor of classes runs, since it can only delete a key
    // without subkeys.
    DeleteKeyTree(classes.key(), L"CLSID");
    DeleteKeyTree(classes.key(), L"DEDareVidezo.Control");
}

TEST(IniTriples, WrittenAndReadBackNeverIntoWinIni) {
    std::wstring dir = qivtest::TempDir();
    std::wstring ini = dir + L"\\positions.ini";
    // Start values that no case expects, so that the check below proves the defaults were really
    // written: -1 for both coordinates and 0 for the third number.
    POINT p = {7, 7};
    LONG third = 7;
    ReadIniTriple(ini.c_str(), L"doc", &p, &third);
    EXPECT_EQ(p.x, -1); EXPECT_EQ(p.y, -1); EXPECT_EQ(third, 0);

    ASSERT_TRUE(WriteIniTriple(ini.c_str(), L"doc", 10, -20, 30, TRUE));
    ReadIniTriple(ini.c_str(), L"doc", &p, &third);
    EXPECT_EQ(p.x, 10); EXPECT_EQ(p.y, -20); EXPECT_EQ(third, 30);
    ReadIniTriple(ini.c_str(), L"doc", nullptr, &third);
    EXPECT_EQ(third, 30);

    // Written by hand with a blank after the comma and only two numbers: the blank does no harm,
    // and the missing third number reads as 0 without spoiling the other two.
    WritePrivateProfileStringW(L"Files", L"pair", L"10, 20", ini.c_str());
    ReadIniTriple(ini.c_str(), L"pair", &p, &third);
    EXPECT_EQ(p.x, 10); EXPECT_EQ(p.y, 20); EXPECT_EQ(third, 0);

    // In the Windows profile functions a null file name means WIN.INI, and GetProfileStringW reads
    // that very file. An empty probe shows that neither refused call got through to it.
    const wchar_t key[] = L"QivGen2NullIniProbe";
    EXPECT_FALSE(WriteIniTriple(nullptr, key, 1, 2, 3, FALSE));
    EXPECT_FALSE(WriteIniTriple(nullptr, key, 1, 2, 3, TRUE));
    EXPECT_FALSE(WriteIniTriple(ini.c_str(), nullptr, 1, 2, 3, FALSE));  // would empty the section
    wchar_t probe[32] = {0};
    GetProfileStringW(L"Files", key, L"", probe, 32);
    EXPECT_STREQ(probe, L"");
    ReadIniTriple(ini.c_str(), L"doc", &p, &third);
    EXPECT_EQ(third, 30);  // the section is intact

    // The name grows as the folder gets shorter, so the path always has 275 characters: 1 for the
    // backslash, 270 for folder and name together, 4 for the extension.
    std::wstring longIni = dir + L"\\" + std::wstring(270 - dir.size(), L'i') + L".ini";
    EXPECT_FALSE(WriteIniTriple(longIni.c_str(), L"doc", 1, 2, 3, TRUE));
    ReadIniTriple(longIni.c_str(), L"doc", &p, &third);
    EXPECT_EQ(p.x, -1);
    // A path of 260 characters that names a short one ("x\..\" steps through an existing folder)
    // is refused with the check flag and written without it.
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\x").c_str(), nullptr));
    // Each step adds 5 characters and leads back to the same folder. The loop ends at 240 to 244
    // characters, which leaves 16 to 12 letters for the name; with ".ini" the total is exactly
    // 260, one too many for a MAX_PATH buffer that must also hold the terminator.
    std::wstring steps = dir + L"\\";
    while (steps.size() < MAX_PATH - 20) steps += L"x\\..\\";
    const std::wstring name = std::wstring(MAX_PATH - 4 - steps.size(), L'k') + L".ini";
    ASSERT_EQ((steps + name).size(), size_t(MAX_PATH));
    EXPECT_FALSE(WriteIniTriple((steps + name).c_str(), L"doc", 1, 2, 3, TRUE));
    // Looks for the file by its short path, which names the same place as the long one.
    EXPECT_EQ(GetFileAttributesW((dir + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(WriteIniTriple((steps + name).c_str(), L"doc", 1, 2, 3, FALSE));
    EXPECT_NE(GetFileAttributesW((dir + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
    qivtest::DeleteTree(dir);
}
