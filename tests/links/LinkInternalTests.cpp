// What no export shows by itself: the subkey list of the satellite scan, the 16-bit module test
// and the bounded path building of the loader.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "QivTest.h"
#include "core/RegStrings.h"
#include "links/LinkLoader.h"
#include "links/LinkPaths.h"

using namespace qiv;

namespace {

void MakeKey(const std::wstring& path)
{
    HKEY k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
        ERROR_SUCCESS)
        RegCloseKey(k);
}

TEST(LinkRegistryHelpers, SubkeyListFitsExactlyOrAnswersMinusOne)
{
    qivtest::ScratchRegistry reg;
    const std::wstring base = L"SOFTWARE\\CORVANTA\\PersistentData\\SatelliteLinks";
    MakeKey(base + L"\\ab");
    MakeKey(base + L"\\c");
    // "ab\0c\0\0": 6 characters.
    std::vector<wchar_t> buf(6, L'x');
    ASSERT_EQ(EnumRegSubkeys(HKEY_CURRENT_USER, base.c_str(), buf.data(), 6), 2);
    std::wstring list(buf.data(), 6);
    EXPECT_TRUE(list == std::wstring(L"ab\0c\0\0", 6) || list == std::wstring(L"c\0ab\0\0", 6));
    std::vector<wchar_t> small(5, L'x');
    EXPECT_EQ(EnumRegSubkeys(HKEY_CURRENT_USER, base.c_str(), small.data(), 5), -1);
    EXPECT_EQ(EnumRegSubkeys(HKEY_CURRENT_USER, base.c_str(), nullptr, 5), 0);
    wchar_t none[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(EnumRegSubkeys(HKEY_CURRENT_USER, (base + L"\\missing").c_str(), none, 4), 0);
    EXPECT_EQ(none[0], 0);
}

TEST(LinkModuleFiles, SixteenBitTestReadsTheHeaderWord)
{
    struct Case {
        const char* what;
        std::vector<char> bytes;
        int answer;
    };
    auto header = [](uint32_t at, const char* sig, size_t size) {
        std::vector<char> b(size, 0);
        b[0] = 'M';
        b[1] = 'Z';
        memcpy(&b[60], &at, 4);
        if (sig && at + 2 <= size)
            memcpy(&b[at], sig, 2);
        return b;
    };
    std::vector<Case> cases = {
        {"NE module", header(0x80, "NE", 256), 1},
        {"PE module", header(0x80, "PE", 256), 0},
        {"word at 60 is 0", header(0, nullptr, 256), 0},
        {"header word beyond the file", header(0x1000, nullptr, 256), 0},
        {"fewer than 64 bytes", std::vector<char>{'M', 'Z', 0, 0}, 0},
        {"no MZ", std::vector<char>(256, 'N'), 0},
    };
    const std::wstring dir = qivtest::TempDir();
    for (const Case& c : cases) {
        const std::wstring path = dir + L"\\m.bin";
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(f, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &put, nullptr);
        CloseHandle(f);
        EXPECT_EQ(Is16BitModule(path.c_str()), c.answer) << c.what;
    }
    EXPECT_EQ(Is16BitModule((dir + L"\\none.bin").c_str()), 0);
    qivtest::DeleteTree(dir);
}

TEST(LinkPaths, WhatDoesNotFitIsRefusedNeverCut)
{
    wchar_t out[10];   // nine characters and the terminator
    EXPECT_TRUE(JoinPath(out, 10, L"C:\\a", L"bcd"));
    EXPECT_STREQ(out, L"C:\\a\\bcd");
    EXPECT_TRUE(JoinPath(out, 10, L"C:\\a\\", L"bc.g"));
    EXPECT_STREQ(out, L"C:\\a\\bc.g");
    EXPECT_FALSE(JoinPath(out, 10, L"C:\\a", L"bcde.g"));
    EXPECT_STREQ(out, L"");
    EXPECT_TRUE(FormatPath(out, 10, L"%s\\%s\\%s", L"abc", L"def", L"g"));
    EXPECT_STREQ(out, L"abc\\def\\g");
    EXPECT_FALSE(FormatPath(out, 10, L"%s\\%s\\%s", L"abc", L"def", L"gh"));
    EXPECT_STREQ(out, L"");
    EXPECT_STREQ(FileNamePart(L"C:\\x\\y.G32"), L"y.G32");
    EXPECT_STREQ(FileNamePart(L"C:y.G32"), L"y.G32");
}

} // namespace
