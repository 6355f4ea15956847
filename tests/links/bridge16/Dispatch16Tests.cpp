// The 16-to-32 dispatcher driven as the companion's thunk would: codes with their 16-bit frames,
// service entries swapped for a recorder that keeps the 32-bit words each service saw, and the
// 16-bit answers and records read back. No mapping may be left after a case (the fixture checks).
#include "Bridge16Fixture.h"
#include <string.h>
#include <functional>
#include "links/bridge16/Dispatch16.h"
#include "links/bridge16/Marshal16.h"
#include "links/bridge16/Records16.h"
#include "core/Memory.h"
#include "core/ServiceTable.h"
#include "core/LinkContext.h"

using namespace qiv;

namespace {

// Holds the words of the latest call only, while calls adds up. A case that makes several calls
// compares after each one, and resets the whole record when it needs a fresh count.
struct Seen {
    int calls = 0;
    uint32_t w[20] = {};
};
Seen g_seen;
// Read by the recorder after the action has run, so an action may choose the answer of its own
// call, as the id-list case does.
uint32_t g_answer = 0;
// Does the work of the replaced service for a case: it writes through the addresses among the
// words, or looks at what they point to while the call's mappings still stand. Empty means the
// service only answers.
std::function<void(uint32_t* w)> g_act;

// Stands in for entries of different signatures. With the C calling convention the caller clears
// the stack, so one function of 20 words can be called with fewer. The words past the real
// arguments are then whatever the stack held, which is why cases compare only the words they know
// were passed. An item reference passed by value fills three of them.
uint32_t QIV_CDECL Recorder(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                            uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10, uint32_t a11,
                            uint32_t a12, uint32_t a13, uint32_t a14, uint32_t a15, uint32_t a16, uint32_t a17,
                            uint32_t a18, uint32_t a19)
{
    uint32_t w[20] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19};
    ++g_seen.calls;
    // Copied before the action runs, so the comparisons see the words as the dispatcher passed
    // them, even if the action changes its own array.
    memcpy(g_seen.w, w, sizeof w);
    if (g_act)
        g_act(w);
    return g_answer;
}

// Puts the recorder in the given entries of the LinkServiceTable for the length of a case.
class Dispatch16 : public Bridge16 {
protected:
    // A copy of the whole table rather than of single entries, so a case may replace any of them
    // without noting which.
    LinkServiceProc saved[kLinkServiceCount];
    void SetUp() override
    {
        Bridge16::SetUp();
        memcpy(saved, GetLinkServiceTable()->entry, sizeof saved);
        // These are globals and outlive the fixture object, so what an earlier case left in them
        // has to go before this one starts.
        g_seen = Seen();
        g_answer = 0;
        g_act = nullptr;
    }
    void TearDown() override
    {
        // The table is shared by the process. Without this the recorder would stay in it for
        // whatever test runs next.
        memcpy(GetLinkServiceTable()->entry, saved, sizeof saved);
        // Many actions capture locals of the test body by reference. Those are gone by now, so the
        // action must not stay callable.
        g_act = nullptr;
        Bridge16::TearDown();
    }
    void Record(int entry) { GetLinkServiceTable()->entry[entry] = reinterpret_cast<LinkServiceProc>(&Recorder); }
    // For the cases that prove nothing is called: with the recorder in every entry, a count of 0
    // rules out all of them and not just the expected one.
    void RecordAll()
    {
        for (int i = 0; i < kLinkServiceCount; ++i)
            Record(i);
    }
    // Fills the argument list up to the 12 words the dispatcher takes, so arguments a case leaves
    // out arrive as 0, which for an address means none. A list longer than 12 would be cut.
    uint32_t Call(uint32_t code, std::vector<uint32_t> a = {})
    {
        a.resize(12, 0);
        return Dispatch16To32(code, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
    }
    // Puts a reference into 16-bit memory and gives its address. The image and document are plain
    // numbers that are compared and never followed, so they need not be real objects.
    uint32_t Ref16(uint16_t kind, uint32_t image, uint32_t document)
    {
        ItemRef16 r{kind, image, document};
        return port.AddData(&r, sizeof r);
    }
    // Copied out with memcpy, so the record needs no alignment at its 16-bit address.
    ItemRef16 RefAt(uint32_t address)
    {
        ItemRef16 r;
        memcpy(&r, port.Bytes(address), sizeof r);
        return r;
    }
    // Counts over the whole case, so a check for one more message needs the count taken before the
    // call.
    size_t Refusals() const { return boxes.CountContaining(L"This service is not available to 16-bit links."); }
};

} // namespace

// Separates two groups of codes that both answer 0 without reaching a service: the first shows the
// message once for each call, the second stays silent.
TEST_F(Dispatch16, RefusedCodesShowTheirMessageAndCallNothing)
{
    RecordAll();
    for (uint32_t code : {16u, 64u, 76u, 88u, 96u, 101u, 156u, 165u, 167u, 185u, 0xFFFFFFFFu}) {
        size_t before = Refusals();
        EXPECT_EQ(Call(code, {1, 2, 3}), 0u) << code;
        EXPECT_EQ(Refusals(), before + 1) << code;
    }
    for (uint32_t code : {158u, 164u, 166u, 168u, 183u})
        EXPECT_EQ(Call(code, {1, 2, 3}), 0u) << code;
    EXPECT_EQ(g_seen.calls, 0);
    // Still one for each of the 11 codes of the first loop, so the five codes of the second added
    // none.
    EXPECT_EQ(Refusals(), 11u);
}

// For codes in the plain range the entry is the code less 55: 65 gives 10 and 154 gives 99. The
// low codes 2, 5, 6 and 7 go to named entries instead. Each row also tells whether the service's
// answer is passed on or replaced by 0.
TEST_F(Dispatch16, CodesReachEntryCodeLess55WithTheirWordsAndAnswer)
{
    struct Case {
        uint32_t code;
        int entry;
        std::vector<uint32_t> args;
        uint32_t serviceAnswer, answer;
        std::vector<uint32_t> words;   // the leading words the service saw
    } cases[] = {
        {65, 10, {0x12345678}, 7, 7, {0x12345678}},
        {95, 40, {5, 6}, 1, 1, {5, 6}},
        {86, 31, {}, 9, 0, {}},                      // answer always 0
        {138, 83, {4, 0x77}, 3, 3, {4, 0}},          // the service gets the flag 0
        {154, 99, {8, 0x77}, 1, 1, {8, 0}},
        {2, LS_InitializeLink, {3}, 5, 5, {3}},
        {5, LS_EnterNestedLinkContext, {4}, 6, 6, {4}},
        {6, LS_LeaveLinkContext, {3, 2}, 0xFFFF, 0, {3, 2}},   // 0 whatever it answers
        {7, LS_LeaveNestedLinkContext, {3, 9}, 1, 0, {3, 9}},
    };
    for (const Case& c : cases) {
        // Takes the recorder out of the previous row's entry. Only the entry of this row counts
        // calls, so a code sent to the wrong entry is not mistaken for a hit.
        memcpy(GetLinkServiceTable()->entry, saved, sizeof saved);
        Record(c.entry);
        g_seen = Seen();
        g_answer = c.serviceAnswer;
        EXPECT_EQ(Call(c.code, c.args), c.answer) << c.code;
        ASSERT_EQ(g_seen.calls, 1) << c.code;
        // Compares no further than the row lists, since later words may be stack leftovers.
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(g_seen.w[i], c.words[i]) << c.code << " word " << i;
    }
    // Code 184 less 55 is entry 129. The service is called once, but its answer 42 is dropped and
    // the caller gets 0.
    Record(129);
    g_seen = Seen();
    g_answer = 42;
    EXPECT_EQ(Call(184), 0u);
    EXPECT_EQ(g_seen.calls, 1);
}

// Code 73 reaches entry 18. Word 0 is the address of a 32-bit result record, the incoming
// reference is spread over words 1 to 3, and the third argument therefore moves to word 4. After
// the call the result is narrowed into the caller's 10-byte record.
TEST_F(Dispatch16, ItemReferencesGoInByValueAndComeBackIntoTheOutRecord)
{
    Record(18);
    uint32_t in = Ref16(0, 0x1111, 0x2222);
    uint32_t out = port.AddBlock(10, 0xAA);
    g_act = [](uint32_t* w) {
        auto* r = reinterpret_cast<ItemRef*>(static_cast<uintptr_t>(w[0]));
        *r = ItemRef{1, reinterpret_cast<void*>(0x3333), reinterpret_cast<void*>(0x4444)};
    };
    // A value that must not come through: the result travels in the out record and the call itself
    // answers 0.
    g_answer = 99;
    EXPECT_EQ(Call(73, {out, in, 4}), 0u);
    EXPECT_EQ(g_seen.w[1], 0u);
    EXPECT_EQ(g_seen.w[2], 0x1111u);
    EXPECT_EQ(g_seen.w[3], 0x2222u);
    EXPECT_EQ(g_seen.w[4], 4u);
    ItemRef16 r = RefAt(out);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.image, 0x3333u);
    EXPECT_EQ(r.document, 0x4444u);

    // A page that cannot be opened: the service leaves its no-item answer.
    g_act = [](uint32_t* w) { *reinterpret_cast<ItemRef*>(static_cast<uintptr_t>(w[0])) = ItemRef{2, nullptr, nullptr}; };
    // The out record still holds kind 1 and image 0x3333 from the call before, so kind 2 and image
    // 0 prove that it was written again.
    EXPECT_EQ(Call(73, {out, in, 4}), 0u);
    r = RefAt(out);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.image, 0u);
}

// Puts a bad address in each role in turn, with good ones beside it, to show that every required
// address is mapped before the service runs. One failure is enough to give up the call.
TEST_F(Dispatch16, AnUnmappableRequiredAddressFailsTheCallWithoutCallingOrWriting)
{
    RecordAll();
    // The high half is the selector and the low half the offset, so this is offset 0 in a segment
    // the port does not know.
    const uint32_t bad = 0x7777'0000;   // no such selector
    uint32_t in = Ref16(0, 1, 2);
    uint32_t out = port.AddBlock(10, 0xAA);
    g_answer = 5;
    EXPECT_EQ(Call(71, {bad}), 0u);                   // item reference
    EXPECT_EQ(Call(73, {bad, in, 0}), 0u);            // out record
    EXPECT_EQ(Call(73, {out, bad, 0}), 0u);
    EXPECT_EQ(Call(87, {in, 0, 0, 0, bad, 64, 0}), 0u);   // caller buffer
    EXPECT_EQ(Call(114, {out, bad}), 0u);             // blank-item request
    EXPECT_EQ(g_seen.calls, 0);
    // Two of the calls above had this good out record next to a bad address. All 10 bytes keep
    // their fill, so a failed call does not leave even a no-item reference here.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(port.Bytes(out)[i], 0xAA);
    EXPECT_GE(Unmapped(), 1u);
}

// Codes 83 and 87 go to entries 28 and 32. In both the item reference takes words 0 to 2, so the
// second argument is word 3.
TEST_F(Dispatch16, StringsPathsAndBuffersAreMappedForTheCall)
{
    Record(28);
    Record(32);
    uint32_t in = Ref16(0, 7, 8);
    uint32_t path = port.AddString(L"C:\\out\\..\\page.tif");
    uint32_t name = port.AddString(L"TIFF");
    std::wstring seenPath, seenName;
    // The texts are copied inside the action because the addresses are good only during the call;
    // the mappings are released when it ends.
    g_act = [&](uint32_t* w) {
        seenPath = reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(w[3]));
        seenName = reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(w[4]));
    };
    g_answer = 1;
    EXPECT_EQ(Call(83, {in, path, name, 3}), 1u);
    // The path arrives with its parent step resolved, while the format name passes through as
    // written.
    EXPECT_EQ(seenPath, L"C:\\page.tif");
    EXPECT_EQ(seenName, L"TIFF");
    EXPECT_EQ(g_seen.w[5], 3u);

    // A 0 string reaches the service as NULL.
    g_act = nullptr;
    Call(83, {in, path, 0, 3});
    EXPECT_EQ(g_seen.w[4], 0u);

    // ReadItemRows writes into the caller's buffer of the size in argument 6.
    uint32_t buffer = port.AddBlock(16, 0);
    g_act = [](uint32_t* w) { memset(reinterpret_cast<void*>(static_cast<uintptr_t>(w[6])), 0x5A, w[7]); };
    // Buffer and size arrive as words 6 and 7. Byte 15 is the last of the block, so the service
    // could fill all 16 bytes in place.
    EXPECT_EQ(Call(87, {in, 1, 2, 3, buffer, 16, 9}), 1u);
    EXPECT_EQ(port.Bytes(buffer)[15], 0x5A);
    EXPECT_EQ(g_seen.w[8], 9u);
    // A size beyond the buffer's block cannot be mapped: nothing is called.
    g_seen = Seen();
    EXPECT_EQ(Call(87, {in, 1, 2, 3, buffer, 17, 9}), 0u);
    EXPECT_EQ(g_seen.calls, 0);
}

// Code 77 goes to entry 22, which fills a 32-bit record at word 3. The 16-bit record is written
// from it only after a nonzero answer, so on 0 the caller's 68 bytes keep their fill from first to
// last.
TEST_F(Dispatch16, ItemInformationIsWrittenOnlyWhenTheServiceAnswers)
{
    Record(22);
    uint32_t in = Ref16(0, 1, 2);
    uint32_t info = port.AddBlock(68, 0xCC);
    g_answer = 0;
    EXPECT_EQ(Call(77, {in, info}), 0u);
    EXPECT_EQ(port.Bytes(info)[0], 0xCC);
    EXPECT_EQ(port.Bytes(info)[67], 0xCC);

    g_answer = 7;
    g_act = [](uint32_t* w) {
        auto* i = reinterpret_cast<ItemInfo*>(static_cast<uintptr_t>(w[3]));
        memset(i, 0, sizeof *i);
        i->width = 1700;
        i->height = 2200;
    };
    // The service answered 7 and the caller gets 1: any nonzero answer counts as success here.
    EXPECT_EQ(Call(77, {in, info}), 1u);
    ItemInfo16 r;
    memcpy(&r, port.Bytes(info), sizeof r);
    EXPECT_EQ(r.width, 1700u);
    EXPECT_EQ(r.height, 2200u);
    // The last byte changed from 0xCC to 0, so the record was written to its full 68 bytes.
    EXPECT_EQ(port.Bytes(info)[67], 0);
}

TEST_F(Dispatch16, InOutModeAndOutputWordsCrossBeforeAndAfter)
{
    Record(29);
    Record(39);
    uint32_t in = Ref16(0, 1, 2);
    uint32_t name = port.AddString(L"TIFF");
    // The mode is the word 5, followed by two guard bytes. If four bytes were read, the service
    // would see 0xEEEE0005 in place of 5.
    uint32_t mode = port.AddData("\x05\x00\xEE\xEE", 4);
    uint32_t seenMode = 0xFFFF;
    g_act = [&](uint32_t* w) {
        auto* m = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(w[5]));
        seenMode = *m;
        *m = 0x10009;
    };
    // The 0x10009 written by the action is cut to its low word, so 9 and 0 land in the first two
    // bytes.
    g_answer = 3;
    EXPECT_EQ(Call(84, {in, name, 1, mode}), 3u);
    EXPECT_EQ(seenMode, 5u);
    EXPECT_EQ(port.Bytes(mode)[0], 9);
    EXPECT_EQ(port.Bytes(mode)[1], 0);
    EXPECT_EQ(port.Bytes(mode)[2], 0xEE);   // only the 16-bit word is written
    // Without a mode address the check still runs, with a zero mode.
    EXPECT_EQ(Call(84, {in, name, 1, 0}), 3u);
    EXPECT_EQ(seenMode, 0u);

    uint32_t value = port.AddBlock(4, 0xBB);
    g_act = [](uint32_t* w) { *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(w[1])) = 0xCAFE; };
    // The action writes 0xCAFE on both calls. With the answer 0 it must not reach the caller,
    // whose fill stays; with 1 it does.
    g_answer = 0;
    EXPECT_EQ(Call(94, {12, value}), 0u);
    EXPECT_EQ(port.WordAt(value, 0), 0xBBBBBBBBu);
    g_answer = 1;
    EXPECT_EQ(Call(94, {12, value}), 1u);
    EXPECT_EQ(port.WordAt(value, 0), 0xCAFEu);
}

TEST_F(Dispatch16, IdAndReferenceListsAreCopiedIntoCompanionBlocks)
{
    Record(53);
    Record(67);
    // Makes a new heap list for each call and sets the answer from inside the action, which works
    // because the recorder reads it last.
    g_act = [](uint32_t*) {
        auto* ids = static_cast<uint32_t*>(AllocHeapZeroed(4));   // no live items: just the 0
        g_answer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ids));
    };
    uint32_t block = Call(108);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(port.BlockSize(block), 4u);
    EXPECT_EQ(port.WordAt(block, 0), 0u);
    Free16BitMemory(block);

    // The record of kind 2 ends the list. It is copied too, so a list without items still makes a
    // block of one 10-byte record.
    static ItemRef hostList[] = {{2, nullptr, nullptr}};
    g_act = nullptr;
    g_answer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hostList));
    block = Call(122, {0});
    ASSERT_NE(block, 0u);
    EXPECT_EQ(port.BlockSize(block), 10u);
    EXPECT_EQ(RefAt(block).kind, 2);
    Free16BitMemory(block);

    // No list at all answers 0 and makes no block, unlike the empty list before it.
    g_answer = 0;
    EXPECT_EQ(Call(122, {0}), 0u);
    EXPECT_EQ(port.LiveCompanionBlocks(), 0);
}

// Code 136 goes to entry 81 with the result record, the path, the array and its count as words 0
// to 3. A 0 array is allowed and the service still runs; an array that was given but cannot be
// mapped stops the call.
TEST_F(Dispatch16, ArraysOfItemReferences)
{
    Record(81);
    uint32_t out = port.AddBlock(10, 0xAA);
    uint32_t path = port.AddString(L"C:\\doc.qiv");
    EXPECT_EQ(Call(136, {out, path, 0, 0, 1}), 0u);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.w[2], 0u);   // NULL array
    EXPECT_EQ(g_seen.w[3], 0u);   // and 0

    ItemRef16 pages[2] = {{0, 0x10, 0x20}, {0, 0x30, 0x40}};
    uint32_t array = port.AddData(pages, sizeof pages);
    std::vector<ItemRef> seen;
    g_act = [&](uint32_t* w) {
        auto* p = reinterpret_cast<const ItemRef*>(static_cast<uintptr_t>(w[2]));
        // Copied during the call, since the widened array is only promised to the service while it
        // runs.
        seen.assign(p, p + w[3]);
    };
    Call(136, {out, path, array, 2, 1});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seen[1].document), 0x40u);

    // An array that cannot be read: no call, the no-item reference in the out record.
    g_seen = Seen();
    // Three records need 30 bytes and the block has 20. Here the out record is written despite the
    // failure, unlike the calls with an unmappable required address.
    EXPECT_EQ(Call(136, {out, path, array, 3, 1}), 0u);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(RefAt(out).kind, 2);
}

// Code 134 goes to entry 79 and code 120 to entry 65. Both show arguments that the dispatcher
// replaces: a size word that is not passed on, and a 16-bit callback address exchanged for a
// 32-bit function.
TEST_F(Dispatch16, OptionRecordsAndCallbacks)
{
    Record(79);
    Record(65);
    uint32_t in = Ref16(0, 1, 2);
    uint32_t dib = port.AddBlock(64, 0);
    uint32_t options[22] = {};
    // The size word only maps the DIB: the options follow the DIB.
    g_act = [&](uint32_t* w) { memcpy(options, reinterpret_cast<void*>(static_cast<uintptr_t>(w[6])), sizeof options); };
    Call(134, {in, 1, 2, dib, 64, 0});
    // The options begin with their own size: 22 words of 4 bytes make 88.
    EXPECT_EQ(options[0], 88u);
    EXPECT_EQ(options[1], kWriteDibPointerFlag);

    // ExportItemEx: the callback stands in for the 16-bit one for the call only.
    uint32_t path = port.AddString(L"C:\\x.tif");
    uint32_t current = 0xDEAD;
    // The 16-bit callback address never reaches the service. It is kept as the current callback,
    // where the bridge function passed in word 6 finds it. The start value 0xDEAD would show that
    // this action had not run.
    g_act = [&](uint32_t* w) {
        current = Current16BitCallback();
        EXPECT_EQ(w[6], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Callback16Bridge)));
        EXPECT_EQ(w[7], 0x55u);
        EXPECT_EQ(w[9], 0u);   // no options record
    };
    Call(120, {in, path, 0, 0, 0x12340000, 0x55, 0, 0});
    EXPECT_EQ(current, 0x12340000u);
    EXPECT_EQ(Current16BitCallback(), 0u);
}

// Code 80 turns a name into a 16-bit copy, and code 79 turns a list into a block of addresses with
// a block for each string. The caller owns them all and frees them one by one.
TEST_F(Dispatch16, AnswersInTheir16BitForms)
{
    Record(25);
    Record(24);
    static const wchar_t name[] = L"PNG";
    g_answer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    uint32_t s = Call(80, {3});
    ASSERT_NE(s, 0u);
    EXPECT_EQ(port.StringAt(s), L"PNG");
    Free16BitMemory(s);
    g_answer = 0;
    EXPECT_EQ(Call(80, {3}), 0u);

    static const wchar_t* names[] = {L"TIFF", L"BMP", nullptr};
    g_answer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(names));
    uint32_t list = Call(79);
    ASSERT_NE(list, 0u);
    EXPECT_EQ(port.StringAt(port.WordAt(list, 1)), L"BMP");
    EXPECT_EQ(port.WordAt(list, 2), 0u);
    // The strings go first because their addresses are read out of the list block.
    Free16BitMemory(port.WordAt(list, 0));
    Free16BitMemory(port.WordAt(list, 1));
    Free16BitMemory(list);
    EXPECT_EQ(port.LiveCompanionBlocks(), 0);
}

TEST_F(Dispatch16, RegistrationNeedsItsIdWord)
{
    EXPECT_EQ(Call(1, {0x1234, 0x2800, 0x55550000, 0}), 2u);
    EXPECT_EQ(Call(0), 0u);   // no hand-shake made in this process
}

TEST_F(Dispatch16, ModuleNameOfTheCurrentLink)
{
    // The context is shared by the process and is about to point at a local record, so it has to
    // be put back before the case ends. This copy hides the fixture's table copy of the same name.
    LinkContext saved = Context();
    LinkRecord rec = {};
    rec.id = 77;
    Context().currentLinkId = 0;
    Context().currentRecord = nullptr;
    // The argument counts characters and the block counts bytes, hence two for each.
    uint32_t buffer = port.AddBlock(2 * MAX_PATH, 0);
    EXPECT_EQ(Call(9, {buffer, MAX_PATH}), 0u);   // no current link

    Context().currentLinkId = 77;
    Context().currentRecord = &rec;
    rec.module = GetModuleHandleW(nullptr);
    // For a 32-bit link the name goes into the buffer, and the answer carries 0xFFFF in its high
    // half and 0 in the low one.
    EXPECT_EQ(Call(9, {buffer, MAX_PATH}), 0xFFFF0000u);
    wchar_t expected[MAX_PATH];
    GetModuleFileNameW(nullptr, expected, MAX_PATH);
    EXPECT_EQ(port.StringAt(buffer), expected);

    // A 16-bit link: its instance in the low half, nothing written.
    uint32_t untouched = port.AddBlock(8, 0xEE);
    rec.is16Bit = 1;
    rec.module = reinterpret_cast<HMODULE>(0x00051234);
    // The module value 0x00051234 is cut to 0x1234. The high half of 0 tells this answer from that
    // of a 32-bit link.
    EXPECT_EQ(Call(9, {untouched, 4}), 0x1234u);
    EXPECT_EQ(port.Bytes(untouched)[0], 0xEE);
    Context() = saved;
}

// Code 114 goes to entry 59. The fields are widened and shift place: word5 becomes word 4 of the
// request and word7 becomes word 6, with the header address between them.
TEST_F(Dispatch16, BlankItemRequestBecomesThe72ByteRequest)
{
    Record(59);
    BlankItem16 b = {};
    b.width = 800;
    b.height = 600;
    b.resolution = 200;
    b.word5 = 3;
    b.word7 = 0x99;
    uint32_t in = port.AddData(&b, sizeof b);
    uint32_t out = port.AddBlock(10, 0xAA);
    uint32_t words[18] = {};
    // Takes a copy of all 18 words, 72 bytes, while the request still exists, then leaves an item
    // for the out record.
    g_act = [&](uint32_t* w) {
        memcpy(words, reinterpret_cast<void*>(static_cast<uintptr_t>(w[1])), sizeof words);
        *reinterpret_cast<ItemRef*>(static_cast<uintptr_t>(w[0])) = ItemRef{0, reinterpret_cast<void*>(0x66), nullptr};
    };
    EXPECT_EQ(Call(114, {out, in}), 0u);
    EXPECT_EQ(words[0], 800u);
    EXPECT_EQ(words[1], 600u);
    EXPECT_EQ(words[2], 200u);
    EXPECT_EQ(words[4], 3u);
    EXPECT_EQ(words[5], 0u);   // no header
    EXPECT_EQ(words[6], 0x99u);
    EXPECT_EQ(RefAt(out).image, 0x66u);
}
