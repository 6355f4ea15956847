// The guard around calls into outside code, and the argument checks.
#include <gtest/gtest.h>
#include "core/Checks.h"
#include "core/Guard.h"

using namespace qiv;

namespace {

volatile int* g_null = nullptr;
int __attribute__((noinline)) WriteNull() { *g_null = 1; return 5; }
int __attribute__((noinline)) WINAPI StdcallFault(int, int, int) { *g_null = 2; return 1; }
void __attribute__((noinline)) Raise(DWORD code) { RaiseException(code, 0, 0, nullptr); }
// Removes its argument itself, as an outside entry point of the other convention would.
int g_seen = 0;
void __attribute__((noinline)) WINAPI CalleeRemovesArgument(void* p) { g_seen = *static_cast<int*>(p); }

// An exception frame of some other code between the guard and the fault: it declines the
// exception and notes when it is unwound.
int g_frameSearched = 0, g_frameUnwound = 0;
extern "C" EXCEPTION_DISPOSITION __cdecl NotingHandler(EXCEPTION_RECORD* rec, void*, CONTEXT*, void*)
{
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        ++g_frameUnwound;
    else
        ++g_frameSearched;
    return ExceptionContinueSearch;
}

} // namespace

// void __cdecl call_under_frame(void (*fn)(), handler): calls fn with a frame {prev, handler}.
extern "C" void __cdecl call_under_frame(void (*fn)(), void* handler);
asm(R"(
    .text
    .globl _call_under_frame
_call_under_frame:
    pushl %ebp
    movl %esp, %ebp
    pushl 12(%ebp)
    pushl %fs:0
    movl %esp, %fs:0
    call *8(%ebp)
    movl (%esp), %eax
    movl %eax, %fs:0
    movl %ebp, %esp
    popl %ebp
    ret
)");

TEST(Guard, FramesAboveTheGuardAreUnwound)
{
    g_frameSearched = g_frameUnwound = 0;
    EXPECT_TRUE(GuardedCall([] { call_under_frame([] { WriteNull(); }, reinterpret_cast<void*>(&NotingHandler)); }));
    EXPECT_EQ(g_frameSearched, 1);
    EXPECT_EQ(g_frameUnwound, 1);
    // The chain holds neither frame any more: a fault now reaches only a new guard.
    g_frameSearched = 0;
    EXPECT_TRUE(GuardedCall([] { WriteNull(); }));
    EXPECT_EQ(g_frameSearched, 0);
}

TEST(Guard, CatchesFaultsAndKeepsTheCallerRunning)
{
    int result = 0;
    DWORD code = 123;
    EXPECT_FALSE(GuardedCall([&] { result = 42; }, &code));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(code, 0u);

    EXPECT_TRUE(GuardedCall([&] { result = WriteNull(); }, &code));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(result, 42);

    EXPECT_TRUE(GuardedCall([&] { result = StdcallFault(1, 2, 3); }, &code));
    EXPECT_TRUE(GuardedCall([] { Raise(0xE0001234u); }, &code));
    EXPECT_EQ(code, 0xE0001234u);

    // A callee that removes its own argument does not upset the caller's stack.
    int value = 99;
    EXPECT_FALSE(GuardedCallRaw(reinterpret_cast<GuardProc>(&CalleeRemovesArgument), &value, &code));
    EXPECT_EQ(g_seen, 99);

    // The frame chain is whole again: later guarded calls work and an unguarded one does too.
    EXPECT_FALSE(GuardedCall([&] { result = 7; }));
    EXPECT_EQ(result, 7);
}

TEST(Guard, NestedGuardsCatchAtTheInnermost)
{
    bool innerFaulted = false;
    int after = 0;
    DWORD outerCode = 1;
    bool outerFaulted = GuardedCall(
        [&] {
            innerFaulted = GuardedCall([] { WriteNull(); });
            after = 1;
        },
        &outerCode);
    EXPECT_TRUE(innerFaulted);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(outerFaulted);
    EXPECT_EQ(outerCode, 0u);

    bool inner2 = false;
    EXPECT_TRUE(GuardedCall([&] {
        inner2 = GuardedCall([] {});
        WriteNull();
    }));
    EXPECT_FALSE(inner2);
}

TEST(Checks, PointersPassOnlyForTheAccessTheyAllow)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    auto* mem = static_cast<char*>(VirtualAlloc(nullptr, 3 * page, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(mem, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(mem + page, page, PAGE_READONLY, &old));
    ASSERT_TRUE(VirtualProtect(mem + 2 * page, page, PAGE_NOACCESS, &old));
    char* rw = mem;
    char* ro = mem + page;
    char* none = mem + 2 * page;

    // Records.
    EXPECT_TRUE(IsReadableRecord(rw, 2 * page));
    EXPECT_FALSE(IsReadableRecord(ro + page - 4, 8));
    EXPECT_FALSE(IsReadableRecord(none, 1));
    EXPECT_FALSE(IsReadableRecord(nullptr, 4));
    EXPECT_TRUE(IsReadableRecord(rw, 0));
    EXPECT_FALSE(IsReadableRecord(reinterpret_cast<void*>(~size_t(0) - 2), 8));   // wraps around

    // Writable buffers.
    EXPECT_TRUE(IsWritableBuffer(rw, page));
    EXPECT_FALSE(IsWritableBuffer(rw + page - 4, 8));
    EXPECT_FALSE(IsWritableBuffer(ro, 4));
    EXPECT_FALSE(IsWritableBuffer(nullptr, 4));

    // Strings: terminated before the inaccessible page, or not.
    auto* wide = reinterpret_cast<wchar_t*>(ro + page) - 3;   // last three characters of the read-only page
    VirtualProtect(ro, page, PAGE_READWRITE, &old);
    wide[0] = L'a';
    wide[1] = L'b';
    wide[2] = 0;
    VirtualProtect(ro, page, PAGE_READONLY, &old);
    EXPECT_TRUE(IsReadableString(wide));
    VirtualProtect(ro, page, PAGE_READWRITE, &old);
    wide[2] = L'c';
    EXPECT_FALSE(IsReadableString(wide));   // runs into the inaccessible page
    EXPECT_TRUE(IsReadableString(wide, 3)); // the limit is reached first
    EXPECT_FALSE(IsReadableString(nullptr));
    char* narrow = ro + page - 2;
    narrow[0] = 'z';
    narrow[1] = 'z';
    EXPECT_FALSE(IsReadableStringA(narrow));
    narrow[1] = 0;
    EXPECT_TRUE(IsReadableStringA(narrow));

    // Entry points: code passes, data and NULL do not.
    EXPECT_TRUE(IsEntryPointOf(&WriteNull));
    EXPECT_TRUE(IsEntryPointOf(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount")));
    EXPECT_FALSE(IsEntryPoint(rw));
    EXPECT_FALSE(IsEntryPoint(none));
    EXPECT_FALSE(IsEntryPoint(nullptr));

    VirtualFree(mem, 0, MEM_RELEASE);
}

// The regions one call has checked answer later spans of the same call only where they lie wholly
// inside a region found accessible for the access asked; anything else is queried afresh.
TEST(Checks, RegionsCheckedInACallAnswerOnlyWhatTheyCover)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    auto* mem = static_cast<char*>(VirtualAlloc(nullptr, 4 * page, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(mem, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(mem + 2 * page, page, PAGE_READONLY, &old));
    ASSERT_TRUE(VirtualProtect(mem + 3 * page, page, PAGE_NOACCESS, &old));
    char* rw = mem;                // two pages
    char* ro = mem + 2 * page;
    char* none = mem + 3 * page;

    CheckedRegions regions;
    EXPECT_TRUE(regions.Readable(rw, 16));                  // the read-write region is now known
    EXPECT_TRUE(regions.Writable(rw + page, page));         // inside it: writable without a query
    EXPECT_FALSE(regions.Writable(rw + page, page + 4));    // runs into the read-only page
    EXPECT_TRUE(regions.Readable(ro, 8));                   // the read-only region is now known
    EXPECT_FALSE(regions.Writable(ro, 8));                  // ... and never answers for a write
    EXPECT_FALSE(regions.Readable(ro + page - 4, 8));       // runs into the inaccessible page
    EXPECT_FALSE(regions.Readable(none, 1));
    EXPECT_TRUE(regions.Readable(rw, 3 * page));            // across both known regions: queried
    EXPECT_FALSE(regions.Writable(nullptr, 4));
    EXPECT_FALSE(regions.Readable(reinterpret_cast<void*>(~size_t(0) - 2), 8));

    VirtualFree(mem, 0, MEM_RELEASE);
}
