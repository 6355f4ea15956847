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

} // namespace qiv
