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
    // Each button is printed with its link's title and kind (the folder's order is the system's).
    EXPECT_TRUE(Has(out, ": \"Printer\" (printer link)\n")) << out;
    EXPECT_TRUE(Has(out, ": \"Mail\" (mail link)\n")) << out;
    EXPECT_TRUE(Has(out, "link SAMPLE1.G32: loaded\n")) << out;
    EXPECT_TRUE(Has(out, "link SAMPLE2.G32: loaded\n")) << out;
    EXPECT_TRUE(Has(out, "TerminateAllLinks: done\nlink ")) << out;
    EXPECT_TRUE(Has(out, "link SAMPLE1.G32: not loaded\n")) << out;
    EXPECT_TRUE(Has(out, "link SAMPLE2.G32: not loaded\n")) << out;
    EXPECT_TRUE(Has(out, "QivLink_Unload_Gate: done")) << out;
}

// The link bar's snapshot: each 48 x 48 button shows its link's 32 x 32 icon inside the button
// frame (the printer's body, the envelope's paper), placed 4 pixels apart along the top.
TEST(LinkHostProgram, SnapshotOfTheLinkBarShowsEachButtonsIcon)
{
    const std::wstring bmp = qivtest::TempDir() + L"\\bar.bmp";
    const std::string out = RunHostProgram(L"--bar 1 --snapshot \"" + bmp + L"\"");
    ASSERT_TRUE(Has(out, "link bar: 2 buttons shown, snapshot saved")) << out;
    const std::vector<char> file = linktest::ReadBytes(bmp);
    ASSERT_GT(file.size(), 54u);
    const auto* fh = reinterpret_cast<const BITMAPFILEHEADER*>(file.data());
    const auto* ih = reinterpret_cast<const BITMAPINFOHEADER*>(file.data() + sizeof(BITMAPFILEHEADER));
    ASSERT_EQ(ih->biBitCount, 24);
    ASSERT_GT(ih->biHeight, 60);
    ASSERT_GT(ih->biWidth, 110);
    const size_t stride = (size_t(ih->biWidth) * 3 + 3) & ~size_t(3);
    ASSERT_GE(file.size(), fh->bfOffBits + stride * size_t(ih->biHeight));
    auto pixel = [&](int x, int y) {   // from the top
        const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + fh->bfOffBits +
                           stride * size_t(ih->biHeight - 1 - y) + 3 * size_t(x);
        return RGB(p[2], p[1], p[0]);
    };
    auto count = [&](int left, COLORREF colour) {
        int n = 0;
        for (int y = 4; y < 52; ++y)
            for (int x = left; x < left + 48; ++x)
                n += pixel(x, y) == colour;
        return n;
    };
    const COLORREF body = RGB(70, 80, 110), paper = RGB(255, 236, 160), back = RGB(236, 240, 248);
    int printers = 0, envelopes = 0;
    for (int left : {4, 56}) {
        const int b = count(left, body), e = count(left, paper);
        EXPECT_TRUE((b > 100) != (e > 100)) << "button at " << left << ": " << b << " body, " << e << " paper";
        printers += b > 100;
        envelopes += e > 100;
        // The icon sits in the middle: its own background fills 8..40 of the button, not the frame.
        EXPECT_EQ(pixel(left + 8, 4 + 8), back) << left;
        EXPECT_NE(pixel(left, 4), back) << left;
        EXPECT_NE(pixel(left + 47, 4 + 47), back) << left;
    }
    EXPECT_EQ(printers, 1);
    EXPECT_EQ(envelopes, 1);
    DeleteFileW(bmp.c_str());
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
