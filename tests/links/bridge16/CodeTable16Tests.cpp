// The code table of the 16-to-32 services and the dispatcher's handling of the codes that reach
// no service.
#include "Bridge16Fixture.h"
#include <set>
#include "links/bridge16/CodeTable16.h"
#include "links/bridge16/Dispatch16.h"
#include "core/ServiceTable.h"

using namespace qiv;

namespace {

// Pins the 16-bit code table by walking each code from 0 to the last one and comparing the codes
// that share a trait with a literal set, so a row that changes kind, answer or argument form shows
// up as a code missing or added. Two helpers build those sets, one from a predicate over the rows
// and one from a number range. The last two tests go through the dispatcher itself and watch its
// answer, the message boxes and the calls that reach the service table.
std::set<uint32_t> CodesWhere(bool (*pred)(const Thunk16Row&))
{
    std::set<uint32_t> s;
    for (uint32_t c = 0; c <= kThunk16LastCode; ++c)
        if (pred(*Thunk16RowOf(c)))
            s.insert(c);
    return s;
}

// Both ends are included, and the extra codes come in by value, so calls nest: Range(158, 164,
// Range(168, 183, {166})) gives 7 + 16 + 1 = 24 codes.
std::set<uint32_t> Range(uint32_t first, uint32_t last, std::set<uint32_t> more = {})
{
    for (uint32_t c = first; c <= last; ++c)
        more.insert(c);
    return more;
}

uint32_t Dispatch(uint32_t code)
{
    return Dispatch16To32(code, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
}

int g_serviceCalls = 0;
// The answer is 55 rather than 0 so that a dropped answer can be told from a passed one. It takes
// no parameters and still stands in for every entry, because under cdecl the caller clears the
// arguments.
uint32_t QIV_CDECL CountingService() { ++g_serviceCalls; return 55; }

} // namespace

TEST(CodeTable16, EveryCodeUpTo184HasItsRowAndServiceCodesReachEntryCodeLess55)
{
    for (uint32_t c = 0; c <= kThunk16LastCode; ++c) {
        const Thunk16Row* row = Thunk16RowOf(c);
        ASSERT_NE(row, nullptr) << c;
        EXPECT_EQ(row->code, c);
        // Service rows map by a fixed distance: code 65 gives entry 10 and code 184 gives entry
        // 129. Rows below the first service code have no entry and hold -1.
        if (c >= kThunk16FirstServiceCode)
            EXPECT_EQ(row->entry, static_cast<int>(c) - 55) << c;
        else
            EXPECT_EQ(row->entry, -1) << c;
    }
    EXPECT_EQ(Thunk16RowOf(185), nullptr);
    EXPECT_EQ(Thunk16RowOf(0xFFFFFFFF), nullptr);
    EXPECT_EQ(Thunk16RowOf(65)->entry, LS_LowerInterfaceLevel);
    EXPECT_EQ(Thunk16RowOf(184)->entry, LS_ForwardToKernel115);
}

TEST(CodeTable16, TheEntriesThat16BitLinksCannotUseAreRefusedOrLeftUnused)
{
    EXPECT_EQ(CodesWhere([](const Thunk16Row& r) { return r.kind == Code16Kind::Bridge; }), Range(0, 15));
    EXPECT_EQ(CodesWhere([](const Thunk16Row& r) { return r.kind == Code16Kind::Refused; }),
              Range(16, 64, Range(96, 101, {76, 88, 156, 165, 167})))
        << "the list-free, plain DIB, memory, service-control, OCR-flags and global-allocation entries";
    EXPECT_EQ(CodesWhere([](const Thunk16Row& r) { return r.kind == Code16Kind::NotUsed; }),
              Range(158, 164, Range(168, 183, {166})));
    EXPECT_EQ(CodesWhere([](const Thunk16Row& r) { return r.kind == Code16Kind::CallDropped; }),
              std::set<uint32_t>{184});
    for (uint32_t c = 0; c <= kThunk16LastCode; ++c) {
        const Thunk16Row& r = *Thunk16RowOf(c);
        // Rows that convert nothing must also describe nothing, the row of code 184 included,
        // although its entry is called.
        if (r.kind != Code16Kind::Bridge && r.kind != Code16Kind::Service) {
            EXPECT_EQ(r.argCount, 0) << c;
            EXPECT_EQ(r.answer, Answer16Form::Zero) << c;
        }
    }
}

// What the conversions rely on: the frame holds every argument, sizes and counts name a word of
// the same frame, outputs and records sit where the services expect them.
TEST(CodeTable16, ArgumentFormsFitTheFrameAndNameTheirSizes)
{
    std::set<uint32_t> options, callbacks, outRefs, trailing;
    for (uint32_t c = 0; c <= kThunk16LastCode; ++c) {
        const Thunk16Row& r = *Thunk16RowOf(c);
        SCOPED_TRACE(c);
        EXPECT_LE(Thunk16FramePositions(r), kThunk16MaxArgs);
        if (r.trailingZero)
            trailing.insert(c);
        // Counts frame words from 1, unlike i, which counts arguments from 0. The two drift apart
        // after a callback, which fills two words.
        int position = 0;
        for (int i = 0; i < r.argCount; ++i) {
            const Arg16& a = r.args[i];
            ++position;
            switch (a.form) {
            case Arg16Form::OutRef:
                EXPECT_EQ(position, 1) << "an out reference is always argument 1";
                outRefs.insert(c);
                break;
            case Arg16Form::Options:
                EXPECT_EQ(i, r.argCount - 1) << "options come last";
                options.insert(c);
                break;
            case Arg16Form::Callback:
                callbacks.insert(c);
                ++position;
                break;
            case Arg16Form::Buffer:
            case Arg16Form::WideBuffer:
            case Arg16Form::RefArray: {
                // ref is a frame position, not an index into args, and must lie after the buffer's
                // own position.
                ASSERT_GT(a.ref, position) << "the size follows its buffer";
                int p = 0;
                const Arg16* sized = nullptr;
                for (int k = 0; k < r.argCount && !sized; ++k) {
                    // Finds the argument whose last word is at position ref. A ref to the first
                    // word of a callback matches nothing and leaves sized null; a ref to its
                    // second word finds the callback and fails the form check below.
                    p += r.args[k].form == Arg16Form::Callback ? 2 : 1;
                    if (p == a.ref)
                        sized = &r.args[k];
                }
                ASSERT_NE(sized, nullptr);
                // Code 13 is the one row whose size may be an in-out 32-bit word.
                EXPECT_TRUE(sized->form == Arg16Form::Word || sized->form == Arg16Form::MapSize ||
                            (c == 13 && sized->form == Arg16Form::InOutWord32));
                break;
            }
            default:
                break;
            }
        }
    }
    EXPECT_EQ(options, (std::set<uint32_t>{120, 121, 128, 134, 143, 144}));
    EXPECT_EQ(callbacks, (std::set<uint32_t>{120, 121, 128}));
    EXPECT_EQ(outRefs, (std::set<uint32_t>{73, 113, 114, 121, 123, 136}));
    EXPECT_EQ(trailing, (std::set<uint32_t>{107, 118, 119, 138, 152, 154, 157}));
    EXPECT_EQ(Thunk16FramePositions(*Thunk16RowOf(143)), 12);
    EXPECT_EQ(Thunk16FramePositions(*Thunk16RowOf(128)), 10);
}

TEST(CodeTable16, AnswersThatCrossAsCopiesAreTheStringAndListCodes)
{
    auto answered = [](Answer16Form f) {
        std::set<uint32_t> s;
        for (uint32_t c = 0; c <= kThunk16LastCode; ++c)
            if (Thunk16RowOf(c)->answer == f)
                s.insert(c);
        return s;
    };
    EXPECT_EQ(answered(Answer16Form::List), (std::set<uint32_t>{10, 11, 75, 79, 109, 146, 147}));
    EXPECT_EQ(answered(Answer16Form::String), (std::set<uint32_t>{80, 81, 82, 90, 110, 111, 112, 124}));
    EXPECT_EQ(answered(Answer16Form::ShortString), (std::set<uint32_t>{85, 93, 107}));
    EXPECT_EQ(answered(Answer16Form::Hwnd16), std::set<uint32_t>{68});
    EXPECT_EQ(answered(Answer16Form::Hmenu16), std::set<uint32_t>{132});
}

TEST_F(Bridge16, RefusedCodesShow4078AndAnswer0)
{
    for (uint32_t code : {16u, 64u, 76u, 88u, 96u, 167u, 185u, 0xFFFFu}) {
        SCOPED_TRACE(code);
        // Cleared for each code, so the count of 1 below belongs to this code alone. Codes 185 and
        // 0xFFFF have no row and are still refused with the same message.
        boxes.Clear();
        EXPECT_EQ(Dispatch(code), 0u);
        EXPECT_EQ(boxes.CountContaining(L"This service is not available to 16-bit links."), 1u);
    }
}

TEST_F(Bridge16, UnusedCodesAnswer0WithoutCallingAndCode184DropsItsEntrysAnswer)
{
    LinkServiceTable* table = GetLinkServiceTable();
    ASSERT_NE(table, nullptr);
    // The live table is changed in place, so its entries are kept for putting back. The checks
    // between here and the restoring loop are EXPECTs, since a failing ASSERT would return and
    // leave the counter in every entry.
    LinkServiceProc saved[kLinkServiceCount];
    for (int i = 0; i < kLinkServiceCount; ++i) {
        saved[i] = table->entry[i];
        table->entry[i] = reinterpret_cast<LinkServiceProc>(CountingService);
    }
    g_serviceCalls = 0;
    for (uint32_t code : {158u, 164u, 166u, 168u, 183u})
        EXPECT_EQ(Dispatch(code), 0u) << code;
    EXPECT_EQ(g_serviceCalls, 0);
    // The entry is called once and answers 55, yet the caller gets 0.
    EXPECT_EQ(Dispatch(184), 0u);
    EXPECT_EQ(g_serviceCalls, 1);
    for (int i = 0; i < kLinkServiceCount; ++i)
        table->entry[i] = saved[i];
    // Unlike refused codes, unused ones stay silent.
    EXPECT_EQ(boxes.Count(), 0u);
}
