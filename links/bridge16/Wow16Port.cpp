// The WOW port: the mapping and handle services of the Windows 9x family, bound at run time from
// the system's kernel, and the companion call of the 32-to-16 thunk.
#include "links/bridge16/Wow16Port.h"
#include "links/bridge16/Companion16.h"

namespace qiv {

namespace {

typedef void* (WINAPI* WowFixProc)(DWORD address, DWORD size, BOOL protectedMode);
typedef void (WINAPI* WowUnfixProc)(DWORD address);
typedef WORD (WINAPI* WowHandle16Proc)(HANDLE handle, int type);
typedef HANDLE (WINAPI* WowHandle32Proc)(WORD handle, int type);

class WowPort final : public Wow16Port {
public:
    void* Fix(uint32_t address, uint32_t size) override
    {
        // Every mapping and handle method binds first, so the port needs no set-up call. A service
        // that was not bound answers NULL or 0, the same as a failed call.
        Bind();
        return fix_ ? fix_(address, size, TRUE) : nullptr;
    }
    void Unfix(uint32_t address) override
    {
        Bind();
        if (unfix_)
            unfix_(address);
    }
    uint32_t SegmentLimit(uint16_t selector) override
    {
        // The processor's load-segment-limit: ZF clear for a selector it cannot read.
        uint32_t limit = 0;
        // Stays 0 on processors other than 32-bit x86, where every selector is then reported with
        // limit 0.
        uint8_t valid = 0;
#if defined(__i386__)
        uint32_t sel = selector;
        // lsl and setz share one asm statement so that no other instruction can change the zero
        // flag between them. When lsl fails it loads no limit, which is why the answer depends on
        // valid and not on the value of limit.
        __asm__ volatile("lsl %2, %0\n\tsetz %1" : "=r"(limit), "=q"(valid) : "r"(sel) : "cc");
#endif
        return valid ? limit : 0;
    }
    uint16_t Handle16(HANDLE handle, uint32_t type) override
    {
        Bind();
        return handle16_ ? handle16_(handle, static_cast<int>(type)) : 0;
    }
    HANDLE Handle32(uint16_t handle, uint32_t type) override
    {
        Bind();
        return handle32_ ? handle32_(handle, static_cast<int>(type)) : nullptr;
    }
    uint32_t CallCompanion(uint32_t code, const uint32_t args[10]) override
    {
        // Needs no Bind, because the thunk does not use the procedures looked up there.
        return CallCompanionThunk(code, args);
    }

private:
    void Bind()
    {
        if (bound_)
            return;
        // Set before the lookups, so an attempt that finds nothing is not repeated on later calls.
        bound_ = true;
        // The high bit of GetVersion is set on the Windows 9x family and clear on NT, where all
        // four pointers stay NULL.
        if (!(GetVersion() & 0x80000000u))
            return;   // the NT family maps nothing for this library
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel)
            return;
        fix_ = reinterpret_cast<WowFixProc>(GetProcAddress(kernel, "WOWGetVDMPointerFix"));
        unfix_ = reinterpret_cast<WowUnfixProc>(GetProcAddress(kernel, "WOWGetVDMPointerUnfix"));
        handle16_ = reinterpret_cast<WowHandle16Proc>(GetProcAddress(kernel, "WOWHandle16"));
        handle32_ = reinterpret_cast<WowHandle32Proc>(GetProcAddress(kernel, "WOWHandle32"));
        // Mapping and releasing are kept as a pair: with only one of them found, both are dropped,
        // so no mapping is made that could not be released. The two handle services are
        // independent of this and of each other.
        if (!fix_ || !unfix_) {
            fix_ = nullptr;
            unfix_ = nullptr;
        }
    }

    bool bound_ = false;
    WowFixProc fix_ = nullptr;
    WowUnfixProc unfix_ = nullptr;
    WowHandle16Proc handle16_ = nullptr;
    WowHandle32Proc handle32_ = nullptr;
};

// g_port overrides this object only while it is not NULL; the object itself stays in place,
// keeping its bindings when another port is set and later removed.
WowPort g_wowPort;
Wow16Port* g_port = nullptr;

} // namespace

Wow16Port& Port16()
{
    return g_port ? *g_port : static_cast<Wow16Port&>(g_wowPort);
}

Wow16Port* SetPort16(Wow16Port* port)
{
    // Passing the answer back to a later call restores the earlier state, including NULL for the
    // WOW port.
    Wow16Port* previous = g_port;
    g_port = port;
    return previous;
}

} // namespace qiv
