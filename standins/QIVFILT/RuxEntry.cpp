// The entry that marks a plug-in of the other filter family: the scan skips a ".flt" exporting it.
#include <stdint.h>

extern "C" __declspec(dllexport) void __cdecl RUXFILT_GetInfo(uint32_t, uint32_t, uint32_t, void*, uint32_t) {}
