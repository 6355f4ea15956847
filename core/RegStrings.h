// Registry text services shared by links and the link loader: a registry string read for a link
// (link service 100), the switch that says whether links and OCR engines are configured in the
// registry, and the names of a key's subkeys as one list.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

// Link service 100: 1 and the text (cut to the buffer), or 0 and an empty buffer. size in bytes.
uint32_t QIV_CDECL ReadRegString(HKEY root, const wchar_t* path, const wchar_t* value, wchar_t* buffer,
                                 uint32_t size);
// 1 when links and OCR engines come from the registry ("EasyLinksInRegistry", machine value below
// "Tessarine\Config", default 1), 0 when the legacy INI file is their only store.
uint32_t IsEasyLinksInRegistry();
// The subkey names of the key, each with its terminator and the list ended by a second one;
// the number of names, -1 when they do not fit in `chars` characters, 0 for a NULL buffer.
int EnumRegSubkeys(HKEY root, const wchar_t* path, wchar_t* buffer, uint32_t chars);

} // namespace qiv
