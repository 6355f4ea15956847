// Tree copy and delete, existence and drive helpers on real folders of the test prefix.
#include <windows.h>
#include <winioctl.h>
#include <gtest/gtest.h>
#include "QivTest.h"
#include "Gen2Util.h"
#include "FileSystemHelpers.h"

using namespace gen2;

namespace {

// Makes the empty folder link a junction to target. False where the system cannot.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    std::wstring subst = L"\\??\\" + target, print = target;
    // The buffer has an 8-byte header, four 16-bit name fields and both names with terminators.
    // For the target C:\t the names have 8 and 4 characters, so it takes 16 + 14 * 2 = 44 bytes.
    std::vector<BYTE> buf(8 + 8 + (subst.size() + print.size() + 2) * 2);
    auto put16 = [&](size_t off, USHORT v) { memcpy(&buf[off], &v, 2); };
    ULONG tag = 0xA0000003;  // mount point
    memcpy(&buf[0], &tag, 4);
    // The data length leaves out the 8-byte header. Name offsets count from byte 16 and name
    // lengths leave out the terminators, so with C:\t the second name has offset 18 and length 8.
    put16(4, USHORT(buf.size() - 8));
    put16(8, 0);
    put16(10, USHORT(subst.size() * 2));
    put16(12, USHORT((subst.size() + 1) * 2));
    put16(14, USHORT(print.size() * 2));
    memcpy(&buf[16], subst.c_str(), (subst.size() + 1) * 2);
    memcpy(&buf[16 + (subst.size() + 1) * 2], print.c_str(), (print.size() + 1) * 2);
    // Backup semantics are required to open a folder at all, and the reparse flag opens the folder
    // itself instead of whatever it may point to.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) { RemoveDirectoryW(link.c_str()); return false; }
    DWORD done = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size()), nullptr, 0, &done, nullptr);
    CloseHandle(h);
    // The attribute is checked as well as the call's result, so a caller never takes a plain
    // folder for a junction. On failure the folder is removed again.
    DWORD attrs = GetFileAttributesW(link.c_str());
    if (!ok || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveDirectoryW(link.c_str());
        return false;
    }
    return true;
}

class FileSystemTest : public ::testing::Test {
protected:
    // Each test starts with a\x.txt, a\s\y.txt and an empty folder b under a temporary root. The
    // ASSERTs keep a test from running on a half-built tree.
    void SetUp() override {
        root_ = qivtest::TempDir();
        ASSERT_FALSE(root_.empty());
        src_ = root_ + L"\\a";
        ASSERT_TRUE(CreateDirectoryW(src_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((src_ + L"\\s").c_str(), nullptr));
        ASSERT_TRUE(WriteText(src_ + L"\\x.txt", "x"));
        ASSERT_TRUE(WriteText(src_ + L"\\s\\y.txt", "yy"));
        dst_ = root_ + L"\\b";
        ASSERT_TRUE(CreateDirectoryW(dst_.c_str(), nullptr));
    }
    void TearDown() override {
        // Remove links first so that the cleanup never walks through them.
        for (const std::wstring& j : junctions_) RemoveDirectoryW(j.c_str());
        qivtest::DeleteTree(root_);
    }
    std::wstring root_, src_, dst_;
    // Tests add a link right after making it, so it is unlinked even if a later assertion ends the
    // test. Removing one that is already gone merely fails, and that result is ignored.
    std::vector<std::wstring> junctions_;
};

} // namespace

TEST_F(FileSystemTest, CopyTreeCopiesFoldersAndFiles) {
    // The source folder itself is recreated under the target, and its trailing backslash must not
    // change that: the files land in b\a, not in b.
    EXPECT_EQ(CopyTree((src_ + L"\\").c_str(), dst_.c_str()), 0u);
    EXPECT_EQ(ReadBytes(dst_ + L"\\a\\x.txt"), std::vector<BYTE>({'x'}));
    EXPECT_EQ(ReadBytes(dst_ + L"\\a\\s\\y.txt"), std::vector<BYTE>({'y', 'y'}));

    // Again over the existing copy: files are replaced.
    ASSERT_TRUE(WriteText(src_ + L"\\x.txt", "new"));
    EXPECT_EQ(CopyTree(src_.c_str(), (dst_ + L"\\").c_str()), 0u);
    EXPECT_EQ(ReadBytes(dst_ + L"\\a\\x.txt").size(), 3u);

    // A single file goes into the folder under its own name.
    EXPECT_EQ(CopyTree((src_ + L"\\s\\y.txt").c_str(), dst_.c_str()), 0u);
    EXPECT_TRUE(Exists(dst_ + L"\\y.txt"));

    // A target folder that is missing is reported, not answered with 0.
    EXPECT_NE(CopyTree((src_ + L"\\x.txt").c_str(), (root_ + L"\\nowhere").c_str()), 0u);
}

TEST_F(FileSystemTest, CopyTreeOfMissingSourceAnswersZeroAndCreatesNothing) {
    // A result of 0 therefore does not prove that anything was copied; callers who care have to
    // check the source themselves.
    EXPECT_EQ(CopyTree((root_ + L"\\missing").c_str(), dst_.c_str()), 0u);
    EXPECT_FALSE(Exists(dst_ + L"\\missing"));
    EXPECT_EQ(CopyTree(nullptr, dst_.c_str()), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CopyTree(src_.c_str(), nullptr), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(FileSystemTest, CopyTreeRefusesItsOwnSubtree) {
    // The parent root_ is refused too, since the copy root_\a would be the source itself. The
    // other spellings differ in case, a trailing backslash or a dot component, so comparing raw
    // strings would miss them.
    const std::wstring targets[] = {src_, src_ + L"\\s", src_ + L"\\S\\", root_, root_ + L"\\.\\a\\s"};
    for (const std::wstring& t : targets) {
        SCOPED_TRACE(qivtest::WideToUtf8(t));
        EXPECT_EQ(CopyTree(src_.c_str(), t.c_str()), DWORD(ERROR_INVALID_PARAMETER));
    }
    // A source spelt with its short name is the same folder as its long name.
    std::wstring longSrc = root_ + L"\\long source folder";
    ASSERT_TRUE(CreateDirectoryW(longSrc.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((longSrc + L"\\sub").c_str(), nullptr));
    wchar_t shortSrc[MAX_PATH] = {0};
    // Volumes can have short names switched off. The call then returns the long path, and there is
    // no second spelling to test.
    if (GetShortPathNameW(longSrc.c_str(), shortSrc, MAX_PATH) && longSrc != shortSrc) {
        EXPECT_EQ(CopyTree(shortSrc, (longSrc + L"\\sub").c_str()), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(Exists(longSrc + L"\\sub\\" + (wcsrchr(shortSrc, L'\\') + 1)));
    }
    EXPECT_FALSE(Exists(src_ + L"\\a"));
    EXPECT_FALSE(Exists(src_ + L"\\s\\a"));
    // A sibling whose name merely starts with the source's is not inside it.
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\ab").c_str(), nullptr));
    EXPECT_EQ(CopyTree(src_.c_str(), (root_ + L"\\ab").c_str()), 0u);
    EXPECT_TRUE(Exists(root_ + L"\\ab\\a\\s\\y.txt"));
}

TEST_F(FileSystemTest, DeleteFolderTreeRemovesReadOnlyFilesAndNestedFolders) {
    // Windows refuses to delete a read-only file, so the attribute has to be cleared on the way,
    // in nested folders as well as at the top.
    ASSERT_TRUE(SetFileAttributesW((src_ + L"\\s\\y.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW((src_ + L"\\x.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(DeleteFolderTree(src_.c_str()), 1);
    EXPECT_FALSE(Exists(src_));
    EXPECT_EQ(DeleteFolderTree(src_.c_str()), 0);  // nothing there to remove
    EXPECT_EQ(DeleteFolderTree(nullptr), 0);
    EXPECT_EQ(DeleteFolderTree(L""), 0);
}

TEST_F(FileSystemTest, JunctionsInsideATreeAreNeverFollowed) {
    std::wstring outside = root_ + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(WriteText(outside + L"\\precious.txt", "keep"));
    std::wstring link = src_ + L"\\s\\link";
    if (!MakeJunction(link, outside)) GTEST_SKIP() << "this Wine cannot make junctions (FSCTL_SET_REPARSE_POINT)";
    junctions_.push_back(link);
    // Proves that the link really leads to the file. Otherwise a dead link would also pass the
    // check that nothing was copied through it.
    ASSERT_TRUE(Exists(link + L"\\precious.txt"));

    EXPECT_EQ(CopyTree(src_.c_str(), dst_.c_str()), 0u);
    EXPECT_TRUE(Exists(dst_ + L"\\a\\s\\y.txt"));
    // Only the content behind the link is checked; whether an empty folder named link appears in
    // the copy is left open.
    EXPECT_FALSE(Exists(dst_ + L"\\a\\s\\link\\precious.txt"));

    EXPECT_EQ(DeleteFolderTree(src_.c_str()), 1);
    EXPECT_FALSE(Exists(src_));
    EXPECT_TRUE(Exists(outside + L"\\precious.txt"));

    // A junction handed over as the folder itself: only the link goes.
    std::wstring link2 = root_ + L"\\link2";
    // The first junction worked, so a failure here is an error and no reason to skip.
    ASSERT_TRUE(MakeJunction(link2, outside));
    junctions_.push_back(link2);
    EXPECT_EQ(DeleteFolderTree(link2.c_str()), 1);
    EXPECT_FALSE(Exists(link2));
    EXPECT_TRUE(Exists(outside + L"\\precious.txt"));
}

TEST_F(FileSystemTest, PathExistsAndWritableLocations) {
    EXPECT_EQ(PathExists((src_ + L"\\x.txt").c_str()), 1);
    EXPECT_EQ(PathExists(src_.c_str()), 1);
    EXPECT_EQ(PathExists((src_ + L"\\nope.txt").c_str()), 0);
    // With a missing parent folder Windows reports a different error than for a missing file, and
    // both must count as not there.
    EXPECT_EQ(PathExists((src_ + L"\\nope\\deeper.txt").c_str()), 0);
    EXPECT_EQ(PathExists(nullptr), 0);
    EXPECT_EQ(PathExists((src_ + L"\\bad<name>").c_str()), 0);  // a name that cannot exist

    // 0 covers more than writable places: a missing folder and a null path give it too, so it is
    // no proof that a write will succeed.
    EXPECT_EQ(IsReadOnlyLocation(src_.c_str()), 0);
    EXPECT_EQ(IsReadOnlyLocation((src_ + L"\\").c_str()), 0);
    EXPECT_EQ(IsReadOnlyLocation((src_ + L"\\nope").c_str()), 0);
    EXPECT_EQ(IsReadOnlyLocation(nullptr), 0);
    EXPECT_EQ(IsReadOnlyLocation(L"C:\\"), 0);  // a root that holds entries: the first one is probed
}

TEST_F(FileSystemTest, EmptyWritableDriveRootIsProbedWithATestFile) {
    std::wstring empty = root_ + L"\\emptyroot";
    ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
    wchar_t letter = 0;
    for (wchar_t l = L'Q'; l <= L'Y' && !letter; ++l) {
        wchar_t drive[3] = {l, L':', 0};
        // Letters already in use are passed over, and so are those for which the mapping call
        // fails.
        if (GetDriveTypeW((std::wstring(drive) + L"\\").c_str()) != DRIVE_NO_ROOT_DIR || !DefineDosDeviceW(0, drive, empty.c_str()))
            continue;
        // Only a mapping through which files can be made is of use here.
        std::wstring probe = std::wstring(drive) + L"\\probe.tmp";
        HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            // The probe has to go again, or the root would no longer be empty when it is tested.
            DeleteFileW(probe.c_str());
            letter = l;
        } else {
            // The exact-match flag limits the removal to the mapping made here. If files cannot be
            // made through one letter, the search ends and the test is skipped.
            DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive, empty.c_str());
            break;
        }
    }
    if (!letter) GTEST_SKIP() << "no usable drive letter can be mapped to a folder here";
    wchar_t drive[3] = {letter, L':', 0};
    // EXPECT rather than ASSERT is used from here on, because leaving early would keep the drive
    // letter mapped after the test.
    EXPECT_EQ(IsReadOnlyLocation(drive), 0);
    // Looks through the real folder to see that the test file was cleaned up.
    EXPECT_FALSE(Exists(empty + L"\\Tolvar.abc"));
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive, empty.c_str());
}

TEST(FileSystemDrives, DriveTypesRemotenessFreeSpaceAndFileSystem) {
    // The answer has to follow from the leading double backslash, as these servers need not exist.
    // A server name without a share counts as remote too.
    EXPECT_EQ(GetPathDriveType(L"\\\\srv\\share\\dir\\f.txt"), UINT(DRIVE_REMOTE));
    EXPECT_EQ(GetPathDriveType(L"\\\\nosuchserver-qiv"), UINT(DRIVE_REMOTE));
    // This and the checks below assume that C: is a local fixed disk with some free space.
    EXPECT_EQ(GetPathDriveType(L"C:\\windows"), UINT(DRIVE_FIXED));
    EXPECT_TRUE(IsRemotePath(L"\\\\srv\\share"));
    EXPECT_FALSE(IsRemotePath(L"C:\\windows"));
    EXPECT_FALSE(IsRemotePath(nullptr));

    ULONGLONG freeBytes = 0;
    EXPECT_TRUE(GetFreeDiskSpace(L"C:\\", &freeBytes));
    EXPECT_GT(freeBytes, 0u);
    EXPECT_FALSE(GetFreeDiskSpace(L"C:\\", nullptr));
    EXPECT_FALSE(IsIfsVolume(L"C:\\windows"));
}
