// The Windows 9x services of the compatibility build.
#include <windows.h>

// The free share of a system resource, asked of the 16-bit companion on the Windows 9x family.
extern "C" DWORD WINAPI GetWin95FreeSystemResources(DWORD type)
{
    (void)type;
    return 0;
}
