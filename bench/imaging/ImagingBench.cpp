// Times the imaging loops over an A4 page at 300 dpi (2480 x 3508) and prints, for each, the
// time per page and its ratio to a memcpy of the source page measured in the same run.
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include <functional>
#include "items/Bilevel.h"
#include "items/ImgTypes.h"
#include "items/PackedDib.h"
#include "core/Memory.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "items/ImageCache.h"
#include "items/ItemRows.h"
#include "DibHeader.h"

using namespace qiv;

namespace {

constexpr int kW = 2480, kH = 3508;

double Now() {
    static LARGE_INTEGER f = [] { LARGE_INTEGER x; QueryPerformanceFrequency(&x); return x; }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(f.QuadPart);
}

// Best time of `runs` runs, in seconds.
double Best(int runs, const std::function<void()>& fn) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        fn();
        const double t = Now() - t0;
        if (t < best) best = t;
    }
    return best;
}

// A page with content: a diagonal gradient, lines of text-like strokes and noise.
void MakeGrayPage(std::vector<uint8_t>& rows, int stride) {
    rows.assign(size_t(stride) * kH, 0);
    uint32_t s = 12345;
    for (int y = 0; y < kH; ++y) {
        uint8_t* r = rows.data() + size_t(y) * stride;
        const bool textLine = (y % 60) >= 12 && (y % 60) < 42;
        for (int x = 0; x < kW; ++x) {
            s = s * 1103515245u + 12345u;
            int v = 110 + (x + y) * 145 / (kW + kH);
            if (textLine && x > 150 && x < kW - 150) {
                // strokes: glyph-like cells of 24 pixels with vertical and horizontal bars
                const int cx = x % 24, cy = (y % 60) - 12;
                const int glyph = (x / 24 * 7 + y / 60 * 3) % 5;
                if ((cx >= 3 && cx < 6) || (glyph < 3 && cy >= 13 && cy < 16 && cx < 18) ||
                    (glyph == 1 && cx >= 14 && cx < 17))
                    v = 25;
            }
            v += int((s >> 16) % 25) - 12;
            r[x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

struct MemoryPage {
    const uint8_t* gray;
    int stride;
    std::vector<uint8_t> out;
    int outStride;
    static int Read(void* ctx, int first, int count, uint8_t* rows, int stride) {
        auto* p = static_cast<MemoryPage*>(ctx);
        const uint8_t* src = p->gray + size_t(first) * p->stride;
        if (stride == p->stride)
            memcpy(rows, src, size_t(count) * stride);
        else
            for (int i = 0; i < count; ++i) memcpy(rows + size_t(i) * stride, src + size_t(i) * p->stride, kW);
        return 1;
    }
    static int Write(void* ctx, int first, int count, const uint8_t* rows, int stride) {
        auto* p = static_cast<MemoryPage*>(ctx);
        memcpy(p->out.data() + size_t(first) * p->outStride, rows, size_t(count) * stride);
        return 1;
    }
};

struct Line {
    const char* name;
    double seconds;
    double base;
    double target;
};

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    BuildLumaTables();

    // Source pages: gray 8 as a packed DIB (ramp table), RGB 24 as a packed DIB.
    const int stride8 = (kW + 3) & ~3, stride24 = (kW * 3 + 3) & ~3;
    std::vector<uint8_t> gray;
    MakeGrayPage(gray, stride8);
    std::vector<uint8_t> dib8(40 + 1024 + gray.size());
    auto* h8 = reinterpret_cast<BITMAPINFOHEADER*>(dib8.data());
    *h8 = BITMAPINFOHEADER{40, kW, kH, 1, 8, BI_RGB, 0, 11811, 11811, 256, 0};
    for (int i = 0; i < 256; ++i) memset(&dib8[40 + 4 * i], i, 3);
    memcpy(&dib8[40 + 1024], gray.data(), gray.size());

    std::vector<uint8_t> dib24(40 + size_t(stride24) * kH);
    auto* h24 = reinterpret_cast<BITMAPINFOHEADER*>(dib24.data());
    *h24 = BITMAPINFOHEADER{40, kW, kH, 1, 24, BI_RGB, 0, 11811, 11811, 0, 0};
    for (int y = 0; y < kH; ++y) {
        const uint8_t* g = gray.data() + size_t(y) * stride8;
        uint8_t* c = &dib24[40 + size_t(y) * stride24];
        for (int x = 0; x < kW; ++x) {   // a colour wash over the gray content
            c[3 * x] = uint8_t(g[x] * (x % 256) / 255);
            c[3 * x + 1] = g[x];
            c[3 * x + 2] = uint8_t(255 - (255 - g[x]) * (y % 512) / 511);
        }
    }

    // memcpy of each source page, measured here.
    std::vector<uint8_t> copy8(gray.size()), copy24(dib24.size());
    const double mem8 = Best(runs * 2, [&] { memcpy(copy8.data(), gray.data(), gray.size()); });
    const double mem24 = Best(runs * 2, [&] { memcpy(copy24.data(), dib24.data(), dib24.size()); });

    std::vector<Line> lines;
    lines.push_back({"memcpy gray 8 page", mem8, mem8, 1});
    lines.push_back({"memcpy RGB 24 page", mem24, mem24, 1});

    uint32_t check = 0;
    lines.push_back({"error diffusion, gray 8 -> bilevel", Best(runs, [&] {
                         BITMAPINFOHEADER* out = ErrorDiffuseToBilevel(h8, nullptr, nullptr);
                         if (out) check += reinterpret_cast<uint8_t*>(out)[48 + 1000];
                         ImgFreeGlobal(out);
                     }), mem8, 60});

    MemoryPage page{gray.data(), stride8, {}, ((kW + 31) / 32) * 4};
    page.out.assign(size_t(page.outStride) * kH, 0);
    BilevelRowIo io{&page, &MemoryPage::Read, &MemoryPage::Write};
    lines.push_back({"adaptive threshold, gray 8 -> bilevel", Best(runs, [&] {
                         if (!AdaptiveThresholdRows(kW, kH, 300, io, nullptr, nullptr)) check += 1000;
                     }), mem8, 100});

    std::vector<uint8_t> gray8out(gray.size());
    lines.push_back({"RGB 24 -> gray 8 (row loop)", Best(runs, [&] {
                         for (int y = 0; y < kH; ++y)
                             RgbRowToGray(&dib24[40 + size_t(y) * stride24], gray8out.data() + size_t(y) * stride8, kW);
                     }), mem24, 4});

    // Pages in the image store: gray 8, RGB 24 and the bilevel result of the diffusion.
    auto makeImage = [](uint32_t type) {
        auto* img = static_cast<ImageObject*>(AllocHeapZeroed(sizeof(ImageObject)));
        KernelInitImage(img);
        KernelCreateRaster(img, kW, kH, 300, 300, int32_t(ImgTypeRuxCode(ImgInternalType(type))));
        KernelSetTypeCode(img, uint16_t(ImgTypeRuxCode(type)));
        return img;
    };
    ImageObject* grayImg = makeImage(IMG_GRAY8);
    ImageObject* grayBack = makeImage(IMG_GRAY8);
    ImageObject* rgbImg = makeImage(IMG_RGB24);
    ImageObject* bilevelImg = makeImage(IMG_BILEVEL);
    {
        const RasterRect all{0, 0, kW, kH};
        RasterWriteRows(grayImg, &all, -1, 0, KT_GRAY8, gray.data());
        RasterWriteRows(rgbImg, &all, -1, 0, KT_RGB24, dib24.data() + 40);
        BITMAPINFOHEADER* b = ErrorDiffuseToBilevel(h8, nullptr, nullptr);
        WriteDIBToImage(bilevelImg, 0, b, nullptr, nullptr);
        ImgFreeGlobal(b);
    }
    const size_t stride1 = ((kW + 31) / 32) * 4;
    std::vector<uint8_t> bilevelSrc(stride1 * kH), bilevelCopy(stride1 * kH);
    const double mem1 = Best(runs * 2, [&] { memcpy(bilevelCopy.data(), bilevelSrc.data(), bilevelSrc.size()); });

    BITMAPINFOHEADER* pageDib = nullptr;
    lines.push_back({"gray 8 image -> packed DIB", Best(runs, [&] {
                         if (pageDib) FreeGlobal(pageDib);
                         pageDib = ImageRowsToDIB(grayImg, IMG_GRAY8, 0, 0, kH, nullptr, nullptr);
                     }), mem8, 3});
    // The same rows into the DIB made by the last run, and a memcpy of the page into a new block
    // of the same kind: the gap between the two lines above is the first touch of a new block.
    lines.push_back({"  gray 8 image rows into a DIB made before", Best(runs, [&] {
                         if (!ReadRowsFromImageQuiet(DibBits(pageDib), uint32_t(DibRowStride(pageDib)), grayImg, IMG_GRAY8,
                                                     pageDib, ROWS_BOTTOM_UP, 0, kH))
                             check += 1000;
                     }), mem8, 0});
    lines.push_back({"  memcpy of the page into a new global block", Best(runs, [&] {
                         void* b = AllocGlobal(uint32_t(gray.size()));
                         if (b) memcpy(b, gray.data(), gray.size());
                         FreeGlobal(b);
                     }), mem8, 0});
    lines.push_back({"packed DIB -> gray 8 image", Best(runs, [&] {
                         if (!WriteDIBToImage(grayBack, 0, pageDib, nullptr, nullptr)) check += 1000;
                     }), mem8, 3});
    if (pageDib) FreeGlobal(pageDib);
    lines.push_back({"RGB 24 image -> gray 8 DIB (raster library)", Best(runs, [&] {
                         BITMAPINFOHEADER* d = ImageRowsToDIB(rgbImg, IMG_GRAY8, 0, 0, kH, nullptr, nullptr);
                         if (!d) check += 1000;
                         FreeGlobal(d);
                     }), mem24, 4});
    lines.push_back({"90-degree rotation, gray 8 image", Best(runs, [&] {
                         if (!RotateImage(grayBack, 90, 0)) check += 1000;
                     }), mem8, 8});
    std::vector<uint8_t> band(stride1 * 100);
    lines.push_back({"bilevel band reads, 100 rows each", Best(runs, [&] {
                         for (int first = 0; first < kH; first += 100) {
                             const int n = kH - first < 100 ? kH - first : 100;
                             if (!ReadRowsFromImageQuiet(band.data(), uint32_t(stride1), bilevelImg, IMG_BILEVEL, nullptr,
                                                         ROWS_FIXED_TABLE, uint32_t(first), uint32_t(n)))
                                 check += 1000;
                         }
                     }), mem1, 4});
    lines.push_back({"memcpy bilevel page", mem1, mem1, 1});

    // The link service: a link reads the page as bilevel rows in bands of 100 through its cache.
    // The bilevel page is read as it is; the gray page is diffused once by the first band (the
    // cache is emptied before each run) and the other bands come from the cached view.
    LinkRecord* link = AllocLinkRecord(L"BENCH.G32");
    link->id = NextLinkId();
    link->nesting = 1;
    InsertLinkRecordFirst(link);
    Context().currentRecord = link;
    Context().currentLinkId = link->id;
    const uint32_t rowStride = uint32_t((kW + 7) / 8);
    std::vector<uint8_t> rowBand(size_t(rowStride) * 100);
    auto bandPass = [&](ImageObject* img) {
        FreeLinkImageCache(link);
        for (int first = 0; first < kH; first += 100) {
            const int n = kH - first < 100 ? kH - first : 100;
            if (!ReadItemRows(0, img, nullptr, uint32_t(first), uint32_t(n), rowStride, rowBand.data(),
                              uint32_t(rowBand.size()), 1))
                check += 1000;
        }
    };
    lines.push_back({"ReadItemRows bands of 100, bilevel page", Best(runs, [&] { bandPass(bilevelImg); }), mem1, 4});
    lines.push_back({"ReadItemRows bands of 100, gray 8 page", Best(runs, [&] { bandPass(grayImg); }), mem8, 0});
    FreeLinkImageCache(link);

    printf("A4 page at 300 dpi: %d x %d pixels, best of %d runs\n\n", kW, kH, runs);
    printf("%-44s %10s %10s %8s\n", "operation", "ms/page", "x memcpy", "target");
    for (const Line& l : lines) {
        char target[16] = "";
        if (l.target > 1) snprintf(target, sizeof target, "%.0f x", l.target);
        printf("%-44s %10.2f %10.1f %8s\n", l.name, l.seconds * 1000, l.seconds / l.base, target);
    }
    printf("\n(check %u)\n", check);
    return 0;
}
