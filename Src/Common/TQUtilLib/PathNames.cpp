// Path and file-name helpers.
#include "PathNames.h"
#include "DatePicture.h"
#include "ShellHelpers.h"
#include "WideStr.h"
#include "BuildSwitch.h"
#include "compat/QivUtil.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>
#include <vector>

// Takes paths and file names apart, cleans them and compares them, mostly as plain text;
// ExpandToLongPath is the one that searches the disk. GetPathRoot and GetPathWithoutRoot do the
// basic split, and the file-name and root tests build on them. Many helpers come in two forms: the
// std::wstring ones may grow the text, while the buffer ones work in place and those that add
// characters take the buffer's size.
const wchar_t kInvalidFileNameChars[] = L"\\/:*?\"<>|";

namespace {

// Case-insensitive comparison of two texts as file names: -1, 0 or 1.
int CompareNoCase(const wchar_t* a, const wchar_t* b) {
    int r = _wcsicmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool EqualNoCase(const wchar_t* a, const wchar_t* b) { return _wcsicmp(a, b) == 0; }

std::wstring Lower(std::wstring s) {
    if (!s.empty()) CharLowerBuffW(&s[0], (DWORD)s.size());
    return s;
}

// Whether CleanText blanks out control characters: always in the current build; in the
// compatibility build only where QIVUTIL does not answer that the system is Windows XP.
bool CleanTextBlanksControls() {
    if constexpr (qiv::kCompatBuild)
        return !Utils_IsWinXP();
    else
        return true;
}

} // namespace

int IsUncPath(const wchar_t* text) {
    return text && text[0] == L'\\' && text[1] == L'\\' ? 1 : 0;
}

// "C:\x" gives "C:", "\\srv\share\dir" gives "\\srv\share", and "\\srv" alone gives an empty text.
// The root has no trailing backslash; callers count on that.
void GetPathRoot(const wchar_t* path, std::wstring& out) {
    out.clear();
    if (!path) return;
    if (IsUncPath(path)) {
        const wchar_t* server = wcschr(path + 2, L'\\');
        if (!server) return;
        const wchar_t* share = wcschr(server + 1, L'\\');
        out = share ? std::wstring(path, share - path) : std::wstring(path);
    } else if (path[0] && path[1] == L':') {
        out.assign(path, 2);
    }
}

void GetPathWithoutRoot(const wchar_t* path, std::wstring& out) {
    // The whole text is the answer unless a root is found: "C:\a\b" gives "\a\b", while
    // "\\srv\share" with nothing behind it stays as it is.
    out = path ? path : L"";
    if (!path) return;
    if (IsUncPath(path)) {
        const wchar_t* server = wcschr(path + 2, L'\\');
        const wchar_t* share = server ? wcschr(server + 1, L'\\') : nullptr;
        if (share) out = share;
    } else if (iswalpha(path[0]) && path[1] == L':') {
        out = path + 2;
    }
}

void GetPathFileName(const wchar_t* path, std::wstring& out) {
    out.clear();
    if (!path) return;
    // A web address gets its name from the shell; when that fails the result stays empty.
    if (IsHttpUrl(path)) {
        std::wstring name;
        if (SUCCEEDED(GetShellDisplayName(path, name))) out = name;
        return;
    }
    std::wstring rest;
    // The root goes first so that "C:file.txt" gives "file.txt". A path ending in a backslash
    // gives an empty name.
    GetPathWithoutRoot(path, rest);
    size_t bs = rest.rfind(L'\\');
    out = bs == std::wstring::npos ? rest : rest.substr(bs + 1);
}

void CopyPathFileName(const wchar_t* path, size_t count, wchar_t* buffer) {
    if (!buffer || count == 0) return;
    std::wstring name;
    GetPathFileName(path, name);
    // count includes the terminator: "report.tif" with count 4 gives "rep".
    size_t n = name.size() < count - 1 ? name.size() : count - 1;
    wmemcpy(buffer, name.c_str(), n);
    buffer[n] = 0;
}

void StripExtension(std::wstring& text) {
    // The last dot counts wherever it stands: "C:\a.b\file" becomes "C:\a", and ".abc" becomes
    // empty.
    size_t dot = text.rfind(L'.');
    if (dot != std::wstring::npos) text.erase(dot);
}

// Returns the place of the cut, or NULL without a dot; a caller can put the dot back there to
// restore the text.
wchar_t* CutAtExtension(wchar_t* buffer) {
    wchar_t* dot = FindExtension(buffer);
    if (dot) *dot = 0;
    return dot;
}

wchar_t* FindExtension(wchar_t* buffer) {
    return buffer ? wcsrchr(buffer, L'.') : nullptr;
}

void StripFileName(std::wstring& text) {
    size_t bs = text.rfind(L'\\');
    // "C:\a\b.tif" becomes "C:\a\"; without a backslash the whole text is a name and goes.
    text.erase(bs == std::wstring::npos ? 0 : bs + 1);
}

// Unlike StripFileName, leaves a text without a backslash unchanged and returns NULL.
wchar_t* CutAfterLastBackslash(wchar_t* buffer) {
    wchar_t* bs = buffer ? wcsrchr(buffer, L'\\') : nullptr;
    if (bs) bs[1] = 0;
    return bs;
}

void CleanText(std::wstring& text) {
    if (CleanTextBlanksControls())
        for (wchar_t& c : text)
            if (c < 32 || c == 127) c = L' ';
    // Control characters are already spaces where they are blanked, so those at the ends are
    // trimmed along with the real ones.
    size_t end = text.find_last_not_of(L' ');
    if (end == std::wstring::npos) {
        text.clear();
        return;
    }
    text.erase(end + 1);
    text.erase(0, text.find_first_not_of(L' '));
}

void DoubleAmpersandsW(wchar_t* buffer, size_t size) {
    if (!buffer || size == 0 || !wcschr(buffer, L'&')) return;
    // Characters that fit without the terminator, held to the size of the work buffer as well.
    size_t limit = size - 1 < (size_t)PATH_TEXT_MAX ? size - 1 : (size_t)PATH_TEXT_MAX;
    wchar_t work[PATH_TEXT_MAX + 1];
    size_t n = 0;
    for (const wchar_t* p = buffer; *p; ++p) {
        size_t need = *p == L'&' ? 2 : 1;
        // A doubled pair is never split. "a&b" becomes "a&&b" in a buffer of 5, but "a&&" in a
        // buffer of 4.
        if (n + need > limit) break;
        work[n++] = *p;
        if (*p == L'&') work[n++] = L'&';
    }
    work[n] = 0;
    wmemcpy(buffer, work, n + 1);
}

void DoubleAmpersands(std::wstring& text) {
    if (text.find(L'&') == std::wstring::npos) return;
    // Room for the worst case, where each character is an ampersand, and the terminator. The
    // result is still cut at PATH_TEXT_MAX.
    std::vector<wchar_t> buf(text.size() * 2 + 1);
    wmemcpy(buf.data(), text.c_str(), text.size() + 1);
    DoubleAmpersandsW(buf.data(), buf.size());
    text = buf.data();
}

BOOL HasInvalidFileNameChars(const wchar_t* text) {
    return FindAnyOf(text, kInvalidFileNameChars) != nullptr;
}

void ReplaceInvalidFileNameChars(wchar_t* buffer, wchar_t replacement) {
    // A zero replacement would end the text at the first bad character, so it is refused.
    if (!buffer || replacement == 0) return;
    for (wchar_t* p = buffer; *p; ++p)
        if (wcschr(kInvalidFileNameChars, *p)) *p = replacement;
}

void ReplaceInvalidFileNameChars(std::wstring& text, wchar_t replacement) {
    if (replacement == 0) return;
    // A zero inside the string must be skipped, because wcschr finds the terminator of the set for
    // it.
    for (wchar_t& c : text)
        if (c && wcschr(kInvalidFileNameChars, c)) c = replacement;
}

const wchar_t* FindAnyOf(const wchar_t* text, const wchar_t* set) {
    if (!text || !set) return nullptr;
    return wcspbrk(text, set);
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring r = folder;
    if (GetLastChar(folder.c_str()) != L'\\') r += L'\\';
    // One leading backslash of the name is dropped: "C:\a" and "\b" give "C:\a\b".
    r += (!name.empty() && name[0] == L'\\') ? name.substr(1) : name;
    return r;
}

// Compares spelling only: "C:\A" and "c:\a\" are the same, but a short name and its long form are
// not.
BOOL IsSameFolder(const std::wstring& a, const std::wstring& b) {
    std::wstring x = a, y = b;
    if (GetLastChar(x.c_str()) != L'\\') x += L'\\';
    if (GetLastChar(y.c_str()) != L'\\') y += L'\\';
    return EqualNoCase(x.c_str(), y.c_str());
}

// Replaces each component by the name the disk stores, left to right. A component that is not
// found keeps its spelling.
void ExpandToLongPath(std::wstring& path) {
    if (path.empty() || path.size() > (size_t)PATH_TEXT_MAX) return;
    std::wstring root;
    GetPathRoot(path.c_str(), root);
    size_t pos = 0;
    std::wstring result;
    if (!root.empty()) {
        // Starts behind the root's backslash, so "C:\PROGRA~1\x" begins with "C:\" copied and pos
        // 3. A bare root leaves nothing to look up.
        pos = root.size() < path.size() ? root.size() + 1 : root.size();
        result = path.substr(0, pos);
    }
    while (pos < path.size()) {
        size_t bs = path.find(L'\\', pos);
        bool last = bs == std::wstring::npos;
        std::wstring comp = path.substr(pos, last ? std::wstring::npos : bs - pos);
        std::wstring name = comp;
        // Wildcards would match some other entry; "." and ".." have no stored form.
        if (!comp.empty() && comp != L"." && comp != L".." && comp.find_first_of(L"*?") == std::wstring::npos) {
            WIN32_FIND_DATAW fd;
            // The part already expanded is the folder searched, so each lookup builds on the
            // earlier ones.
            HANDLE h = FindFirstFileW((result + comp).c_str(), &fd);
            if (h != INVALID_HANDLE_VALUE) {
                name = fd.cFileName;
                FindClose(h);
            }
        }
        result += name;
        if (last) break;
        result += L'\\';
        pos = bs + 1;
    }
    // An expanded form over the limit is dropped and the path stays as it was.
    if (result.size() <= (size_t)PATH_TEXT_MAX) path = result;
}

BOOL IsRootPath(const wchar_t* buffer) {
    if (!buffer || !*buffer) return FALSE;
    std::wstring root;
    GetPathRoot(buffer, root);
    // The root lacks its backslash, so "C:\" (3 characters against 2) passes and "C:" does not.
    return wcslen(buffer) == root.size() + 1;
}

void RemoveTrailingBackslash(wchar_t* buffer) {
    if (!buffer) return;
    size_t n = wcslen(buffer);
    // "C:\" keeps its backslash, because "C:" would mean the drive's current folder.
    if (n && buffer[n - 1] == L'\\' && !IsRootPath(buffer)) buffer[n - 1] = 0;
}

void RemoveTrailingBackslash(std::wstring& text) {
    if (!text.empty() && text.back() == L'\\' && !IsRootPath(text.c_str())) text.pop_back();
}

void AddTrailingBackslash(std::wstring& text) {
    if (GetLastChar(text.c_str()) != L'\\') text += L'\\';
}

// Returns -1 on failure, the backslash's character code when one was there already, otherwise the
// index where it was put: "C:" in a buffer of 4 gives 2.
int AddTrailingBackslashW(wchar_t* buffer, size_t size) {
    if (!buffer || size == 0) return -1;
    size_t n = wcsnlen(buffer, size);
    if (n == size) return -1;   // no terminator inside the buffer
    if (n && buffer[n - 1] == L'\\') return L'\\';
    if (n + 2 > size) return -1;
    buffer[n] = L'\\';
    buffer[n + 1] = 0;
    return (int)n;
}

std::wstring GetModuleRelativePath(const wchar_t* name) {
    if (!name) return std::wstring();
    if (wcschr(name, L'\\')) return name;
    std::vector<wchar_t> exe(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, exe.data(), (DWORD)exe.size());
        if (n == 0) return name;
        // A result that fills the buffer was cut, so the buffer is doubled and the call repeated.
        if (n < exe.size()) break;
        exe.resize(exe.size() * 2);
    }
    std::wstring folder = exe.data();
    StripFileName(folder);
    return folder + name;
}

CAppObject::~CAppObject() { free(m_pszProfileName); }

BOOL SetProfileFileName(CAppObject* app, const wchar_t* name) {
    if (!app || !name) return FALSE;
    // Copied before the old name is freed: a failure keeps the old name, and name may even point
    // at it.
    wchar_t* copy = _wcsdup(GetModuleRelativePath(name).c_str());
    if (!copy) return FALSE;
    free(app->m_pszProfileName);
    app->m_pszProfileName = copy;
    return TRUE;
}

int CompareFileNames(std::wstring a, std::wstring b, BOOL ascending) {
    // The extensions must be taken before they are stripped below.
    std::wstring ea = GetPathExtension(a), eb = GetPathExtension(b);
    StripExtension(a);
    StripExtension(b);
    // The extension only breaks ties. "a.tif" comes before "a-1.tif", although comparing whole
    // names would put "-" before ".".
    int r = CompareNoCase(a.c_str(), b.c_str());
    if (r == 0) r = CompareNoCase(ea.c_str(), eb.c_str());
    return ascending ? r : -r;
}

BOOL IsHttpUrl(const wchar_t* text) {
    return StartsWith(text, L"http://") || StartsWith(text, L"https://");
}

int IsInSemicolonList(std::wstring text, const wchar_t* list) {
    if (!list || text.empty()) return 0;
    // Each entry needs its own semicolon, the last one too: ".tif" is found in ".jpg;.tif;" but
    // not in ".jpg;.tif".
    std::wstring needle = Lower(text) + L";";
    return Lower(list).find(needle) != std::wstring::npos ? 1 : 0;
}

#ifndef QIV_COMPAT
int ClassifyFileExtension(const wchar_t* extension) {
    static const wchar_t* const kImage[] = {L".tif", L".jpg", L".bmp", L".awd", L".dcx",
                                            L".fpx", L".gif", L".jpe", L".pcx", L".png",
                                            L".psd", L".wpg", L".xif", L".jpeg", L".tiff"};
    // Extensions are expected with their dot; "tif" without it falls through to FILEKIND_OTHER.
    if (!extension) return FILEKIND_OTHER;
    if (EqualNoCase(extension, L".pdf")) return FILEKIND_PDF;
    if (EqualNoCase(extension, L".qiv")) return FILEKIND_QIV;
    for (const wchar_t* e : kImage)
        if (EqualNoCase(extension, e)) return FILEKIND_IMAGE;
    return FILEKIND_OTHER;
}
#endif

const wchar_t* NextChar(const wchar_t* p) {
    return p ? CharNextW(p) : nullptr;
}

// CharNextW stays on the terminator, so a count beyond the end gives the end of the text.
const wchar_t* CharAt(const wchar_t* p, size_t count) {
    while (p && count--) p = CharNextW(p);
    return p;
}

wchar_t GetLastChar(const wchar_t* text) {
    // The 0 for an empty text differs from a backslash, so AddTrailingBackslash turns an empty
    // text into "\".
    if (!text || !*text) return 0;
    return text[wcslen(text) - 1];
}
