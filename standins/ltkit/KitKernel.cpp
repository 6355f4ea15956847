// ltkrn14n.dll (and ltkrn12n.dll): toolkit bitmaps over packed DIBs, and their resampling. L_SizeBitmap with
// KITSIZE_RESAMPLE averages the source area each new pixel covers (exact integer weights, rounded
// half up) for gray and 24-bit pages; bilevel and palette pages, and KITSIZE_NORMAL, take the
// source pixel under each new pixel's centre. The status callback hears the progress by rows.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <vector>
#include "KitShared.h"

using namespace kitstandin;

namespace {

KitStatusCallback g_status = nullptr;
void* g_statusData = nullptr;
// L_ChangeFromDIB raises this; L_ChangeToDIB and L_FreeBitmap lower it. L_SizeBitmap leaves it
// alone because it swaps one held DIB for another.
LONG g_heldDibs = 0;

// DIBs the toolkit is done with are kept (the latest 64, at most 64 MB) until a test asks whether
// anyone else freed one of them: a caller must never free a DIB the toolkit took over.
std::vector<HGLOBAL> g_retired;
// Sum of GlobalSize over g_retired. It is lowered before a handle is freed, since the size can't
// be read afterwards.
SIZE_T g_retiredBytes = 0;
// Takes ownership of h, so callers must have unlocked it and must drop their own reference.
void Retire(HGLOBAL h)
{
    g_retired.push_back(h);
    g_retiredBytes += GlobalSize(h);
    // The oldest go first. The size() > 1 test keeps the newest DIB even when it alone is over 64
    // MB, so a 100 MB page stays until the next one is retired.
    while (g_retired.size() > 64 || (g_retiredBytes > (64u << 20) && g_retired.size() > 1)) {
        g_retiredBytes -= GlobalSize(g_retired.front());
        GlobalFree(g_retired.front());
        g_retired.erase(g_retired.begin());
    }
}

bool SizeOk(const KitBitmap* b, uint32_t structSize)
{
    return b && structSize == kKitBitmapSize && !IsBadWritePtr(const_cast<KitBitmap*>(b), kKitBitmapSize);
}

const uint8_t* Rows(const BITMAPINFOHEADER* h)
{
    // A zero biClrUsed means a full table: an 8-bit DIB then has its rows 40 + 4 * 256 = 1064
    // bytes in.
    const uint32_t n = h->biBitCount <= 8 ? (h->biClrUsed ? h->biClrUsed : TableEntries(h->biBitCount)) : 0;
    return reinterpret_cast<const uint8_t*>(h) + h->biSize + 4 * n;
}

// Channel values of one DIB row: 1 per pixel (indices, 4-bit values unpacked), 3 for 24 bits.
void Unpack(const uint8_t* row, uint32_t width, uint32_t bits, uint8_t* out)
{
    for (uint32_t x = 0; x < width; ++x) {
        switch (bits) {
        // Bit 7 is the leftmost pixel, so x = 10 reads bit 5 of byte 1.
        case 1: out[x] = (row[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: out[x] = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4; break;
        case 8: out[x] = row[x]; break;
        default: memcpy(out + 3 * x, row + 3 * x, 3); break;
        }
    }
}

// The reverse of Unpack. The 1-bit and 4-bit cases only OR bits in, so the row must be zero
// beforehand; L_SizeBitmap relies on NewDib's zero-filled memory for that.
void Pack(const uint8_t* in, uint32_t width, uint32_t bits, uint8_t* row)
{
    for (uint32_t x = 0; x < width; ++x) {
        switch (bits) {
        case 1: if (in[x]) row[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
        case 4: row[x / 2] |= uint8_t((in[x] & 15) << ((x & 1) ? 0 : 4)); break;
        case 8: row[x] = in[x]; break;
        default: memcpy(row + 3 * x, in + 3 * x, 3); break;
        }
    }
}

// weights[i] belongs to source pixel first + i.
struct Span {
    uint32_t first;
    std::vector<uint32_t> weights;
};

// The source pixels (and their weights, summing to `from`) that new pixel k covers.
std::vector<Span> Spans(uint32_t from, uint32_t to)
{
    // Positions are scaled by `to`, which puts both grids on integers: source pixel i covers i*to
    // to (i+1)*to, new pixel k covers k*from to (k+1)*from. Going from 5 to 2, pixel 0 covers 0 to
    // 5 and gets weights 2, 2, 1 from source 0; pixel 1 covers 5 to 10 and gets 1, 2, 2 from
    // source 2.
    std::vector<Span> spans(to);
    for (uint32_t k = 0; k < to; ++k) {
        const uint64_t lo = uint64_t(k) * from, hi = uint64_t(k + 1) * from;
        Span& s = spans[k];
        s.first = uint32_t(lo / to);
        // hi is at most to * from, so i stays below `from` and no weight points past the last
        // source pixel.
        for (uint64_t i = s.first; i * to < hi; ++i) {
            const uint64_t a = i * to > lo ? i * to : lo;
            const uint64_t b = (i + 1) * to < hi ? (i + 1) * to : hi;
            s.weights.push_back(uint32_t(b - a));
        }
    }
    return spans;
}

// Answers the status callback's answer when it is not 1.
int32_t Report(int32_t percent)
{
    if (!g_status)
        return KIT_SUCCESS;
    return g_status(percent, g_statusData);
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // Answering FALSE on process attach makes LoadLibrary fail, which is how a test simulates an
    // absent kernel module.
    if (reason == DLL_PROCESS_ATTACH && ModuleMissing(1))
        return FALSE;
    return TRUE;
}

// Tests: the number of DIBs held by bitmaps, after adding delta (the file module's loads).
int32_t WINAPI KitStandinHeldDibs(int32_t delta) { return InterlockedExchangeAdd(&g_heldDibs, delta) + delta; }

// Tests: how many DIBs the toolkit took over and was done with were freed by someone else; the
// others are freed now.
int32_t WINAPI KitStandinForeignFrees(void)
{
    // A handle that is no longer valid was freed outside Retire. DIBs that Retire already pushed
    // out of the list are not examined, and a second call in a row answers 0.
    int32_t foreign = 0;
    for (HGLOBAL h : g_retired) {
        if (GlobalFlags(h) == GMEM_INVALID_HANDLE)
            ++foreign;
        else
            GlobalFree(h);
    }
    g_retired.clear();
    g_retiredBytes = 0;
    return foreign;
}

// Sets up a record without pixels; L_ChangeFromDIB supplies them. Bad arguments are refused before
// FailThisCall, so they don't use up a counted call.
int32_t WINAPI L_InitBitmap(KitBitmap* b, uint32_t structSize, int32_t width, int32_t height, int32_t bits)
{
    if (!SizeOk(b, structSize) || width < 0 || height < 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return KIT_ERROR_BAD_ARGUMENT;
    int32_t answer;
    if (FailThisCall(&answer))
        return answer;
    // The DIB handle is wiped too, so a record still holding one must first go through
    // L_FreeBitmap or L_ChangeToDIB.
    memset(b, 0, kKitBitmapSize);
    b->size = kKitBitmapSize;
    b->width = width;
    b->height = height;
    b->bitsPerPixel = bits;
    b->bytesPerLine = int32_t(Stride(uint32_t(width), uint32_t(bits)));
    b->flags = KITBMP_INITIALISED;
    return KIT_SUCCESS;
}

// The bitmap owns the DIB only after KIT_SUCCESS; on any error the caller still does. The record
// must be initialised and hold no DIB yet.
int32_t WINAPI L_ChangeFromDIB(KitBitmap* b, uint32_t structSize, HGLOBAL dib)
{
    if (!SizeOk(b, structSize) || !(b->flags & KITBMP_INITIALISED) || (b->flags & KITBMP_ALLOCATED) || !dib)
        return KIT_ERROR_BAD_ARGUMENT;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    if (!h)
        return KIT_ERROR_BAD_ARGUMENT;
    // A positive height means bottom-up rows, which L_SizeBitmap's row arithmetic assumes. The
    // 40-byte header matches the fixed table offset used there and in DescribeBitmap.
    const bool ok = h->biSize == 40 && h->biWidth > 0 && h->biHeight > 0 && h->biCompression == BI_RGB &&
                    (h->biBitCount == 1 || h->biBitCount == 4 || h->biBitCount == 8 || h->biBitCount == 24);
    GlobalUnlock(dib);
    if (!ok)
        return KIT_ERROR_BAD_ARGUMENT;
    int32_t answer;
    if (FailThisCall(&answer))
        return answer;
    // Size and depth now come from the DIB and replace what L_InitBitmap was told; the two are not
    // compared.
    DescribeBitmap(b, dib);
    InterlockedIncrement(&g_heldDibs);
    return KIT_SUCCESS;
}

// Ownership goes back to the caller. The DIB isn't retired, so freeing it does not count as a
// foreign free, and the record stays initialised and can take another DIB.
HGLOBAL WINAPI L_ChangeToDIB(KitBitmap* b)
{
    if (!b || IsBadWritePtr(b, kKitBitmapSize) || !(b->flags & KITBMP_ALLOCATED))
        return nullptr;
    HGLOBAL dib = b->dib;
    b->dib = nullptr;
    b->flags &= ~uint32_t(KITBMP_ALLOCATED);
    InterlockedDecrement(&g_heldDibs);
    return dib;
}

// The DIB is retired rather than freed, so a caller that wrongly frees it too can be detected.
// Calling this again finds no DIB and still succeeds.
int32_t WINAPI L_FreeBitmap(KitBitmap* b)
{
    if (!b || IsBadWritePtr(b, kKitBitmapSize))
        return KIT_ERROR_BAD_ARGUMENT;
    if ((b->flags & KITBMP_ALLOCATED) && b->dib) {
        Retire(b->dib);
        InterlockedDecrement(&g_heldDibs);
    }
    b->dib = nullptr;
    b->flags &= ~uint32_t(KITBMP_ALLOCATED);
    return KIT_SUCCESS;
}

int32_t WINAPI L_SetStatusCallBack(KitStatusCallback callback, void* userData, KitStatusCallback* previous,
                                   void** previousData)
{
    // The old pair is handed out before it is overwritten so that the caller can restore it later.
    // The setting is shared by all bitmaps, and a null callback turns reporting off.
    if (previous)
        *previous = g_status;
    if (previousData)
        *previousData = g_statusData;
    g_status = callback;
    g_statusData = userData;
    return KIT_SUCCESS;
}

// Builds the new image in a second DIB and swaps it in only after the last row and the final
// report. An error or a callback that stops the work leaves the bitmap with its old pixels and
// size.
int32_t WINAPI L_SizeBitmap(KitBitmap* b, int32_t width, int32_t height, int32_t flags)
{
    if (!b || IsBadWritePtr(b, kKitBitmapSize) || !(b->flags & KITBMP_ALLOCATED) || width < 1 || height < 1 ||
        width > 65535 || height > 65535)
        return KIT_ERROR_BAD_ARGUMENT;
    // Recorded ahead of the simulated failures, so a test can see what was requested even when the
    // call fails.
    RecordDword(L"SizeWidth", DWORD(width));
    RecordDword(L"SizeHeight", DWORD(height));
    RecordDword(L"SizeFlags", DWORD(flags));
    // Raises a real access violation by writing through null. Nothing is locked or allocated yet,
    // so the exception leaves nothing behind.
    if (TakeRaise()) {
        volatile int* p = nullptr;
        *p = 1;
    }
    int32_t answer;
    if (FailThisCall(&answer))
        return answer;
    const auto* src = static_cast<const BITMAPINFOHEADER*>(GlobalLock(b->dib));
    const uint32_t sw = uint32_t(src->biWidth), sh = uint32_t(src->biHeight), bits = src->biBitCount;
    const uint32_t dw = uint32_t(width), dh = uint32_t(height);
    const uint32_t tableEntries = TableEntries(bits);
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(src) + 40);
    // NewDib copies a full table, so a short one is padded with black first; passing it directly
    // would read into the pixel rows. With 8 bits and 16 colours used, entries 16 to 255 are
    // black.
    std::vector<RGBQUAD> fullTable(tableEntries);
    const uint32_t used = src->biClrUsed ? src->biClrUsed : tableEntries;
    for (uint32_t i = 0; i < tableEntries && i < used; ++i)
        fullTable[i] = table[i];
    HGLOBAL out = NewDib(dw, dh, bits, tableEntries ? fullTable.data() : nullptr, b->xResolution, b->yResolution);
    if (!out) {
        GlobalUnlock(b->dib);
        return KIT_ERROR_NO_MEMORY;
    }
    auto* dst = static_cast<BITMAPINFOHEADER*>(GlobalLock(out));
    // Averaging indices makes sense only where the index is proportional to brightness. In another
    // palette the mean of two indices could be an unrelated colour.
    const bool average = flags == KITSIZE_RESAMPLE && (bits == 24 || IsGrayTable(src));
    const uint32_t channels = bits == 24 ? 3 : 1;
    const uint32_t sStride = Stride(sw, bits), dStride = Stride(dw, bits);
    const uint8_t* sRows = Rows(src);
    uint8_t* dRows = const_cast<uint8_t*>(Rows(dst));
    std::vector<uint8_t> line(size_t(sw) * channels), outLine(size_t(dw) * channels);
    std::vector<Span> xs, ys;
    std::vector<uint64_t> acc;
    if (average) {
        xs = Spans(sw, dw);
        ys = Spans(sh, dh);
        acc.resize(size_t(dw) * channels);
    }
    // Column weights sum to sw and row weights to sh, so each accumulated channel is divided by
    // their product and can't exceed 255.
    const uint64_t area = uint64_t(sw) * sh;
    int32_t result = KIT_SUCCESS;
    // About ten reports per image, or one per row below 20 rows. 25 rows give a step of 2.
    const uint32_t every = dh / 10 ? dh / 10 : 1;
    // Rows counted from the image's top (the DIB's last row).
    auto srcRow = [&](uint32_t y) { return sRows + size_t(sh - 1 - y) * sStride; };
    for (uint32_t y = 0; y < dh; ++y) {
        if (y % every == 0 && (result = Report(int32_t(uint64_t(y) * 100 / dh))) != KIT_SUCCESS)
            break;
        if (average) {
            std::fill(acc.begin(), acc.end(), 0);
            const Span& sy = ys[y];
            // Each source row is reduced horizontally first, then its sums are added with the
            // row's weight.
            for (size_t j = 0; j < sy.weights.size(); ++j) {
                Unpack(srcRow(sy.first + uint32_t(j)), sw, bits, line.data());
                for (uint32_t x = 0; x < dw; ++x) {
                    const Span& sx = xs[x];
                    for (uint32_t c = 0; c < channels; ++c) {
                        uint64_t sum = 0;
                        for (size_t i = 0; i < sx.weights.size(); ++i)
                            sum += uint64_t(sx.weights[i]) * line[(sx.first + i) * channels + c];
                        acc[size_t(x) * channels + c] += sum * sy.weights[j];
                    }
                }
            }
            // Adding half the area rounds half up: gray 10 and 21 merged into one pixel give (31 +
            // 1) / 2 = 16.
            for (size_t k = 0; k < acc.size(); ++k)
                outLine[k] = uint8_t((acc[k] + area / 2) / area);
        } else {
            // The centre y + 1/2 is doubled to stay in integers. Shrinking 4 rows to 2 takes rows
            // 1 and 3, and the result always stays below sh.
            const uint32_t sy = uint32_t((uint64_t(2 * y + 1) * sh) / (2ull * dh));
            Unpack(srcRow(sy), sw, bits, line.data());
            for (uint32_t x = 0; x < dw; ++x) {
                const uint32_t sx = uint32_t((uint64_t(2 * x + 1) * sw) / (2ull * dw));
                memcpy(&outLine[size_t(x) * channels], &line[size_t(sx) * channels], channels);
            }
        }
        Pack(outLine.data(), dw, bits, dRows + size_t(dh - 1 - y) * dStride);
    }
    // The callback can still cancel at 100 percent, because the swap has not happened yet.
    if (result == KIT_SUCCESS)
        result = Report(100);
    GlobalUnlock(out);
    GlobalUnlock(b->dib);
    if (result != KIT_SUCCESS) {
        // The bitmap never owned this DIB, so it is freed outright and not retired.
        GlobalFree(out);
        return result;
    }
    // Must come before DescribeBitmap, which overwrites b->dib.
    Retire(b->dib);
    DescribeBitmap(b, out);
    return KIT_SUCCESS;
}

// Bound by the library and never called: not supported here.
int32_t WINAPI L_AccessBitmap(KitBitmap*) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_ColorResBitmap(KitBitmap*, KitBitmap*, uint32_t, int32_t, uint32_t) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_CreateBitmap(KitBitmap*, uint32_t, int32_t, int32_t, int32_t) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_ReleaseBitmap(KitBitmap*) { return KIT_ERROR_NOT_SUPPORTED; }
int32_t WINAPI L_ResizeBitmap(KitBitmap*, KitBitmap*, uint32_t) { return KIT_ERROR_NOT_SUPPORTED; }

} // extern "C"
