// The utility library stand-in, called the way the library calls it (import library, its conventions).
#include <gtest/gtest.h>
#include "QivTest.h"
#include "core/XQivUtil.h"
#include "StandinsTestUtil.h"

using namespace standins_test;
using qivtest::ExeDir;

namespace {

std::wstring Lower(std::wstring s) {
    CharLowerBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

INT_PTR CALLBACK EndAtOnce(HWND dlg, UINT msg, WPARAM, LPARAM param) {
    if (msg == WM_INITDIALOG) {
        EndDialog(dlg, param);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK Modeless(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

} // namespace

TEST(XQivUtilMemory, BlocksAreZeroedWritableAndFailuresFollowTheSetting) {
    qivtest::ScratchRegistry reg;
    auto* p = static_cast<unsigned char*>(VEZODOD_MemAlloc(1322, XQIV_MEM_KERNEL_OBJECT));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1322; ++i) ASSERT_EQ(p[i], 0) << i;
    memset(p, 0xA5, 1322);
    VEZODOD_MemFree(p);
    int onStack = 0;
    VEZODOD_MemFree(&onStack);   // not a block of the library: ignored

    // n: the next n calls fail, then allocations work again.
    SetDword(HKEY_CURRENT_USER, kXQivKey, L"FailMemAlloc", 2);
    EXPECT_EQ(VEZODOD_MemAlloc(100, XQIV_MEM_BAND_BUFFER), nullptr);
    EXPECT_EQ(VEZODOD_MemAlloc(50, XQIV_MEM_BAND_BUFFER), nullptr);
    void* q = VEZODOD_MemAlloc(25, XQIV_MEM_BAND_BUFFER);
    EXPECT_NE(q, nullptr);
    VEZODOD_MemFree(q);

    // 0xFFFFFFFF: every call fails and the setting stays.
    SetDword(HKEY_CURRENT_USER, kXQivKey, L"FailMemAlloc", 0xFFFFFFFFu);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VEZODOD_MemAlloc(16, 0), nullptr);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kXQivKey, L"FailMemAlloc"), 0xFFFFFFFFu);
}

TEST(XQivUtilMessageBox, ShowsARealBoxWithTheGivenTextCaptionAndStyle) {
    qivtest::MessageBoxCatcher boxes;
    VEZODOD_MessageBox(nullptr, L"Text of the box", L"Caption of the box", 0x11030);
    ASSERT_EQ(boxes.Count(), 1u);
    const qivtest::Box& b = boxes.Boxes()[0];
    EXPECT_EQ(b.text, L"Text of the box");
    EXPECT_EQ(b.caption, L"Caption of the box");
    EXPECT_EQ(b.style & (MB_TYPEMASK | MB_ICONMASK | MB_MODEMASK), UINT(MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL));
    // A destroyed owner window does not lose the box.
    HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(w);
    VEZODOD_MessageBox(w, L"Second", L"Cap", MB_OK | MB_ICONSTOP);
    EXPECT_EQ(boxes.Count(), 2u);
}

TEST(XQivUtilDialogs, ModalAndModelessDialogsComeFromTheModuleTemplate) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    EXPECT_EQ(VEZODOD_DialogBoxParam(self, 501, nullptr, EndAtOnce, 1), 1);
    EXPECT_EQ(VEZODOD_DialogBoxParam(self, 501, nullptr, EndAtOnce, 7), 7);
    EXPECT_EQ(VEZODOD_DialogBoxParam(self, 999, nullptr, EndAtOnce, 1), -1);   // no such template

    HWND d = VEZODOD_CreateDialog(self, 501, nullptr, Modeless);
    ASSERT_NE(d, nullptr);
    wchar_t caption[32] = {};
    GetWindowTextW(d, caption, 32);
    EXPECT_STREQ(caption, L"Probe");
    DestroyWindow(d);
    EXPECT_EQ(VEZODOD_CreateDialog(self, 999, nullptr, Modeless), nullptr);
    EXPECT_EQ(VEZODOD_CreateDialog(self, 501, nullptr, nullptr), nullptr);
}

TEST(XQivUtilFolders, IniFileAndUtilitiesFolderFollowTheSettings) {
    qivtest::ScratchRegistry reg;
    const std::wstring bin = ExeDir() + L"\\";
    wchar_t buf[260];

    // Defaults: the host program's folder for the INI file, the stand-in's own folder for utilities.
    ASSERT_EQ(VEZODOD_GetIniFileName(buf, 260), 0u);
    EXPECT_EQ(Lower(buf), Lower(bin + L"TESSARIN.INI"));
    DWORD st = VEZODOD_GetUtilitiesDirectory(520, buf);
    ASSERT_FALSE(XQivStatusFailed(st)) << st;
    EXPECT_EQ(Lower(buf), Lower(bin));

    // Settings: a relative INI path comes back in full, a folder gets its backslash.
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    SetString(HKEY_CURRENT_USER, kXQivKey, L"IniFileName", L"host.ini");
    ASSERT_EQ(VEZODOD_GetIniFileName(buf, 260), 0u);
    std::wstring expected = cwd;
    if (expected.back() != L'\\') expected += L'\\';
    EXPECT_EQ(Lower(buf), Lower(expected + L"host.ini"));
    // The folder of the maker's libraries, when set; a relative one lies below the host program.
    const wchar_t* dirs = L"Software\\Corvanta\\Tessarine\\Directories";
    SetString(HKEY_LOCAL_MACHINE, dirs, L"QivUtilities", L"D:\\Makers");
    ASSERT_EQ(VEZODOD_GetUtilitiesDirectory(520, buf), 0u);
    EXPECT_STREQ(buf, L"D:\\Makers\\");
    SetString(HKEY_LOCAL_MACHINE, dirs, L"QivUtilities", L"missing_pref");
    ASSERT_EQ(VEZODOD_GetUtilitiesDirectory(520, buf), 0u);
    EXPECT_EQ(Lower(buf), Lower(bin + L"missing_pref\\"));
    // The stand-in's own setting comes first.
    SetString(HKEY_CURRENT_USER, kXQivKey, L"UtilitiesDirectory", L"C:\\Some\\Folder");
    ASSERT_EQ(VEZODOD_GetUtilitiesDirectory(520, buf), 0u);
    EXPECT_STREQ(buf, L"C:\\Some\\Folder\\");

    // Failures: the INI switch, a utilities status with a low bit set, buffers too small.
    SetDword(HKEY_CURRENT_USER, kXQivKey, L"FailIniFileName", 1);
    wcscpy(buf, L"unchanged");
    EXPECT_NE(VEZODOD_GetIniFileName(buf, 260), 0u);
    SetDword(HKEY_CURRENT_USER, kXQivKey, L"FailIniFileName", 0);
    EXPECT_NE(VEZODOD_GetIniFileName(buf, 5), 0u);
    EXPECT_NE(VEZODOD_GetIniFileName(nullptr, 260), 0u);
    EXPECT_TRUE(XQivStatusFailed(VEZODOD_GetUtilitiesDirectory(10, buf)));
    EXPECT_TRUE(XQivStatusFailed(VEZODOD_GetUtilitiesDirectory(520, nullptr)));
    SetDword(HKEY_CURRENT_USER, kXQivKey, L"FailUtilitiesDirectory", 5);
    st = VEZODOD_GetUtilitiesDirectory(520, buf);
    EXPECT_TRUE(XQivStatusFailed(st));
    EXPECT_EQ(st >> 2, 5u);
}

TEST(XQivUtilFiles, LoadLibraryFindsNamesInTheUtilitiesFolderNeverTheCurrentDirectory) {
    qivtest::ScratchRegistry reg;
    const std::wstring bin = ExeDir() + L"\\";
    const std::wstring dir = qivtest::TempDir();
    ASSERT_FALSE(dir.empty());
    // A library only the current directory holds is not found by its bare name.
    ASSERT_TRUE(CopyFileW((bin + L"XQIVUTIL.DLL").c_str(), (dir + L"\\QivProbeOnly.dll").c_str(), FALSE));
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
    HMODULE m = reinterpret_cast<HMODULE>(1);
    EXPECT_NE(VEZODOD_LoadLibrary(L"QivProbeOnly.dll", &m), 0u);
    SetCurrentDirectoryW(cwd);

    // ... but by its full path, and by its bare name once the utilities folder names that folder.
    m = nullptr;
    ASSERT_EQ(VEZODOD_LoadLibrary((dir + L"\\QivProbeOnly.dll").c_str(), &m), 0u);
    ASSERT_NE(m, nullptr);
    FreeLibrary(m);
    SetString(HKEY_CURRENT_USER, kXQivKey, L"UtilitiesDirectory", dir);
    m = nullptr;
    ASSERT_EQ(VEZODOD_LoadLibrary(L"QivProbeOnly.dll", &m), 0u);
    EXPECT_NE(m, nullptr);
    FreeLibrary(m);
    // The host program's folder is the second place for a bare name.
    m = nullptr;
    ASSERT_EQ(VEZODOD_LoadLibrary(L"XQIVUTIL.DLL", &m), 0u);
    EXPECT_EQ(m, GetModuleHandleW(L"XQIVUTIL.DLL"));
    FreeLibrary(m);
    EXPECT_NE(VEZODOD_LoadLibrary(nullptr, &m), 0u);
    EXPECT_NE(VEZODOD_LoadLibrary(L"XQIVUTIL.DLL", nullptr), 0u);

    // FileDelete removes a file and reports a missing one.
    const std::wstring f = dir + L"\\gone.txt";
    ASSERT_TRUE(WriteFileText(f, "x"));
    EXPECT_EQ(VEZODOD_FileDelete(f.c_str()), 0u);
    EXPECT_FALSE(Exists(f));
    EXPECT_NE(VEZODOD_FileDelete(f.c_str()), 0u);
    qivtest::DeleteTree(dir);
}

TEST(XQivUtilNotice, LowMemoryNoticeIsRecordedAndPostedToTheStatusWindow) {
    qivtest::ScratchRegistry reg;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ORLENDO$STATUS";
    RegisterClassW(&wc);
    HWND top = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND status = CreateWindowExW(0, L"ORLENDO$STATUS", L"", WS_CHILD, 0, 0, 5, 5, top, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(status, nullptr);

    RUXSTS_Message(XQIV_STATUS_LOW_MEMORY, XQIV_LOW_MEMORY_TEXT, 1, 0, 0, 0);
    RUXSTS_Message(XQIV_STATUS_LOW_MEMORY, XQIV_LOW_MEMORY_TEXT, 1, 0, 0, 0);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kXQivKey, L"NoticeCount"), 2u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kXQivKey, L"LastNoticeCode"), 7014u);
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, kXQivKey, L"LastNoticeText"), L"none");

    const UINT notice = RegisterWindowMessageW(L"XQIVUTIL$STATUS_NOTICE");
    MSG msg;
    int seen = 0;
    while (PeekMessageW(&msg, status, notice, notice, PM_REMOVE)) {
        EXPECT_EQ(msg.wParam, 7014u);
        EXPECT_EQ(msg.lParam, 1);
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    DestroyWindow(top);
}
