// The item text list, the list-free service, the export check and host entries 13 and 14, driven
// as the host and a link drive them: the host passes the hand-shake and loads a copy of the test
// link module, enters the link item's context (host entries 6 and 7) and the services are called
// there. Documents are written by the image store; their summaries are written through host
// entry 13 from summary blocks this test lays out itself, byte by byte.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "HostDocuments.h"
#include "LinkTestKit.h"
#include "QivFiles.h"
#include "QivFormat.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/BlankItems.h"
#include "items/KernelApi.h"
#include "items/Properties.h"

using namespace qiv;

namespace {

typedef wchar_t**(QIV_CDECL* TextListFn)(uint32_t, void*, void*, uint32_t);
typedef wchar_t**(QIV_CDECL* FreeListFn)(wchar_t**);
typedef uint32_t(QIV_CDECL* CheckExportFn)(uint32_t, void*, void*, const wchar_t*, uint32_t, uint32_t*);
typedef uint32_t(QIV_CDECL* WritePropsFn)(void*, void*);
typedef uint32_t(QIV_CDECL* ApplyFn)(void*, void*, void*);
typedef ItemRef*(QIV_CDECL* BlankFn)(ItemRef*, const BlankItemRequest*);
typedef ItemRef*(QIV_CDECL* NewDocFn)(ItemRef*, const wchar_t*, const ItemRef*, int32_t, uint32_t);
typedef uint32_t(QIV_CDECL* AddExFn)(uint32_t, void*, void*, void*, uint32_t, uint32_t, const void*, const wchar_t*,
                                     uint32_t);

const wchar_t kLink[] = L"PROPS.G32";
const wchar_t kNative[] = L"Qiv Document";   // string 4088 of the resource library

typedef std::vector<std::wstring> Texts;

#pragma pack(push, 1)
struct Blob {
    KernelDataHandle data;
    uint32_t size;
};
struct Node {
    Node* next;
    KernelDataHandle data;
};
#pragma pack(pop)

// A summary block: version 1, {offset, length} of author, title, keywords and comments at 2 to
// 33, zeros to 68, then the texts. A text given as nullptr is absent (offset and length 0).
std::vector<uint8_t> SummaryBlock(const wchar_t* title, const wchar_t* author, const wchar_t* keywords,
                                  const wchar_t* comments)
{
    std::vector<uint8_t> b(68, 0);
    b[0] = 1;
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    // Written in another order than the library writes: readers go by the offsets.
    const struct { const wchar_t* text; size_t field; } texts[] = {
        {comments, 26}, {author, 2}, {keywords, 18}, {title, 10}};
    for (const auto& t : texts) {
        if (!t.text)
            continue;
        const size_t bytes = (wcslen(t.text) + 1) * 2;
        put32(t.field, uint32_t(b.size()));
        put32(t.field + 4, uint32_t(bytes));
        const uint8_t* p = reinterpret_cast<const uint8_t*>(t.text);
        b.insert(b.end(), p, p + bytes);
    }
    return b;
}

std::vector<uint8_t> Utf16(const wchar_t* text)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    return std::vector<uint8_t>(p, p + wcslen(text) * 2);
}

storetest::NoteSpec Note(uint16_t type, uint16_t flags, std::vector<uint8_t> s0, std::vector<uint8_t> s1)
{
    storetest::NoteSpec n;
    n.type = type;
    n.flags = flags;
    n.stream0 = std::move(s0);
    n.stream1 = std::move(s1);
    return n;
}

struct TitleHost {
    std::wstring answer;
    int calls = 0;
    void* document = nullptr;
    uint32_t chars = 0;
    bool bufferEmpty = false;
};
TitleHost g_title;

uint32_t WINAPI HostDocumentTitle(void* document, wchar_t* buffer, uint32_t chars)
{
    ++g_title.calls;
    g_title.document = document;
    g_title.chars = chars;
    g_title.bufferEmpty = buffer[0] == 0;
    wcsncpy(buffer, g_title.answer.c_str(), chars);
    return g_title.answer.empty() ? 0 : 1;
}

// A host that takes the items a link hands it and writes the summary that comes with one into
// the item's document through host entry 13, as it does before it files the document.
struct AddingHost {
    WritePropsFn write = nullptr;
    int calls = 0;
    bool hadBlob = false;
    uint32_t written = 0;
};
AddingHost g_adding;

uint32_t WINAPI HostAddItem(void* document, void*, uint32_t, void*, uint32_t, uint32_t, void* blob, void*,
                            const wchar_t*)
{
    ++g_adding.calls;
    g_adding.hadBlob = blob != nullptr;
    g_adding.written = g_adding.write(document, blob);
    return 1;
}

class Props : public linktest::OneItemTest {
protected:
    qivtest::ItemContext context;
    std::vector<DocumentObject*> docs;
    std::vector<std::pair<DocumentObject*, ImageObject*>> pages;

    Props() : OneItemTest(kLink) {}
    void SetUp() override
    {
        g_title = TitleHost();
        g_adding = AddingHost();
        OneItemTest::SetUp();
        if (!HasFatalFailure())
            Enter();
    }
    void BeforeCreate() override
    {
        host->Callbacks()->GetDocumentTitle = reinterpret_cast<HostCallbackProc>(HostDocumentTitle);
        host->Callbacks()->AddItem = reinterpret_cast<HostCallbackProc>(HostAddItem);
        g_adding.write = host->Entry<WritePropsFn>(HE_WriteDocumentProperties);
    }
    void BeforeUnload() override
    {
        Leave();
        hostdoc::CloseAll(pages, docs);
    }
    void Enter() { context.Enter(host->Entries(), linkId, itemId); }
    void Leave() { context.Leave(); }

    std::wstring Path(const std::wstring& name) { return dir + L"\\" + name; }

    // A document written by the store, opened as the host opens it (read and write when asked).
    DocumentObject* Open(const std::wstring& path, bool write = false) { return hostdoc::OpenHeld(docs, path, write); }
    void Close(DocumentObject* d)
    {
        for (size_t i = 0; i < docs.size(); ++i)
            if (docs[i] == d) {
                ASSERT_TRUE(KernelOk(KernelCloseDocument(d, kCloseDone)));
                delete d;
                docs.erase(docs.begin() + long(i));
                return;
            }
    }
    ImageObject* HostPage(DocumentObject* d, uint16_t index) { return hostdoc::OpenHeldPage(pages, d, index); }

    // A document of the pages, its summary (when given) written through host entry 13 from a
    // block in kernel data, as a host writes the summary it got with an item; opened for reading.
    DocumentObject* Document(const std::wstring& name, const std::vector<storetest::PageSpec>& layouts,
                             const std::vector<uint8_t>& summary = {})
    {
        const std::wstring path = Path(name);
        if (!storetest::WriteDocument(path, layouts))
            return nullptr;
        if (!summary.empty()) {
            DocumentObject* w = Open(path, true);
            if (!w)
                return nullptr;
            Blob blob = {};
            if (!KernelOk(KernelAllocData(&blob.data, uint32_t(summary.size()))))
                return nullptr;
            memcpy(KernelLockData(&blob.data), summary.data(), summary.size());
            KernelUnlockData(&blob.data);
            blob.size = uint32_t(summary.size());
            const uint32_t written = host->Entry<WritePropsFn>(HE_WriteDocumentProperties)(w, &blob);
            KernelFreeData(&blob.data);
            if (written != 1)
                return nullptr;
            Close(w);
        }
        return Open(path);
    }

    // The text list of a reference, freed through service 21; {"<NULL>"} when there is none.
    Texts List(uint32_t kind, void* image, void* document, uint32_t flags)
    {
        wchar_t** list = S<TextListFn>(LS_GetItemTextList)(kind, image, document, flags);
        if (!list)
            return {L"<NULL>"};
        Texts out;
        for (wchar_t** p = list; *p; ++p)
            out.push_back(*p);
        EXPECT_EQ(S<FreeListFn>(LS_FreeItemTextList)(list), nullptr);
        return out;
    }
};

std::vector<storetest::PageSpec> Pages(int n)
{
    std::vector<storetest::PageSpec> v;
    for (int i = 0; i < n; ++i)
        v.push_back(storetest::PatternPage(kCodeBilevel, 16, 4, i));
    return v;
}

// ---- Summary entries ---------------------------------------------------------------------------

TEST_F(Props, TheStoredSummaryIsListedInItsOrderForTheDocumentAndEachOfItsPages)
{
    DocumentObject* d = Document(L"summary.qiv", Pages(2),
                                 SummaryBlock(L"Report", L"Ann", L"alpha beta", L"line one\r\nline two\r"));
    ASSERT_NE(d, nullptr);
    const Texts want = {L"Title=Report", L"Creator=Ann", L"Keywords=alpha beta", L"Comments=line one\nline two"};
    EXPECT_EQ(List(1, nullptr, d, 0x08), want);
    ImageObject* page = HostPage(d, 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(List(0, page, d, 0x08), want);
    EXPECT_EQ(g_title.calls, 0);   // a stored title needs no host title
    // Bits other than 0x08, 0x10 and 0x20 change nothing; without 0x08 the list is empty.
    EXPECT_EQ(List(1, nullptr, d, 0x08 | 0x1 | 0x4 | 0x40 | 0x80000000u), want);
    EXPECT_EQ(List(1, nullptr, d, 0), Texts());
    EXPECT_EQ(List(0, page, nullptr, 0x18), Texts());   // a free-standing image has no texts
}

TEST_F(Props, ASummaryALinkHandsOverWithItsDocumentIsListedAfterTheHostWroteIt)
{
    // The link makes a one-page document and hands it to the host with its summary.
    BlankItemRequest blank = {};
    blank.width = 16;
    blank.height = 4;
    ItemRef page = {7, nullptr, nullptr};
    S<BlankFn>(LS_CreateBlankItem)(&page, &blank);
    ASSERT_EQ(page.kind, 0u) << LastError();
    const std::wstring path = Path(L"handed.qiv");
    ItemRef doc = {7, nullptr, nullptr};
    S<NewDocFn>(LS_CreateDocumentFromPages)(&doc, path.c_str(), &page, 1, 1);
    ASSERT_EQ(doc.kind, 1u) << LastError();
    struct {
        DocProperties head;
        uint8_t rest[256];
    } request = {{280, DPF_Title | DPF_Keywords | DPF_Comments | DPF_Author, L"Handed over", L"one two",
                  L"said\r\nso", L"The Link"},
                 {}};
    EXPECT_EQ(S<AddExFn>(LS_AddItemToHostEx)(doc.kind, doc.image, doc.document, nullptr, 0, 0, &request, nullptr, 0),
              1u)
        << LastError();
    EXPECT_EQ(g_adding.calls, 1);
    EXPECT_TRUE(g_adding.hadBlob);
    EXPECT_EQ(g_adding.written, 1u);

    DocumentObject* d = Open(path);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(List(1, nullptr, d, 0x08),
              (Texts{L"Title=Handed over", L"Creator=The Link", L"Keywords=one two", L"Comments=said\nso"}));
    // A request that names no text hands the item over without a summary.
    ItemRef second = {7, nullptr, nullptr};
    S<BlankFn>(LS_CreateBlankItem)(&second, &blank);
    ItemRef doc2 = {7, nullptr, nullptr};
    S<NewDocFn>(LS_CreateDocumentFromPages)(&doc2, Path(L"bare.qiv").c_str(), &second, 1, 1);
    ASSERT_EQ(doc2.kind, 1u) << LastError();
    request.head.flags = 0xF0;
    EXPECT_EQ(S<AddExFn>(LS_AddItemToHostEx)(doc2.kind, doc2.image, doc2.document, nullptr, 0, 0, &request, nullptr, 0),
              1u);
    EXPECT_FALSE(g_adding.hadBlob);
    EXPECT_EQ(g_adding.written, 1u);
}

TEST_F(Props, MissingTextsAreFilledFromTheConfiguredUserNameAndTheHostsTitle)
{
    linktest::SetString(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Config", L"UserName", L"Pat Doe");
    g_title.answer = L"From the host";
    struct Case {
        const char* what;
        std::vector<uint8_t> summary;
        uint32_t flags;
        Texts want;
    } cases[] = {
        {"no summary at all", {}, 0x08, {L"Creator=Pat Doe", L"Title=From the host"}},
        {"no summary, no user name asked for", {}, 0x28, {L"Title=From the host"}},
        {"stored title, no author", SummaryBlock(L"Mine", nullptr, L"k", nullptr), 0x08,
         {L"Title=Mine", L"Keywords=k", L"Creator=Pat Doe"}},
        {"empty texts count as missing", SummaryBlock(L"", L"", L"k", L"c"), 0x08,
         {L"Keywords=k", L"Comments=c", L"Creator=Pat Doe", L"Title=From the host"}},
        {"stored author, host title comes last", SummaryBlock(nullptr, L"Ann", L"k", L"c"), 0x28,
         {L"Creator=Ann", L"Keywords=k", L"Comments=c", L"Title=From the host"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentObject* d = Document(L"doc" + std::to_wstring(n++) + L".qiv", Pages(1), c.summary);
        ASSERT_NE(d, nullptr);
        g_title.calls = 0;
        EXPECT_EQ(List(1, nullptr, d, c.flags), c.want);
        if (c.want.back().rfind(L"Title=", 0) == 0) {
            EXPECT_EQ(g_title.calls, 1);
            EXPECT_EQ(g_title.document, d);
            EXPECT_EQ(g_title.chars, 200u);
            EXPECT_TRUE(g_title.bufferEmpty);
        }
    }
    // A host without a title for the document adds none; an empty configured name is still added.
    g_title.answer.clear();
    linktest::SetString(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Config", L"UserName", L"");
    DocumentObject* d = Document(L"plain.qiv", Pages(1));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(List(1, nullptr, d, 0x08), (Texts{L"Creator="}));
}

TEST_F(Props, AHostTitleAndAUserNameThatFillTheirBuffersAreCutAtTheBuffersEnds)
{
    g_title.answer = std::wstring(300, L'T');
    linktest::SetString(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Config", L"UserName",
                        std::wstring(150, L'U'));
    DocumentObject* d = Document(L"long.qiv", Pages(1), SummaryBlock(nullptr, L"Ann", nullptr, nullptr));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(List(1, nullptr, d, 0x08), (Texts{L"Creator=Ann", L"Title=" + std::wstring(199, L'T')}));
    DocumentObject* bare = Document(L"bare.qiv", Pages(1));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(List(1, nullptr, bare, 0x08),
              (Texts{L"Creator=" + std::wstring(99, L'U'), L"Title=" + std::wstring(199, L'T')}));
}

TEST_F(Props, ASummaryWhoseOffsetsLeaveTheBlockListsOnlyTheTextsInsideIt)
{
    std::vector<uint8_t> block = SummaryBlock(L"Inside", L"Gone", L"Far", L"Short");
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&block[at], &v, 4); };
    put32(2, 0x7FFFFFF0);                      // author offset far outside
    put32(18, uint32_t(block.size()) - 2);     // keywords: offset inside, length beyond the end
    put32(22, 400);
    // Comments: a length that stops before the terminator cuts the text.
    put32(30, 6);
    DocumentObject* d = Document(L"odd.qiv", Pages(1), block);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(List(1, nullptr, d, 0x28), (Texts{L"Title=Inside", L"Comments=Sho"}));
}

// ---- Note entries ------------------------------------------------------------------------------

TEST_F(Props, ADocumentListsItsSummaryOnceThenTheNoteTextsOfItsPagesInPageOrder)
{
    auto layouts = Pages(3);
    layouts[0].notes = {Note(1, 1, {}, Utf16(L"first\r\nnote")), Note(2, 0, {}, Utf16(L"not stored")),
                     Note(3, 1, {}, Utf16(L"a picture"))};
    layouts[1].notes = {Note(7, 0, {0, 0, 1}, Utf16(L"form text")), Note(7, 0, {0, 0, 0}, Utf16(L"not marked")),
                     Note(2, 1 | kNoteHiddenFlag, {}, Utf16(L"hidden text"))};
    layouts[2].notes = {Note(2, 1, {}, Utf16(L"last"))};
    DocumentObject* d = Document(L"notes.qiv", layouts, SummaryBlock(L"T", L"A", nullptr, nullptr));
    ASSERT_NE(d, nullptr);
    const Texts notes = {L"Note=first\nnote", L"Contents=form text", L"Note=hidden text", L"Note=last"};
    Texts all = {L"Title=T", L"Creator=A"};
    all.insert(all.end(), notes.begin(), notes.end());
    EXPECT_EQ(List(1, nullptr, d, 0x18), all) << LastError();
    EXPECT_EQ(List(1, nullptr, d, 0x10), notes);
    // A page lists its own notes, after its document's summary.
    ImageObject* second = HostPage(d, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(List(0, second, d, 0x18), (Texts{L"Title=T", L"Creator=A", L"Contents=form text", L"Note=hidden text"}));
    EXPECT_EQ(linktest::BoxTexts(host->boxes), "");
}

TEST_F(Props, ATextStopsAtItsFirstZeroAndAtTheLengthItsHeaderGives)
{
    auto layouts = Pages(1);
    std::vector<uint8_t> withZero = Utf16(L"ab");
    withZero.insert(withZero.end(), {0, 0, 'c', 0});
    layouts[0].notes = {Note(1, 1, {}, withZero), Note(7, 0, {9, 9, 1}, withZero), Note(7, 0, {0, 0, 1}, {})};
    DocumentObject* d = Document(L"zero.qiv", layouts);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(List(1, nullptr, d, 0x10), (Texts{L"Note=ab", L"Contents=ab", L"Contents="}));
}

TEST_F(Props, WalksThatCannotBeCompletedAnswerNoListAtAll)
{
    // A document without pages has no note texts to walk.
    DocumentObject* empty = Document(L"empty.qiv", {});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(List(1, nullptr, empty, 0x18), Texts{L"<NULL>"});
    EXPECT_EQ(List(1, nullptr, empty, 0x08 | 0x20), Texts());
    // A form note whose stream 0 is too short to hold its mark fails the kernel read.
    auto layouts = Pages(2);
    layouts[1].notes = {Note(7, 0, {0, 1}, Utf16(L"x"))};
    DocumentObject* d = Document(L"short.qiv", layouts, SummaryBlock(L"T", L"A", nullptr, nullptr));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(List(1, nullptr, d, 0x18), Texts{L"<NULL>"});
    EXPECT_EQ(List(1, nullptr, d, 0x08), (Texts{L"Title=T", L"Creator=A"}));
    // The pages opened on the way were closed: the same walk of page 0 alone works.
    ImageObject* first = HostPage(d, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(List(0, first, d, 0x10), Texts());
}

// ---- Bad arguments and the list-free service ---------------------------------------------------

TEST_F(Props, BadReferencesAndListsAreRefusedWithTheirNumbers)
{
    DocumentObject* d = Document(L"one.qiv", Pages(1));
    ASSERT_NE(d, nullptr);
    ImageObject* page = HostPage(d, 0);
    ASSERT_NE(page, nullptr);
    std::vector<uint8_t> zeros(2000, 0);
    struct Case {
        const char* what;
        uint32_t kind;
        void* image;
        void* document;
        uint32_t message;
    } cases[] = {
        {"kind 2", 2, nullptr, nullptr, 4026},
        {"kind 5", 5, nullptr, d, 4026},
        {"document without its check word", 1, nullptr, zeros.data(), 4025},
        {"NULL document", 1, nullptr, nullptr, 4025},
        {"page without its check word", 0, zeros.data(), d, 4025},
        {"page of a document without its check word", 0, page, zeros.data(), 4025},
        {"unreadable page", 0, reinterpret_cast<void*>(16), d, 4025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LastError();
        EXPECT_EQ(S<TextListFn>(LS_GetItemTextList)(c.kind, c.image, c.document, 0x18), nullptr);
        EXPECT_EQ(LastError(), c.message);
    }
    // Service 21: NULL is ignored, a list that cannot be walked is left alone with 4001.
    EXPECT_EQ(S<FreeListFn>(LS_FreeItemTextList)(nullptr), nullptr);
    EXPECT_EQ(LastError(), 0u);
    wchar_t** unreadable = reinterpret_cast<wchar_t**>(16);
    EXPECT_EQ(S<FreeListFn>(LS_FreeItemTextList)(unreadable), nullptr);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(linktest::BoxTexts(host->boxes), "");
}

// ---- Export check ------------------------------------------------------------------------------

TEST_F(Props, TheExportCheckSetsTheWayAndTellsWhetherTheFormatHoldsTheItem)
{
    DocumentObject* one = Document(L"one.qiv", Pages(1));
    DocumentObject* two = Document(L"two.qiv", Pages(2));
    ASSERT_TRUE(one && two);
    ImageObject* page = HostPage(two, 1);
    ASSERT_NE(page, nullptr);
    struct Case {
        const char* what;
        uint32_t kind;
        void* image;
        void* document;
        uint32_t flags, mode;
        uint32_t answer, modeAfter;
    } cases[] = {
        {"page, way from flags bit 0", 0, page, two, 1, 0xF0, 1, 0xF1},
        {"page, way 2 kept for the native class", 0, page, two, 0, 0xF0, 1, 0xF2},
        {"free-standing page", 0, page, nullptr, 0, 0, 1, 2},
        {"one-page document", 1, nullptr, one, 0, 0, 1, 2},
        {"two-page document, native holds several pages", 1, nullptr, two, 0, 0x100, 1, 0x102},
        {"a way in the mode word wins over the flags", 1, nullptr, two, 1, 0x3, 1, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t mode = c.mode;
        EXPECT_EQ(S<CheckExportFn>(LS_CheckExportFormat)(c.kind, c.image, c.document, kNative, c.flags, &mode),
                  c.answer);
        EXPECT_EQ(mode, c.modeAfter);
    }
}

TEST_F(Props, ExportChecksOfBadArgumentsChangeNothingAndRecordTheirNumbers)
{
    DocumentObject* d = Document(L"two.qiv", Pages(2));
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> zeros(2000, 0);
    uint32_t mode = 0xA0;
    struct Case {
        const char* what;
        uint32_t kind;
        void* document;
        const wchar_t* name;
        uint32_t* mode;
        uint32_t flags;
        uint32_t message;
    } cases[] = {
        {"no mode word", 1, d, kNative, nullptr, 0, 4001},
        {"unwritable mode word", 1, d, kNative, reinterpret_cast<uint32_t*>(16), 0, 4001},
        {"no name", 1, d, nullptr, &mode, 0, 4001},
        {"kind 2", 2, nullptr, kNative, &mode, 0, 4026},
        {"kind 3", 3, d, kNative, &mode, 0, 4026},
        {"bad document", 1, zeros.data(), kNative, &mode, 0, 4025},
        {"unknown format for way 2", 1, d, L"No Such Format", &mode, 0, 4020},
        {"a name differing in case is another name", 1, d, L"QIV DOCUMENT", &mode, 0, 4020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LastError();
        EXPECT_EQ(S<CheckExportFn>(LS_CheckExportFormat)(c.kind, nullptr, c.document, c.name, c.flags, c.mode), 0u);
        EXPECT_EQ(LastError(), c.message);
        EXPECT_EQ(mode, 0xA0u);
    }
    // Way 1 does not ask for the format's class: an unknown single-page format gets 2 for a
    // two-page document.
    EXPECT_EQ(S<CheckExportFn>(LS_CheckExportFormat)(1, nullptr, d, L"No Such Format", 1, &mode), 2u);
    EXPECT_EQ(mode, 0xA1u);
}

// ---- Host entries 13 and 14 --------------------------------------------------------------------

TEST_F(Props, HostEntriesWriteSummariesAndApplyAttachedDataOnlyWhereTheyCan)
{
    const std::wstring path = Path(L"host.qiv");
    ASSERT_TRUE(storetest::WriteDocument(path, Pages(2)));
    auto write = host->Entry<WritePropsFn>(HE_WriteDocumentProperties);
    auto apply = host->Entry<ApplyFn>(HE_ApplyAttachedData);

    DocumentObject* r = Open(path);
    ASSERT_NE(r, nullptr);
    const std::vector<uint8_t> summary = SummaryBlock(L"T", nullptr, nullptr, nullptr);
    Blob blob = {};
    ASSERT_TRUE(KernelOk(KernelAllocData(&blob.data, uint32_t(summary.size()))));
    memcpy(KernelLockData(&blob.data), summary.data(), summary.size());
    KernelUnlockData(&blob.data);
    blob.size = uint32_t(summary.size());
    EXPECT_EQ(write(r, nullptr), 1u);          // nothing to write
    EXPECT_EQ(write(r, &blob), 0u);            // the kernel refuses a read-only document
    std::vector<uint8_t> zeros(2000, 0);
    EXPECT_EQ(write(zeros.data(), &blob), 0u);
    Close(r);

    // Two attached blocks for page 1 and one for the document as a whole.
    Node nodes[3] = {};
    const uint8_t bytes[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(KernelOk(KernelAllocData(&nodes[i].data, 4)));
        memcpy(KernelLockData(&nodes[i].data), bytes[i], 4);
        KernelUnlockData(&nodes[i].data);
    }
    nodes[0].next = &nodes[1];
    DocumentObject* w = Open(path, true);
    ASSERT_NE(w, nullptr);
    ImageObject* page = HostPage(w, 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(apply(w, page, nullptr), 1u);
    // A list that goes round is refused before anything is applied.
    nodes[1].next = &nodes[0];
    EXPECT_EQ(apply(w, page, &nodes[0]), 0u);
    nodes[1].next = nullptr;
    EXPECT_EQ(apply(w, page, &nodes[0]), 1u);
    EXPECT_EQ(apply(w, nullptr, &nodes[2]), 1u);
    EXPECT_EQ(write(w, &blob), 1u);
    for (Node& n : nodes)
        KernelFreeData(&n.data);
    KernelFreeData(&blob.data);
    KernelClosePage(w, page, 0);
    pages.clear();
    delete page;
    Close(w);

    // What reached the file.
    qivstore::MemoryFileSystem fs;
    const std::u16string key = u"doc";
    const std::vector<uint8_t> file = storetest::ReadFileBytes(path);
    fs.files[key] = std::make_shared<std::vector<uint8_t>>(file);
    qivstore::DocumentData data;
    ASSERT_EQ(qivstore::ReadDocument(*fs.OpenRead(key), data, false), qivstore::Status::kOk);
    EXPECT_EQ(data.properties, summary);
    ASSERT_EQ(data.pages.size(), 2u);
    EXPECT_TRUE(data.pages[0].attached.empty());
    ASSERT_EQ(data.pages[1].attached.size(), 2u);
    EXPECT_EQ(data.pages[1].attached[0], std::vector<uint8_t>(bytes[0], bytes[0] + 4));
    EXPECT_EQ(data.pages[1].attached[1], std::vector<uint8_t>(bytes[1], bytes[1] + 4));
    ASSERT_EQ(data.attached.size(), 1u);
    EXPECT_EQ(data.attached[0], std::vector<uint8_t>(bytes[2], bytes[2] + 4));
}

} // namespace
