// What process attach asks of the system: the Windows version, whether the 16-bit companion's
// file lies beside the library, the flat-thunk connection and the companion call. DllMain goes
// through AttachPlatformInUse() for all of them, so its decision can be run against any platform.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

class AttachPlatform {
public:
    virtual ~AttachPlatform() = default;
    // GetVersionExW with the wide record.
    virtual BOOL GetVersion(OSVERSIONINFOW* version) = 0;
    // The file exists (_waccess mode 0).
    virtual bool FileExists(const wchar_t* path) = 0;
    // Binds the thunk connection (ThunkConnect32 of the system's kernel, asked on the Windows 9x
    // family only); false when the platform cannot connect this library's thunk data.
    virtual bool BindThunks() = 0;
    // One ThunkConnect32: this library's data block, the companion's data name, the companion's
    // and this library's paths, the instance and the notification; 0 when it fails.
    virtual BOOL ConnectThunk(void* thunkData, LPSTR thunkData16Name, LPSTR module16, LPSTR module32,
                              HINSTANCE instance, DWORD reason) = 0;
    // One call into the companion: a function code and ten arguments; its answer.
    virtual uint32_t CallCompanion(uint32_t code, const uint32_t args[10]) = 0;
};

// The platform in use: the system's unless another was set.
AttachPlatform& AttachPlatformInUse();
// Puts another platform in place (NULL: the system's again); answers the one it replaces, NULL
// for the system's.
AttachPlatform* SetAttachPlatform(AttachPlatform* platform);

} // namespace qiv
