// The small system utilities shared by the library, built into this test program on their own.
#include <gtest/gtest.h>
#include "QivTest.h"
#include "core/Bind.h"
#include <stdlib.h>
#include <string>

// The library's heap allocator, which the string copy uses.
namespace qiv {
extern "C" void* __cdecl AllocHeapZeroed(uint32_t size) { return calloc(1, size); }
}

QIV_CHILD_CASE(FatalBugcheckEndsTheProcess) {
    qiv::FatalBugcheck(L"ImgTypeValue");
}

QIV_CHILD_CASE(FatalBugcheckCutsALongName) {
    std::wstring name(400, L'x');
    qiv::FatalBugcheck(name.c_str());
}

TEST(FatalBugcheck, ShowsASystemModalStopBoxAndEndsTheProcess) {
    qivtest::ChildResult r = qivtest::RunChildCase("FatalBugcheckEndsTheProcess");
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.exitCode, 0u);
    ASSERT_GE(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, L"Fatal Tessarine bugcheck: ImgTypeValue");
    EXPECT_EQ(r.boxes[0].caption, L"Corvanta Tessarine");
    EXPECT_EQ(r.boxes[0].style & (MB_ICONMASK | MB_MODEMASK), UINT(MB_ICONSTOP | MB_SYSTEMMODAL));

    r = qivtest::RunChildCase("FatalBugcheckCutsALongName");
    ASSERT_GE(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, L"Fatal Tessarine bugcheck: " + std::wstring(210, L'x'));
}

TEST(ScaledByteTable, RoundsHalfAwayFromZeroAndClamps) {
    const struct { double factor; int index; int value; } kCases[] = {
        {0.5, 0, 0}, {0.5, 1, 1}, {0.5, 3, 2}, {0.5, 255, 128},
        {1.0, 0, 0}, {1.0, 200, 200}, {1.0, 255, 255},
        {0.25, 5, 1}, {0.25, 6, 2},            // 1.25 and 1.5
        {2.0, 127, 254}, {2.0, 128, 255}, {1e9, 1, 255},
        {-1.0, 10, 0}, {0.0, 255, 0},
        // Products whose double is exactly a half although the factor's binary value lies
        // below it: the half is judged on the double, so these round up on every FPU.
        {0.06, 25, 2}, {0.06, 75, 5}, {0.06, 225, 14}, {0.31, 50, 16}, {0.31, 250, 78},
    };
    uint8_t table[256];
    for (const auto& c : kCases) {
        memset(table, 0xCC, sizeof(table));
        qiv::BuildScaledByteTable(table, c.factor);
        EXPECT_EQ(table[c.index], c.value) << "factor " << c.factor << " index " << c.index;
    }
}

TEST(WaitCursor, OnlyTheLastEndRestoresTheCursorShownBefore) {
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    SetCursor(arrow);
    qiv::BeginWaitCursor();
    EXPECT_EQ(GetCursor(), wait);
    qiv::BeginWaitCursor();
    qiv::EndWaitCursor();
    EXPECT_EQ(GetCursor(), wait);
    qiv::EndWaitCursor();
    EXPECT_EQ(GetCursor(), arrow);
    // An end without a begin changes nothing, and the next begin starts a new nesting.
    SetCursor(nullptr);
    qiv::EndWaitCursor();
    EXPECT_EQ(GetCursor(), nullptr);
    SetCursor(arrow);
    qiv::BeginWaitCursor();
    qiv::EndWaitCursor();
    EXPECT_EQ(GetCursor(), arrow);
}

TEST(PathForms, StaticBuffersGiveFullAndShortFormsAndNeverACutPath) {
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring base = cwd;
    if (base.back() != L'\\') base += L'\\';

    EXPECT_EQ(qiv::GetFullPathStatic(nullptr), nullptr);
    EXPECT_EQ(qiv::GetShortPathStatic(nullptr), nullptr);
    EXPECT_EQ(std::wstring(qiv::GetFullPathStatic(L"sub\\..\\file.ini")), base + L"file.ini");
    // A full path that would not fit comes back as given when it fits the buffer, else empty.
    const std::wstring deep = L"C:\\" + std::wstring(250, L'd') + L"\\file.txt";
    EXPECT_EQ(std::wstring(qiv::GetFullPathStatic(deep.c_str())), L"");
    EXPECT_EQ(std::wstring(qiv::GetFullPathStatic(std::wstring(300, L'a').c_str())), L"");
    // The result may be handed in again.
    const wchar_t* again = qiv::GetFullPathStatic(L"x.ini");
    EXPECT_EQ(std::wstring(qiv::GetFullPathStatic(again)), base + L"x.ini");

    const std::wstring missing = L"C:\\no such folder\\no such file.txt";
    EXPECT_EQ(std::wstring(qiv::GetShortPathStatic(missing.c_str())), missing);
    EXPECT_EQ(std::wstring(qiv::GetShortPathStatic(std::wstring(600, L'b').c_str())), L"");
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring shortExe = qiv::GetShortPathStatic(exe);
    EXPECT_FALSE(shortExe.empty());
    EXPECT_EQ(GetFileAttributesW(shortExe.c_str()), GetFileAttributesW(exe));

    EXPECT_EQ(qiv::FileExists(exe), 1);
    EXPECT_EQ(qiv::FileExists(missing.c_str()), 0);
    EXPECT_EQ(qiv::FileExists(nullptr), 0);
    EXPECT_EQ(qiv::FileExists(L""), 0);
}

TEST(DupString, CopiesIntoANewHeapBlock) {
    const wchar_t* text = L"Orlendo Sticky Note";
    wchar_t* copy = qiv::DupString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    free(copy);
    wchar_t* empty = qiv::DupString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    free(empty);
    EXPECT_EQ(qiv::DupString(nullptr), nullptr);
}
