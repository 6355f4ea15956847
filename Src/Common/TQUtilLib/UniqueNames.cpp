// Unique item file names.
#include "UniqueNames.h"
#include "DatePicture.h"
#include "PathNames.h"
#include "UserPreferences.h"
#include <limits.h>
#include <stdio.h>
#include <wchar.h>

namespace {

// Finds names for new items by trying candidates against the file system until one is free, and
// makes copy names from text alone. MakeUniquePath splits a path and hands its base name to
// MakeUniqueFileName, which takes its suffixes from FormatNumberSuffix; MakeNewScanItemPath runs a
// counter loop of its own over the scan preferences. MakeCopyName compares the name with string
// resources and fills one of two patterns, without looking at the disk. Results are put together
// in local storage and copied to the caller's buffer as the last step, which is why a failure
// leaves that buffer unchanged.
enum { kSuffixRoom = 32, kCopyNameMax = 259, kTextRoom = 260 };
const size_t kPathMax = MAX_PATH - 1;

// Sets the error and gives the caller its answer in one statement; in MakeCopyName the FALSE
// becomes the answer 0.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A folder of that name counts as taken too. The call creates nothing, so the name is not
// reserved.
bool IsFree(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool EndsWithSeparator(const std::wstring& s) {
    return !s.empty() && (s.back() == L'\\' || s.back() == L'/');
}

// The counter with at least `width` digits.
std::wstring Padded(int n, size_t width) {
    std::wstring digits = std::to_wstring(n);
    // Longer numbers are not cut: width 3 gives "007" for 7 and "1000" for 1000.
    if (digits.size() < width) digits.insert(0, width - digits.size(), L'0');
    return digits;
}

// Fills a copy-name pattern: the first "%s" takes the text, the first "%d" the number, "%%" is
// a percent sign; anything else is copied. The pattern is never used as a printf format.
// Fails when the pattern lacks an insert it must have.
bool FillPattern(const std::wstring& pattern, bool needNumber, int number, const std::wstring& text,
                 std::wstring& out) {
    out.clear();
    bool haveText = false, haveNumber = false;
    // The pattern decides the order of the inserts: "Copy %d of %s" with 3 and "Report" gives
    // "Copy 3 of Report". Inserted text is not scanned again, so a name that itself holds "%s"
    // comes through unchanged.
    for (size_t i = 0; i < pattern.size(); ++i) {
        wchar_t c = pattern[i];
        wchar_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        if (c == L'%' && next == L's' && !haveText) {
            out += text;
            haveText = true;
            ++i;
        } else if (c == L'%' && next == L'd' && needNumber && !haveNumber) {
            out += std::to_wstring(number);
            haveNumber = true;
            ++i;
        } else if (c == L'%' && next == L'%') {
            out += L'%';
            ++i;
        } else {
            out += c;
        }
    }
    return haveText && (haveNumber || !needNumber);
}

// A run of ASCII digits followed by a blank, its value from 2 to 1073741824; answers the
// position after the blank.
const wchar_t* ParseCopyNumber(const wchar_t* p, int* value) {
    const long long kMax = 1073741824;
    long long v = 0;
    const wchar_t* q = p;
    while (*q >= L'0' && *q <= L'9') {
        // Adding digits stops once v has passed the limit, so a long run cannot overflow, while
        // the loop still walks to its end.
        if (v <= kMax) v = v * 10 + (*q - L'0');
        ++q;
    }
    // The upper limit leaves room for the n + 1 in MakeCopyName. "2 of X" is accepted; "1 of X"
    // and "2of X" are not.
    if (q == p || *q != L' ' || v < 2 || v > kMax) return nullptr;
    *value = (int)v;
    return q + 1;
}

// An empty lead matches any text, since zero characters are compared; MakeCopyName therefore gives
// an empty joining text its own branch.
bool StartsWithNoCase(const wchar_t* text, const std::wstring& lead) {
    return _wcsnicmp(text, lead.c_str(), lead.size()) == 0;
}

// The function's own address identifies the module. The reference count stays as it was, so the
// handle must not be freed.
HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)&ThisModule, &module);
    return module;
}

bool LoadText(HMODULE module, UINT id, std::wstring& out) {
    wchar_t buf[kTextRoom];
    int n = LoadStringW(module, id, buf, kTextRoom);
    // LoadStringW answers 0 for a missing string and for an empty one, so both count as failure
    // here.
    if (n <= 0) {
        out.clear();
        return false;
    }
    out.assign(buf, n);
    return true;
}

} // namespace

BOOL FormatNumberSuffix(int style, int n, wchar_t* buffer, size_t size) {
    if (!buffer || size == 0) return Fail(ERROR_INVALID_PARAMETER);
    wchar_t suffix[kSuffixRoom];
    // The precision is style + 1: for n = 7, style 1 writes " 07" and style 4 " 00007".
    if (style >= 1 && style <= 4)
        _snwprintf(suffix, kSuffixRoom, L" %.*d", style + 1, n);
    else if (n >= 2)
        _snwprintf(suffix, kSuffixRoom, L" (%d)", n);
    else
        return TRUE;
    // _snwprintf writes no terminator when the text fills the array.
    suffix[kSuffixRoom - 1] = 0;
    size_t len = wcslen(suffix);
    if (len + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    wmemcpy(buffer, suffix, len + 1);
    return TRUE;
}

BOOL MakeUniqueFileName(const wchar_t* folder, wchar_t* name, size_t nameSize, const wchar_t* extension) {
    if (!folder || !name || !extension || nameSize == 0 || !*folder) return Fail(ERROR_INVALID_PARAMETER);
    size_t baseLen = wcsnlen(name, nameSize);
    if (baseLen == nameSize) return Fail(ERROR_INVALID_PARAMETER);

    CUserPreferences prefs;
    int style = prefs.m_ItemNumbering;

    std::wstring dir = folder;
    if (!EndsWithSeparator(dir)) dir += L'\\';
    const std::wstring base(name, baseLen);
    wchar_t suffix[kSuffixRoom] = L"";
    // The first round tries the bare name. In the " (n)" format counter 1 writes no suffix, so the
    // bare name is tried once more before " (2)"; style 2 goes straight on to " 001".
    for (int counter = 0;;) {
        std::wstring candidate = dir + base + suffix + extension;
        if (candidate.size() > kPathMax) return Fail(ERROR_INSUFFICIENT_BUFFER);
        if (IsFree(candidate)) break;
        if (counter == INT_MAX) return Fail(ERROR_FILE_EXISTS);
        ++counter;
        // The answer needs no check: the longest suffix, a blank, brackets and ten digits, has 13
        // characters and fits.
        FormatNumberSuffix(style, counter, suffix, kSuffixRoom);
    }
    size_t suffixLen = wcslen(suffix);
    if (baseLen + suffixLen + 1 > nameSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    wmemcpy(name + baseLen, suffix, suffixLen + 1);
    return TRUE;
}

BOOL MakeUniquePath(wchar_t* path, size_t size) {
    if (!path || size == 0) return Fail(ERROR_INVALID_PARAMETER);
    size_t len = wcsnlen(path, size);
    if (len == size || len > kPathMax) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring whole(path, len);

    size_t driveLen = len >= 2 && whole[1] == L':' ? 2 : 0;
    size_t lastSep = whole.find_last_of(L"\\/");
    // "report.txt" and "C:report.txt" are both refused, as neither holds a separator.
    if (lastSep == std::wstring::npos || lastSep < driveLen) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring folder = whole.substr(0, lastSep + 1);   // drive and folder
    const std::wstring file = whole.substr(lastSep + 1);
    // The dot is searched in the file name only, so dots in folder names do not matter. "a.b.txt"
    // splits into "a.b" and ".txt", and the suffix goes between them.
    size_t dot = file.rfind(L'.');
    const std::wstring ext = dot == std::wstring::npos ? std::wstring() : file.substr(dot);
    const std::wstring base = file.substr(0, dot == std::wstring::npos ? file.size() : dot);

    wchar_t nameBuf[MAX_PATH];
    wmemcpy(nameBuf, base.c_str(), base.size() + 1);
    if (!MakeUniqueFileName(folder.c_str(), nameBuf, MAX_PATH, ext.c_str())) return FALSE;
    std::wstring result = folder + nameBuf + ext;
    if (result.size() + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    wmemcpy(path, result.c_str(), result.size() + 1);
    return TRUE;
}

BOOL MakeNewScanItemPath(const wchar_t* folder, wchar_t* out, size_t outSize, const wchar_t* extension) {
    if (!folder || !out || !extension || outSize == 0) return Fail(ERROR_INVALID_PARAMETER);

    CUserPreferences prefs;
    SYSTEMTIME now;
    // Read once, so that all date pictures of the name show the same moment.
    GetLocalTime(&now);

    const std::wstring prefixName = (const wchar_t*)prefs.m_ScanPrefixName;
    const std::wstring suffixName = (const wchar_t*)prefs.m_ScanSuffixName;
    const std::wstring separator = (const wchar_t*)prefs.m_ScanSeparatorName;
    std::wstring docName = (const wchar_t*)prefs.m_ScanDocName;
    if (!prefs.m_ScanDocNameIsCustom) docName = FormatDatePicture(docName.c_str(), 0, &now);

    // Which pattern carries the counter: the prefix when it is made of "n" only, else the suffix.
    const bool counterInPrefix = !prefixName.empty() && prefixName.find_first_not_of(L'n') == std::wstring::npos;
    size_t width = 1, placeholder = 0;
    std::wstring prefixPicture, suffixPicture, counterPattern;
    if (counterInPrefix) {
        width = prefixName.size();
        suffixPicture = FormatDatePicture(suffixName.c_str(), 0, &now);
    } else {
        prefixPicture = FormatDatePicture(prefixName.c_str(), 0, &now);
        size_t first = suffixName.find(L'n');
        if (first != std::wstring::npos) {
            placeholder = first;
            width = 0;
            // The n's are taken out wherever they stand and the whole number goes in at the first
            // one: "a-nn" gives width 2, pattern "a-" and position 2, hence "a-01". The other
            // characters are literal, not a date picture.
            for (wchar_t c : suffixName) {
                if (c == L'n') ++width;
                else counterPattern += c;
            }
        }
    }

    std::wstring path;
    // Every candidate carries the counter, even the first, unlike in MakeUniqueFileName.
    for (int counter = 1;; ++counter) {
        std::wstring number = Padded(counter, width);
        std::wstring prefix = counterInPrefix ? number : prefixPicture;
        std::wstring suffix = suffixPicture;
        if (!counterInPrefix) {
            suffix = counterPattern;
            suffix.insert(placeholder, number);
        }
        path = folder;
        // An empty prefix or suffix brings no separator, so the name does not begin or end with a
        // stray one.
        if (!prefix.empty()) path += prefix + separator;
        path += docName;
        if (!suffix.empty()) path += separator + suffix;
        path += extension;
        if (path.size() > kPathMax) return Fail(ERROR_INSUFFICIENT_BUFFER);
        if (IsFree(path)) break;
        if (counter == INT_MAX) return Fail(ERROR_FILE_EXISTS);
    }
    if (path.size() + 1 > outSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    wmemcpy(out, path.c_str(), path.size() + 1);
    return TRUE;
}

int MakeCopyName(wchar_t* name, size_t nameSize, UINT plainId, UINT numberedId, UINT leadId, UINT joinId) {
    if (!name || nameSize == 0) return Fail(ERROR_INVALID_PARAMETER);
    size_t len = wcsnlen(name, nameSize);
    if (len == nameSize) return Fail(ERROR_INVALID_PARAMETER);

    HMODULE module = ThisModule();
    std::wstring plain, numbered, lead, join;
    if (!LoadText(module, plainId, plain) || !LoadText(module, numberedId, numbered) ||
        !LoadText(module, leadId, lead))
        return Fail(ERROR_RESOURCE_NAME_NOT_FOUND);
    LoadText(module, joinId, join);   // may be empty
    if (len == 0) return 0;

    const std::wstring whole(name, len);
    std::wstring result;
    bool ok;
    // Take lead "Copy " and join "of ". "Report" lacks the lead and gets the plain pattern; "Copy
    // of Report" becomes number 2 of "Report"; "Copy 2 of Report" becomes number 3. "Copy 2 pages"
    // has the lead and a number but no join, so the whole name counts as an original and gets the
    // plain pattern.
    if (!StartsWithNoCase(name, lead)) {
        ok = FillPattern(plain, false, 0, whole, result);
    } else {
        const wchar_t* rest = name + lead.size();
        int n = 0;
        const wchar_t* after = ParseCopyNumber(rest, &n);
        if (join.empty()) {
            ok = after ? FillPattern(numbered, true, n + 1, after, result)
                       : FillPattern(numbered, true, 2, rest, result);
        } else if (StartsWithNoCase(rest, join)) {
            ok = FillPattern(numbered, true, 2, rest + join.size(), result);
        } else if (after && StartsWithNoCase(after, join)) {
            ok = FillPattern(numbered, true, n + 1, after + join.size(), result);
        } else {
            ok = FillPattern(plain, false, 0, whole, result);
        }
    }
    if (!ok) return Fail(ERROR_INVALID_DATA);
    if (result.size() > kCopyNameMax || result.size() + 1 > nameSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // rest and after point into name, so it may be overwritten only now that result is complete.
    wmemcpy(name, result.c_str(), result.size() + 1);
    return 1;
}

std::wstring BuildQivFilePath(const wchar_t* folder, const wchar_t* baseName) {
    std::wstring path = folder ? folder : L"";
    // Only a backslash counts here, while EndsWithSeparator also takes a slash.
    if (GetLastChar(path.c_str()) != L'\\') path += L'\\';
    if (baseName) path += baseName;
    return path + L".qiv";
}

void GetFileNamePositions(const wchar_t* path, int number, int* nameStart, int* dotPos, int* digitPos) {
    if (!path) return;
    const wchar_t* dot = wcsrchr(path, L'.');
    const wchar_t* bs = wcsrchr(path, L'\\');
    int start = bs ? (int)(bs - path) + 1 : 0;
    int extraDigits = 0;
    // Widened to long long before negating, because the smallest int has no positive int
    // counterpart.
    for (long long v = number < 0 ? -(long long)number : number; v >= 10; v /= 10) ++extraDigits;
    if (nameStart) *nameStart = start;
    if (dotPos) *dotPos = dot ? (int)(dot - path) : 0;
    // For "C:\docs\a.txt" and 120, nameStart is 8, dotPos 9 and digitPos 8 + 2 = 10.
    if (digitPos) *digitPos = start + extraDigits;
}
