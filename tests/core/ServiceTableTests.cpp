// The general link services of the core as a link (or the host) calls them through the
// LinkServiceTable: memory, and error reporting while no link item is current.
#include <gtest/gtest.h>
#include <cstring>
#include "HostKit.h"
#include "QivTest.h"

using namespace qivtest;
using namespace qiv;

namespace {

// Calls the memory and error services through entries of the service table, cast to the types
// below, so each type has to match the function behind its entry. The tests follow blocks through
// allocation, resizing and freeing, and check contents, lock counts and what a failed call leaves
// to the caller. Failures are observed in two places: message boxes caught by the fixture, and
// low-memory notices counted in the registry.
typedef void*(QIV_CDECL* AllocFn)(uint32_t);
// Takes the address of the caller's pointer, the holder. Success answers 1 and leaves the block's
// current address there; failure answers 0 and leaves the holder as it was.
typedef uint32_t(QIV_CDECL* ReallocFn)(void**, uint32_t);
typedef void*(QIV_CDECL* FreeGlobalFn)(void*);
typedef void(QIV_CDECL* FreeHeapFn)(void*);
typedef uint32_t(QIV_CDECL* SetVerboseFn)(uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);

const wchar_t kUtilKey[] = L"Software\\QivStandins\\XQIVUTIL";
const uint32_t kHuge = 0x7FFFFFF0u;   // no heap of a 32-bit process has that much

using Services = qivtest::HandshakeTest;

// GlobalHandle leads from the locked pointer back to its handle, and the mask takes the lock count
// out of the flags. The pointer must be the start of a global block.
UINT LockCount(void* p) { return GlobalFlags(GlobalHandle(p)) & GMEM_LOCKCOUNT; }

} // namespace

TEST_F(Services, GlobalBlocksAreZeroedMoveableAndLockedOnce)
{
    auto* p = static_cast<unsigned char*>(S<AllocFn>(LS_AllocGlobalZeroed)(1000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(LockCount(p), 1u);
    // A pattern other than zero shows that growing the block keeps its contents; bytes 0 and 999
    // are checked as the two ends.
    memset(p, 0x5A, 1000);

    void* holder = p;
    ASSERT_EQ(S<ReallocFn>(LS_ReallocGlobal)(&holder, 100000), 1u);
    // Resizing may move the block, so from here on the holder counts and p is no longer used.
    auto* q = static_cast<unsigned char*>(holder);
    EXPECT_EQ(q[0], 0x5A);
    EXPECT_EQ(q[999], 0x5A);
    // The system may round a block up, so the size is at least what was asked for.
    EXPECT_GE(GlobalSize(GlobalHandle(q)), 100000u);
    // Still one lock after resizing, so a single unlock is enough to release the block.
    EXPECT_EQ(LockCount(q), 1u);

    EXPECT_EQ(S<FreeGlobalFn>(LS_FreeGlobal)(q), nullptr);
    EXPECT_EQ(S<FreeGlobalFn>(LS_FreeGlobal)(nullptr), nullptr);

    void* raw = S<AllocFn>(LS_AllocGlobal)(64);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(LockCount(raw), 1u);
    S<FreeGlobalFn>(LS_FreeGlobal)(raw);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Services, ReallocWithAnEmptyHolderAllocates)
{
    void* holder = nullptr;
    ASSERT_EQ(S<ReallocFn>(LS_ReallocGlobal)(&holder, 32), 1u);
    ASSERT_NE(holder, nullptr);
    // Byte 31 is the last of the 32, so the zeroing has to reach the end.
    EXPECT_EQ(static_cast<unsigned char*>(holder)[31], 0);
    S<FreeGlobalFn>(LS_FreeGlobal)(holder);

    void* heap = nullptr;
    ASSERT_EQ(S<ReallocFn>(LS_ReallocHeap)(&heap, 16), 1u);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(heap)[15], 0);
    S<FreeHeapFn>(LS_FreeHeap)(heap);
}

TEST_F(Services, HeapBlocksZeroedAndShrinkKeepsTheFirstBytes)
{
    auto* p = static_cast<unsigned char*>(S<AllocFn>(LS_AllocHeapZeroed)(256));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(p[i], 0);
    // Each byte holds its own index, so after shrinking to 10 bytes the block must read 0 to 9.
    for (int i = 0; i < 256; ++i)
        p[i] = static_cast<unsigned char>(i);
    void* holder = p;
    ASSERT_EQ(S<ReallocFn>(LS_ReallocHeap)(&holder, 10), 1u);
    auto* q = static_cast<unsigned char*>(holder);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(q[i], i);
    S<FreeHeapFn>(LS_FreeHeap)(q);
    S<FreeHeapFn>(LS_FreeHeap)(nullptr);
}

TEST_F(Services, ZeroSizesGiveUsableBlocks)
{
    // The count may already be above 0, so only a change from this value matters.
    DWORD notices = ReadDwordValue(kUtilKey, L"NoticeCount");
    void* empty = S<AllocFn>(LS_AllocGlobalZeroed)(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(LockCount(empty), 1u);
    S<FreeGlobalFn>(LS_FreeGlobal)(empty);
    EXPECT_EQ(ReadDwordValue(kUtilKey, L"NoticeCount"), notices) << "no low-memory notice for 0 bytes";

    void* g = S<AllocFn>(LS_AllocGlobalZeroed)(100);
    ASSERT_NE(g, nullptr);
    // Size 0 does not free the block: the holder still points to one that the caller has to free.
    ASSERT_EQ(S<ReallocFn>(LS_ReallocGlobal)(&g, 0), 1u);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(GlobalHandle(g), nullptr);
    S<FreeGlobalFn>(LS_FreeGlobal)(g);

    void* h = S<AllocFn>(LS_AllocHeapZeroed)(100);
    ASSERT_EQ(S<ReallocFn>(LS_ReallocHeap)(&h, 0), 1u);
    ASSERT_NE(h, nullptr);
    S<FreeHeapFn>(LS_FreeHeap)(h);
}

TEST_F(Services, LowMemoryPostsTheNoticeAndShowsNoBox)
{
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture anything and get the service
        // table as their argument.
        bool (*fails)(LinkServiceTable*);
    } cases[] = {
        {"AllocGlobalZeroed", [](LinkServiceTable* t) { return TestHost::Service<AllocFn>(t, LS_AllocGlobalZeroed)(kHuge) == nullptr; }},
        {"AllocGlobal", [](LinkServiceTable* t) { return TestHost::Service<AllocFn>(t, LS_AllocGlobal)(kHuge) == nullptr; }},
        {"AllocHeapZeroed", [](LinkServiceTable* t) { return TestHost::Service<AllocFn>(t, LS_AllocHeapZeroed)(kHuge) == nullptr; }},
        {"ReallocGlobal",
         [](LinkServiceTable* t) {
             void* p = TestHost::Service<AllocFn>(t, LS_AllocGlobalZeroed)(16);
             static_cast<char*>(p)[0] = 9;
             void* holder = p;
             bool failed = TestHost::Service<ReallocFn>(t, LS_ReallocGlobal)(&holder, kHuge) == 0;
             // After a failed resize the caller still owns the old block, with the same address,
             // contents and single lock, and so has to free it.
             bool kept = holder == p && static_cast<char*>(p)[0] == 9 && LockCount(p) == 1;
             TestHost::Service<FreeGlobalFn>(t, LS_FreeGlobal)(p);
             return failed && kept;
         }},
        {"ReallocHeap",
         [](LinkServiceTable* t) {
             void* p = TestHost::Service<AllocFn>(t, LS_AllocHeapZeroed)(16);
             void* holder = p;
             bool failed = TestHost::Service<ReallocFn>(t, LS_ReallocHeap)(&holder, kHuge) == 0;
             bool kept = holder == p;
             TestHost::Service<FreeHeapFn>(t, LS_FreeHeap)(p);
             return failed && kept;
         }},
    };
    DWORD count = ReadDwordValue(kUtilKey, L"NoticeCount");
    for (const Case& c : cases) {
        EXPECT_TRUE(c.fails(t)) << c.what;
        // Each failure must post exactly one notice. Starting from 3, the five cases have to give
        // 4, 5, 6, 7 and 8.
        EXPECT_EQ(ReadDwordValue(kUtilKey, L"NoticeCount"), ++count) << c.what;
        EXPECT_EQ(ReadDwordValue(kUtilKey, L"LastNoticeCode"), 7014u) << c.what;
        EXPECT_EQ(ReadStringValue(kUtilKey, L"LastNoticeText"), L"none") << c.what;
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Services, BadHoldersAreReportedAndChangeNothing)
{
    std::wstring text4001 = ResourceText(host.Resources(), 4001);
    ASSERT_FALSE(text4001.empty());
    // Points into a literal in read-only memory, where no new block address could be stored, so
    // the services have to refuse it.
    void** readOnly = reinterpret_cast<void**>(const_cast<wchar_t*>(L"constant text"));
    for (int n : {LS_ReallocGlobal, LS_ReallocHeap}) {
        boxes.Clear();
        EXPECT_EQ(S<ReallocFn>(n)(nullptr, 10), 0u) << n;
        EXPECT_EQ(S<ReallocFn>(n)(readOnly, 10), 0u) << n;
        // No link item is current, so the numbers are shown at once, without a module name.
        ASSERT_EQ(boxes.Count(), 2u) << n;
        for (const auto& b : boxes.Boxes()) {
            EXPECT_NE(b.text.find(text4001), std::wstring::npos);
            EXPECT_NE(b.text.find(L"<module name is not available>"), std::wstring::npos);
            EXPECT_EQ(b.style, 0x11030u);
        }
    }
}

TEST_F(Services, ItemServicesWithoutACurrentItemReport4024)
{
    std::wstring text4024 = ResourceText(host.Resources(), 4024);
    ASSERT_FALSE(text4024.empty());
    // The answer 0 could also be a former verbose value, so the box is what shows the failure. The
    // next service returns the error number itself.
    EXPECT_EQ(S<SetVerboseFn>(LS_SetLinkVerbose)(1, 1), 0u);
    wchar_t buf[16];
    EXPECT_EQ(S<LastErrorFn>(LS_GetLastLinkError)(1, buf, sizeof buf, 0), 4024u);
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.CountContaining(text4024), 2u);

    boxes.Clear();
    // Gives 4001 alone, although there is no current item here either.
    EXPECT_EQ(S<SetVerboseFn>(LS_SetLinkVerbose)(1, 2), 0u);   // bad value first: 4001
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.CountContaining(ResourceText(host.Resources(), 4001)), 1u);
}
