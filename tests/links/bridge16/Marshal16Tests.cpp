// The marshalling of the 16-bit bridge: mappings, 16-bit strings, blocks of the companion, string
// and string-list copies both ways, item references, handles and the progress-callback stand-in.
#include "Bridge16Fixture.h"
#include <string.h>
#include "links/bridge16/Call16Scope.h"
#include "links/bridge16/Marshal16.h"
#include "links/bridge16/Wow16Port.h"
#include "core/Memory.h"

using namespace qiv;
using bridgetest::TestPort16;

namespace {

// Copies the strings out so a list can be compared whole and freed afterwards. A null list gives
// an empty vector, so a case that must tell null from empty checks the pointer itself.
std::vector<std::wstring> Strings(wchar_t** list)
{
    std::vector<std::wstring> v;
    for (; list && *list; ++list)
        v.push_back(*list);
    return v;
}

} // namespace

// Two kinds of failure are kept apart: nothing to map gives null without a word, while a real
// address that cannot be mapped also shows the message.
TEST_F(Bridge16, MappingIsSilentForNothingAndShows4077ForWhatCannotBeMapped)
{
    const uint32_t block = port.AddBlock(16, 0x11);
    EXPECT_EQ(Fix16BitPointer(0, 4), nullptr);
    EXPECT_EQ(Fix16BitPointer(block, 0), nullptr);
    EXPECT_TRUE(port.fixes.empty()) << "a 0 address or size never reaches the system";
    EXPECT_EQ(boxes.Count(), 0u);

    EXPECT_EQ(Fix16BitPointer(0x7FF70000, 4), nullptr);        // no such selector
    // Starts at 12 and asks for 8 bytes, so it would end at 20 in a block of 16. The selector is
    // good, which shows that the length is checked as well.
    EXPECT_EQ(Fix16BitPointer(Offset16(block, 12), 8), nullptr);   // runs past the block
    EXPECT_EQ(Unmapped(), 2u);

    uint8_t* flat = static_cast<uint8_t*>(Fix16BitPointer(Offset16(block, 4), 8));
    ASSERT_EQ(flat, port.Bytes(block) + 4);
    EXPECT_EQ(port.HeldMappings(), 1);
    Unfix16BitPointer(flat, Offset16(block, 4));
    // Either half missing makes the release do nothing, so callers can release without testing
    // first. The count stays at 0 and does not drop below it.
    Unfix16BitPointer(nullptr, block);   // nothing to release
    Unfix16BitPointer(flat, 0);
    EXPECT_EQ(port.HeldMappings(), 0);
}

// Only the low 16 bits may grow. 0xFFF0 plus 0x0F ends at 0xFFFF and is accepted; one more would
// carry into the selector and name another segment, so the answer is 0.
TEST_F(Bridge16, OffsetsStayInsideTheirSegment)
{
    EXPECT_EQ(Offset16(0x01070010, 0x20), 0x01070030u);
    EXPECT_EQ(Offset16(0x0107FFF0, 0x0F), 0x0107FFFFu);
    EXPECT_EQ(Offset16(0x0107FFF0, 0x10), 0u) << "a carry never reaches the selector";
    EXPECT_EQ(Offset16(0x01070000, 0x10000), 0u);
}

// Fix16BitString maps the rest of the segment from the address, at most 10241 bytes.
TEST_F(Bridge16, StringsAreMappedForTheRestOfTheirSegmentAtMost10241Bytes)
{
    // The mapped size is the segment less the offset, cut at 10241: 64 less 20 gives 44, and 30000
    // less 25000 gives 5000. At the limit 10241 bytes hold 5120 whole characters and one odd byte,
    // so a text of 12000 is seen as 5120.
    struct Case {
        const char* what;
        uint32_t segment;     // bytes of the block
        uint32_t offset;      // of the string in it
        uint32_t textChars;   // characters written (then a terminator when it fits)
        uint32_t mapped;      // bytes the mapping must ask for
        uint32_t chars;       // characters seen
    } cases[] = {
        {"short string in a small segment", 64, 0, 5, 64, 5},
        {"string at an offset", 64, 20, 5, 44, 5},
        {"segment above the clamp", 30000, 0, 12000, 10241, 5120},
        {"segment above the clamp, high offset", 30000, 25000, 1000, 5000, 1000},
        {"no terminator before the segment ends", 40, 10, 15, 30, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t block = port.AddBlock(c.segment, 0);
        uint8_t* p = port.Bytes(block) + c.offset;
        // Stops before a character that would not fit whole. The block was filled with 0, so any
        // room left after the text already ends it.
        for (uint32_t i = 0; i < c.textChars && c.offset + 2 * i + 1 < c.segment; ++i) {
            p[2 * i] = static_cast<uint8_t>('a' + i % 26);
            p[2 * i + 1] = 0;
        }
        // Forgets the mappings of earlier rows, so that exactly one is expected and its size can
        // be compared.
        port.fixes.clear();
        // A start value that no row expects, so a count that was never set would show.
        uint32_t chars = 99;
        const uint32_t address = Offset16(block, c.offset);
        const wchar_t* text = Fix16BitString(address, &chars);
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(port.fixes.size(), 1u);
        EXPECT_EQ(port.fixes[0].second, c.mapped);
        // Needed because in the clamped and unterminated rows the mapped text has no end of its
        // own, and reading it as a plain string would run past the mapping.
        EXPECT_EQ(chars, c.chars);
        EXPECT_EQ(text[0], L'a');
        Unfix16BitPointer(text, address);

        // The copy maps the string again by itself and adds the terminator that the mapped text
        // may lack, so measuring it with wcslen is allowed here.
        wchar_t* copy = Copy16BitString(address);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(wcslen(copy), c.chars) << "a copy is cut where the mapping ends";
        FreeHeap(copy);
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

// Unlike the mapping of a plain address, a string that cannot be reached shows no message, and the
// port is not even asked to map it. The character count is set to 0 for the null address.
TEST_F(Bridge16, StringsOfUnreadableSelectorsOrPastTheSegmentGiveNullSilently)
{
    const uint32_t block = port.AddString(L"abc");   // 8 bytes
    uint32_t chars = 7;
    EXPECT_EQ(Fix16BitString(0, &chars), nullptr);
    EXPECT_EQ(chars, 0u);
    EXPECT_EQ(Fix16BitString(0x7FF70000), nullptr);
    // Three characters and the terminator fill 8 bytes, so offset 8 is the first one past the end.
    EXPECT_EQ(Fix16BitString(Offset16(block, 8)), nullptr);
    EXPECT_EQ(Copy16BitString(0x7FF70000), nullptr);
    EXPECT_TRUE(port.fixes.empty());
    EXPECT_EQ(boxes.Count(), 0u);
}

// Follows both kinds of block through the companion: code 2 asks for memory and 3 frees it, 17
// asks for global memory and 18 frees that. Each must go back through its own code.
TEST_F(Bridge16, CompanionBlocksAreAskedForMappedAndGivenBack)
{
    uint32_t a = 77;
    uint8_t* p = static_cast<uint8_t*>(Alloc16BitMemory(32, &a));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(port.calls.back().code, 2u);
    EXPECT_EQ(port.calls.back().args[0], 32u);
    EXPECT_EQ(p, port.Bytes(a));
    // The mapping is released before the block is freed, so the flat address is not held into
    // memory that is gone.
    Unfix16BitBlock(p, a);
    Free16BitMemory(a);
    EXPECT_EQ(port.calls.back().code, 3u);
    EXPECT_EQ(port.calls.back().args[0], a);

    uint32_t g = 0, large = 0;
    uint8_t* zeroed = static_cast<uint8_t*>(Alloc16BitGlobal(24, &g));
    uint8_t* any = static_cast<uint8_t*>(Alloc16BitGlobalLarge(24, &large));
    ASSERT_TRUE(zeroed && any);
    EXPECT_EQ(port.calls[port.calls.size() - 2].code, 17u);
    // The second argument of code 17 tells the two global requests apart: 0 from the plain one,
    // whose bytes are checked to be 0, and 1 from the large one, whose contents are not checked.
    EXPECT_EQ(port.calls[port.calls.size() - 2].args[1], 0u);
    EXPECT_EQ(port.calls.back().args[1], 1u);
    EXPECT_EQ(zeroed[23], 0);
    Unfix16BitBlock(zeroed, g);
    Unfix16BitBlock(any, large);
    Free16BitGlobal(g);
    Free16BitGlobal(large);
    EXPECT_EQ(CallsOf(18), 2u);
    EXPECT_EQ(port.LiveCompanionBlocks(), 0);

    const size_t before = port.calls.size();
    Free16BitMemory(0);
    Free16BitGlobal(0);
    EXPECT_EQ(Alloc16BitMemory(0, &a), nullptr);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(port.calls.size(), before) << "nothing is sent for address 0 or size 0";
}

// An address nobody can map would be useless to the caller, so the block is freed inside the
// request. Both the pointer and the 16-bit address come back empty, which leaves the caller
// nothing to clean up.
TEST_F(Bridge16, ABlockThatCannotBeMappedIsGivenBackAtOnce)
{
    port.MakeNewBlocksUnmappable(true);
    uint32_t a = 5, g = 5;
    EXPECT_EQ(Alloc16BitMemory(16, &a), nullptr);
    EXPECT_EQ(Alloc16BitGlobal(16, &g), nullptr);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(g, 0u);
    // One free of each kind shows that the failed blocks went back through the code that matches
    // their request.
    EXPECT_EQ(CallsOf(3), 1u);
    EXPECT_EQ(CallsOf(18), 1u);
    EXPECT_EQ(port.LiveCompanionBlocks(), 0);

    port.MakeNewBlocksUnmappable(false);
    // From here the companion refuses the very first request, the other way a block can fail. The
    // string copy passes that on as address 0.
    port.FailAllocationsAfter(0);
    EXPECT_EQ(Alloc16BitMemory(16, &a), nullptr);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(CopyStringTo16Bit(L"x"), 0u);
}

// The caller gets memory of its own, freed with FreeHeap, and the mapping lasts no longer than the
// copy. The length must lie inside the block: 7 bytes out of 6 give null and the message.
TEST_F(Bridge16, DataCopiesAreHeapCopiesOfTheBytes)
{
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    const uint32_t block = port.AddData(bytes, sizeof bytes);
    uint8_t* copy = static_cast<uint8_t*>(Copy16BitData(block, 6));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, port.Bytes(block));
    EXPECT_EQ(memcmp(copy, bytes, 6), 0);
    FreeHeap(copy);
    EXPECT_EQ(Copy16BitData(block, 7), nullptr);
    EXPECT_EQ(Unmapped(), 1u);
    EXPECT_EQ(Copy16BitData(0, 6), nullptr);
}

// The size is counted in bytes with the terminator: 8 characters and the end make 9, which is 18
// bytes. An empty string is still a block of 2, so address 0 is left to mean no string or a failed
// copy.
TEST_F(Bridge16, AStringGoesOutWholeWithItsTerminatorInABlockOfItsOwn)
{
    const uint32_t a = CopyStringTo16Bit(L"Fax line");
    ASSERT_NE(a, 0u);
    EXPECT_EQ(port.BlockSize(a), 18u);
    EXPECT_EQ(port.StringAt(a), L"Fax line");
    const uint32_t empty = CopyStringTo16Bit(L"");
    EXPECT_EQ(port.BlockSize(empty), 2u);
    const size_t before = port.calls.size();
    EXPECT_EQ(CopyStringTo16Bit(nullptr), 0u);
    EXPECT_EQ(port.calls.size(), before);
    EXPECT_EQ(port.LiveCompanionBlocks(), 2) << "the blocks belong to the 16-bit caller";
}

TEST_F(Bridge16, StringListsGoOutAsAnArrayOfOwnBlocksEndedBy0)
{
    wchar_t a[] = L"TIFF", b[] = L"", c[] = L"Windows bitmap";
    wchar_t* list[] = {a, b, c, nullptr};
    const uint32_t out = CopyStringListTo16Bit(list);
    ASSERT_NE(out, 0u);
    // Three addresses and the closing 0 take four words of 4 bytes.
    ASSERT_EQ(port.BlockSize(out), 16u);
    EXPECT_EQ(port.StringAt(port.WordAt(out, 0)), L"TIFF");
    EXPECT_EQ(port.StringAt(port.WordAt(out, 1)), L"");
    EXPECT_EQ(port.StringAt(port.WordAt(out, 2)), L"Windows bitmap");
    EXPECT_EQ(port.WordAt(out, 3), 0u);
    // One block for the array and one for each string, the empty string included.
    EXPECT_EQ(port.LiveCompanionBlocks(), 4);

    // Back again: heap copies of every string.
    wchar_t** back = CopyStringListFrom16Bit(out);
    EXPECT_EQ(Strings(back), (std::vector<std::wstring>{L"TIFF", L"", L"Windows bitmap"}));
    FreeStringList(back);

    wchar_t* none[] = {nullptr};
    // An empty list and a null one give the same result, a block holding only the end mark. An
    // answer of 0 therefore means that the copy failed.
    for (wchar_t** empty : {none, static_cast<wchar_t**>(nullptr)}) {
        const uint32_t e = CopyStringListTo16Bit(empty);
        ASSERT_NE(e, 0u);
        EXPECT_EQ(port.BlockSize(e), 4u);
        EXPECT_EQ(port.WordAt(e, 0), 0u);
    }
    FreeStringList(nullptr);
}

// The whole list needs four blocks, so each round stops it at a different point. In the last one
// the array and two strings exist when the third string fails, and all three must be freed again.
TEST_F(Bridge16, AStringListThatCannotBeMadeWholeLeavesNoBlockBehind)
{
    wchar_t a[] = L"one", b[] = L"two", c[] = L"three";
    wchar_t* list[] = {a, b, c, nullptr};
    for (int allowed = 0; allowed < 4; ++allowed) {
        SCOPED_TRACE(allowed);
        port.FailAllocationsAfter(allowed);   // the array and allowed - 1 strings succeed
        EXPECT_EQ(CopyStringListTo16Bit(list), 0u);
        EXPECT_EQ(port.LiveCompanionBlocks(), 0);
    }
}

// Reads a 16-bit array of addresses up to its 0 and copies each string to the heap. Any entry that
// fails drops the whole list, so the caller does not get a shortened one by mistake.
TEST_F(Bridge16, StringListsComeInAsHeapCopiesOrNotAtAll)
{
    const uint32_t s1 = port.AddString(L"Alpha"), s2 = port.AddString(L"Beta", 6);
    wchar_t** list = CopyStringListFrom16Bit(port.AddWords({s1, s2, 0}));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Strings(list), (std::vector<std::wstring>{L"Alpha", L"Beta"}));
    EXPECT_NE(static_cast<void*>(list[0]), static_cast<void*>(port.Bytes(s1))) << "copied, never shared";
    FreeStringList(list);

    // The first word already ends the list, so the string after it is not taken. The result is a
    // list without entries, which is not the same as null.
    wchar_t** empty = CopyStringListFrom16Bit(port.AddWords({0, s1}));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], nullptr);
    FreeStringList(empty);

    EXPECT_EQ(CopyStringListFrom16Bit(0), nullptr);
    // Two addresses fill the 8-byte segment completely. The search for the end mark has to stop at
    // the segment's end and give up.
    EXPECT_EQ(CopyStringListFrom16Bit(port.AddWords({s1, s2})), nullptr) << "no end mark in its segment";
    EXPECT_EQ(CopyStringListFrom16Bit(port.AddWords({s1, 0x7FF70000, 0})), nullptr) << "an entry names no string";
    EXPECT_EQ(boxes.Count(), 0u);
}

// The record is 2 bytes of kind, then 4 of image and 4 of document with no padding. The kind is
// cut to its low word, so 0x12345 goes out and comes back as 0x2345.
TEST_F(Bridge16, ItemRefsCrossAsTenPackedBytes)
{
    // Two bytes longer than the record, so that byte 10 can show a write that went too far.
    const uint32_t block = port.AddBlock(12, 0xEE);
    int image = 0, document = 0;
    struct Case {
        uint32_t kind, expected;
    } cases[] = {{ItemKindNone, 2}, {ItemKindPage, 0}, {0x12345, 0x2345}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const ItemRef ref{c.kind, &image, &document};
        ASSERT_TRUE(Write16BitItemRef(block, ref));
        const uint8_t* p = port.Bytes(block);
        uint16_t kind;
        uint32_t img, doc;
        memcpy(&kind, p, 2);
        memcpy(&img, p + 2, 4);
        memcpy(&doc, p + 6, 4);
        EXPECT_EQ(kind, c.expected);
        EXPECT_EQ(img, reinterpret_cast<uintptr_t>(&image));
        EXPECT_EQ(doc, reinterpret_cast<uintptr_t>(&document));
        EXPECT_EQ(p[10], 0xEE) << "nothing written past the record";
        ItemRef back{};
        ASSERT_TRUE(Read16BitItemRef(block, &back));
        EXPECT_EQ(back.kind, c.expected);
        EXPECT_EQ(back.image, &image);
        EXPECT_EQ(back.document, &document);
    }
    // A record that cannot be mapped is neither read nor written.
    const uint32_t shortBlock = port.AddBlock(9, 0xEE);
    // Starts as a page with real addresses, so the checks at the end prove that a failed read
    // clears the reference to no item and does not leave the old one.
    ItemRef r{0, &image, &document};
    EXPECT_FALSE(Write16BitItemRef(shortBlock, r));
    EXPECT_EQ(port.Bytes(shortBlock)[0], 0xEE);
    EXPECT_FALSE(Read16BitItemRef(shortBlock, &r));
    EXPECT_EQ(r.kind, (uint32_t)ItemKindNone);
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(Unmapped(), 2u);
}

TEST_F(Bridge16, HandlesAreNarrowedAndWidenedWithTheirTypes)
{
    HWND w = reinterpret_cast<HWND>(0x10024);
    HMENU m = reinterpret_cast<HMENU>(0x30066);
    EXPECT_EQ(Hwnd32To16(w), 0x0024 ^ 0x5A5A);
    EXPECT_EQ(Hmenu32To16(m), 0x0066 ^ 0x5A5A);
    EXPECT_EQ(Hwnd16To32(0x12), reinterpret_cast<HWND>(0xA50012));
    EXPECT_EQ(Hdc16To32(0x34), reinterpret_cast<HDC>(0xA50034));
    EXPECT_EQ(Hbitmap16To32(0x56), reinterpret_cast<HBITMAP>(0xA50056));
    ASSERT_EQ(port.handles.size(), 5u);
    // The types in the order of the calls above. A window is narrowed with type 0 but widened with
    // type 14.
    const uint32_t types[] = {0, 1, 14, 4, 8};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(port.handles[i].type, types[i]) << i;

    // A null handle is answered without asking the port, which the empty record at the end
    // confirms.
    port.handles.clear();
    EXPECT_EQ(Hwnd32To16(nullptr), 0);
    EXPECT_EQ(Hmenu32To16(nullptr), 0);
    EXPECT_EQ(Hwnd16To32(0), nullptr);
    EXPECT_EQ(Hdc16To32(0), nullptr);
    EXPECT_EQ(Hbitmap16To32(0), nullptr);
    EXPECT_TRUE(port.handles.empty());
}

// The bridge has the shape of a 32-bit progress callback and takes its target from the current
// 16-bit callback. Without a target it answers 1. Otherwise it copies the texts into companion
// blocks, narrows the window, sends the call and returns the 16-bit answer.
TEST_F(Bridge16, TheCallbackBridgeCallsTheCurrent16BitCallbackThroughTheCompanion)
{
    ASSERT_EQ(Current16BitCallback(), 0u);
    EXPECT_EQ(Callback16Bridge(1, 2, 3, 4, 5, L"a", L"b", nullptr), 1u);
    EXPECT_TRUE(port.calls.empty()) << "no current callback: nothing is sent";

    EXPECT_EQ(SwapCallback16(0x22220010), 0u);
    port.SetCallbackAnswer(0);
    HWND w = reinterpret_cast<HWND>(0x4242);
    EXPECT_EQ(Callback16Bridge(10, 20, 30, 40, 50, L"Page 1", nullptr, w), 0u);
    ASSERT_EQ(port.callbacks.size(), 1u);
    const auto& seen = port.callbacks[0];
    // The callback address goes in front, so the five numbers follow as arguments 1 to 5 and the
    // texts as 6 and 7.
    const uint32_t expected[] = {0x22220010, 10, 20, 30, 40, 50};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(seen.args[i], expected[i]) << i;
    EXPECT_EQ(seen.text1, L"Page 1");
    EXPECT_EQ(seen.args[7], 0u) << "a NULL text goes as 0";
    // 0x4242 flipped with 0x5A5A is 0x1818, the narrowed form of the window.
    EXPECT_EQ(seen.args[8], (0x4242u ^ 0x5A5A) & 0xFFFF);
    EXPECT_EQ(seen.args[9], 0u);
    EXPECT_FALSE(port.IsLive(seen.args[6])) << "the text block is freed after the call";
    EXPECT_EQ(port.LiveCompanionBlocks(), 0);

    // A nested service call swaps its own callback in and the outer one gets its own back.
    const uint32_t outer = SwapCallback16(0x33330000);
    EXPECT_EQ(outer, 0x22220010u);
    port.SetCallbackAnswer(7);
    EXPECT_EQ(Callback16Bridge(0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 7u);
    EXPECT_EQ(port.callbacks.back().args[0], 0x33330000u);
    EXPECT_EQ(port.callbacks.back().args[8], 0u);
    SwapCallback16(outer);
    EXPECT_EQ(Current16BitCallback(), 0x22220010u);
    // The current callback outlives the case, and the first check above relies on finding none.
    SwapCallback16(0);
}

// The scope gathers what one service call needs and gives it all up together. A terminated string
// is used where it lies; one without an end is replaced by a copy that has one, so a service can
// read either as a normal string.
TEST_F(Bridge16, ACallScopeHandsOutOnlyTerminatedStringsAndReleasesAllAtItsEnd)
{
    const uint32_t plain = port.AddString(L"Mail", 4);
    std::vector<uint8_t> raw(10, 'x');   // five characters and no terminator before the segment ends
    // Clears the high byte of each pair, which leaves five wide characters in 10 bytes and no room
    // for a terminator.
    for (size_t i = 1; i < raw.size(); i += 2)
        raw[i] = 0;
    const uint32_t open = port.AddData(raw.data(), 10);
    const uint32_t record = port.AddBlock(16, 3);
    const uint32_t list = port.AddWords({plain, 0});
    {
        Call16Scope call;
        const wchar_t* inPlace = call.String(plain);
        EXPECT_EQ(static_cast<const void*>(inPlace), port.Bytes(plain)) << "used in place";
        const wchar_t* cut = call.String(open);
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(std::wstring(cut), L"xxxxx");
        EXPECT_NE(static_cast<const void*>(cut), port.Bytes(open)) << "an unterminated string is copied, cut";
        EXPECT_NE(call.Fix(record, 16), nullptr);
        wchar_t** strings = call.List(list);
        EXPECT_EQ(Strings(strings), std::vector<std::wstring>{L"Mail"});
        EXPECT_EQ(call.String(0), nullptr);
        // One byte more than the block has, so the mapping fails with the message and the scope
        // has nothing to release for it.
        EXPECT_EQ(call.Fix(record, 17), nullptr);
        EXPECT_EQ(Unmapped(), 1u);
        // The cut string and the list are heap copies, so they keep no mapping open.
        EXPECT_EQ(port.HeldMappings(), 2) << "the string used in place and the record";
        // The string in place, the cut copy, the record and the list. The null string and the
        // failed mapping are not counted.
        EXPECT_EQ(call.Held(), 4u);
    }
    // Nothing was released by hand, so the end of the block above must have done it.
    EXPECT_EQ(port.HeldMappings(), 0);
}

// Without the stand-in the port is the WOW port: on this platform family it binds nothing, so a
// 16:16 address never maps and the user is told.
TEST(Bridge16Wow, OnThisPlatformNoAddressMaps)
{
    // No fixture here, so the case catches the message boxes itself.
    qivtest::MessageBoxCatcher boxes;
    HMODULE res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
    ASSERT_NE(res, nullptr);
    // The message text comes from this library, so it must be set before the mapping fails or the
    // text could not be found.
    InitLinksRes(res);
    EXPECT_EQ(Fix16BitPointer(0x01070000, 4), nullptr);
    EXPECT_EQ(boxes.CountContaining(L"A 16-bit address cannot be mapped."), 1u);
    // The desktop window is a real handle, so the 0 comes from the port having nothing to convert
    // with, not from a null handle.
    EXPECT_EQ(Hwnd32To16(GetDesktopWindow()), 0);
    FreeLibrary(res);
}
