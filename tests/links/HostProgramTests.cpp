// The stand-in host program creates the links of its sample folder and prints them.
#include <gtest/gtest.h>
#include "LinkTestKit.h"

namespace {

// Runs TESSARIN.EXE from the bin folder with its output in a file; the output, or "" when it
// could not be started.
std::string RunHostProgram(const std::wstring& args)
{
    // The program reads the legacy INI file too: none of this suite's is there while it runs.
    linktest::IniTurn turn;
    const std::wstring out = qivtest::TempDir() + L"\\host-output.txt";
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = file;
    si.hStdError = file;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const std::wstring exe = qivtest::ExeDir() + L"\\TESSARIN.EXE";
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    PROCESS_INFORMATION pi = {};
    const bool started =
        CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
    CloseHandle(file);
    if (!started)
        return std::string();
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The desktop process that the program's first window may start inherits the output handle
    // and keeps it open after the program has ended: read the file while it is open for writing.
    std::string text;
    HANDLE in = CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got)
        for (DWORD i = 0; i < got; ++i)
            if (buf[i] != '\r')
                text += buf[i];
    CloseHandle(in);
    return text;
}

bool Has(const std::string& out, const char* piece) { return out.find(piece) != std::string::npos; }

TEST(LinkHostProgram, CreatesAndPrintsTheLinksOfItsSampleFolder)
{
    const std::string out = RunHostProgram(L"");
    ASSERT_TRUE(Has(out, "QIVLINK_LOAD_GATE: 0 (accepted)")) << out;
    EXPECT_TRUE(Has(out, "samplelinks\\:\n")) << out;
    EXPECT_TRUE(Has(out, "CreateAllLinks: 0, ")) << out;
    EXPECT_TRUE(Has(out, "link SAMPLE1.G32: loaded\n")) << out;
    EXPECT_TRUE(Has(out, "link SAMPLE2.G32: loaded\n")) << out;
    EXPECT_TRUE(Has(out, "TerminateAllLinks: done\nlink ")) << out;
    EXPECT_TRUE(Has(out, "link SAMPLE1.G32: not loaded\n")) << out;
    EXPECT_TRUE(Has(out, "link SAMPLE2.G32: not loaded\n")) << out;
    EXPECT_TRUE(Has(out, "QivLink_Unload_Gate: done")) << out;
}

TEST(LinkHostProgram, FolderWithoutModulesCreatesNoLinks)
{
    const std::wstring empty = qivtest::TempDir();
    const std::string out = RunHostProgram(L"--links \"" + empty + L"\"");
    ASSERT_TRUE(Has(out, "QIVLINK_LOAD_GATE: 0 (accepted)")) << out;
    EXPECT_TRUE(Has(out, "CreateAllLinks: 0, ")) << out;
    EXPECT_FALSE(Has(out, "link SAMPLE")) << out;
    qivtest::DeleteTree(empty);
}

} // namespace
