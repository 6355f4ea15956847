// Dialog templates of link modules: the regular and extended 32-bit forms and the 16-bit
// (Windows 3.x) form, read from a block of bytes into the controls they describe, and the
// placement of those controls in the area of the preferences dialog. Nothing here calls Windows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qiv {

constexpr uint32_t kTemplateSetFont = 0x40;   // DS_SETFONT

struct TemplateControl {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    std::u16string className;   // a class by name (32-bit forms)
    uint16_t classAtom = 0;     // a class by atom (32-bit forms), 0 when by name
    std::u16string title;       // empty when the title is an ordinal
    uint16_t titleOrdinal = 0;
    size_t dataOffset = 0;      // offset of the creation data's size word; 0 without data
    // 16-bit form: the class and text as 8-bit texts; the class byte 0x80 and above names a
    // predefined class (predefined16 = that byte), 0 when by name.
    std::string className8;
    std::string text8;
    uint8_t predefined16 = 0;
};

struct DialogTemplate {
    bool extended = false;
    uint32_t style = 0;
    uint16_t width = 0;                      // 32-bit forms: the template's width (dialog units)
    unsigned count = 0;                      // controls the header announces
    std::vector<TemplateControl> controls;   // those read before the first one that did not fit
    bool headerOk = false;
    bool complete = false;                   // every announced control was read
};

// A 32-bit template, regular or extended (signature 1, 0xFFFF).
DialogTemplate ReadDialogTemplate(const uint8_t* bytes, size_t size);
// A 16-bit template.
DialogTemplate ReadDialogTemplate16(const uint8_t* bytes, size_t size);

// The class of a predefined class atom or byte (0x80 button to 0x85 combobox), or NULL.
const char16_t* PredefinedControlClass(unsigned atom);

// Where the controls go: the placeholder's area in the dialog and the dialog font's metrics.
struct TemplateArea {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t averageWidth = 0;
    int32_t height = 0;
};
struct ControlPlace {
    int32_t x, y, cx, cy;
};
// A 32-bit template's control: horizontally scaled so the template's width fits the area's
// width (1:1 when that gives no scale), and never above y 11.
ControlPlace PlaceControl(const TemplateArea& area, uint16_t templateWidth, const TemplateControl& c);
// A 16-bit template's control: dialog units to pixels, without scaling.
ControlPlace PlaceControl16(const TemplateArea& area, const TemplateControl& c);

} // namespace qiv
