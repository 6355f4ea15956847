#include "core/Memory.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/XQivUtil.h"
#include <stdlib.h>

namespace qiv {

static const UINT kGlobalFlags = GMEM_MOVEABLE | GMEM_DDESHARE;

void* AllocGlobalLocked(UINT flags, uint32_t size)
{
    if (!EnoughMemoryFor(size))
        return nullptr;
    // A moveable block of 0 bytes is born discarded and cannot be locked: give it one byte.
    HGLOBAL h = GlobalAlloc(flags, size ? size : 1);
    if (!h)
        return nullptr;
    void* p = GlobalLock(h);
    if (!p)
        GlobalFree(h);
    return p;
}

int NotifyLowMemory()
{
    RUXSTS_Message(XQIV_STATUS_LOW_MEMORY, XQIV_LOW_MEMORY_TEXT, 1, 0, 0, 0);
    wchar_t text[256];
    LoadLibString(MSG_OutOfMemory, text, sizeof text);
    RecordLinkError(MSG_OutOfMemory, text);   // recorded, never shown
    return 1;
}

int HandleLowMemory() { return NotifyLowMemory(); }

extern "C" void* __cdecl AllocGlobalZeroed(uint32_t size)
{
    void* p = AllocGlobalLocked(kGlobalFlags | GMEM_ZEROINIT, size);
    if (!p)
        NotifyLowMemory();
    return p;
}

extern "C" void* __cdecl AllocGlobal(uint32_t size)
{
    void* p = AllocGlobalLocked(kGlobalFlags, size);
    if (!p)
        NotifyLowMemory();
    return p;
}

extern "C" uint32_t __cdecl ReallocGlobal(void** holder, uint32_t size)
{
    if (!IsWritableBuffer(holder, sizeof *holder)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (!*holder) {
        void* p = AllocGlobalZeroed(size);
        if (!p)
            return 0;
        *holder = p;
        return 1;
    }
    HGLOBAL h = GlobalHandle(*holder);
    if (!h) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // The block is locked once by its holder; unlock it for the resize so that it may move.
    GlobalUnlock(h);
    // A size of 0 would discard the block and lose it; keep at least one byte.
    HGLOBAL nh = GlobalReAlloc(h, size ? size : 1, GMEM_MOVEABLE);
    if (!nh) {
        GlobalLock(h);   // back to the one lock the holder relies on
        NotifyLowMemory();
        return 0;
    }
    void* p = GlobalLock(nh);
    if (!p) {
        ShowMessageId(MSG_ReallocLockFailed);
        FatalAppExitW(0, L"Unexpected memory reallocation failure (in QIVLINK3.DLL)");
        return 0;
    }
    *holder = p;
    return 1;
}

extern "C" void* __cdecl FreeGlobal(void* block)
{
    if (!block)
        return nullptr;
    HGLOBAL h = GlobalHandle(block);
    if (h) {
        GlobalUnlock(h);
        GlobalFree(h);
    }
    return nullptr;
}

extern "C" void* __cdecl AllocHeapZeroed(uint32_t size)
{
    void* p = calloc(1, size);
    if (!p)
        NotifyLowMemory();
    return p;
}

extern "C" uint32_t __cdecl ReallocHeap(void** holder, uint32_t size)
{
    if (!IsWritableBuffer(holder, sizeof *holder)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (!*holder) {
        void* p = AllocHeapZeroed(size);
        if (!p)
            return 0;
        *holder = p;
        return 1;
    }
    // realloc to 0 may free the block; keep at least one byte so the holder stays valid.
    void* p = realloc(*holder, size ? size : 1);
    if (!p) {
        NotifyLowMemory();
        return 0;
    }
    *holder = p;
    return 1;
}

extern "C" void __cdecl FreeHeap(void* block)
{
    if (block)
        free(block);
}

} // namespace qiv
