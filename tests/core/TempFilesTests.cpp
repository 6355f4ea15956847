// Temporary-file names as the host (no link item current) gets them through the service table.
#include "LeafHost.h"
#include <cwchar>

using namespace leaftest;
using namespace qiv;

namespace {

// Calls the temporary-file services through the host's service table and checks the name returned,
// the message boxes shown and what is left in the temporary folder. Make returns a pointer into
// the library's buffer, so a test must use or copy a name before it calls again. The expected
// numbers depend on call order: each test counts on 2 being the first number tried, and each name
// handed out moves the count on.
typedef const wchar_t*(QIV_CDECL* CreateTempFn)(const wchar_t*, uint32_t);
typedef const wchar_t*(QIV_CDECL* KeptFn)();

class TempFiles : public LeafHost {
protected:
    const wchar_t* Make(const wchar_t* ext, uint32_t keep = 0) { return S<CreateTempFn>(LS_CreateTempFile)(ext, keep); }
    // The number is padded to four digits: 2 with ".TMP" gives "~qiv0002.TMP" below the long form
    // of the temporary folder.
    std::wstring Expected(int number, const wchar_t* ext)
    {
        wchar_t name[32];
        swprintf(name, 32, L"~qiv%04d%ls", number, ext);
        return LongPath(folders.tempFolder) + L"\\" + name;
    }
};

} // namespace

TEST_F(TempFiles, NamesCountFromTwoInOneSharedBufferAndTheFileIsGoneAgain)
{
    const wchar_t* first = Make(nullptr);
    ASSERT_NE(first, nullptr);
    // Copied because the second call overwrites the buffer that first points to.
    std::wstring firstName = first;
    const wchar_t* second = Make(nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first, second) << "one buffer, valid until the next call";
    // Only the folder part goes through LongPath, because the file itself no longer exists.
    EXPECT_EQ(LongPath(firstName.substr(0, firstName.rfind(L'\\'))) + firstName.substr(firstName.rfind(L'\\')),
              Expected(2, L".TMP"));
    EXPECT_EQ(std::wstring(second).substr(std::wstring(second).rfind(L'\\') + 1), L"~qiv0003.TMP");
    EXPECT_FALSE(FileExists(firstName));
    EXPECT_FALSE(FileExists(second));
    EXPECT_TRUE(FilesIn(folders.tempFolder).empty());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(TempFiles, AnExistingNameIsSkipped)
{
    // CreateDirectoryW makes one level at a time, so parents come first. Results are ignored, as a
    // level may already exist.
    CreateDirectoryW((folders.root + L"\\AppData\\Corvanta").c_str(), nullptr);
    CreateDirectoryW((folders.root + L"\\AppData\\Corvanta\\Tessarine").c_str(), nullptr);
    CreateDirectoryW((folders.root + L"\\AppData\\Corvanta\\Tessarine\\11").c_str(), nullptr);
    CreateDirectoryW(folders.tempFolder.c_str(), nullptr);
    WriteFileBytes(folders.tempFolder + L"\\~qiv0002.TMP", "x", 1);
    const wchar_t* name = Make(nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::wstring(name).substr(std::wstring(name).rfind(L'\\') + 1), L"~qiv0003.TMP");
    EXPECT_TRUE(FileExists(folders.tempFolder + L"\\~qiv0002.TMP")) << "the existing file is left alone";
}

TEST_F(TempFiles, ExtensionsAreCheckedBeforeAnythingIsMade)
{
    std::wstring tooLong = L"." + std::wstring(300, L'x');
    // The accepted cases share one counter, so their order matters: the empty extension takes 2
    // and ".dat" takes 3. An empty extension gives a name without one, while a null pointer gives
    // ".TMP".
    struct Case {
        const wchar_t* ext;
        const wchar_t* endsWith;   // NULL: refused with 4001
    } cases[] = {
        {L"", L"~qiv0002"},
        {L".dat", L"~qiv0003.dat"},
        {L"dat", nullptr},
        {L".\\..\\..\\evil", nullptr},
        {L"./x", nullptr},
        {L".a:b", nullptr},
        {tooLong.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the count of 1 below belongs to this extension alone.
        boxes.Clear();
        const wchar_t* name = Make(c.ext);
        if (!c.endsWith) {
            EXPECT_EQ(name, nullptr) << qivtest::WideToUtf8(c.ext);
            EXPECT_EQ(BoxesWith(4001), 1u) << qivtest::WideToUtf8(c.ext);
            continue;
        }
        ASSERT_NE(name, nullptr) << qivtest::WideToUtf8(c.ext);
        std::wstring n = name;
        EXPECT_EQ(n.substr(n.rfind(L'\\') + 1), c.endsWith);
        EXPECT_EQ(boxes.Count(), 0u);
    }
    // Address 16 is not null but lies in the low range that Windows keeps unmapped, so the call
    // must return null instead of crashing.
    EXPECT_EQ(S<CreateTempFn>(LS_CreateTempFile)(reinterpret_cast<const wchar_t*>(16), 0), nullptr);
    EXPECT_TRUE(FilesIn(folders.tempFolder).empty());
}

TEST_F(TempFiles, AKeptFileNeedsALinkItemAndNoneIsMadeWithout)
{
    EXPECT_EQ(S<KeptFn>(LS_CreateKeptTempFile)(), nullptr);
    EXPECT_EQ(Make(L".dat", 1), nullptr);
    EXPECT_TRUE(FilesIn(folders.tempFolder).empty()) << "no empty file is left behind";
    // The counter was not used up by the refused calls.
    const wchar_t* name = Make(nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::wstring(name).substr(std::wstring(name).rfind(L'\\') + 1), L"~qiv0002.TMP");
}

// Every one of the 9999 names exists: the search ends with 4012 and makes nothing.
TEST_F(TempFiles, TheSearchEndsAfterEveryNumberWasTried)
{
    ASSERT_NE(Make(nullptr), nullptr);   // makes the folder
    for (int i = 1; i <= 9999; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"\\~qiv%04d.TMP", i);
        // CREATE_NEW fails on an existing name, so this loop also proves that the first call left
        // no file behind.
        HANDLE h = CreateFileW((folders.tempFolder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << i;
        CloseHandle(h);
    }
    boxes.Clear();
    EXPECT_EQ(Make(nullptr), nullptr);
    EXPECT_EQ(BoxesWith(4012), 1u);
    // Still exactly 9999 files: the failed search neither added nor removed one.
    EXPECT_EQ(FilesIn(folders.tempFolder).size(), 9999u);
    // Other extensions still find names.
    EXPECT_NE(Make(L".dat"), nullptr);
}
