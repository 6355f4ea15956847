/*
 * Turns 16:16 addresses into flat pointers for one bridge call and notes each success in items_
 * with a tag that says how to undo it. Fix and List record what the marshalling helpers return,
 * while String chooses between the mapping and a copy. The destructor picks the matching release
 * by tag; a failed request returns null and records nothing, so it meets no empty entries.
 */
#include "links/bridge16/Call16Scope.h"
#include "links/bridge16/Marshal16.h"
#include "core/Memory.h"
#include <string.h>

namespace qiv {

Call16Scope::~Call16Scope()
{
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        switch (it->kind) {
        case Mapping: Unfix16BitPointer(it->flat, it->address); break;
        case HeapCopy: FreeHeap(it->flat); break;
        case ListCopy: FreeStringList(static_cast<wchar_t**>(it->flat)); break;
        }
    }
}

void* Call16Scope::Fix(uint32_t address, uint32_t size)
{
    void* flat = Fix16BitPointer(address, size);
    if (flat)
        items_.push_back({Mapping, flat, address});
    return flat;
}

const wchar_t* Call16Scope::String(uint32_t address)
{
    uint32_t chars = 0;
    bool terminated = false;
    const wchar_t* text = Fix16BitString(address, &chars, &terminated);
    if (!text)
        return nullptr;
    if (terminated) {
        items_.push_back({Mapping, const_cast<wchar_t*>(text), address});
        return text;
    }
    wchar_t* copy = static_cast<wchar_t*>(AllocHeapZeroed((chars + 1) * sizeof(wchar_t)));
    if (copy)
        memcpy(copy, text, chars * sizeof(wchar_t));   // the terminator comes from the zero fill
    // The mapping goes even when the allocation failed, because it was not recorded and the
    // destructor would not release it.
    Unfix16BitPointer(text, address);
    if (!copy)
        return nullptr;
    items_.push_back({HeapCopy, copy, address});
    return copy;
}

wchar_t** Call16Scope::List(uint32_t address)
{
    wchar_t** list = CopyStringListFrom16Bit(address);
    if (list)
        items_.push_back({ListCopy, list, address});
    return list;
}

} // namespace qiv
