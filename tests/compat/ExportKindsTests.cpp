// The compatibility build's own export kinds as a link reaches them: the host passes the
// hand-shake, loads a copy of the test link module and enters its item's context; the link calls
// ExportItemEx (link service 65) with the native format, its variants, the executable kind or
// the HTML kind, and the test reads what the kernel was asked from the kernel stand-in's log
// and what was written from the new file.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "LinkTestKit.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/KernelApi.h"
#include "readers/HtmlPageText.h"
#include "standins/REVUDIVU/ExportKindSettings.h"

using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* ExportExFn)(uint32_t, void*, void*, const wchar_t*, const wchar_t*, uint32_t, void*,
                                        uint32_t, HWND, const ImageReadOptions*);
typedef uint32_t(QIV_CDECL* ControlFn)(uint32_t, void*, uint32_t, uint32_t, uint32_t, uint32_t, const wchar_t*);

const wchar_t kLink[] = L"EXPORTKINDS.G32";
// The export names of this build's resource library (texts 109, 142, 144, 155, 149, 161).
const wchar_t kNative[] = L"Qiv Document";
const wchar_t kVariant34[] = L"Qiv Document (Compressed)";
const wchar_t kVariant39[] = L"Qiv Document (Version 2)";
const wchar_t kVariant41[] = L"Qiv Self-Viewing Document";
const wchar_t kExecutable[] = L"Qiv Executable Document";
const wchar_t kHtml[] = L"Qiv HTML Page";
constexpr uint32_t kBadArgument = 1;   // this build's number of message 4001
constexpr uint32_t kLevelAboveVariant = 148;
constexpr uint16_t kHidden = 0x40;

storetest::PageSpec Pattern(uint16_t code, uint16_t width, int seed = 1)
{
    return storetest::PatternPage(code, width, 6, seed);
}

storetest::NoteSpec Note(uint16_t flags)
{
    storetest::NoteSpec n;
    n.flags = flags;
    return n;
}

// What a written document holds.
struct Written {
    bool opened = false;
    uint16_t pages = 0, propertyBytes = 0;
    std::vector<uint16_t> widths;
    std::vector<uint32_t> notes, hiddenNotes;
};

Written ReadBack(const std::wstring& path)
{
    Written w;
    auto doc = std::make_unique<DocumentObject>();
    if (!KernelOk(KernelOpenDocument(doc.get(), path.c_str(), kOpenRead, nullptr)))
        return w;
    w.opened = true;
    KernelDocumentInfo info = {};
    KernelGetDocumentInfo(doc.get(), &info);
    w.pages = info.pageCount;
    w.propertyBytes = info.propertyBytes;
    for (uint16_t i = 0; i < info.pageCount; ++i) {
        auto page = std::make_unique<ImageObject>();
        if (!KernelOk(KernelOpenPage(doc.get(), i, kPageInfo, page.get())))
            break;
        w.widths.push_back(page->width);
        KernelNoteCount count = {};
        KernelCountNotes(doc.get(), page.get(), &count);
        uint32_t hidden = 0;
        for (int n = 0; n < count.count; ++n) {
            NoteHeader h = {};
            if (KernelOk(KernelReadNoteHeader(doc.get(), page.get(), n, &h)) && (h.flags & kHidden))
                ++hidden;
        }
        w.notes.push_back(count.count);
        w.hiddenNotes.push_back(hidden);
        KernelClosePage(doc.get(), page.get(), 0);
    }
    KernelCloseDocument(doc.get(), kCloseDone);
    return w;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The kernel stand-in's log, one entry per line.
std::vector<std::string> Log()
{
    std::vector<std::string> lines;
    std::string all = QivStoreExportLog();
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find('\n', at);
        lines.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
}

// The entries of one ordinal ("281 page=0", ...).
std::vector<std::string> Calls(const char* ordinal)
{
    std::vector<std::string> out;
    const std::string head = std::string(ordinal);
    for (const std::string& line : Log())
        if (line.compare(0, head.size(), head) == 0 && (line.size() == head.size() || line[head.size()] == ' '))
            out.push_back(line);
    return out;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "; ";
    return s;
}

class ExportKinds : public linktest::OneItemTest {
protected:
    qivtest::ItemContext context;
    std::vector<std::unique_ptr<DocumentObject>> docs;
    std::vector<std::pair<DocumentObject*, ImageObject*>> pages;
    std::vector<ImageObject*> freeImages;

    ExportKinds() : OneItemTest(kLink) {}
    void SetUp() override
    {
        QivStoreResetExportSettings();
        OneItemTest::SetUp();
        if (!HasFatalFailure())
            context.Enter(host->Entries(), linkId, itemId);
    }
    void BeforeUnload() override
    {
        context.Leave();
        for (auto& p : pages) {
            KernelClosePage(p.first, p.second, 0);
            delete p.second;
        }
        for (ImageObject* image : freeImages) {
            KernelReleasePage(image, kReleaseAll);
            delete image;
        }
        for (auto& d : docs)
            KernelCloseDocument(d.get(), kCloseDone);
    }
    void TearDown() override
    {
        OneItemTest::TearDown();
        QivStoreResetExportSettings();
    }
    std::wstring Path(const std::wstring& name) { return dir + L"\\" + name; }

    // A document of these pages, with a property block of `propertyBytes` bytes when not 0.
    std::wstring WriteDoc(const std::wstring& name, const std::vector<storetest::PageSpec>& layouts,
                          uint16_t propertyBytes = 0)
    {
        const std::wstring path = Path(name);
        EXPECT_TRUE(storetest::WriteDocument(path, layouts));
        if (propertyBytes) {
            DocumentObject d = {};
            std::vector<uint8_t> block(propertyBytes, 0x5A);
            EXPECT_TRUE(KernelOk(KernelOpenDocument(&d, path.c_str(), kOpenReadWrite, nullptr)));
            EXPECT_TRUE(KernelOk(KernelWriteProperties(&d, propertyBytes, block.data())));
            EXPECT_TRUE(KernelOk(KernelCloseDocument(&d, kCloseDone)));
        }
        return path;
    }
    // Opened as the host opens a document: read only.
    DocumentObject* Open(const std::wstring& path)
    {
        docs.push_back(std::make_unique<DocumentObject>());
        EXPECT_TRUE(KernelOk(KernelOpenDocument(docs.back().get(), path.c_str(), kOpenRead, nullptr)));
        return docs.back().get();
    }
    ImageObject* Page(DocumentObject* d, uint16_t index)
    {
        auto* img = new ImageObject();
        EXPECT_TRUE(KernelOk(KernelOpenPage(d, index, kPageRead, img)));
        pages.push_back({d, img});
        return img;
    }
    ImageObject* FreeImage(uint16_t code)
    {
        auto* img = new ImageObject();
        EXPECT_TRUE(KernelOk(KernelInitImage(img)));
        EXPECT_TRUE(KernelOk(KernelCreateRaster(img, 16, 8, 200, 200, code)));
        freeImages.push_back(img);
        return img;
    }

    uint32_t Export(uint32_t kind, void* image, void* document, const std::wstring& target, const wchar_t* format,
                    uint32_t flags = 0, uint32_t mask = 0)
    {
        ImageReadOptions o = {};
        o.size = kImageReadOptionsSize;
        o.flags = IRO_TypeMask;
        o.typeMask = mask;
        return host->Service<ExportExFn>(LS_ExportItemEx)(kind, image, document, target.c_str(), format, flags,
                                                          nullptr, 0, nullptr, &o);
    }
};

// ---- The copy path ------------------------------------------------------------------------------

// A whole document exported with mask 0 and flags 0 is a copy of the file, reopened; a spare
// value above a twentieth of the size value, or a rewrite byte, makes it a rewritten copy.
TEST_F(ExportKinds, WholeDocumentIsCopiedOrRewritten)
{
    struct Case {
        const char* what;
        uint32_t size, spare;
        uint8_t rewrite;
        const char* ordinal;
    } const cases[] = {
        {"no spare room", 2000, 0, 0, "82"},
        {"spare exactly a twentieth", 2000, 100, 0, "82"},
        {"spare above a twentieth", 2000, 101, 0, "55"},
        {"rewrite byte", 2000, 0, 1, "55"},
    };
    const std::wstring source = WriteDoc(L"source.qiv", {Pattern(kCodeBilevel, 16), Pattern(kCodeGray8, 24),
                                                         Pattern(kCodeRgb24, 32)}, 40);
    DocumentObject* doc = Open(source);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QivStoreClearExportLog();
        QivStoreSetDocumentValues(c.size, c.spare, c.rewrite);
        const std::wstring target = Path(L"copy" + std::to_wstring(n++) + L".qiv");
        ASSERT_EQ(Export(ItemKindDocument, nullptr, doc, target, kNative), 1u) << LastError();
        EXPECT_EQ(Calls(c.ordinal).size(), 1u) << Joined(Log());
        EXPECT_EQ(Calls(strcmp(c.ordinal, "82") == 0 ? "55" : "82").size(), 0u) << Joined(Log());
        EXPECT_TRUE(Calls("29").empty()) << "the native format compacts nothing";
        const Written w = ReadBack(target);
        EXPECT_EQ(w.pages, 3u);
        EXPECT_EQ(w.widths, (std::vector<uint16_t>{16, 24, 32}));
        EXPECT_EQ(w.propertyBytes, 40u);
        if (strcmp(c.ordinal, "82") == 0) {
            EXPECT_EQ(storetest::ReadFileBytes(target), storetest::ReadFileBytes(source));
        }
    }
}

// The flags' low two bits equal to 1 force the page path even for a whole native document.
TEST_F(ExportKinds, FlagsWithLowBitsOneForceThePagePath)
{
    const std::wstring source = WriteDoc(L"source.qiv", {Pattern(kCodeBilevel, 16), Pattern(kCodeBilevel, 24)}, 12);
    DocumentObject* doc = Open(source);
    const struct {
        uint32_t flags;
        bool copied;
    } cases[] = {{0, true}, {1, false}, {2, true}, {3, true}, {5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        QivStoreClearExportLog();
        const std::wstring target = Path(L"out" + std::to_wstring(c.flags) + L".qiv");
        ASSERT_EQ(Export(ItemKindDocument, nullptr, doc, target, kNative, c.flags), 1u) << LastError();
        EXPECT_EQ(Calls("82").size(), c.copied ? 1u : 0u) << Joined(Log());
        const Written w = ReadBack(target);
        EXPECT_EQ(w.widths, (std::vector<uint16_t>{16, 24}));
        EXPECT_EQ(w.propertyBytes, 12u) << "a whole document keeps its properties on either path";
    }
}

// A mask other than 0 and 0x3f takes the copy path for a one-page document only when its page's
// type is in the mask, also when the reference is the document alone (no image): its page 0
// tells the type.
TEST_F(ExportKinds, MaskOfAOnePageDocumentReferenceIsTestedOnItsFirstPage)
{
    const std::wstring source = WriteDoc(L"one.qiv", {Pattern(kCodeBilevel, 16)});
    DocumentObject* doc = Open(source);
    const struct {
        const char* what;
        uint32_t mask;
        bool copied;
    } cases[] = {{"bilevel asked", 1, true}, {"bilevel among others", 1 | 4, true}, {"gray only", 4, false},
                 {"every type", 0x3f, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QivStoreClearExportLog();
        const std::wstring target = Path(L"out" + std::to_wstring(n++) + L".qiv");
        ASSERT_EQ(Export(ItemKindDocument, nullptr, doc, target, kNative, 0, c.mask), 1u) << LastError();
        EXPECT_EQ(Calls("82").size(), c.copied ? 1u : 0u) << Joined(Log());
        EXPECT_EQ(ReadBack(target).pages, 1u);
    }
}

// ---- The page path --------------------------------------------------------------------------------

// Page 2 of a five-page document becomes a new one-page document of that page, without the
// document's properties.
TEST_F(ExportKinds, OnePageOfADocumentBecomesADocumentWithoutProperties)
{
    std::vector<storetest::PageSpec> layouts;
    for (int i = 0; i < 5; ++i)
        layouts.push_back(Pattern(kCodeBilevel, uint16_t(8 + 8 * i), i));
    DocumentObject* doc = Open(WriteDoc(L"five.qiv", layouts, 64));
    const std::wstring target = Path(L"page2.qiv");
    ASSERT_EQ(Export(ItemKindPage, Page(doc, 2), doc, target, kNative), 1u) << LastError();
    EXPECT_TRUE(Calls("82").empty() && Calls("55").empty()) << Joined(Log());
    const Written w = ReadBack(target);
    ASSERT_TRUE(w.opened);
    EXPECT_EQ(w.widths, (std::vector<uint16_t>{24}));
    EXPECT_EQ(w.propertyBytes, 0u);
}

// The variant of code 34 never copies: every page is inserted with the hidden-notes switch, so
// that the new pages keep their visible notes and lose the hidden ones. The native page path
// keeps both.
TEST_F(ExportKinds, Variant34InsertsEveryPageWithoutHiddenNotes)
{
    std::vector<storetest::PageSpec> layouts;
    for (int i = 0; i < 3; ++i) {
        layouts.push_back(Pattern(kCodeBilevel, uint16_t(16 + 8 * i), i));
        layouts.back().notes = {Note(1), Note(1 | kHidden)};
    }
    DocumentObject* doc = Open(WriteDoc(L"notes.qiv", layouts, 8));

    const std::wstring variant = Path(L"variant34.qiv");
    ASSERT_EQ(Export(ItemKindDocument, nullptr, doc, variant, kVariant34), 1u) << LastError();
    EXPECT_TRUE(Calls("82").empty() && Calls("55").empty()) << Joined(Log());
    Written w = ReadBack(variant);
    EXPECT_EQ(w.widths, (std::vector<uint16_t>{16, 24, 32}));
    EXPECT_EQ(w.notes, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(w.hiddenNotes, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(w.propertyBytes, 8u);

    const std::wstring native = Path(L"native.qiv");
    ASSERT_EQ(Export(ItemKindDocument, nullptr, doc, native, kNative, 1), 1u) << LastError();
    w = ReadBack(native);
    EXPECT_EQ(w.notes, (std::vector<uint32_t>{2, 2, 2}));
    EXPECT_EQ(w.hiddenNotes, (std::vector<uint32_t>{1, 1, 1}));
}

// ---- The executable kind ----------------------------------------------------------------------------

// The template's letter is the largest of the pages' letters, the walk stopping at the first F;
// a page of a document gives its own letter; a free-standing image F, or C when it is bilevel.
TEST_F(ExportKinds, ExecutableKindTakesTheLevelLetterOfItsPages)
{
    QivStoreSetPageLetters("CDFE");
    DocumentObject* doc = Open(WriteDoc(L"four.qiv", {Pattern(kCodeBilevel, 16), Pattern(kCodeGray8, 16),
                                                      Pattern(kCodeRgb24, 16), Pattern(kCodeGray8, 16)}));
    const std::wstring whole = Path(L"whole.exe");
    ASSERT_EQ(Export(ItemKindDocument, nullptr, doc, whole, kExecutable), 1u) << LastError();
    EXPECT_EQ(Calls("281"), (std::vector<std::string>{"281 page=0", "281 page=1", "281 page=2"}));
    EXPECT_EQ(Calls("384"), (std::vector<std::string>{"384 level=0x46"}));
    EXPECT_EQ(ReadBack(whole).pages, 4u);

    const struct {
        const char* what;
        ImageObject* image;
        DocumentObject* doc;
        const char* letter;
    } cases[] = {
        {"page 1 of the document", Page(doc, 1), doc, "384 level=0x44"},
        {"free-standing colour image", FreeImage(kCodeRgb24), nullptr, "384 level=0x46"},
        {"free-standing gray image", FreeImage(kCodeGray8), nullptr, "384 level=0x46"},
        {"free-standing bilevel image", FreeImage(kCodeBilevel), nullptr, "384 level=0x43"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QivStoreClearExportLog();
        const std::wstring target = Path(L"page" + std::to_wstring(n++) + L".exe");
        ASSERT_EQ(Export(ItemKindPage, c.image, c.doc, target, kExecutable), 1u) << LastError();
        EXPECT_EQ(Calls("384"), (std::vector<std::string>{c.letter}));
        EXPECT_EQ(ReadBack(target).pages, 1u);
    }
}

// ---- Variants: page adjustments, compaction, the level test ------------------------------------------

// Code 39 adjusts a page that is not bilevel and fails the page test, or whose storage kind is 7
// or 8; code 41 sets the level of a page above E; both compact a document whose spare value is
// more than a fifth of its size value.
TEST_F(ExportKinds, VariantsAdjustTheirPagesAndCompact)
{
    const uint16_t kinds[] = {1, 7, 1, 8};
    QivStoreSetStorageKinds(kinds, 4);
    QivStoreSetUntestedPages(1u << 0 | 1u << 2);   // pages 0 and 2 fail the page test
    QivStoreSetPageLetters("CFEG");
    DocumentObject* doc = Open(WriteDoc(L"four.qiv", {Pattern(kCodeGray8, 16), Pattern(kCodeBilevel, 16),
                                                      Pattern(kCodeBilevel, 16), Pattern(kCodeRgb24, 16)}));
    const struct {
        const char* what;
        const wchar_t* name;
        uint32_t flags, size, spare;
        std::vector<std::string> adjusted;
        const char* adjustOrdinal;
        bool compacted;
    } cases[] = {
        // page 2 fails the test but is bilevel
        {"code 39 copied", kVariant39, 0, 1000, 0, {"370 page=0", "370 page=1", "370 page=3"}, "370", false},
        {"code 39 compacted", kVariant39, 0, 1000, 201, {"370 page=0", "370 page=1", "370 page=3"}, "370", true},
        {"code 39, spare a fifth", kVariant39, 0, 1000, 200, {"370 page=0", "370 page=1", "370 page=3"}, "370", false},
        {"code 34 page path", kVariant34, 0, 1000, 201, {"370 page=0", "370 page=1", "370 page=3"}, "370", true},
        {"code 41 copied", kVariant41, 0, 1000, 0, {"375 page=1 mode=101", "375 page=3 mode=101"}, "375", false},
        {"code 41 page path", kVariant41, 1, 1000, 201, {"375 page=1 mode=101", "375 page=3 mode=101"}, "375", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QivStoreClearExportLog();
        QivStoreSetDocumentValues(c.size, c.spare, 0);
        const std::wstring target = Path(L"variant" + std::to_wstring(n++) + L".qiv");
        ASSERT_EQ(Export(ItemKindDocument, nullptr, doc, target, c.name, c.flags), 1u) << LastError();
        EXPECT_EQ(Calls(c.adjustOrdinal), c.adjusted) << Joined(Log());
        EXPECT_EQ(Calls("29").size(), c.compacted ? 1u : 0u) << Joined(Log());
        EXPECT_EQ(ReadBack(target).pages, 4u);
    }
}

// A document whose level is above the variant's letter is refused with message 148 (recorded for
// the link item, which is not verbose) and its new file removed; the native format, the
// executable kind and link service 101's level setting do not test the level.
TEST_F(ExportKinds, LevelAboveTheVariantShows148AndLeavesNoFile)
{
    QivStoreSetDocumentLevel(0x45);   // E
    DocumentObject* doc = Open(WriteDoc(L"source.qiv", {Pattern(kCodeBilevel, 16), Pattern(kCodeBilevel, 16)}));
    const struct {
        const char* what;
        const wchar_t* name;
        uint32_t flags;
        bool refused;
    } cases[] = {
        {"code 39 copied", kVariant39, 0, true},       {"code 39 page path", kVariant39, 1, true},
        {"code 34 page path", kVariant34, 0, true},    {"code 41 (E) allows E", kVariant41, 0, false},
        {"native format", kNative, 0, false},          {"executable kind", kExecutable, 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LastError();
        const std::wstring target = Path(L"level" + std::to_wstring(n++) + L".qiv");
        EXPECT_EQ(Export(ItemKindDocument, nullptr, doc, target, c.name, c.flags), c.refused ? 0u : 1u);
        EXPECT_EQ(LastError(), c.refused ? kLevelAboveVariant : 0u);
        EXPECT_EQ(Exists(target), !c.refused);
    }
    // Link service 101 type 3 passes no variant: the level byte is written back as it was read.
    EXPECT_EQ(host->Service<ControlFn>(LS_ServiceControl)(3, doc, 0, 0, 0, 0, nullptr), 1u);
    EXPECT_EQ(doc->level, 0x45);
    EXPECT_EQ(LastError(), 0u);
}

// ---- Failures of the kernel ---------------------------------------------------------------------------

// A kernel step that fails answers 0 and leaves no file at the target.
TEST_F(ExportKinds, KernelFailureAnswersZeroAndLeavesNoFile)
{
    QivStoreSetPageLetters("CFC");
    QivStoreSetUntestedPages(1);
    DocumentObject* doc = Open(WriteDoc(L"source.qiv", {Pattern(kCodeGray8, 16), Pattern(kCodeBilevel, 16),
                                                        Pattern(kCodeBilevel, 16)}));
    const struct {
        const char* what;
        int32_t ordinal, countdown;
        const wchar_t* name;
        uint32_t flags;
        uint32_t spare;
    } cases[] = {
        {"file copy", 82, 0, kNative, 0, 0},
        {"rewritten copy", 55, 0, kNative, 0, 500},
        {"page adjustment after the copy", 370, 0, kVariant39, 0, 0},
        {"compaction after the copy", 29, 0, kVariant39, 0, 500},
        {"page level in the page path", 375, 0, kVariant41, 1, 0},
        {"page adjustment in the page path", 370, 0, kVariant34, 0, 0},
        {"letter of the second page", 281, 1, kExecutable, 0, 0},
        {"executable document", 384, 0, kExecutable, 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QivStoreClearExportLog();
        QivStoreSetDocumentValues(1000, c.spare, 0);
        QivStoreFailOrdinal(c.ordinal, c.countdown);
        const std::wstring target = Path(L"failed" + std::to_wstring(n++) + L".qiv");
        EXPECT_EQ(Export(ItemKindDocument, nullptr, doc, target, c.name, c.flags), 0u);
        const std::vector<std::string> calls = Calls(std::to_string(c.ordinal).c_str());
        ASSERT_FALSE(calls.empty()) << Joined(Log());
        EXPECT_EQ(calls.back(), std::to_string(c.ordinal) + " failed") << Joined(Log());
        EXPECT_FALSE(Exists(target));
        QivStoreFailOrdinal(0, 0);
    }
}

// ---- The HTML kind ------------------------------------------------------------------------------------

// The HTML kind writes the native document and wraps it: the page carries the markers, and the
// reader gets back a native document of the same pages.
TEST_F(ExportKinds, HtmlKindCarriesTheDocumentForTheReader)
{
    DocumentObject* doc = Open(WriteDoc(L"source.qiv", {Pattern(kCodeBilevel, 16), Pattern(kCodeRgb24, 40)}, 20));
    const std::wstring page = Path(L"page.htm");
    ASSERT_EQ(Export(ItemKindDocument, nullptr, doc, page, kHtml), 1u) << LastError();
    EXPECT_TRUE(Calls("82").empty() && Calls("55").empty()) << "the HTML kind is written page by page";

    const std::vector<uint8_t> bytes = storetest::ReadFileBytes(page);
    ASSERT_FALSE(bytes.empty());
    std::u16string head;
    for (size_t i = 0; i < bytes.size() && i < 4000; ++i)
        head += char16_t(toupper(bytes[i]));
    EXPECT_TRUE(HtmlHeadHasMarkers(head.data(), head.size()));
    const size_t start = HtmlPageTextStart(bytes.data(), bytes.size());
    ASSERT_LT(start, bytes.size());
    Base64Bytes decoded = {0, nullptr};
    ASSERT_EQ(DecodeBase64Span(bytes.data() + start, bytes.size() - start, &decoded), Base64Result::kDecoded);
    const std::wstring native = Path(L"back.qiv");
    EXPECT_TRUE(storetest::WriteFileBytes(native, std::vector<uint8_t>(decoded.bytes, decoded.bytes + decoded.length)));
    free(decoded.bytes);
    const Written w = ReadBack(native);
    EXPECT_EQ(w.widths, (std::vector<uint16_t>{16, 40}));
    EXPECT_EQ(w.propertyBytes, 20u);
}

// A page that cannot be written (its folder's name leaves no room for the writer's scratch file)
// fails the export, and the native file written first is removed: nothing stays under the name.
TEST_F(ExportKinds, HtmlPageThatCannotBeWrittenFailsAndLeavesNoFile)
{
    DocumentObject* doc = Open(WriteDoc(L"source.qiv", {Pattern(kCodeBilevel, 16)}));
    // A folder of 247 characters or more: the writer needs 14 characters to spare below MAX_PATH.
    std::wstring deep = dir;
    while (deep.size() < 247) {
        const size_t wanted = std::max<size_t>(247 - deep.size(), 2) - 1;   // the backslash aside
        deep += L"\\" + std::wstring(std::min<size_t>(40, wanted), L'd');
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring page = deep + L"\\p.htm";
    ASSERT_LT(page.size(), size_t(MAX_PATH));
    EXPECT_EQ(Export(ItemKindDocument, nullptr, doc, page, kHtml), 0u);
    EXPECT_FALSE(Exists(page));
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((deep + L"\\*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int entries = 0;
    do
        entries += wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0;
    while (FindNextFileW(h, &found));
    FindClose(h);
    EXPECT_EQ(entries, 0) << "nothing is left in the folder";
}

// ---- The source as target ---------------------------------------------------------------------------

// A target naming the source file, however it is spelled, is refused with message 1 before the
// kernel copies or creates anything: the source stays as it was.
TEST_F(ExportKinds, TargetNamingTheSourceIsRefused)
{
    const std::wstring source = WriteDoc(L"source.qiv", {Pattern(kCodeBilevel, 16), Pattern(kCodeGray8, 24)}, 16);
    const std::vector<uint8_t> before = storetest::ReadFileBytes(source);
    DocumentObject* doc = Open(source);
    std::wstring upper = source;
    for (wchar_t& ch : upper)
        ch = towupper(ch);
    wchar_t shortName[MAX_PATH] = {};
    GetShortPathNameW(source.c_str(), shortName, MAX_PATH);
    const struct {
        const char* what;
        std::wstring target;
        const wchar_t* name;
        uint32_t flags;
    } cases[] = {
        {"the same path, copy path", source, kNative, 0},
        {"other letter case", upper, kNative, 0},
        {"a dot folder in it", dir + L"\\.\\source.qiv", kVariant39, 0},
        {"the page path", source, kNative, 1},
        {"the executable kind", source, kExecutable, 0},
        {"the short name", shortName, kNative, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QivStoreClearExportLog();
        EXPECT_EQ(Export(ItemKindDocument, nullptr, doc, c.target, c.name, c.flags), 0u);
        EXPECT_EQ(LastError(), kBadArgument);
        EXPECT_TRUE(Log().empty()) << Joined(Log());
        EXPECT_EQ(storetest::ReadFileBytes(source), before);
        EXPECT_EQ(ReadBack(source).pages, 2u);
    }
}

} // namespace
