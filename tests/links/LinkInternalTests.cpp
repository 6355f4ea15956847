// What no export shows by itself: the subkey list of the satellite scan, the 16-bit module test
// and the bounded path building of the loader.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "QivTest.h"
#include "HostCallbacks.h"
#include "core/RegStrings.h"
#include "links/LinkLoader.h"
#include "links/LinkPaths.h"
#include "KeptInputs.h"

using namespace qiv;

namespace {

// RegCreateKeyExW also makes the missing parent keys. A failure is not reported here; it shows up
// as a wrong count in the test.
void MakeKey(const std::wstring& path)
{
    HKEY k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
        ERROR_SUCCESS)
        RegCloseKey(k);
}

// EnumRegSubkeys answers the number of names, or -1 when the list does not fit. A null buffer and
// a missing key both answer 0.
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
    // Either order is accepted, as the registry promises none. The explicit length of 6 is needed
    // because the literals contain nulls, at which a plain string would end.
    EXPECT_TRUE(list == std::wstring(L"ab\0c\0\0", 6) || list == std::wstring(L"c\0ab\0\0", 6));
    std::vector<wchar_t> small(5, L'x');
    // The two names with their terminators take 5 characters, which leaves no room for the null
    // that ends the list.
    EXPECT_EQ(EnumRegSubkeys(HKEY_CURRENT_USER, base.c_str(), small.data(), 5), -1);
    EXPECT_EQ(EnumRegSubkeys(HKEY_CURRENT_USER, base.c_str(), nullptr, 5), 0);
    wchar_t none[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(EnumRegSubkeys(HKEY_CURRENT_USER, (base + L"\\missing").c_str(), none, 4), 0);
    // Even with no subkeys the buffer holds an empty list, so a caller that walks it stops at
    // once.
    EXPECT_EQ(none[0], 0);
}

TEST(LinkModuleFiles, SixteenBitTestReadsTheHeaderWord)
{
    struct Case {
        const char* what;
        std::vector<char> bytes;
        int answer;
    };
    // Makes the start of a DOS executable, with MZ at 0 and the offset of the newer header in the
    // four bytes at 60. The size must be at least 64 for that offset to fit. The signature is left
    // out when it would run past the end.
    auto header = [](uint32_t at, const char* sig, size_t size) {
        std::vector<char> b(size, 0);
        b[0] = 'M';
        b[1] = 'Z';
        memcpy(&b[60], &at, 4);
        if (sig && at + 2 <= size)
            memcpy(&b[at], sig, 2);
        return b;
    };
    // Just an NE signature at the stored offset answers 1. The offset 0x1000 is 4096, far beyond
    // the 256 bytes of that file, and a 4-byte file has no offset to read; both must answer 0.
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
        // CREATE_ALWAYS empties the file that the last case left, so the 4-byte case is not
        // followed by old bytes. The handle shares nothing and has to be closed before the
        // question.
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(f, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &put, nullptr);
        CloseHandle(f);
        EXPECT_EQ(Is16BitModule(path.c_str()), c.answer) << c.what;
    }
    // A file that cannot be opened counts as not 16-bit.
    EXPECT_EQ(Is16BitModule((dir + L"\\none.bin").c_str()), 0);
    qivtest::DeleteTree(dir);
}

TEST(LinkPaths, WhatDoesNotFitIsRefusedNeverCut)
{
    wchar_t out[10];   // nine characters and the terminator
    EXPECT_TRUE(JoinPath(out, 10, L"C:\\a", L"bcd"));
    EXPECT_STREQ(out, L"C:\\a\\bcd");
    // An ending backslash is not doubled: 5 + 4 = 9 characters, an exact fit.
    EXPECT_TRUE(JoinPath(out, 10, L"C:\\a\\", L"bc.g"));
    EXPECT_STREQ(out, L"C:\\a\\bc.g");
    // 4 + 1 + 6 = 11 characters are too many. The buffer is then emptied, so the path of the last
    // call cannot be used by mistake.
    EXPECT_FALSE(JoinPath(out, 10, L"C:\\a", L"bcde.g"));
    EXPECT_STREQ(out, L"");
    EXPECT_TRUE(FormatPath(out, 10, L"%s\\%s\\%s", L"abc", L"def", L"g"));
    EXPECT_STREQ(out, L"abc\\def\\g");
    // The call above made 3 + 1 + 3 + 1 + 1 = 9 characters; one more no longer fits.
    EXPECT_FALSE(FormatPath(out, 10, L"%s\\%s\\%s", L"abc", L"def", L"gh"));
    EXPECT_STREQ(out, L"");
    EXPECT_STREQ(FileNamePart(L"C:\\x\\y.G32"), L"y.G32");
    // A colon ends the folder part as a backslash does.
    EXPECT_STREQ(FileNamePart(L"C:y.G32"), L"y.G32");
}

} // namespace

// ---- 16-bit registration -----------------------------------------------------------------------
#include "core/CoreState.h"
#include "core/LinkCalls.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "links/LinkItems.h"

namespace {

// RegisterLink16 takes the path from SetCurrentLinkLoadPath and not from its arguments. When a
// fake record has that path it is filled in and keeps its id, so what was made under that id still
// belongs to it; otherwise a new record is made.
TEST(LinkRegistration16, FakeRecordOfTheSamePathTurnsRealAndKeepsItsId)
{
    CoreState& core = Core();
    HostCallbackTable callbacks;
    qivtest::FillDefaultHostCallbacks(&callbacks);
    core.hostCallbacks = &callbacks;   // as after an accepted hand-shake
    core.initialised = true;
    EmptyLinkRecordList();

    const wchar_t* path = L"C:\\LINKS\\OLD16.GLK";
    // Written in small letters while the load path uses capitals, so the record is found just if
    // case is ignored.
    LinkRecord* fake = AllocLinkRecord(L"c:\\links\\old16.glk");
    ASSERT_NE(fake, nullptr);
    fake->id = NextLinkId();
    fake->state = LRS_Fake | LRS_Initialised | LRS_PagesPending;   // as its cached items left it
    InsertLinkRecordFirst(fake);

    uint32_t id = 0;
    EXPECT_EQ(RegisterLink16(0x1234, 0x2000, 0xABCD0000u, &id), 2u) << "no load under way";
    SetCurrentLinkLoadPath(path);
    EXPECT_EQ(RegisterLink16(0x1234, 0x2000, 0xABCD0000u, &id), 0u);
    EXPECT_EQ(id, fake->id);
    // The fake and initialised bits are both cleared.
    EXPECT_EQ(fake->state, LRS_PagesPending) << "not initialised until its LE_Initialize; other bits stay";
    EXPECT_EQ(fake->is16Bit, 1u);
    EXPECT_EQ(fake->handle16, 0xABCD0000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fake->module), 0x1234u);
    EXPECT_EQ(fake->level, 0x2000u);
    EXPECT_EQ(fake->info.level, 0u) << "started through LE_Initialize";
    EXPECT_NE(fake->info.LE_Initialize, nullptr);
    EXPECT_NE(fake->info.LE_DialogMessage, nullptr);
    // The record is no longer fake, so the same call that succeeded before is now refused.
    EXPECT_EQ(RegisterLink16(0x1234, 0x2000, 0xABCD0000u, &id), 2u) << "registered and real already";

    // A new path makes a new record, first in the list.
    SetCurrentLinkLoadPath(L"C:\\LINKS\\NEW16.GLK");
    uint32_t newId = 0;
    EXPECT_EQ(RegisterLink16(0x2222, 0x2800, 0x11110000u, &newId), 0u);
    EXPECT_GT(newId, id);
    EXPECT_EQ(FirstLinkRecord()->id, newId);
    SetCurrentLinkLoadPath(nullptr);

    // A record is unlinked before its block is freed; in the other order the list would point at
    // freed memory.
    while (LinkRecord* rec = FirstLinkRecord()) {
        UnlinkLinkRecord(rec);
        FreeLinkRecordBlock(rec);
    }
    // The table is a local variable, so the pointer must not outlive this test.
    core.hostCallbacks = nullptr;
    core.initialised = false;
}

// New items take the counter's next value, passing over 0 and -1 and every id an item still has,
// when the counter wraps.
TEST(LinkItemIds, TheCounterPassesZeroAndMinusOneAndSkipsIdsInUse)
{
    CoreState& core = Core();
    HostCallbackTable callbacks;
    qivtest::FillDefaultHostCallbacks(&callbacks);
    core.hostCallbacks = &callbacks;   // as after an accepted hand-shake
    core.initialised = true;
    EmptyLinkRecordList();
    LinkRecord* host = AllocLinkRecord(L"TESSARIN.EXE");
    ASSERT_NE(host, nullptr);
    // Items belong to a record, so a host record is made by hand and set as the current one before
    // the first CreateService.
    host->id = NextLinkId();
    host->nesting = 1;
    InsertLinkRecordFirst(host);
    core.hostLinkId = host->id;
    Context().currentLinkId = host->id;   // the host's own items need no button
    Context().currentRecord = host;

    SetItemIdCounter(2);
    const uint32_t two = CreateService(1);
    // From 0xFFFFFFFE the counter passes 0xFFFFFFFF and 0 and gives 1. The next call would give 2,
    // which the first item still has, and so gives 3.
    SetItemIdCounter(0xFFFFFFFEu);
    const uint32_t last = CreateService(2);
    const uint32_t afterWrap = CreateService(3);
    const uint32_t next = CreateService(4);
    EXPECT_EQ(two, 2u);
    EXPECT_EQ(last, 0xFFFFFFFEu);
    EXPECT_EQ(afterWrap, 1u) << "-1 and 0 are no ids";
    EXPECT_EQ(next, 3u) << "2 is still in use";
    uint32_t data = 0;
    EXPECT_EQ(GetLinkItemData(afterWrap, &data), 1u);
    // The data is the 3 passed to CreateService in the call that got id 1, so the id leads to the
    // right item after the wrap.
    EXPECT_EQ(data, 3u);

    // The context points at the host record and is reset before that record goes. The items are
    // destroyed while their record still exists, and the counter is set back to 1 for the tests
    // that follow.
    ResetLinkContext();
    DestroyRecordItems(host);
    UnlinkLinkRecord(host);
    FreeLinkRecordBlock(host);
    core.hostLinkId = 0;
    core.hostCallbacks = nullptr;
    core.initialised = false;
    SetItemIdCounter(1);
}

} // namespace

// Every kept input of the module files' fuzz target, as a module file: the 16-bit question and
// the import trace read it without faulting.
TEST(LinkModuleFiles, KeptFuzzInputsAreAskedAndTracedWithoutFaulting)
{
    const auto inputs = keptinputs::Load(L"module_file");
    // Without any inputs the loop would pass without testing anything, so the test is reported as
    // skipped.
    if (inputs.empty())
        GTEST_SKIP() << "no kept inputs";
    const std::wstring dir = qivtest::TempDir();
    const std::wstring path = dir + L"\\kept.g32";
    for (const auto& in : inputs) {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(f, in.bytes.data(), static_cast<DWORD>(in.bytes.size()), &put, nullptr);
        CloseHandle(f);
        // The answers are not looked at, because the inputs may hold anything; getting through the
        // whole loop is the check. The file is closed first, since its handle shares nothing.
        Is16BitModule(path.c_str());
        TraceModuleImports(path.c_str());
    }
    qivtest::DeleteTree(dir);
}
