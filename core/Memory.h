// Memory services shared by the library and the links: moveable global blocks handed around as
// their locked pointer, and blocks of the C heap.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

extern "C" {
void* __cdecl AllocGlobalZeroed(uint32_t size);                 // link service 41
uint32_t __cdecl ReallocGlobal(void** holder, uint32_t size);    // link service 42
void* __cdecl FreeGlobal(void* block);                           // link service 43
void* __cdecl AllocHeapZeroed(uint32_t size);                   // link service 44
uint32_t __cdecl ReallocHeap(void** holder, uint32_t size);      // link service 45
void __cdecl FreeHeap(void* block);                              // link service 46
void* __cdecl AllocGlobal(uint32_t size);                        // link service 112
}

// GlobalLock of a new GlobalAlloc block with these flags, or NULL.
void* AllocGlobalLocked(UINT flags, uint32_t size);
// Whether a global block of `size` bytes may be asked for (core/MemoryCheck.cpp; the
// compatibility build asks its utility library first, compat/MemoryCheck.cpp).
bool EnoughMemoryFor(uint32_t size);
// Posts the low-memory notice and records message 4036 for the current link item without showing
// it; answers 1 (the failing allocation gives up).
int NotifyLowMemory();
// The low-memory handler of the image-object allocator.
int HandleLowMemory();

} // namespace qiv
