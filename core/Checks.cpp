/*
 * Decides whether memory may be used by asking VirtualQuery about its pages rather than touching
 * them; only the string test reads memory, and only inside the span found readable. The plain
 * checks and the CheckedRegions methods share SpanOk, which settles null, zero length and address
 * wrap before walking the regions. Given a CheckedRegions object, it tries the stored regions
 * first, and the walk stores those it passes.
 */
#include "core/Checks.h"

namespace qiv {
namespace {

enum Access { kRead, kWrite, kExecute };

bool ProtectionAllows(DWORD protect, Access access)
{
    // Guard pages are refused before the access kind is looked at, since a first touch would raise
    // an exception and use up the guard.
    if (protect & (PAGE_GUARD | PAGE_NOACCESS))
        return false;
    DWORD base = protect & 0xFF;
    switch (access) {
    case kRead:
        return base == PAGE_READONLY || base == PAGE_READWRITE || base == PAGE_WRITECOPY ||
               base == PAGE_EXECUTE_READ || base == PAGE_EXECUTE_READWRITE || base == PAGE_EXECUTE_WRITECOPY;
    case kWrite:
        return base == PAGE_READWRITE || base == PAGE_WRITECOPY || base == PAGE_EXECUTE_READWRITE ||
               base == PAGE_EXECUTE_WRITECOPY;
    case kExecute:
        return base == PAGE_EXECUTE || base == PAGE_EXECUTE_READ || base == PAGE_EXECUTE_READWRITE ||
               base == PAGE_EXECUTE_WRITECOPY;
    }
    return false;
}

// The accessible span from p (0 when p itself is not accessible), looked at no further than
// `limit` bytes. The regions found accessible on the way go to `seen` when one is given.
size_t AccessibleSpan(const void* p, size_t limit, Access access, CheckedRegions* seen = nullptr)
{
    size_t done = 0;
    const char* at = static_cast<const char*>(p);
    while (done < limit) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(at + done, &mbi, sizeof mbi) != sizeof mbi)
            break;
        if (mbi.State != MEM_COMMIT || !ProtectionAllows(mbi.Protect, access))
            break;
        size_t regionEnd = reinterpret_cast<size_t>(mbi.BaseAddress) + mbi.RegionSize;
        size_t here = reinterpret_cast<size_t>(at + done);
        // A region that does not end beyond the current address would bring no progress, so the
        // walk stops instead of looping.
        if (regionEnd <= here)
            break;
        if (seen)
            seen->Remember(reinterpret_cast<size_t>(mbi.BaseAddress), regionEnd,
                           access == kWrite || ProtectionAllows(mbi.Protect, kWrite));
        // From 0x1800 in a region 0x1000 to 0x3000 this adds 0x1800, so the next query starts at
        // 0x3000. The sum may pass the limit, hence the clipping below.
        done += regionEnd - here;
    }
    return done < limit ? done : limit;
}

bool SpanOk(const void* p, size_t bytes, Access access, CheckedRegions* seen = nullptr)
{
    if (!p)
        return false;
    if (bytes == 0)
        return true;
    if (reinterpret_cast<size_t>(p) + bytes < reinterpret_cast<size_t>(p))
        return false;   // wraps around the address space
    if (seen && seen->Knows(p, bytes, access == kWrite))
        return true;
    return AccessibleSpan(p, bytes, access, seen) == bytes;
}

template <class C>
bool StringOk(const C* text, size_t maxChars)
{
    if (!text)
        return false;
    size_t readable = AccessibleSpan(text, maxChars * sizeof(C), kRead) / sizeof(C);
    for (size_t i = 0; i < readable; ++i)
        if (text[i] == 0)
            return true;
    // Without a terminator the text passes only if all maxChars characters are readable, so true
    // does not promise a terminated string.
    return readable == maxChars;
}

} // namespace

bool IsReadableString(const wchar_t* text, size_t maxChars) { return StringOk(text, maxChars); }
bool IsReadableStringA(const char* text, size_t maxChars) { return StringOk(text, maxChars); }
bool IsReadableRecord(const void* p, size_t bytes) { return SpanOk(p, bytes, kRead); }
bool IsWritableBuffer(void* p, size_t bytes) { return SpanOk(p, bytes, kWrite); }
bool IsEntryPoint(const void* p) { return SpanOk(p, 1, kExecute); }

bool CheckedRegions::Readable(const void* p, size_t bytes) { return SpanOk(p, bytes, kRead, this); }
bool CheckedRegions::Writable(void* p, size_t bytes) { return SpanOk(p, bytes, kWrite, this); }

void CheckedRegions::Remember(size_t base, size_t end, bool writable)
{
    regions_[next_] = Region{base, end, writable};
    next_ = (next_ + 1) % (sizeof regions_ / sizeof regions_[0]);
}

bool CheckedRegions::Knows(const void* p, size_t bytes, bool write) const
{
    const size_t from = reinterpret_cast<size_t>(p), to = from + bytes;
    // Unfilled slots have base and end 0 and are skipped. The span must fit one region; one
    // crossing two stored neighbours is queried again.
    for (const Region& r : regions_)
        if (r.end > r.base && from >= r.base && to <= r.end && (!write || r.writable))
            return true;
    return false;
}

} // namespace qiv
