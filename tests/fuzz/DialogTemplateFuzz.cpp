// Fuzz target of the dialog templates of link modules: the bytes are a 32-bit template (regular or
// extended) and, read again, a 16-bit template; every control is placed in a few areas.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "readers/DialogTemplate.h"

using namespace qiv;

namespace {

const TemplateArea kAreas[] = {
    {0, 0, 0, 0, 0, 0},            // no placeholder, no font
    {8, 20, 408, 300, 7, 16},      // a usual dialog
    {-32768, -32768, 32767, 32767, 64, 128},
};

void Controls(const DialogTemplate& t, const uint8_t* data, size_t size, bool sixteen)
{
    FUZZ_CHECK(t.controls.size() <= t.count);
    FUZZ_CHECK(!t.complete || (t.headerOk && t.controls.size() == t.count));
    for (const TemplateControl& c : t.controls) {
        if (c.dataOffset) {
            FUZZ_CHECK(c.dataOffset + 2 <= size);
            const size_t extra = size_t(data[c.dataOffset]) | (size_t(data[c.dataOffset + 1]) << 8);
            FUZZ_CHECK(c.dataOffset + 2 + extra <= size);
        }
        for (const TemplateArea& a : kAreas) {
            const ControlPlace p = sixteen ? PlaceControl16(a, c) : PlaceControl(a, t.width, c);
            FUZZ_CHECK(sixteen || p.y >= 11);
            (void)p;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Controls(ReadDialogTemplate(data, size), data, size, false);
    Controls(ReadDialogTemplate16(data, size), data, size, true);
    return 0;
}
