// Text operations on paths and file names: roots of drive and UNC paths, the name part,
// extensions, trailing backslashes, joins, the long form of a path, characters a file name may
// not hold, doubled ampersands for labels, cleaned-up texts, comparisons and classifications.
//
// Most operations come in two forms: one on a string object (std::wstring, changed in place or
// answered), one on a wide-character buffer changed in place. A root is the drive letter and
// ":" for a drive path, and "\\server\share" for a UNC path.
#pragma once
#include <windows.h>
#include <string>

enum { PATH_TEXT_MAX = 259 };   // longest text the helpers build in a local buffer

// The nine characters a file name may not hold.
extern const wchar_t kInvalidFileNameChars[];

#ifndef QIV_COMPAT
// File-kind classes of ClassifyFileExtension (not in the compatibility build).
enum FileKindClass { FILEKIND_PDF = 1, FILEKIND_QIV = 2, FILEKIND_IMAGE = 3, FILEKIND_OTHER = 4 };
#endif

// 1 when the first two characters are backslashes, else 0 (also for NULL).
int IsUncPath(const wchar_t* text);
// The root of the path, or empty: "c:" for a drive path; "\\srv\share" for a UNC path (the
// whole path when nothing follows the share, empty when no backslash follows the server).
void GetPathRoot(const wchar_t* path, std::wstring& out);
// The path without its root: for a UNC path the text from the backslash after the share (when
// there is one), for a drive path the text after the ":"; otherwise the path itself.
void GetPathWithoutRoot(const wchar_t* path, std::wstring& out);
// The name part: the text after the last backslash of GetPathWithoutRoot, or all of it. For an
// http:// or https:// address, the shell's display name of the item.
void GetPathFileName(const wchar_t* path, std::wstring& out);
// GetPathFileName into a buffer of count characters, the last one a terminator.
void CopyPathFileName(const wchar_t* path, size_t count, wchar_t* buffer);

// Cuts the text at its last ".".
void StripExtension(std::wstring& text);
// The last "." becomes the terminator; answers its position, or NULL when there is none.
wchar_t* CutAtExtension(wchar_t* buffer);
// Position of the last ".", or NULL.
wchar_t* FindExtension(wchar_t* buffer);
// Cuts the text after its last backslash (the folder keeps its backslash); a text without a
// backslash has no folder and becomes empty.
void StripFileName(std::wstring& text);
// The character after the last backslash becomes the terminator; answers the backslash's
// position, or NULL.
wchar_t* CutAfterLastBackslash(wchar_t* buffer);

// Control characters below 128 become blanks; blanks at the end, then at the start, go. (The
// compatibility build leaves control characters as they are when QIVUTIL's Utils_IsWinXP answers
// true, and trims in either case.)
void CleanText(std::wstring& text);
// Every "&" doubled (at most PATH_TEXT_MAX characters in all).
void DoubleAmpersands(std::wstring& text);
// The same in a buffer of `size` characters. The result holds at most PATH_TEXT_MAX characters
// and never more than size - 1; a doubled "&" that does not fit whole is dropped with the rest.
// A text without "&" is left alone.
void DoubleAmpersandsW(wchar_t* buffer, size_t size);

// True when any of the nine characters occurs.
BOOL HasInvalidFileNameChars(const wchar_t* text);
// Each of the nine characters replaced; nothing happens for a NULL buffer or a replacement of 0.
void ReplaceInvalidFileNameChars(std::wstring& text, wchar_t replacement);
void ReplaceInvalidFileNameChars(wchar_t* buffer, wchar_t replacement);
// First character of the text that is in the set, or NULL.
const wchar_t* FindAnyOf(const wchar_t* text, const wchar_t* set);

// The folder, a backslash unless it ends with one, then the name without one leading backslash.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// True when, each with a trailing backslash where missing, the two are equal ignoring case.
BOOL IsSameFolder(const std::wstring& a, const std::wstring& b);
// Every component after the root as the file system stores it (long form, letter case);
// components without a match stay as typed. Paths over PATH_TEXT_MAX characters are left alone.
void ExpandToLongPath(std::wstring& path);

// A trailing backslash removed, unless the text is a root followed by its backslash.
void RemoveTrailingBackslash(std::wstring& text);
void RemoveTrailingBackslash(wchar_t* buffer);
// True when the text is its root and one more character ("C:\", "\\srv\share\").
BOOL IsRootPath(const wchar_t* buffer);
// A backslash appended unless the last character is one (an empty text becomes "\").
void AddTrailingBackslash(std::wstring& text);
// In a buffer of `size` characters: when the text ends with a backslash, answers 92 and leaves
// it; otherwise appends one and answers the old length (an empty text becomes "\" and answers
// 0). Answers -1 and changes nothing for NULL or when there is no room.
int AddTrailingBackslashW(wchar_t* buffer, size_t size);

// The name itself when it holds a backslash; otherwise the running program's folder (with its
// backslash) followed by the name.
std::wstring GetModuleRelativePath(const wchar_t* name);

// The application object's profile (INI) file name, a heap text owned by the object
// (allocated with malloc, freed with free).
struct CAppObject {
    wchar_t* m_pszProfileName = nullptr;
    ~CAppObject();
};
// Frees the object's profile file name and puts a copy of GetModuleRelativePath(name) there.
// Answers FALSE and changes nothing for NULL arguments or when memory cannot be had.
BOOL SetProfileFileName(CAppObject* app, const wchar_t* name);

// Names without extension compared ignoring case, then the extensions: -1, 0 or 1, first
// against second when ascending, second against first otherwise.
int CompareFileNames(std::wstring a, std::wstring b, BOOL ascending);
// True when the text begins with "http://" or "https://" (case matters).
BOOL IsHttpUrl(const wchar_t* text);
// 1 when the lower-cased text followed by ";" occurs anywhere in the lower-cased list.
int IsInSemicolonList(std::wstring text, const wchar_t* list);
#ifndef QIV_COMPAT
// The FileKindClass of an extension with its dot (case ignored).
int ClassifyFileExtension(const wchar_t* extension);
#endif

// The position one character on (a terminator is not passed).
const wchar_t* NextChar(const wchar_t* p);
// The position count characters on (a terminator is not passed).
const wchar_t* CharAt(const wchar_t* p, size_t count);
// The last character, or 0 for an empty text or NULL.
wchar_t GetLastChar(const wchar_t* text);
