// Small link services that hand out host facts or forward to the host's callbacks: the owner
// window, the status text, the host's INI file, the signal, the product variant and the
// extension call.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

// The 16-byte record that link service 123 passes on by value.
struct HostExtensionRecord {
    uint32_t word[4];
};
static_assert(sizeof(HostExtensionRecord) == 16, "HostExtensionRecord is 16 bytes");

extern "C" {
HWND __cdecl GetOwnerWindow();                                   // link service 13
void __cdecl SetStatusText(const wchar_t* text);                 // link service 37
const wchar_t* __cdecl GetHostIniFileName();                     // link service 38 (the library's buffer)
void __cdecl SignalHost();                                       // link service 90
int __cdecl GetHostVariant();                                    // link service 120 (-1 without a host table)
void __cdecl CallHostExtension(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t word);   // 123
}

} // namespace qiv
