// The Windows 9x services: the free share of a system resource asked of the companion (the
// bridge's stand-in port plays it), and the shortcut functions on both shell-link interfaces.
// Windows 98 Second Edition is Wine's per-program version "win98": those cases run in a copy of
// this program started with that setting.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <string>
#include "QivTest.h"
#include "TestPort16.h"
#include "compat/QivUtil.h"
#include "compat/Win9xServices.h"
#include "core/CoreState.h"
#include "ShellHelpers.h"

using namespace qiv;

// QIVUTIL's answer, set by the tests.
static BOOL g_win95Family = FALSE;
extern "C" BOOL WINAPI Utils_IsWin95Family(void) { return g_win95Family; }

namespace {

using qivtest::ComScope;

using qivtest::TestFolder;

bool MakeFile(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring DescriptionOf(const std::wstring& shortcut)
{
    std::wstring text;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return text;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t buf[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) && SUCCEEDED(link->GetDescription(buf, MAX_PATH)))
            text = buf;
        file->Release();
    }
    link->Release();
    return text;
}

// Runs a child case in a copy of this program that Wine shows the given Windows version; its
// exit code (0: every check held; n: check n failed), or -1 when it could not run.
int RunAsVersion(const wchar_t* version, const char* caseName)
{
    return qivtest::RunChildCaseAsVersion(version, caseName, L"compat_services_" + std::wstring(version) + L"_" +
                                                                 std::to_wstring(GetCurrentProcessId()) + L".exe");
}

// A target whose ANSI form takes more than 259 bytes (it need not exist).
std::wstring LongTarget(const TestFolder& dir) { return dir / (std::wstring(270 - dir.path.size(), L'n') + L".txt"); }

} // namespace

// ---------------------------------------------------------------- the free share of a resource

TEST(Win9xServices, FreeSystemResourcesAsksTheCompanionOnlyOnWindows9xWhenConnected)
{
    bridgetest::TestPort16 port;
    port.companion = [](uint32_t code, const uint32_t*) { return code == 28 ? 57u : 0u; };
    const uint32_t savedState = Core().companionState;
    struct Case { BOOL win95; uint32_t state; DWORD answer; } cases[] = {
        {TRUE, CompanionConnected, 57},
        {FALSE, CompanionConnected, 0},
        {TRUE, CompanionAbsent, 0},
        {TRUE, CompanionGreetFailed, 0},
        {FALSE, CompanionAbsent, 0},
    };
    for (const Case& c : cases) {
        g_win95Family = c.win95;
        Core().companionState = c.state;
        port.calls.clear();
        EXPECT_EQ(GetWin95FreeSystemResources(0x102), c.answer) << c.win95 << " " << c.state;
        ASSERT_EQ(port.calls.size(), c.answer ? 1u : 0u) << c.win95 << " " << c.state;
        if (c.answer) {
            EXPECT_EQ(port.calls[0].code, 28u);
            EXPECT_EQ(port.calls[0].args[0], 2u) << "the low byte of the type";
            for (int i = 1; i < 10; ++i)
                EXPECT_EQ(port.calls[0].args[i], 0u) << "argument " << i + 1;
        }
    }
    Core().companionState = savedState;
    g_win95Family = FALSE;
}

TEST(Win9xServices, FreeSystemResourcesTakesOneArgumentInTheStandardConvention)
{
    bridgetest::TestPort16 port;
    port.companion = [](uint32_t, const uint32_t* args) { return 100u + args[0]; };
    const uint32_t savedState = Core().companionState;
    g_win95Family = TRUE;
    Core().companionState = CompanionConnected;
    const uint32_t arg = 0xFFFFFF01;
    uint32_t result = 0;
    EXPECT_EQ(qivtest_call_measure(reinterpret_cast<const void*>(&GetWin95FreeSystemResources), &arg, 1, &result), 4);
    EXPECT_EQ(result, 101u);
    Core().companionState = savedState;
    g_win95Family = FALSE;
}

// ---------------------------------------------------------------- shortcuts on the NT family

TEST(Win9xShortcuts, NtFamilyTakesTheWideHelpers)
{
    ComScope com;
    TestFolder dir;
    EXPECT_EQ(ChooseShellLinkPlatform(), ShellLinkWide);

    const std::wstring target = dir / L"Scan.final.txt", shortcut = dir / L"scan.lnk";
    ASSERT_TRUE(MakeFile(target));
    ASSERT_EQ(CreateShellLinkForSystem(target.c_str(), shortcut.c_str()), S_OK);
    EXPECT_EQ(ResolveShellLink(shortcut.c_str(), FALSE), target);
    EXPECT_EQ(ResolveShellLinkForSystem(shortcut.c_str(), FALSE), target);
    EXPECT_EQ(DescriptionOf(shortcut), L"Scan.final");
    // Nothing is converted: a target longer than an ANSI path can be is written as it stands.
    const std::wstring longLink = dir / L"long.lnk";
    EXPECT_EQ(CreateShellLinkForSystem(LongTarget(dir).c_str(), longLink.c_str()), S_OK);
    EXPECT_TRUE(Exists(longLink));

    const std::wstring folder = dir / L"sub", folderLink = dir / L"sub.lnk";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_EQ(CreateShellLinkForSystem(folder.c_str(), folderLink.c_str()), S_OK);
    EXPECT_EQ(ResolveShellLinkForSystem(folderLink.c_str(), FALSE), L"");
    EXPECT_EQ(ResolveShellLinkForSystem(folderLink.c_str(), TRUE), folder);

    EXPECT_EQ(CreateShellLinkForSystem(nullptr, shortcut.c_str()), E_INVALIDARG);
    EXPECT_EQ(CreateShellLinkForSystem(target.c_str(), L""), E_INVALIDARG);
    EXPECT_EQ(ResolveShellLinkForSystem(nullptr, TRUE), L"");
    EXPECT_EQ(ResolveShellLinkForSystem((dir / L"none.lnk").c_str(), TRUE), L"");
}

// ---------------------------------------------------------------- the ANSI shell-link functions

TEST(Win9xShortcuts, AnsiFunctionsWriteAndResolveShortcuts)
{
    ComScope com;
    TestFolder dir;
    const std::wstring target = dir / L"report.v2.txt", shortcut = dir / L"report.lnk";
    ASSERT_TRUE(MakeFile(target));
    const std::string ansiTarget = qivtest::WideToUtf8(target), ansiShortcut = qivtest::WideToUtf8(shortcut);
    ASSERT_EQ(CreateShellLinkAnsi(ansiTarget.c_str(), ansiShortcut.c_str()), S_OK);
    EXPECT_EQ(ResolveShellLink(shortcut.c_str(), FALSE), target) << "the wide side reads the same shortcut";
    EXPECT_EQ(ResolveShellLinkAnsi(shortcut.c_str(), FALSE), target);
    EXPECT_EQ(DescriptionOf(shortcut), L"report.v2");

    const std::wstring folder = dir / L"box", folderLink = dir / L"box.lnk";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_EQ(CreateShellLinkAnsi(qivtest::WideToUtf8(folder).c_str(), qivtest::WideToUtf8(folderLink).c_str()), S_OK);
    EXPECT_EQ(ResolveShellLinkAnsi(folderLink.c_str(), FALSE), L"");
    EXPECT_EQ(ResolveShellLinkAnsi(folderLink.c_str(), 0x100), L"") << "only the flag's low byte counts";
    EXPECT_EQ(ResolveShellLinkAnsi(folderLink.c_str(), 1), folder);

    // A path not held whole in 260 bytes is refused before anything is written or read.
    const std::string full(260, 'a');
    EXPECT_EQ(CreateShellLinkAnsi(full.c_str(), ansiShortcut.c_str()), E_INVALIDARG);
    EXPECT_EQ(CreateShellLinkAnsi(ansiTarget.c_str(), full.c_str()), E_INVALIDARG);
    EXPECT_EQ(CreateShellLinkAnsi(nullptr, ansiShortcut.c_str()), E_INVALIDARG);
    EXPECT_EQ(CreateShellLinkAnsi(ansiTarget.c_str(), ""), E_INVALIDARG);
    EXPECT_EQ(ResolveShellLinkAnsi((shortcut + std::wstring(300, L'x')).c_str(), TRUE), L"");
    EXPECT_EQ(ResolveShellLinkAnsi(nullptr, TRUE), L"");
}

// ---------------------------------------------------------------- Windows 98 Second Edition

// The checks of a child that Wine shows as Windows 98 Second Edition: the index of the first
// that fails, 0 when all hold.
QIV_CHILD_CASE(Win98ShortcutsTakeTheAnsiPath)
{
    ComScope com;
    TestFolder dir;
    if (ChooseShellLinkPlatform() != ShellLinkAnsi)
        return 1;
    const std::wstring target = dir / L"page.one.txt", shortcut = dir / L"page.lnk";
    if (!MakeFile(target) || CreateShellLinkForSystem(target.c_str(), shortcut.c_str()) != S_OK)
        return 2;
    if (ResolveShellLinkForSystem(shortcut.c_str(), FALSE) != target || DescriptionOf(shortcut) != L"page.one")
        return 3;
    const std::wstring folder = dir / L"sub", folderLink = dir / L"sub.lnk";
    if (!CreateDirectoryW(folder.c_str(), nullptr) || CreateShellLinkForSystem(folder.c_str(), folderLink.c_str()) != S_OK)
        return 4;
    if (ResolveShellLinkForSystem(folderLink.c_str(), FALSE) != L"" ||
        ResolveShellLinkForSystem(folderLink.c_str(), TRUE) != folder)
        return 5;
    // A path whose ANSI form does not fit 260 bytes is refused, and nothing is written.
    const std::wstring cut = dir / L"cut.lnk";
    if (CreateShellLinkForSystem(LongTarget(dir).c_str(), cut.c_str()) != E_INVALIDARG || Exists(cut))
        return 6;
    // So is a name the ANSI code page cannot carry: it would name another file.
    if (GetACP() != CP_UTF8) {
        const std::wstring foreign = dir / L"\u4E2D\u6587.txt";
        if (!MakeFile(foreign) || CreateShellLinkForSystem(foreign.c_str(), cut.c_str()) != E_INVALIDARG || Exists(cut))
            return 7;
    }
    if (CreateShellLinkForSystem(target.c_str(), nullptr) != E_INVALIDARG)
        return 8;
    return 0;
}

// Windows 95 (4.0) and NT 4 keep to the wide helpers.
QIV_CHILD_CASE(OtherVersionsTakeTheWidePath)
{
    ComScope com;
    TestFolder dir;
    if (ChooseShellLinkPlatform() != ShellLinkWide)
        return 1;
    const std::wstring shortcut = dir / L"long.lnk";
    // The wide path converts nothing: a long target is written as it stands.
    if (CreateShellLinkForSystem(LongTarget(dir).c_str(), shortcut.c_str()) != S_OK || !Exists(shortcut))
        return 2;
    return 0;
}

TEST(Win9xShortcuts, Windows98SecondEditionTakesTheAnsiInterface)
{
    EXPECT_EQ(RunAsVersion(L"win98", "Win98ShortcutsTakeTheAnsiPath"), 0);
}

TEST(Win9xShortcuts, Windows95AndNt4TakeTheWideHelpers)
{
    EXPECT_EQ(RunAsVersion(L"win95", "OtherVersionsTakeTheWidePath"), 0);
    EXPECT_EQ(RunAsVersion(L"nt40", "OtherVersionsTakeTheWidePath"), 0);
}
