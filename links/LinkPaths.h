// Bounded path building for the link manager: what does not fit is refused, never cut or
// written past the buffer.
#pragma once
#include <stddef.h>
#include <wchar.h>

namespace qiv {

// folder (with or without a trailing backslash) + name; false when it does not fit in `chars`.
bool JoinPath(wchar_t* out, size_t chars, const wchar_t* folder, const wchar_t* name);
// _snwprintf into out; false (and an empty out) when the result does not fit in `chars`.
bool FormatPath(wchar_t* out, size_t chars, const wchar_t* format, ...);
// The part of a path after its last '\' (or ':' when it has none).
const wchar_t* FileNamePart(const wchar_t* path);

} // namespace qiv
