// The product's folders, made on demand below an application-data folder that each test points
// at a scratch place (the shell reads it from the redirected user's "User Shell Folders").
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>
#include <shlobj.h>
#include <string>
#include <vector>
#include "QivTest.h"
#include "QivFolders.h"

using namespace qivtest;

namespace {

// Points the shell's per-user and common folders at a new scratch tree, calls the folder
// functions, and compares both the paths they answer and what then exists on disk. The
// ProductFolders fixture sets this up before each of its tests, derives the expected product and
// Temp paths from the scratch AppData folder, and deletes the tree afterwards. The
// FolderOperations tests need no redirection and work in a temporary folder of their own. Known
// file contents show whether a file was kept, moved or replaced.
const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// A failed ASSERT leaves only this function, not the calling SetUp, which goes on with the next
// value.
void SetShellFolder(HKEY root, const wchar_t* value, const std::wstring& path) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(root, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: a path of 10 characters is stored as 22
    // bytes.
    RegSetValueExW(k, value, 0, REG_EXPAND_SZ, (const BYTE*)path.c_str(), DWORD((path.size() + 1) * 2));
    RegCloseKey(k);
}

bool IsDir(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first check a missing path would
    // pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteFileText(const std::wstring& path, const char* text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot write " << WideToUtf8(path);
    DWORD w;
    WriteFile(h, text, (DWORD)strlen(text), &w, nullptr);
    CloseHandle(h);
}
// Answers at most the first 256 bytes, enough for the short texts used here. "<missing>" keeps an
// absent file apart from an empty one.
std::string ReadFileText(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buf[256];
    DWORD r = 0;
    ReadFile(h, buf, sizeof buf, &r, nullptr);
    CloseHandle(h);
    return std::string(buf, r);
}

class ProductFolders : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = TempDir();
        ASSERT_FALSE(base_.empty());
        appData_ = base_ + L"\\AppData";
        common_ = base_ + L"\\Common";
        cache_ = base_ + L"\\Cache";
        // Only the three base folders are made here. The product levels below them are left for
        // the tested functions to create.
        for (auto* d : {&appData_, &common_, &cache_}) ASSERT_TRUE(CreateDirectoryW(d->c_str(), nullptr));
        SetShellFolder(HKEY_CURRENT_USER, L"AppData", appData_);
        SetShellFolder(HKEY_CURRENT_USER, L"Cache", cache_);
        SetShellFolder(HKEY_LOCAL_MACHINE, L"Common AppData", common_);
        product_ = appData_ + L"\\Corvanta\\Tessarine\\11";
        temp_ = product_ + L"\\Temp";
    }
    void TearDown() override { DeleteTree(base_); }

    // As a member it is built before SetUp writes the registry values and destroyed only after
    // TearDown, so it spans all registry use of a test.
    ScratchRegistry scratch_;
    std::wstring base_, appData_, common_, cache_, product_, temp_;
};

TEST_F(ProductFolders, EveryLevelIsMadeOnDemandAndAgainAfterRemoval) {
    // If the first level were already there, the checks below could not show that it was made on
    // demand.
    ASSERT_FALSE(Exists(appData_ + L"\\Corvanta"));
    wchar_t buf[MAX_PATH];
    ASSERT_TRUE(Utils_GetTempPath(buf));
    EXPECT_STREQ(buf, temp_.c_str());
    EXPECT_TRUE(IsDir(temp_));

    ASSERT_TRUE(GetProductAppDataFolder(buf));
    EXPECT_STREQ(buf, product_.c_str());

    // Removed between calls: the next call makes it again.
    ASSERT_TRUE(DeleteTree(appData_ + L"\\Corvanta"));
    ASSERT_TRUE(Utils_GetTempPath(buf));
    EXPECT_TRUE(IsDir(temp_));

    ASSERT_TRUE(Utils_GetTasksPath(buf));
    EXPECT_STREQ(buf, (product_ + L"\\Tasks").c_str());
    EXPECT_TRUE(IsDir(buf));

    ASSERT_TRUE(Utils_GetPrintListPath(buf));
    EXPECT_STREQ(buf, (temp_ + L"\\dudevari.lst").c_str());
}

TEST_F(ProductFolders, AFileInPlaceOfAFolderFailsTheQuery) {
    ASSERT_TRUE(CreateDirectoryW((appData_ + L"\\Corvanta").c_str(), nullptr));
    // A file blocks the second level. The functions must answer failure and leave it as it is, not
    // replace it with a folder.
    WriteFileText(appData_ + L"\\Corvanta\\Tessarine", "not a folder");
    wchar_t buf[MAX_PATH];
    EXPECT_FALSE(Utils_GetTempPath(buf));
    EXPECT_FALSE(GetProductAppDataFolder(buf));
    EXPECT_EQ(ReadFileText(appData_ + L"\\Corvanta\\Tessarine"), "not a folder");
}

TEST_F(ProductFolders, ShortAndLongFormsAnswerOnlyWhenTheyFit) {
    wchar_t longForm[MAX_PATH];
    ASSERT_TRUE(Utils_GetLongTempPath(longForm, MAX_PATH));
    wchar_t expect[MAX_PATH];
    // GetLongPathNameW works only on paths that exist. The call above has just made the Temp
    // folder, so this order is needed.
    ASSERT_TRUE(GetLongPathNameW(temp_.c_str(), expect, MAX_PATH));
    EXPECT_STREQ(longForm, expect);

    wchar_t shortForm[MAX_PATH];
    ASSERT_TRUE(Utils_GetShortTempPath(shortForm, MAX_PATH));
    wchar_t again[MAX_PATH];
    // The short name is chosen by the file system and cannot be predicted, so it is turned back
    // into the long form and compared there.
    ASSERT_TRUE(GetLongPathNameW(shortForm, again, MAX_PATH));
    EXPECT_STREQ(again, expect);

    // These lengths leave out the terminator, so the smallest size that succeeds is the length
    // plus one.
    DWORD shortLen = (DWORD)wcslen(shortForm), longLen = (DWORD)wcslen(longForm);
    struct Case { const char* what; BOOL (WINAPI* fn)(wchar_t*, DWORD); DWORD size; BOOL ok; };
    const Case cases[] = {
        {"short, exact room", Utils_GetShortTempPath, shortLen + 1, TRUE},
        {"short, no room for the terminator", Utils_GetShortTempPath, shortLen, FALSE},
        {"short, size 1", Utils_GetShortTempPath, 1, FALSE},
        {"short, size 0", Utils_GetShortTempPath, 0, FALSE},
        {"long, exact room", Utils_GetLongTempPath, longLen + 1, TRUE},
        {"long, no room for the terminator", Utils_GetLongTempPath, longLen, FALSE},
    };
    for (const Case& c : cases) {
        // The buffer is 8 characters longer than the size passed in. That tail must keep its
        // filler whether the call succeeds or fails.
        std::vector<wchar_t> b(c.size + 8, L'#');
        EXPECT_EQ(c.fn(b.data(), c.size), c.ok) << c.what;
        for (DWORD i = c.size; i < b.size(); ++i) ASSERT_EQ(b[i], L'#') << c.what << ": written past the size";
    }
    EXPECT_FALSE(Utils_GetShortTempPath(nullptr, MAX_PATH));
}

TEST_F(ProductFolders, CommonFolderSpoolPathAndVirtualizedTemp) {
    wchar_t buf[MAX_PATH];
    ASSERT_TRUE(Utils_GetCommonAppDataPath(buf));
    EXPECT_STREQ(buf, (common_ + L"\\Corvanta\\Tessarine\\11").c_str());

    // The buffer is also an input: empty text asks for the default spool folder, while a path
    // already in it is answered unchanged.
    buf[0] = 0;
    ASSERT_TRUE(Utils_GetSpoolPath(buf));
    EXPECT_STREQ(buf, (common_ + L"\\Corvanta\\Tessarine\\11\\PtdSpool\\").c_str());
    EXPECT_TRUE(IsDir(buf));

    wcscpy(buf, L"D:\\given\\");
    ASSERT_TRUE(Utils_GetSpoolPath(buf));
    EXPECT_STREQ(buf, L"D:\\given\\");

    // Answers the long form of a place that exists; a missing one answers 0.
    std::wstring rest = temp_.substr(3);   // without "C:\"
    // The drive letter becomes a folder level of its own: "C:\\x\\Temp" is looked for under
    // "Virtualized\\C\\x\\Temp" in the cache folder.
    std::wstring virt = cache_ + L"\\Virtualized\\" + temp_.substr(0, 1) + L"\\" + rest;
    EXPECT_FALSE(Utils_GetVirtualizedTempPath(buf, MAX_PATH));
    // This makes the missing levels in between too, and answers an error code, so success is 0 and
    // not TRUE.
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, virt.c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(Utils_GetVirtualizedTempPath(buf, MAX_PATH));
    EXPECT_EQ(lstrcmpiW(buf, virt.c_str()), 0) << WideToUtf8(buf);
    EXPECT_FALSE(Utils_GetVirtualizedTempPath(buf, (DWORD)virt.size()));
}

TEST_F(ProductFolders, TempFilesAreAlwaysNewFiles) {
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    ASSERT_TRUE(Utils_MakeTempFile(L"qiv", 0, folder, path));
    EXPECT_STREQ(folder, temp_.c_str());
    EXPECT_TRUE(Exists(path));
    // The extra character takes in the backslash, so a file in a neighbour such as "Temp2" would
    // not pass.
    EXPECT_EQ(std::wstring(path).compare(0, temp_.size() + 1, temp_ + L"\\"), 0);

    // With a number: the file is made under that number's name...
    ASSERT_TRUE(Utils_MakeTempFile(L"qiv", 0x2A, folder, path));
    std::wstring first = path;
    EXPECT_EQ(lstrcmpiW(first.c_str(), (temp_ + L"\\qiv2A.tmp").c_str()), 0) << WideToUtf8(first);
    EXPECT_TRUE(Exists(first));
    WriteFileText(first, "keep me");

    // ...and a second request for the same number never answers the existing file.
    ASSERT_TRUE(Utils_MakeTempFile(L"qiv", 0x2A, folder, path));
    EXPECT_NE(lstrcmpiW(path, first.c_str()), 0);
    EXPECT_TRUE(Exists(path));
    // Opening with no sharing succeeds only if the helper has closed its own handle. A size of 0
    // shows that this is a new file and not the one holding "keep me".
    HANDLE h = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);
    EXPECT_EQ(ReadFileText(first), "keep me");

    EXPECT_FALSE(Utils_MakeTempFile(L"qiv", 0, nullptr, path));
    EXPECT_FALSE(Utils_MakeTempFile(L"qiv", 0, folder, nullptr));
}

TEST(FolderOperations, MoveFileDeletesTheSourceOnlyAfterACopy) {
    std::wstring d = TempDir();
    std::wstring src = d + L"\\a.txt", dst = d + L"\\b.txt";
    WriteFileText(src, "payload");

    ASSERT_TRUE(Utils_MoveFile(src.c_str(), dst.c_str()));
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(ReadFileText(dst), "payload");

    // The copy fails (no such folder, or onto itself): the source stays.
    EXPECT_FALSE(Utils_MoveFile(dst.c_str(), (d + L"\\missing\\c.txt").c_str()));
    EXPECT_EQ(ReadFileText(dst), "payload");
    EXPECT_FALSE(Utils_MoveFile(dst.c_str(), dst.c_str()));
    EXPECT_EQ(ReadFileText(dst), "payload");
    EXPECT_FALSE(Utils_MoveFile(nullptr, dst.c_str()));
    DeleteTree(d);
}

// A junction at `link` pointing at `target`; false where the file system cannot make one.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    // Backup semantics are required to open a folder, and the reparse flag opens the folder itself
    // instead of following a link.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The substitute name must be an NT path, hence the prefix, and so the target has to be a full
    // path.
    std::wstring sub = L"\\??\\" + target;
    // Eight bytes of header, eight for the name offsets and lengths, then both names with their
    // terminators. For "C:\\out" the names have 10 and 6 characters: 16 + 18 * 2 = 52 bytes.
    std::vector<BYTE> buf(8 + 8 + (sub.size() + 1 + target.size() + 1) * 2);
    auto w16 = [&](size_t off, WORD v) { memcpy(&buf[off], &v, 2); };
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&buf[0], &tag, 4);
    // The length leaves out the 8-byte header, 44 in that example. The substitute name then takes
    // 20 bytes at offset 0 and the print name 12 bytes at offset 22, both counted from byte 16.
    w16(4, WORD(buf.size() - 8));
    w16(8, 0);                                   // substitute name offset
    w16(10, WORD(sub.size() * 2));               // substitute name length
    w16(12, WORD((sub.size() + 1) * 2));         // print name offset
    w16(14, WORD(target.size() * 2));            // print name length
    memcpy(&buf[16], sub.c_str(), (sub.size() + 1) * 2);
    memcpy(&buf[16 + (sub.size() + 1) * 2], target.c_str(), (target.size() + 1) * 2);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), (DWORD)buf.size(), nullptr, 0, &got, nullptr);
    CloseHandle(h);
    // The attribute is read back, so a call that reports success without leaving a real link still
    // counts as a failure.
    DWORD a = GetFileAttributesW(link.c_str());
    return ok && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(FolderOperations, EmptyFolderClearsTheTreeButKeepsTheFolder) {
    std::wstring d = TempDir();
    std::wstring f = d + L"\\victim";
    ASSERT_TRUE(CreateDirectoryW(f.c_str(), nullptr));
    WriteFileText(f + L"\\one.txt", "1");
    ASSERT_TRUE(CreateDirectoryW((f + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((f + L"\\sub\\deeper").c_str(), nullptr));
    WriteFileText(f + L"\\sub\\deeper\\two.txt", "2");
    ASSERT_TRUE(CreateDirectoryW((f + L"\\empty").c_str(), nullptr));

    // This path ends in a backslash and the one in the junction test does not, so both forms are
    // covered.
    ASSERT_TRUE(Utils_EmptyFolder((f + L"\\").c_str()));
    EXPECT_TRUE(IsDir(f));
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((f + L"\\*").c_str(), &fd);
    std::vector<std::wstring> left;
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // Even an emptied folder lists "." and "..", so they are not counted as left over.
            if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) left.push_back(fd.cFileName);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " entries left, first " << WideToUtf8(left[0]);

    EXPECT_FALSE(Utils_EmptyFolder((d + L"\\nothing").c_str()));
    EXPECT_FALSE(Utils_EmptyFolder((f + L"\\..\\victim\\none.txt").c_str()));
    EXPECT_FALSE(Utils_EmptyFolder(nullptr));
    DeleteTree(d);
}

TEST(FolderOperations, EmptyFolderNeverEntersAJunction) {
    std::wstring d = TempDir();
    std::wstring outside = d + L"\\outside", f = d + L"\\victim";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(f.c_str(), nullptr));
    WriteFileText(outside + L"\\precious.txt", "keep");
    if (!MakeJunction(f + L"\\link", outside)) {
        // GTEST_SKIP leaves the test at once, so the scratch folder has to be deleted first.
        DeleteTree(d);
        GTEST_SKIP() << "junctions cannot be made here";
    }
    // Shows that the link really leads outside. Otherwise the file would survive for the wrong
    // reason.
    ASSERT_EQ(ReadFileText(f + L"\\link\\precious.txt"), "keep");
    ASSERT_TRUE(Utils_EmptyFolder(f.c_str()));
    EXPECT_EQ(ReadFileText(outside + L"\\precious.txt"), "keep");
    // The link itself must go, as an entry of the emptied folder, while the file it led to stays.
    EXPECT_FALSE(Exists(f + L"\\link"));
    DeleteTree(d);
}

} // namespace
