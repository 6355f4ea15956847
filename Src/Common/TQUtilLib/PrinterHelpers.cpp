// Default printer, printer jobs and pausing through the spooler; palettes of bitmap headers.
#include "PrinterHelpers.h"
#include "SystemLibraries.h"
#include <cstdlib>
#include <new>
#include <cwchar>
#include <string>

namespace {

// Reads and changes the default printer by whichever route the running Windows platform offers,
// queries and pauses printers through the spooler, and turns a bitmap's colour table into a
// palette. CurrentPlatform picks the route for the two default-printer functions. Spooler
// functions are reached through Spool() and tested for null before the call, so a missing one
// becomes an ordinary failure result. Level-2 printer data comes from ReadPrinterInfo2 as a heap
// block that its callers must free.
enum Platform { kWin9x, kNtBefore5, kNt5OrLater };

// When the version query itself fails, the newest class is assumed, so callers take the route
// through the spooler's own default-printer functions.
Platform CurrentPlatform() {
    OSVERSIONINFOW v;
    ZeroMemory(&v, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&v)) return kNt5OrLater;
#pragma GCC diagnostic pop
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return kWin9x;
    return v.dwMajorVersion < 5 ? kNtBefore5 : kNt5OrLater;
}

// The spooler, bound from the system folder; a missing function fails like the call would.
const SpoolerFunctions& Spool() { return Spooler(); }

// The level-2 information of an open printer in a zero-filled block (free with std::free).
PRINTER_INFO_2W* ReadPrinterInfo2(HANDLE printer) {
    DWORD needed = 0;
    if (!Spool().getPrinter) return nullptr;
    // The first call passes no buffer and only asks for the size, so its failure is expected and
    // needed is what counts. The block is larger than the structure because the strings it points
    // to lie in the same block; they must not be used after the free.
    Spool().getPrinter(printer, 2, nullptr, 0, &needed);
    if (needed == 0) return nullptr;
    BYTE* block = static_cast<BYTE*>(std::calloc(needed, 1));
    if (!block) return nullptr;
    if (!Spool().getPrinter(printer, 2, block, needed, &needed)) {
        std::free(block);
        return nullptr;
    }
    return reinterpret_cast<PRINTER_INFO_2W*>(block);
}

// len excludes the terminator. For a name of 6 characters, *size must be at least 7; with 6
// nothing is copied, *size becomes 7 and the answer is 0, so the caller can allocate and call
// again.
int CopyName(const wchar_t* name, size_t len, wchar_t* buffer, DWORD* size) {
    if (len + 1 > *size || !buffer) {
        *size = DWORD(len + 1);
        return 0;
    }
    wmemcpy(buffer, name, len);
    buffer[len] = 0;
    *size = DWORD(len + 1);
    return 1;
}

void TellAllWindows(const wchar_t* section) {
    DWORD_PTR result = 0;
    // The timeout keeps a hung window from blocking the caller for good. The 1000 milliseconds
    // apply to each top-level window, so the whole broadcast can take longer.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, (LPARAM)section, SMTO_NORMAL, 1000, &result);
}

} // namespace

int GetDefaultPrinterName(wchar_t* buffer, DWORD* size) {
    // A null buffer is accepted only together with a size of 0, which is the way to ask for the
    // needed length.
    if (!size || (!buffer && *size)) return 0;
    switch (CurrentPlatform()) {
    case kWin9x: {
        DWORD needed = 0, returned = 0;
        if (!Spool().enumPrinters) return 0;
        Spool().enumPrinters(PRINTER_ENUM_DEFAULT, nullptr, 2, nullptr, 0, &needed, &returned);
        if (needed == 0) return 0;
        BYTE* block = static_cast<BYTE*>(std::calloc(needed, 1));
        if (!block) return 0;
        int ok = 0;
        // The call can succeed with no entries when no default printer exists, so returned is
        // tested before the first entry is read.
        if (Spool().enumPrinters(PRINTER_ENUM_DEFAULT, nullptr, 2, block, needed, &needed, &returned) && returned > 0) {
            const wchar_t* name = reinterpret_cast<PRINTER_INFO_2W*>(block)->pPrinterName;
            if (name && *name) ok = CopyName(name, wcslen(name), buffer, size);
        }
        // The name points into the block, so the block is freed only after CopyName has taken its
        // copy.
        std::free(block);
        return ok;
    }
    case kNtBefore5: {
        wchar_t device[250] = {0};
        // The entry has the form name,driver,port: from "Office,winspool,LPT1:" the first comma is
        // at index 6 and the name is "Office". The fallback ",,," puts the comma at index 0, which
        // gives length 0 and is how a missing entry is recognised.
        if (!GetProfileStringW(L"windows", L"device", L",,,", device, 250)) return 0;
        const wchar_t* comma = wcschr(device, L',');
        size_t len = comma ? size_t(comma - device) : wcslen(device);
        if (len == 0) return 0;  // no default printer is set
        return CopyName(device, len, buffer, size);
    }
    default: {
        if (!Spool().getDefaultPrinter) return 0;
        return Spool().getDefaultPrinter(buffer, size) ? 1 : 0;
    }
    }
}

int SetDefaultPrinter(const wchar_t* printerName) {
    if (!printerName || !*printerName) return 0;
    Platform platform = CurrentPlatform();
    HANDLE printer = nullptr;
    PRINTER_INFO_2W* info = nullptr;
    int ok = 0;
    // From version 5 on, the spooler sets the default by name alone, and printer and info stay
    // null. The older platforms need an open printer and its level-2 data first.
    if (platform == kNt5OrLater) {
        ok = Spool().setDefaultPrinter && Spool().setDefaultPrinter(printerName);
    } else if (Spool().openPrinter && Spool().openPrinter(const_cast<LPWSTR>(printerName), &printer, nullptr) &&
               printer) {
        info = ReadPrinterInfo2(printer);
        if (info && platform == kWin9x) {
            // The whole structure just read is written back with one attribute bit added, so the
            // printer's other settings stay as they were.
            info->Attributes |= PRINTER_ATTRIBUTE_DEFAULT;
            ok = Spool().setPrinter && Spool().setPrinter(printer, 2, reinterpret_cast<BYTE*>(info), 0) != FALSE;
        } else if (info && info->pDriverName && *info->pDriverName && info->pPortName && *info->pPortName) {
            // This builds the same name,driver,port text that GetDefaultPrinterName takes apart.
            // An empty driver or port is refused above, as the entry would be incomplete.
            std::wstring device = std::wstring(printerName) + L"," + info->pDriverName + L"," + info->pPortName;
            ok = WriteProfileStringW(L"windows", L"device", device.c_str()) != FALSE;
        }
    }
    // Windows are told only after the change has succeeded, so that those which read the setting
    // again find the new printer.
    if (ok) TellAllWindows(platform == kWin9x ? L"windows" : nullptr);
    if (printer && Spool().closePrinter) Spool().closePrinter(printer);
    std::free(info);
    return ok;
}

int GetPrinterJobCount(HANDLE printer) {
    // Failure is -1 because 0 is a valid answer for an empty queue.
    if (!printer) return -1;
    PRINTER_INFO_2W* info = ReadPrinterInfo2(printer);
    if (!info) return -1;
    int jobs = int(info->cJobs);
    std::free(info);
    return jobs;
}

int PausePrinter(HANDLE printer, BOOL pause) {
    if (!printer || !Spool().setPrinter) return 0;
    // With level 0 and no data block, the last argument is a command to the printer and no
    // settings are written.
    return Spool().setPrinter(printer, 0, nullptr, pause ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME) ? 1 : 0;
}

CPalette* CreatePaletteFromDibHeader(const BITMAPINFOHEADER* header, int* colourCount) {
    if (colourCount) *colourCount = 0;
    if (!header) return nullptr;
    UINT count = 0;
    LOGPALETTE* logical = nullptr;
    auto makeLogical = [&](UINT n) {
        // LOGPALETTE already contains one entry, so n further ones leave room to spare. n is at
        // most 256 here, which fits the WORD count.
        logical = static_cast<LOGPALETTE*>(std::calloc(1, sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY)));
        if (logical) {
            logical->palVersion = 0x300;
            logical->palNumEntries = WORD(n);
        }
        return logical != nullptr;
    };
    if (header->biSize == sizeof(BITMAPCOREHEADER)) {
        const BITMAPCOREHEADER* core = reinterpret_cast<const BITMAPCOREHEADER*>(header);
        if (core->bcBitCount > 8) return nullptr;
        // This older header has no field for the number of colours used, so the table is taken as
        // full: 4 bits give 16 entries, 8 bits give 256. Its entries are three bytes each, unlike
        // the four-byte ones below.
        count = 1u << core->bcBitCount;
        if (!makeLogical(count)) return nullptr;
        const RGBTRIPLE* table = reinterpret_cast<const RGBTRIPLE*>(reinterpret_cast<const BYTE*>(header) + sizeof(BITMAPCOREHEADER));
        for (UINT i = 0; i < count; ++i) {
            logical->palPalEntry[i].peRed = table[i].rgbtRed;
            logical->palPalEntry[i].peGreen = table[i].rgbtGreen;
            logical->palPalEntry[i].peBlue = table[i].rgbtBlue;
        }
    } else {
        // Headers of 40 bytes and the longer ones that begin like it; the table follows the
        // header's own size. A shorter header does not hold the fields read here.
        if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biBitCount > 8) return nullptr;
        UINT most = 1u << header->biBitCount;
        // A used count of 0 means a full table, and a count above the limit is cut to it. With 4
        // bits, 10 stays 10, while 0 and 300 both give 16.
        count = header->biClrUsed && header->biClrUsed < most ? header->biClrUsed : most;
        if (!makeLogical(count)) return nullptr;
        const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(header) + header->biSize);
        for (UINT i = 0; i < count; ++i) {
            logical->palPalEntry[i].peRed = table[i].rgbRed;
            logical->palPalEntry[i].peGreen = table[i].rgbGreen;
            logical->palPalEntry[i].peBlue = table[i].rgbBlue;
        }
    }
    CPalette* palette = new (std::nothrow) CPalette;
    if (palette && !palette->CreatePalette(logical)) {
        delete palette;
        palette = nullptr;
    }
    // The logical palette is released whether or not the palette was created; the count is
    // reported only with a palette, so it stays 0 on failure.
    std::free(logical);
    if (palette && colourCount) *colourCount = int(count);
    return palette;
}
