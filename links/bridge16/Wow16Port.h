// The one seam between the 16-bit bridge and the 16-bit world: the WOW mapping of 16:16 addresses
// to flat pointers, the segment limit of a selector, the narrowing and widening of handles and
// the call into the 16-bit companion. Everything in links/bridge16 goes through Port16(), so the
// bridge runs against the real services on the Windows 9x family and against a stand-in that
// owns its own blocks anywhere else.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

// Handle types of the WOW handle services.
enum Wow16HandleType : uint32_t {
    WowHandleWindow = 0,       // narrowing a window
    WowHandleMenu = 1,         // narrowing a menu
    WowHandleDC = 4,           // widening a device context
    WowHandleBitmap = 8,       // widening a bitmap
    WowHandleFullWindow = 14,  // widening any window that comes from the 16-bit side
};

// Function codes of the companion that the marshalling sends.
enum Companion16MemoryCode : uint32_t {
    Comp16_Alloc = 2,          // (size): a zero-filled block, its 16:16 address or 0
    Comp16_Free = 3,           // (address)
    Comp16_Callback = 4,       // (callback, five values, text 1, text 2, window, 0)
    Comp16_AllocGlobal = 17,   // (size, 0 zero-filled / 1 need not be)
    Comp16_FreeGlobal = 18,    // (address)
};

class Wow16Port {
public:
    virtual ~Wow16Port() = default;
    // A flat pointer to size bytes at the 16:16 address (protected mode), or NULL.
    virtual void* Fix(uint32_t address, uint32_t size) = 0;
    // Releases a mapping that Fix made.
    virtual void Unfix(uint32_t address) = 0;
    // The segment limit of the selector (its last valid offset); 0 for an invalid selector.
    virtual uint32_t SegmentLimit(uint16_t selector) = 0;
    virtual uint16_t Handle16(HANDLE handle, uint32_t type) = 0;
    virtual HANDLE Handle32(uint16_t handle, uint32_t type) = 0;
    // One call into the companion: a function code and ten arguments; its answer.
    virtual uint32_t CallCompanion(uint32_t code, const uint32_t args[10]) = 0;
};

// The port in use: the WOW services bound at first use (only on the Windows 9x family; elsewhere
// nothing maps) unless another was set.
Wow16Port& Port16();
// Puts another port in place (NULL: the WOW port again); answers the one it replaces, NULL for
// the WOW port.
Wow16Port* SetPort16(Wow16Port* port);

} // namespace qiv
