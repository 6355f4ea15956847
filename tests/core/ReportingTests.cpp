// Error recording and showing with a current link item, and the unload that finds link records
// left. These drive the core's own functions, linked into the test program, because no link can
// register or create items through the exports yet.
#include <gtest/gtest.h>
#include <string>
#include "QivTest.h"
#include "HostKit.h"
#include "HostCallbacks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/HostGate.h"
#include "core/Library.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/Memory.h"
#include "formats/ocr/OcrPageSource.h"

using namespace qiv;

namespace {

// Drives error recording, the list of link records and the load and unload gates inside the test
// process. A test of error reporting runs the hand-shake first, which yields the id of the host's
// record, and then makes an item current in the shared context. An error reported after that lands
// in the item's fields and, if it is shown, in the box catcher. The state behind all this belongs
// to the whole process, so TearDown resets the context and undoes an open hand-shake.
class Reporting : public ::testing::Test {
protected:
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    HMODULE res = nullptr;
    HWND owner = nullptr;
    HBRUSH brush = nullptr;
    HostCallbackTable callbacks = {};
    // Non-zero while a hand-shake is still to be undone. A test that unloads for itself sets it
    // back to 0, or TearDown would unload once more.
    uint32_t hostId = 0;
    LinkItem* item = nullptr;

    void SetUp() override
    {
        res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
        ASSERT_NE(res, nullptr);
        InitLinksRes(res);
        owner = CreateWindowExW(0, L"STATIC", L"owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        brush = CreateSolidBrush(0);
        qivtest::FillDefaultHostCallbacks(&callbacks);
    }
    void TearDown() override
    {
        // Comes before the unload, because the context can hold a pointer to a record that the
        // unload frees.
        ResetLinkContext();
        if (hostId)
            QivLink_Unload_Gate();
        // The hand-shake gave the window and the brush to the library, so they go only after the
        // unload.
        DestroyWindow(owner);
        DeleteObject(brush);
        FreeLibrary(res);
    }

    // Stores the host's record id in hostId. A second call while one is open adds a reference and
    // needs an unload of its own. A failed ASSERT here leaves only this helper, not the test that
    // called it.
    void Handshake()
    {
        LinkServiceTable* services = nullptr;
        HostEntryTable* entries = nullptr;
        ASSERT_EQ(QIVLINK_LOAD_GATE(27, 1, 2, 3, GetModuleHandleW(nullptr), owner, &callbacks, &hostId, &services,
                                    &entries, WM_USER, WM_USER + 1, brush, 0),
                  0);
    }

    // Makes an item of `rec` current, as a call into the link for that item would.
    LinkItem* MakeCurrentItem(LinkRecord* rec)
    {
        // The record is dereferenced below, so the hand-shake has to have succeeded before its
        // record is passed in. The three context fields are set together so that they name one and
        // the same item.
        LinkItem* it = AllocLinkItem(rec);
        Context().currentLinkId = rec->id;
        Context().currentRecord = rec;
        Context().currentItemId = it->id;
        return it;
    }

    // Reads the same module the library was given, so expected texts follow the resources instead
    // of being spelled out in the tests.
    std::wstring Text(UINT id) { return qivtest::ResourceText(res, id); }
};

} // namespace

// Each row gives a number, the item's verbose flag and whether a box is expected. For example 4002
// is shown with verbose 0, 4057 gives no box with 0 but one with 1, and 4143 stays hidden with
// both. The number is recorded in the item whether it is shown or not.
TEST_F(Reporting, FixedSetAndVerboseDecideWhatIsShown)
{
    Handshake();
    item = MakeCurrentItem(FindLinkRecord(hostId));
    struct Case {
        uint32_t number;
        uint32_t verbose;
        bool shown;
    } cases[] = {
        {4001, 0, false}, {4002, 0, true}, {4008, 0, true}, {4009, 0, false}, {4011, 0, true},
        {4012, 0, false}, {4013, 0, true}, {4016, 0, true}, {4017, 0, false}, {4019, 0, true},
        {4020, 0, false}, {4021, 0, true}, {4024, 0, true}, {4025, 0, false}, {4029, 0, true},
        {4032, 0, true},  {4035, 0, true}, {4036, 0, false}, {4037, 0, true}, {4038, 0, true},
        {4039, 0, false}, {4057, 0, false}, {4057, 1, true}, {4001, 1, true}, {4143, 1, false},
        {4143, 0, false},
    };
    for (const Case& c : cases) {
        // Boxes of earlier rows would otherwise add up and spoil the count of 0 or 1.
        boxes.Clear();
        item->verbose = c.verbose;
        ReportLinkError(c.number);
        EXPECT_EQ(boxes.Count(), c.shown ? 1u : 0u) << c.number << " verbose " << c.verbose;
        EXPECT_EQ(item->lastError, c.number);
    }
}

TEST_F(Reporting, HostMessagesUseTheHostFormatAndAreStored)
{
    Handshake();
    item = MakeCurrentItem(FindLinkRecord(hostId));
    ReportLinkError(4002);
    ASSERT_EQ(boxes.Count(), 1u);
    // Text 4059 is the frame with a "%s" in it, and text 4002 is the message that goes there.
    std::wstring format = Text(4059);
    std::wstring message = Text(4002);
    ASSERT_NE(format.find(L"%s"), std::wstring::npos);
    // Puts the message in place of the first "%s". With the format "a%sb" and the message "m",
    // find gives 1, so the front is "a", the tail starts at 1 + 2 = 3, and the result is "amb".
    std::wstring expected = format.substr(0, format.find(L"%s")) + message + format.substr(format.find(L"%s") + 2);
    EXPECT_EQ(boxes.Boxes()[0].text, expected);
    EXPECT_EQ(boxes.Boxes()[0].caption, Text(4018));
    EXPECT_EQ(std::wstring(item->lastErrorText), expected);

    // Service 51 reads it back, cut to the buffer (its size counts bytes), and clears it.
    wchar_t small[6];
    // The size passed is 12 bytes, which is six characters: five of the text and the terminator.
    EXPECT_EQ(GetLastLinkError(item->id, small, sizeof small, 0), 4002u);
    EXPECT_EQ(std::wstring(small), expected.substr(0, 5));
    // A null buffer is accepted and the number still returned, even with a size of 100. The last
    // argument, 1, clears number and text, so the call after it answers 0 and an empty string.
    EXPECT_EQ(GetLastLinkError(item->id, nullptr, 100, 1), 4002u);
    EXPECT_EQ(item->lastError, 0u);
    EXPECT_EQ(item->lastErrorText[0], 0);
    EXPECT_EQ(GetLastLinkError(item->id, small, sizeof small, 0), 0u);
    EXPECT_EQ(small[0], 0);
}

TEST_F(Reporting, ModuleMessagesNameTheModuleFile)
{
    Handshake();
    LinkRecord* rec = AllocLinkRecord(L"C:\\links\\demo.G32");
    rec->id = NextLinkId();
    // This module is loaded in every Win32 process, and its file name differs from the record's
    // demo.G32, so the test can tell that the name in the box comes from the module handle.
    rec->module = GetModuleHandleW(L"kernel32.dll");
    InsertLinkRecordFirst(rec);
    item = MakeCurrentItem(rec);
    ReportLinkError(4002);
    ASSERT_EQ(boxes.Count(), 1u);
    const std::wstring& t = boxes.Boxes()[0].text;
    EXPECT_NE(t.find(L"kernel32.dll"), std::wstring::npos) << qivtest::WideToUtf8(t);
    EXPECT_EQ(t.find(L"\\"), std::wstring::npos) << "only the file part of the path";
    EXPECT_NE(t.find(Text(4002)), std::wstring::npos);
    // The record is not the host's: freed by the unload in TearDown (with message 4057).
    rec->module = nullptr;
}

TEST_F(Reporting, LongTextsAreCutAt511Characters)
{
    Handshake();
    item = MakeCurrentItem(FindLinkRecord(hostId));
    // 89 characters more than are kept.
    std::wstring longText(600, L'x');
    EXPECT_FALSE(RecordLinkError(4001, longText.c_str()));
    EXPECT_EQ(std::wstring(item->lastErrorText), std::wstring(511, L'x'));
}

TEST_F(Reporting, BadBufferOfService51Reports4001)
{
    Handshake();
    item = MakeCurrentItem(FindLinkRecord(hostId));
    item->lastError = 0;
    // The literal lies in read-only memory, so the service has to answer 4001 instead of writing
    // to it.
    wchar_t* readOnly = const_cast<wchar_t*>(L"constant");
    EXPECT_EQ(GetLastLinkError(item->id, readOnly, 8, 0), 4001u);
    // No item has this id. The null buffer of size 0 is not what is reported: the answer is 4024,
    // not 4001.
    EXPECT_EQ(GetLastLinkError(item->id + 1000, nullptr, 0, 0), 4024u);
}

TEST_F(Reporting, TraceLinksForcesVerbose)
{
    // Writing a value creates the key, which RegOpenKeyExW below could not do; the value itself
    // does not matter.
    qivtest::SetString(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\Corvanta Tech Support", L"x", L"");
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\Corvanta Tech Support", 0,
                            KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    DWORD one = 1;
    RegSetValueExW(k, L"TraceLinks", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one);
    RegCloseKey(k);
    // Follows the registry write, so that the setting is already there when the library starts up.
    Handshake();
    item = MakeCurrentItem(FindLinkRecord(hostId));
    // The call answers the former value, 0, yet stores 1 although 0 was asked for. The same
    // request again therefore answers 1.
    EXPECT_EQ(SetLinkVerbose(item->id, 0), 0u);
    EXPECT_EQ(item->verbose, 1u);
    EXPECT_EQ(SetLinkVerbose(item->id, 0), 1u);
}

TEST_F(Reporting, LowMemoryIsRecordedButNeverShown)
{
    Handshake();
    item = MakeCurrentItem(FindLinkRecord(hostId));
    // Verbose is on to show that 4036 stays hidden even then; the table of the first test has it
    // only with verbose 0.
    item->verbose = 1;
    // Just under 2 GB, so the allocation fails and the function itself records the error in the
    // current item.
    EXPECT_EQ(AllocHeapZeroed(0x7FFFFFF0u), nullptr);
    EXPECT_EQ(item->lastError, 4036u);
    EXPECT_EQ(std::wstring(item->lastErrorText), Text(4036));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Reporting, UnloadFreesLinkRecordsThatWereLeft)
{
    Handshake();
    LinkRecord* left = AllocLinkRecord(L"C:\\links\\left.G32");
    left->id = NextLinkId();
    left->state = LRS_Fake;
    InsertLinkRecordFirst(left);
    // The items are left on the record on purpose: the unload has to cope with a record that still
    // has some.
    AllocLinkItem(left);
    AllocLinkItem(left);

    // No item is current here, so 4057 is shown, unlike in the table above, where a current item
    // with verbose 0 hides it.
    QivLink_Unload_Gate();
    hostId = 0;
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find(Text(4057)), std::wstring::npos);
    EXPECT_TRUE(IsLinkRecordListEmpty());
    EXPECT_FALSE(Core().initialised);

    // The next hand-shake starts with the host's record alone.
    boxes.Clear();
    Handshake();
    // The host's record is first and has no successor, so nothing of the earlier session is left
    // in the list.
    EXPECT_EQ(FirstLinkRecord(), FindLinkRecord(hostId));
    EXPECT_EQ(NextLinkRecord(FirstLinkRecord()), nullptr);
    QivLink_Unload_Gate();
    hostId = 0;
    EXPECT_EQ(boxes.Count(), 0u);
}

// Each insertion goes to the front, so adding a and then b gives the order b, a, host. A walk with
// NextLinkRecord ends with null after the host.
TEST_F(Reporting, RecordListIsCircularNewestFirst)
{
    Handshake();
    LinkRecord* a = AllocLinkRecord(L"a.G32");
    a->id = NextLinkId();
    InsertLinkRecordFirst(a);
    LinkRecord* b = AllocLinkRecord(L"B.g32");
    b->id = NextLinkId();
    InsertLinkRecordFirst(b);
    EXPECT_EQ(FirstLinkRecord(), b);
    EXPECT_EQ(NextLinkRecord(b), a);
    EXPECT_EQ(NextLinkRecord(a), FindLinkRecord(hostId));   // the host stands last
    EXPECT_EQ(NextLinkRecord(FindLinkRecord(hostId)), nullptr);
    // The record was made as "B.g32", so the search by name must ignore case.
    EXPECT_EQ(FindLinkRecordByName(L"b.G32"), b);
    EXPECT_EQ(b->id, a->id + 1);
    // A record is taken out of the list before its block is freed, or its neighbours would point
    // to freed memory. Left in the list, both records would be found by the unload in TearDown.
    UnlinkLinkRecord(a);
    FreeLinkRecordBlock(a);
    UnlinkLinkRecord(b);
    FreeLinkRecordBlock(b);
    EXPECT_EQ(FirstLinkRecord(), FindLinkRecord(hostId));
}

// What process attach leaves behind when the 16-bit companion did not answer its greeting: the
// box waits for the host's first hand-shake instead of being shown under the loader lock. Only a
// process whose library was never initialised has the built-in caption of before the first
// initialisation, so the hand-shakes run in a process of their own.
QIV_CHILD_CASE(CompanionGreetingFailureAtTheFirstHandshake)
{
    qivtest::ScratchRegistry scratch;
    HMODULE res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
    // The exit code tells the parent how far the child came: 10 for the resource library, 11 or 12
    // for the first or second hand-shake, 0 for success.
    if (!res)
        return 10;
    InitLinksRes(res);
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HBRUSH brush = CreateSolidBrush(0);
    HostCallbackTable callbacks = {};
    qivtest::FillDefaultHostCallbacks(&callbacks);
    // Set once, outside the loop, so a second box would mean that the first hand-shake did not use
    // the notice up.
    Core().companionNoticePending = true;
    int answer = 0;
    for (int i = 0; i < 2 && answer == 0; ++i) {   // the second hand-shake shows nothing
        uint32_t hostId = 0;
        LinkServiceTable* services = nullptr;
        HostEntryTable* entries = nullptr;
        if (QIVLINK_LOAD_GATE(27, 1, 2, 3, GetModuleHandleW(nullptr), owner, &callbacks, &hostId, &services,
                              &entries, WM_USER, WM_USER + 1, brush, 0) != 0)
            answer = 11 + i;
        else
            QivLink_Unload_Gate();
    }
    DestroyWindow(owner);
    DeleteObject(brush);
    FreeLibrary(res);
    return answer;
}

TEST_F(Reporting, CompanionGreetingFailureIsShownByTheFirstInitialisation)
{
    const qivtest::ChildResult r = qivtest::RunChildCase("CompanionGreetingFailureAtTheFirstHandshake");
    // Checked before the exit code, which says nothing about a child that never ran or did not
    // finish.
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u);
    ASSERT_EQ(r.boxes.size(), 1u) << "shown once per process";
    EXPECT_NE(r.boxes[0].text.find(Text(4079)), std::wstring::npos);
    EXPECT_EQ(r.boxes[0].caption, L"DefaultProblemCaption");   // before the texts are loaded
}

// Shut-down uninitialises the PDF helper late, after the outside libraries are unbound, in its
// fixed place before the companion's notice; the next shut-down has no helper to release.
TEST_F(Reporting, ThePdfHelperIsUninitialisedAfterTheOutsideLibrariesAreUnbound)
{
    Handshake();
    const std::wstring dir = qivtest::TempDir();
    const std::wstring pdf = dir + L"\\page.pdf";
    HANDLE f = CreateFileW(pdf.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    // The 19 bytes are the text with its line feed but without the terminator. The 40 in it comes
    // back as the width below.
    WriteFile(f, "QPDF 1 40 30 100 1\n", 19, &put, nullptr);
    CloseHandle(f);
    int32_t count = 0, w = 0, h = 0, x = 0, y = 0;
    ASSERT_EQ(ReadFilePageInfo(pdf.c_str(), 1, &count, &w, &h, &x, &y), 1);   // binds the helper
    EXPECT_EQ(w, 40);
    QivLink_Unload_Gate();
    hostId = 0;

    const wchar_t pdfKey[] = L"Software\\QivStandins\\PDFUtil";
    EXPECT_EQ(qivtest::ReadDwordValue(pdfKey, L"UnInitCount"), 1u);
    // The moments are compared as plain numbers, a larger one being later. Values of 5, 6 and 7
    // for preference host, note manager and PDF helper would pass; 5, 7 and 6 would fail.
    const DWORD uninit = qivtest::ReadDwordValue(pdfKey, L"UnInitAt");
    const DWORD prefHost = qivtest::ReadDwordValue(L"Software\\QivStandins\\ZAZEVOV", L"DetachAt");
    const DWORD noteManager = qivtest::ReadDwordValue(L"Software\\QivStandins\\RERIRER", L"UninitializeAt");
    // Zero is ruled out first: any later moment would exceed it, and the order check would prove
    // nothing.
    ASSERT_NE(prefHost, 0u);
    ASSERT_NE(noteManager, 0u);
    EXPECT_GT(noteManager, prefHost) << "the preference host goes first";
    EXPECT_GT(uninit, noteManager) << "the PDF helper goes after both outside libraries";

    // This round reads no PDF page, so no helper is bound and the count has to stay at 1.
    Handshake();
    QivLink_Unload_Gate();
    hostId = 0;
    EXPECT_EQ(qivtest::ReadDwordValue(pdfKey, L"UnInitCount"), 1u) << "released once";
    qivtest::DeleteTree(dir);
}

// The first hand-shake leaves the reference count at 0; it counts only the further ones. A second
// hand-shake raises it to 1, and the matching unload takes it back to 0 without ending the
// library.
TEST_F(Reporting, HostRecordAsTheHandshakeMakesIt)
{
    Handshake();
    LinkRecord* host = FindLinkRecord(hostId);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->name, L"TESSARIN.EXE");
    EXPECT_EQ(host->module, GetModuleHandleW(nullptr));
    EXPECT_EQ(host->level, 10240u);
    EXPECT_EQ(host->state, static_cast<uint32_t>(LRS_Initialised));
    EXPECT_EQ(host->nesting, 1u);
    EXPECT_EQ(host->references, 0u);
    EXPECT_EQ(host->info.level, 0u);
    EXPECT_EQ(FirstLinkItem(host), nullptr);
    EXPECT_TRUE(IsHostModule(GetModuleHandleW(nullptr)));

    Handshake();
    EXPECT_EQ(host->references, 1u);
    // Undoes the second hand-shake only; hostId stays set so that TearDown undoes the first.
    QivLink_Unload_Gate();
    EXPECT_EQ(host->references, 0u);
    // The second hand-shake wrote hostId again, so finding the same record shows that no second
    // host record was made.
    EXPECT_EQ(FindLinkRecord(hostId), host);
    EXPECT_TRUE(Core().initialised);
}

TEST_F(Reporting, TextsOfTheResourceLibraryAreNeverUsedAsPrintfFormats)
{
    Handshake();
    // Its texts contain sequences such as %d and %n, which a printf-style call would act on.
    InitLinksRes(GetModuleHandleW(nullptr));   // this program's own string table
    ReportModuleNameError(L"C:\\links\\mod.G32", 4001);
    ASSERT_EQ(boxes.Count(), 1u);
    // Only "%s" is filled, in order, with the file name and the message; the message is inserted
    // as it is; a placeholder without an argument stays empty; everything else stands for itself.
    EXPECT_EQ(boxes.Boxes()[0].text, L"%dmod.G32%xbad %s argument %n%n");
    // Puts the resource library back, so that the unload in TearDown does not take its texts from
    // this program.
    InitLinksRes(res);
}

TEST_F(Reporting, HostWindowSearchFillsOnlyWhatTheHostDidNotGive)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ORLENDO$MAIN";
    RegisterClassW(&wc);
    wc.lpszClassName = L"ORLENDO$STATUS";
    RegisterClassW(&wc);
    HWND main = CreateWindowExW(0, L"ORLENDO$MAIN", L"", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    HWND status = CreateWindowExW(0, L"ORLENDO$STATUS", L"", WS_CHILD, 0, 0, 10, 10, main, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(main && status);

    // A given owner is kept and a missing one is searched for. The status window is searched for
    // only when no callback table was given: with an owner alone it is still found, with a table
    // alone it stays null.
    struct Case {
        const char* what;
        HWND givenOwner;
        HostCallbackTable* givenTable;
        HWND owner, status;
    } cases[] = {
        {"nothing given", nullptr, nullptr, main, status},
        {"owner given", owner, nullptr, owner, status},
        {"table given", nullptr, &callbacks, main, nullptr},
        {"both given", owner, &callbacks, owner, nullptr},
    };
    for (const Case& c : cases) {
        Core().owner = c.givenOwner;
        Core().hostCallbacks = c.givenTable;
        // A window found for an earlier row would otherwise still be there in the rows that expect
        // null.
        Core().statusWindow = nullptr;
        FindHostWindows();
        EXPECT_EQ(Core().owner, c.owner) << c.what;
        EXPECT_EQ(Core().statusWindow, c.status) << c.what;
    }
    // The core state outlives this test, while the windows and the callback table do not, so no
    // pointer to them may stay.
    Core().owner = nullptr;
    Core().hostCallbacks = nullptr;
    Core().statusWindow = nullptr;
    // Destroys the status window too, as it is a child of this one.
    DestroyWindow(main);
}
