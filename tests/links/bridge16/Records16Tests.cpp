// The 16-bit records of the bridge: item information written for a 16-bit caller, the blank-item
// request and the option records read from one, arrays of item references and id lists.
#include "Bridge16Fixture.h"
#include <stddef.h>
#include <string.h>
#include "links/bridge16/Marshal16.h"
#include "links/bridge16/Records16.h"
#include "core/Memory.h"
#include "KeptInputs.h"

using namespace qiv;

namespace {

// A 16-bit record of `size` bytes with a 32-bit word at 2, a 32-bit word at 6 and a 16-bit word
// at 8 where the record is long enough (the word at 8 overlaps the upper half of the one at 6).
std::vector<uint8_t> Record16(uint32_t size, uint32_t at2, uint32_t at6)
{
    // The 0x5C fill makes every byte outside the two words nonzero, so a converter that reads
    // another offset, or passes on a field it should drop, shows up in the comparisons. The size
    // must be at least 6 for the first copy.
    std::vector<uint8_t> r(size, 0x5C);
    memcpy(r.data() + 2, &at2, 4);
    // A 10-byte record just has room for this word, in bytes 6 to 9.
    if (size >= 10)
        memcpy(r.data() + 6, &at6, 4);
    return r;
}

} // namespace

TEST_F(Bridge16, ItemInformationCrossesNarrowedWithTheRestOfTheRecordCleared)
{
    // The record takes 68 bytes, so this block leaves two bytes of 0xEE behind it to show a write
    // that runs on.
    const uint32_t block = port.AddBlock(70, 0xEE);
    ItemInfo info = {};
    info.width = 2480;
    info.height = 3508;
    info.resolution = 300;
    info.storedRotation = 90;
    info.linkRotation = 270;
    info.imgType = 0x10;
    info.visibleNotes = 1;
    ASSERT_TRUE(WriteItemInfo16(block, info));
    const uint8_t* p = port.Bytes(block);
    ItemInfo16 r;
    memcpy(&r, p, sizeof r);
    EXPECT_EQ(r.width, 2480u);
    EXPECT_EQ(r.height, 3508u);
    EXPECT_EQ(r.resolution, 300);
    EXPECT_EQ(r.storedRotation, 90);
    EXPECT_EQ(r.linkRotation, 270);
    EXPECT_EQ(r.imgType, 0x10u);
    // The block began as 0xEE throughout, so zeros here and in bytes 22 to 67 prove that the
    // writer clears what it does not fill.
    for (int i = 14; i < 18; ++i)
        EXPECT_EQ(p[i], 0) << i;
    for (int i = 22; i < 68; ++i)
        EXPECT_EQ(p[i], 0) << i << ": the notes flag does not cross";
    EXPECT_EQ(p[68], 0xEE);

    // 60 bytes are fewer than the record's 68, so the write must fail as a whole, before its first
    // byte.
    const uint32_t shortBlock = port.AddBlock(60, 0xEE);
    EXPECT_FALSE(WriteItemInfo16(shortBlock, info));
    EXPECT_EQ(port.Bytes(shortBlock)[0], 0xEE) << "a record that cannot be mapped stays as it was";
    EXPECT_EQ(Unmapped(), 1u);
}

// Each option record of a 16-bit caller against the 32-bit record the service gets.
TEST_F(Bridge16, OptionRecordsOf16BitCallersBecomeTheir32BitRecords)
{
    // Stored low byte first, at6 puts 0x0123 at offset 6 and 0xFFFE at offset 8. Bit 15 of at2 is
    // set as well, which would expose a conversion that sign-extends only its lower half.
    const uint32_t at2 = 0x00008201, at6 = 0xFFFE0123;   // the 16-bit word at 8 is 0xFFFE

    {
        SCOPED_TRACE("export options");
        ImageReadOptions o;
        // The temporary vector lives until the end of this statement, which is enough because
        // AddData copies the bytes into the port's own block.
        ASSERT_TRUE(ExportOptionsFrom16(port.AddData(Record16(74, at2, at6).data(), 74), &o));
        EXPECT_EQ(o.size, 68u);
        EXPECT_EQ(o.flags, at2);
        EXPECT_EQ(o.typeMask, at6);
        EXPECT_EQ(o.progress, nullptr);
        EXPECT_EQ(o.reserved[11], 0u);
    }
    {
        SCOPED_TRACE("import options");
        uint32_t o[16];
        ASSERT_TRUE(ImportOptionsFrom16(port.AddData(Record16(74, at2, at6).data(), 74), o));
        // The first word is the size of the 32-bit record, 16 words of 4 bytes. The unnamed
        // elements are 0, and since o starts uninitialised the comparison also proves that the
        // converter clears the remaining words.
        const uint32_t expected[16] = {64, at2, 0x0123, 0xFFFFFFFE};
        EXPECT_EQ(memcmp(o, expected, sizeof o), 0) << "word at 6 zero-extended, word at 8 sign-extended";
    }
    {
        SCOPED_TRACE("DIB write options");
        uint32_t o[22];
        WriteDibOptionsFrom16(port.AddData(Record16(10, 0x200, at6).data(), 10), o);
        // The flags are the caller's 0x200 with 0x40 added, and 88 is 22 words of 4 bytes.
        const uint32_t expected[22] = {88, 0x240, 0, 0xFFFFFFFE};
        EXPECT_EQ(memcmp(o, expected, sizeof o), 0) << "the word at 6 is not carried";
        // The array still holds the result of the previous call, so the match below shows that a
        // call without a record rewrites every word.
        WriteDibOptionsFrom16(0, o);
        const uint32_t bare[22] = {88, 0x40};
        EXPECT_EQ(memcmp(o, bare, sizeof o), 0) << "without a record: size 88 and only flag 0x40";
    }
    {
        SCOPED_TRACE("drawing options");
        uint32_t o[21];
        ASSERT_TRUE(DrawOptionsFrom16(port.AddData(Record16(82, at2, at6).data(), 82), o));
        // Unlike the other records, this one carries no size: its first word is 0, and both 32-bit
        // words cross unchanged.
        const uint32_t expected[21] = {0, at2, at6};
        EXPECT_EQ(memcmp(o, expected, sizeof o), 0);
    }
    {
        SCOPED_TRACE("DIB read options");
        ImageReadOptions o;
        // Of 0x21 only bit 0x20 crosses, and 0x40 is added, which gives 0x60. Bit 0x20 also
        // decides whether the word at 6 is taken as the type mask.
        DibReadOptionsFrom16(port.AddData(Record16(74, 0x21, 0x0000ABCD).data(), 74), &o);
        EXPECT_EQ(o.size, 68u);
        EXPECT_EQ(o.flags, 0x60u) << "only the type-mask flag crosses, beside the 16-bit caller's";
        EXPECT_EQ(o.typeMask, 0xABCDu);
        // 0x1F has the five lower bits set but not 0x20, so none of its flags cross and the mask
        // stays 0 although the record holds 0xABCD.
        DibReadOptionsFrom16(port.AddData(Record16(74, 0x1F, 0x0000ABCD).data(), 74), &o);
        EXPECT_EQ(o.flags, 0x40u);
        EXPECT_EQ(o.typeMask, 0u);
        DibReadOptionsFrom16(0, &o);
        EXPECT_EQ(o.size, 68u);
        EXPECT_EQ(o.flags, 0x40u);
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Bridge16, AnOptionRecordThatIsAbsentOrCannotBeMappedCountsAsNone)
{
    ImageReadOptions e;
    // These arrays are not initialised here, so the zeros expected at the end can only come from
    // the converters, which clear their output even when they return false.
    uint32_t i[16], d[21];
    EXPECT_FALSE(ExportOptionsFrom16(0, &e));
    EXPECT_FALSE(ImportOptionsFrom16(0, i));
    EXPECT_FALSE(DrawOptionsFrom16(0, d));
    EXPECT_EQ(boxes.Count(), 0u);

    // The drawing record is read for more than the other two, so 73 bytes are too few for it as
    // well.
    const uint32_t shortRecord = port.AddData(Record16(73, 1, 2).data(), 73);   // one byte short
    EXPECT_FALSE(ExportOptionsFrom16(shortRecord, &e));
    EXPECT_FALSE(ImportOptionsFrom16(shortRecord, i));
    EXPECT_FALSE(DrawOptionsFrom16(shortRecord, d));
    // Only the three short records count as unmapped; the three calls with address 0 add nothing.
    EXPECT_EQ(Unmapped(), 3u);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(i[1], 0u);
    EXPECT_EQ(d[1], 0u);
}

TEST_F(Bridge16, ABlankItemRequestCarriesItsFieldsAndACopyOfItsHeader)
{
    // The number of colour entries follows from the bit depth, or from clrUsed when that is not 0,
    // and is capped at 256. Gray needs 40 + 256 * 4 = 1064 bytes. The claim of 300 has a block
    // that really holds 300 entries, yet only 256 are copied. The last case needs 1064 bytes but
    // has 140, so the whole request is refused.
    struct Case {
        const char* what;
        uint16_t bits;
        uint32_t clrUsed;
        uint32_t headerBlock;   // bytes of the 16-bit header block
        bool ok;
        uint32_t copied;        // colour entries copied
    } cases[] = {
        {"bilevel", 1, 0, 48, true, 2},
        {"gray", 8, 0, 40 + 1024, true, 256},
        {"true colour", 24, 0, 40, true, 0},
        {"colours used", 8, 3, 52, true, 3},
        {"claims more than 256", 8, 300, 40 + 1200, true, 256},
        {"claims more than its block holds", 8, 0, 40 + 100, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> header(c.headerBlock, 0);
        BITMAPINFOHEADER h = {};
        h.biSize = 40;
        h.biWidth = 1728;
        h.biHeight = 2200;
        h.biPlanes = 1;
        h.biBitCount = c.bits;
        h.biClrUsed = c.clrUsed;
        memcpy(header.data(), &h, 40);
        // Neighbouring bytes of the colour table differ, so a table copied from a shifted position
        // would not compare equal.
        for (uint32_t k = 40; k < c.headerBlock; ++k)
            header[k] = static_cast<uint8_t>(k);
        const uint32_t headerAddress = port.AddData(header.data(), c.headerBlock);

        BlankItem16 r;
        // Whatever the assignments below leave alone stays 0x77, so the zeros expected in words 7
        // to 17 show that no other part of the record crosses.
        memset(&r, 0x77, sizeof r);
        r.width = 1728;
        r.height = 2200;
        r.resolution = 0xC800;   // zero-extended
        r.rotation = 90;
        r.word5 = 0x8001;
        r.header = headerAddress;
        r.word7 = 0x12345678;
        BlankRequestFrom16 out;
        const bool ok = BlankItemFrom16(port.AddData(&r, sizeof r), &out);
        ASSERT_EQ(ok, c.ok);
        if (!ok)
            continue;
        // Word 5 is the 32-bit address of the header copy in out, not the 16:16 address that the
        // caller passed. The values 0xC800 and 0x8001 have their top bit set and must still arrive
        // zero-extended.
        const uint32_t expected[7] = {1728, 2200, 0xC800, 90, 0x8001, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out.header)), 0x12345678};
        EXPECT_EQ(memcmp(out.words, expected, sizeof expected), 0);
        for (int k = 7; k < 18; ++k)
            EXPECT_EQ(out.words[k], 0u) << k;
        EXPECT_EQ(memcmp(out.header, header.data(), 40 + 4 * c.copied), 0);
        // In the cases with fewer than 256 entries the block ends with its table, so a longer copy
        // would bring in the port's nonzero guard bytes.
        if (c.copied < 256) {
            EXPECT_EQ(out.header[40 + 4 * c.copied], 0) << "nothing beyond the table is copied";
        }
        // A claim of 300 therefore stands beside a table of 256 copied entries.
        EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER*>(out.header)->biClrUsed, c.clrUsed) << "the claim stays for the service";
    }

    BlankItem16 r = {};
    r.width = 10;
    r.height = 20;
    BlankRequestFrom16 out;
    ASSERT_TRUE(BlankItemFrom16(port.AddData(&r, sizeof r), &out));
    EXPECT_EQ(out.words[5], 0u) << "no header: bilevel";
    EXPECT_FALSE(BlankItemFrom16(port.AddBlock(60), &out)) << "the record is read for 68 bytes";
}

TEST_F(Bridge16, ItemRefArraysCrossBothWays)
{
    int a = 0, b = 0;
    // The integers serve only as distinct addresses. The third kind does not fit 16 bits and must
    // arrive as its low half, 6.
    const ItemRef refs[3] = {{ItemKindPage, &a, &b}, {ItemKindDocument, nullptr, &b}, {0x10006, &b, nullptr}};
    const uint32_t block = ItemRefsTo16(refs, 3);
    ASSERT_NE(block, 0u);
    // Each record is a 16-bit kind and two 32-bit addresses, 10 bytes in all, so the third starts
    // at offset 20.
    EXPECT_EQ(port.BlockSize(block), 30u);
    uint16_t kind;
    memcpy(&kind, port.Bytes(block) + 20, 2);
    EXPECT_EQ(kind, 6);

    // The array comes from the heap and belongs to the caller, who releases it with FreeHeap.
    ItemRef* back = ItemRefsFrom16(block, 3);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[0].kind, 0u);
    EXPECT_EQ(back[0].image, &a);
    EXPECT_EQ(back[1].document, &b);
    EXPECT_EQ(back[2].kind, 6u);
    EXPECT_EQ(back[2].image, &b);
    FreeHeap(back);

    // Four records would take 40 bytes of a 30-byte block.
    EXPECT_EQ(ItemRefsFrom16(block, 4), nullptr) << "more records than the block holds";
    EXPECT_EQ(Unmapped(), 1u);
    EXPECT_EQ(ItemRefsFrom16(block, 0), nullptr);
    // 6554 records need 65540 bytes, just over the 65536 of a segment; 6553 would need 65530.
    EXPECT_EQ(ItemRefsFrom16(block, 6554), nullptr) << "larger than any segment";
    // A count of 0 must return before the companion is asked for memory, so the log of calls may
    // not grow.
    const size_t before = port.calls.size();
    EXPECT_EQ(ItemRefsTo16(refs, 0), 0u);
    EXPECT_EQ(port.calls.size(), before);
}

TEST_F(Bridge16, AHostListOfOnlyTheEndMarkIsOneRecord)
{
    const ItemRef endOnly[1] = {{ItemKindNone, nullptr, nullptr}};
    const uint32_t n = CountHostItemRefs(endOnly);
    ASSERT_EQ(n, 1u);
    const uint32_t block = ItemRefsTo16(endOnly, n);
    ASSERT_EQ(port.BlockSize(block), 10u);
    // The end mark's kind crosses as the 16-bit value 2, low byte first, and both of its addresses
    // as 0.
    const uint8_t none[10] = {2};
    EXPECT_EQ(memcmp(port.Bytes(block), none, 10), 0);

    int x = 0;
    // The count includes the end mark, so two items give 3, while a null list has no mark and
    // gives 0.
    const ItemRef two[3] = {{ItemKindPage, &x, &x}, {ItemKindFile, nullptr, &x}, {ItemKindNone, nullptr, nullptr}};
    EXPECT_EQ(CountHostItemRefs(two), 3u);
    EXPECT_EQ(CountHostItemRefs(nullptr), 0u);
}

TEST_F(Bridge16, IdListsGoOutWithTheirEndMark)
{
    const uint32_t ids[] = {0x1001, 0x1002, 0};
    const uint32_t block = IdListTo16(ids);
    ASSERT_EQ(port.BlockSize(block), 12u);
    EXPECT_EQ(port.WordAt(block, 0), 0x1001u);
    EXPECT_EQ(port.WordAt(block, 2), 0u);
    // An empty list still gets a block with its 0 word, so a reader finds the end; a result of 0
    // is left to mean a failed allocation.
    const uint32_t none[] = {0};
    const uint32_t empty = IdListTo16(none);
    ASSERT_EQ(port.BlockSize(empty), 4u);
    EXPECT_EQ(port.WordAt(empty, 0), 0u);
    port.FailAllocationsAfter(0);
    EXPECT_EQ(IdListTo16(ids), 0u);
}

TEST_F(Bridge16, OutputWordsAreWrittenOnlyWhereTheyCanBeMapped)
{
    // Four bytes are enough to show that a 16-bit write leaves the upper half alone and that a
    // 32-bit write fits exactly.
    const uint32_t block = port.AddBlock(4, 0xEE);
    uint32_t v = 0;
    ASSERT_TRUE(Read16BitWord16(block, &v));
    EXPECT_EQ(v, 0xEEEEu) << "zero-extended";
    ASSERT_TRUE(Write16BitWord16(block, 0x1234));
    EXPECT_EQ(port.Bytes(block)[2], 0xEE);
    ASSERT_TRUE(Write16BitWord32(block, 0xCAFEF00D));
    ASSERT_TRUE(Read16BitWord32(block, &v));
    EXPECT_EQ(v, 0xCAFEF00Du);
    // From offset 2 a 32-bit word would end at byte 6 of 4. This is the one failure counted below,
    // since address 0 is refused without counting.
    EXPECT_FALSE(Write16BitWord32(Offset16(block, 2), 1));
    EXPECT_FALSE(Read16BitWord16(0, &v));
    EXPECT_EQ(Unmapped(), 1u);
}

// Every kept input of the 16-bit records' fuzz target, as 16-bit memory: the first 68 bytes as a
// blank-item request whose header is the rest, the whole as an array of item references and as a
// string. Each is read within its block (the fixture checks every mapping at the end).
TEST_F(Bridge16, KeptFuzzInputsAreReadWithinTheirBlocks)
{
    const auto inputs = keptinputs::Load(L"bridge16");
    if (inputs.empty())
        GTEST_SKIP() << "no kept inputs";
    for (const auto& in : inputs) {
        SCOPED_TRACE(std::string(in.name.begin(), in.name.end()));
        if (in.bytes.empty())
            continue;
        std::vector<uint8_t> record(in.bytes);
        // An input of 68 bytes or fewer has nothing left for a header and keeps whatever address
        // its own bytes hold.
        if (record.size() > sizeof(BlankItem16)) {
            const uint32_t header = port.AddData(record.data() + sizeof(BlankItem16),
                                                 static_cast<uint32_t>(record.size() - sizeof(BlankItem16)));
            memcpy(record.data() + offsetof(BlankItem16, header), &header, 4);
        }
        BlankRequestFrom16 out;
        // The result is ignored because an input may be accepted or refused; only where it is read
        // matters.
        BlankItemFrom16(port.AddData(record.data(), static_cast<uint32_t>(record.size())), &out);

        const uint32_t block = port.AddData(in.bytes.data(), static_cast<uint32_t>(in.bytes.size()));
        // The division rounds down, so the records asked for fit the block. Inputs under 10 bytes
        // ask for none and get null.
        if (ItemRef* refs = ItemRefsFrom16(block, static_cast<uint32_t>(in.bytes.size() / 10)))
            FreeHeap(refs);
        uint32_t chars = 0;
        bool terminated = false;
        const wchar_t* text = Fix16BitString(block, &chars, &terminated);
        // In a block of 7 bytes, three characters without a terminator pass with 6 bytes, while
        // three with one would need 8 and fail.
        EXPECT_LE(2 * chars + (terminated ? 2 : 0), in.bytes.size());
        Unfix16BitPointer(text, block);
    }
}
