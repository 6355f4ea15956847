// Shortcuts, the HTML program and the shell namespace, driven on real files of the test prefix.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <gtest/gtest.h>
#include "QivTest.h"
#include "Gen2Util.h"
#include "ShellHelpers.h"

using namespace gen2;

namespace {

using qivtest::ComScope;

// Exercises shortcut creation and resolving, shell name parsing, item list walking and the HTML
// program launch against real files. The fixture gives each test its own temporary folder, made
// before the body and deleted after it, while the COM scope lasts as long as the fixture object.
// Most tests build a small file tree, call the helper and compare its result code and out
// parameters, including what is left in them on failure. Where the real shell cannot be made to
// give a chosen answer, a fake folder object or a hand-laid byte list stands in for it.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qivtest::TempDir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { qivtest::DeleteTree(dir_); }
    ComScope com_;
    std::wstring dir_;
};

// Reads the description straight through the shell's own link object, so the check does not depend
// on the helpers under test. The buffer starts zeroed, so a failure at any step comes back as an
// empty string. The link must be loaded through IPersistFile before GetDescription has anything to
// return.
std::wstring LinkDescription(const std::wstring& lnk) {
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    wchar_t desc[MAX_PATH] = {0};
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&link))) {
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file))) {
            if (SUCCEEDED(file->Load(lnk.c_str(), STGM_READ))) link->GetDescription(desc, MAX_PATH);
            file->Release();
        }
        link->Release();
    }
    return desc;
}

// A folder whose only answer is one display name of a chosen kind.
class FakeFolder : public IShellFolder {
public:
    // The test fills this in before the call, and GetDisplayNameOf hands out a copy of it.
    STRRET ret{};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** p) override { *p = nullptr; return E_NOINTERFACE; }
    // The reference counts are constant because the object lives on the test's stack. Release must
    // never delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, PIDLIST_RELATIVE*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET* out) override {
        *out = ret;
        // A wide name is allocated afresh on each call, since the receiver of STRRET_WSTR owns the
        // string and frees it with the task allocator. The 16 bytes hold the ten that "wide" and
        // its terminator need.
        if (ret.uType == STRRET_WSTR) {
            out->pOleStr = (LPWSTR)CoTaskMemAlloc(16);
            lstrcpyW(out->pOleStr, L"wide");
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override { return E_NOTIMPL; }
};

} // namespace

TEST_F(ShellTest, ShortcutIsMadeWithItsDescriptionAndResolved) {
    std::wstring target = dir_ + L"\\Report.pdf";
    ASSERT_TRUE(WriteText(target, "%PDF"));
    std::wstring lnk = dir_ + L"\\report.lnk";
    ASSERT_EQ(CreateShellLink(target.c_str(), lnk.c_str()), S_OK);
    EXPECT_TRUE(Exists(lnk));
    // The description is the target's file name without folder or extension.
    EXPECT_EQ(LinkDescription(lnk), L"Report");
    EXPECT_EQ(ResolveShellLink(lnk.c_str(), FALSE), target);

    std::wstring folder = dir_ + L"\\Docs";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    std::wstring flnk = dir_ + L"\\docs.lnk";
    ASSERT_EQ(CreateShellLink(folder.c_str(), flnk.c_str()), S_OK);
    // The flag decides whether a folder may be the answer: with FALSE a link to a folder resolves
    // to an empty string, with TRUE to the folder's path.
    EXPECT_EQ(ResolveShellLink(flnk.c_str(), FALSE), L"");
    EXPECT_EQ(ResolveShellLink(flnk.c_str(), TRUE), folder);

    EXPECT_EQ(ResolveShellLink((dir_ + L"\\missing.lnk").c_str(), TRUE), L"");
    EXPECT_EQ(ResolveShellLink(nullptr, TRUE), L"");
    EXPECT_NE(CreateShellLink(nullptr, lnk.c_str()), S_OK);
    // The link cannot be saved because its folder does not exist, and the helper has to report
    // that.
    EXPECT_NE(CreateShellLink(target.c_str(), (dir_ + L"\\no\\such\\x.lnk").c_str()), S_OK);
}

TEST_F(ShellTest, ParentFolderOfADriveRootIsTheComputerFolder) {
    IShellFolder* folder = nullptr;
    LPITEMIDLIST item = nullptr;
    ASSERT_EQ(GetParentFolderAndItem(L"C:\\", &folder, &item, nullptr), S_OK);
    ASSERT_TRUE(folder && item);
    // The item after the first must be the terminator, whose size is 0.
    EXPECT_EQ(NextItemId(item)->mkid.cb, 0);  // a one-item copy
    std::wstring parsing;
    EXPECT_EQ(GetStrRetText(folder, item, SHGDN_FORPARSING, parsing), S_OK);
    EXPECT_EQ(lstrcmpiW(parsing.c_str(), L"C:\\"), 0);
    // The caller owns both results. They are released here because the same variables receive the
    // next pair.
    folder->Release();
    CoTaskMemFree(item);

    // A file's parent is its folder; the item is the file.
    std::wstring file = dir_ + L"\\f.txt";
    ASSERT_TRUE(WriteText(file, "f"));
    ASSERT_EQ(GetParentFolderAndItem(file.c_str(), &folder, &item, nullptr), S_OK);
    EXPECT_EQ(GetStrRetText(folder, item, SHGDN_FORPARSING, parsing), S_OK);
    EXPECT_EQ(lstrcmpiW(parsing.c_str(), file.c_str()), 0);
    folder->Release();
    CoTaskMemFree(item);

    // Both pointers start as non-null junk, so the null checks below prove that a failed call
    // clears its out parameters.
    folder = (IShellFolder*)1;
    item = (LPITEMIDLIST)1;
    EXPECT_NE(GetParentFolderAndItem((dir_ + L"\\missing\\x").c_str(), &folder, &item, nullptr), S_OK);
    EXPECT_EQ(folder, nullptr);
    EXPECT_EQ(item, nullptr);
    LPITEMIDLIST list = (LPITEMIDLIST)1;
    EXPECT_NE(ParseShellPath((dir_ + L"\\missing").c_str(), &list), S_OK);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ShellTest, DisplayNamesOfEveryReturnKind) {
    // One item of 12 bytes, size field included: "name" starts at offset 4 and the terminator
    // stands at offset 12. Offset 4 therefore yields "name", while offset 12 is the first byte
    // past the item and must be refused, although the array still has readable zeros there.
    BYTE itemBytes[16] = {12, 0, 'x', 'x', 'n', 'a', 'm', 'e', 0, 0, 0, 0, 0, 0, 0, 0};
    LPCITEMIDLIST item = (LPCITEMIDLIST)itemBytes;
    struct Case { UINT kind; UINT offset; HRESULT hr; const wchar_t* text; };
    const Case cases[] = {
        {STRRET_WSTR, 0, S_OK, L"wide"},
        {STRRET_OFFSET, 4, S_OK, L"name"},
        {STRRET_OFFSET, 12, E_FAIL, L""},     // outside the item
        {STRRET_CSTR, 0, S_OK, L"in return"},
        {7, 0, E_FAIL, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        FakeFolder f;
        f.ret.uType = c.kind;
        if (c.kind == STRRET_OFFSET) f.ret.uOffset = c.offset;
        if (c.kind == STRRET_CSTR) lstrcpyA(f.ret.cStr, "in return");
        // The old text shows that a failed call empties the output instead of leaving it alone.
        std::wstring out = L"old";
        EXPECT_EQ(GetStrRetText(&f, item, 0, out), c.hr);
        EXPECT_EQ(out, c.text);
    }
}

TEST_F(ShellTest, ItemListsAreWalkedAndCopied) {
    // Two items and a terminator. Each size counts its own two bytes, so the first item spans
    // offsets 0 to 3, the second 4 to 8, and the zero size sits at 9.
    BYTE list[] = {4, 0, 'a', 'b', 5, 0, 'c', 'd', 'e', 0, 0};
    LPCITEMIDLIST l = (LPCITEMIDLIST)list;
    EXPECT_EQ((const BYTE*)NextItemId(l), list + 4);
    EXPECT_EQ((const BYTE*)NextItemId(NextItemId(l)), list + 9);
    // Stepping on from the terminator gives null, not an address past the list.
    EXPECT_EQ(NextItemId(NextItemId(NextItemId(l))), nullptr);
    LPITEMIDLIST copy = CopyFirstItemId(l, nullptr);
    ASSERT_NE(copy, nullptr);
    // The copy is the four bytes of the first item plus a two-byte terminator. The literal is
    // split because "\x00ab" would be read as one long hex escape.
    EXPECT_EQ(memcmp(copy, "\x04\x00" "ab\x00\x00", 6), 0);
    CoTaskMemFree(copy);
    // A list that starts with its terminator has no first item to copy.
    EXPECT_EQ(CopyFirstItemId((LPCITEMIDLIST)(list + 9), nullptr), nullptr);
}

TEST_F(ShellTest, FolderItemsSpecialFoldersAndChildren) {
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_EQ(IsShellFolderItem(windows), 1);
    // The extension must not decide the answer: the file pack.ZIP is no folder, the directory
    // dir.zip is one.
    std::wstring zip = dir_ + L"\\pack.ZIP", txt = dir_ + L"\\t.txt", zipFolder = dir_ + L"\\dir.zip";
    ASSERT_TRUE(WriteText(zip, "PK"));
    ASSERT_TRUE(WriteText(txt, "t"));
    ASSERT_TRUE(CreateDirectoryW(zipFolder.c_str(), nullptr));
    EXPECT_EQ(IsShellFolderItem(zip.c_str()), 0);
    EXPECT_EQ(IsShellFolderItem(txt.c_str()), 0);
    EXPECT_EQ(IsShellFolderItem(zipFolder.c_str()), 1);
    EXPECT_EQ(IsShellFolderItem((dir_ + L"\\missing").c_str()), 0);

    std::wstring path;
    EXPECT_EQ(GetSpecialFolderPath(nullptr, CSIDL_WINDOWS, path), S_OK);
    EXPECT_EQ(lstrcmpiW(path.c_str(), windows), 0);
    // The computer folder is virtual and has no file system path. The path found just before must
    // be cleared.
    EXPECT_EQ(GetSpecialFolderPath(nullptr, CSIDL_DRIVES, path), E_FAIL);
    EXPECT_EQ(path, L"");

    std::wstring name;
    EXPECT_EQ(GetShellDisplayName(txt.c_str(), name), S_OK);
    // Only the first letter is compared, since the shell may show or hide the extension depending
    // on the user's settings.
    EXPECT_EQ(name.substr(0, 1), L"t");

    // Children of the test folder, found by their parsing names; files are not matched.
    IShellFolder* parent = nullptr;
    LPITEMIDLIST item = nullptr;
    ASSERT_EQ(GetParentFolderAndItem(dir_.c_str(), &parent, &item, nullptr), S_OK);
    IShellFolder* folder = nullptr;
    // The item is relative to its parent, so the test folder can be bound only through that
    // parent, which is released afterwards.
    ASSERT_EQ(parent->BindToObject(item, nullptr, IID_IShellFolder, (void**)&folder), S_OK);
    parent->Release();
    CoTaskMemFree(item);
    LPITEMIDLIST child = nullptr;
    ASSERT_EQ(FindChildItem(folder, zipFolder.c_str(), &child), S_OK);
    std::wstring parsing;
    GetStrRetText(folder, child, SHGDN_FORPARSING, parsing);
    EXPECT_EQ(parsing, zipFolder);
    CoTaskMemFree(child);
    EXPECT_NE(FindChildItem(folder, txt.c_str(), &child), S_OK);
    EXPECT_EQ(child, nullptr);
    IShellFolder* sub = nullptr;
    EXPECT_EQ(BindToChildFolder(folder, zipFolder.c_str(), &sub), S_OK);
    if (sub) sub->Release();
    EXPECT_NE(BindToChildFolder(folder, (dir_ + L"\\none").c_str(), &sub), S_OK);
    folder->Release();

    qivtest::MessageBoxCatcher boxes;
    EXPECT_NE(InvokeShellVerb(nullptr, (dir_ + L"\\missing").c_str(), L"open", nullptr), S_OK);
}

// The program registered for ".htm" is looked up in a private classes root that names the
// echo program; what it receives shows how the parameters crossed the command line.
TEST_F(ShellTest, HtmlProgramGetsTheParametersAsOneArgumentAndNoTempFileStays) {
    HKEY classes = nullptr;
    // The process id in the key name keeps runs that overlap from sharing a classes root.
    std::wstring classesPath = L"Software\\QivTestScratch\\Classes-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, classesPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes, nullptr), ERROR_SUCCESS);
    std::wstring echo = qivtest::ExeDir() + L"\\gen2_htmlecho.exe";
    ASSERT_TRUE(Exists(echo));
    std::wstring command = L"\"" + echo + L"\" \"%1\"";
    // The lookup goes in two steps: the default value of ".htm" names a class, and that class's
    // open command holds the program.
    RegSetValueW(classes, L".htm", REG_SZ, L"QivTestPage", 0);
    RegSetValueW(classes, L"QivTestPage\\shell\\open\\command", REG_SZ, command.c_str(), 0);
    std::wstring out = dir_ + L"\\echo.txt";
    // The started program inherits the environment, so the variable must be set before the launch.
    SetEnvironmentVariableW(L"QIV_HTMLECHO_OUT", out.c_str());

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Lists the names starting with "tq" in the temporary folder. Equal lists before and after the
    // calls mean that no such file was left behind.
    auto tqFiles = [&]() {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((std::wstring(temp) + L"tq*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do names.push_back(fd.cFileName); while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        return names;
    };
    std::vector<std::wstring> before = tqFiles();

    // From here on this process sees the private key as HKEY_CLASSES_ROOT. No assertion stands
    // between this line and the undoing below, so a failed check cannot leave the redirection in
    // place.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, classes), ERROR_SUCCESS);
    // The inner quotes, the spaces and the ampersand could split the argument, and the trailing
    // backslash could escape a closing quote.
    const wchar_t* hostile = L"C:\\my page.htm\" & del x \"y\\";
    int started = OpenWithHtmlProgram(hostile);
    int emptyStarted = OpenWithHtmlProgram(L"");
    // The registration goes while the redirection still holds, so the next call finds no program
    // for ".htm" and must return 0.
    SHDeleteKeyW(classes, L".htm");
    SHDeleteKeyW(classes, L"QivTestPage");
    int unregistered = OpenWithHtmlProgram(L"page.htm");
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegCloseKey(classes);
    SHDeleteKeyW(HKEY_CURRENT_USER, classesPath.c_str());
    SetEnvironmentVariableW(L"QIV_HTMLECHO_OUT", nullptr);

    EXPECT_EQ(started, 1);
    EXPECT_EQ(emptyStarted, 0);
    EXPECT_EQ(unregistered, 0);
    EXPECT_EQ(tqFiles(), before);
    if (started) {
        // The program runs on its own after the launch, so its file is polled for up to 600 × 50
        // ms, that is 30 seconds.
        for (int i = 0; i < 600 && !Exists(out); ++i) Sleep(50);
        std::vector<BYTE> got = ReadBytes(out);
        EXPECT_EQ(std::string(got.begin(), got.end()), qivtest::WideToUtf8(hostile) + "\n");
    }
}
