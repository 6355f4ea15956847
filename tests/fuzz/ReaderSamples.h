// Small valid inputs of the byte readers under readers/: the seeds of their fuzz targets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace samples {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint32_t v)
{
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
inline void Add16(Bytes& b, uint32_t v) { Put16(b, b.size(), v); }
inline void Add32(Bytes& b, uint32_t v) { Put32(b, b.size(), v); }
inline void AddText(Bytes& b, const std::string& s)
{
    for (char c : s) Add16(b, uint8_t(c));
    Add16(b, 0);
}
inline void AddText8(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
inline void Align4(Bytes& b) { b.resize((b.size() + 3) & ~size_t(3)); }

// A 32-bit module file with one section that holds the import directory naming `imports`.
inline Bytes PeImage(const std::vector<std::string>& imports, bool plus = false)
{
    Bytes b(0x400, 0);
    b[0] = 'M', b[1] = 'Z';
    Put32(b, 60, 64);
    b[64] = 'P', b[65] = 'E';
    const size_t fh = 68, opt = fh + 20, optSize = plus ? 240 : 224;
    Put16(b, fh, plus ? 0x8664 : 0x14C);
    Put16(b, fh + 2, 1);
    Put16(b, fh + 16, uint32_t(optSize));
    Put16(b, opt, plus ? 0x20B : 0x10B);
    const size_t dirs = opt + (plus ? 112 : 96);
    Put32(b, dirs - 4, 16);
    Put32(b, dirs + 8, 0x1000);
    Put32(b, dirs + 12, uint32_t(20 * (imports.size() + 1)));
    const size_t sec = opt + optSize;
    const char name[] = ".idata";
    for (size_t i = 0; i < 6; ++i) b[sec + i] = uint8_t(name[i]);
    Put32(b, sec + 8, 0x200);
    Put32(b, sec + 12, 0x1000);
    Put32(b, sec + 16, 0x200);
    Put32(b, sec + 20, 0x200);
    size_t text = 0x200 + 20 * (imports.size() + 1);
    for (size_t i = 0; i < imports.size(); ++i) {
        Put32(b, 0x200 + 20 * i + 12, uint32_t(0x1000 + text - 0x200));
        for (char c : imports[i]) b[text++] = uint8_t(c);
        b[text++] = 0;
    }
    return b;
}

// The head of a 16-bit module file.
inline Bytes NeImage()
{
    Bytes b(128, 0);
    b[0] = 'M', b[1] = 'Z';
    Put32(b, 60, 64);
    b[64] = 'N', b[65] = 'E';
    return b;
}

// A 32-bit dialog template, regular or extended, with a font, a button by atom, an edit and a
// control of a class by name with creation data.
inline Bytes DialogTemplate32(bool extended)
{
    Bytes b;
    const uint32_t style = 0x80C80040;   // popup, caption, system menu, set font
    if (extended) {
        Add16(b, 1), Add16(b, 0xFFFF), Add32(b, 0), Add32(b, 0), Add32(b, style);
    } else {
        Add32(b, style), Add32(b, 0);
    }
    Add16(b, 3);
    Add16(b, 0), Add16(b, 0), Add16(b, 200), Add16(b, 100);
    Add16(b, 0);              // no menu
    Add16(b, 0);              // default class
    AddText(b, "Page");
    Add16(b, 8);
    if (extended) Add16(b, 400), b.push_back(0), b.push_back(1);
    AddText(b, "MS Shell Dlg");
    struct Item { uint16_t atom; const char* cls; const char* title; uint16_t x, y, cx, cy; uint32_t id; uint16_t extra; };
    const Item items[] = {{0x80, nullptr, "OK", 10, 0, 50, 14, 1, 0},
                          {0x81, nullptr, "", 10, 20, 100, 12, 101, 0},
                          {0, "msctls_trackbar32", nullptr, 10, 40, 100, 16, 102, 4}};
    for (const Item& it : items) {
        Align4(b);
        if (extended) Add32(b, 0), Add32(b, 0), Add32(b, 0x50010000);
        else Add32(b, 0x50010000), Add32(b, 0);
        Add16(b, it.x), Add16(b, it.y), Add16(b, it.cx), Add16(b, it.cy);
        if (extended) Add32(b, it.id); else Add16(b, it.id);
        if (it.atom) Add16(b, 0xFFFF), Add16(b, it.atom); else AddText(b, it.cls);
        if (it.title) AddText(b, it.title); else Add16(b, 0xFFFF), Add16(b, 7);
        Add16(b, it.extra);
        for (uint16_t i = 0; i < it.extra; ++i) b.push_back(uint8_t(i));
    }
    return b;
}

// A 16-bit dialog template with a font, a predefined button, a static by name and an item of an
// unknown predefined class.
inline Bytes DialogTemplate16()
{
    Bytes b;
    Add32(b, 0x80C80040);
    b.push_back(3);
    Add16(b, 0), Add16(b, 0), Add16(b, 200), Add16(b, 100);
    AddText8(b, "");     // no menu
    AddText8(b, "");     // default class
    AddText8(b, "Page");
    Add16(b, 8);
    AddText8(b, "Helv");
    struct Item { uint8_t cls; const char* name; const char* text; uint8_t extra; };
    const Item items[] = {{0x80, nullptr, "OK", 0}, {0, "static", "Label", 2}, {0x8F, nullptr, "x", 0}};
    uint16_t id = 1;
    for (const Item& it : items) {
        Add16(b, 10), Add16(b, uint32_t(10 * id)), Add16(b, 50), Add16(b, 12), Add16(b, id++);
        Add32(b, 0x50010000);
        if (it.cls) b.push_back(it.cls); else AddText8(b, it.name);
        AddText8(b, it.text);
        b.push_back(it.extra);
        for (uint8_t i = 0; i < it.extra; ++i) b.push_back(i);
    }
    return b;
}

// A packed DIB with a 40-byte header; compression 3 adds the three masks.
inline Bytes InfoDib(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0, uint32_t clrUsed = 0)
{
    Bytes b(40, 0);
    Put32(b, 0, 40), Put32(b, 4, uint32_t(width)), Put32(b, 8, uint32_t(height));
    Put16(b, 12, 1), Put16(b, 14, bits), Put32(b, 16, compression), Put32(b, 32, clrUsed);
    if (compression == 3) Add32(b, 0xF800), Add32(b, 0x07E0), Add32(b, 0x001F);
    const uint32_t colours = clrUsed ? clrUsed : (bits <= 8 ? 1u << bits : 0);
    for (uint32_t i = 0; i < colours; ++i) Add32(b, i * 0x010101u);
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
    const size_t rows = size_t(height < 0 ? -height : height);
    for (size_t i = 0; i < stride * rows; ++i) b.push_back(uint8_t(i * 7));
    return b;
}

// A packed DIB with a 12-byte core header.
inline Bytes CoreDib(uint16_t width, uint16_t height, uint16_t bits)
{
    Bytes b(12, 0);
    Put32(b, 0, 12), Put16(b, 4, width), Put16(b, 6, height), Put16(b, 8, 1), Put16(b, 10, bits);
    const uint32_t colours = bits <= 8 ? 1u << bits : 0;
    for (uint32_t i = 0; i < 3 * colours; ++i) b.push_back(uint8_t(i));
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
    for (size_t i = 0; i < stride * height; ++i) b.push_back(uint8_t(i * 5));
    return b;
}

// A sidecar name index file with one record per name.
inline Bytes NameIndexFile(const std::vector<std::string>& names)
{
    Bytes b;
    int32_t n = 0;
    for (const std::string& name : names) {
        b.push_back(uint8_t(name.size() + 1));
        Add32(b, uint32_t(n)), Add32(b, uint32_t(10 * n)), Add32(b, uint32_t(-n));
        AddText(b, name);
        ++n;
    }
    return b;
}

// A summary block: the 68-byte header, then title, author, keywords and comments.
inline Bytes SummaryBlock(const std::string& title, const std::string& author, const std::string& keywords,
                          const std::string& comments)
{
    Bytes b(68, 0);
    b[0] = 1;
    const size_t fields[4] = {10, 2, 18, 26};
    const std::string* texts[4] = {&title, &author, &keywords, &comments};
    for (int i = 0; i < 4; ++i) {
        Put32(b, fields[i], uint32_t(b.size()));
        Put32(b, fields[i] + 4, uint32_t(2 * texts[i]->size() + 2));
        AddText(b, *texts[i]);
    }
    return b;
}

// A blank-item request of a 16-bit link followed by the DIB header it names and its table.
inline Bytes BlankRequest16(uint16_t bits, uint32_t clrUsed)
{
    Bytes b(68, 0);
    Put32(b, 0, 100), Put32(b, 4, 50), Put16(b, 8, 200), Put16(b, 10, 90), Put16(b, 12, 1);
    Put32(b, 14, 0x01270044), Put32(b, 18, 7);
    Bytes dib = InfoDib(1, 1, bits, 0, clrUsed);
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

// An OCR engine's format list: names and extensions, each ended by 0.
inline Bytes OcrFormats(const std::vector<std::string>& pairs)
{
    Bytes b;
    for (const std::string& s : pairs) AddText(b, s);
    return b;
}

// An HTML page carrying a native document, as the tests of the page write one: the head with the
// detector's markers and the reader's anchor, the base64 text (a line feed after 72 characters)
// and the suffix behind it.
inline Bytes HtmlPage(const Bytes& document, bool crlf = false)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text =
        "<html><meta content=\"image/qiv\"><object classid=\"clsid:9C134253-E8A3-4759-9F98-302B7981922E\">"
        "<param name=\"f\" value=\"file.qiv\"><param name=\"SourceBitmap\"></object><script>x()</script>";
    const char* const eol = crlf ? "\r\n" : "\n";
    size_t line = 0;
    for (size_t i = 0; i < document.size(); i += 3) {
        const size_t n = document.size() - i < 3 ? document.size() - i : 3;
        const uint32_t v = (uint32_t(document[i]) << 16) | (n > 1 ? uint32_t(document[i + 1]) << 8 : 0) |
                           (n > 2 ? document[i + 2] : 0);
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        text += n > 2 ? kAlphabet[v & 63] : '=';
        if ((line += 4) == 72) { text += eol; line = 0; }
    }
    text += eol;
    text += "\"></object></body></html>";
    return Bytes(text.begin(), text.end());
}

} // namespace samples
