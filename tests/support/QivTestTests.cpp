// Checks of the test bed itself: boxes are caught and answered, registry roots are private.
#include <gtest/gtest.h>
#include "QivTest.h"

using namespace qivtest;

// The catcher starts with answer 0, so the first box gets its default button: MB_YESNO without an
// MB_DEFBUTTON2 flag makes that Yes. IDNO then differs from the default, so the second answer
// shows that SetAnswer took effect.
TEST(TestBed, MessageBoxIsCaughtWithTextCaptionAndStyle) {
    MessageBoxCatcher catcher;
    int r = MessageBoxW(nullptr, L"hello box", L"the caption", MB_YESNO | MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
    EXPECT_EQ(r, IDYES);
    ASSERT_EQ(catcher.Count(), 1u);
    EXPECT_EQ(catcher.Boxes()[0].text, L"hello box");
    EXPECT_EQ(catcher.Boxes()[0].caption, L"the caption");
    EXPECT_EQ(catcher.Boxes()[0].style, (UINT)(MB_YESNO | MB_ICONEXCLAMATION | MB_SYSTEMMODAL));
    catcher.SetAnswer(IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"second", L"c", MB_YESNO), IDNO);
}

TEST(TestBed, ScratchRegistryRedirectsBothRoots) {
    {
        ScratchRegistry scratch;
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        RegCloseKey(k);
        // The key was made below the other root, so finding it here would mean that both roots
        // share one key.
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Corvanta\\X", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
        // Lifts the redirection of this root, because MachinePath is relative to the real
        // HKEY_CURRENT_USER.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (scratch.MachinePath() + L"\\Software\\Corvanta\\X").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    HKEY k;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\X", 0, KEY_READ, &k), ERROR_SUCCESS);
}

QIV_CHILD_CASE(ShowsBoxAndExits) {
    MessageBoxW(nullptr, L"from child", L"cc", MB_OK | MB_ICONSTOP);
    // The case ends here without returning, so the exit code and the recorded box must reach the
    // parent all the same.
    ExitProcess(7);
}

TEST(TestBed, ChildCaseReportsExitCodeAndBoxes) {
    ChildResult r = RunChildCase("ShowsBoxAndExits");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 7u);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, L"from child");
    EXPECT_EQ(r.boxes[0].style, (UINT)(MB_OK | MB_ICONSTOP));
}
