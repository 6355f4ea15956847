// CPalette: a logical palette object owned by its holder; the palette goes with the object.
#pragma once
#include <windows.h>

class CPalette {
public:
    CPalette() : m_hPalette(nullptr) {}
    ~CPalette() { DeleteObject(); }
    CPalette(const CPalette&) = delete;
    CPalette& operator=(const CPalette&) = delete;

    // Makes the palette from a logical palette; false when one is held already or GDI refuses.
    BOOL CreatePalette(const LOGPALETTE* logPalette);
    BOOL DeleteObject();
    HPALETTE GetSafeHandle() const { return m_hPalette; }
    operator HPALETTE() const { return m_hPalette; }
    int GetEntryCount() const;
    UINT GetPaletteEntries(UINT start, UINT count, PALETTEENTRY* entries) const;

private:
    HPALETTE m_hPalette;
};
