// The kernel object's level byte written back as it was read (link service 101 type 3). The
// compatibility build puts its own in this one's place (compat/ExportKinds.cpp).
#include "core/Checks.h"
#include "items/BlankItems.h"
#include "items/KernelApi.h"

namespace qiv {

uint32_t SetKernelObjectLevel(void* object, uint32_t)
{
    if (!IsReadableRecord(object, sizeof(ImageObject)))
        return 0;   // like the printer switches of the same service, it reports nothing
    uint8_t level = 0;
    if (!KernelOk(KernelGetObjectLevel(object, &level)))
        return 0;   // nothing read, nothing written back
    return KernelSetObjectLevel(object, level) == 0xFF ? 0 : 1;
}

} // namespace qiv
