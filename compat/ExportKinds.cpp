#include "compat/ExportKinds.h"

namespace qiv {

// Not written yet: no native kind is exported.
uint32_t ExportNativeKind(ItemRef, const wchar_t*, uint32_t, uint32_t, const wchar_t*)
{
    return 0;
}

} // namespace qiv
