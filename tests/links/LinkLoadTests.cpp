// Links found, loaded, registered, started and stopped, driven through the host's entries with
// real module files on disk, and by the test link modules through the library's services.
#include <gtest/gtest.h>
#include "LinkTestKit.h"

using namespace linktest;
using namespace qiv;

namespace {

// Each disabled module is a subkey named after its file. Registry key names ignore case, so the
// subkey off.g32 disables OFF.G32.
const wchar_t kDisabledKey[] = L"Software\\Corvanta\\Tessarine\\DisabledLinks";

// An NE module header: "MZ", the word at 60 pointing to "NE".
std::vector<char> NeFileBytes()
{
    std::vector<char> b(256, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // The word at 60 is little-endian and the bytes after it stay 0, so it reads as 0x80 = 128,
    // the offset where "NE" is placed below.
    b[60] = static_cast<char>(0x80);
    b[0x80] = 'N';
    b[0x81] = 'E';
    return b;
}

// The end pointer stops before the terminating zero, so the file holds the characters only.
std::vector<char> TextBytes(const char* text) { return std::vector<char>(text, text + strlen(text)); }

TEST(LinkScan, FolderOfGoodBadSixteenBitAndDisabledModules)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring good = h.AddModule(L"GOOD.G32");
    const std::wstring printer = h.AddModule(L"Printer.g32");
    const std::wstring disabled = h.AddModule(L"OFF.G32");
    const std::wstring bad = h.AddFile(L"BAD.G32", TextBytes("this is no module at all"));
    const std::wstring old = h.AddFile(L"OLD.GLK", NeFileBytes());
    SetDword(HKEY_CURRENT_USER, std::wstring(kDisabledKey) + L"\\off.g32", L"x", 1);

    // The printer module is named in another case than its file, so names have to match without
    // regard to case. The answer is 0 even though one file cannot be loaded and mail.g32 is not in
    // the folder.
    EXPECT_EQ(h.CreateAll(20, L"PRINTER.G32", L"mail.g32"), 0u);

    for (const wchar_t* name : {L"GOOD.G32", L"Printer.g32"}) {
        SCOPED_TRACE(testing::Message() << qivtest::WideToUtf8(name));
        const testlink::State& s = StateOf(name);
        EXPECT_EQ(s.counts[testlink::EvVoduzav], 1);
        EXPECT_EQ(s.gateAnswer[0], 0);
        EXPECT_NE(s.linkId, 0u);
        // The host has a link id of its own, and no loaded module may share it.
        EXPECT_NE(s.linkId, h.HostLinkId());
        EXPECT_EQ(s.startAnswer, 0u);
        EXPECT_EQ(s.counts[testlink::EvInitialize], 1);
    }
    EXPECT_NE(StateOf(L"GOOD.G32").linkId, StateOf(L"Printer.g32").linkId);
    EXPECT_TRUE(IsLoaded(good));
    EXPECT_TRUE(IsLoaded(printer));
    // The printer module is told so while it registers; the flags are cleared after it.
    EXPECT_EQ(StateOf(L"Printer.g32").loadFlagsAtVoduzav[0], 1u);
    EXPECT_EQ(StateOf(L"Printer.g32").loadFlagsAtVoduzav[1], 0u);
    EXPECT_EQ(StateOf(L"GOOD.G32").loadFlagsAtVoduzav[0], 0u);
    // The load flags are shared through the service table, so a value left over from the printer
    // module would be taken by the next module as its own.
    EXPECT_EQ(h.Services()->loadFlags->IsPrinterLink, 0u);

    // The disabled module is never touched; the bad file is reported once and disabled.
    EXPECT_EQ(StateOf(L"OFF.G32").counts[testlink::EvVoduzav], 0);
    EXPECT_FALSE(IsLoaded(disabled));
    EXPECT_EQ(h.boxes.CountContaining(L"BAD.G32"), 1u);
    // This and the check before it count the same box, which holds both the file name and the
    // reason; the total of 1 at the end confirms it.
    EXPECT_EQ(h.boxes.CountContaining(L"cannot be loaded"), 1u);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::wstring(kDisabledKey) + L"\\BAD.G32"));
    // The 16-bit module is recognised and, with no companion, left alone without a message.
    EXPECT_FALSE(IsLoaded(old));
    EXPECT_EQ(h.boxes.CountContaining(L"OLD.GLK"), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kDisabledKey) + L"\\OLD.GLK"));
    EXPECT_EQ(h.boxes.Count(), 1u) << BoxTexts(h.boxes);
}

TEST(LinkScan, DisabledBadModuleIsSkippedByTheNextScan)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    // Begins like a module but has no header to follow, so the two letters alone must not make it
    // pass as loadable.
    h.AddFile(L"BAD.G32", TextBytes("MZ but nothing after it"));
    h.CreateAll();
    h.TerminateAll();
    h.CreateAll(20, nullptr, nullptr, 1);
    // The boxes of both scans add up here. One in total means the first scan reported the file and
    // the second passed over it silently.
    EXPECT_EQ(h.boxes.CountContaining(L"BAD.G32"), 1u);
}

TEST(LinkScan, SecondRequestIgnoredUntilTerminatedThenCreatedAgain)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring path = h.AddModule(L"ONE.G32");
    h.CreateAll();
    // The reference stays usable after the module is freed, and its counts run on over both loads.
    // That is why the second load is expected to give 2 and not 1.
    const testlink::State& s = StateOf(L"ONE.G32");
    ASSERT_EQ(s.counts[testlink::EvVoduzav], 1);
    const uint32_t firstId = s.linkId;

    // The links already exist, so this request must not load or register anything a second time.
    h.CreateAll();
    EXPECT_EQ(s.counts[testlink::EvVoduzav], 1);

    h.TerminateAll();
    EXPECT_EQ(s.counts[testlink::EvUninitialize], 1);
    EXPECT_FALSE(IsLoaded(path)) << "the module goes with its record";

    h.CreateAll(20, nullptr, nullptr, 1);
    EXPECT_EQ(s.counts[testlink::EvVoduzav], 2);
    EXPECT_TRUE(IsLoaded(path));
    EXPECT_GT(s.linkId, firstId) << "a new record with the next id";
    h.TerminateAll();
    EXPECT_EQ(s.counts[testlink::EvUninitialize], 2);
    h.Unload();
    EXPECT_EQ(h.boxes.Count(), 0u) << BoxTexts(h.boxes) << "no record is left at the unload";
}

// ---- Registration ------------------------------------------------------------------------------

void __cdecl NoOp() {}

TEST(LinkRegistration, RefusedOutsideALoadYetTheSizeWordFollowsTheLevel)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    LinkInfo info = {};
    info.level = 0x2000;
    info.size = kLinkInfoSize;
    // Each entry gets a real address, so the block cannot be refused for a null pointer. What is
    // left as the reason is that no load is in progress. A refused block's entries are not called,
    // so one dummy serves for all.
    auto any = reinterpret_cast<void*>(NoOp);
    info.LE_Initialize = reinterpret_cast<LE_InitializeProc>(any);
    info.LE_Uninitialize = reinterpret_cast<LE_UninitializeProc>(any);
    info.LE_Query = reinterpret_cast<LE_QueryProc>(any);
    info.LE_Drop = reinterpret_cast<LE_DropProc>(any);
    info.LE_Command = reinterpret_cast<LE_CommandProc>(any);
    info.LE_DialogMessage = reinterpret_cast<LE_DialogMessageProc>(any);
    info.LE_InitializeEx = reinterpret_cast<LE_InitializeExProc>(any);
    LinkServiceTable* out = nullptr;
    uint32_t id = 12345;
    EXPECT_EQ(h.Host().EntryGate(GetModuleHandleW(nullptr), &info, &out, &id), 2);
    // A refusal leaves both outputs alone: the id keeps its 12345 and the table pointer stays
    // null.
    EXPECT_EQ(id, 12345u);
    EXPECT_EQ(out, nullptr);
    // The size word is set from the declared level before the refusal is decided, so even a
    // refused registration changes what the shared table says about itself.
    EXPECT_EQ(h.Services()->size, kServiceTableSizeOld);
    info.level = kInterfaceLevel;
    EXPECT_EQ(h.Host().EntryGate(GetModuleHandleW(nullptr), &info, &out, &id), 2);
    EXPECT_EQ(h.Services()->size, kServiceTableSizeFull);
    EXPECT_EQ(h.boxes.Count(), 0u) << BoxTexts(h.boxes);
}

TEST(LinkRegistration, SizeWordAfterLowAndFullLevelRegistrations)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"LOW.G32");
    h.AddModule(L"FULL.G32");
    BehaviourFor(L"LOW.G32").level = 0x2000;
    BehaviourFor(L"FULL.G32").level = 0x6000;

    EXPECT_EQ(h.CreateOne(L"LOW.G32"), 0u);
    EXPECT_EQ(StateOf(L"LOW.G32").gateAnswer[0], 0);
    // sizeWord holds what the link saw when it registered, while the next check reads the live
    // table. They agree until another link registers, as FULL.G32 does below.
    EXPECT_EQ(StateOf(L"LOW.G32").sizeWord[0], kServiceTableSizeOld);
    EXPECT_EQ(h.Services()->size, kServiceTableSizeOld) << "stays until the next registration";
    EXPECT_EQ(StateOf(L"LOW.G32").levelSeen, 0x2000u);

    EXPECT_EQ(h.CreateOne(L"FULL.G32"), 0u);
    EXPECT_EQ(StateOf(L"FULL.G32").sizeWord[0], kServiceTableSizeFull);
    EXPECT_EQ(h.Services()->size, kServiceTableSizeFull);
    // 0x6000 is above the library's own 10240 (0x2800) and is cut down to it; 0x2000 of LOW.G32
    // lies below and was kept.
    EXPECT_EQ(StateOf(L"FULL.G32").levelSeen, kInterfaceLevel) << "the smaller of 10240 and the declared level";
    // Both links share the one table.
    EXPECT_EQ(StateOf(L"LOW.G32").services, StateOf(L"FULL.G32").services);
}

TEST(LinkRegistration, StartEntryChosenByDeclaredLevelAndBlockSize)
{
    struct Case {
        const wchar_t* file;
        uint32_t level, size;
        // 1 when the link is started through LE_InitializeEx. In these cases that takes both a
        // level of at least 0x5000 and a 44-byte block: B fails on size, C by a single level, E on
        // level.
        int viaEx;
    } cases[] = {
        {L"A.G32", 0x5000, 44, 1},
        {L"B.G32", 0x5000, 40, 0},
        {L"C.G32", 0x4FFF, 44, 0},
        {L"D.G32", 0x6000, 44, 1},
        {L"E.G32", 0x2800, 44, 0},
    };
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    for (const Case& c : cases) {
        h.AddModule(c.file);
        BehaviourFor(c.file).level = c.level;
        BehaviourFor(c.file).infoSize = c.size;
    }
    h.CreateAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << qivtest::WideToUtf8(c.file));
        const testlink::State& s = StateOf(c.file);
        EXPECT_EQ(s.gateAnswer[0], 0);
        EXPECT_EQ(s.startAnswer, 0u);
        EXPECT_EQ(s.counts[testlink::EvInitializeEx], c.viaEx);
        // Exactly one of the two start entries may run, so the expected count is the complement: 1
        // - 1 = 0 for A, 1 - 0 = 1 for B.
        EXPECT_EQ(s.counts[testlink::EvInitialize], 1 - c.viaEx);
    }
}

TEST(LinkRegistration, BlockChecks)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"NOEX40.G32");
    h.AddModule(L"NOEX44.G32");
    BehaviourFor(L"NOEX40.G32").infoSize = 40;
    // Both modules leave LE_InitializeEx null. The 40-byte block is accepted without it, while the
    // 44-byte block must supply it and is refused with a message.
    BehaviourFor(L"NOEX40.G32").nullInitializeEx = 1;
    BehaviourFor(L"NOEX44.G32").nullInitializeEx = 1;
    h.CreateOne(L"NOEX40.G32");
    h.CreateOne(L"NOEX44.G32");
    EXPECT_EQ(StateOf(L"NOEX40.G32").gateAnswer[0], 0);
    EXPECT_EQ(StateOf(L"NOEX44.G32").gateAnswer[0], 2);
    ASSERT_EQ(h.boxes.Count(), 1u);
    EXPECT_NE(h.boxes.Boxes()[0].text.find(L"NOEX44.G32"), std::wstring::npos);
    EXPECT_NE(h.boxes.Boxes()[0].text.find(L"not valid"), std::wstring::npos);
}

TEST(LinkRegistration, SecondRegistrationOfTheSameModuleRefused)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"TWICE.G32");
    // The module calls the gate twice within one load. The first answer stands and only the repeat
    // is refused.
    BehaviourFor(L"TWICE.G32").registrations = 2;
    h.CreateAll();
    EXPECT_EQ(StateOf(L"TWICE.G32").gateAnswer[0], 0);
    EXPECT_EQ(StateOf(L"TWICE.G32").gateAnswer[1], 2);
}

TEST(LinkRegistration, ModuleThatNeverRegistersStillCountsAsLoaded)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring path = h.AddModule(L"SILENT.G32");
    // Without a registration there is no link record, so termination has no LE_Uninitialize to
    // call and the run ends without a message, although the module itself was loaded.
    BehaviourFor(L"SILENT.G32").registrations = 0;
    h.CreateAll();
    EXPECT_EQ(StateOf(L"SILENT.G32").counts[testlink::EvVoduzav], 1);
    EXPECT_TRUE(IsLoaded(path));
    h.TerminateAll();
    EXPECT_EQ(StateOf(L"SILENT.G32").counts[testlink::EvUninitialize], 0);
    EXPECT_EQ(h.boxes.Count(), 0u) << BoxTexts(h.boxes);
}

// A module that registered and started, then failed its VODUZAV_Initialize: its record goes
// (stopped through LE_Uninitialize) before the module is freed, so nothing is left that would
// call into the freed code at termination.
TEST(LinkRegistration, FailedInitialiseAfterRegisteringLeavesNoRecord)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring path = h.AddModule(L"QUITTER.G32");
    h.AddModule(L"STAYS.G32");
    BehaviourFor(L"QUITTER.G32").voduzavStatus = 2;
    h.CreateAll();
    const testlink::State& s = StateOf(L"QUITTER.G32");
    // Registration and start both succeeded before the module reported its failure, so there
    // really is a record to undo.
    EXPECT_EQ(s.gateAnswer[0], 0);
    EXPECT_EQ(s.counts[testlink::EvInitialize], 1);
    EXPECT_EQ(s.counts[testlink::EvUninitialize], 1) << "the started link is stopped before it goes";
    EXPECT_FALSE(IsLoaded(path));
    h.TerminateAll();
    // Still 1 after the general termination: the failed link is not stopped a second time, while
    // STAYS.G32 gets its normal stop.
    EXPECT_EQ(s.counts[testlink::EvUninitialize], 1);
    EXPECT_EQ(StateOf(L"STAYS.G32").counts[testlink::EvUninitialize], 1);
    h.Unload();
    EXPECT_EQ(h.boxes.Count(), 0u) << BoxTexts(h.boxes) << "no record left at the unload (message 4057)";
}

// ---- Starting and stopping ---------------------------------------------------------------------

TEST(LinkContext, OwnerWindowDisabledInsideActingCallsOnly)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"ACT.G32");
    // The link registers but does not start itself, so the start happens under the InitializeLink
    // below, where the state of the owner window can be checked before and after.
    BehaviourFor(L"ACT.G32").startItself = 0;
    h.CreateAll();
    testlink::State& s = StateOf(L"ACT.G32");
    ASSERT_NE(s.linkId, 0u);
    EXPECT_EQ(s.ownerEnabled[testlink::EvVoduzav], 1) << "loading itself is no call into the link";

    ASSERT_TRUE(IsWindowEnabled(h.Owner()));
    EXPECT_EQ(h.InitializeLink(s.linkId), 0u);
    // Recorded inside the link's own entry: 0 means the owner window was disabled while the link
    // ran.
    EXPECT_EQ(s.ownerEnabled[testlink::EvInitialize], 0);
    EXPECT_TRUE(IsWindowEnabled(h.Owner()));

    // An owner window the host had disabled stays disabled.
    EnableWindow(h.Owner(), FALSE);
    EXPECT_EQ(h.TerminateLink(s.linkId), 0u);
    EXPECT_EQ(s.ownerEnabled[testlink::EvUninitialize], 0);
    EXPECT_FALSE(IsWindowEnabled(h.Owner())) << BoxTexts(h.boxes);
    EnableWindow(h.Owner(), TRUE);
}

// Runs inside LE_Initialize, when the call guard has already disabled the owner window, and so
// works against the guard on purpose.
void __cdecl EnableOwnerHook(testlink::State* s, int event)
{
    if (event == testlink::EvInitialize) {
        auto owner = reinterpret_cast<HWND(__cdecl*)()>(s->services->entry[LS_GetOwnerWindow])();
        EnableWindow(owner, TRUE);
    }
}

void __cdecl DisableOwnerHook(testlink::State* s, int event)
{
    if (event == testlink::EvInitialize) {
        auto owner = reinterpret_cast<HWND(__cdecl*)()>(s->services->entry[LS_GetOwnerWindow])();
        EnableWindow(owner, FALSE);
    }
}

TEST(LinkContext, OwnerWindowStateRestoredWhateverTheLinkDid)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"DIS.G32");
    h.AddModule(L"ENA.G32");
    BehaviourFor(L"DIS.G32").startItself = 0;
    BehaviourFor(L"DIS.G32").hook = DisableOwnerHook;
    BehaviourFor(L"ENA.G32").startItself = 0;
    BehaviourFor(L"ENA.G32").hook = EnableOwnerHook;
    h.CreateAll();
    // The owner window is enabled before the call and the link leaves it disabled; the guard has
    // to enable it again.
    EXPECT_EQ(h.InitializeLink(StateOf(L"DIS.G32").linkId), 0u);
    EXPECT_TRUE(IsWindowEnabled(h.Owner()));
    EnableWindow(h.Owner(), FALSE);
    EXPECT_EQ(h.InitializeLink(StateOf(L"ENA.G32").linkId), 0u);
    // Enabled before means enabled after; disabled before leaves what the link did.
    EXPECT_TRUE(IsWindowEnabled(h.Owner()));
}

TEST(LinkContext, UnknownLinkAndFailingStart)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"NOSTART.G32");
    BehaviourFor(L"NOSTART.G32").initAnswer = 5;
    h.CreateAll();
    const testlink::State& s = StateOf(L"NOSTART.G32");
    // The link answered 5, but its starter gets 1: a failure of the link's entry is reported as
    // such and its own number is not passed on.
    EXPECT_EQ(s.startAnswer, 1u) << "the link's own entry failed";
    // Drops what the failed start may have reported, so that the next count covers only the
    // unknown id.
    h.boxes.Clear();

    EXPECT_EQ(h.InitializeLink(0x7777), 2u);
    EXPECT_EQ(h.boxes.CountContaining(L"not known"), 1u);
    // The refusal of an unknown id must not leave the owner window disabled.
    EXPECT_TRUE(IsWindowEnabled(h.Owner()));

    // Never initialised: termination passes it over, and its record stays until the unload.
    h.TerminateAll();
    EXPECT_EQ(s.counts[testlink::EvUninitialize], 0);
    h.boxes.Clear();
    h.Unload();
    EXPECT_EQ(h.boxes.CountContaining(L"not shut down"), 1u);
}

// TerminateLink on itself from inside LE_Initialize: the record is only marked, and goes (with
// its module) when the outer call leaves the link's context.
void __cdecl TerminateSelfHook(testlink::State* s, int event)
{
    if (event == testlink::EvInitialize) {
        auto terminate = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(s->services->entry[LS_TerminateLink]);
        reinterpret_cast<uint32_t*>(s->b.user)[0] = terminate(s->linkId);
        reinterpret_cast<uint32_t*>(s->b.user)[1] = s->counts[testlink::EvUninitialize];
        // GetModuleHandleW adds no reference, so looking does not keep the module loaded past the
        // outer call.
        reinterpret_cast<uint32_t*>(s->b.user)[2] =
            GetModuleHandleW(s->path) != nullptr ? 1 : 0;
    }
}

TEST(LinkContext, TerminatedInsideItsOwnCallIsFreedWhenTheOuterCallLeaves)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring path = h.AddModule(L"SELF.G32");
    // 9 is none of the expected answers, so a hook that did not run shows up in each of the three
    // checks.
    uint32_t seen[3] = {9, 9, 9};
    // The start is left to the test, which makes InitializeLink the outer call that the link
    // terminates itself from.
    BehaviourFor(L"SELF.G32").startItself = 0;
    BehaviourFor(L"SELF.G32").hook = TerminateSelfHook;
    BehaviourFor(L"SELF.G32").user = seen;
    h.CreateAll();
    const testlink::State& s = StateOf(L"SELF.G32");
    ASSERT_NE(s.linkId, 0u);
    EXPECT_EQ(h.InitializeLink(s.linkId), 0u);
    EXPECT_EQ(seen[0], 0u) << "TerminateLink answered";
    EXPECT_EQ(seen[1], 0u) << "not initialised yet: no LE_Uninitialize";
    EXPECT_EQ(seen[2], 1u) << "still loaded inside its own call";
    EXPECT_FALSE(IsLoaded(path)) << "freed when the outer call left";
    // 2 is also the answer for an id that never existed. The call reports a message, which is
    // cleared next so that the final count covers only termination and unload.
    EXPECT_EQ(h.InitializeLink(s.linkId), 2u) << "the record is gone";
    h.boxes.Clear();
    h.TerminateAll();
    h.Unload();
    EXPECT_EQ(h.boxes.Count(), 0u) << BoxTexts(h.boxes);
}

// TerminateLink of an initialised link runs its LE_Uninitialize once, also when the link calls
// TerminateLink on itself from there.
void __cdecl TerminateAgainHook(testlink::State* s, int event)
{
    // By now the link is already being stopped, so this inner call must not lead to another
    // LE_Uninitialize, or the two would call each other without end.
    if (event == testlink::EvUninitialize)
        reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(s->services->entry[LS_TerminateLink])(s->linkId);
}

TEST(LinkContext, TerminateLinkRunsUninitializeOnce)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring a = h.AddModule(L"STOPA.G32");
    const std::wstring b = h.AddModule(L"STOPB.G32");
    BehaviourFor(L"STOPB.G32").hook = TerminateAgainHook;
    h.CreateAll();
    EXPECT_EQ(h.TerminateLink(StateOf(L"STOPA.G32").linkId), 0u);
    EXPECT_EQ(StateOf(L"STOPA.G32").counts[testlink::EvUninitialize], 1);
    EXPECT_FALSE(IsLoaded(a));
    // STOPB goes through the general termination and STOPA through TerminateLink, so the single
    // stop is tested on both ways out.
    h.TerminateAll();
    EXPECT_EQ(StateOf(L"STOPB.G32").counts[testlink::EvUninitialize], 1);
    EXPECT_FALSE(IsLoaded(b));
    EXPECT_EQ(h.TerminateLink(StateOf(L"STOPA.G32").linkId), 2u);
}

// Nesting as a link drives it: a nested leave with a wrong token reports 4005 and still lowers
// the count, so the terminated record is freed at its last leave.
void __cdecl NestedHook(testlink::State* s, int event)
{
    if (event != testlink::EvInitialize)
        return;
    auto enter = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(s->services->entry[LS_EnterNestedLinkContext]);
    auto leave = reinterpret_cast<void(__cdecl*)(uint32_t, uint32_t)>(s->services->entry[LS_LeaveNestedLinkContext]);
    uint32_t* out = reinterpret_cast<uint32_t*>(s->b.user);
    out[0] = enter(s->linkId);
    // The token from enter is stored for the test but deliberately not given back; 5 is passed in
    // its place.
    leave(s->linkId, 5);
}

TEST(LinkContext, NestedContextWithAWrongTokenStillLowersTheCount)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring path = h.AddModule(L"NEST.G32");
    uint32_t token = 0;
    BehaviourFor(L"NEST.G32").hook = NestedHook;
    BehaviourFor(L"NEST.G32").user = &token;
    h.CreateAll();
    // As an unsigned value this is 0xFFFFFFEF, the token for entering the context of a link that
    // is already current.
    EXPECT_EQ(token, static_cast<uint32_t>(-17));
    EXPECT_EQ(h.boxes.CountContaining(L"not the current one"), 1u);
    EXPECT_EQ(h.TerminateLink(StateOf(L"NEST.G32").linkId), 0u);
    // Had the mismatched leave kept the count raised, the record would only be marked here and the
    // module would stay loaded.
    EXPECT_FALSE(IsLoaded(path));
}

// ---- Interface levels --------------------------------------------------------------------------

struct FeatureSeen {
    uint32_t feature[15];
    uint32_t lowered;
};

void __cdecl FeatureHook(testlink::State* s, int event)
{
    if (event != testlink::EvInitialize)
        return;
    auto lower = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(s->services->entry[LS_LowerInterfaceLevel]);
    auto feature = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(s->services->entry[LS_IsFeatureAvailable]);
    auto query = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(s->services->entry[LS_QueryInterfaceLevel]);
    FeatureSeen* out = reinterpret_cast<FeatureSeen*>(s->b.user);
    // 0x11800 cut to its low 16 bits gives 0x1800, which is what the query below has to return.
    lower(0x11800);   // only the low 16 bits count
    out->lowered = query(0);
    for (uint32_t t = 0; t < 15; ++t)
        out->feature[t] = feature(t);
}

TEST(LinkLevels, FeaturesFollowTheEffectiveLevel)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"LEVEL.G32");
    FeatureSeen seen = {};
    // The hook fills this while CreateAll starts the link, so it has to be set up before that
    // call.
    BehaviourFor(L"LEVEL.G32").hook = FeatureHook;
    BehaviourFor(L"LEVEL.G32").user = &seen;
    h.CreateAll();
    EXPECT_EQ(seen.lowered, 0x1800u);
    // The index is the feature type. At 0x1800 types 6, 12, 13 and 14 are missing; the rest are
    // available.
    const uint32_t atLevel1800[15] = {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0};
    for (int t = 0; t < 15; ++t)
        EXPECT_EQ(seen.feature[t], atLevel1800[t]) << "type " << t;

    // Without a current link the library's own level counts.
    auto feature = h.Service<uint32_t(__cdecl*)(uint32_t)>(LS_IsFeatureAvailable);
    // Type 12 was missing for the link at 0x1800 but is there at the library's level, so the
    // lowered level was the reason. Types 6 and 14 are absent at both.
    EXPECT_EQ(feature(12), 1u);
    EXPECT_EQ(feature(6), 0u);
    EXPECT_EQ(feature(14), 0u);
    auto query = h.Service<uint32_t(__cdecl*)(uint32_t)>(LS_QueryInterfaceLevel);

    // The host's item context makes the link current, and leaving it restores the host's.
    LinkContextSave save = {};
    auto enterItem = h.Entry<void(__cdecl*)(uint32_t, uint32_t, LinkContextSave*)>(HE_EnterLinkItemContext);
    auto leaveItem = h.Entry<void(__cdecl*)(uint32_t, uint32_t, LinkContextSave*)>(HE_LeaveLinkItemContext);
    EXPECT_EQ(query(0), 0u) << "no current link";
    enterItem(StateOf(L"LEVEL.G32").linkId, 0, &save);
    EXPECT_EQ(query(0), 0x1800u);
    // Lowering changed only the effective level, which query(0) gives; the declared one still
    // stands at 10240.
    EXPECT_EQ(query(1), kInterfaceLevel) << "the declared level, at most 10240";
    EXPECT_EQ(feature(12), 0u);
    leaveItem(StateOf(L"LEVEL.G32").linkId, 0, &save);
    EXPECT_EQ(query(0), 0u);
    EXPECT_EQ(h.boxes.Count(), 0u) << BoxTexts(h.boxes);
    h.boxes.Clear();
    EXPECT_EQ(query(2), 0u);
    // The answer 0 is the same as for no current link, so only the message tells a bad argument
    // from that case.
    EXPECT_EQ(h.boxes.Count(), 1u) << BoxTexts(h.boxes) << "4001 for a bad argument";
}

} // namespace

namespace {

// With every slot taken (the host gave none), modules are still loaded and registered: the slot
// test belongs to the creation of each button, not to the load.
TEST(LinkScan, NoFreeSlotDoesNotStopTheLoad)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring path = h.AddModule(L"NOSLOT.G32");
    // No free slot at all, yet the module must register and start as usual.
    h.CreateAll(0);
    EXPECT_EQ(StateOf(L"NOSLOT.G32").gateAnswer[0], 0);
    EXPECT_EQ(StateOf(L"NOSLOT.G32").counts[testlink::EvInitialize], 1);
    EXPECT_TRUE(IsLoaded(path));
}

} // namespace

namespace {

// A drop reaches the link's LE_Drop, whose answer decides; the owner window is enabled again after.
// A call that only asks (the host's query of a button) leaves the owner window alone.
TEST(LinkContext, DropOnLinkAsksTheLinkInsideTheCallGuard)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"DROP.G32");
    BehaviourFor(L"DROP.G32").items = 1;
    h.CreateAll();
    testlink::State& s = StateOf(L"DROP.G32");
    ASSERT_NE(s.itemIds[0], 0u) << BoxTexts(h.boxes);
    ASSERT_EQ(LinkButtons().size(), 1u);
    auto queryItem = h.Entry<uint32_t(__cdecl*)(HWND, uint32_t, void*)>(HE_QueryLinkItem);
    // Taken before the host's query, because the link may have been asked already while its button
    // was made.
    const int queries = s.counts[testlink::EvQuery];
    EXPECT_EQ(queryItem(LinkButtons()[0], LQ_Caps, nullptr), static_cast<uint32_t>(LC_ShowButton));
    EXPECT_GT(s.counts[testlink::EvQuery], queries);
    EXPECT_EQ(s.ownerEnabled[testlink::EvQuery], 1);
    auto drop = h.Service<uint32_t(__cdecl*)(uint32_t, uint32_t, uint32_t, const ItemRef*, uint32_t, uint32_t,
                                             uint32_t)>(LS_DropOnLink);
    // Two entries of kind none with null pointers form a valid list, so the link itself decides on
    // this drop.
    ItemRef refs[2] = {{ItemKindNone, nullptr, nullptr}, {ItemKindNone, nullptr, nullptr}};
    EXPECT_EQ(drop(s.linkId, 0, 0, refs, 2, 0, 3), 0u);
    EXPECT_EQ(s.counts[testlink::EvDrop], 1);
    EXPECT_TRUE(IsWindowEnabled(h.Owner()));
    // The behaviour is read at each call, so it can be changed on a running link. The link's 7
    // comes back to the caller as 2, the general answer for a drop that failed.
    s.b.dropAnswer = 7;
    EXPECT_EQ(drop(s.linkId, 0, 0, refs, 2, 0, 0), 2u);
    h.boxes.Clear();
    // The address 8 is not null but cannot be read, so the refusal has to come from checking the
    // memory and not from a null test.
    EXPECT_EQ(drop(s.linkId, 0, 0, reinterpret_cast<const ItemRef*>(8), 2, 0, 0), 2u);
    EXPECT_EQ(s.counts[testlink::EvDrop], 2) << "a bad list never reaches the link";
    EXPECT_EQ(h.boxes.CountContaining(L"not valid"), 1u) << BoxTexts(h.boxes);
}

} // namespace

namespace {

// A utilities folder the utility library cannot give: CreateOneLink answers its status, the
// scans load nothing and the request still answers 0.
TEST(LinkScan, FailingUtilitiesFolderEndsTheScanWithItsStatus)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring path = h.AddModule(L"UNSEEN.G32");
    SetDword(HKEY_CURRENT_USER, L"Software\\QivStandins\\XQIVUTIL", L"FailUtilitiesDirectory", 5);
    // The status is moved up by two bits and 2 is put in the low ones: 5 << 2 = 20, and 20 | 2 =
    // 22.
    EXPECT_EQ(h.CreateOne(L"UNSEEN.G32"), (5u << 2) | 2u);
    EXPECT_EQ(h.CreateAll(), 0u);
    EXPECT_FALSE(IsLoaded(path));
    EXPECT_EQ(StateOf(L"UNSEEN.G32").counts[testlink::EvVoduzav], 0);
    EXPECT_EQ(h.boxes.Count(), 0u) << BoxTexts(h.boxes);
}

} // namespace

namespace {

// The host's own context counts as a call in progress; a link's context entered without a call
// guard is reported (4003) and entered all the same.
TEST(LinkContext, EnteringWithAndWithoutACallInProgress)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    h.AddModule(L"CTX.G32");
    // A level of its own lets query(0) tell which context is current: 0x1800 for this link, 10240
    // for the host, 0 for none.
    BehaviourFor(L"CTX.G32").level = 0x1800;
    h.CreateAll();
    const uint32_t link = StateOf(L"CTX.G32").linkId;
    ASSERT_NE(link, 0u);
    auto enter = h.Service<uint32_t(__cdecl*)(uint32_t)>(LS_EnterLinkContext);
    auto leave = h.Service<void(__cdecl*)(uint32_t, uint32_t)>(LS_LeaveLinkContext);
    auto query = h.Service<uint32_t(__cdecl*)(uint32_t)>(LS_QueryInterfaceLevel);
    h.boxes.Clear();

    const uint32_t before = enter(h.HostLinkId());
    EXPECT_EQ(query(0), kInterfaceLevel);
    // Enter answers the id of the link that was current before. It is the token that the matching
    // leave needs to make that link current again, so contexts are left in reverse order.
    const uint32_t inner = enter(link);   // the host's context set the call flag
    EXPECT_EQ(inner, h.HostLinkId());
    EXPECT_EQ(query(0), 0x1800u);
    leave(link, inner);
    EXPECT_EQ(query(0), kInterfaceLevel) << "the host's context is current again";
    leave(h.HostLinkId(), before);
    EXPECT_EQ(h.boxes.Count(), 0u) << BoxTexts(h.boxes);

    // The host's context has been left, so no call is in progress any more and the same enter that
    // was silent above now reports.
    const uint32_t outside = enter(link);
    EXPECT_EQ(h.boxes.Count(), 1u) << BoxTexts(h.boxes);
    EXPECT_EQ(query(0), 0x1800u) << "entered all the same";
    leave(link, outside);
    EXPECT_EQ(query(0), 0u);

    // No link is current at this point, so the leave has nothing to match and must only report.
    leave(link, 0);   // not the current link: 4005
    EXPECT_EQ(h.boxes.CountContaining(L"not the current one"), 1u) << BoxTexts(h.boxes);
    // The stray leave did not upset the record's count: the link can still be terminated and is
    // stopped exactly once.
    EXPECT_EQ(h.TerminateLink(link), 0u);
    EXPECT_EQ(StateOf(L"CTX.G32").counts[testlink::EvUninitialize], 1);
}

} // namespace

namespace {

// The link cache is written at termination before any link is stopped, so that it still
// describes every item.
TEST(LinkTermination, CacheWrittenBeforeTheLinksStop)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring path = h.AddModule(L"CACHED.G32");
    // One item gives the cache something to describe; its file and its noun are read back below.
    BehaviourFor(L"CACHED.G32").items = 1;
    h.CreateAll();
    ASSERT_NE(StateOf(L"CACHED.G32").itemIds[0], 0u);
    // Marks the cache as out of date, so that the termination has a reason to write it.
    h.Entry<void(__cdecl*)()>(HE_SetLinkCacheDirty)();
    h.TerminateAll();
    EXPECT_EQ(StateOf(L"CACHED.G32").counts[testlink::EvUninitialize], 1);
    const std::wstring entry = L"Software\\Corvanta\\Tessarine\\LinkCache\\Link01";
    // Both paths are raised to upper case, since the cache may hold the file name in another case
    // than the test gave it.
    EXPECT_EQ(Upper(GetString(HKEY_CURRENT_USER, entry, L"LinkFile")), Upper(path));
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, entry, L"TitleNoun"), L"Sample CACHED.G32");
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\LinkCacheValid"));
}

} // namespace
