// File names for new items that do not exist yet: numbering suffixes driven by the user's
// "ItemNumbering" preference, names of new scanned items from the scan-name preferences, copy
// names ("Report", "Copy of Report", "Copy 2 of Report"), the path of a native ".qiv" document
// and the parts of a file name. A name is free when the file system cannot read its attributes.
//
// Every function that writes into a caller's buffer takes the buffer's size in characters and
// never writes past it; a result that does not fit leaves the buffer as it was and answers
// FALSE (last error ERROR_INSUFFICIENT_BUFFER). NULL arguments answer FALSE and change nothing
// (last error ERROR_INVALID_PARAMETER).
#pragma once
#include <windows.h>
#include <string>

// Numbering styles of "ItemNumbering": 1 to 4 write a blank and the counter with at least 2 to 5
// digits; any other style writes " (n)" for n of 2 and more and nothing below 2.
// Writes the suffix for the style and counter n into the buffer (untouched when there is
// nothing to write). FALSE when it does not fit.
BOOL FormatNumberSuffix(int style, int n, wchar_t* buffer, size_t size);

// Changes the name in place to the name plus the first suffix (see FormatNumberSuffix, style
// from the preferences) that makes folder\name<suffix><extension> free; a free name stays as it
// is. The folder must not be empty. FALSE when no free name fits the buffer or a path.
BOOL MakeUniqueFileName(const wchar_t* folder, wchar_t* name, size_t nameSize, const wchar_t* extension);

// The path (which must name a folder) with its base name made unique by MakeUniqueFileName.
BOOL MakeUniquePath(wchar_t* path, size_t size);

// The first free path for a new scanned item in the folder (the folder text is used as it is,
// callers end it with a backslash), composed from the scan-name preferences, the current local
// time and a counter; written into out. FALSE leaves out untouched.
BOOL MakeNewScanItemPath(const wchar_t* folder, wchar_t* out, size_t outSize, const wchar_t* extension);

// Replaces the name by its copy name. The four ids name string resources of the module that
// holds this code: the plain pattern (one %s, the whole name), the numbered pattern (%d then %s),
// the lead text every copy name begins with and the joining text between the number and the
// rest (may be empty). Answers 1 with the name replaced; 0 with the name unchanged for an empty
// name, texts that cannot be loaded or have no place for their inserts, and a result longer
// than 259 characters or than the buffer holds.
int MakeCopyName(wchar_t* name, size_t nameSize, UINT plainId, UINT numberedId, UINT leadId, UINT joinId);

// folder, a backslash unless the folder ends with one, the base name and ".qiv".
std::wstring BuildQivFilePath(const wchar_t* folder, const wchar_t* baseName);

// dotPos: index of the last "." (0 when there is none); nameStart: index after the last
// backslash (0 when there is none), stored only when its pointer is not NULL; digitPos:
// nameStart plus one for each decimal digit of number beyond the first.
void GetFileNamePositions(const wchar_t* path, int number, int* nameStart, int* dotPos, int* digitPos);
