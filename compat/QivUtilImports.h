// Services of the maker's utility library QIVUTIL that the compatibility components import by
// name.
#pragma once
#include <windows.h>

extern "C" {
// Non-zero on the Windows 9x family (Windows 95, 98, Me), 0 on the NT family.
BOOL WINAPI Utils_IsWin95Family(void);
}
