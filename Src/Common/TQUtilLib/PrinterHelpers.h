// Print-spooler helpers that differ by Windows platform (Windows 9x, Windows NT before 5,
// Windows 2000 and later), and the palette of a device-independent bitmap of up to 256 colours.
// A printer handle passed in stays the caller's: no helper ever closes it.
#pragma once
#include <windows.h>
#include <winspool.h>
#include "Palette.h"

// The spooler header maps this name onto its own function; here it is ours.
#undef SetDefaultPrinter

// 1 with the default printer's name in the buffer and *size set to its length plus 1; 0 on
// failure, *size set to the needed length plus 1 when the buffer was too small.
int GetDefaultPrinterName(wchar_t* buffer, DWORD* size);
// 1 when the printer became the default (and all windows were told), else 0.
int SetDefaultPrinter(const wchar_t* printerName);
// The printer's number of jobs, or -1.
int GetPrinterJobCount(HANDLE printer);
// 1 when the printer was paused (pause set) or resumed (pause clear), else 0.
int PausePrinter(HANDLE printer, BOOL pause);
// A new palette (owned by the caller) from a bitmap header with its colour table, or NULL for
// more than 8 bits per pixel or a header that is too short. *colourCount gets the number of
// entries (0 with NULL); the count never exceeds what the bit count can address.
CPalette* CreatePaletteFromDibHeader(const BITMAPINFOHEADER* header, int* colourCount);
