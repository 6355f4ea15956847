// Imports through the filter plug-ins as a link makes them: the host passes the hand-shake of the
// compatibility DLL, loads a copy of the test link module and enters its item's context; the link
// imports files of the plug-in stand-in's own image format through ImportItemEx. The stand-in,
// a copy of QIVFILT.flt in the utilities folder, is set through its side file and logs every
// call; new native documents are read back through the image store.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "BuildNumbers.h"
#include "HostDocuments.h"
#include "FilterTestKit.h"
#include "LinkTestKit.h"
#include "QivTest.h"
#include "items/ExportImport.h"
#include "items/KernelApi.h"
#include "items/Pages.h"
#include "standins/QIVFILT/FilterImportFile.h"
#include "standins/REVUDIVU/ExportKindSettings.h"
#include "standins/common/WinFileSystem.h"
#include "QivFormat.h"
#include "StoreFixtures.h"

using namespace qiv;
using qivfilt::ImportPage;

namespace {

typedef ItemRef*(QIV_CDECL* ImportExFn)(ItemRef*, const wchar_t*, const wchar_t*, uint32_t, ConvertProgressFn,
                                         uint32_t, HWND, const ImportOptions*);
typedef uint32_t(QIV_CDECL* InfoFn)(uint32_t, void*, void*, uint32_t*);
typedef HGLOBAL(QIV_CDECL* DibExFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, const ImageReadOptions*);
typedef uint32_t(QIV_CDECL* RefFn)(uint32_t, void*, void*);

const wchar_t kLink[] = L"IMPORTER.G32";
const wchar_t kPlugin[] = L"TESTIMP.flt";
const char kPlain[] = "Test Image (*.tim)";        // resolutions in pixels per metre
const char kDpiFormat[] = "Test Image DPI (*.tid)"; // resolutions in dots per inch
const wchar_t kPlainW[] = L"Test Image (*.tim)";
const wchar_t kDpiFormatW[] = L"Test Image DPI (*.tid)";

// A page whose pixels follow a pattern of its depth (rows top-down).
ImportPage PatternPage(uint32_t width, uint32_t height, uint32_t bits, uint32_t resolution, int seed)
{
    ImportPage p;
    p.width = width;
    p.height = height;
    p.bits = bits;
    p.resolution = resolution;
    if (bits == 1) {
        p.colours = {{255, 255, 255, 0}, {0, 0, 0, 0}};   // 1 = black
    } else if (bits == 8) {
        for (int i = 0; i < 256; ++i)
            p.colours.push_back({BYTE(i), BYTE(i), BYTE(i), 0});
    }
    p.rows.assign(size_t(p.Stride()) * height, 0);
    const size_t used = (size_t(bits) * width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (size_t x = 0; x < used; ++x)
            p.rows[size_t(y) * p.Stride() + x] = uint8_t((x * 7 + y * 13 + size_t(seed) * 29) & 0xFF);
    // the unused bits of a 1-bit row's last byte stay 0
    if (bits == 1 && width % 8)
        for (uint32_t y = 0; y < height; ++y)
            p.rows[size_t(y) * p.Stride() + used - 1] &= uint8_t(0xFF << (8 - width % 8));
    return p;
}

// The page's rows as the store keeps them (rows top-down, unpadded).
std::vector<uint8_t> StorageRows(const ImportPage& p)
{
    const size_t used = (size_t(p.bits) * p.width + 7) / 8;
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < p.height; ++y)
        out.insert(out.end(), p.rows.begin() + long(size_t(y) * p.Stride()),
                   p.rows.begin() + long(size_t(y) * p.Stride() + used));
    return out;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsNoItem(const ItemRef& r) { return r.kind == 2 && !r.image && !r.document; }

std::wstring g_hostPath;
uint32_t WINAPI HostNewDocumentPath(wchar_t* buffer, uint32_t size)
{
    if (g_hostPath.size() + 1 > size / sizeof(wchar_t))
        return 0;
    wcscpy(buffer, g_hostPath.c_str());
    return 1;
}

// What the caller's progress function heard.
struct Call {
    uint32_t type, data;
    int page, count, percent;
    bool line1, line2;
};
struct Heard {
    std::vector<Call> calls;
    int stopAtCall = -1;   // answer 0 to the call of this index
};
Heard g_heard;
uint32_t __cdecl Listen(uint32_t type, uint32_t data, int page, int count, int percent, const wchar_t* l1,
                        const wchar_t* l2, HWND, uint32_t)
{
    g_heard.calls.push_back({type, data, page, count, percent, l1 != nullptr, l2 != nullptr});
    return int(g_heard.calls.size()) - 1 == g_heard.stopAtCall ? 0 : 1;
}

class FilterImport : public filtertest::LinkItemCase {
public:
    std::wstring dir, plugin;
    std::vector<std::string> settings;

    void SetUp() override { Start(kInterfaceLevel, true); }
    void Start(uint32_t level, bool withPlugin)
    {
        host = std::make_unique<linktest::LinkHost>();
        ASSERT_TRUE(host->Ready());
        linktest::BehaviourFor(kLink).level = level;
        CreateItem(kLink);
        if (HasFatalFailure())
            return;
        dir = qivtest::TempDir();
        plugin = host->Folder() + L"\\" + kPlugin;
        // The folder the scan for plug-ins looks in (it runs at the first import).
        linktest::SetString(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Directories", L"QivUtilities",
                            host->Folder());
        if (withPlugin) {
            ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\QIVFILT.flt").c_str(), plugin.c_str(), FALSE));
            Configure({});
        }
        g_heard = Heard();
        g_hostPath.clear();
        host->Callbacks()->GetNewDocumentPath = reinterpret_cast<HostCallbackProc>(&HostNewDocumentPath);
        Enter();
    }
    void TearDown() override
    {
        LeaveAll();
        SetEnvironmentVariableW(L"QIV_KERNEL_PAGE_LOG", nullptr);
        host.reset();
        linktest::ResetBehaviours();
        qivtest::DeleteTree(dir);
    }
    // The side file: the two import formats, then "R|key|value" settings.
    void Configure(const std::vector<std::string>& lines)
    {
        std::string text = std::string("I|") + kPlain + "|.tim|1|0|63|0\n";
        text += std::string("I|") + kDpiFormat + "|.tid|1|1|63|0\n";
        for (const std::string& l : lines)
            text += "R|" + l + "\n";
        EXPECT_TRUE(filtertest::WriteSideFile(plugin, text));
    }
    std::vector<std::string> Log() { return filtertest::PluginLog(plugin); }
    std::vector<std::string> LogWith(const std::string& piece) { return filtertest::PluginLogWith(plugin, piece); }
    std::wstring File(const std::wstring& name, const std::vector<ImportPage>& pages)
    {
        const std::wstring path = dir + L"\\" + name;
        EXPECT_TRUE(qivfilt::WriteFilterImportFile(path, pages));
        return path;
    }
    ItemRef Import(const std::wstring& source, const wchar_t* format, const ImportOptions* o = nullptr,
                   ConvertProgressFn progress = nullptr)
    {
        ItemRef out = {7, nullptr, nullptr};
        ItemRef* answer = S<ImportExFn>(LS_ImportItemEx)(&out, source.c_str(), format, 0, progress, 77, nullptr, o);
        EXPECT_EQ(answer, &out);
        return out;
    }
    static ImportOptions Options(uint32_t bits, const wchar_t* path = nullptr)
    {
        ImportOptions o = {};
        o.size = sizeof o;
        o.flags = IOF_OptionBits | (path ? IOF_Path : 0);
        o.optionBits = bits;
        o.path = path;
        return o;
    }
    std::vector<uint32_t> Info(const ItemRef& r)
    {
        std::vector<uint32_t> info(18, 0);
        if (!S<InfoFn>(LS_GetItemInfo)(r.kind, r.image, r.document, info.data()))
            info.clear();
        return info;
    }
    // The page's rows read back as a DIB of its own type, top-down and unpadded.
    std::vector<uint8_t> Rows(const ItemRef& r, uint32_t mask)
    {
        const std::vector<uint32_t> info = Info(r);
        if (info.empty())
            return {};
        ImageReadOptions o = {};
        o.size = kImageReadOptionsSize;
        o.flags = IRO_TypeMask;
        o.typeMask = mask;
        hostdoc::Dib d(S<DibExFn>(LS_GetItemDIBEx)(r.kind, r.image, r.document, 0, info[1], 1, &o));
        if (!d.hdr)
            return {};
        const uint32_t w = uint32_t(d.hdr->biWidth), h = uint32_t(d.hdr->biHeight);
        const size_t used = (size_t(d.hdr->biBitCount) * w + 7) / 8;
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = d.Bits() + size_t(h - 1 - y) * d.Stride();
            out.insert(out.end(), row, row + used);
        }
        return out;
    }
    uint32_t Close(const ItemRef& r) { return S<RefFn>(LS_CloseItem)(r.kind, r.image, r.document); }

    static bool ReadBack(const std::wstring& path, qivstore::DocumentData& doc)
    {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        qivstore_win::WinReader reader(h);
        return qivstore::ReadDocument(reader, doc, true) == qivstore::Status::kOk;
    }
    std::wstring BoxText(uint32_t number)
    {
        wchar_t text[512] = {};
        HMODULE res = GetModuleHandleW(L"DovOvo.Dll");
        LoadStringW(res, qivtest::BuildNumber(number), text, 512);
        return text;
    }
};

} // namespace

// ---- A file of several pages: a new native document ---------------------------------------------

// Three pages of three depths become the three pages of a new document at the caller's path, each
// with its rows, size, resolution and attached data, the properties of the last page; the plug-in
// is asked for pages 1 to 3 with format index 1 and 200, and gets no ending call. The caller's
// file stays when the item is closed.
TEST_F(FilterImport, SeveralPagesMakeANewDocumentWithTheirRowsAndData)
{
    const std::vector<ImportPage> pages = {PatternPage(21, 9, 1, 300, 1), PatternPage(13, 30, 8, 150, 2),
                                           PatternPage(7, 5, 24, 600, 3)};
    const std::wstring source = File(L"three.tim", pages), target = dir + L"\\made.qiv";
    Configure({"props|PROPS", "attach|NOTE", "band|4"});
    const ImportOptions o = Options(0, target.c_str());
    const ItemRef made = Import(source, kDpiFormatW, &o);
    ASSERT_EQ(made.kind, 1u) << "error " << LastError() << linktest::BoxTexts(host->boxes);
    EXPECT_EQ(made.image, nullptr);
    EXPECT_EQ(host->boxes.Count(), 0u) << linktest::BoxTexts(host->boxes);

    const std::vector<std::string> calls = LogWith("ImportImage");
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(calls[i].find("page=" + std::to_string(i + 1) + " index=1 arg6=200"), std::string::npos) << calls[i];
        EXPECT_NE(calls[i].find("rows=set store=set slot=set"), std::string::npos) << calls[i];
    }
    // The block as the plug-in sees it on page 2: magic, no page yet, the format, the source.
    const std::vector<std::string> blocks = LogWith("block magic");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_NE(blocks[1].find("block magic=877855AA ref=2,00000000,00000000 res=1 slot=null"), std::string::npos)
        << blocks[1];
    EXPECT_NE(blocks[1].find("page=2 count=3 received=0"), std::string::npos) << blocks[1];
    EXPECT_NE(blocks[1].find(std::string("format=") + kDpiFormat), std::string::npos) << blocks[1];

    ASSERT_EQ(Close(made), 1u);
    ASSERT_TRUE(Exists(target)) << "the caller's file was deleted with the item";
    qivstore::DocumentData doc;
    ASSERT_TRUE(ReadBack(target, doc));
    ASSERT_EQ(doc.pages.size(), 3u);
    const uint16_t codes[] = {kCodeBilevel, kCodeGray8, kCodeRgb24};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const qivstore::PageData& p = doc.pages[i];
        EXPECT_EQ(p.width, pages[i].width);
        EXPECT_EQ(p.height, pages[i].height);
        EXPECT_EQ(p.xDpi, pages[i].resolution);
        EXPECT_EQ(p.typeCode, codes[i]);
        ASSERT_TRUE(p.pixels);
        EXPECT_EQ(*p.pixels, StorageRows(pages[i]));
        ASSERT_EQ(p.attached.size(), 1u);
        EXPECT_EQ(Text(p.attached[0]), "NOTE" + std::to_string(i + 1));
    }
    EXPECT_EQ(Text(doc.properties), "PROPS3");
}

// Option 4 names the new document with a temporary file, which goes with the item; a name the
// host gives goes with it too. Option 0x20 saves every page through ordinal 374, otherwise none.
TEST_F(FilterImport, TemporaryAndHostNamedDocumentsGoWithTheItemAndOption20SavesWithMode)
{
    const std::wstring source = File(L"two.tim", {PatternPage(8, 4, 1, 0, 1), PatternPage(8, 4, 1, 0, 2)});
    const std::wstring kernelLog = dir + L"\\kernel.log";
    SetEnvironmentVariableW(L"QIV_KERNEL_PAGE_LOG", kernelLog.c_str());
    g_hostPath = dir + L"\\host named.qiv";
    struct Case {
        const char* what;
        uint32_t bits;
        bool hostNamed;
        size_t withMode;
    } const cases[] = {
        {"host named", 0, true, 0},
        {"temporary", 4, false, 0},
        {"temporary, saved with mode", 4 | 0x20, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(kernelLog.c_str());
        const ImportOptions o = Options(c.bits);
        const ItemRef made = Import(source, kPlainW, &o);
        ASSERT_EQ(made.kind, 1u) << "error " << LastError();
        const std::wstring path(reinterpret_cast<const wchar_t*>(static_cast<DocumentObject*>(made.document)->path));
        if (c.hostNamed)
            EXPECT_EQ(path, g_hostPath);
        else
            EXPECT_NE(path.find(L"\\Temp\\"), std::wstring::npos) << std::string(path.begin(), path.end());
        ASSERT_TRUE(Exists(path));
        std::ifstream f(std::string(kernelLog.begin(), kernelLog.end()));
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);)
            lines.push_back(l);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "append -1 ok"), 2);
        EXPECT_EQ(size_t(std::count(lines.begin(), lines.end(), "savemode 1 ok")), c.withMode);
        ASSERT_EQ(Close(made), 1u);
        EXPECT_FALSE(Exists(path));
    }
}

// A page that fails (the plug-in answers 0 for page 2) ends the conversion with the ending call,
// and the partly written document is deleted, the caller's path included; nothing is left open.
TEST_F(FilterImport, AFailedPageDeletesThePartlyWrittenDocumentAndEndsTheConversion)
{
    const std::wstring source = File(L"three.tim", {PatternPage(8, 4, 1, 0, 1), PatternPage(8, 4, 1, 0, 2),
                                                     PatternPage(8, 4, 1, 0, 3)});
    const std::wstring target = dir + L"\\partial.qiv";
    Configure({"fail|2"});
    const ImportOptions o = Options(0, target.c_str());
    EXPECT_TRUE(IsNoItem(Import(source, kPlainW, &o)));
    EXPECT_FALSE(Exists(target));
    const std::vector<std::string> calls = LogWith("ImportImage");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NE(calls[2].find("page=0"), std::string::npos) << calls[2];
    EXPECT_EQ(Log().back(), "block none");
}

// ---- Option bits ---------------------------------------------------------------------------------

// Option 2 gives page 1 of a three-page file as a page item and ends the conversion; option 8
// makes a document of a one-page file; without either a one-page file gives a page item.
TEST_F(FilterImport, OptionsTwoAndEightChooseBetweenAPageAndADocument)
{
    const ImportPage first = PatternPage(16, 6, 8, 0, 1);
    const std::wstring three = File(L"three.tim", {first, PatternPage(9, 9, 8, 0, 2), PatternPage(9, 9, 8, 0, 3)});
    const std::wstring one = File(L"one.tim", {first});
    struct Case {
        const char* what;
        const std::wstring* source;
        uint32_t bits;
        uint32_t kind;
        size_t calls;
        bool ended;
    } const cases[] = {
        {"three pages, option 2", &three, 2, 0, 2, true},
        {"one page", &one, 0, 0, 1, false},
        {"one page, option 8", &one, 8, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW((plugin + L".log").c_str());
        g_hostPath = dir + L"\\new.qiv";
        DeleteFileW(g_hostPath.c_str());
        const ImportOptions o = Options(c.bits);
        const ItemRef made = Import(*c.source, kPlainW, &o);
        ASSERT_EQ(made.kind, c.kind) << "error " << LastError();
        const std::vector<std::string> calls = LogWith("ImportImage");
        ASSERT_EQ(calls.size(), c.calls);
        EXPECT_EQ(calls.back().find("page=0") != std::string::npos, c.ended) << calls.back();
        if (c.kind == 0) {
            EXPECT_EQ(made.document, nullptr);
            const std::vector<uint32_t> info = Info(made);
            ASSERT_FALSE(info.empty());
            EXPECT_EQ(info[0], 16u);
            EXPECT_EQ(info[1], 6u);
            EXPECT_EQ(Rows(made, 4), StorageRows(first));
        }
        EXPECT_EQ(Close(made), 1u);
    }
}

// The record a plug-in hands to the store call-back is cleared, and marked in its first byte
// unless option 1 asks for no messages; the bytes after it stay.
TEST_F(FilterImport, TheStoredRecordIsMarkedUnlessOptionOne)
{
    const std::wstring source = File(L"one.tim", {PatternPage(8, 2, 8, 0, 1)});
    Configure({"record|6"});
    for (uint32_t bits : {0u, 1u}) {
        SCOPED_TRACE(bits);
        DeleteFileW((plugin + L".log").c_str());
        const ImportOptions o = Options(bits);
        const ItemRef made = Import(source, kPlainW, &o);
        ASSERT_EQ(made.kind, 0u) << "error " << LastError();
        EXPECT_EQ(LogWith("record first"),
                  std::vector<std::string>{bits ? "record first=0 after=238" : "record first=1 after=238"});
        Close(made);
    }
}

// A one-page file handed to the host: the page item's record carries the page's properties and
// attached data, which the host receives with the page.
struct Handed {
    int calls = 0;
    bool image = false, document = false;
    std::string properties, attached;
} g_handed;
std::string KernelBytes(KernelDataHandle* h)
{
    const void* p = h ? KernelLockData(h) : nullptr;
    std::string out = p ? std::string(static_cast<const char*>(p), h->bytes) : std::string();
    if (p)
        KernelUnlockData(h);
    return out;
}
uint32_t WINAPI HostTakes(void* document, void* image, uint32_t, void*, uint32_t, uint32_t, void* blob,
                          void* attached, const wchar_t*)
{
    ++g_handed.calls;
    g_handed.image = image != nullptr;
    g_handed.document = document != nullptr;
    if (blob)
        g_handed.properties = KernelBytes(static_cast<KernelDataHandle*>(blob));   // the blob starts with it
    if (attached)
        g_handed.attached = KernelBytes(reinterpret_cast<KernelDataHandle*>(static_cast<char*>(attached) + sizeof(void*)));
    return 1;
}

TEST_F(FilterImport, APageHandedToTheHostCarriesItsPropertiesAndAttachedData)
{
    typedef uint32_t(QIV_CDECL * ToHostFn)(const wchar_t*, const wchar_t*, uint32_t, ConvertProgressFn, uint32_t, HWND,
                                            void*, uint32_t, uint32_t, const ImportOptions*);
    Configure({"props|PROPS", "attach|NOTE"});
    g_handed = Handed();
    host->Callbacks()->AddItem = reinterpret_cast<HostCallbackProc>(&HostTakes);
    const std::wstring source = File(L"one.tim", {PatternPage(8, 2, 8, 0, 1)});
    ASSERT_EQ(S<ToHostFn>(LS_ImportFileToHostEx)(source.c_str(), kPlainW, 0, nullptr, 0, nullptr, nullptr, 0, 0,
                                                 nullptr),
              1u)
        << "error " << LastError();
    EXPECT_EQ(g_handed.calls, 1);
    EXPECT_TRUE(g_handed.image);
    EXPECT_FALSE(g_handed.document);
    EXPECT_EQ(g_handed.properties, "PROPS1");
    EXPECT_EQ(g_handed.attached, "NOTE1");
}

// ---- The page's header ---------------------------------------------------------------------------

// The resolution of the header: dots per inch up to 9600 for a format with the resolution flag,
// else pixels per metre; above 9600 it is 72, none is 200.
TEST_F(FilterImport, TheHeaderResolutionIsReadAsTheFormatSays)
{
    struct Case {
        const wchar_t* format;
        uint32_t resolution, dpi;
    } const cases[] = {
        {kDpiFormatW, 300, 300}, {kDpiFormatW, 9601, 244}, {kPlainW, 300, 7},
        {kPlainW, 11811, 300},   {kPlainW, 500000, 72},    {kPlainW, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        const ItemRef made = Import(File(L"one.tim", {PatternPage(8, 2, 1, c.resolution, 1)}), c.format);
        ASSERT_EQ(made.kind, 0u) << "error " << LastError();
        const std::vector<uint32_t> info = Info(made);
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info[2], c.dpi);
        Close(made);
    }
}

// Pages of unusable size or format: 43 or 62 shown with the source's path unless option 1; a
// header that is missing or whose colour table cannot be read: 38 recorded. Nothing is imported.
TEST_F(FilterImport, UnusableHeadersAreRefused)
{
    const std::wstring ok = File(L"ok.tim", {PatternPage(8, 2, 8, 0, 1)});
    struct Case {
        const char* what;
        std::vector<std::string> settings;
        std::wstring source;
        uint32_t bits;
        int shown;   // -1: the item's settings decide
        uint32_t recorded;
    } const cases[] = {
        {"40001 wide", {}, File(L"wide.tim", {PatternPage(40001, 1, 1, 0, 1)}), 0, 4043, 4043},
        {"40001 wide, option 1", {}, File(L"wide1.tim", {PatternPage(40001, 1, 1, 0, 1)}), 1, 0, 0},
        {"16 bits", {}, File(L"bits.tim", {PatternPage(4, 2, 16, 0, 1)}), 0, 4062, 4062},
        {"2 planes", {"planes|2"}, ok, 0, 4062, 4062},
        {"negative width", {"width|-8"}, ok, 0, 4043, 4043},
        {"negative height", {"height|-2"}, ok, 0, 4043, 4043},
        {"no header", {"header|none"}, ok, 0, -1, 4038},
        {"colour table cut off", {"header|cut"}, ok, 0, -1, 4038},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(c.settings);
        host->boxes.Clear();
        LastError();
        const ImportOptions o = Options(c.bits);
        EXPECT_TRUE(IsNoItem(Import(c.source, kPlainW, &o)));
        if (c.shown > 0) {
            ASSERT_EQ(host->boxes.Count(), 1u) << linktest::BoxTexts(host->boxes);
            EXPECT_NE(host->boxes.Boxes()[0].text.find(BoxText(uint32_t(c.shown)).substr(0, 10)), std::wstring::npos);
        } else if (c.shown == 0) {
            EXPECT_EQ(host->boxes.Count(), 0u) << linktest::BoxTexts(host->boxes);
        }
        if (c.recorded) {
            EXPECT_EQ(LastError(), qivtest::BuildNumber(c.recorded));
        }
    }
}

// Rows handed over with a stride below the page's DIB stride are refused.
TEST_F(FilterImport, RowsNarrowerThanThePageAreRefused)
{
    Configure({"stride|-4"});
    EXPECT_TRUE(IsNoItem(Import(File(L"narrow.tim", {PatternPage(40, 3, 8, 0, 1)}), kPlainW)));
    const std::vector<std::string> rows = LogWith("Rows ");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "Rows 0 3 36 -> 0");
}

// A link below level 0x1800 still gets colour pages in colour: the import's own page takes the
// header whatever the link declared.
TEST_F(FilterImport, ColourPagesStayColourForALinkOfAnOldLevel)
{
    TearDown();
    Start(0x1000, true);
    const ImportPage colour = PatternPage(5, 3, 24, 0, 4);
    const ItemRef made = Import(File(L"colour.tim", {colour}), kPlainW);
    ASSERT_EQ(made.kind, 0u) << "error " << LastError();
    const std::vector<uint32_t> info = Info(made);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[6], 32u);
    EXPECT_EQ(Rows(made, 32), StorageRows(colour));
}

// ---- Rows in bands -------------------------------------------------------------------------------

// Whatever order and bands the plug-in uses, the page gets its rows: bands top-down and bottom-up
// (the band of a 100-row page holds 20 rows), rows from row 10 first (written straight to the
// page), one row at a time, and rows of 90000 bytes (a 30000 x 4 colour page: one row per band).
TEST_F(FilterImport, RowsArriveInAnyOrderAndBandSize)
{
    const ImportPage gray = PatternPage(50, 100, 8, 0, 5);
    const ImportPage wide = PatternPage(30000, 4, 24, 0, 6);
    struct Case {
        const char* what;
        const ImportPage* page;
        std::vector<std::string> settings;
    } const cases[] = {
        {"top-down bands of 7", &gray, {"band|7"}},
        {"bottom-up bands of 7", &gray, {"band|7", "order|bottom"}},
        {"bottom-up bands of 30", &gray, {"band|30", "order|bottom"}},
        {"from row 10", &gray, {"band|9", "order|start:10"}},
        {"one row a call", &gray, {"band|1"}},
        {"whole page", &gray, {}},
        {"30000 x 4, 24 bits", &wide, {}},
        {"30000 x 4, 24 bits, bottom-up", &wide, {"band|1", "order|bottom"}},
    };
    const std::wstring target = dir + L"\\rows.qiv";
    const ImportOptions o = Options(8, target.c_str());   // a document, read back through the store
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(c.settings);
        const ItemRef made = Import(File(L"rows.tim", {*c.page}), kPlainW, &o);
        ASSERT_EQ(made.kind, 1u) << "error " << LastError();
        ASSERT_EQ(Close(made), 1u);
        qivstore::DocumentData doc;
        ASSERT_TRUE(ReadBack(target, doc));
        ASSERT_EQ(doc.pages.size(), 1u);
        ASSERT_TRUE(doc.pages[0].pixels);
        EXPECT_TRUE(*doc.pages[0].pixels == StorageRows(*c.page));
        DeleteFileW(target.c_str());
    }
}

// ---- Progress ------------------------------------------------------------------------------------

// A caller's progress function hears each page's rows (type 24, the page, the count, a rising
// share, the two texts at the first report of a page) and the end (type 16); the wait cursor the
// import took away is given back. An answer of 0 stops the import, and the document is deleted.
TEST_F(FilterImport, TheProgressFunctionHearsEveryPageAndCanStop)
{
    const std::wstring source = File(L"two.tim", {PatternPage(10, 60, 8, 0, 1), PatternPage(10, 60, 8, 0, 2)});
    const std::wstring target = dir + L"\\progress.qiv";
    Configure({"band|20"});
    const ImportOptions o = Options(0, target.c_str());
    const ItemRef made = Import(source, kPlainW, &o, &Listen);
    ASSERT_EQ(made.kind, 1u) << "error " << LastError();
    ASSERT_GE(g_heard.calls.size(), 3u);
    const Call& end = g_heard.calls.back();
    EXPECT_EQ(end.type, 16u);
    EXPECT_EQ(end.count, 2);
    EXPECT_EQ(end.percent, -1);
    int lastPage = 0, lastPercent = -1;
    for (size_t i = 0; i + 1 < g_heard.calls.size(); ++i) {
        const Call& c = g_heard.calls[i];
        EXPECT_EQ(c.type, 24u);
        EXPECT_EQ(c.data, 77u);
        EXPECT_EQ(c.count, 2);
        const bool newPage = c.page != lastPage;
        EXPECT_EQ(c.line1, newPage) << i;
        EXPECT_EQ(c.line2, newPage) << i;
        if (!newPage) {
            EXPECT_GE(c.percent, lastPercent);
        }
        lastPage = c.page;
        lastPercent = c.percent;
    }
    EXPECT_EQ(lastPage, 2);
    EXPECT_EQ(lastPercent, 100);
    Close(made);

    DeleteFileW(target.c_str());
    g_heard = Heard();
    g_heard.stopAtCall = 4;
    EXPECT_TRUE(IsNoItem(Import(source, kPlainW, &o, &Listen)));
    EXPECT_FALSE(Exists(target));
    ASSERT_FALSE(g_heard.calls.empty());
    EXPECT_EQ(g_heard.calls.back().type, 16u);
}

// A nested import of another plug-in's format while the first plug-in's page call runs (from the
// progress function, as a pumped message would) goes to the other plug-in, and the running
// import's next page goes to its own plug-in again.
FilterImport* g_running = nullptr;
std::wstring g_nestedSource;
ItemRef g_nested = {2, nullptr, nullptr};
uint32_t __cdecl ImportInside(uint32_t type, uint32_t data, int page, int count, int percent, const wchar_t* l1,
                              const wchar_t* l2, HWND owner, uint32_t zero)
{
    if (type == 24 && g_nested.kind == 2 && g_running) {
        g_nested = g_running->Import(g_nestedSource, L"Other Image (*.oth)");
        if (g_nested.kind != 2)
            g_running->Close(g_nested);
    }
    return Listen(type, data, page, count, percent, l1, l2, owner, zero);
}

TEST_F(FilterImport, ANestedImportThroughAnotherPluginLeavesTheRunningImportItsPlugin)
{
    const std::wstring other = host->Folder() + L"\\OTHER.flt";
    ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\QIVFILT.flt").c_str(), other.c_str(), FALSE));
    {
        std::ofstream f(std::string(other.begin(), other.end()) + ".cfg", std::ios::binary);
        f << "I|Other Image (*.oth)|.oth|1|0|63|0\n";
    }
    g_nestedSource = File(L"other.oth", {PatternPage(8, 2, 8, 0, 9)});
    g_nested = {2, nullptr, nullptr};
    g_running = this;
    Configure({"band|10"});
    const std::wstring target = dir + L"\\nested.qiv";
    const ImportOptions o = Options(0, target.c_str());
    const ItemRef made = Import(File(L"two.tim", {PatternPage(10, 30, 8, 0, 1), PatternPage(10, 30, 8, 0, 2)}),
                                kPlainW, &o, &ImportInside);
    g_running = nullptr;
    EXPECT_EQ(g_nested.kind, 0u) << "the nested import failed";
    ASSERT_EQ(made.kind, 1u) << "error " << LastError();
    EXPECT_EQ(LogWith("ImportImage").size(), 2u);
    ASSERT_EQ(Close(made), 1u);
    qivstore::DocumentData doc;
    ASSERT_TRUE(ReadBack(target, doc));
    EXPECT_EQ(doc.pages.size(), 2u);
}

// The progress dialogs made while the hook is set (dialogs with the first-line control 4174).
int g_progressDialogs = 0;
LRESULT CALLBACK CountProgressDialogs(int code, WPARAM wp, LPARAM lp)
{
    const CWPSTRUCT* c = reinterpret_cast<const CWPSTRUCT*>(lp);
    if (code == HC_ACTION && c->message == WM_INITDIALOG &&
        GetDlgItem(c->hwnd, int(qivtest::BuildResource(4174))))
        ++g_progressDialogs;
    return CallNextHookEx(nullptr, code, wp, lp);
}

// A link's plain import passes the library's ShowStepProgress: the rows of a one-page file are
// not reported to it (no dialog comes up), those of a file of several pages are. A progress
// function of the link's own hears the rows of a single page too.
TEST_F(FilterImport, OnePageThroughShowStepProgressReportsNoRows)
{
    typedef ItemRef*(QIV_CDECL * ImportFn)(ItemRef*, const wchar_t*, const wchar_t*, uint32_t);
    Configure({"band|10"});
    g_hostPath = dir + L"\\host named.qiv";
    const std::wstring one = File(L"one.tim", {PatternPage(10, 60, 8, 0, 1)});
    const std::wstring two = File(L"two.tim", {PatternPage(10, 60, 8, 0, 1), PatternPage(10, 60, 8, 0, 2)});
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &CountProgressDialogs, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    for (bool several : {false, true}) {
        SCOPED_TRACE(several ? "two pages" : "one page");
        g_progressDialogs = 0;
        ItemRef made = {7, nullptr, nullptr};
        S<ImportFn>(LS_ImportItem)(&made, (several ? two : one).c_str(), kPlainW, 0);
        EXPECT_EQ(made.kind, several ? 1u : 0u) << "error " << LastError();
        EXPECT_EQ(g_progressDialogs > 0, several);
        Close(made);
    }
    UnhookWindowsHookEx(hook);
    DeleteFileW(g_hostPath.c_str());

    const ItemRef made = Import(one, kPlainW, nullptr, &Listen);
    ASSERT_EQ(made.kind, 0u) << "error " << LastError();
    ASSERT_FALSE(g_heard.calls.empty());
    EXPECT_EQ(g_heard.calls.front().type, 24u);
    EXPECT_EQ(g_heard.calls.front().count, 1);
    Close(made);
}

BOOL CALLBACK FindImportingDialog(HWND w, LPARAM out)
{
    wchar_t text[32] = {};
    GetWindowTextW(w, text, 32);
    if (wcscmp(text, L"Importing") == 0)
        *reinterpret_cast<HWND*>(out) = w;
    return TRUE;
}

// Without a progress function, a shown progress dialog is refreshed while the rows arrive, and a
// cancel there stops the import.
TEST_F(FilterImport, TheShownProgressDialogIsRefreshedAndItsCancelStopsTheImport)
{
    typedef uint32_t(QIV_CDECL * ShowFn)(uint32_t, const wchar_t*, const wchar_t*, const wchar_t*, int);
    const std::wstring source = File(L"two.tim", {PatternPage(10, 60, 8, 0, 1), PatternPage(10, 60, 8, 0, 2)});
    const std::wstring target = dir + L"\\dialog.qiv";
    const ImportOptions o = Options(0, target.c_str());
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        ASSERT_EQ(S<ShowFn>(LS_ShowProgress)(24, L"Importing", nullptr, nullptr, 0), 1u) << "error " << LastError();
        HWND dialog = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &FindImportingDialog, reinterpret_cast<LPARAM>(&dialog));
        ASSERT_NE(dialog, nullptr);
        if (cancel)
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        Sleep(300);   // the dialog is refreshed at most every 250 ms
        const ItemRef made = Import(source, kPlainW, &o);
        EXPECT_EQ(made.kind, cancel ? 2u : 1u) << "error " << LastError();
        if (!cancel)
            Close(made);
        EXPECT_EQ(Exists(target), !cancel);
        DeleteFileW(target.c_str());
        S<ShowFn>(LS_ShowProgress)(16, nullptr, nullptr, nullptr, -1);
    }
}

// ---- Formats -------------------------------------------------------------------------------------

// No plug-in offers the format: 20 recorded; with no plug-in in the folder the scan showed 15.
TEST_F(FilterImport, AFormatNoPluginOffersRecords20)
{
    EXPECT_TRUE(IsNoItem(Import(File(L"one.tim", {PatternPage(8, 2, 1, 0, 1)}), L"Nobody's (*.nob)")));
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4020));

    TearDown();
    Start(kInterfaceLevel, false);
    EXPECT_TRUE(IsNoItem(Import(File(L"one.tim", {PatternPage(8, 2, 1, 0, 1)}), kPlainW)));
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4020));
    EXPECT_EQ(host->boxes.CountContaining(BoxText(4015)), 1u) << linktest::BoxTexts(host->boxes);
}

// A native name opens a current native document directly, without a plug-in: a document of
// several pages as the link's document item, one of a single page as the page item
// {0, page 0, document}. Closing the item leaves the file.
TEST_F(FilterImport, ANativeDocumentIsOpenedDirectly)
{
    storetest::PageSpec pageLayout;
    pageLayout.width = 16;
    pageLayout.height = 3;
    wchar_t native[256] = {};
    LoadStringW(GetModuleHandleW(L"DovOvo.Dll"), qivtest::BuildNumber(4088), native, 256);
    for (size_t pages : {2u, 1u}) {
        SCOPED_TRACE(pages);
        const std::wstring path = dir + L"\\native" + std::to_wstring(pages) + L".qiv";
        ASSERT_TRUE(storetest::WriteDocument(path, std::vector<storetest::PageSpec>(pages, pageLayout)));
        const ItemRef made = Import(path, native);
        ASSERT_EQ(made.kind, pages == 1 ? 0u : 1u) << "error " << LastError();
        EXPECT_NE(made.document, nullptr);
        EXPECT_EQ(made.image != nullptr, pages == 1);
        if (pages == 1) {
            const std::vector<uint32_t> info = Info(made);
            ASSERT_FALSE(info.empty());
            EXPECT_EQ(info[0], 16u);
            EXPECT_EQ(info[1], 3u);
        }
        EXPECT_EQ(Close(made), 1u);
        EXPECT_TRUE(Exists(path));
    }
    EXPECT_TRUE(LogWith("ImportImage").empty());
}

// ---- Documents of the former native format -------------------------------------------------------

namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A document of the former format as the converter program reads it: 16 x 2 at 200 dpi, then
// (with two pages) 9 x 3 at 300 dpi.
std::vector<uint8_t> FormerDocument(uint16_t pages)
{
    std::vector<uint8_t> b = {'Q', 'a', 'R', '2'};
    Put16(b, pages);
    Put16(b, 16); Put16(b, 2); Put16(b, 200);
    for (uint8_t v : {0xF0, 0x0F, 0xAA, 0x55})
        b.push_back(v);
    if (pages == 2) {
        Put16(b, 9); Put16(b, 3); Put16(b, 300);
        for (uint8_t v : {0x80, 0x80, 0xFF, 0x80, 0x01, 0x00})
            b.push_back(v);
    }
    return b;
}

// The probe word the kernel gives a document of the former format: 16386 and the version on top.
constexpr uint32_t FormerProbe(uint32_t top) { return top << 24 | 16386; }

std::wstring DocumentPath(const ItemRef& r)
{
    const DocumentObject* d = static_cast<const DocumentObject*>(r.document);
    return d ? std::wstring(reinterpret_cast<const wchar_t*>(d->path)) : std::wstring();
}

// The first line of the converter's control file: the destination it was given.
std::wstring EchoedDestination(const std::wstring& echo)
{
    std::ifstream f(std::string(echo.begin(), echo.end()), std::ios::binary);
    std::string line;
    std::getline(f, line);
    if (!line.empty() && line.back() == '\r')   // a text file of the system's own line ends
        line.pop_back();
    return std::wstring(line.begin(), line.end());
}

class FormerFormatImport : public FilterImport {
public:
    std::wstring native, echo;
    void SetUp() override
    {
        FilterImport::SetUp();
        wchar_t text[256] = {};
        LoadStringW(GetModuleHandleW(L"DovOvo.Dll"), qivtest::BuildNumber(4088), text, 256);
        native = text;
        echo = dir + L"\\control.txt";
        SetEnvironmentVariableW(L"QIVCVT2_ECHO", echo.c_str());
    }
    void TearDown() override
    {
        QivStoreSetProbeWord(nullptr, 0);
        SetEnvironmentVariableW(L"QIVCVT2_ECHO", nullptr);
        SetEnvironmentVariableW(L"QIVCVT2_EXIT", nullptr);
        FilterImport::TearDown();
    }
    std::wstring Former(const wchar_t* name, uint16_t pages, uint32_t probe)
    {
        const std::wstring path = dir + L"\\" + name;
        const std::vector<uint8_t> bytes = FormerDocument(pages);
        std::ofstream(std::string(path.begin(), path.end()), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        QivStoreSetProbeWord(path.c_str(), probe);
        return path;
    }
};

} // namespace

// A document the kernel's probe calls one of the former format (top byte 1 or 2), named in the
// native format or as the executable kind, is converted into a temporary native file first and
// that file is opened: several pages as the document item, one page as the page item
// {0, page 0, document}. The temporary file goes when the item is closed; the source stays.
TEST_F(FormerFormatImport, AFormerDocumentIsConvertedIntoATemporaryFileAndOpened)
{
    struct Case {
        uint32_t top;
        uint16_t pages;
        const wchar_t* format;   // NULL: the native name
    } const cases[] = {{1, 2, nullptr}, {2, 2, L"Qiv Executable Document"}, {2, 1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "top " << c.top << ", pages " << c.pages);
        DeleteFileW(echo.c_str());
        const std::wstring source = Former(L"former.qv2", c.pages, FormerProbe(c.top));
        const ItemRef made = Import(source, c.format ? c.format : native.c_str());
        ASSERT_EQ(made.kind, c.pages == 1 ? 0u : 1u) << "error " << LastError() << linktest::BoxTexts(host->boxes);
        EXPECT_EQ(made.image != nullptr, c.pages == 1);
        const std::wstring converted = DocumentPath(made);
        EXPECT_EQ(converted, EchoedDestination(echo)) << "not the converter's destination";
        EXPECT_NE(_wcsicmp(converted.c_str(), source.c_str()), 0);
        qivstore::DocumentData doc;
        ASSERT_TRUE(ReadBack(converted, doc));
        ASSERT_EQ(doc.pages.size(), c.pages);
        EXPECT_EQ(doc.pages[0].width, 16u);
        EXPECT_EQ(doc.pages[0].xDpi, 200);
        if (c.pages == 2) {
            EXPECT_EQ(doc.pages[1].height, 3u);
        }
        ASSERT_EQ(Close(made), 1u);
        EXPECT_FALSE(Exists(converted)) << "the temporary file stayed after the item was closed";
        EXPECT_TRUE(Exists(source));
    }
    EXPECT_TRUE(LogWith("ImportImage").empty());
}

// The kernel's probe word is 32 bits wide, the kind of file in its low half: the host's file-type
// question (FI_GetItemType, ordinal 18) answers for a former-format document as for the same kind
// without the generation in the top byte.
TEST_F(FormerFormatImport, TheFileTypeQuestionReadsTheKindFromTheProbeWordsLowHalf)
{
    typedef int32_t(WINAPI * GetTypeFn)(const wchar_t*);
    const auto getType = reinterpret_cast<GetTypeFn>(GetProcAddress(host->Host().Dll(), MAKEINTRESOURCEA(18)));
    ASSERT_NE(getType, nullptr);
    ASSERT_NE(qivtest::CreateHostItem(host->Services(), host->HostLinkId()), 0u);
    const int32_t plain = getType(Former(L"plain.qv2", 1, FormerProbe(0)).c_str());
    for (uint32_t top : {1u, 2u}) {
        SCOPED_TRACE(top);
        EXPECT_EQ(getType(Former(L"former.qv2", 1, FormerProbe(top)).c_str()), plain);
    }
    EXPECT_NE(plain, -1);
}

// The converted document is a temporary conversion result: handed to the host, its file goes too.
TEST_F(FormerFormatImport, AConvertedDocumentHandedToTheHostTakesItsFileAlong)
{
    typedef uint32_t(QIV_CDECL * AddFn)(uint32_t, void*, void*, void*, uint32_t, uint32_t);
    g_handed = Handed();
    host->Callbacks()->AddItem = reinterpret_cast<HostCallbackProc>(&HostTakes);
    const ItemRef made = Import(Former(L"former.qv2", 2, FormerProbe(2)), native.c_str());
    ASSERT_EQ(made.kind, 1u) << "error " << LastError();
    const std::wstring converted = DocumentPath(made);
    ASSERT_TRUE(Exists(converted));
    ASSERT_EQ(S<AddFn>(LS_AddItemToHost)(made.kind, made.image, made.document, nullptr, 0, 0), 1u)
        << "error " << LastError();
    EXPECT_EQ(g_handed.calls, 1);
    EXPECT_FALSE(Exists(converted));
}

// A probe that does not say "former format" (another top byte, or another low word) leaves the
// file to be opened directly, which fails for a file that is not native: the converter never
// runs. A conversion that fails records 1 and leaves no temporary file behind.
TEST_F(FormerFormatImport, OnlyTheFormerFormatsProbeWordConvertsAndAFailedConversionLeavesNothing)
{
    for (uint32_t probe : {FormerProbe(0), FormerProbe(3), FormerProbe(0xFF), uint32_t(1u << 24 | 16385)}) {
        SCOPED_TRACE(testing::Message() << std::hex << probe);
        DeleteFileW(echo.c_str());
        EXPECT_TRUE(IsNoItem(Import(Former(L"former.qv2", 2, probe), native.c_str())));
        EXPECT_EQ(LastError(), qivtest::BuildNumber(4041));
        EXPECT_FALSE(Exists(echo)) << "the converter ran";
    }

    {   // the converter writes the document but answers a failure
        DeleteFileW(echo.c_str());
        SetEnvironmentVariableW(L"QIVCVT2_EXIT", L"3");
        EXPECT_TRUE(IsNoItem(Import(Former(L"former.qv2", 2, FormerProbe(1)), native.c_str())));
        EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
        const std::wstring destination = EchoedDestination(echo);
        ASSERT_FALSE(destination.empty()) << "the converter did not run";
        EXPECT_FALSE(Exists(destination)) << "the temporary file stayed";
    }
}
