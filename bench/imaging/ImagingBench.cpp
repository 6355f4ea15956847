// Times the imaging loops and page paths over an A4 page at 300 dpi (2480 x 3508) and prints,
// for each, the time per page and its ratio to a baseline measured in the same run: a memcpy of
// the page, a plain reference loop of the same work, or the parts a page path cannot do without.
// Rows whose time is the raster library's (a stand-in here) have a section of their own and no
// target. The last lines say, for every target, whether it was met.
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include <algorithm>
#include <functional>
#include <string>
#include "items/Bilevel.h"
#include "items/ImgTypes.h"
#include "items/PackedDib.h"
#include "core/Memory.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "items/ImageCache.h"
#include "items/ItemRows.h"
#include "DibHeader.h"
#include "formats/HtmlPage.h"
#include "ReferenceLoops.h"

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

// Best times of two operations run in turn, so that a busy spell of the machine falls on both
// and their ratio holds.
std::pair<double, double> BestOfBoth(int runs, const std::function<void()>& a, const std::function<void()>& b) {
    double bestA = 1e30, bestB = 1e30;
    for (int i = 0; i < runs; ++i) {
        bestA = std::min(bestA, Best(1, a));
        bestB = std::min(bestB, Best(1, b));
    }
    return {bestA, bestB};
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

// One measured row: its time and, for a row with a target, the time it is held against.
struct Line {
    std::string name;
    double seconds;
    double base;            // 0: no ratio printed
    std::string baseName;   // what the ratio is taken to
    double target;          // the ratio the row must stay within; 0: no target
};

struct Section {
    const char* title;
    std::vector<Line> lines;
};

void PrintSection(const Section& s) {
    printf("\n%s\n", s.title);
    printf("  %-50s %9s %8s  %s\n", "operation", "ms/page", "ratio", "to");
    for (const Line& l : s.lines) {
        if (l.base > 0)
            printf("  %-50s %9.2f %8.2f  %s\n", l.name.c_str(), l.seconds * 1000, l.seconds / l.base, l.baseName.c_str());
        else
            printf("  %-50s %9.2f\n", l.name.c_str(), l.seconds * 1000);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 5;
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

    Section loops{"The library's loops", {}};
    Section paths{"Page paths of a link", {}};
    Section standin{"The raster library's share (a stand-in here: no targets, not to be tuned)", {}};
    Section html{"HTML page of a native document", {}};
    uint32_t check = 0;

    // Baselines: memcpy of each source page, and of the gray page into a new global block.
    std::vector<uint8_t> copy8(gray.size()), copy24(dib24.size());
    const double mem8 = Best(runs * 2, [&] { memcpy(copy8.data(), gray.data(), gray.size()); });
    const double mem24 = Best(runs * 2, [&] { memcpy(copy24.data(), dib24.data(), dib24.size()); });
    const double memNew = Best(runs, [&] {
        void* b = AllocGlobal(uint32_t(gray.size()));
        if (b) memcpy(b, gray.data(), gray.size());
        FreeGlobal(b);
    });
    const size_t stride1 = ((kW + 31) / 32) * 4;
    std::vector<uint8_t> bilevelSrc(stride1 * kH), bilevelCopy(stride1 * kH);
    // The bilevel page and its band pass take tenths of a millisecond: they get more runs, so that
    // their best times are not a busy spell of the machine.
    const int shortRuns = runs * 20;
    const double mem1 = Best(shortRuns, [&] { memcpy(bilevelCopy.data(), bilevelSrc.data(), bilevelSrc.size()); });
    loops.lines.push_back({"memcpy gray 8 page", mem8, 0, "", 0});
    loops.lines.push_back({"memcpy RGB 24 page", mem24, 0, "", 0});
    loops.lines.push_back({"memcpy bilevel page", mem1, 0, "", 0});
    loops.lines.push_back({"memcpy of the gray page into a new global block", memNew, 0, "", 0});

    // Error diffusion, and the textbook loop of it over the same gray rows.
    std::vector<uint8_t> refOut(stride1 * kH);
    const auto diffusionPair = BestOfBoth(
        runs * 2,
        [&] {
            bench::ReferenceDiffusion(gray.data(), kW, kH, stride8, refOut.data(), int(stride1));
            check += refOut[1000];
        },
        [&] {
            BITMAPINFOHEADER* out = ErrorDiffuseToBilevel(h8, nullptr, nullptr);
            if (out) check += reinterpret_cast<uint8_t*>(out)[48 + 1000];
            ImgFreeGlobal(out);
        });
    const double reference = diffusionPair.first, diffusion8 = diffusionPair.second;
    const double diffusion24 = Best(runs, [&] {
        BITMAPINFOHEADER* out = ErrorDiffuseToBilevel(h24, nullptr, nullptr);
        if (out) check += reinterpret_cast<uint8_t*>(out)[48 + 1000];
        ImgFreeGlobal(out);
    });
    // A digest of both diffused pages, so that a change of any output bit shows in the last line.
    uint32_t digest = 2166136261u;
    for (const BITMAPINFOHEADER* h : {static_cast<const BITMAPINFOHEADER*>(h8), static_cast<const BITMAPINFOHEADER*>(h24)}) {
        BITMAPINFOHEADER* out = ErrorDiffuseToBilevel(h, nullptr, nullptr);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(out);
        for (size_t i = 0; out && i < 48 + stride1 * kH; ++i) digest = (digest ^ p[i]) * 16777619u;
        ImgFreeGlobal(out);
    }
    loops.lines.push_back({"reference diffusion (textbook loop)", reference, 0, "", 0});
    loops.lines.push_back({"error diffusion, gray 8 -> bilevel", diffusion8, reference, "reference diffusion", 0.5});
    loops.lines.push_back({"error diffusion, RGB 24 -> bilevel", diffusion24, reference, "reference diffusion", 0});

    MemoryPage page{gray.data(), stride8, {}, int(stride1)};
    page.out.assign(stride1 * kH, 0);
    BilevelRowIo io{&page, &MemoryPage::Read, &MemoryPage::Write};
    loops.lines.push_back({"adaptive threshold, gray 8 -> bilevel", Best(runs, [&] {
                               if (!AdaptiveThresholdRows(kW, kH, 300, io, nullptr, nullptr)) check += 1000;
                           }), mem8, "memcpy gray 8 page", 100});

    std::vector<uint8_t> gray8out(gray.size());
    loops.lines.push_back({"RGB 24 -> gray 8 (row loop)", Best(runs, [&] {
                               for (int y = 0; y < kH; ++y)
                                   RgbRowToGray(&dib24[40 + size_t(y) * stride24], gray8out.data() + size_t(y) * stride8, kW);
                           }), mem24, "memcpy RGB 24 page", 4});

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
    ImageObject* bilevelBack = makeImage(IMG_BILEVEL);
    BITMAPINFOHEADER* bilevelDib = ErrorDiffuseToBilevel(h8, nullptr, nullptr);
    {
        const RasterRect all{0, 0, kW, kH};
        RasterWriteRows(grayImg, &all, -1, 0, KT_GRAY8, gray.data());
        RasterWriteRows(rgbImg, &all, -1, 0, KT_RGB24, dib24.data() + 40);
        WriteDIBToImage(bilevelImg, 0, bilevelDib, nullptr, nullptr);
    }

    // The raster library's own work, as the page paths below call it.
    std::vector<uint8_t> grayRows(gray.size()), rgbAsGray(gray.size());
    const double grayRead = Best(runs, [&] {
        if (!ReadRowsFromImageQuiet(grayRows.data(), uint32_t(stride8), grayImg, IMG_GRAY8, nullptr, 0, 0, kH))
            check += 1000;
    });
    const double rgbGrayRead = Best(runs, [&] {
        if (!ReadRowsFromImageQuiet(rgbAsGray.data(), uint32_t(stride8), rgbImg, IMG_GRAY8, nullptr, 0, 0, kH))
            check += 1000;
    });
    standin.lines.push_back({"gray 8 image read as gray rows", grayRead, mem8, "memcpy gray 8 page", 0});
    standin.lines.push_back({"RGB 24 image read as gray rows", rgbGrayRead, mem24, "memcpy RGB 24 page", 0});
    const double bilevelWrite = Best(shortRuns, [&] {
        if (!WriteDIBToImage(bilevelBack, 0, bilevelDib, nullptr, nullptr)) check += 1000;
    });
    standin.lines.push_back({"bilevel DIB written into a bilevel image", bilevelWrite, mem1, "memcpy bilevel page", 0});
    standin.lines.push_back({"RGB 24 image -> gray 8 DIB", Best(runs, [&] {
                                 BITMAPINFOHEADER* d = ImageRowsToDIB(rgbImg, IMG_GRAY8, 0, 0, kH, nullptr, nullptr);
                                 if (!d) check += 1000;
                                 FreeGlobal(d);
                             }), mem24, "memcpy RGB 24 page", 0});

    BITMAPINFOHEADER* pageDib = nullptr;
    loops.lines.push_back({"gray 8 image -> packed DIB", Best(runs, [&] {
                               if (pageDib) FreeGlobal(pageDib);
                               pageDib = ImageRowsToDIB(grayImg, IMG_GRAY8, 0, 0, kH, nullptr, nullptr);
                           }), memNew, "memcpy into a new global block", 1.5});
    loops.lines.push_back({"  gray 8 image rows into a DIB made before", Best(runs, [&] {
                               if (!ReadRowsFromImageQuiet(DibBits(pageDib), uint32_t(DibRowStride(pageDib)), grayImg,
                                                           IMG_GRAY8, pageDib, ROWS_BOTTOM_UP, 0, kH))
                                   check += 1000;
                           }), mem8, "memcpy gray 8 page", 0});
    loops.lines.push_back({"packed DIB -> gray 8 image", Best(runs, [&] {
                               if (!WriteDIBToImage(grayBack, 0, pageDib, nullptr, nullptr)) check += 1000;
                           }), mem8, "memcpy gray 8 page", 3});
    if (pageDib) FreeGlobal(pageDib);
    standin.lines.push_back({"90-degree rotation, gray 8 image", Best(runs, [&] {
                                 if (!RotateImage(grayBack, 90, 0)) check += 1000;
                             }), mem8, "memcpy gray 8 page", 0});
    std::vector<uint8_t> band(stride1 * 100);
    loops.lines.push_back({"bilevel band reads, 100 rows each", Best(shortRuns, [&] {
                               for (int first = 0; first < kH; first += 100) {
                                   const int n = kH - first < 100 ? kH - first : 100;
                                   if (!ReadRowsFromImageQuiet(band.data(), uint32_t(stride1), bilevelImg, IMG_BILEVEL,
                                                               nullptr, ROWS_FIXED_TABLE, uint32_t(first), uint32_t(n)))
                                       check += 1000;
                               }
                           }), mem1, "memcpy bilevel page", 4});
    // The raster library's own reads of those bands, at its own row stride.
    const double rasterBands = Best(shortRuns, [&] {
        static const KernelRgbQuad whiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        for (int first = 0; first < kH; first += 100) {
            const RasterRect r{0, first, kW, first + (kH - first < 100 ? kH - first : 100)};
            if (RasterReadRowsPalette(bilevelImg, &r, -1, 0, KT_BILEVEL, whiteFirst, 2, band.data()) != 0) check += 1000;
        }
    });
    standin.lines.push_back({"bilevel image read in bands of 100 rows", rasterBands, mem1, "memcpy bilevel page", 0});

    // The link service: a link reads the page as bilevel rows in bands of 100 through its cache.
    // The bilevel page is read as it is; a gray or colour page is diffused once by the first band
    // (the cache is emptied before each run) and the other bands come from the cached view. Such
    // a pass cannot cost less than the diffusion and one read of the page as gray rows.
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
    paths.lines.push_back({"ReadItemRows bands of 100, bilevel page", Best(shortRuns, [&] { bandPass(bilevelImg); }), mem1,
                           "memcpy bilevel page", 4});
    paths.lines.push_back({"ReadItemRows bands of 100, gray 8 page", Best(runs, [&] { bandPass(grayImg); }),
                           diffusion8 + grayRead, "gray diffusion + gray read", 1.3});
    paths.lines.push_back({"ReadItemRows bands of 100, RGB 24 page", Best(runs, [&] { bandPass(rgbImg); }),
                           diffusion8 + rgbGrayRead, "gray diffusion + RGB read as gray", 1.3});
    FreeLinkImageCache(link);
    FreeGlobal(bilevelDib);
    // What of a diffused pass is the raster library's: one read of the page as gray rows and one
    // write of the bilevel page into the view. The rest is the library's own.
    for (size_t i = 1; i <= 2; ++i) {
        const Line pass = paths.lines[i];
        const double library = pass.seconds - (i == 1 ? grayRead : rgbGrayRead) - bilevelWrite;
        paths.lines.push_back({"  " + pass.name.substr(pass.name.rfind(',') + 2) + ": the library's own share", library,
                               diffusion8, "gray diffusion", 0});
    }
    // Of the bilevel pass, what is not the raster library's reads of its bands: the argument
    // checks of the 36 calls and the rows moved from the raster's stride to the link's.
    paths.lines.push_back({"  bilevel page: the library's own share", paths.lines[0].seconds - rasterBands, mem1,
                           "memcpy bilevel page", 0});

    // The HTML page: a native document of an A4 page (about 9 MB) as base64 text and back, in
    // memory; the file I/O of writing and reading such a page is measured apart.
    std::vector<uint8_t> native(dib8.size() + 512);
    memcpy(native.data() + 512, dib8.data(), dib8.size());
    for (size_t i = 0; i < 512; ++i) native[i] = uint8_t(i * 7);
    // The reference loops get output blocks of the same size from the same allocator, per call.
    char* text = nullptr;
    const auto encodePair = BestOfBoth(
        runs,
        [&] {
            char* t = static_cast<char*>(malloc(Base64TextBufferBytes(uint32_t(native.size()))));
            if (t) check += uint32_t(bench::ReferenceBase64Encode(native.data(), native.size(), t));
            free(t);
        },
        [&] {
            free(text);
            text = nullptr;
            if (EncodeBase64(native.data(), uint32_t(native.size()), &text) != 0) check += 1000;
        });
    const double refEncode = encodePair.first, encode = encodePair.second;
    const size_t textLength = text ? strlen(text) : 0;
    DecodedBytes decoded{0, nullptr};
    const auto decodePair = BestOfBoth(
        runs,
        [&] {
            uint8_t* b = static_cast<uint8_t*>(malloc(2 * textLength + 1));
            if (b) check += uint32_t(bench::ReferenceBase64Decode(text, textLength, b));
            free(b);
        },
        [&] {
            free(decoded.bytes);
            decoded = DecodedBytes{0, nullptr};
            if (DecodeBase64(text, &decoded) != S_OK) check += 1000;
        });
    const double refDecode = decodePair.first, decode = decodePair.second;
    if (decoded.length != native.size() || memcmp(decoded.bytes, native.data(), native.size()) != 0) {
        printf("base64 round trip differs\n");
        check += 100000;
    }
    free(decoded.bytes);
    html.lines.push_back({"reference base64 encoder (table loop)", refEncode, 0, "", 0});
    html.lines.push_back({"reference base64 decoder (table loop)", refDecode, 0, "", 0});
    html.lines.push_back({"EncodeBase64, 9 MB native document", encode, refEncode, "reference encoder", 1.0});
    html.lines.push_back({"DecodeBase64 of its text", decode, refDecode, "reference decoder", 1.0});

    // File I/O: the page written in text mode as the writer does, and read back by the reader.
    wchar_t folder[MAX_PATH], pagePath[MAX_PATH], nativePath[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"qbp", 0, pagePath);
    GetTempFileNameW(folder, L"qbn", 0, nativePath);
    const char prefix[] = "<html><object type=\"image/qiv\"><param name=\"SourceBitmap\"></object><script></script>";
    html.lines.push_back({"page file written (text mode, no encoding)", Best(runs, [&] {
                              FILE* f = _wfopen(pagePath, L"wt");
                              if (!f) { check += 1000; return; }
                              fwrite(prefix, 1, sizeof prefix - 1, f);
                              fwrite(text, 1, textLength, f);
                              fputs("\"</html>\n", f);
                              fclose(f);
                          }), 0, "", 0});
    html.lines.push_back({"ExtractQivFromHtmlPage (read, decode, write)", Best(runs, [&] {
                              if (ExtractQivFromHtmlPage(pagePath, nativePath) != 0) check += 1000;
                          }), decode, "DecodeBase64", 0});
    DeleteFileW(pagePath);
    DeleteFileW(nativePath);
    free(text);

    printf("A4 page at 300 dpi: %d x %d pixels, best of %d runs\n", kW, kH, runs);
    const Section* all[] = {&loops, &paths, &html, &standin};
    for (const Section* s : all) PrintSection(*s);

    printf("\nTargets\n");
    int unmet = 0;
    for (const Section* s : all)
        for (const Line& l : s->lines) {
            if (l.target <= 0) continue;
            const double ratio = l.seconds / l.base;
            const bool met = ratio <= l.target;
            unmet += met ? 0 : 1;
            printf("  %-7s %-50s %6.2f x %s (target %.1f x)\n", met ? "met" : "NOT MET", l.name.c_str(), ratio,
                   l.baseName.c_str(), l.target);
        }
    printf("\n%d target(s) not met (check %u, diffusion digest %08x)\n", unmet, check, unsigned(digest));
    return 0;
}
