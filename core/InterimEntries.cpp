#include "core/InterimEntries.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "items/KernelApi.h"
#include "items/Pages.h"
#include <initializer_list>
#include <wchar.h>

namespace qiv {
namespace {

// Entries that return an ItemRef write it into the caller's record: here always "no item".
ItemRef* NoItem(ItemRef* out)
{
    if (IsWritableBuffer(out, sizeof *out)) {
        out->kind = ItemKindNone;
        out->image = nullptr;
        out->document = nullptr;
    }
    return out;
}

} // namespace

// ---- LinkServiceTable -------------------------------------------------------------------------
// Failure values where success would mislead (see the header): results that hand something out
// (NULL, "no item", 0), questions (0 = no), InitializeLink (2: no such link can be registered
// yet), DropOnLink (2: nothing takes the drop), CreateService (0: no item is made), the item and
// format services (nothing opened, converted or found), GetHostVariant (-1: as without a host
// table), GetFileItemType (3: unknown). ReservedService8 and 9 answer 2, as they always will.
uint32_t QIV_CDECL Interim_ReservedService8() { return 2; }
uint32_t QIV_CDECL Interim_ReservedService9() { return 2; }
ItemRef* QIV_CDECL Interim_ConvertItem(ItemRef* out) { return NoItem(out); }
uint32_t QIV_CDECL Interim_IsImportableFileItem() { return 0; }
uint32_t QIV_CDECL Interim_GetItemFilePath() { return 0; }
uint32_t QIV_CDECL Interim_DrawFileWithViewer() { return 0; }
uint32_t QIV_CDECL Interim_ConvertFileToQiv() { return 0; }
uint32_t QIV_CDECL Interim_GetFileItemType() { return 3; }

// ---- HostEntryTable ---------------------------------------------------------------------------
// Failure values where success would mislead: DropOnLinkItem (2: refused), the queries (0), and
// the entries that hand out a window, a path, an icon, a bitmap or a name (NULL).
// ---- Initialisation and shut-down steps ------------------------------------------------------
void ClearImagingToolkitBinding() {}
void UnbindImagingToolkit() {}
void FreeViewerLibrary() {}
void UninitPdfHelper() {}


} // namespace qiv

