// Where the library's resource library (its texts, dialogs, menus, bitmaps and HTML pieces) comes
// from. The current build is handed it by the host (InitLinksRes) and looks "LinksRes.dll" up
// again whenever a link context is entered; the compatibility build loads "DovOvo.Dll" itself at
// process attach, frees it at detach and takes every text from it, the host's Links-menu strings
// included.
#pragma once
#include <windows.h>

namespace qiv {

void AttachResourceLibrary();     // process attach
void DetachResourceLibrary();     // process detach
void ResourceLibraryOnLinkEnter(); // entering a link context
// The module the strings that the host names at the hand-shake (its Links-menu strings) are
// loaded from.
HMODULE HostMenuStringModule();

} // namespace qiv
