// Small UTF-16 string helpers and conversions to and from the system code page.
#pragma once
#include <windows.h>
#include <string>

// wcschr / wcsrchr; NULL for a NULL text.
wchar_t* StrFindChar(const wchar_t* text, wchar_t ch);
wchar_t* StrFindLastChar(const wchar_t* text, wchar_t ch);

// Converts 8-bit text in the system code page, terminator included, into a buffer of `size`
// UTF-16 characters. Answers the characters written with the terminator; 0 when the text
// cannot be converted or the result does not fit, and the buffer then holds the empty text.
// NULL pointers or a size of 0 answer 0 and leave the buffer alone.
int AnsiToWide(const char* text, wchar_t* buffer, int size);
// The same the other way: UTF-16 into a buffer of `size` bytes in the system code page.
int WideToAnsi(const wchar_t* text, char* buffer, int size);

// The text from the last "." to the end, dot included, even when that dot is in a folder name
// ("C:\a.b\file" gives ".b\file"); empty when there is no ".".
std::wstring GetPathExtension(const std::wstring& path);

// Lower-cases "A" to "Z" in place, leaving every other character; answers the text (NULL for NULL).
wchar_t* StrLowerAscii(wchar_t* text);
