// Calls into the 16-bit companion: what each code carries, what the library takes from the
// answer, and the paths that send nothing. The stand-in port plays the companion.
#include "Bridge16Fixture.h"
#include "HostCallbacks.h"
#include <string.h>
#include "links/bridge16/Companion16.h"
#include "links/bridge16/Marshal16.h"
#include "core/LinkCalls.h"
#include "core/Bind.h"
#include "core/CoreState.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/Memory.h"
#include "items/ImageCache.h"

using namespace qiv;
using bridgetest::CompanionCall;

namespace {

// Runs the library's calls to the companion against a port whose companion is a lambda set by each
// test, then checks the recorded arguments, the answer handed back and the 16-bit blocks left
// alive. The fixture makes a 16-bit record current and marks the companion connected; the link
// forwarders take their handle from that record, so changing either setting is how tests reach the
// paths that send nothing. Blocks passed to the companion are gone once the call returns, so the
// lambdas copy their contents while it runs. The last test replaces the ready-made record with one
// registered during a load.
constexpr uint32_t kHandle16 = 0x11C70020;   // the 16:16 handle the link gave at registration
// Only this low word of a module handle crosses to the companion. The tests put different high
// words above it, such as 0x0012 and 0x0045, to show that they are cut off.
constexpr uintptr_t kInstance16 = 0x3A5F;

// Each test starts as if a 16-bit link were running: its record is current and the companion is
// connected. The earlier context and state are put back at the end, because both outlive the test.
class Companion16 : public Bridge16 {
protected:
    LinkRecord rec{};
    LinkRecord* savedRecord = nullptr;
    uint32_t savedState = 0;

    void SetUp() override
    {
        Bridge16::SetUp();
        savedRecord = Context().currentRecord;
        savedState = Core().companionState;
        Core().companionState = CompanionConnected;
        rec.is16Bit = 1;
        rec.handle16 = kHandle16;
        rec.module = reinterpret_cast<HMODULE>(0x00120000u | kInstance16);
        // The context now points into this fixture object, so TearDown has to replace the pointer
        // before the object goes.
        Context().currentRecord = &rec;
    }
    void TearDown() override
    {
        Context().currentRecord = savedRecord;
        Core().companionState = savedState;
        // Covers every test, including those that make an allocation fail halfway: copies made
        // before the failure have to be released too.
        EXPECT_EQ(port.LiveCompanionBlocks(), 0) << "a 16-bit block outlived its call";
        Bridge16::TearDown();
    }
    // Searches from the newest call backwards and gives null if the code was never sent. The
    // pointer refers into port.calls, so read it before that list is cleared or grows; tests that
    // make several calls ask again after each.
    const CompanionCall* LastOf(uint32_t code) const
    {
        for (auto it = port.calls.rbegin(); it != port.calls.rend(); ++it)
            if (it->code == code)
                return &*it;
        return nullptr;
    }
};

} // namespace

TEST_F(Companion16, LoadSendsTheShortPathAndQuietFlagAndFreesTheCopy)
{
    const std::wstring path = qivtest::ExeDir() + L"\\LinksRes.dll";
    const std::wstring shortPath = GetShortPathStatic(path.c_str());
    std::wstring seen;
    port.companion = [&](uint32_t code, const uint32_t* a) -> uint32_t {
        if (code != Comp16_LoadLink)
            return 0;
        // Read here because the copy is already freed when Load16BitLink returns, as the IsLive
        // check below confirms.
        seen = port.StringAt(a[0]);
        return 0x8004;   // a status whose low two bits are 0
    };
    EXPECT_EQ(Load16BitLink(path.c_str(), 1), 0x8004u);
    ASSERT_NE(LastOf(Comp16_LoadLink), nullptr);
    EXPECT_EQ(seen, shortPath);
    EXPECT_EQ(LastOf(Comp16_LoadLink)->args[1], 1u);
    EXPECT_FALSE(port.IsLive(LastOf(Comp16_LoadLink)->args[0]));

    // No 16-bit memory for the path: 2 and no load asked.
    port.calls.clear();
    // The number is how many allocations still succeed; -1 lifts the limit again.
    port.FailAllocationsAfter(0);
    EXPECT_EQ(Load16BitLink(path.c_str(), 0), 2u);
    EXPECT_EQ(CallsOf(Comp16_LoadLink), 0u);
    // A null path gives the same 2 as a failed copy, so the answer alone does not tell the two
    // apart.
    EXPECT_EQ(Load16BitLink(nullptr, 0), 2u);
}

TEST_F(Companion16, ModuleTestAsksOnlyAConnectedCompanion)
{
    port.companion = [&](uint32_t code, const uint32_t* a) -> uint32_t {
        return code == Comp16_IsModuleLoaded && port.StringAt(a[0]) == L"FAXLINK.GLK";
    };
    EXPECT_NE(Is16BitModuleLoaded(L"FAXLINK.GLK"), 0u);
    EXPECT_EQ(Is16BitModuleLoaded(L"OTHER.GLK"), 0u);
    EXPECT_EQ(CallsOf(Comp16_IsModuleLoaded), 2u);

    port.FailAllocationsAfter(0);
    EXPECT_EQ(Is16BitModuleLoaded(L"FAXLINK.GLK"), 0u);
    // Lifted before the state changes, so that the next 0 comes from the missing connection and
    // not from the failed copy.
    port.FailAllocationsAfter(-1);
    Core().companionState = CompanionGreetFailed;
    EXPECT_EQ(Is16BitModuleLoaded(L"FAXLINK.GLK"), 0u);
    // Still 2: neither the failed copy nor the unconnected state sent anything.
    EXPECT_EQ(CallsOf(Comp16_IsModuleLoaded), 2u);
}

TEST_F(Companion16, HostEventCarriesFiveValuesAndFiveCopiedStrings)
{
    std::vector<std::wstring> texts;
    port.companion = [&](uint32_t code, const uint32_t* a) -> uint32_t {
        // Arguments 5 to 9 are the string addresses. The marker keeps a null string, sent as
        // address 0, apart from an empty one, which gets a copy of its own.
        for (int i = 5; i < 10; ++i)
            texts.push_back(a[i] ? port.StringAt(a[i]) : L"<0>");
        return code == Comp16_HostEvent ? 77 : 0;
    };
    EXPECT_EQ(ForwardHostEvent16(1, 2, 3, 4, 5, L"one", nullptr, L"three", L"", L"five"), 77u);
    const CompanionCall* c = LastOf(Comp16_HostEvent);
    ASSERT_NE(c, nullptr);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(c->args[i], i + 1);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"one", L"<0>", L"three", L"", L"five"}));

    // A string that cannot be copied: nothing sent, the copies made so far freed.
    port.calls.clear();
    // The copies of "a" and "b" succeed and that of "c" fails. The answer is then -1, and TearDown
    // finds out whether the first two were released.
    port.FailAllocationsAfter(2);
    EXPECT_EQ(ForwardHostEvent16(1, 2, 3, 4, 5, L"a", L"b", L"c", nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CallsOf(Comp16_HostEvent), 0u);
    port.FailAllocationsAfter(-1);

    // Not connected: -1 and no call at all.
    port.calls.clear();
    Core().companionState = CompanionGreetFailed;
    EXPECT_EQ(ForwardHostEvent16(1, 2, 3, 4, 5, L"a", nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
    // Both unconnected states behave alike, with strings to copy or without.
    Core().companionState = CompanionAbsent;
    EXPECT_EQ(ForwardHostEvent16(1, 2, 3, 4, 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_TRUE(port.calls.empty());
}

TEST_F(Companion16, ShutdownNoticeOnlyWhileConnected)
{
    NotifyCompanionShutdown();
    FlushHostImageCache();   // host entry 12 sends the notice too
    // One notice from each of the two calls above; the count must stay at 2 once the state is no
    // longer connected.
    EXPECT_EQ(CallsOf(Comp16_Shutdown), 2u);
    Core().companionState = CompanionGreetFailed;
    NotifyCompanionShutdown();
    FlushHostImageCache();
    EXPECT_EQ(CallsOf(Comp16_Shutdown), 2u);
}

TEST_F(Companion16, InitializeAndUninitializeSendTheLinksHandle)
{
    // Initialize gets 0 and all else 9, so the 9 seen below can only be the companion's own answer
    // passed through.
    port.companion = [](uint32_t code, const uint32_t*) -> uint32_t { return code == Comp16_LinkInitialize ? 0 : 9; };
    LinkInfo info{};
    FillLink16Forwarders(&info);
    // The instance 0x00453A5F is sent as 0x3A5F. The handle in front of it comes from the current
    // record, not from the caller.
    EXPECT_EQ(info.LE_Initialize(reinterpret_cast<HINSTANCE>(0x00450000u | kInstance16)), 0);
    EXPECT_EQ(info.LE_Uninitialize(), 9);
    const CompanionCall* init = LastOf(Comp16_LinkInitialize);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->args[0], kHandle16);
    EXPECT_EQ(init->args[1], kInstance16);
    EXPECT_EQ(LastOf(Comp16_LinkUninitialize)->args[0], kHandle16);
}

TEST_F(Companion16, ForwardersOfNoCurrent16BitLinkSendNothing)
{
    LinkRecord link32{};
    // Two ways of having no 16-bit link: no current record at all, and a current record whose
    // is16Bit is 0.
    for (LinkRecord* current : {static_cast<LinkRecord*>(nullptr), &link32}) {
        Context().currentRecord = current;
        // Holds its own address as a marker, so any write through the out pointer would show.
        void* out = &out;
        EXPECT_NE(LinkEntry16_Initialize(nullptr), 0);
        // A plain 0, without the kLink16Caps bits that a query of a 16-bit link adds even when the
        // companion answers 0.
        EXPECT_EQ(LinkEntry16_Query(1, 2, LQ_VerbTitle, &out), 0u);
        EXPECT_EQ(out, &out);
        ItemRef ref{1, nullptr, nullptr};
        EXPECT_EQ(LinkEntry16_Drop(1, 2, &ref, 1, 0), 2);
        EXPECT_EQ(FetchPageTemplate16(1, 2, 3), nullptr);
    }
    EXPECT_TRUE(port.calls.empty());
}

TEST_F(Companion16, OtherQueriesAnswerTheCapabilityWordAndLeaveOutAlone)
{
    port.companion = [](uint32_t code, const uint32_t*) -> uint32_t { return code == Comp16_LinkQuery ? 0x23 : 0; };
    for (uint32_t code : {LQ_Caps, LQ_PrefTemplateModule, LQ_PrefTemplate, LQ_Icon32}) {
        void* out = &out;
        // For these codes the answer is the capability word itself, not the address of a record:
        // 0x23 comes back with the kLink16Caps bits added.
        EXPECT_EQ(LinkEntry16_Query(7, 8, code, &out), 0x23u | kLink16Caps) << code;
        EXPECT_EQ(out, &out) << code;
        const CompanionCall* c = LastOf(Comp16_LinkQuery);
        EXPECT_EQ(c->args[0], kHandle16);
        EXPECT_EQ(c->args[1], 7u);
        EXPECT_EQ(c->args[2], 8u);
        EXPECT_EQ(c->args[3], code);
        EXPECT_EQ(c->args[4], 0u) << "no instance for code " << code;
    }
    // Nothing may be mapped here, as 0x23 taken for a 16:16 address would point nowhere.
    EXPECT_TRUE(port.fixes.empty());
}

TEST_F(Companion16, TitleQueriesKeep255CharactersInTheSharedBuffer)
{
    // The companion's answer records: capabilities, 4 bytes, then the title.
    auto record = [&](uint32_t caps, const std::wstring& title) {
        // Capabilities at offset 0, four bytes left 0, the title at offset 8 with its terminator.
        // The 300-character title makes 8 + 301 * 2 = 610 bytes.
        std::vector<uint8_t> bytes(8 + (title.size() + 1) * 2, 0);
        memcpy(bytes.data(), &caps, 4);
        memcpy(bytes.data() + 8, title.c_str(), (title.size() + 1) * 2);
        return port.AddData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    };
    const std::wstring longTitle(300, L'T');
    uint32_t answer = record(0x41, longTitle);
    // Captures answer by reference, so assigning a new record below changes the next reply without
    // setting the lambda again.
    port.companion = [&](uint32_t code, const uint32_t*) { return code == Comp16_LinkQuery ? answer : 0u; };

    const wchar_t* out = nullptr;
    EXPECT_EQ(LinkEntry16_Query(1, 2, LQ_VerbTitle, &out), 0x41u | kLink16Caps);
    ASSERT_EQ(out, Link16TitleBuffer());
    // The 300 characters are cut to 255 and still terminated.
    EXPECT_EQ(std::wstring(out), longTitle.substr(0, 255));
    EXPECT_EQ(LastOf(Comp16_LinkQuery)->args[4], kInstance16);

    answer = record(0x2, L"Fax");
    const wchar_t* second = nullptr;
    EXPECT_EQ(LinkEntry16_Query(1, 2, LQ_NounTitle, &second), 0x2u | kLink16Caps);
    // Both queries hand out the same buffer, so the first pointer now reads "Fax". A caller that
    // needs a title beyond the next title query has to copy it.
    EXPECT_EQ(second, out);
    EXPECT_STREQ(out, L"Fax");
    // Without an out pointer the title still lands in the buffer.
    answer = record(0, L"Mail");
    EXPECT_EQ(LinkEntry16_Query(1, 2, LQ_VerbTitle, nullptr), kLink16Caps);
    EXPECT_STREQ(Link16TitleBuffer(), L"Mail");

    // An answer naming nothing: no capabilities, *out and the buffer untouched, nothing mapped.
    answer = 0;
    // Later checks compare with this count, because the title queries above have already mapped
    // their records.
    const size_t fixes = port.fixes.size();
    const wchar_t* none = L"kept";
    EXPECT_EQ(LinkEntry16_Query(1, 2, LQ_VerbTitle, &none), kLink16Caps);
    EXPECT_STREQ(none, L"kept");
    EXPECT_STREQ(Link16TitleBuffer(), L"Mail");
    EXPECT_EQ(port.fixes.size(), fixes);
}

TEST_F(Companion16, BitmapQueriesWidenTheHandleAsABitmap)
{
    // The record ends right after the 16-bit handle at offset 8, stored low byte first as 0x1234.
    // Reading 32 bits there would pass the end of the segment, which the fixture reports.
    uint8_t bytes[10] = {};
    const uint32_t caps = 0x18;
    memcpy(bytes, &caps, 4);
    bytes[8] = 0x34;
    bytes[9] = 0x12;
    const uint32_t answer = port.AddData(bytes, sizeof bytes);
    port.companion = [&](uint32_t code, const uint32_t*) { return code == Comp16_LinkQuery ? answer : 0u; };
    for (uint32_t code : {LQ_Bitmap, LQ_BitmapHighlight}) {
        // Emptied for each query code, so that exactly one conversion is expected per pass.
        port.handles.clear();
        HBITMAP out = nullptr;
        EXPECT_EQ(LinkEntry16_Query(1, 2, code, &out), caps | kLink16Caps);
        ASSERT_EQ(port.handles.size(), 1u);
        EXPECT_TRUE(port.handles[0].widening);
        EXPECT_EQ(port.handles[0].handle, 0x1234u);
        EXPECT_EQ(port.handles[0].type, static_cast<uint32_t>(WowHandleBitmap));
        // The port widens 0x1234 to 0x00A51234, so the result must be the converted handle and not
        // the bare 16-bit value.
        EXPECT_EQ(out, reinterpret_cast<HBITMAP>(0x00A51234u));
        EXPECT_EQ(LastOf(Comp16_LinkQuery)->args[4], kInstance16);
    }
}

TEST_F(Companion16, DropSendsTheReferencesInTheir10ByteForm)
{
    std::vector<ItemRef16> seen;
    port.companion = [&](uint32_t code, const uint32_t* a) -> uint32_t {
        if (code != Comp16_LinkDrop)
            return 0;
        seen.resize(a[4]);
        // Two references of 10 bytes make 20 bytes, copied now because the block is released after
        // the call.
        memcpy(seen.data(), port.Bytes(a[3]), a[4] * sizeof(ItemRef16));
        return 5;
    };
    // The first kind is wider than 16 bits on purpose: 0x10003 arrives as 3, while the image and
    // document values keep their 32 bits.
    const ItemRef refs[2] = {{0x10003, reinterpret_cast<void*>(0x1111), reinterpret_cast<void*>(0x2222)},
                             {5, reinterpret_cast<void*>(7), reinterpret_cast<void*>(0x3333)}};
    EXPECT_EQ(LinkEntry16_Drop(4, 9, refs, 2, 0x80), 5);
    const CompanionCall* c = LastOf(Comp16_LinkDrop);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->args[0], kHandle16);
    EXPECT_EQ(c->args[1], 4u);
    EXPECT_EQ(c->args[2], 9u);
    EXPECT_EQ(c->args[4], 2u);
    EXPECT_EQ(c->args[5], 0x80u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, 3u);
    EXPECT_EQ(seen[0].image, 0x1111u);
    EXPECT_EQ(seen[0].document, 0x2222u);
    EXPECT_EQ(seen[1].kind, 5u);
    EXPECT_EQ(seen[1].image, 7u);
    EXPECT_FALSE(port.IsLive(c->args[3]));

    // No items, no list, no 16-bit block: 2 and the link never called.
    port.calls.clear();
    EXPECT_EQ(LinkEntry16_Drop(4, 9, refs, 0, 0), 2);
    EXPECT_EQ(LinkEntry16_Drop(4, 9, nullptr, 2, 0), 2);
    // Comes last, since the limit stays in force for the rest of the test. The two calls before it
    // fail on their arguments alone.
    port.FailAllocationsAfter(0);
    EXPECT_EQ(LinkEntry16_Drop(4, 9, refs, 2, 0), 2);
    EXPECT_EQ(CallsOf(Comp16_LinkDrop), 0u);
}

TEST_F(Companion16, CommandIsForwardedOnlyWithAValidId)
{
    // The two commands differ in their second field as well as in the command. With 0 there
    // nothing is sent, even though a command is filled in.
    const LinkCommand none{12, 0, LCMD_Send};
    const LinkCommand valid{12, 1, LCMD_Preferences};
    EXPECT_EQ(LinkEntry16_Command(1, 2, nullptr), 0);
    EXPECT_EQ(LinkEntry16_Command(1, 2, &none), 0);
    EXPECT_EQ(CallsOf(Comp16_LinkCommand), 0u);
    LinkEntry16_Command(1, 2, &valid);
    const CompanionCall* c = LastOf(Comp16_LinkCommand);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->args[0], kHandle16);
    EXPECT_EQ(c->args[3], static_cast<uint32_t>(LCMD_Preferences));
}

TEST_F(Companion16, DialogMessagesAreRepackedForTheLinksPage)
{
    // The number is handed out at run time, so it has to be in the core state before the forwarder
    // can recognise the message.
    Core().helpRequestMessage = RegisterWindowMessageW(L"QIVLINK$WM_HELP_REQUEST");
    port.companion = [](uint32_t code, const uint32_t*) -> uint32_t { return code == Comp16_LinkDialogMessage ? 3 : 0; };
    const HWND page = reinterpret_cast<HWND>(0x00010F00);
    const HWND control = reinterpret_cast<HWND>(0x00020AB0);
    // Repeats the port's way of narrowing a window handle: the page 0x00010F00 becomes 0x555A and
    // the control 0x00020AB0 becomes 0x50EA. Since the result is not the plain low word, a handle
    // merely cut to 16 bits would fail.
    auto n16 = [](HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h) ^ 0x5A5A) & 0xFFFF; };
    const UINT help = Core().helpRequestMessage;
    // Each row gives the 32-bit message and the words the link should get. For WM_COMMAND the
    // control moves to the low word of lParam and the notification code to the high word:
    // 0x000050EA. Scroll messages are the other way round, position low and control high, so
    // position 42 gives 0x50EA002A. The other rows keep lParam; their wParam is cut to its low
    // word or, for WM_INITDIALOG, narrowed as a window handle.
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        uint32_t wParam16;
        uint32_t lParamSent;
    } cases[] = {
        {WM_SHOWWINDOW, 0x00070001, 0x55, 0x0001, 0x55},
        {WM_INITDIALOG, reinterpret_cast<WPARAM>(control), 0x66, n16(control), 0x66},
        {WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), reinterpret_cast<LPARAM>(control), 1001,
         static_cast<uint32_t>(MAKELONG(n16(control), BN_CLICKED))},
        {WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 42), reinterpret_cast<LPARAM>(control), SB_THUMBPOSITION,
         static_cast<uint32_t>(MAKELONG(42, n16(control)))},
        {WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0, SB_LINEDOWN, static_cast<uint32_t>(MAKELONG(0, 0))},
        {help, 0x00090002, 0x77, 0x0002, 0x77},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(LinkEntry16_DialogMessage(5, 6, page, k.message, k.wParam, k.lParam), 3) << k.message;
        const CompanionCall* c = LastOf(Comp16_LinkDialogMessage);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->args[0], kHandle16);
        EXPECT_EQ(c->args[1], 5u);
        EXPECT_EQ(c->args[2], 6u);
        EXPECT_EQ(c->args[3], n16(page)) << k.message;
        EXPECT_EQ(c->args[4], k.message);
        EXPECT_EQ(c->args[5], k.wParam16) << k.message;
        EXPECT_EQ(c->args[6], k.lParamSent) << k.message;
    }
    port.calls.clear();
    // Messages outside the forwarded set answer 0 without reaching the companion.
    for (UINT other : {static_cast<UINT>(WM_PAINT), static_cast<UINT>(WM_DESTROY), static_cast<UINT>(WM_USER + 1)})
        EXPECT_EQ(LinkEntry16_DialogMessage(5, 6, page, other, 1, 2), 0) << other;
    EXPECT_TRUE(port.calls.empty());
}

TEST_F(Companion16, PageTemplateIsAskedForItsSizeThenCopiedIntoAGlobalBlock)
{
    const uint8_t tpl[6] = {1, 2, 3, 4, 5, 6};
    uint32_t size = sizeof tpl;
    uint32_t copied = 1;
    std::vector<uint32_t> buffers;
    port.companion = [&](uint32_t code, const uint32_t* a) -> uint32_t {
        if (code != Comp16_PageTemplate)
            return 0;
        buffers.push_back(a[3]);
        // The first call has no buffer and asks for the size. The second passes a block of 16-bit
        // memory, and there a nonzero answer means the copy was made.
        if (!a[3])
            return size;
        memcpy(port.Bytes(a[3]), tpl, sizeof tpl);
        return copied;
    };
    void* block = FetchPageTemplate16(3, 4, 0x00010000u | kInstance16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memcmp(block, tpl, sizeof tpl), 0);
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0], 0u);
    EXPECT_NE(buffers[1], 0u);
    const CompanionCall* c = LastOf(Comp16_PageTemplate);
    EXPECT_EQ(c->args[0], kHandle16);
    EXPECT_EQ(c->args[1], 3u);
    EXPECT_EQ(c->args[2], 4u);
    // 0x00013A5F was passed in; only the low word is sent.
    EXPECT_EQ(c->args[4], kInstance16);
    EXPECT_FALSE(port.IsLive(buffers[1]));
    // The global block belongs to the caller, unlike the 16-bit one, which is already released.
    FreeGlobal(block);

    // Size 0: NULL after one call. The copy refused: NULL, the 16-bit block freed.
    buffers.clear();
    size = 0;
    EXPECT_EQ(FetchPageTemplate16(3, 4, kInstance16), nullptr);
    EXPECT_EQ(buffers.size(), 1u);
    size = sizeof tpl;
    // The lambda still writes the bytes but answers 0, so the answer decides and not the contents
    // of the block.
    copied = 0;
    buffers.clear();
    EXPECT_EQ(FetchPageTemplate16(3, 4, kInstance16), nullptr);
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_FALSE(port.IsLive(buffers[1]));
    // No 16-bit block: one call only.
    buffers.clear();
    // The size is asked before any 16-bit memory is taken, hence one call even though the
    // allocation fails.
    port.FailAllocationsAfter(0);
    EXPECT_EQ(FetchPageTemplate16(3, 4, kInstance16), nullptr);
    EXPECT_EQ(buffers.size(), 1u);
}

TEST_F(Companion16, ModuleNameIsCopiedOutOfTheCompanionsBlockWhichIsFreed)
{
    const std::wstring name = L"C:\\LINKS\\FAXLINK.GLK";
    uint32_t block = 0;
    port.companion = [&](uint32_t code, const uint32_t* a) -> uint32_t {
        if (code != Comp16_ModuleName || a[0] != kInstance16)
            return 0;
        // A block of the companion's own, 21 characters or 42 bytes with the terminator. Whoever
        // gets the name has to release it, so each successful request makes a new one.
        block = port.AddCompanionData(name.c_str(), static_cast<uint32_t>((name.size() + 1) * 2));
        return block;
    };
    wchar_t out[MAX_PATH] = L"x";
    ASSERT_TRUE(GetLink16ModuleName(&rec, out, MAX_PATH));
    EXPECT_EQ(std::wstring(out), name);
    EXPECT_FALSE(port.IsLive(block));
    // Room for 8 characters leaves 7 and the terminator: "C:\LINK". The cut name still counts as
    // success, and TearDown sees whether this second block was freed.
    ASSERT_TRUE(GetLink16ModuleName(&rec, out, 8));
    EXPECT_EQ(std::wstring(out), name.substr(0, 7));

    port.companion = nullptr;   // the companion answers 0: no name, nothing mapped
    const size_t fixes = port.fixes.size();
    EXPECT_FALSE(GetLink16ModuleName(&rec, out, MAX_PATH));
    EXPECT_EQ(port.fixes.size(), fixes);
    // A record that is not 16-bit gives no name.
    LinkRecord link32{};
    EXPECT_FALSE(GetLink16ModuleName(&link32, out, MAX_PATH));
}

TEST_F(Companion16, A16BitLinkLoadedThroughTheCompanionIsCalledAndFreedThroughIt)
{
    // The load starts with no link current, so the record used below has to come from the
    // registration and not from the fixture.
    Context().currentRecord = nullptr;
    HostCallbackTable callbacks;
    qivtest::FillDefaultHostCallbacks(&callbacks);
    // Points at a local, so it has to be reset before the test returns.
    Core().hostCallbacks = &callbacks;   // as after an accepted hand-shake
    Core().initialised = true;
    EmptyLinkRecordList();

    // The companion loads the module, which registers itself (16-to-32 code 1) with a handle of
    // the companion's memory.
    const uint32_t handle = port.AddCompanionData("LINK", 4);
    uint32_t id = 0;
    port.companion = [&](uint32_t code, const uint32_t*) -> uint32_t {
        if (code == Comp16_LoadLink)
            return RegisterLink16(kInstance16, 0x2000, handle, &id) ? 2 : 0;
        return code == Comp16_LinkQuery ? 0x21 : 0;
    };
    const wchar_t* path = L"C:\\LINKS\\FAX16.GLK";
    // Set around the load only, because the registration runs within it.
    SetCurrentLinkLoadPath(path);
    EXPECT_EQ(Load16BitLink(path, 1), 0u);
    SetCurrentLinkLoadPath(nullptr);
    LinkRecord* link = FindLinkRecord(id);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->handle16, handle);
    EXPECT_EQ(link->info.LE_Query, &LinkEntry16_Query);

    // The forwarders find the handle through the current record, so the link's context must be
    // entered before its entries are called. The returned id is what LeaveLinkContext needs to go
    // back.
    const uint32_t previous = EnterLinkContext(id);
    EXPECT_EQ(link->info.LE_Initialize(reinterpret_cast<HINSTANCE>(link->module)), 0);
    EXPECT_EQ(LastOf(Comp16_LinkInitialize)->args[0], handle);
    EXPECT_EQ(LastOf(Comp16_LinkInitialize)->args[1], kInstance16);
    EXPECT_EQ(link->info.LE_Query(1, 0, LQ_Caps, nullptr), 0x21u | kLink16Caps);
    EXPECT_EQ(LastOf(Comp16_LinkQuery)->args[0], handle);

    // Its record goes when its context is left terminating: the module and the handle are
    // given back to the companion.
    link->state |= LRS_Terminating;
    // Removes the record because of the terminating flag, so link must not be used from here on;
    // the later checks go by id, handle and recorded calls.
    LeaveLinkContext(id, previous);
    EXPECT_EQ(FindLinkRecord(id), nullptr);
    ASSERT_NE(LastOf(Comp16_FreeModule), nullptr);
    EXPECT_EQ(LastOf(Comp16_FreeModule)->args[0], kInstance16);
    EXPECT_FALSE(port.IsLive(handle)) << "the handle is freed with code 3";
    Core().hostCallbacks = nullptr;
    Core().initialised = false;
}
