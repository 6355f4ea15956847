// The stand-in host program run as the README runs it: it passes the hand-shake and prints it.
#include <gtest/gtest.h>
#include "QivTest.h"
#include <string>

namespace {

struct HostRun {
    bool started = false;
    DWORD exitCode = 0;
    std::string output;
};

// Runs TESSARIN.EXE (from the bin folder unless another is given) with its output through a pipe.
HostRun RunHost(const std::wstring& args, const std::wstring& folder = qivtest::ExeDir(),
                const wchar_t* currentDirectory = nullptr) {
    HostRun r;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const std::wstring exe = folder + L"\\TESSARIN.EXE";
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    PROCESS_INFORMATION pi = {};
    r.started = CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, currentDirectory, &si,
                               &pi) != 0;
    CloseHandle(writeEnd);
    if (r.started) {
        // Read until the program has ended and the pipe is drained; a process that Wine starts
        // beside it may hold the write end, so the end of the pipe is not waited for.
        char buf[4096];
        for (bool ended = false;;) {
            DWORD avail = 0, n = 0;
            if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
                if (!ReadFile(readEnd, buf, sizeof(buf) < avail ? sizeof(buf) : avail, &n, nullptr)) break;
                for (DWORD i = 0; i < n; ++i)
                    if (buf[i] != '\r') r.output += buf[i];   // the console's text mode ends lines with CR LF
                continue;
            }
            if (ended) break;
            ended = WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0;
        }
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(readEnd);
    return r;
}

bool Has(const std::string& out, const char* line) { return out.find(line) != std::string::npos; }

} // namespace

TEST(TessarinHost, PassesTheHandShakePrintsWhatItReceivedAndUnloads) {
    HostRun r = RunHost(L"");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_TRUE(Has(r.output, "QIVLINK_LOAD_GATE: 0 (accepted)")) << r.output;
    EXPECT_TRUE(Has(r.output, "host link id: 1\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "HostEntryTable: header {1, 3, 144, 0}, 32 of 32 entries set")) << r.output;
    EXPECT_TRUE(Has(r.output, "LinkServiceTable: header {10240, 540, PrefPageCallbackTable, LinkLoadFlags, 0}, "
                              "130 of 130 entries set")) << r.output;
    EXPECT_TRUE(Has(r.output, "PrefPageCallbackTable: header {1, 44}, 9 of 9 entries set")) << r.output;
    EXPECT_TRUE(Has(r.output, "LinkLoadFlags: {0, 0, 0}")) << r.output;
    EXPECT_TRUE(Has(r.output, "QivLink_Unload_Gate: done")) << r.output;
    EXPECT_FALSE(Has(r.output, "message box")) << r.output;
}

TEST(TessarinHost, RefusedStartUpIsPrintedWithItsBoxAndDoesNotWait) {
    // Without the problem caption in the resource library the start-up fails after box 4035.
    HostRun r = RunHost(L"--resources \"" + qivtest::ExeDir() + L"\\no4018\\LinksRes.dll\"");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 2u) << r.output;
    EXPECT_TRUE(Has(r.output, "QIVLINK_LOAD_GATE: 2 (refused)")) << r.output;
    EXPECT_TRUE(Has(r.output, "Cannot load string resource from QIVLINK3.DLL.")) << r.output;
    EXPECT_FALSE(Has(r.output, "host link id")) << r.output;
}

TEST(TessarinHost, OutsideLibrariesComeFromBesideTheProgramNeverFromTheCurrentDirectory) {
    // The program and the library in a folder without the preference host and note manager; the
    // current directory holds both. With no folder setting they are looked for beside the program
    // only, so the start-up fails with 4021 rather than loading what the current directory offers.
    const std::wstring bin = qivtest::ExeDir() + L"\\";
    const std::wstring program = qivtest::TempDir(), current = qivtest::TempDir();
    ASSERT_FALSE(program.empty() || current.empty());
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((bin + L"*").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        std::wstring name = fd.cFileName;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::wstring lower = name;
        CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
        const bool outside = lower == L"zazevov.dll" || lower == L"rerirer.dll";
        const bool wanted = lower == L"tessarin.exe" || (lower.size() > 4 && lower.substr(lower.size() - 4) == L".dll");
        if (!wanted) continue;
        const std::wstring to = (outside ? current : program) + L"\\" + name;
        ASSERT_TRUE(CopyFileW((bin + name).c_str(), to.c_str(), FALSE)) << qivtest::WideToUtf8(name);
    } while (FindNextFileW(find, &fd));
    FindClose(find);

    HostRun r = RunHost(L"", program, current.c_str());
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 2u) << r.output;
    EXPECT_TRUE(Has(r.output, "QIVLINK_LOAD_GATE: 2 (refused)")) << r.output;
    EXPECT_TRUE(Has(r.output, "ZAZEVOV.DLL or one of its entry points is missing")) << r.output;
    qivtest::DeleteTree(program);
    qivtest::DeleteTree(current);
}

// --menu builds the Links menu of the sample links in Tools > Links and prints it; --prefs opens
// the first button's preferences dialog (titled after the item), which the program cancels.
TEST(TessarinHost, BuildsTheLinksMenuAndOpensALinksPreferences) {
    HostRun r = RunHost(L"--menu --prefs 1");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // The sample printer and mail links take documents: with nothing selected their entries are grayed.
    EXPECT_TRUE(Has(r.output, "links menu: \"Printer\" (grayed)")) << r.output;
    EXPECT_TRUE(Has(r.output, "links menu: \"Mail\" (grayed)")) << r.output;
    EXPECT_TRUE(Has(r.output, "(column break)")) << r.output;
    EXPECT_TRUE(Has(r.output, "links menu: \"Link Preferences...\"")) << r.output;
    // Button 1 is whichever sample the system listed first.
    EXPECT_TRUE(Has(r.output, "link preferences: \"Printer\"") || Has(r.output, "link preferences: \"Mail\""))
        << r.output;
    EXPECT_TRUE(Has(r.output, "LMUtil_ShowLinkPreferences: 0")) << r.output;   // cancelled
    EXPECT_FALSE(Has(r.output, "message box")) << r.output;
}
