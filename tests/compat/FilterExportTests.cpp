// Export through the filter plug-ins of the compatibility build, as a link calls it: the host
// passes the hand-shake, a copy of the test link module enters its item's context and exports
// pages and documents of the image store with ExportItemEx. The plug-ins are copies of the
// stand-in QIVFILT.flt in a utilities folder of their own; each writes what it was handed into a
// small file of its own and logs every call, so a case reads back the exported pixels and what
// the library told the plug-in.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "BuildNumbers.h"
#include "HostDocuments.h"
#include "FilterTestKit.h"
#include "LinkTestKit.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/KernelApi.h"

using namespace qiv;

namespace {

using filtertest::Lines;
using filtertest::WriteText;

typedef uint32_t(__cdecl* ProgressFn)(uint32_t, uint32_t, int, int, int, const wchar_t*, const wchar_t*, HWND,
                                      uint32_t);
typedef uint32_t(QIV_CDECL* ExportFn)(uint32_t, void*, void*, const wchar_t*, const wchar_t*, uint32_t, ProgressFn,
                                      uint32_t, HWND, const ImageReadOptions*);
typedef HGLOBAL(QIV_CDECL* DibExFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, const ImageReadOptions*);
typedef uint32_t(QIV_CDECL* InfoFn)(uint32_t, void*, void*, uint32_t*);
typedef uint32_t(QIV_CDECL* NameTestFn)(uint32_t, void*, void*, const wchar_t*);
typedef const wchar_t*(QIV_CDECL* CodeNameFn)(uint32_t);
typedef const wchar_t*(QIV_CDECL* NameFn)(const wchar_t*);
typedef uint32_t(QIV_CDECL* NameAskFn)(const wchar_t*);

const wchar_t kLink[] = L"EXPORTER.G32";

std::wstring Text(uint32_t current)
{
    const HMODULE res = GetModuleHandleW(L"DovOvo.Dll");
    wchar_t buffer[256] = {};
    if (res)
        LoadStringW(res, qivtest::BuildNumber(current), buffer, 256);
    return buffer;
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }
// A name as the plug-in's log writes it (blanks as '_').
std::string Logged(std::string s)
{
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}
std::string Logged(const std::wstring& s) { return Logged(Narrow(s)); }

// The value of " key=" in a log line ("" when it has none).
std::string Field(const std::string& line, const std::string& key)
{
    const std::string head = " " + key + "=";
    const size_t at = line.find(head);
    if (at == std::string::npos)
        return "";
    const size_t from = at + head.size();
    const size_t to = line.find(' ', from);
    return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The ExportImage lines of a log.
std::vector<std::string> ExportCalls(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const std::string& l : log)
        if (l.rfind("ExportImage ", 0) == 0)
            out.push_back(l);
    return out;
}

std::vector<std::string> Pages(const std::vector<std::string>& calls)
{
    std::vector<std::string> out;
    for (const std::string& l : calls)
        out.push_back(Field(l, "page"));
    return out;
}

// One page of the stand-in's file.
struct FilePage {
    uint32_t page, width, height, bits, xres, yres, colours, stride;
    std::vector<uint32_t> table;
    std::vector<uint8_t> rows;   // top-down
    uint32_t Colour(uint32_t x, uint32_t y) const
    {
        const uint8_t* row = rows.data() + size_t(y) * stride;
        uint32_t v;
        switch (bits) {
        case 1: v = (row[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: v = (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4; break;
        case 8: v = row[x]; break;
        default: return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        }
        return v < table.size() ? table[v] & 0xFFFFFF : 0xFF000000;
    }
};

std::vector<FilePage> ReadExport(const std::wstring& path)
{
    std::vector<FilePage> pages;
    const std::vector<uint8_t> b = storetest::ReadFileBytes(path);
    if (b.size() < 4 || memcmp(b.data(), "QFX1", 4) != 0)
        return pages;
    size_t at = 4;
    auto word = [&](uint32_t& v) {
        if (at + 4 > b.size())
            return false;
        memcpy(&v, &b[at], 4);
        at += 4;
        return true;
    };
    while (at < b.size()) {
        FilePage p;
        if (!word(p.page) || !word(p.width) || !word(p.height) || !word(p.bits) || !word(p.xres) || !word(p.yres) ||
            !word(p.colours) || !word(p.stride))
            break;
        p.table.resize(p.colours);
        for (uint32_t& c : p.table)
            if (!word(c))
                return pages;
        const size_t n = size_t(p.stride) * p.height;
        if (at + n > b.size())
            break;
        p.rows.assign(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
        pages.push_back(p);
    }
    return pages;
}

// What a link's progress function heard, and what it does.
struct Progress {
    std::vector<std::vector<int>> calls;   // type, step, count, percent
    std::function<uint32_t(uint32_t type)> act;
};
uint32_t __cdecl Listen(uint32_t type, uint32_t data, int step, int count, int percent, const wchar_t*,
                        const wchar_t*, HWND, uint32_t)
{
    Progress* p = reinterpret_cast<Progress*>(uintptr_t(data));
    p->calls.push_back({int(type), step, count, percent});
    return p->act ? p->act(type) : 1;
}

class FilterExport : public filtertest::LinkItemCase {
protected:
    std::vector<hostdoc::Page> pages;
    std::wstring dir, filters;

    void SetUp() override
    {
        dir = qivtest::TempDir();
        filters = qivtest::TempDir();
        // The utilities folder also holds the preference host and the note manager.
        for (const wchar_t* library : {L"ZAZEVOV.DLL", L"RERIRER.DLL"})
            ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\" + library).c_str(), (filters + L"\\" + library).c_str(), FALSE));
        const std::wstring folder = filters;
        host = std::make_unique<linktest::LinkHost>([folder] {
            linktest::SetString(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Directories", L"QivUtilities",
                                folder);
        });
        ASSERT_TRUE(host->Ready()) << host->Host().Loaded() << " " << linktest::BoxTexts(host->boxes);
        CreateItem(kLink);
    }
    void TearDown() override
    {
        LeaveAll();
        hostdoc::CloseAll(pages);
        host.reset();
        qivtest::DeleteTree(dir);
        qivtest::DeleteTree(filters);
    }
    // A copy of the stand-in plug-in in the filters folder with its side file; its path.
    std::wstring AddFilter(const std::wstring& name, const std::string& cfg, const wchar_t* from = L"QIVFILT.flt")
    {
        const std::wstring path = filtertest::CopyPlugin(filters, name, from);
        EXPECT_TRUE(filtertest::WriteSideFile(path, cfg));
        return path;
    }
    std::vector<std::string> Log(const std::wstring& filter) { return filtertest::PluginLog(filter); }

    // A host document of these pages: {1, NULL, document}; with page 0 opened: {0, page, document}.
    ItemRef HostDocument(const std::vector<storetest::PageSpec>& pageLayout, bool page0 = false)
    {
        const std::wstring path = dir + L"\\doc" + std::to_wstring(pages.size()) + L".qiv";
        if (!storetest::WriteDocument(path, pageLayout))
            return ItemRef{2, nullptr, nullptr};
        hostdoc::Page p;
        p.doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
        if (!KernelOk(KernelOpenDocument(p.doc, path.c_str(), kOpenRead, nullptr))) {
            free(p.doc);
            return ItemRef{2, nullptr, nullptr};
        }
        if (page0) {
            p.img = static_cast<ImageObject*>(calloc(1, sizeof(ImageObject)));
            if (!KernelOk(KernelOpenPage(p.doc, 0, kPageRead, p.img))) {
                free(p.img);
                p.img = nullptr;
            }
        }
        pages.push_back(p);
        return page0 ? ItemRef{0, p.img, p.doc} : ItemRef{1, nullptr, p.doc};
    }
    std::wstring PathOf(const ItemRef& r) { return dir + L"\\doc" + std::to_wstring(IndexOf(r)) + L".qiv"; }
    size_t IndexOf(const ItemRef& r)
    {
        for (size_t i = 0; i < pages.size(); ++i)
            if (pages[i].doc == r.document)
                return i;
        return size_t(-1);
    }

    uint32_t Export(const ItemRef& r, const std::wstring& target, const std::wstring& format, uint32_t flags = 0,
                    Progress* progress = nullptr, const ImageReadOptions* options = nullptr)
    {
        return S<ExportFn>(LS_ExportItemEx)(r.kind, r.image, r.document, target.c_str(), format.c_str(), flags,
                                           progress ? &Listen : nullptr, uint32_t(uintptr_t(progress)),
                                           host->Owner(), options);
    }

    // The page as a link reads it, in the type of the exported page.
    void ExpectSamePixels(const ItemRef& page, const FilePage& out)
    {
        const uint32_t type = out.bits == 1 ? 1 : out.bits == 24 ? 32 : out.bits == 8 ? (out.colours == 256 ? 4 : 16) : 2;
        std::vector<uint32_t> info(18, 0);
        ASSERT_TRUE(S<InfoFn>(LS_GetItemInfo)(page.kind, page.image, page.document, info.data()));
        ImageReadOptions o = {};
        o.size = kImageReadOptionsSize;
        o.flags = IRO_TypeMask;
        o.typeMask = type;
        hostdoc::Dib dib(S<DibExFn>(LS_GetItemDIBEx)(page.kind, page.image, page.document, 0, info[1], 1, &o));
        ASSERT_NE(dib.hdr, nullptr);
        ASSERT_EQ(uint32_t(dib.hdr->biWidth), out.width);
        ASSERT_EQ(uint32_t(dib.hdr->biHeight), out.height);
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < out.height; ++y)
            for (uint32_t x = 0; x < out.width; ++x)
                wrong += dib.Colour(x, y) != out.Colour(x, y);
        EXPECT_EQ(wrong, 0u);
    }
};

const char kFormatA[] = "Alpha Image (*.alp)";
const char kFormatB[] = "Beta Image (*.bet)";

std::string FormatLine(const char* name, const char* ext, int multiPage, int resolution, uint32_t mask, int cls)
{
    char line[256];
    snprintf(line, sizeof line, "E|%s|%s|%d|%d|%u|%d\n", name, ext, multiPage, resolution, mask, cls);
    return line;
}

std::wstring W(const char* s) { return std::wstring(s, s + strlen(s)); }

} // namespace

// ---- One page --------------------------------------------------------------------------------

// Whichever way the plug-in asks for the rows (top-down in bands, bottom-up, or first rows 10 on,
// which the library delivers straight, without its band), the file holds the page's pixels. The
// block describes the page: its format, target, page 1 of 1, the band the library reads through,
// its document and page; the conversion ends with the ending call.
TEST_F(FilterExport, APageReachesThePluginWhicheverWayItReadsTheRows)
{
    struct Case { const char* read; const char* firstRows; } cases[] = {
        {"top", "Rows 0 16"}, {"bottom", "Rows 84 16"}, {"direct", "Rows 10 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        const std::wstring filter = AddFilter(L"alpha.flt", FormatLine(kFormatA, ".alp", 0, 0, 0, 1) +
                                                                std::string("X|read|") + c.read + "\n");
        DeleteFileW((filter + L".log").c_str());
        const ItemRef page = HostDocument({storetest::PatternPage(kCodeGray8, 37, 100, 5)}, true);
        ASSERT_EQ(page.kind, 0u);
        const std::wstring target = dir + L"\\out-" + W(c.read) + L".alp";
        Enter();
        EXPECT_EQ(Export(page, target, W(kFormatA)), 1u) << linktest::BoxTexts(host->boxes);
        const std::vector<FilePage> out = ReadExport(target);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bits, 8u);
        ExpectSamePixels(page, out[0]);
        Leave();

        const std::vector<std::string> log = Log(filter);
        const std::vector<std::string> calls = ExportCalls(log);
        ASSERT_EQ(Pages(calls), (std::vector<std::string>{"1", "0"}));
        const std::string& first = calls[0];
        EXPECT_EQ(Field(first, "index"), "0");
        EXPECT_EQ(Field(first, "hdr"), "37x100x8");
        EXPECT_EQ(Field(first, "magic"), "AA557887");
        EXPECT_EQ(Field(first, "type"), "4");
        EXPECT_EQ(Field(first, "format"), Logged(kFormatA));
        EXPECT_EQ(Field(first, "target"), Logged(target));
        EXPECT_EQ(Field(first, "bpage") + "/" + Field(first, "bcount"), "1/1");
        EXPECT_EQ(Field(first, "delivered"), "0");
        EXPECT_EQ(Field(first, "dibIsHeader"), "1");
        EXPECT_EQ(Field(first, "stride"), "40");
        EXPECT_EQ(Field(first, "rows"), "20");   // the larger of 20 and 100 / 50, within 64 KB
        EXPECT_EQ(Field(first, "doc") + Field(first, "pageImage"), "11");
        EXPECT_EQ(Field(calls[1], "block"), "0");
        const auto rows = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Rows ", 0) == 0; });
        ASSERT_NE(rows, log.end());
        EXPECT_EQ(rows->substr(0, strlen(c.firstRows)), c.firstRows);
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("-> 0") != std::string::npos; }), 0);
    }
}

// Rows of 90000 bytes are more than the 64 KB band holds: the block says rows go straight to the
// plug-in (a band of one row), and every row arrives.
TEST_F(FilterExport, RowsWiderThanTheBandGoStraightThrough)
{
    const std::wstring filter = AddFilter(L"alpha.flt", FormatLine(kFormatA, ".alp", 0, 0, 32, 1) + "X|band|1\n");
    const ItemRef page = HostDocument({storetest::PatternPage(kCodeRgb24, 30000, 4, 9)}, true);
    ASSERT_EQ(page.kind, 0u);
    const std::wstring target = dir + L"\\wide.alp";
    Enter();
    ASSERT_EQ(Export(page, target, W(kFormatA)), 1u) << LastError() << " " << [&] { std::string t; for (auto& l : Log(filter)) t += l.substr(0, 300) + "\n"; return t; }();
    const std::vector<FilePage> out = ReadExport(target);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bits, 24u);
    ExpectSamePixels(page, out[0]);
    Leave();
    const std::vector<std::string> calls = ExportCalls(Log(filter));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(Field(calls[0], "stride"), "90000");
    EXPECT_EQ(Field(calls[0], "rows"), "1");
}

// The header's resolution fields: dots per inch for a format whose plug-in takes them so, else
// pixels per metre.
TEST_F(FilterExport, TheHeaderCarriesTheResolutionTheFormatTakes)
{
    const std::wstring alpha = AddFilter(L"alpha.flt", FormatLine(kFormatA, ".alp", 0, 1, 0, 1));
    const std::wstring beta = AddFilter(L"beta.flt", FormatLine(kFormatB, ".bet", 0, 0, 0, 1));
    storetest::PageSpec pageLayout = storetest::PatternPage(kCodeBilevel, 16, 8, 1);
    pageLayout.dpi = 300;
    const ItemRef page = HostDocument({pageLayout}, true);
    struct Case { const wchar_t* filter; const char* format; const char* res; } cases[] = {
        {L"alpha.flt", kFormatA, "300,300"}, {L"beta.flt", kFormatB, "11812,11812"}};
    Enter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Export(page, dir + L"\\res.out", W(c.format)), 1u) << LastError();
        const std::vector<std::string> calls = ExportCalls(Log(filters + L"\\" + c.filter));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(Field(calls[0], "res"), c.res);
    }
    Leave();
}

// The block lets the plug-in reach the page behind the rows: its note count and its properties
// through the query call-back.
TEST_F(FilterExport, ThePluginAsksThePagesNotesAndProperties)
{
    const std::wstring filter = AddFilter(L"alpha.flt", FormatLine(kFormatA, ".alp", 0, 0, 0, 1) + "X|query|1\n");
    storetest::PageSpec pageLayout = storetest::PatternPage(kCodeBilevel, 32, 16, 1);
    storetest::NoteSpec note;
    note.type = 3;
    pageLayout.notes = {note, note};
    const ItemRef page = HostDocument({pageLayout}, true);
    ASSERT_EQ(page.kind, 0u);
    Enter();
    EXPECT_EQ(Export(page, dir + L"\\q.alp", W(kFormatA)), 1u) << LastError();
    Leave();
    const std::vector<std::string> log = Log(filter);
    EXPECT_NE(std::find(log.begin(), log.end(), "Query 1 -> 1 size=0 count=2"), log.end());
    EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Query 4 -> 1 ", 0) == 0; }),
              log.end());
}

// ---- Refusals ----------------------------------------------------------------------------------

// What fails before anything reaches a plug-in, with its message (recorded for the link item): a
// format no plug-in offers (20), three pages to a single-page format (27), a plug-in that takes no
// type the request allows (72), and the document's own file as the target (1: the source would
// be truncated before its pages are read).
TEST_F(FilterExport, RefusedExportsLeaveThePluginAndTheFilesAlone)
{
    const std::wstring filter = AddFilter(L"alpha.flt", FormatLine(kFormatA, ".alp", 0, 0, 32, 1));
    const std::vector<storetest::PageSpec> three = {storetest::PatternPage(kCodeBilevel, 16, 8, 1),
                                                    storetest::PatternPage(kCodeBilevel, 16, 8, 2),
                                                    storetest::PatternPage(kCodeBilevel, 16, 8, 3)};
    const ItemRef document = HostDocument(three);
    const ItemRef page = HostDocument({three[0]}, true);
    ASSERT_EQ(document.kind, 1u);
    ASSERT_EQ(page.kind, 0u);
    ImageReadOptions bilevelOnly = {};
    bilevelOnly.size = kImageReadOptionsSize;
    bilevelOnly.flags = IRO_TypeMask;
    bilevelOnly.typeMask = 1;
    const std::wstring source = PathOf(page);
    wchar_t shortSource[MAX_PATH] = {};
    GetShortPathNameW(source.c_str(), shortSource, MAX_PATH);
    const std::vector<uint8_t> sourceBytes = storetest::ReadFileBytes(source);

    struct Case {
        const char* what;
        ItemRef ref;
        std::wstring target, format;
        const ImageReadOptions* options;
        uint32_t recorded;
    } cases[] = {
        {"no plug-in", page, dir + L"\\a.xyz", L"Nothing (*.xyz)", nullptr, 4020},
        {"single-page format", document, dir + L"\\b.alp", W(kFormatA), nullptr, 4027},
        {"no common type", page, dir + L"\\c.alp", W(kFormatA), &bilevelOnly, 4072},
        {"own file", page, source, W(kFormatA), nullptr, 4001},
        {"own file by another name", page, shortSource, W(kFormatA), nullptr, 4001},
    };
    Enter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host->boxes.Clear();
        LastError();
        EXPECT_EQ(Export(c.ref, c.target, c.format, 0, nullptr, c.options), 0u);
        EXPECT_EQ(LastError(), qivtest::BuildNumber(c.recorded));
        EXPECT_EQ(host->boxes.Count(), 0u) << linktest::BoxTexts(host->boxes);
        if (c.target != source && c.target != shortSource) {
            EXPECT_EQ(GetFileAttributesW(c.target.c_str()), INVALID_FILE_ATTRIBUTES);
        }
    }
    Leave();
    EXPECT_TRUE(ExportCalls(Log(filter)).empty());
    EXPECT_EQ(storetest::ReadFileBytes(source), sourceBytes);
}

// ---- Documents ---------------------------------------------------------------------------------

// Every page of a document goes to the plug-in bound once, on page 1 (it is loaded once by the
// scan and once for the export), in order, and the conversion ends with the ending call. The
// final progress call tells the link the export is over; answering it 0 deletes what was written.
TEST_F(FilterExport, ADocumentGoesPageByPageAndItsFinalProgressMayDeleteIt)
{
    for (const uint32_t finalAnswer : {1u, 0u}) {
        SCOPED_TRACE(finalAnswer);
        const std::wstring filter = AddFilter(L"alpha.flt", FormatLine(kFormatA, ".alp", 1, 0, 0, 1));
        DeleteFileW((filter + L".log").c_str());
        const ItemRef document = HostDocument({storetest::PatternPage(kCodeGray8, 20, 30, 1),
                                               storetest::PatternPage(kCodeBilevel, 40, 10, 2),
                                               storetest::PatternPage(kCodeGray8, 8, 50, 3)});
        ASSERT_EQ(document.kind, 1u);
        const std::wstring target = dir + L"\\doc" + std::to_wstring(finalAnswer) + L".alp";
        Progress progress;
        progress.act = [&](uint32_t type) { return type == 16 ? finalAnswer : 1u; };
        Enter();
        EXPECT_EQ(Export(document, target, W(kFormatA), 0, &progress), finalAnswer);
        Leave();
        const std::vector<std::string> log = Log(filter);
        EXPECT_EQ(Pages(ExportCalls(log)), (std::vector<std::string>{"1", "2", "3", "0"}));
        EXPECT_EQ(Field(ExportCalls(log)[1], "bcount"), "3");
        if (finalAnswer) {   // loaded by the scan and once more for the export
            EXPECT_EQ(Lines(filter + L".loads").size(), 2u);
        }
        ASSERT_FALSE(progress.calls.empty());
        EXPECT_EQ(progress.calls.back(), (std::vector<int>{16, 0, 3, -1}));
        if (finalAnswer) {
            const std::vector<FilePage> out = ReadExport(target);
            ASSERT_EQ(out.size(), 3u);
            EXPECT_EQ(out[1].width, 40u);
            EXPECT_EQ(out[2].height, 50u);
        } else {
            EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
        }
    }
}

// A page that fails before it reaches the plug-in (here page 2, whose document file was wiped
// while page 1 was exported: message 28) still ends the conversion: the plug-in receives the ending call and
// lets the target go, which stays as the plug-in left it.
TEST_F(FilterExport, ALaterPageThatFailsEarlyStillEndsTheConversion)
{
    const std::wstring filter = AddFilter(L"alpha.flt", FormatLine(kFormatA, ".alp", 1, 0, 0, 1) + "X|progress|1\n");
    const ItemRef document = HostDocument({storetest::PatternPage(kCodeGray8, 20, 30, 1),
                                           storetest::PatternPage(kCodeGray8, 20, 30, 2),
                                           storetest::PatternPage(kCodeGray8, 20, 30, 3)});
    ASSERT_EQ(document.kind, 1u);
    const std::wstring source = PathOf(document), target = dir + L"\\partial.alp";
    const size_t bytes = storetest::ReadFileBytes(source).size();
    bool wiped = false;
    Progress progress;
    progress.act = [&](uint32_t type) {
        if (type == 24 && !wiped)
            wiped = storetest::WriteFileBytes(source, std::vector<uint8_t>(bytes, 0));
        return 1u;
    };
    Enter();
    EXPECT_EQ(Export(document, target, W(kFormatA), 0, &progress), 0u);
    if (!wiped)
        GTEST_SKIP() << "the store keeps the document's file from being written";
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4028));   // page 2 cannot be loaded
    Leave();
    EXPECT_EQ(Pages(ExportCalls(Log(filter))), (std::vector<std::string>{"1", "0"}));
    // Closed by the plug-in, not deleted: page 1 is there.
    HANDLE h = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    EXPECT_EQ(ReadExport(target).size(), 1u);
}

// A nested export to another plug-in's format while page 1 is read (the progress function may
// run anything) binds that plug-in and frees the first: page 2 still reaches the plug-in of the
// document's format, which stays loaded while it is called.
TEST_F(FilterExport, ANestedExportCannotStealTheLaterPages)
{
    const std::wstring alpha = AddFilter(L"alpha.flt", FormatLine(kFormatA, ".alp", 1, 0, 0, 1));
    const std::wstring beta = AddFilter(L"beta.flt", FormatLine(kFormatB, ".bet", 0, 0, 0, 1));
    const ItemRef document = HostDocument({storetest::PatternPage(kCodeGray8, 20, 30, 1),
                                           storetest::PatternPage(kCodeGray8, 20, 30, 2)});
    const ItemRef other = HostDocument({storetest::PatternPage(kCodeBilevel, 16, 8, 1)}, true);
    ASSERT_EQ(document.kind, 1u);
    ASSERT_EQ(other.kind, 0u);
    const std::wstring target = dir + L"\\outer.alp", nested = dir + L"\\nested.bet";
    bool done = false;
    Progress progress;
    progress.act = [&](uint32_t type) {
        if (type == 24 && !done) {
            done = true;
            Export(other, nested, W(kFormatB));
        }
        return 1u;
    };
    Enter();
    EXPECT_EQ(Export(document, target, W(kFormatA), 0, &progress), 1u) << linktest::BoxTexts(host->boxes);
    Leave();
    ASSERT_TRUE(done);
    EXPECT_EQ(Pages(ExportCalls(Log(alpha))), (std::vector<std::string>{"1", "2", "0"}));
    EXPECT_EQ(Pages(ExportCalls(Log(beta))), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(ReadExport(target).size(), 2u);
    EXPECT_EQ(ReadExport(nested).size(), 1u);
}

// ---- Selection ---------------------------------------------------------------------------------

// Of two plug-ins offering one format, the one registered last (the last the folder lists) gets
// the export, and its record says whether the format holds several pages; a copy that also
// exports RUXFILT_GetInfo, and one whose name begins with "wqx", are never asked, though their side
// files offer the format too. The listed TIFF name exports through the plug-in format it stands
// for.
TEST_F(FilterExport, TheLastRegisteredPluginOfAFormatExportsIt)
{
    const std::string tiff = FormatLine(Narrow(Text(138)).c_str(), ".tif", 0, 0, 0, 1);
    const std::wstring one = AddFilter(L"one.flt", ""), two = AddFilter(L"two.flt", "");
    const std::wstring rux = AddFilter(L"rux.flt", FormatLine(kFormatA, ".alp", 1, 0, 0, 1) + tiff, L"RUXFILT.flt");
    const std::wstring wqx = AddFilter(L"wqxfilt.flt", FormatLine(kFormatA, ".alp", 1, 0, 0, 1) + tiff, L"wqxfilt.flt");
    std::vector<std::wstring> order;   // as the folder lists them: the order of registration
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((filters + L"\\*.flt").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"one.flt" || name == L"two.flt")
            order.push_back(filters + L"\\" + name);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    ASSERT_EQ(order.size(), 2u);
    const std::wstring& winner = order[1];
    const std::wstring& loser = order[0];
    ASSERT_TRUE(WriteText(winner + L".cfg", FormatLine(kFormatA, ".alp", 1, 0, 0, 1) + tiff));
    ASSERT_TRUE(WriteText(loser + L".cfg", FormatLine(kFormatA, ".alp", 0, 0, 0, 1) + tiff));

    const ItemRef document = HostDocument({storetest::PatternPage(kCodeBilevel, 16, 8, 1),
                                           storetest::PatternPage(kCodeBilevel, 16, 8, 2)});
    const ItemRef page = HostDocument({storetest::PatternPage(kCodeBilevel, 16, 8, 1)}, true);
    Enter();
    EXPECT_EQ(Export(document, dir + L"\\a.alp", W(kFormatA)), 1u) << LastError();
    EXPECT_EQ(Export(page, dir + L"\\b.tif", Text(4124)), 1u) << LastError();
    Leave();
    const std::vector<std::string> calls = ExportCalls(Log(winner));
    ASSERT_EQ(Pages(calls), (std::vector<std::string>{"1", "2", "0", "1", "0"}));
    EXPECT_EQ(Field(calls[0], "index"), "0");
    EXPECT_EQ(Field(calls[3], "index"), "1");
    EXPECT_EQ(Field(calls[3], "format"), Logged(Text(138)));
    EXPECT_TRUE(ExportCalls(Log(loser)).empty());
    EXPECT_FALSE(Log(loser).empty());   // asked for its formats at the scan
    EXPECT_TRUE(Log(rux).empty());
    EXPECT_EQ(Lines(rux + L".loads").size(), 1u);   // loaded by the scan, never asked
    EXPECT_TRUE(Log(wqx).empty());
    EXPECT_TRUE(Lines(wqx + L".loads").empty());
}

// The self-contained export kinds count as native names; they have codes 42 and 49 of the export
// table and extensions of their own, and hold several pages.
TEST_F(FilterExport, TheSelfContainedKindsAreNativeNames)
{
    AddFilter(L"alpha.flt", FormatLine(Narrow(Text(110)).c_str(), ".bmp", 0, 0, 0, 1));
    const std::wstring exe = Text(149), html = Text(161);
    ASSERT_FALSE(exe.empty());
    ASSERT_FALSE(html.empty());
    Enter();
    for (const std::wstring& name : {exe, html}) {
        EXPECT_EQ(S<NameTestFn>(LS_IsForeignFormatName)(0, nullptr, nullptr, name.c_str()), 0u);
        EXPECT_EQ(S<NameTestFn>(LS_IsNonQivFormatName)(0, nullptr, nullptr, name.c_str()), 0u);
        EXPECT_EQ(S<NameAskFn>(LS_IsMultiPageFormatName)(name.c_str()), 1u);
    }
    EXPECT_EQ(S<NameTestFn>(LS_IsForeignFormatName)(0, nullptr, nullptr, W(kFormatA).c_str()), 1u);
    const CodeNameFn exportName = S<CodeNameFn>(LS_GetExportFormatName);
    ASSERT_NE(exportName(42), nullptr);
    EXPECT_EQ(std::wstring(exportName(42)), exe);
    ASSERT_NE(exportName(49), nullptr);
    EXPECT_EQ(std::wstring(exportName(49)), html);
    ASSERT_NE(exportName(2), nullptr);   // the first row of this build's table, listed by the plug-in
    EXPECT_EQ(std::wstring(exportName(2)), Text(110));
    EXPECT_EQ(exportName(3), nullptr);
    EXPECT_EQ(std::wstring(S<NameFn>(LS_GetExportFormatExt)(exe.c_str())), L".EXE");
    EXPECT_EQ(std::wstring(S<NameFn>(LS_GetExportFormatExt)(html.c_str())), L".HTM");
    Leave();
}
