// The compatibility build's own export writer: the native format, its three variants and the two
// self-contained kinds (executable document and HTML page) are written by the library itself.
#pragma once
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

// Writes the item (a page exports its whole document) to `target` in the native kind `name`:
// 1 written, 0 failed (the message recorded).
uint32_t ExportNativeKind(ItemRef ref, const wchar_t* target, uint32_t flags, uint32_t mask, const wchar_t* name);

} // namespace qiv
