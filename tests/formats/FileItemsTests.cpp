// The FI_ exports as the host calls them (by ordinal, outside any link's context: they enter the
// host's own item) and link services 124, 125 and 128 as a link calls them. Imports and exports go
// to the stand-in converter server, whose list each test sets before the library first asks.
#include "FileItemFixture.h"
#include "KitFixtures.h"

using namespace fitest;
using formatstest::SetServer;
using formatstest::SetServerList;

namespace {

typedef int32_t(WINAPI* GetTypeFn)(const wchar_t*);
typedef uint32_t(WINAPI* ToQivFn)(const wchar_t*, const wchar_t*, wchar_t**);
typedef void(WINAPI* FreeFn)(wchar_t**);
typedef uint32_t(WINAPI* FromQivFn)(const wchar_t*, const wchar_t*, uint32_t, wchar_t**);
typedef uint32_t(WINAPI* FromQivPtrFn)(DocumentObject*, const wchar_t*, uint32_t, wchar_t**);
typedef int32_t(QIV_CDECL* FileTypeFn)(const wchar_t*);
typedef const wchar_t*(QIV_CDECL* FilePathFn)(uint32_t, void*, void*);
typedef uint32_t(QIV_CDECL* ImportableFn)(uint32_t, void*, void*);

class FileItems : public Fixture {
protected:
    GetTypeFn getType = nullptr;
    ToQivFn toQiv = nullptr;
    FreeFn freeContext = nullptr;
    FromQivFn fromQiv = nullptr;
    FromQivPtrFn fromQivPtr = nullptr;

    void SetUp() override
    {
        kittest::ClearSwitches();
        Fixture::SetUp();
        getType = Export<GetTypeFn>(18);
        toQiv = Export<ToQivFn>(19);
        freeContext = Export<FreeFn>(20);
        fromQiv = Export<FromQivFn>(21);
        fromQivPtr = Export<FromQivPtrFn>(22);
        ASSERT_TRUE(getType && toQiv && freeContext && fromQiv && fromQivPtr);
        EXPECT_EQ(Export<GetTypeFn>("FI_GetItemType"), getType);
        EXPECT_EQ(Export<FromQivPtrFn>("FI_ConvertFromQivPtr"), fromQivPtr);
    }
    std::wstring Text(UINT id) { return qivtest::ResourceText(host->Host().Resources(), id); }
    // Names of the format codes (their texts in the resource library).
    std::wstring Import(uint32_t code)
    {
        switch (code) {
        case 2: return Text(4089);
        case 5: return Text(4093);
        case 32: return Text(4119);
        case 33: return Text(4120);
        }
        return L"";
    }
    std::wstring ExportName(uint32_t code)
    {
        switch (code) {
        case 15: return Text(4102);
        case 16: return Text(4103);
        case 18: return Text(4105);
        case 20: return Text(4107);
        case 26: return Text(4113);
        case 30: return Text(4117);
        case 45: return Text(4132);
        }
        return L"";
    }
    std::wstring LastExportTarget()
    {
        const std::wstring e = linktest::GetString(HKEY_CURRENT_USER, formatstest::kServerKey, L"LastExport");
        const size_t a = e.find(L'|'), b = e.find(L'|', a + 1), c = e.find(L'|', b + 1);
        return a == std::wstring::npos || c == std::wstring::npos ? L"" : e.substr(b + 1, c - b - 1);
    }
    std::wstring NativeInConverterFile(const std::wstring& name, int pages)
    {
        const std::wstring doc = WriteDoc(name + L".native", std::vector<storetest::PageSpec>(size_t(pages)));
        return WriteFile(name, "QIVCONV|x|" + ReadFile(doc));
    }
    void TearDown() override
    {
        Fixture::TearDown();
        kittest::ClearSwitches();
    }
    // A TIFF file of 8 x 8 pages, one a compression tag: 1 none, 4 Group 4, 5 LZW, 7 JPEG.
    std::wstring Tiff(const std::wstring& name, const std::vector<uint16_t>& compressions)
    {
        std::vector<kittest::TiffPage> pages;
        for (uint16_t c : compressions) {
            kittest::TiffPage p;
            p.compression = c;
            p.bits = c == 4 ? 1 : 8;
            if (p.bits == 8)
                p.rows = kittest::GrayPattern(p.width, p.height, int(pages.size()));
            pages.push_back(p);
        }
        const std::vector<uint8_t> bytes = kittest::TiffBytes(pages);
        return WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }
    std::wstring JpegFile(const std::wstring& name)
    {
        const std::vector<uint8_t> bytes = kittest::JpegBytes(8, 8, kittest::GrayPattern(8, 8, 3), 200);
        EXPECT_FALSE(bytes.empty());
        return WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }
};

// FI_GetItemType by its ordinal: the probe first, then the import-code rules, the image list
// (what the imaging toolkit reads; unknown without the toolkit), the text list, and the viewer's
// file kind.
TEST_F(FileItems, ClassifiesFilesAsTheHostAsks)
{
    SetServerList({L"I|" + Import(2) + L"|.QQA|0|0|0|1", L"I|" + Import(32) + L"|.PDF|0|1|0|0",
                   L"I|" + Import(33) + L"|.AWD|0|1|0|0"});
    MakeHostItem();
    const std::wstring tiff = Tiff(L"real.tif", {1, 4});
    // Without the imaging toolkit a file of the image list is unknown.
    kittest::SetSwitch(L"Missing", 1);
    EXPECT_EQ(getType(WriteFile(L"scan.tif", "not an image").c_str()), 3);
    kittest::SetSwitch(L"Missing", 0);
    const std::wstring native = WriteDoc(L"n.qiv", std::vector<storetest::PageSpec>(1));
    std::string damaged = ReadFile(native);
    damaged[damaged.size() / 2] ^= 0x5A;
    CreateDirectoryW(Path(L"a.d").c_str(), nullptr);
    struct Case {
        std::wstring name;
        std::string bytes;
        int32_t type;
        const wchar_t* charset;   // the viewer's character set, when it is asked
    } cases[] = {
        {L"n.tif", ReadFile(native), 0, nullptr},
        {L"damaged.txt", damaged, -1, nullptr},
        {L"picture.xyz", "BM and more", 1, nullptr},
        {L"report.PDF", "%PDF-1.4", 1, nullptr},
        {L"fax.awd", "fax", 1, nullptr},
        {L"real.tif", ReadFile(tiff), 1, nullptr},
        {L"scan.tif", "not an image", -1, nullptr},
        {L"notes.txt", "plain text\r\n", 2, L"4005"},
        {L"README", "no extension\r\n", 2, L"4006"},
        {L"a.d\\file", "folder with a dot\r\n", 2, L"4006"},
        {L"page.lst", "KIND=9\r\n", 2, L"4006"},
        {L"other.xyz", "text", -1, nullptr},
        {L"binary.dat", std::string("ab\0\0cd", 6), -1, L"4006"},
        {L"kind10.dat", "KIND=10\r\n", -1, L"4006"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        const std::wstring path = WriteFile(c.name, c.bytes);
        ClearViewerLog();
        EXPECT_EQ(getType(path.c_str()), c.type);
        const std::vector<std::wstring> charset = ViewerLines(L"2074 337785=");
        if (c.charset) {
            ASSERT_EQ(charset.size(), 1u);
            EXPECT_EQ(charset[0], std::wstring(L"2074 337785=") + c.charset);
            EXPECT_EQ(ViewerLines(L"2043").size(), 1u);
            EXPECT_EQ(ViewerLines(L"2025").size(), 1u);
            EXPECT_EQ(ViewerLines(L"destroy").size(), 1u);
        } else {
            EXPECT_TRUE(charset.empty());
        }
    }
    EXPECT_EQ(host->boxes.Count(), 0u) << linktest::BoxTexts(host->boxes);
    // A viewer that cannot open the file leaves the answer unknown.
    Switch(L"FailOpen", 1);
    EXPECT_EQ(getType(WriteFile(L"closed.txt", "text").c_str()), 3);
}

// Without the converter listing import code 32 a ".pdf" file goes on to the lists; the viewer's
// engine is looked for below "QivUtilities" when "Inso" is empty, and only at an absolute path.
TEST_F(FileItems, PdfNeedsItsImportAndTheViewerFolderMustBeAbsolute)
{
    SetServerList({L"I|" + Import(2) + L"|.QQA|0|0|0|1"});
    MakeHostItem();
    EXPECT_EQ(getType(WriteFile(L"report.pdf", "%PDF-1.4").c_str()), -1);

    const std::wstring text = WriteFile(L"notes.txt", "text\r\n");
    // A relative folder is refused, even where a copy lies below the program's folder.
    const std::wstring relative = L"viewer" + std::to_wstring(GetCurrentProcessId());
    const std::wstring below = qivtest::ExeDir() + L"\\" + relative;
    CreateDirectoryW(below.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((viewerDir + L"\\sccvw.dll").c_str(), (below + L"\\sccvw.dll").c_str(), FALSE));
    Setting(L"Directories", L"Inso", relative);
    EXPECT_EQ(getType(text.c_str()), 3);
    const bool loadedFromBelow = GetModuleHandleW((below + L"\\sccvw.dll").c_str()) != nullptr;
    EXPECT_FALSE(loadedFromBelow);
    if (!loadedFromBelow)
        qivtest::DeleteTree(below);

    Setting(L"Directories", L"Inso", L"");
    Setting(L"Directories", L"QivUtilities", dir);
    CreateDirectoryW(Path(L"Inso").c_str(), nullptr);
    ASSERT_TRUE(MoveFileW((viewerDir + L"\\sccvw.dll").c_str(), Path(L"Inso\\sccvw.dll").c_str()));
    viewerDir = Path(L"Inso");
    EXPECT_EQ(getType(text.c_str()), 2);
    EXPECT_TRUE(ViewerLoaded());
    // Freed at shut-down.
    host.reset();
    EXPECT_FALSE(ViewerLoaded());
}

// Without a current link item and without an item of its own the host gets 4024 from each
// export, and the conversions hand out no context.
TEST_F(FileItems, WithoutAnyItemTheExportsShow4024)
{
    const std::wstring text4024 = Text(4024);
    const std::wstring file = WriteFile(L"notes.txt", "text\r\n");
    EXPECT_EQ(getType(file.c_str()), 3);
    wchar_t* context = reinterpret_cast<wchar_t*>(1);
    EXPECT_EQ(toQiv(file.c_str(), Path(L"new.qiv").c_str(), &context), 0u);
    EXPECT_EQ(context, nullptr);
    const std::wstring native = WriteDoc(L"n.qiv", std::vector<storetest::PageSpec>(1));
    EXPECT_EQ(fromQiv(native.c_str(), Path(L"out.bmp").c_str(), 0, nullptr), 0u);
    EXPECT_EQ(host->boxes.CountContaining(text4024), 3u) << linktest::BoxTexts(host->boxes);
    EXPECT_FALSE(ViewerLoaded());
}

// Link services 124, 125 and 128 answer in the calling link's context.
TEST_F(FileItems, LinkServicesForFileItems)
{
    SetServerList({L"I|" + Import(2) + L"|.QQA|0|0|0|1"});
    EnterLink();
    const std::wstring image = WriteFile(L"p.bmp", "BM");
    const std::wstring text = WriteFile(L"t.txt", "text\r\n");
    EXPECT_EQ(S<FileTypeFn>(LS_GetFileItemType)(image.c_str()), 1);
    EXPECT_EQ(S<FileTypeFn>(LS_GetFileItemType)(text.c_str()), 2);
    for (uint32_t kind : {3u, 4u, 5u, 6u}) {
        EXPECT_EQ(S<FilePathFn>(LS_GetItemFilePath)(kind, nullptr, const_cast<wchar_t*>(image.c_str())),
                  image.c_str());
        EXPECT_EQ(S<ImportableFn>(LS_IsImportableFileItem)(kind, nullptr, const_cast<wchar_t*>(image.c_str())), 1u);
        EXPECT_EQ(S<ImportableFn>(LS_IsImportableFileItem)(kind, nullptr, const_cast<wchar_t*>(text.c_str())), 0u);
    }
    for (uint32_t kind : {0u, 1u, 2u, 7u}) {
        LastError();   // read and cleared
        EXPECT_EQ(S<FilePathFn>(LS_GetItemFilePath)(kind, nullptr, const_cast<wchar_t*>(image.c_str())), nullptr);
        EXPECT_EQ(LastError(), 4001u);
        EXPECT_EQ(S<ImportableFn>(LS_IsImportableFileItem)(kind, nullptr, const_cast<wchar_t*>(image.c_str())), 0u);
    }
    EXPECT_EQ(host->boxes.CountContaining(Text(4024)), 0u);
}

// FI_ConvertToQiv imports into the new file and remembers the export format of the source;
// on failure nothing stays: no context, no new file.
TEST_F(FileItems, ConvertToQivAndItsCleanUp)
{
    SetServerList({L"I|" + Import(2) + L"|.QQA|0|0|0|1", L"I|" + Import(5) + L"|.QQB|0|1|0|1",
                   L"I|" + Import(5) + L"|.JPG|0|1|0|1",
                   L"E|Export Of QQA|.QQA|0|1|0|1"});
    MakeHostItem();
    const std::wstring source = NativeInConverterFile(L"src.qqa", 2);
    const std::wstring target = Path(L"new.qiv");
    wchar_t* context = nullptr;
    ASSERT_EQ(toQiv(source.c_str(), target.c_str(), &context), 1u) << linktest::BoxTexts(host->boxes);
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context, L"Export Of QQA");
    const std::wstring import = linktest::GetString(HKEY_CURRENT_USER, formatstest::kServerKey, L"LastImport");
    EXPECT_EQ(import.compare(0, target.size() + source.size() + Import(2).size() + 2,
                             target + L"|" + source + L"|" + Import(2)),
              0)
        << import;
    EXPECT_EQ(import.substr(import.rfind(L'|')), L"|24");
    DocumentObject doc = {};
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&doc, target.c_str(), kOpenRead, nullptr)));
    KernelCloseDocument(&doc, kCloseDone);
    freeContext(&context);
    EXPECT_EQ(context, nullptr);

    // In import code 5's format the pages' compression decides the export format, which needs the
    // imaging toolkit: without it the import is undone.
    struct Case {
        const char* what;
        std::wstring source;
        const wchar_t* fail;
        DWORD missing;
    } cases[] = {{"no imaging toolkit", NativeInConverterFile(L"src.qqb", 1), L"", 1},
                 {"the converter fails", source, L"M", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetServer(L"Fail", c.fail);
        kittest::SetSwitch(L"Missing", c.missing);
        context = reinterpret_cast<wchar_t*>(1);
        EXPECT_EQ(toQiv(c.source.c_str(), Path(L"undone.qiv").c_str(), &context), 0u);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(GetFileAttributesW(Path(L"undone.qiv").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// Imported in import code 5's format, the compression of each page of the source (as the imaging
// toolkit reads it) picks the export format; the last page that names a listed format decides,
// and a page the toolkit cannot read keeps the code of the page before it.
TEST_F(FileItems, ImportCode5PicksTheExportFormatByPageCompression)
{
    SetServerList({L"I|" + Import(2) + L"|.QQA|0|0|0|1", L"I|" + Import(5) + L"|.TIF|0|1|0|1",
                   L"I|" + Import(5) + L"|.QQB|0|1|0|1",
                   L"I|" + Import(5) + L"|.JPG|0|1|0|1", L"E|" + ExportName(15) + L"|.Q15|0|1|0|1",
                   L"E|" + ExportName(18) + L"|.Q18|0|1|0|1", L"E|" + ExportName(20) + L"|.Q20|0|1|0|1",
                   L"E|" + ExportName(26) + L"|.Q26|0|1|0|1", L"E|" + ExportName(30) + L"|.Q30|0|1|0|1"});
    MakeHostItem();
    struct Case {
        const char* what;
        std::wstring source;
        uint32_t pages, code;
    } cases[] = {
        {"Group 4, LZW, JPEG", Tiff(L"three.tif", {4, 5, 7}), 3, 26},
        {"Group 4", Tiff(L"g4.tif", {4}), 1, 20},
        {"LZW", Tiff(L"lzw.tif", {5}), 1, 18},
        {"JPEG", Tiff(L"jpeg.tif", {7}), 1, 26},
        {"a JPEG file", JpegFile(L"photo.jpg"), 1, 26},
        {"none", Tiff(L"none.tif", {1}), 1, 15},
        {"JPEG, then Group 4", Tiff(L"two.tif", {7, 4}), 2, 20},
        {"not a file of the toolkit", NativeInConverterFile(L"native.qqb", 2), 2, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring target = Path(L"new.qiv");
        DeleteFileW(target.c_str());
        wchar_t* context = nullptr;
        ASSERT_EQ(toQiv(c.source.c_str(), target.c_str(), &context), 1u) << linktest::BoxTexts(host->boxes);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(std::wstring(context), ExportName(c.code));
        freeContext(&context);
        DocumentObject doc = {};
        ASSERT_TRUE(KernelOk(KernelOpenDocument(&doc, target.c_str(), kOpenRead, nullptr)));
        KernelDocumentInfo info = {};
        EXPECT_TRUE(KernelOk(KernelGetDocumentInfo(&doc, &info)));
        EXPECT_EQ(info.pageCount, c.pages);
        KernelCloseDocument(&doc, kCloseDone);
    }
    EXPECT_EQ(host->boxes.Count(), 0u) << linktest::BoxTexts(host->boxes);
}

// FI_ConvertFromQiv by ordinal: the export goes to "~qiv%04d.TMP" beside the document and then
// over the target; a failing export leaves the target as it was and no temporary file.
TEST_F(FileItems, ConvertFromQivThroughATemporaryFile)
{
    SetServerList({L"I|" + Import(2) + L"|.QQA|0|0|0|1", L"E|Export Of QQA|.QQA|0|1|0|1",
                   L"E|" + std::wstring(100, L'L') + L"|.LNG|0|1|0|1"});
    MakeHostItem();
    const std::wstring native = WriteDoc(L"n.qiv", std::vector<storetest::PageSpec>(1));
    const std::wstring target = Path(L"out.qqa");
    ASSERT_EQ(fromQiv(native.c_str(), target.c_str(), 0, nullptr), 1u) << linktest::BoxTexts(host->boxes);
    EXPECT_EQ(LastExportTarget(), Path(L"~qiv0002.TMP"));
    EXPECT_EQ(ReadFile(target).compare(0, 22, "QIVCONV|Export Of QQA|"), 0);
    EXPECT_EQ(GetFileAttributesW(Path(L"~qiv0002.TMP").c_str()), INVALID_FILE_ATTRIBUTES);

    // A name that exists is passed over.
    WriteFile(L"~qiv0003.TMP", "someone else's");
    ASSERT_EQ(fromQiv(native.c_str(), target.c_str(), 0, nullptr), 1u);
    EXPECT_EQ(LastExportTarget(), Path(L"~qiv0004.TMP"));
    EXPECT_EQ(ReadFile(Path(L"~qiv0003.TMP")), "someone else's");

    // A target another program holds stays as it was, and nothing is left beside it.
    const std::string before = ReadFile(target);
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fromQiv(native.c_str(), target.c_str(), 0, nullptr), 0u);
    CloseHandle(held);
    EXPECT_EQ(ReadFile(target), before);
    EXPECT_EQ(GetFileAttributesW(Path(L"~qiv0005.TMP").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((target + L".~01").c_str()), INVALID_FILE_ATTRIBUTES);

    SetServer(L"Fail", L"X");
    EXPECT_EQ(fromQiv(native.c_str(), target.c_str(), 0, nullptr), 0u);
    EXPECT_EQ(ReadFile(target), before);
    EXPECT_EQ(GetFileAttributesW(Path(L"~qiv0006.TMP").c_str()), INVALID_FILE_ATTRIBUTES);
    SetServer(L"Fail", L"");

    // A format name of 100 characters does not fit a context: refused before any export.
    SetServer(L"LastExport", L"");
    EXPECT_EQ(fromQiv(native.c_str(), Path(L"long.lng").c_str(), 0, nullptr), 0u);
    EXPECT_EQ(LastExportTarget(), L"");
    EXPECT_EQ(fromQiv(Path(L"missing.qiv").c_str(), target.c_str(), 0, nullptr), 0u);
}

// Export codes 16, 17, 19 and 20 hold only black-and-white pages: a document with a grey page is
// written in export code 30's format, which the context then names.
TEST_F(FileItems, ABilevelFormatWithAGreyPageBecomesCode30)
{
    SetServerList({L"I|" + Import(2) + L"|.QQA|0|0|0|1", L"E|" + ExportName(20) + L"|.Q20|0|1|0|1",
                   L"E|" + ExportName(30) + L"|.Q30|0|1|0|1"});
    MakeHostItem();
    std::vector<storetest::PageSpec> mixed(2);
    mixed[1].code = kCodeGray8;
    const std::wstring grey = WriteDoc(L"grey.qiv", mixed);
    const std::wstring bilevel = WriteDoc(L"bw.qiv", std::vector<storetest::PageSpec>(2));
    struct Case {
        std::wstring doc;
        std::wstring written;
    } cases[] = {{grey, ExportName(30)}, {bilevel, ExportName(20)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.doc.begin(), c.doc.end()));
        wchar_t* context = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 200));
        wcscpy(context, ExportName(20).c_str());
        DocumentObject doc = {};
        ASSERT_TRUE(KernelOk(KernelOpenDocument(&doc, c.doc.c_str(), kOpenRead, nullptr)));
        const std::wstring target = Path(L"out.any");
        EXPECT_EQ(fromQivPtr(&doc, target.c_str(), 0, &context), 1u);
        KernelCloseDocument(&doc, kCloseDone);
        EXPECT_EQ(std::wstring(context), c.written);
        const std::string narrow(c.written.begin(), c.written.end());
        EXPECT_EQ(ReadFile(target).compare(0, 8 + narrow.size(), "QIVCONV|" + narrow), 0);
        HeapFree(GetProcessHeap(), 0, context);
    }
}

} // namespace
