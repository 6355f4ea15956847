/*
 * Reads dialog templates front to back through one ByteReader and turns their controls' dialog
 * units into pixels. A failed read is sticky and later reads give 0, so the parsers read a stretch
 * of fields first and test ok() once after it. headerOk is settled before the control loop, and a
 * control that does not fit is dropped while those before it stay in the list. The placement
 * functions share no state with the parsers and take one parsed control at a time.
 */
#include "readers/DialogTemplate.h"
#include "readers/ByteReader.h"

namespace qiv {

const char16_t* PredefinedControlClass(unsigned atom)
{
    switch (atom) {
    case 0x80: return u"button";
    case 0x81: return u"edit";
    case 0x82: return u"static";
    case 0x83: return u"listbox";
    case 0x84: return u"scrollbar";
    case 0x85: return u"combobox";
    default: return nullptr;
    }
}

DialogTemplate ReadDialogTemplate(const uint8_t* bytes, size_t size)
{
    DialogTemplate t;
    ByteReader r(bytes, size);
    t.extended = size >= 4 && r.Word() == 1 && r.Word() == 0xFFFF;
    // The signature test may already have consumed two or four bytes, so a regular template needs
    // a fresh reader at offset 0.
    if (!t.extended)
        r = ByteReader(bytes, size);
    if (t.extended) {
        r.Skip(4);   // help id
        r.Skip(4);   // extended style
        t.style = r.Dword();
    } else {
        t.style = r.Dword();
        r.Skip(4);   // extended style
    }
    t.count = r.Word();
    r.Skip(4);   // x, y
    t.width = r.Word();
    r.Skip(2);   // cy
    r.NameOrOrdinal(nullptr, nullptr);   // menu
    r.NameOrOrdinal(nullptr, nullptr);   // class
    r.Text(nullptr);                     // title
    if (t.style & kTemplateSetFont) {
        r.Skip(2);       // point size
        if (t.extended)
            r.Skip(4);   // weight, italic, character set
        r.Text(nullptr); // face name
    }
    t.headerOk = r.ok();
    if (!t.headerOk)
        return t;
    for (unsigned i = 0; i < t.count; ++i) {
        TemplateControl c;
        // Each control starts on a 4-byte boundary counted from the block's start: after one that
        // ends at offset 45 the next is read from 48.
        r.AlignDword();
        if (t.extended) {
            r.Skip(4);   // help id
            c.exStyle = r.Dword();
            c.style = r.Dword();
        } else {
            c.style = r.Dword();
            c.exStyle = r.Dword();
        }
        c.x = int16_t(r.Word());
        c.y = int16_t(r.Word());
        c.cx = int16_t(r.Word());
        c.cy = int16_t(r.Word());
        c.id = t.extended ? r.Dword() : r.Word();
        r.NameOrOrdinal(&c.className, &c.classAtom);
        r.NameOrOrdinal(&c.title, &c.titleOrdinal);
        const uint16_t extra = r.Word();
        if (extra && r.ok()) {
            // The size word has just been read, so stepping back 2 gives its own offset.
            c.dataOffset = r.offset() - 2;   // the creation data with its size word
            r.Skip(extra);
        }
        if (!r.ok())
            return t;
        if (c.titleOrdinal)
            c.title.clear();
        t.controls.push_back(std::move(c));
    }
    t.complete = true;
    return t;
}

DialogTemplate ReadDialogTemplate16(const uint8_t* bytes, size_t size)
{
    DialogTemplate t;
    ByteReader r(bytes, size);
    t.style = r.Dword();
    t.count = r.Byte();
    r.Skip(8);   // x, y, cx, cy
    // A 0xFF byte is followed by a two-byte number, three bytes in all; a lone 0 byte goes through
    // Text8 as an empty name.
    if (r.Has(1) && r.Peek() == 0xFF)
        r.Skip(3);          // menu by id
    else
        r.Text8(nullptr);   // menu by name
    r.Text8(nullptr);       // class
    r.Text8(nullptr);       // caption
    if (t.style & kTemplateSetFont) {
        r.Skip(2);
        r.Text8(nullptr);
    }
    t.headerOk = r.ok();
    if (!t.headerOk)
        return t;
    for (unsigned i = 0; i < t.count; ++i) {
        TemplateControl c;
        c.x = int16_t(r.Word());
        c.y = int16_t(r.Word());
        c.cx = int16_t(r.Word());
        c.cy = int16_t(r.Word());
        c.id = r.Word();
        c.style = r.Dword();
        if (r.Has(1) && r.Peek() >= 0x80)
            c.predefined16 = r.Byte();
        else
            r.Text8(&c.className8);
        r.Text8(&c.text8);
        r.Skip(r.Byte());   // extra data
        if (!r.ok())
            return t;
        t.controls.push_back(std::move(c));
    }
    t.complete = true;
    return t;
}

namespace {

int32_t Clamp(long long v)
{
    // Both limits have the same magnitude, so the lowest int32_t value is never returned.
    if (v > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    if (v < -0x7FFFFFFF)
        return -0x7FFFFFFF;
    return int32_t(v);
}

} // namespace

ControlPlace PlaceControl(const TemplateArea& a, uint16_t templateWidth, const TemplateControl& c)
{
    long long numerator = (long long)a.right - a.left;
    // The template's width in pixels. With an area 300 wide, averageWidth 8 and templateWidth 100
    // it is 200, so x 10 becomes 20 pixels, scaled by 300/200 to 30, plus left.
    long long denominator = (long long)a.averageWidth * templateWidth / 4;
    // Integer division can give 0 here too: averageWidth 3 and templateWidth 1 make 3 / 4.
    if (denominator == 0)
        numerator = denominator = 1;
    const long long aw = a.averageWidth, ht = a.height;
    ControlPlace p;
    p.x = Clamp((c.x * aw / 4) * numerator / denominator + a.left);
    p.cx = Clamp((c.cx * aw / 4) * numerator / denominator);
    long long y = c.y * ht / 8 + a.top;
    if (y < 11)
        y = 11;
    p.y = Clamp(y);
    p.cy = Clamp(c.cy * ht / 8);
    return p;
}

ControlPlace PlaceControl16(const TemplateArea& a, const TemplateControl& c)
{
    const long long aw = a.averageWidth, ht = a.height;
    return {Clamp(c.x * aw / 4 + a.left), Clamp(c.y * ht / 8 + a.top), Clamp(c.cx * aw / 4), Clamp(c.cy * ht / 8)};
}

} // namespace qiv
