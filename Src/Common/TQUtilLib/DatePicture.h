// Date pictures: "yyyy-MM-dd", "'Scan' dddd" and the like turned into text for one date,
// with month and day names in the language of the current locale.
#pragma once
#include <windows.h>

// Longest formatted picture, and room for the copy-number ending " (%d)" after it.
enum { DATE_PICTURE_MAX = 99, DATE_PICTURE_COPY_ROOM = 13 };

// Formats the picture for the date (year, month, day of the week and day of the month are
// read). A copy number of 2 or more appends " (n)". The answer lives in one static buffer
// that the next call overwrites; a picture whose output would outgrow DATE_PICTURE_MAX
// characters is cut there. A NULL picture or date answers the empty text.
const wchar_t* FormatDatePicture(const wchar_t* picture, int copyNumber, const SYSTEMTIME* date);

// True when the text begins with the whole token (case matters).
BOOL StartsWith(const wchar_t* text, const wchar_t* token);

// Copies at most count characters and stores a terminator at position count - 1;
// a count of 0 copies nothing.
void CopyTextCut(wchar_t* dest, const wchar_t* src, size_t count);
