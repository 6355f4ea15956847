/*
 * Builds and splits path strings for the loader. Both builders check the size of the result
 * against the buffer and leave an empty string on refusal, so callers need only test the answer.
 */
#include "links/LinkPaths.h"
#include <stdarg.h>
#include <stdio.h>

namespace qiv {

bool JoinPath(wchar_t* out, size_t chars, const wchar_t* folder, const wchar_t* name)
{
    if (!out || chars == 0)
        return false;
    out[0] = 0;
    if (!folder || !name)
        return false;
    const size_t f = wcslen(folder), n = wcslen(name);
    const bool slash = f > 0 && folder[f - 1] != L'\\' && folder[f - 1] != L'/';
    const size_t total = f + (slash ? 1 : 0) + n;
    // The terminator needs a place too: in 260 characters a total of 259 fits, while 260 is
    // refused.
    if (total + 1 > chars)
        return false;
    wmemcpy(out, folder, f);
    size_t at = f;
    if (slash)
        out[at++] = L'\\';
    wmemcpy(out + at, name, n);
    out[total] = 0;
    return true;
}

bool FormatPath(wchar_t* out, size_t chars, const wchar_t* format, ...)
{
    if (!out || chars == 0)
        return false;
    va_list ap;
    va_start(ap, format);
    const int n = _vsnwprintf(out, chars, format, ap);
    va_end(ap);
    // A result of exactly `chars` characters is refused as well, because _vsnwprintf then writes
    // no terminator.
    if (n < 0 || static_cast<size_t>(n) >= chars) {
        out[0] = 0;
        return false;
    }
    return true;
}

const wchar_t* FileNamePart(const wchar_t* path)
{
    if (!path)
        return L"";
    const wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash)
        slash = wcsrchr(path, L':');
    return slash ? slash + 1 : path;
}

} // namespace qiv
