// The general utilities as the compatibility build carries them, on its own objects of the utility
// library (TQUtilLibCompat, with the QIVUTIL stand-in beside the program): the Directories and
// product-information objects, CleanText under QIVUTIL's Windows XP answer, the 32-bit free-space
// query, the INI triple writer without its check flag, and the shell display name on Windows 98.
// Windows 95 and 98 are Wine's per-program versions "win95" and "win98": those cases run in a copy
// of this program started with that setting.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <string>
#include "QivTest.h"
#include "FileSystemHelpers.h"
#include "PathNames.h"
#include "RegComIniHelpers.h"
#include "SettingsObjects.h"
#include "ShellHelpers.h"

// The stand-in's test control of Utils_IsWinXP (-1: the platform's answer).
extern "C" void WINAPI QivUtilTest_SetWinXP(int answer);

namespace {

const wchar_t kDirectoriesPath[] = L"Software\\Corvanta\\Tessarine\\Directories";
const wchar_t kProductPath[] = L"Software\\Corvanta\\Tessarine";

using qivtest::ComScope;

using qivtest::TestFolder;

bool MakeFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// The stored value's type and number, or false when it is missing.
bool ReadRaw(HKEY root, const wchar_t* path, const wchar_t* name, DWORD* type, DWORD* number) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    BYTE data[512] = {};
    DWORD size = sizeof data, t = 0;
    const LONG status = RegQueryValueExW(key, name, nullptr, &t, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    if (type) *type = t;
    if (number) *number = *reinterpret_cast<const DWORD*>(data);
    return true;
}

void WriteRaw(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void WriteText(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& text) {
    WriteRaw(root, path, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
}

bool RootIsEmpty(HKEY root) {
    DWORD keys = 1, values = 1;
    return RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           keys == 0 && values == 0;
}

// Runs a child case in a copy of this program that Wine shows the given Windows version; its exit
// code, or -1 when it could not run.
int RunAsVersion(const wchar_t* version, const char* caseName) {
    return qivtest::RunChildCaseAsVersion(version, caseName, L"compat_util_" + std::wstring(version) + L"_" +
                                                                 std::to_wstring(GetCurrentProcessId()) + L".exe");
}

DWORD Saturated(ULONGLONG bytes) { return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(bytes); }

// What the two system queries answer for C: (the classic one for its root), as 32-bit counts.
DWORD ExtendedFreeBytes() {
    ULARGE_INTEGER avail = {};
    return GetDiskFreeSpaceExW(L"C:\\", &avail, nullptr, nullptr) ? Saturated(avail.QuadPart) : 0;
}
DWORD ClassicFreeBytes() {
    DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
    return GetDiskFreeSpaceW(L"C:\\", &spc, &bps, &freeClusters, &clusters)
               ? Saturated(ULONGLONG(freeClusters) * spc * bps) : 0;
}

// The display name of a path as its parent folder and as the desktop (for the whole list) give it.
std::wstring NameFromParent(const std::wstring& path) {
    IShellFolder* folder = nullptr;
    LPITEMIDLIST item = nullptr;
    std::wstring name;
    if (SUCCEEDED(GetParentFolderAndItem(path.c_str(), &folder, &item, nullptr))) {
        GetStrRetText(folder, item, SHGDN_NORMAL, name);
        folder->Release();
        CoTaskMemFree(item);
    }
    return name;
}
std::wstring NameFromDesktop(const std::wstring& path) {
    LPITEMIDLIST list = nullptr;
    IShellFolder* desktop = nullptr;
    std::wstring name;
    if (SUCCEEDED(ParseShellPath(path.c_str(), &list)) && SUCCEEDED(SHGetDesktopFolder(&desktop))) {
        GetStrRetText(desktop, list, SHGDN_NORMAL, name);
        desktop->Release();
    }
    CoTaskMemFree(list);
    return name;
}

} // namespace

// ---------------------------------------------------------------- settings objects

TEST(CompatSettings, ProductInformationDefaultsToVersionNineAndWritesNothing) {
    qivtest::ScratchRegistry scratch;
    {
        CProductInfo info;
        EXPECT_STREQ(static_cast<const wchar_t*>(info.m_ProductVersion), L"9.0");
        EXPECT_STREQ(static_cast<const wchar_t*>(info.m_SRO), L"");
        EXPECT_EQ(GetProductCode(), L"");
    }
    EXPECT_TRUE(RootIsEmpty(HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(RootIsEmpty(HKEY_CURRENT_USER));

    WriteText(HKEY_LOCAL_MACHINE, kProductPath, L"SRO", L"TQ9-STD");
    WriteText(HKEY_LOCAL_MACHINE, kProductPath, L"ProductVersion", L"9.5");
    CProductInfo stored;
    EXPECT_STREQ(static_cast<const wchar_t*>(stored.m_ProductVersion), L"9.5");
    EXPECT_EQ(GetProductCode(), L"TQ9-STD");
}

// "DefDesktopSetup" is a per-user switch: a new user gets 0 written below the current user's
// Directories key; a machine value is never what it reads.
TEST(CompatSettings, DirectoriesCarryThePerUserDesktopSetupSwitch) {
    qivtest::ScratchRegistry scratch;
    const DWORD one = 1;
    WriteRaw(HKEY_LOCAL_MACHINE, kDirectoriesPath, L"DefDesktopSetup", REG_DWORD, &one, sizeof one);
    {
        CDirectories dirs;
        EXPECT_EQ(static_cast<BOOL>(dirs.m_DefDesktopSetup), FALSE);
    }
    DWORD type = 0, number = 7;
    ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, kDirectoriesPath, L"DefDesktopSetup", &type, &number));
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(number, 0u);

    WriteRaw(HKEY_CURRENT_USER, kDirectoriesPath, L"DefDesktopSetup", REG_DWORD, &one, sizeof one);
    CDirectories dirs;
    EXPECT_EQ(static_cast<BOOL>(dirs.m_DefDesktopSetup), TRUE);
    dirs.m_DefDesktopSetup = FALSE;
    ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, kDirectoriesPath, L"DefDesktopSetup", nullptr, &number));
    EXPECT_EQ(number, 0u);
}

// ---------------------------------------------------------------- CleanText

TEST(CompatCleanText, ControlCharactersStayWhereQivUtilAnswersWindowsXp) {
    const struct { int winXP; const wchar_t* cleaned; } cases[] = {
        {1, L"\tname\x01with\x7f" L"ctl\r\n"},   // only the blanks around it go
        {0, L"name with ctl"},
    };
    for (const auto& c : cases) {
        QivUtilTest_SetWinXP(c.winXP);
        std::wstring s = L"  \tname\x01with\x7f" L"ctl\r\n  ";
        CleanText(s);
        EXPECT_EQ(s, c.cleaned) << "Utils_IsWinXP " << c.winXP;
    }
    QivUtilTest_SetWinXP(-1);
}

// ---------------------------------------------------------------- free space

TEST(CompatFreeSpace, AThirtyTwoBitCountOrOneHundredMillion) {
    const DWORD expected = ExtendedFreeBytes();
    ASSERT_NE(expected, 0u);
    const DWORD got = GetFreeDiskSpace(L"C:\\windows");
    if (expected == 0xFFFFFFFFu)
        EXPECT_EQ(got, 0xFFFFFFFFu);   // 4 GB and more
    else
        EXPECT_NEAR(double(got), double(expected), 64.0 * 1024 * 1024);

    const wchar_t* unreadable[] = {nullptr, L"", L"Q:\\", L"C:\\qiv-no-such-folder\\below"};
    for (const wchar_t* folder : unreadable)
        EXPECT_EQ(GetFreeDiskSpace(folder), kFreeSpaceUnknown) << (folder ? qivtest::WideToUtf8(folder) : "NULL");
    EXPECT_EQ(kFreeSpaceUnknown, 100000000u);
}

// Windows 95 (build 950) has only the classic query, asked for the folder's root; Windows 98
// (above build 1000) the extended one. (Wine caps the classic answer at 2 GB there.)
QIV_CHILD_CASE(FreeSpaceOfWindows95) {
    const DWORD classic = ClassicFreeBytes();
    if (classic == 0) return 1;
    if (GetFreeDiskSpace(L"C:\\windows") != classic) return 2;
    if (classic == ExtendedFreeBytes()) return 10;   // the two cannot be told apart here
    return 0;
}
QIV_CHILD_CASE(FreeSpaceOfWindows98) {
    const DWORD extended = ExtendedFreeBytes();
    if (extended == 0) return 1;
    if (GetFreeDiskSpace(L"C:\\windows") != extended) return 2;
    if (extended == ClassicFreeBytes()) return 10;
    return 0;
}

TEST(CompatFreeSpace, Windows95AsksTheClassicQueryAndWindows98TheExtendedOne) {
    const struct { const wchar_t* version; const char* child; } cases[] = {
        {L"win95", "FreeSpaceOfWindows95"}, {L"win98", "FreeSpaceOfWindows98"}};
    for (const auto& c : cases) {
        const int code = RunAsVersion(c.version, c.child);
        if (code == 10) GTEST_SKIP() << "both queries give the same count on this machine";
        EXPECT_EQ(code, 0) << c.child;
    }
}

// ---------------------------------------------------------------- INI triples

TEST(CompatIniTriples, WrittenOnlyForAPathShorterThan260Characters) {
    TestFolder dir;
    const std::wstring ini = dir / L"positions.ini";
    ASSERT_TRUE(WriteIniTriple(ini.c_str(), L"doc", 10, -20, 30));
    POINT p = {};
    LONG third = 0;
    ReadIniTriple(ini.c_str(), L"doc", &p, &third);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, -20);
    EXPECT_EQ(third, 30);

    EXPECT_FALSE(WriteIniTriple(nullptr, L"QivCompatNullIniProbe", 1, 2, 3));
    wchar_t probe[32] = {};
    GetProfileStringW(L"Files", L"QivCompatNullIniProbe", L"", probe, 32);
    EXPECT_STREQ(probe, L"");

    // A path of 260 characters is refused, even one that the system would take because it names
    // a short path ("x\..\" steps through an existing folder x).
    ASSERT_TRUE(CreateDirectoryW((dir / L"x").c_str(), nullptr));
    std::wstring steps = dir.path + L"\\";
    while (steps.size() < MAX_PATH - 20) steps += L"x\\..\\";
    const std::wstring fits = steps + L"fits.ini";
    ASSERT_LT(fits.size(), size_t(MAX_PATH));
    EXPECT_TRUE(WriteIniTriple(fits.c_str(), L"doc", 1, 2, 3));
    EXPECT_NE(GetFileAttributesW((dir / L"fits.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    const std::wstring name = std::wstring(MAX_PATH - 4 - steps.size(), L'k') + L".ini";
    const std::wstring longIni = steps + name;
    ASSERT_EQ(longIni.size(), size_t(MAX_PATH));
    EXPECT_FALSE(WriteIniTriple(longIni.c_str(), L"doc", 1, 2, 3));
    EXPECT_EQ(GetFileAttributesW((dir / name).c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---------------------------------------------------------------- shell display names

// On Windows 98 the desktop names the whole parsed path; elsewhere the parent folder names its item.
// (Wine's desktop gives the names its folders give, so here this shows the branch's answers and
// failures rather than which folder was asked.)
QIV_CHILD_CASE(DisplayNameOnWindows98) {
    ComScope com;
    TestFolder dir;
    const std::wstring file = dir / L"report.txt";
    if (!MakeFile(file)) return 1;
    const std::wstring fromDesktop = NameFromDesktop(file);
    if (fromDesktop.empty()) return 2;
    std::wstring name;
    if (GetShellDisplayName(file.c_str(), name) != S_OK || name != fromDesktop) return 3;
    if (GetShellDisplayName((dir / L"missing.txt").c_str(), name) == S_OK || !name.empty()) return 4;
    return 0;
}
QIV_CHILD_CASE(DisplayNameOnWindows95) {
    ComScope com;
    TestFolder dir;
    const std::wstring file = dir / L"report.txt";
    if (!MakeFile(file)) return 1;
    std::wstring name;
    if (GetShellDisplayName(file.c_str(), name) != S_OK || name != NameFromParent(file)) return 3;
    return 0;
}

TEST(CompatShellNames, Windows98AsksTheDesktopForTheWholePath) {
    EXPECT_EQ(RunAsVersion(L"win98", "DisplayNameOnWindows98"), 0);
    EXPECT_EQ(RunAsVersion(L"win95", "DisplayNameOnWindows95"), 0);

    ComScope com;
    TestFolder dir;
    const std::wstring file = dir / L"report.txt";
    ASSERT_TRUE(MakeFile(file));
    std::wstring name;
    EXPECT_EQ(GetShellDisplayName(file.c_str(), name), S_OK);
    EXPECT_EQ(name, NameFromParent(file));
}
