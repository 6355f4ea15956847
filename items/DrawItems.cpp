/*
 * Draws a region of a page into a device context, with its notes either burned into the fetched
 * image beforehand or drawn on top afterwards. Burning works on horizontal strips: rows are read
 * into a DIB, the note manager draws into a device context over a copy of them, and the result is
 * written back. Overlays go straight to the destination, with the note's rectangle turned and
 * scaled to device units. Both paths read a note's header, then the note, then get its
 * presentation, and they depend on the note manager's entry points being bound. One global carries
 * the output resolution from the draw call down to the burn. A single note's picture can also be
 * fetched as a DIB.
 */
#include "items/DrawItems.h"
#include "items/DibExports.h"
#include "items/ImgTypes.h"
#include "items/ItemRefs.h"
#include "items/ItemRows.h"
#include "items/PackedDib.h"
#include "items/Pages.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/HostWrappers.h"
#include "core/Memory.h"
#include "core/Progress.h"
#include "DibHeader.h"
#include <string.h>
#include <wchar.h>

namespace qiv {

#if defined(_WIN32) && !defined(_WIN64)
// DrawItemEx checks 12 readable bytes first and 20 only when the blit pair is announced, so these
// two offsets must stay where the size checks assume them.
static_assert(offsetof(DrawOptions, blit) == 12 && offsetof(DrawOptions, blitData) == 16, "DrawOptions");
#endif

namespace {

// AND with the destination: black source pixels blacken it and white ones leave it as it was.
constexpr DWORD kSrcAnd = 0x8800C6;
// OR with the destination: black source pixels leave it as it was, so colour lands just where the
// AND pass made it black.
constexpr DWORD kSrcPaint = 0xEE0086;
// Upper size of the rows in one burn strip; a single row longer than this still gets a strip of
// its own.
constexpr uint32_t kStripBytes = 1048576;
constexpr uint32_t kStripRowLimit = kImageSideLimit;
// Tested in a note header's flags; a note with this bit is skipped by both the burn and the
// overlay.
constexpr uint32_t kNoteHiddenFlag32 = 0x40;
// Compared with a status shifted right by two bits, because the low two bits hold success or
// failure and not the code.
constexpr DWORD kPictureNotDelivered = 1769;

// The output resolution the burn-in uses while DrawItemEx prepares a page.
uint32_t g_outputResolution = 0;

// A status succeeds when its low two bits are clear; the code sits above them, so 1769 with
// failure bit 1 arrives as 1769 x 4 + 1 = 7077.
bool NoteFailed(DWORD status) { return (status & 3) != 0; }

// The helpers below call through the table without testing pointers, so the public functions that
// read or draw notes must pass this check first.
bool NoteManagerBound()
{
    const NoteManagerEntryPoints& n = g_noteManager;
    return n.ReadNDHB && n.ReadNote && n.FreeNote && n.GetPresentationData && n.DisplayPresentationData &&
           n.DrawStateMarks && n.TypeCodeToString && n.GetNoteFont && n.GetNoteColor;
}

// The offset is in bytes from the start of the note object, and the reference lets callers write
// the word as well as read it.
uint32_t& NoteWord(void* note, size_t at) { return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(note) + at); }
int32_t* NoteRect(void* note) { return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(note) + kNoteObjectRectAt); }

// The note's rectangle, changed for one call and put back when the scope ends.
class NoteRectScope {
public:
    // The copy is taken before a change can be made, so Set may be called more than once and the
    // first values still come back.
    explicit NoteRectScope(void* note) : note_(note) { memcpy(saved_, NoteRect(note), sizeof saved_); }
    // Runs on early returns too. The note must still exist here, so a scope has to end before the
    // NoteHolder that owns the note.
    ~NoteRectScope() { memcpy(NoteRect(note_), saved_, sizeof saved_); }
    // The four values are position and size, not the edges that a NoteDrawRecord holds.
    void Set(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        int32_t* r = NoteRect(note_);
        r[0] = x; r[1] = y; r[2] = w; r[3] = h;
    }
    const int32_t* Saved() const { return saved_; }
private:
    void* note_;
    int32_t saved_[4];
};

// A note read from the note manager, freed when the scope ends.
struct NoteHolder {
    void* note = nullptr;
    // The pointer stays null when the read failed or did not happen, and then nothing is freed.
    ~NoteHolder()
    {
        if (note && g_noteManager.FreeNote)
            g_noteManager.FreeNote(note);
    }
};

// Both tests are needed: a planar device can report one bit per pixel and still show colours
// through several planes.
bool IsMonochromeDevice(HDC dc) { return GetDeviceCaps(dc, BITSPIXEL) == 1 && GetDeviceCaps(dc, PLANES) == 1; }

uint32_t StorageCodeOf(ImageObject* image) { return ImgTypeRuxCode(GetImageStorageType(image)); }

// The type name of a note (false when the note manager cannot name it).
bool NoteTypeName(uint16_t type, wchar_t* buffer, DWORD chars)
{
    // Cleared first, so a call that succeeds without writing a name also counts as a failure.
    buffer[0] = 0;
    return !NoteFailed(g_noteManager.TypeCodeToString(type, chars, buffer)) && buffer[0] != 0;
}

bool IsBurnableNote(const NoteHeader& header, wchar_t* name, DWORD chars)
{
    // Leaves the type name in the caller's buffer as a by-product. A note that cannot be named is
    // treated as not burnable, so callers skip it instead of failing.
    return NoteTypeName(header.type, name, chars) && _wcsicmp(name, L"Orlendo Picture") != 0;
}

bool IsStickyName(const wchar_t* name)
{
    return wcscmp(name, L"Orlendo Sticky Note") == 0 || wcscmp(name, L"Orlendo Embedded Text") == 0;
}

// Coordinates are 64 bits wide so that sums of edges and products with device sizes do not
// overflow for 32-bit input.
struct Rect32 {
    int64_t x, y, w, h;
};

// The note's rectangle in the link's view of W x H pixels, turned by `rotation` degrees.
Rect32 NoteInView(const NoteHeader& header, uint32_t rotation, int64_t W, int64_t H)
{
    // W and H are the sizes of the turned view. On a stored page of 100 x 200 turned by 90 the
    // view is 200 x 100, and a note at (10, 20) of 30 x 40 becomes x = 200 - 20 - 40 = 140, y =
    // 10, 40 wide and 30 high.
    const int64_t x = header.left, y = header.top, w = header.width, h = header.height;
    switch (rotation) {
    case 90: return Rect32{W - y - h, x, h, w};
    case 180: return Rect32{W - x - w, H - y - h, w, h};
    case 270: return Rect32{y, H - x - w, h, w};
    }
    // Rotation 0, and a value not listed above, leaves the stored rectangle unchanged.
    return Rect32{x, y, w, h};
}

// Two rectangles overlap or touch.
bool Meets(const Rect32& a, const Rect32& b)
{
    // The comparisons include equality: a note whose top is row 205 also meets the strip of rows 0
    // to 204, since 205 <= 0 + 205. Drawing it there costs time but loses nothing at the seam.
    return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

bool NoteMeetsRect(const NoteHeader& header, const Rect32& source, uint32_t rotation, int64_t W, int64_t H)
{
    return Meets(NoteInView(header, rotation, W, H), source);
}

// The DIB helpers pass around locked pointers; GlobalHandle finds the memory handle that belongs
// to one.
HGLOBAL HandleOfLocked(const void* block) { return block ? GlobalHandle(block) : nullptr; }
void FreeLockedDib(BITMAPINFOHEADER* dib)
{
    // Null is accepted so that cleanup code can call this without knowing whether a DIB was made.
    if (dib)
        FreeGlobal(dib);
}

uint32_t DibColours(const BITMAPINFOHEADER* dib)
{
    // An explicit count wins. With 0 the depth decides: 8 bits give 256 entries, 1 bit gives 2,
    // and 24 bits give none.
    if (dib->biClrUsed)
        return dib->biClrUsed;
    return dib->biBitCount <= 8 ? 1u << dib->biBitCount : 0;
}
const void* DibRows(const BITMAPINFOHEADER* dib)
{
    // The rows follow the header and the colour table, at four bytes an entry: a 1-bit DIB with a
    // 40-byte header has them at 40 + 2 x 4 = 48.
    return reinterpret_cast<const uint8_t*>(dib) + dib->biSize + DibColours(dib) * sizeof(RGBQUAD);
}
RGBQUAD* DibTable(BITMAPINFOHEADER* dib) { return reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(dib) + dib->biSize); }

bool DirectCopyAllowed(HDC dc, int dw, int dh, int sw, int sh, uint32_t drawFlags)
{
    // BitBlt does not scale, so source and destination sizes must agree exactly.
    return !(drawFlags & DRAW_NEVER_DIRECT) && (GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHBLT) && dw == sw && dh == sh;
}

// A device bitmap of the DIB copied with BitBlt; false when any step fails.
bool DirectCopy(HDC dc, HPALETTE palette, int dx, int dy, int dw, int dh, int sx, int sy, const void* rows,
                const BITMAPINFO* info, UINT usage, DWORD rop)
{
    HDC mem = CreateCompatibleDC(dc);
    if (!mem)
        return false;
    // Selected before the bitmap is made, so that its colours are matched against the same palette
    // as in the destination.
    HPALETTE oldPal = palette ? SelectPalette(mem, palette, FALSE) : nullptr;
    if (palette)
        RealizePalette(mem);
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    HBITMAP bmp = nullptr;
    // A one-bit DIB becomes a true monochrome bitmap. When BitBlt copies that to a colour device,
    // 0 bits take the destination's text colour and 1 bits its background colour, so the caller's
    // SetTextColor and SetBkColor matter here.
    if (h.biBitCount == 1) {
        bmp = CreateBitmap(h.biWidth, height, 1, 1, nullptr);
        // SetDIBits needs a bitmap that is not selected into a device context, hence the
        // SelectObject further down. It returns the rows it set; fewer than the full height counts
        // as a failure.
        if (bmp && SetDIBits(mem, bmp, 0, UINT(height), rows, info, usage) != height) {
            DeleteObject(bmp);
            bmp = nullptr;
        }
    } else {
        // Made for the destination and not for the memory context, which starts with a monochrome
        // bitmap and would give a monochrome result.
        bmp = CreateDIBitmap(dc, &h, CBM_INIT, rows, info, usage);
    }
    bool ok = false;
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        // The source row counts from the top of the DIB.
        ok = BitBlt(dc, dx, dy, dw, dh, mem, sx, sy, rop) != 0;
        // A bitmap cannot be deleted while it is selected, so the old one goes back first.
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    // The palette belongs to the caller, which may delete it after this call, so it must not stay
    // selected.
    if (palette)
        SelectPalette(mem, oldPal, FALSE);
    DeleteDC(mem);
    return ok;
}

// The DIB drawn into the destination: a device bitmap copied where the sizes agree and the device
// can, StretchDIBits otherwise.
int BlitDIB(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, const void* rows,
            const BITMAPINFO* info, UINT usage, DWORD rop, uint32_t drawFlags)
{
    HPALETTE palette = nullptr, oldPal = nullptr;
    bool ownPalette = false;
    if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
        palette = DibCreatePalette(&info->bmiHeader);
        ownPalette = palette != nullptr;
        // The fallback palette is shared and must not be deleted here; ownPalette records the
        // difference for the end of the function.
        if (!palette)
            palette = static_cast<HPALETTE>(RasterDefaultPalette());
        if (palette) {
            oldPal = SelectPalette(dc, palette, FALSE);
            RealizePalette(dc);
        }
    }
    bool ok = false, tried = false;
    const bool direct = DirectCopyAllowed(dc, dw, dh, sw, sh, drawFlags);
    // The direct copy comes first unless DRAW_STRETCH_FIRST is set; then it is the fallback after
    // StretchDIBits. The tried flag keeps a failed direct copy from being repeated.
    if (direct && !(drawFlags & DRAW_STRETCH_FIRST)) {
        tried = true;
        ok = DirectCopy(dc, palette, dx, dy, dw, dh, sx, sy, rows, info, usage, rop);
    }
    if (!ok) {
        // The height is made positive because a top-down DIB stores it negated. For 100 rows, sy =
        // 10 and sh = 30, the source row passed below is 100 - 10 - 30 = 60.
        const int height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
        // StretchDIBits counts the source row from the bottom of a bottom-up DIB.
        ok = StretchDIBits(dc, dx, dy, dw, dh, sx, height - sy - sh, sw, sh, rows, info, usage, rop) != 0;
        if (!ok && direct && !tried)
            ok = DirectCopy(dc, palette, dx, dy, dw, dh, sx, sy, rows, info, usage, rop);
    }
    // Deselected before the delete below, since GDI does not delete a palette that is in use.
    if (palette)
        SelectPalette(dc, oldPal, FALSE);
    if (ownPalette)
        DeleteObject(palette);
    return ok ? 1 : 0;
}

// The scaled device rectangle of a note rectangle in page (view) units.
void ScaleIntoDevice(int64_t& x, int64_t& y, int64_t& w, int64_t& h, const Rect32& src, int dx, int dy, int dw, int dh)
{
    // Multiplying before dividing keeps the precision. With dx = 20, dw = 500 and a source 1000
    // wide starting at 100, x = 300 gives 20 + 500 x 200 / 1000 = 120. The source sizes must not
    // be 0, which DrawItemEx ensures by refusing empty regions.
    x = dx + int64_t(dw) * (x - src.x) / src.w;
    y = dy + int64_t(dh) * (y - src.y) / src.h;
    w = int64_t(dw) * w / src.w;
    h = int64_t(dh) * h / src.h;
}

// The stored rectangle of the note turned with the view of a page of W x H stored pixels: where
// the same note lands when it is burned into the turned view.
uint32_t RotateForView(int64_t& x, int64_t& y, int64_t& w, int64_t& h, uint32_t rotation, int64_t W, int64_t H)
{
    // The parameters are references that are overwritten one after the other, so the old values
    // are kept aside. W and H are the stored page's sizes here, whereas NoteInView takes those of
    // the view.
    const int64_t ox = x, oy = y, ow = w, oh = h;
    switch (rotation) {
    case 90: x = H - oy - oh; y = ox; w = oh; h = ow; return NDR_ROT90;
    case 180: x = W - ox - ow; y = H - oy - oh; return NDR_ROT180;
    case 270: x = oy; y = W - ox - ow; w = oh; h = ow; return NDR_ROT270;
    }
    // No rotation flag is needed when the view is not turned.
    return 0;
}

// What stays the same for the notes of one draw. The page keeps its stored, unturned size, while
// source is in pixels of the turned view.
struct OverlayTarget {
    DocumentObject* document;
    ImageObject* page;
    HDC dc;
    int dx, dy, dw, dh;
    Rect32 source;
    uint32_t rotation;
    uint32_t drawFlags;
    bool mono;
};

NoteDrawRecord OverlayRecord(const OverlayTarget& t)
{
    // Zeroed first, so fields not set below, such as originY, are 0. The rectangle covers the
    // whole destination and is given as edges, not as a size.
    NoteDrawRecord r = {};
    r.owner = GetOwnerWindow();
    r.dc = t.dc;
    r.left = t.dx;
    r.top = t.dy;
    r.right = t.dx + t.dw;
    r.bottom = t.dy + t.dh;
    r.resolution = uint32_t(t.page->xDpi);
    r.scale = 1;
    r.storageCode = StorageCodeOf(t.page);
    r.flags = NDR_ALWAYS;
    if (GetDeviceCaps(t.dc, TECHNOLOGY) != DT_RASDISPLAY)
        r.flags |= NDR_NOT_DISPLAY;
    if (t.mono)
        r.flags |= NDR_MONO;
    return r;
}

// The device rectangle of the note: stored rectangle turned with the view, then scaled.
uint32_t DeviceRectOf(const OverlayTarget& t, const NoteHeader& header, int64_t* out)
{
    // Turning must come before scaling, because the source region is expressed in the turned view.
    // The output order is x, y, width, height, and the returned flag is meant for the draw record.
    int64_t x = header.left, y = header.top, w = header.width, h = header.height;
    const uint32_t flag = RotateForView(x, y, w, h, t.rotation, t.page->width, t.page->height);
    ScaleIntoDevice(x, y, w, h, t.source, t.dx, t.dy, t.dw, t.dh);
    out[0] = x; out[1] = y; out[2] = w; out[3] = h;
    return flag;
}

// Sticky, embedded-text and bitmap notes on a turned view: the note's picture turned by the
// library and drawn in the note's colours (embedded text transparently).
bool DrawRotatedNotePicture(const OverlayTarget& t, void* note, const NoteHeader& header, const wchar_t* name)
{
    // Both bits must be set for the note to be left out; one alone does not do it. Leaving it out
    // counts as success, so the caller goes on to the state marks.
    if ((NoteWord(note, kNoteObjectFlagsAt) & 0x18000) == 0x18000)
        return true;
    int64_t r[4];
    DeviceRectOf(t, header, r);
    NoteDrawRecord rec = OverlayRecord(t);
    // Drops NDR_MONO: the picture is asked for without it, and its colours are applied further
    // down.
    rec.flags &= NDR_ALWAYS | NDR_NOT_DISPLAY;
    void* presentation = nullptr;
    {
        // The inner block puts the note's own rectangle back as soon as the picture is there,
        // before it is turned and drawn.
        NoteRectScope scope(note);
        scope.Set(0, 0, int32_t(r[2]), int32_t(r[3]));
        if (NoteFailed(g_noteManager.GetPresentationData(note, const_cast<NoteHeader*>(&header), t.document, &rec,
                                                         L"Orlendo Image", &presentation)) || !presentation)
            return false;
    }
    // The image pointer lies at a fixed offset inside the presentation data. This function does
    // not delete that image, just the turned copy made from it.
    ImageObject* picture = *reinterpret_cast<ImageObject**>(static_cast<uint8_t*>(presentation) + kPresentationImageAt);
    if (!CheckImageObject(picture))
        return false;
    // The caller comes here with a rotation other than 0, so what is neither 90 nor 180 is taken
    // as 270.
    const int angle = t.rotation == 90 ? 90 : t.rotation == 180 ? 180 : 270;
    ImageObject* turned = RotateImage(picture, angle, 1);
    if (!turned)
        return false;

    const bool sticky = wcscmp(name, L"Orlendo Sticky Note") == 0;
    const bool embedded = wcscmp(name, L"Orlendo Embedded Text") == 0;
    // Bitmap notes keep black on white; the other two types ask the note manager for their
    // colours.
    COLORREF text = RGB(0, 0, 0), back = RGB(255, 255, 255);
    if (sticky || embedded) {
        uint8_t font1[96] = {}, font2[96] = {};
        DWORD further = 0;
        g_noteManager.GetNoteFont(note, 0, font1, font2, &text, &further);
        g_noteManager.GetNoteColor(note, 0, &back);
        if (embedded && t.mono) {
            // A one-bit device cannot show shades, so the text goes to the nearer extreme and the
            // background to the opposite: gray 127 gives black on white, gray 128 gives white on
            // black.
            const bool dark = ColorRefToGray(text) < 128;
            text = dark ? RGB(0, 0, 0) : RGB(255, 255, 255);
            back = dark ? RGB(255, 255, 255) : RGB(0, 0, 0);
        }
    }
    const COLORREF oldText = SetTextColor(t.dc, text), oldBack = SetBkColor(t.dc, back);
    bool ok = false;
    BITMAPINFOHEADER* dib = ImageRowsToDIB(turned, IMG_BILEVEL, 0, 0, turned->height, nullptr);
    if (dib) {
        RGBQUAD* table = DibTable(dib);
        // A colour table entry holds blue, green, red in that order, the reverse of a COLORREF, so
        // the bytes are moved one by one.
        auto set = [](RGBQUAD& q, COLORREF c) { q = RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0}; };
        const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(dib);
        const int pw = dib->biWidth, ph = dib->biHeight;
        const int x = int(r[0]), y = int(r[1]), w = int(r[2]), h = int(r[3]);
        if (!embedded) {
            set(table[0], back);
            set(table[1], text);
            // Opaque drawing: 0 bits are the background and 1 bits the text, both coloured through
            // the table.
            ok = BlitDIB(t.dc, x, y, w, h, 0, 0, pw, ph, DibRows(dib), info, DIB_RGB_COLORS, SRCCOPY, 0) != 0;
        } else if (DirectCopyAllowed(t.dc, w, h, pw, ph, 0)) {
            DibInvertBits(dib);
            SetTextColor(t.dc, RGB(0, 0, 0));
            SetBkColor(t.dc, RGB(255, 255, 255));
            ok = BlitDIB(t.dc, x, y, w, h, 0, 0, pw, ph, DibRows(dib), info, DIB_RGB_COLORS, kSrcAnd, 0) &&
                 BlitDIB(t.dc, x, y, w, h, 0, 0, pw, ph, DibRows(dib), info, DIB_RGB_COLORS, kSrcPaint, 0);
        } else {
            // After the inversion 0 bits are the text. The table is rewritten between the two
            // passes: first a black-and-white mask, then the real colours.
            DibInvertBits(dib);
            set(table[0], RGB(0, 0, 0));
            set(table[1], RGB(255, 255, 255));
            // The mask pass blackens the text pixels and keeps the rest. DRAW_NEVER_DIRECT forces
            // StretchDIBits, which takes its colours from the table; a direct one-bit copy would
            // use the context's colours.
            ok = BlitDIB(t.dc, x, y, w, h, 0, 0, pw, ph, DibRows(dib), info, DIB_RGB_COLORS, kSrcAnd, DRAW_NEVER_DIRECT);
            if (ok) {
                set(table[0], text);
                set(table[1], t.mono ? back : RGB(0, 0, 0));
                // On a colour device a text pixel becomes 0 OR the text colour, and another pixel
                // stays itself OR black, so the page shows through.
                ok = BlitDIB(t.dc, x, y, w, h, 0, 0, pw, ph, DibRows(dib), info, DIB_RGB_COLORS, kSrcPaint,
                             DRAW_NEVER_DIRECT);
            }
        }
        FreeLockedDib(dib);
    }
    // The context belongs to the caller of the draw, so its colours are restored whether or not
    // the drawing worked.
    SetTextColor(t.dc, oldText);
    SetBkColor(t.dc, oldBack);
    DeleteImageObject(turned);
    return ok;
}

// One note drawn on top of the drawn region.
bool DrawNoteOverlay(const OverlayTarget& t, void* note, const NoteHeader& header, const wchar_t* name)
{
    // On an unturned view the note manager draws these types as well. Other types are left to it
    // at every angle, with the rotation flag telling it about the turn.
    const bool libraryDraws = t.rotation != 0 && (IsStickyName(name) || wcscmp(name, L"Orlendo Bitmap") == 0);
    if (libraryDraws && !DrawRotatedNotePicture(t, note, header, name))
        return false;
    NoteDrawRecord rec = OverlayRecord(t);
    int64_t r[4];
    rec.flags |= DeviceRectOf(t, header, r);
    // The rectangle stays changed until the function returns, because the state marks must land at
    // the same device position as the body.
    NoteRectScope scope(note);
    scope.Set(int32_t(r[0]), int32_t(r[1]), int32_t(r[2]), int32_t(r[3]));
    if (libraryDraws) {
        // The body is already on the device, so just the state marks remain to be asked for.
        rec.flags |= NDR_BODY_DRAWN;
    } else {
        void* presentation = nullptr;
        if (NoteFailed(g_noteManager.GetPresentationData(note, const_cast<NoteHeader*>(&header), t.document, &rec,
                                                         L"Proprietary", &presentation)) ||
            NoteFailed(g_noteManager.DisplayPresentationData(note, &rec, 0, presentation)))
            return false;
    }
    return !NoteFailed(g_noteManager.DrawStateMarks(note, &rec));
}

// ---- Burning --------------------------------------------------------------------------------

struct BurnStrip {
    HDC dc;
    DocumentObject* document;
    ImageObject* page;
    uint32_t mode;
    bool bilevel;
    uint32_t first;
    uint32_t rows;
};

// One note of the page drawn into the strip by the note manager: 1 drawn or skipped, 0 failed.
uint32_t BurnOneNote(const BurnStrip& s, uint32_t index)
{
    // The tests for no notes and for the refused mode come before the note manager is called.
    const uint32_t mode = s.mode & 7;
    if (mode == BURN_NONE)
        return 1;
    if (mode == BURN_REFUSED) {
        ReportLinkError(MSG_BurnModeRefused);
        return 0;
    }
    NoteDrawRecord rec = {};
    rec.owner = GetOwnerWindow();
    rec.dc = s.dc;
    rec.right = s.page->width;
    // The record describes the strip's own bitmap, as wide as the page and as high as the strip;
    // originY says at which page row the strip begins.
    rec.bottom = int32_t(s.rows);
    rec.originY = int32_t(s.first);
    rec.resolution = uint32_t(s.page->xDpi);
    rec.scale = 1;
    rec.storageCode = StorageCodeOf(s.page);
    // During DrawItemEx this is the device's resolution over the scaling; at other times the
    // global is 0 and the page's own resolution stands in.
    rec.outputResolution = g_outputResolution ? g_outputResolution : uint32_t(s.page->xDpi);
    rec.flags = NDR_ALWAYS | NDR_STRIPS;
    if (s.bilevel)
        rec.flags |= NDR_MONO;
    if (s.mode & BURN_FOR_DISPLAY)
        rec.flags |= NDR_BURN_DISPLAY | NDR_NOT_DISPLAY;
    if (s.mode & BURN_MONO_OUTPUT)
        rec.flags |= NDR_MONO_OUTPUT;

    NoteHeader header = {};
    if (NoteFailed(g_noteManager.ReadNDHB(s.document, s.page, index, &header)))
        return 0;
    wchar_t name[128];
    // The strip is in stored page coordinates, so the test below uses rotation 0 even when the
    // page will be shown turned.
    const Rect32 strip{0, int64_t(s.first), int64_t(s.page->width), int64_t(s.rows)};
    // A skipped note returns 1 so that the burn continues. The name is looked up last, as that
    // test needs another call to the note manager.
    if ((mode == BURN_TYPE3_ONLY && header.type != 3) || (header.flags & kNoteHiddenFlag32) ||
        !NoteMeetsRect(header, strip, 0, s.page->width, s.page->height) || !IsBurnableNote(header, name, 128))
        return 1;
    NoteHolder held;
    if (NoteFailed(g_noteManager.ReadNote(s.document, s.page, &header, &held.note)) || !held.note)
        return 0;
    NoteWord(held.note, kNoteObjectPresentAt) = 1;
    void* presentation = nullptr;
    // The calls depend on each other: the presentation must be there before it is displayed, and
    // the state marks go on top of the body. A failure stops the whole burn.
    if (NoteFailed(g_noteManager.GetPresentationData(held.note, &header, s.document, &rec, L"Proprietary",
                                                     &presentation)) ||
        NoteFailed(g_noteManager.DisplayPresentationData(held.note, &rec, 0, presentation)) ||
        NoteFailed(g_noteManager.DrawStateMarks(held.note, &rec)))
        return 0;
    return 1;
}

// The default progress of a burn: quiet for the first 500 ms, then the progress pump.
struct DefaultBurnState {
    DWORD start;
    bool shown;
};
int __cdecl DefaultBurnProgress(void* data, int percent)
{
    DefaultBurnState* s = static_cast<DefaultBurnState*>(data);
    // Values from 0 to 99 report work; 100 and negative values end the display.
    if (percent >= 0 && percent != 100) {
        // The unsigned difference stays right when the tick counter wraps around.
        if (GetTickCount() - s->start < 500)
            return 1;
        s->shown = true;
        return PumpProgress(uint32_t(percent)) != 0;
    }
    // BurnNotes ends with both 100 and -1. Clearing the flag makes the second of them do nothing,
    // and a burn that stayed quiet has nothing to close.
    if (s->shown) {
        s->shown = false;
        return PumpProgressDefault() != 0;
    }
    return 1;
}

} // namespace

// Nonzero just while DrawItemEx fetches the view; 0 means that there is no override.
uint32_t NoteOutputResolutionOverride() { return g_outputResolution; }

uint32_t CountPageNotes(void* image, void* document, uint32_t mode, uint32_t* visible, uint32_t* selected)
{
    // Both outputs are optional and are zeroed before the count, so they hold 0 after a failure.
    if (visible)
        *visible = 0;
    if (selected)
        *selected = 0;
    if (!document)
        return 1;   // a free-standing image has no notes
    uint32_t all = 0, typeThree = 0;
    // CountVisibleNotes reports success as 0, the opposite of the functions here.
    if (CountVisibleNotes(static_cast<DocumentObject*>(document), static_cast<ImageObject*>(image), &all, &typeThree) != 0)
        return 0;
    if (visible)
        *visible = all;
    // With 5 visible notes, 2 of them of type 3, the answer is 0 for BURN_NONE, 2 for
    // BURN_TYPE3_ONLY and 5 otherwise.
    if (selected)
        *selected = (mode & 7) == BURN_NONE ? 0 : (mode & 7) == BURN_TYPE3_ONLY ? typeThree : all;
    return 1;
}

uint32_t CountPageNotes(void* image, void* document, uint32_t noteMode, uint32_t* count)
{
    *count = 0;
    // Returning before the count means that a page whose notes cannot be counted does not fail a
    // read that wants none.
    if ((noteMode & 7) == BURN_NONE)
        return 1;
    return CountPageNotes(image, document, noteMode, nullptr, count);
}

uint32_t HasVisibleNotes(const ItemRef& ref, uint32_t* present)
{
    // The return value tells whether the question could be answered; the answer itself is in the
    // output, which is 0 for a page without a document.
    if (!IsWritableBuffer(present, sizeof *present)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    *present = 0;
    if (ref.kind != ItemKindPage) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    if (!CheckImageObject(ref.image) || (ref.document && !CheckDocumentObject(ref.document)))
        return 0;
    uint32_t visible = 0;
    if (!CountPageNotes(ref.image, ref.document, BURN_ALL_VISIBLE, &visible, nullptr))
        return 0;
    *present = visible ? 1 : 0;
    return 1;
}

uint32_t BurnNotes(ImageObject* target, ImageObject* source, DocumentObject* document, ImageObject* page,
                   int* pageLoaded, uint32_t mode, BurnProgressFn progress, void* data)
{
    // The target must already be loaded, because its rows are read, drawn on and written back in
    // place.
    if (!CheckImageObject(target) || !CheckImageObject(source) || !CheckImageObject(page) ||
        !CheckDocumentObject(document) || !IsImageLoaded(target) || !NoteManagerBound())
        return 0;
    DefaultBurnState state = {GetTickCount(), false};
    const bool own = progress == nullptr;
    // Without a caller's callback the wait cursor and the default progress are used; the same flag
    // undoes both at the end.
    if (own) {
        BeginWaitCursor();
        progress = DefaultBurnProgress;
        data = &state;
    }
    uint32_t ok = 0;
    BITMAPINFOHEADER* dib = nullptr;
    HDC dc = nullptr;
    DibDcRecord* rec = nullptr;
    KernelNoteCount notes = {};
    do {
        if (!KernelOk(KernelCountNotes(document, page, &notes)))
            break;
        // The strips are read in the type the kernel keeps the source's pixels in (bilevel, 8-bit
        // gray or 24-bit colour) and written back: a note keeps its colours on a page whose own
        // type could not hold them, such as a palette without them.
        const uint32_t type = GetImageStorageType(source);
        const uint32_t bits = ImgTypeBitsPerPixel(type);
        const uint32_t width = target->width, height = target->height;
        if (!progress(data, 0))
            break;
        // Rows are padded to 4 bytes: 1700 pixels of 24 bits give (40800 + 31) / 32 x 4 = 5100
        // bytes, so 1048576 / 5100 = 205 rows make a strip.
        const uint32_t stride = ((width * bits + 31) / 32) * 4;
        uint32_t stripRows = stride ? kStripBytes / stride : 1;
        // At least one row is needed, since a strip of 0 rows would keep the loop from advancing.
        stripRows = stripRows < 1 ? 1 : stripRows > kStripRowLimit ? kStripRowLimit : stripRows;
        bool stopped = false;
        for (uint32_t first = 0; first < height && !stopped; first += stripRows) {
            // A page of 500 rows in strips of 205 gives 205, 205 and 90 rows, which start at 295,
            // 90 and 0 when counted from the bottom.
            const uint32_t rows = height - first < stripRows ? height - first : stripRows;
            // The reads and writes of DIB rows count their first row from the image's bottom.
            const uint32_t bottomFirst = height - first - rows;
            dib = ImageRowsToDIB(target, type, DIB_FULL_OWN_TABLE, bottomFirst, rows, nullptr);
            if (!dib) {
                stopped = true;
                break;
            }
            // By the last strip the target's rows have been read, so the page's raster can go and
            // the caller's flag is cleared with it. When page and target are the same image it
            // must stay, as this strip is still to be written.
            if (first + rows >= height && pageLoaded && *pageLoaded && page != target) {
                KernelReleasePage(page, kReleaseRaster);
                *pageLoaded = 0;
            }
            // The context draws into a copy of the rows, so the DIB has to live until
            // DeleteDIBSectionDC copies them back.
            dc = CreateDIBSectionDC(&dib, &rec);
            if (!dc) {
                stopped = true;
                break;
            }
            const BurnStrip strip{dc, document, page, mode, type == IMG_BILEVEL, first, rows};
            for (uint32_t i = 0; i < notes.count && !stopped; ++i)
                if (!BurnOneNote(strip, i))
                    stopped = true;
            GdiFlush();
            // Copies the drawn rows into the DIB and sets dc and rec to null; it must therefore
            // come before the write to the target.
            DeleteDIBSectionDC(&dc, &rec, &dib);
            if (stopped || !WriteDIBToImage(target, bottomFirst, dib, nullptr, nullptr)) {
                stopped = true;
                break;
            }
            FreeLockedDib(dib);
            // Cleared so that the cleanup after the loop does not free the same DIB again.
            dib = nullptr;
            // The product is taken in 64 bits; after 205 of 500 rows it reports 41. A 0 from the
            // callback stops the burn.
            if (!progress(data, int((uint64_t(first) + rows) * 100 / height)))
                stopped = true;
        }
        // Strips written before the stop stay in the target, so a failed burn can leave it partly
        // burned.
        if (stopped)
            break;
        // Done once, after the last strip, when the target's pixels are final.
        ComputeImagePalette(target);
        if (!progress(data, 100))
            break;
        ok = 1;
    } while (false);
    // Closes the default display after failures as well; if that step answers 0, the burn counts
    // as failed.
    if (own && !progress(data, -1))
        ok = 0;
    // With no DIB given, the context is released without copying its rows back.
    if (dc)
        DeleteDIBSectionDC(&dc, &rec, nullptr);
    FreeLockedDib(dib);
    if (own)
        EndWaitCursor();
    return ok;
}

uint32_t BurnNotes(void* target, void* source, void* document, uint32_t noteMode)
{
    uint32_t count = 0;
    if (!CountPageNotes(source, document, noteMode, &count))
        return 0;
    // No selected notes is a success that leaves the target untouched and needs no note manager.
    if (count == 0)
        return 1;
    // A read's note mode other than 1 and 4 burns every visible note.
    uint32_t mode = noteMode & ~7u;
    mode |= (noteMode & 7) == BURN_TYPE3_ONLY ? BURN_TYPE3_ONLY : BURN_ALL_VISIBLE;
    ImageObject* src = static_cast<ImageObject*>(source);
    // The source serves as the page whose notes are read. No loaded flag is passed, so its raster
    // is not released, and the null callback selects the default progress.
    return BurnNotes(static_cast<ImageObject*>(target), src, static_cast<DocumentObject*>(document), src, nullptr,
                     mode, nullptr, nullptr);
}

HGLOBAL GetNotePictureDIB(DocumentObject* document, ImageObject* page, uint32_t index, uint32_t* present)
{
    // The output is optional: a pointer that cannot be written is handled as if none had been
    // given.
    if (present && IsWritableBuffer(present, sizeof *present))
        *present = 0;
    else
        present = nullptr;
    if (!CheckDocumentObject(document) || !CheckImageObject(page) || !NoteManagerBound())
        return nullptr;
    HDC screen = GetDC(nullptr);
    if (!screen)
        return nullptr;
    HGLOBAL answer = nullptr;
    NoteHeader header = {};
    NoteHolder held;
    if (!NoteFailed(g_noteManager.ReadNDHB(document, page, index, &header)) &&
        !NoteFailed(g_noteManager.ReadNote(document, page, &header, &held.note)) && held.note) {
        NoteWord(held.note, kNoteObjectPresentAt) = 1;
        NoteDrawRecord rec = {};
        rec.owner = GetOwnerWindow();
        rec.dc = screen;
        rec.right = page->width;
        rec.bottom = page->height;
        rec.resolution = uint32_t(page->xDpi);
        rec.scale = 1;
        rec.flags = 0x41;
        void* presentation = nullptr;
        DWORD status;
        {
            // The picture is asked for at the origin in the note's own size; the scope restores
            // the position before the status is looked at.
            NoteRectScope scope(held.note);
            const int32_t* r = scope.Saved();
            scope.Set(0, 0, r[2], r[3]);
            status = g_noteManager.GetPresentationData(held.note, &header, document, &rec, L"Orlendo Image",
                                                       &presentation);
        }
        // This one failure still sets the output to 1, so the caller sees a NULL handle together
        // with present = 1; other failures leave it 0.
        if (NoteFailed(status) && (status >> 2) == kPictureNotDelivered) {
            if (present)
                *present = 1;
        } else if (!NoteFailed(status) && presentation) {
            ImageObject* picture =
                *reinterpret_cast<ImageObject**>(static_cast<uint8_t*>(presentation) + kPresentationImageAt);
            if (CheckImageObject(picture)) {
                BITMAPINFOHEADER* dib = ImageRowsToDIB(picture, IMG_BILEVEL, 0, 0, picture->height, nullptr);
                if (dib) {
                    // The handle is taken while the block is still locked, then unlocked. The
                    // caller receives the handle and has to lock it to read the DIB and free it
                    // afterwards.
                    answer = HandleOfLocked(dib);
                    GlobalUnlock(answer);
                    if (present)
                        *present = 1;
                }
            }
        }
    }
    ReleaseDC(nullptr, screen);
    return answer;
}

extern "C" uint32_t __cdecl DrawItem(uint32_t kind, void* image, void* document, uint32_t callFlags, uint32_t sx,
                                     uint32_t sy, uint32_t sw, uint32_t sh, HDC dc, int32_t dx, int32_t dy, int32_t dw,
                                     int32_t dh)
{
    return DrawItemEx(kind, image, document, callFlags, sx, sy, sw, sh, dc, dx, dy, dw, dh, nullptr);
}

extern "C" uint32_t __cdecl DrawItemEx(uint32_t kind, void* image, void* document, uint32_t callFlags, uint32_t sx,
                                       uint32_t sy, uint32_t sw, uint32_t sh, HDC dc, int32_t dx, int32_t dy,
                                       int32_t dw, int32_t dh, const DrawOptions* options)
{
    // An empty destination is a success before anything else is checked, even the item; it also
    // keeps dw out of the divisions below as a zero.
    if (dw == 0 || dh == 0)
        return 1;
    ItemInfo info = {};
    if (!GetItemInfo(kind, image, document, &info))
        return 0;
    const uint32_t W = info.width, H = info.height;
    // The region must lie wholly inside the view. The sums are also tested for wrapping around 32
    // bits, which could otherwise bring a large offset back into range. Negative destination sizes
    // are refused, so there is no mirrored drawing.
    bool bad = sx >= W || sy >= H || sw > W || sh > H || sw == 0 || sh == 0 || sx + sw < sx || sy + sh < sy ||
               sx + sw > W || sy + sh > H || dw < 0 || dh < 0;
    const DWORD dcType = bad ? 0 : GetObjectType(dc);
    bad = bad || (dcType != OBJ_DC && dcType != OBJ_MEMDC && dcType != OBJ_ENHMETADC && dcType != OBJ_METADC);
    uint32_t drawFlags = 0;
    DrawBlitFn blit = nullptr;
    void* blitData = nullptr;
    if (!bad && options) {
        // The bits field says which parts of the record count, so the longer read is checked just
        // when the blit function is announced.
        if (!IsReadableRecord(options, 12)) {
            bad = true;
        } else {
            if (options->bits & 1)
                drawFlags = options->drawFlags;
            if (options->bits & 2) {
                if (!IsReadableRecord(options, 20) || !IsEntryPointOf(options->blit))
                    bad = true;
                else {
                    blit = options->blit;
                    blitData = options->blitData;
                }
            }
        }
    }
    if (bad) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    const bool mono = IsMonochromeDevice(dc) && !(drawFlags & DRAW_MONO_AS_COLOUR);
    // Burning everything includes the type 3 notes, so the narrower flag is dropped.
    if (drawFlags & DRAW_BURN_ALL)
        drawFlags &= ~DRAW_BURN_TYPE3;
    callFlags &= ~4u;

    ImageObject* page = CheckImageObject(image);
    DocumentObject* doc = document ? CheckDocumentObject(document) : nullptr;
    if (!page || (document && !doc))
        return 0;
    uint32_t visible = 0, typeThree = 0;
    if (doc && CountVisibleNotes(doc, page, &visible, &typeThree) != 0)
        return 0;

    const bool noNotes = (callFlags & 3) == 1;
    uint32_t mode = noNotes ? BURN_NONE
                    : (drawFlags & DRAW_BURN_ALL) ? BURN_ALL_VISIBLE
                    : (drawFlags & DRAW_BURN_TYPE3) ? BURN_TYPE3_ONLY
                                                    : BURN_NONE;
    // When the chosen mode selects no notes it falls back to BURN_NONE, and the view is fetched
    // without burning.
    const uint32_t selected = mode == BURN_ALL_VISIBLE ? visible : mode == BURN_TYPE3_ONLY ? typeThree : 0;
    if (selected == 0)
        mode = BURN_NONE;
    mode |= callFlags & ~7u;

    // The resolution the burned notes are drawn for: that of the device over the scaling.
    SIZE wex = {1, 1}, vex = {1, 1};
    GetWindowExtEx(dc, &wex);
    GetViewportExtEx(dc, &vex);
    // Extents can be negative for flipped axes, and 0 would divide by zero; the sign is dropped
    // and 0 becomes 1.
    auto positive = [](LONG v) -> int64_t { return v < 0 ? -int64_t(v) : v == 0 ? 1 : v; };
    // On a 96 dpi device, 1700 source pixels drawn 850 wide give 96 x 1700 / 850 = 192. A window
    // extent of 1000 over a viewport extent of 500 then doubles it to 384.
    int64_t out = int64_t(GetDeviceCaps(dc, LOGPIXELSX)) * sw / dw;
    out = out * positive(wex.cx) / positive(vex.cx);
    // Handed to the burn through the global, which has to be reset right after the fetch, before
    // the early return, or later burns would use this device's resolution.
    g_outputResolution = uint32_t(out);
    mode |= BURN_FOR_DISPLAY;
    if (mono)
        mode |= BURN_MONO_OUTPUT;
    uint32_t mask = kImgTypeMask;
    const ItemRef ref{kind, image, document};
    ImageObject* view = GetLinkImage(ref, mode, info.linkRotation, &mask);
    g_outputResolution = 0;
    if (!view)
        return 0;
    // Rows [sy, sy + sh) of the view; the DIB read counts its first row from the bottom.
    BITMAPINFOHEADER* dib = ImageRowsToDIB(view, mask, DIB_FULL_OWN_TABLE, H - sy - sh, sh, nullptr);
    if (!dib)
        return 0;
    const BITMAPINFO* bmi = reinterpret_cast<const BITMAPINFO*>(dib);
    int drawn;
    // The DIB holds just the region's rows but the full width, so the source x is sx while the
    // source y is 0. The caller's function is passed over when DRAW_NO_BLIT_WITH_NOTES is set and
    // the page has visible notes.
    if (!blit || ((drawFlags & DRAW_NO_BLIT_WITH_NOTES) && visible))
        drawn = BlitDIB(dc, dx, dy, dw, dh, int(sx), 0, int(sw), int(sh), DibRows(dib), bmi, DIB_RGB_COLORS, SRCCOPY,
                        drawFlags);
    else
        drawn = blit(blitData, dc, dx, dy, dw, dh, int(sx), 0, int(sw), int(sh), DibRows(dib), bmi, DIB_RGB_COLORS,
                     SRCCOPY, drawFlags);
    FreeLockedDib(dib);
    if (!drawn)
        return 0;
    // The overlay pass is needed just for visible notes that the fetched view does not already
    // contain.
    if (!doc || (mode & 7) == BURN_ALL_VISIBLE || noNotes || visible == 0)
        return 1;
    if (!NoteManagerBound())
        return 0;

    KernelNoteCount notes = {};
    if (!KernelOk(KernelCountNotes(doc, page, &notes)))
        return 0;
    // The note rectangles come from the stored page, the source region from the turned view; the
    // rotation links the two.
    const OverlayTarget target{doc, page, dc, dx, dy, dw, dh, Rect32{sx, sy, sw, sh}, info.linkRotation, drawFlags, mono};
    for (uint32_t i = 0; i < notes.count; ++i) {
        NoteHeader header = {};
        if (NoteFailed(g_noteManager.ReadNDHB(doc, page, i, &header)))
            return 0;
        if (header.flags & kNoteHiddenFlag32)
            continue;
        wchar_t name[128];
        // When type 3 notes were burned they are already in the view, and drawing them again would
        // double them.
        if (!IsBurnableNote(header, name, 128) || !NoteMeetsRect(header, target.source, info.linkRotation, W, H) ||
            ((mode & 7) == BURN_TYPE3_ONLY && header.type == 3))
            continue;
        wchar_t typeName[64];
        // A failure here ends the draw with 0, unlike the filter above, which passes over a note
        // it cannot name.
        if (!NoteTypeName(header.type, typeName, 64))
            return 0;
        // Declared inside the loop so that each note is freed before the next one is read.
        NoteHolder held;
        if (NoteFailed(g_noteManager.ReadNote(doc, page, &header, &held.note)) || !held.note)
            return 0;
        NoteWord(held.note, kNoteObjectPresentAt) = 1;
        // The region and earlier notes are already on the device by now, so a return of 0 does not
        // mean that nothing was drawn.
        if (!DrawNoteOverlay(target, held.note, header, typeName))
            return 0;
    }
    return 1;
}

namespace {
// Adapts the progress callback's signature; RefreshProgressDialog ignores both numbers and just
// keeps the dialog alive.
int __cdecl RefreshProgressStep(void*, int percent) { return RefreshProgressDialog(percent, 100); }
} // namespace

// Null when no dialog is up, so the work then runs without a progress callback.
ImgProgressFn ShownDialogProgress() { return IsProgressShown() ? &RefreshProgressStep : nullptr; }

extern "C" int32_t WINAPI RefreshProgressDialog(int32_t, int32_t)
{
    static DWORD last = 0;
    // Callers may call this as often as they like: the dialog is refreshed at most once in 250 ms,
    // and calls in between return 1, which means go on. The unsigned difference survives a wrap of
    // the tick counter.
    if (IsProgressShown() && GetTickCount() - last >= 250) {
        last = GetTickCount();
        return ShowProgress(24, nullptr, nullptr, nullptr, -1) != 0 ? 1 : 0;
    }
    return 1;
}

} // namespace qiv
