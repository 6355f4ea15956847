// Date picture formatter.
#include "DatePicture.h"
#include <stdio.h>
#include <wchar.h>

namespace {

// Turns a date picture into text by walking it from left to right and replacing each token with a
// number or a name. FormatDatePicture picks a locale once, matches tokens with StartsWith and
// writes through Out, which enforces the length limit. Names come from the locale first and from
// the English tables when that fails. The result stays in g_datePicture, which the calls share, so
// a caller must copy it before formatting again.
const wchar_t* const kMonthFull[13] = {
    L"January", L"February", L"March", L"April", L"May", L"June", L"July",
    L"August", L"September", L"October", L"November", L"December", L"XXX"};
const wchar_t* const kMonthShort[13] = {
    L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun", L"Jul",
    L"Aug", L"Sep", L"Oct", L"Nov", L"Dec", L"XXX"};
// Monday is day 1, Sunday day 7.
const wchar_t* const kDayFull[7] = {
    L"Monday", L"Tuesday", L"Wednesday", L"Thursday", L"Friday", L"Saturday", L"Sunday"};
const wchar_t* const kDayShort[7] = {L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat", L"Sun"};

// Text under construction, never longer than its limit.
struct Out {
    // Must have room for limit + 1 characters, because Put writes a terminator after each
    // character it stores.
    wchar_t* buf;
    size_t len;
    size_t limit;   // characters, terminator not counted
    void Put(wchar_t c) {
        if (len < limit) { buf[len++] = c; buf[len] = 0; }
    }
    void Put(const wchar_t* s) {
        while (*s) Put(*s++);
    }
};

// Tries the thread's locale, then the user's, then the system's; 0 and -1 count as no locale.
LCID PickLocale() {
    LCID lcid = GetThreadLocale();
    if (lcid == 0 || lcid == (LCID)-1) {
        lcid = GetUserDefaultLCID();
        if (lcid == 0 || lcid == (LCID)-1) lcid = GetSystemDefaultLCID();
    }
    return lcid;
}

enum NameKind { MonthFull, MonthShort, DayFull, DayShort };

// The locale's name, or the English one when the locale has none. An out-of-range month or
// day of the week has no name.
void PutName(Out& out, LCID lcid, NameKind kind, const SYSTEMTIME& d) {
    LCTYPE type = 0;
    const wchar_t* english = L"";
    if (kind == MonthFull || kind == MonthShort) {
        int m = d.wMonth;
        if (m < 1 || m > 13) return;
        // The constants for month 13 do not follow those for month 12, so they cannot be reached
        // by adding m - 1.
        if (m == 13)
            type = kind == MonthFull ? LOCALE_SMONTHNAME13 : LOCALE_SABBREVMONTHNAME13;
        else
            type = (kind == MonthFull ? LOCALE_SMONTHNAME1 : LOCALE_SABBREVMONTHNAME1) + (m - 1);
        english = (kind == MonthFull ? kMonthFull : kMonthShort)[m - 1];
    } else {
        int w = d.wDayOfWeek;
        if (w > 6) return;
        // SYSTEMTIME counts Sunday as 0, while the locale constants and the tables start at
        // Monday: Sunday becomes 7 and so index 6.
        if (w == 0) w = 7;
        type = (kind == DayFull ? LOCALE_SDAYNAME1 : LOCALE_SABBREVDAYNAME1) + (w - 1);
        english = (kind == DayFull ? kDayFull : kDayShort)[w - 1];
    }
    wchar_t name[100];
    name[0] = 0;
    if (GetLocaleInfoW(lcid, type, name, 100) <= 0) name[0] = 0;
    name[99] = 0;
    out.Put(name[0] ? name : english);
}

void PutNumber(Out& out, const wchar_t* format, int value) {
    wchar_t num[16];
    _snwprintf(num, 16, format, value);
    // _snwprintf leaves out the terminator when the text fills the buffer.
    num[15] = 0;
    out.Put(num);
}

wchar_t g_datePicture[DATE_PICTURE_MAX + DATE_PICTURE_COPY_ROOM + 1];

} // namespace

// An empty token matches any text. Text shorter than the token fails at its own terminator, so
// nothing past it is read.
BOOL StartsWith(const wchar_t* text, const wchar_t* token) {
    if (!text || !token) return FALSE;
    while (*token) {
        if (*text != *token) return FALSE;
        ++text;
        ++token;
    }
    return TRUE;
}

// The destination needs the full count of characters even for short text, since the last position
// is always written. With count 5, "abcdefg" becomes "abcd"; a NULL source gives empty text.
void CopyTextCut(wchar_t* dest, const wchar_t* src, size_t count) {
    if (!dest || count == 0) return;
    size_t i = 0;
    if (src)
        for (; i + 1 < count && src[i]; ++i) dest[i] = src[i];
    dest[i] = 0;
    dest[count - 1] = 0;
}

const wchar_t* FormatDatePicture(const wchar_t* picture, int copyNumber, const SYSTEMTIME* date) {
    // This clears the shared buffer before the picture is read, so an earlier result cannot be
    // passed in as the picture.
    g_datePicture[0] = 0;
    if (!picture || !date) return g_datePicture;
    const SYSTEMTIME& d = *date;
    LCID lcid = PickLocale();
    Out out{g_datePicture, 0, DATE_PICTURE_MAX};

    const wchar_t* p = picture;
    while (*p) {
        // Longer tokens are tested before their own prefixes, or "yyyy" would be taken as "yy"
        // twice. For 5 March 2024, "yyyy-MM-dd" gives "2024-03-05" and "d/M/y" gives "5-3-24".
        if (StartsWith(p, L"yyyy")) { p += 4; PutNumber(out, L"%d", d.wYear); }
        else if (StartsWith(p, L"yy")) { p += 2; PutNumber(out, L"%02d", d.wYear % 100); }
        else if (StartsWith(p, L"y")) { p += 1; PutNumber(out, L"%d", d.wYear % 100); }
        else if (StartsWith(p, L"MMMM")) { p += 4; PutName(out, lcid, MonthFull, d); }
        else if (StartsWith(p, L"MMM")) { p += 3; PutName(out, lcid, MonthShort, d); }
        else if (StartsWith(p, L"MM")) { p += 2; PutNumber(out, L"%02d", d.wMonth); }
        else if (StartsWith(p, L"M")) { p += 1; PutNumber(out, L"%d", d.wMonth); }
        else if (StartsWith(p, L"dddd")) { p += 4; PutName(out, lcid, DayFull, d); }
        else if (StartsWith(p, L"ddd")) { p += 3; PutName(out, lcid, DayShort, d); }
        else if (StartsWith(p, L"dd")) { p += 2; PutNumber(out, L"%02d", d.wDay); }
        else if (StartsWith(p, L"d")) { p += 1; PutNumber(out, L"%d", d.wDay); }
        else if (*p == L'\'') {
            ++p;
            while (*p && *p != L'\'') {
                out.Put(*p == L'/' ? L'-' : *p);
                ++p;
            }
            if (!*p) break;   // unterminated quote: the rest was copied
            ++p;              // the closing quote
        } else {
            out.Put(*p == L'/' ? L'-' : *p);
            ++p;
        }
    }
    if (copyNumber >= 2) {
        // The ending starts where the picture stopped and has its own higher limit, so it fits
        // even after a picture cut at 99 characters. The largest int needs 13 characters, "
        // (2147483647)", which is exactly the extra room.
        Out tail{g_datePicture, out.len, DATE_PICTURE_MAX + DATE_PICTURE_COPY_ROOM};
        PutNumber(tail, L" (%d)", copyNumber);
    }
    return g_datePicture;
}
