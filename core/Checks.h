// Argument checks shared by every export and service. A pointer passes only when the memory it
// names is committed and accessible for the access asked for, so a check never faults and never
// touches guard pages.
#pragma once
#include <windows.h>
#include <stddef.h>

namespace qiv {

constexpr size_t kMaxCheckedStringChars = 65280;

// A UTF-16 string readable up to its terminator, or for maxChars characters.
bool IsReadableString(const wchar_t* text, size_t maxChars = kMaxCheckedStringChars);
// An 8-bit string readable up to its terminator, or for maxChars characters.
bool IsReadableStringA(const char* text, size_t maxChars = kMaxCheckedStringChars);
// A record readable for `bytes` bytes (a NULL pointer fails; 0 bytes passes for any non-NULL).
bool IsReadableRecord(const void* p, size_t bytes);
// A caller buffer writable for `bytes` bytes (a NULL pointer fails).
bool IsWritableBuffer(void* p, size_t bytes);
// An entry point: not NULL and lying in committed executable memory.
bool IsEntryPoint(const void* p);
template <class F>
inline bool IsEntryPointOf(F f) { return IsEntryPoint(reinterpret_cast<const void*>(f)); }

// The regions one call has already found accessible, so that a further span of the same call
// that lies wholly inside one of them is answered without another memory query. Kept on the
// stack of one call only: memory may change between calls. A span outside the regions known is
// queried as the plain checks query it.
class CheckedRegions {
public:
    bool Readable(const void* p, size_t bytes);
    bool Writable(void* p, size_t bytes);
    // For the checks themselves: a region found accessible, and whether a span lies in one.
    void Remember(size_t base, size_t end, bool writable);
    bool Knows(const void* p, size_t bytes, bool write) const;

private:
    struct Region {
        size_t base = 0, end = 0;
        bool writable = false;
    };
    Region regions_[4];
    unsigned next_ = 0;
};

} // namespace qiv
