// The exported flat-thunk data blocks (see ThunkData.h). They are zero-filled room, exported as
// data; nothing in this library reads or writes them.
#include "core/ThunkData.h"

extern "C" {
unsigned char thk16_ThunkData32[qiv::kThunkDataBytes] = {};
unsigned char thk32_ThunkData32[qiv::kThunkDataBytes] = {};
}

namespace qiv {

void* FlatThunkData(bool to16)
{
    return to16 ? static_cast<void*>(thk32_ThunkData32) : static_cast<void*>(thk16_ThunkData32);
}

} // namespace qiv
