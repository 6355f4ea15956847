/*
 * Turns a message number into text, stores both as the last error of the current link item and
 * then shows the text in a box if that item's setting allows it. The Report functions choose the
 * wording, for the host or for a module's file name, and all end in ShowMessageIdText, which
 * records before it decides on the box. SetLinkVerbose changes the setting of one item, and
 * GetLastLinkError hands back the stored number and text, so a message that was not displayed can
 * still be read.
 */
#include "core/Errors.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Guard.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/XQivUtil.h"
#include <wchar.h>

namespace qiv {

const wchar_t kStringNotLoadedText[] = L"Cannot load string resource from QIVLINK3.DLL.";
const wchar_t kStringPlaceholder[] = L"<resource string cannot be loaded>";
const wchar_t kNoModuleName[] = L"<module name is not available>";

// Here n counts characters including the terminator: "abcdef" with n = 4 becomes "abc". A null
// source gives an empty text.
void CopyWideText(wchar_t* dest, const wchar_t* src, size_t n)
{
    if (!dest || n == 0)
        return;
    size_t i = 0;
    if (src)
        for (; i + 1 < n && src[i]; ++i)
            dest[i] = src[i];
    dest[i] = 0;
}

bool IsAlwaysShownMessage(uint32_t n)
{
    return (n >= 4002 && n <= 4008) || n == 4011 || (n >= 4013 && n <= 4016) || n == 4019 ||
           (n >= 4021 && n <= 4024) || n == 4029 || n == 4032 || n == 4035 || n == 4037 || n == 4038;
}

// The result says whether to show the box. Without a current item nothing is stored and the
// message is shown; an item whose verbose is not 1 lets through only the numbers in
// IsAlwaysShownMessage, which are tested before BuildMessageNumber maps them.
bool RecordLinkError(uint32_t number, const wchar_t* text)
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item)
        return true;
    item->lastError = BuildMessageNumber(number);
    CopyWideText(item->lastErrorText, text, kLastErrorChars);
    if (BuildMessageNumber(number) == BuildMessageNumber(MSG_OcrCancelled))
        return false;   // never shown (80 in the compatibility build, whoever names it)
    if (item->verbose == 1)
        return true;
    return IsAlwaysShownMessage(number);
}

void ShowMessageIdText(uint32_t number, const wchar_t* text, const wchar_t* caption)
{
    if (RecordLinkError(number, text))
        VEZODOD_MessageBox(Core().owner, text, caption, kMessageBoxStyle);
}

bool LoadModuleString(HMODULE module, uint32_t number, wchar_t* buffer, size_t chars)
{
    if (!buffer || chars == 0)
        return false;
    // The resource module comes from the host unchecked (InitLinksRes): a handle that is no
    // module must not take the library down, so the lookup runs under the guard.
    HMODULE from = module ? module : GetModuleHandleW(nullptr);
    int got = 0;
    if (GuardedCall([&] { got = LoadStringW(from, number, buffer, static_cast<int>(chars)); }))
        got = 0;
    if (got > 0)
        return true;
    // This uses a built-in text and not ShowMessageId, which would load a string again and could
    // recurse without end. The placeholder leaves the buffer terminated, so callers such as
    // ShowMessageId can ignore the result and still show something.
    ShowMessageIdText(MSG_StringNotLoaded, kStringNotLoadedText, ProblemCaption());
    CopyWideText(buffer, kStringPlaceholder, chars);
    return false;
}

bool LoadLibString(uint32_t number, wchar_t* buffer, size_t bytes)
{
    // Callers pass the size in bytes, usually sizeof of an array, while LoadStringW counts
    // characters.
    return LoadModuleString(Core().resourceModule, BuildMessageNumber(number), buffer, bytes / sizeof(wchar_t));
}

void ShowMessageId(uint32_t number)
{
    wchar_t text[kTextBlockChars];
    LoadLibString(number, text, sizeof text);
    ShowMessageIdText(number, text, ProblemCaption());
}

// Fills the string placeholders ("%s") of a text of the resource library with a and b, in that
// order. Only "%s" and "%%" are read as placeholders; any other "%" stands for itself, so a text
// of the resource library can never make the formatter read arguments that were not given. The
// result is cut to kTextBlockChars - 1 characters.
static void FormatText(wchar_t* out, const wchar_t* format, const wchar_t* a, const wchar_t* b)
{
    const wchar_t* args[2] = {a ? a : L"", b ? b : L""};
    int used = 0;
    size_t n = 0;
    const size_t room = kTextBlockChars - 1;
    // For example, "%s: %s, 100%%" with "A.DLL" and "failed" gives "A.DLL: failed, 100%"; a third
    // "%s" would add nothing. Looking at f[1] stays inside the text, because f[0] is not the
    // terminator here.
    for (const wchar_t* f = format; *f && n < room; ++f) {
        if (f[0] == L'%' && f[1] == L's') {
            const wchar_t* arg = used < 2 ? args[used] : L"";
            ++used;
            for (; *arg && n < room; ++arg)
                out[n++] = *arg;
            ++f;
        } else if (f[0] == L'%' && f[1] == L'%') {
            out[n++] = L'%';
            ++f;
        } else {
            out[n++] = *f;
        }
    }
    out[n] = 0;
}

void ShowMessageIdArg(uint32_t number, const wchar_t* arg)
{
    wchar_t format[256], piece[256], text[kTextBlockChars];
    LoadLibString(number, format, sizeof format);
    CopyWideText(piece, arg ? arg : L"", 256);
    FormatText(text, format, piece, L"");
    ShowMessageIdText(number, text, ProblemCaption());
}

void ReportModuleNameError(const wchar_t* path, uint32_t number)
{
    const wchar_t* name = (path && *path) ? path : kNoModuleName;
    // Only the part after the last backslash is shown, so "C:\Apps\TOOL.DLL" is reported as
    // "TOOL.DLL"; a name without a backslash is used whole.
    const wchar_t* slash = wcsrchr(name, L'\\');
    wchar_t file[256], message[256], format[256], text[kTextBlockChars];
    CopyWideText(file, slash ? slash + 1 : name, 256);
    LoadLibString(number, message, sizeof message);
    LoadLibString(MSG_LinkModuleFormat, format, sizeof format);
    FormatText(text, format, file, message);
    ShowMessageIdText(number, text, ProblemCaption());
}

bool IsHostModule(HMODULE module)
{
    if (!module)
        return false;
    // The first record with this module decides, even if a later one would match the host. An id
    // of 0 is refused, so an unset hostLinkId matches no record.
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        if (rec->module == module)
            return rec->id != 0 && rec->id == Core().hostLinkId;
    return false;
}

void ReportModuleError(HMODULE module, uint32_t number)
{
    if (IsHostModule(module)) {
        wchar_t message[256], format[256], text[kTextBlockChars];
        LoadLibString(number, message, sizeof message);
        LoadLibString(MSG_HostFormat, format, sizeof format);
        FormatText(text, format, message, L"");
        ShowMessageIdText(number, text, ProblemCaption());
        return;
    }
    wchar_t path[MAX_PATH];
    path[0] = 0;
    if (module) {
        DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
        // A failed or cut path is emptied, which makes ReportModuleNameError use its fixed text
        // instead of a wrong name.
        if (n == 0 || n >= MAX_PATH)
            path[0] = 0;
    }
    ReportModuleNameError(path, number);
}

void ReportErrorForLink(LinkRecord* rec, uint32_t number)
{
    if (!rec) {
        ReportModuleNameError(nullptr, number);
        return;
    }
    if (rec->is16Bit) {
        wchar_t name[MAX_PATH];
        ReportModuleNameError(GetLink16ModuleName(rec, name, MAX_PATH) ? name : nullptr, number);
        return;
    }
    ReportModuleError(rec->module, number);
}

void ReportLinkError(uint32_t number)
{
    ReportErrorForLink(Context().currentRecord, number);
}

extern "C" uint32_t __cdecl SetLinkVerbose(uint32_t itemId, uint32_t value)
{
    // Tracing forces the value to 1 before the range test, so while it is on even an out-of-range
    // value is accepted.
    if (Core().traceLinks)
        value = 1;
    if (value > 1) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    LinkItem* item = Context().currentRecord ? FindLinkItem(Context().currentRecord, itemId) : nullptr;
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 0;
    }
    uint32_t old = item->verbose;
    item->verbose = value;
    return old;
}

// The buffer size of this service counts bytes: the writability check, the copy and the 16-bit
// bridge's mapping all cover the same room, so the text is cut to size / 2 - 1 characters.
extern "C" uint32_t __cdecl GetLastLinkError(uint32_t itemId, wchar_t* buffer, uint32_t size, uint32_t clear)
{
    LinkItem* item = Context().currentRecord ? FindLinkItem(Context().currentRecord, itemId) : nullptr;
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return BuildMessageNumber(MSG_NoCurrentLinkItem);
    }
    // Read before any report below, because ReportLinkError stores its own number in the current
    // item, which may be this one. A bad buffer therefore still returns the earlier error, and the
    // bad-argument number only when there was none.
    uint32_t answer = item->lastError;
    if (buffer && size > 0) {
        if (!IsWritableBuffer(buffer, size)) {
            ReportLinkError(MSG_BadArgument);
            if (answer == 0)
                answer = BuildMessageNumber(MSG_BadArgument);
        } else {
            // A size of 9 bytes gives 4 characters, three of text and the terminator; a size of 1
            // gives 0 and nothing is written.
            CopyWideText(buffer, item->lastErrorText, size / sizeof(wchar_t));
        }
    }
    // Clearing comes after the copy, and it also happens when the buffer was refused or none was
    // given.
    if (clear) {
        item->lastError = 0;
        item->lastErrorText[0] = 0;
    }
    return answer;
}

} // namespace qiv
