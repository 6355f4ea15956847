// The 16-to-32 dispatcher: the code table decides what a code reaches.
#include "links/bridge16/Dispatch16.h"
#include "links/bridge16/CodeTable16.h"
#include "core/Errors.h"
#include "core/ServiceTable.h"

namespace qiv {

namespace {

// The conversions of the bridge's own codes and of the service codes are not wired yet: until
// they are, such a code does nothing and answers 0, the failure answer of every code.
uint32_t InterimCode16(const Thunk16Row&, const uint32_t (&)[kThunk16MaxArgs])
{
    return 0;
}

} // namespace

extern "C" uint32_t WINAPI Dispatch16To32(uint32_t code, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                                          uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9,
                                          uint32_t a10, uint32_t a11, uint32_t a12)
{
    const Thunk16Row* row = Thunk16RowOf(code);
    if (!row || row->kind == Code16Kind::Refused) {
        ShowMessageId(MSG_Link16Refused);
        return 0;
    }
    switch (row->kind) {
    case Code16Kind::NotUsed:
        return 0;
    case Code16Kind::CallDropped: {
        LinkServiceTable* table = GetLinkServiceTable();
        if (table && row->entry >= 0 && table->entry[row->entry])
            reinterpret_cast<uint32_t(QIV_CDECL*)(void)>(table->entry[row->entry])();
        return 0;
    }
    default: {
        const uint32_t args[kThunk16MaxArgs] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
        return InterimCode16(*row, args);
    }
    }
}

} // namespace qiv
