// CPalette: a thin owner of one GDI palette.
#include "Palette.h"

// Holds one GDI palette handle and forwards queries to it; with no handle they answer 0. A second
// palette can be made only after DeleteObject has emptied the object.
BOOL CPalette::CreatePalette(const LOGPALETTE* logPalette) {
    if (m_hPalette || !logPalette) return FALSE;
    m_hPalette = ::CreatePalette(logPalette);
    return m_hPalette != nullptr;
}

BOOL CPalette::DeleteObject() {
    if (!m_hPalette) return FALSE;
    BOOL ok = ::DeleteObject(m_hPalette);
    m_hPalette = nullptr;
    return ok;
}

int CPalette::GetEntryCount() const {
    WORD n = 0;
    // For a palette GetObjectW delivers just a 16-bit entry count.
    if (!m_hPalette || !::GetObjectW(m_hPalette, sizeof n, &n)) return 0;
    return n;
}

UINT CPalette::GetPaletteEntries(UINT start, UINT count, PALETTEENTRY* entries) const {
    return m_hPalette ? ::GetPaletteEntries(m_hPalette, start, count, entries) : 0;
}
