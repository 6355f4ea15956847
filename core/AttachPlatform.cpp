// The system's side of process attach.
#include "core/AttachPlatform.h"
#include "core/InterimEntries.h"
#include "core/ThunkData.h"
#include <io.h>

namespace qiv {

namespace {

typedef BOOL(WINAPI* ThunkConnect32Proc)(void* thunkData, LPSTR thunkData16Name, LPSTR module16, LPSTR module32,
                                         HINSTANCE instance32, DWORD reason);

class SystemPlatform final : public AttachPlatform {
public:
    BOOL GetVersion(OSVERSIONINFOW* version) override { return GetVersionExW(version); }
    bool FileExists(const wchar_t* path) override { return _waccess(path, 0) == 0; }
    bool BindThunks() override
    {
        // ThunkConnect32 is bound at run time: only the Windows 9x family has a working one. Data
        // blocks that the thunk compiler did not write cannot be connected: the companion stays
        // absent.
        if (!connect_) {
            HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
            connect_ = kernel ? reinterpret_cast<ThunkConnect32Proc>(
                                    reinterpret_cast<void*>(GetProcAddress(kernel, "ThunkConnect32")))
                              : nullptr;
        }
        return connect_ && kThunkDataFromThunkCompiler;
    }
    BOOL ConnectThunk(void* thunkData, LPSTR name16, LPSTR module16, LPSTR module32, HINSTANCE instance,
                      DWORD reason) override
    {
        return connect_ ? connect_(thunkData, name16, module16, module32, instance, reason) : FALSE;
    }
    uint32_t CallCompanion(uint32_t code, const uint32_t args[10]) override
    {
        return qiv::CallCompanion(code, args);
    }

private:
    ThunkConnect32Proc connect_ = nullptr;
};

SystemPlatform g_system;
AttachPlatform* g_platform = nullptr;

} // namespace

AttachPlatform& AttachPlatformInUse()
{
    return g_platform ? *g_platform : static_cast<AttachPlatform&>(g_system);
}

AttachPlatform* SetAttachPlatform(AttachPlatform* platform)
{
    AttachPlatform* previous = g_platform;
    g_platform = platform;
    return previous;
}

} // namespace qiv
