// Item references, pages, item information and the open-item table, driven through the
// LinkServiceTable as the host does in its own link's context: the host passes the hand-shake,
// makes an item of its own link, enters that item's context and works on documents the image
// store wrote. The host's HostCallbackTable records what the forwarding services pass on.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "HostKit.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/KernelApi.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qivtest;
using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* DestroyFn)(uint32_t);
typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* KindFn)(uint32_t, void*, void*);
typedef int32_t(QIV_CDECL* PageCountFn)(uint32_t, void*, void*);
typedef ItemRef*(QIV_CDECL* OpenPageFn)(ItemRef*, uint32_t, void*, void*, uint32_t);
typedef uint32_t(QIV_CDECL* ClosePageFn)(uint32_t, void*, void*);
typedef uint32_t(QIV_CDECL* InfoFn)(uint32_t, void*, void*, void*);
typedef void(QIV_CDECL* CloseAllFn)(void);
typedef wchar_t*(QIV_CDECL* GetPathFn)(uint32_t, void*, void*, wchar_t*, uint32_t);
typedef uint32_t(QIV_CDECL* NamePartFn)(uint32_t, void*, void*, const wchar_t*, uint32_t, wchar_t*, uint32_t);
typedef uint32_t(QIV_CDECL* CommandFn)(uint32_t, void*, void*, const wchar_t*, uint32_t);
typedef uint32_t(QIV_CDECL* PathRecordFn)(const wchar_t*, void*, uint32_t);
typedef uint32_t(QIV_CDECL* RecordFn)(void*, uint32_t);
typedef uint32_t(QIV_CDECL* ReplaceFn)(uint32_t, void*, void*, const wchar_t*, uint32_t, void*, void*);

struct Info {
    uint32_t w[18];
};
static_assert(sizeof(Info) == 72, "");

// What the host's callbacks saw.
struct HostSeen {
    int getPath = 0, namePart = 0, command = 0, find = 0, pathRecord = 0, record = 0;
    uint32_t commandValues[4] = {};
    std::wstring lastPath;
    DocumentObject* found = nullptr;   // what FindItemByPath answers as a document, NULL: none
};
HostSeen g_seen;

uint32_t WINAPI HostGetItemPath(void*, void*, wchar_t* buffer, uint32_t chars)
{
    ++g_seen.getPath;
    const wchar_t text[] = L"C:\\Host\\Letters\\Invoice.qiv";
    if (chars <= wcslen(text))
        return 0;
    wcscpy(buffer, text);
    return 1;
}
uint32_t WINAPI HostGetItemNamePart(const wchar_t* path, uint32_t, wchar_t* buffer, uint32_t chars, uint32_t* found)
{
    ++g_seen.namePart;
    g_seen.lastPath = path;
    *found = 1;
    if (chars < 4)
        return 3;
    wcscpy(buffer, L"abc");
    return 0;
}
uint32_t WINAPI HostFindItemByPath(const wchar_t* path, ItemRef* out)
{
    ++g_seen.find;
    g_seen.lastPath = path;
    if (g_seen.found)
        *out = ItemRef{ItemKindDocument, nullptr, g_seen.found};
    return 1;
}
uint32_t WINAPI HostItemCommand(const wchar_t*, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    ++g_seen.command;
    uint32_t v[4] = {a, b, c, d};
    memcpy(g_seen.commandValues, v, sizeof v);
    return 77;
}
uint32_t g_pathExists = 1, g_pathReadOnly = 0;
int g_replaced = 0, g_pageNamePart = 0;
uint32_t WINAPI HostGetPathState(const wchar_t*, uint32_t* exists, uint32_t* readOnly)
{
    *exists = g_pathExists;
    *readOnly = g_pathReadOnly;
    return 1;
}
uint32_t WINAPI HostIsHostDocument(void*, void*) { return 1; }
uint32_t WINAPI HostReplaceItem(const wchar_t*, void*, void*, uint32_t) { return ++g_replaced, 1; }
uint32_t WINAPI HostGetPageNamePart(void*, void*, wchar_t* buffer, uint32_t chars)
{
    ++g_pageNamePart;
    if (chars < 7)
        return 3;
    wcscpy(buffer, L"Page 1");
    return 0;
}
uint32_t WINAPI HostPathRecordQuery(const wchar_t*, void*) { return ++g_seen.pathRecord, 5; }
uint32_t WINAPI HostRecordQuery(void*) { return ++g_seen.record, 6; }

// The forwarding services without work of their own: what each host entry saw and answers.
struct Forwarded {
    int list = 0, query = 0, notify = 0, pathRecord2 = 0, record2 = 0, plain = 0;
    uint32_t selection = 99, value = 0, found = 1;
    std::wstring path;
    void* record = nullptr;
    ItemRef items[2] = {{ItemKindDocument, nullptr, nullptr}, {ItemKindNone, nullptr, nullptr}};
} g_fwd;
ItemRef* WINAPI HostItemRefList(uint32_t selection)
{
    ++g_fwd.list;
    g_fwd.selection = selection;
    return g_fwd.items;
}
uint32_t WINAPI HostPathQuery(const wchar_t* path, uint32_t value, uint32_t* found)
{
    ++g_fwd.query;
    g_fwd.path = path;
    g_fwd.value = value;
    *found = g_fwd.found;
    return 41;
}
uint32_t WINAPI HostPathNotify(const wchar_t* path)
{
    ++g_fwd.notify;
    g_fwd.path = path;
    return 42;
}
uint32_t WINAPI HostPathRecordQuery2(const wchar_t* path, void* record)
{
    ++g_fwd.pathRecord2;
    g_fwd.path = path;
    g_fwd.record = record;
    return 43;
}
uint32_t WINAPI HostRecordQuery2(void* record)
{
    ++g_fwd.record2;
    g_fwd.record = record;
    return 44;
}
uint32_t WINAPI HostPlainCall() { return ++g_fwd.plain, 45; }

template <class F>
HostCallbackProc Cb(F f) { return reinterpret_cast<HostCallbackProc>(f); }

// A document the store writes: page 0 gray-8 100 x 200 at 300 dpi, rotation code 1, one visible
// and one hidden note; page 1 bilevel 64 x 32 at 200 dpi without notes; page 2 RGB 24 with a
// hidden note only, rotation code 2.
std::vector<storetest::PageSpec> ThreePages()
{
    storetest::PageSpec p0 = storetest::PatternPage(kCodeGray8, 100, 200, 1);
    p0.dpi = 300;
    p0.rotation = 1;
    storetest::NoteSpec visible;
    visible.type = 1;
    visible.flags = 1;
    storetest::NoteSpec hidden;
    hidden.type = 2;
    hidden.flags = 1 | kNoteHiddenFlag;
    p0.notes = {visible, hidden};
    storetest::PageSpec p1 = storetest::PatternPage(kCodeBilevel, 64, 32, 2);
    storetest::PageSpec p2 = storetest::PatternPage(kCodeRgb24, 30, 10, 3);
    p2.dpi = 150;
    p2.rotation = 2;
    p2.notes = {hidden};
    return {p0, p1, p2};
}

class ItemRefServices : public HandshakeTest {
protected:
    uint32_t itemId = 0;
    ItemContext context;
    std::wstring dir;
    DocumentObject* doc = nullptr;
    uint32_t heldAtStart = 0;

    void BeforeHandshake() override
    {
        g_seen = HostSeen();
        HostCallbackTable* cb = host.Callbacks();
        cb->GetItemPath = Cb(HostGetItemPath);
        cb->GetItemNamePart = Cb(HostGetItemNamePart);
        cb->FindItemByPath = Cb(HostFindItemByPath);
        cb->ItemCommand = Cb(HostItemCommand);
        cb->PathRecordQuery = Cb(HostPathRecordQuery);
        cb->RecordQuery = Cb(HostRecordQuery);
        cb->GetPathState = Cb(HostGetPathState);
        cb->IsHostDocument = Cb(HostIsHostDocument);
        cb->ReplaceItem = Cb(HostReplaceItem);
        cb->GetPageNamePart = Cb(HostGetPageNamePart);
        cb->GetItemRefList = Cb(HostItemRefList);
        cb->PathQuery = Cb(HostPathQuery);
        cb->PathNotify = Cb(HostPathNotify);
        cb->PathRecordQuery2 = Cb(HostPathRecordQuery2);
        cb->RecordQuery2 = Cb(HostRecordQuery2);
        cb->PlainCall = Cb(HostPlainCall);
        g_fwd = Forwarded();
        g_pathExists = 1;
        g_pathReadOnly = 0;
        g_replaced = g_pageNamePart = 0;
    }
    void SetUp() override
    {
        HandshakeTest::SetUp();
        if (HasFatalFailure())
            return;
        itemId = CreateHostItem(t, gate.linkId);
        ASSERT_NE(itemId, 0u);
        EnterItem();

        dir = qivtest::TempDir();
        std::wstring path = dir + L"\\three.qiv";
        heldAtStart = QivStoreHeldObjects();
        ASSERT_TRUE(storetest::WriteDocument(path, ThreePages()));
        doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
        ASSERT_TRUE(KernelOk(KernelOpenDocument(doc, path.c_str(), kOpenRead, nullptr)));
    }
    void TearDown() override
    {
        LeaveItem();
        HandshakeTest::TearDown();
        if (doc) {
            KernelCloseDocument(doc, kCloseDone);
            free(doc);
        }
        if (!dir.empty())
            qivtest::DeleteTree(dir);
    }

    void EnterItem() { context.Enter(e, gate.linkId, itemId); }
    void LeaveItem() { context.Leave(); }
    // Destroys the host's item: its open items go with it on leaving the context.
    void DestroyItem()
    {
        S<DestroyFn>(LS_DestroyService)(itemId);
        LeaveItem();
    }

    uint32_t LastError(bool clear = true) { return S<LastErrorFn>(LS_GetLastLinkError)(itemId, nullptr, 0, clear ? 1 : 0); }
    ItemRef Open(uint32_t page)
    {
        ItemRef r = {99, reinterpret_cast<void*>(1), reinterpret_cast<void*>(1)};
        S<OpenPageFn>(LS_OpenItemPage)(&r, ItemKindDocument, nullptr, doc, page);
        return r;
    }
    Info InfoOf(const ItemRef& r, uint32_t* answer)
    {
        Info info;
        memset(&info, 0xCC, sizeof info);
        *answer = S<InfoFn>(LS_GetItemInfo)(r.kind, r.image, r.document, &info);
        return info;
    }
};

bool IsNoItem(const ItemRef& r) { return r.kind == ItemKindNone && !r.image && !r.document; }

} // namespace

// The document of three pages: its page count, each page's information, and the pages closed
// again without leaving anything in the kernel.
TEST_F(ItemRefServices, ThreePageDocumentAnswersCountsAndPageInformation)
{
    EXPECT_EQ(S<KindFn>(LS_GetItemKind)(ItemKindDocument, nullptr, doc), uint32_t(ItemKindDocument));
    EXPECT_EQ(S<PageCountFn>(LS_GetItemPageCount)(ItemKindDocument, nullptr, doc), 3);

    const uint32_t expected[3][8] = {
        {100, 200, 300, 90, 0, 0, 4, 1},
        {64, 32, 200, 0, 0, 0, 1, 0},
        {30, 10, 150, 180, 0, 0, 32, 0},
    };
    std::vector<ItemRef> pages;
    for (uint32_t i = 0; i < 3; ++i) {
        ItemRef r = Open(i);
        ASSERT_EQ(r.kind, uint32_t(ItemKindPage)) << i;
        EXPECT_EQ(r.document, doc);
        pages.push_back(r);
        EXPECT_EQ(S<PageCountFn>(LS_GetItemPageCount)(r.kind, r.image, r.document), 0) << "a page counts no pages";
        uint32_t answer = 0;
        Info info = InfoOf(r, &answer);
        ASSERT_EQ(answer, 1u) << i;
        for (int w = 0; w < 8; ++w)
            EXPECT_EQ(info.w[w], expected[i][w]) << "page " << i << " word " << w;
        for (int w = 8; w < 18; ++w)
            EXPECT_EQ(info.w[w], 0u) << "page " << i << " word " << w;
    }
    EXPECT_NE(pages[0].image, pages[1].image);
    EXPECT_EQ(LastError(), 0u);

    uint32_t held = QivStoreHeldObjects();
    for (const ItemRef& r : pages)
        EXPECT_EQ(S<ClosePageFn>(LS_CloseItemPage)(r.kind, r.image, r.document), 1u);
    EXPECT_EQ(QivStoreHeldObjects(), held - 3);
    KernelCloseDocument(doc, kCloseDone);
    free(doc);
    doc = nullptr;
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
}

// Page 3 of a three-page document fails in the kernel and leaves nothing behind; an index the
// kernel's 16 bits cannot name is refused instead of opening page 0.
TEST_F(ItemRefServices, PagesBeyondTheDocumentOpenNothing)
{
    uint32_t held = QivStoreHeldObjects();
    EXPECT_TRUE(IsNoItem(Open(3)));
    EXPECT_TRUE(IsNoItem(Open(0x10000)));
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(QivStoreHeldObjects(), held);
    ItemRef ok = Open(2);
    EXPECT_EQ(ok.kind, uint32_t(ItemKindPage));
}

// 16 records at first, growing by half plus 16 up to 1008; the next open fails with 4033 and
// leaves the table and the kernel as they were. Every record survives the growth, and the
// item's destruction closes all of them.
TEST_F(ItemRefServices, TableHoldsAtMost1008Records)
{
    std::vector<ItemRef> refs;
    for (int i = 0; i < 1008; ++i) {
        ItemRef r = Open(uint32_t(i % 3));
        ASSERT_EQ(r.kind, uint32_t(ItemKindPage)) << "open " << i;
        refs.push_back(r);
    }
    uint32_t held = QivStoreHeldObjects();
    EXPECT_TRUE(IsNoItem(Open(0)));
    EXPECT_EQ(LastError(), 4033u);
    EXPECT_EQ(QivStoreHeldObjects(), held);

    // The first record is still there after eight growths, and a freed slot is used again.
    EXPECT_EQ(S<ClosePageFn>(LS_CloseItemPage)(refs[0].kind, refs[0].image, refs[0].document), 1u);
    ItemRef again = Open(1);
    ASSERT_EQ(again.kind, uint32_t(ItemKindPage));
    EXPECT_TRUE(IsNoItem(Open(1)));
    EXPECT_EQ(LastError(), 4033u);
    uint32_t answer = 0;
    Info info = InfoOf(refs[1007], &answer);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(info.w[0], 30u);

    DestroyItem();
    KernelCloseDocument(doc, kCloseDone);
    free(doc);
    doc = nullptr;
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
}

// Bad references: kind 7, objects whose check word was cleared, objects that cannot be read.
// Every item service records 4025, answers its failure value ({2, 0, 0} for a reference) and
// writes nothing else.
TEST_F(ItemRefServices, BadReferencesAreRefusedWith4025)
{
    ItemRef page = Open(0);
    ASSERT_EQ(page.kind, uint32_t(ItemKindPage));
    std::vector<uint8_t> deadImage(static_cast<uint8_t*>(page.image), static_cast<uint8_t*>(page.image) + 1159);
    deadImage[22] = deadImage[23] = 0;
    std::vector<uint8_t> deadDoc(reinterpret_cast<uint8_t*>(doc), reinterpret_cast<uint8_t*>(doc) + 1322);
    deadDoc[1088] = deadDoc[1089] = 0;
    void* noAccess = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    // An image whose last bytes lie beyond a readable page.
    auto* edge = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(edge + 4096, 4096, PAGE_NOACCESS, &old);
    uint8_t* shortImage = edge + 4096 - 1000;
    memcpy(shortImage, page.image, 1000);

    struct Case {
        const char* name;
        ItemRef ref;
        bool page;      // a page reference (else a document reference)
    } cases[] = {
        {"kind 7", {7, page.image, doc}, true},
        {"kind 7 of a document", {7, nullptr, doc}, false},
        {"image with a cleared check word", {ItemKindPage, deadImage.data(), doc}, true},
        {"page whose document has a cleared check word", {ItemKindPage, page.image, deadDoc.data()}, true},
        {"document with a cleared check word", {ItemKindDocument, nullptr, deadDoc.data()}, false},
        {"unreadable image", {ItemKindPage, noAccess, nullptr}, true},
        {"image cut short by an unreadable page", {ItemKindPage, shortImage, nullptr}, true},
        {"unreadable document", {ItemKindDocument, nullptr, noAccess}, false},
    };
    uint32_t held = QivStoreHeldObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ItemRef& r = c.ref;
        EXPECT_EQ(S<KindFn>(LS_GetItemKind)(r.kind, r.image, r.document), uint32_t(ItemKindNone));
        EXPECT_EQ(LastError(), 4025u);
        EXPECT_EQ(S<PageCountFn>(LS_GetItemPageCount)(r.kind, r.image, r.document), -1);
        EXPECT_EQ(LastError(), 4025u);
        uint32_t answer = 9;
        Info info = InfoOf(r, &answer);
        EXPECT_EQ(answer, 0u);
        EXPECT_EQ(LastError(), c.page || r.kind == 7 ? 4025u : 4026u);
        EXPECT_EQ(info.w[0], 0xCCCCCCCCu) << "the record is not touched";
        ItemRef out = {99, nullptr, nullptr};
        S<OpenPageFn>(LS_OpenItemPage)(&out, r.kind, r.image, r.document, 0);
        EXPECT_TRUE(IsNoItem(out));
        EXPECT_EQ(LastError(), c.page && r.kind != 7 ? 4026u : 4025u);
        EXPECT_EQ(S<ClosePageFn>(LS_CloseItem)(r.kind, r.image, r.document), 0u);
        EXPECT_EQ(LastError(), 4025u);
    }
    EXPECT_EQ(QivStoreHeldObjects(), held);
    // The good page is still open and readable.
    uint32_t answer = 0;
    InfoOf(page, &answer);
    EXPECT_EQ(answer, 1u);
    VirtualFree(noAccess, 0, MEM_RELEASE);
    VirtualFree(edge, 0, MEM_RELEASE);
}

// Pages opened from a host document belong to the host's side: CloseItem and CloseAllItems leave
// them open (4046 for CloseItem); CloseItemPage closes them. GetItemInfo refuses other kinds.
TEST_F(ItemRefServices, PagesOfHostDocumentsAreNotTheLinksToClose)
{
    ItemRef page = Open(1);
    ASSERT_EQ(page.kind, uint32_t(ItemKindPage));
    EXPECT_EQ(S<ClosePageFn>(LS_CloseItem)(page.kind, page.image, page.document), 0u);
    EXPECT_EQ(LastError(), 4046u);
    S<CloseAllFn>(LS_CloseAllItems)();
    uint32_t answer = 0;
    InfoOf(page, &answer);
    EXPECT_EQ(answer, 1u) << "still open";
    InfoOf(ItemRef{ItemKindDocument, nullptr, doc}, &answer);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(LastError(), 4026u);
    uint32_t held = QivStoreHeldObjects();
    EXPECT_EQ(S<ClosePageFn>(LS_CloseItemPage)(page.kind, page.image, page.document), 1u);
    EXPECT_EQ(QivStoreHeldObjects(), held - 1);
}

// Host paths and name parts: buffers whose size is in characters must be writable for twice
// that many bytes; a kind-4 reference is answered from its own path without the host.
TEST_F(ItemRefServices, PathAndNamePartBuffersAreCheckedInCharacters)
{
    ItemRef page = Open(0);
    wchar_t small[200];
    EXPECT_EQ(S<GetPathFn>(LS_HostGetItemPath)(page.kind, page.image, page.document, small, 200), nullptr);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(g_seen.getPath, 0);

    wchar_t* internal = S<GetPathFn>(LS_HostGetItemPath)(page.kind, page.image, page.document, nullptr, 0);
    ASSERT_NE(internal, nullptr);
    EXPECT_STREQ(internal, L"C:\\Host\\Letters\\Invoice.qiv");

    // 276 characters whose last half lies on an unwritable page.
    auto* edge = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(edge + 4096, 4096, PAGE_NOACCESS, &old);
    auto* half = reinterpret_cast<wchar_t*>(edge + 4096 - 300);
    half[0] = L'x';
    EXPECT_EQ(S<GetPathFn>(LS_HostGetItemPath)(page.kind, page.image, page.document, half, 276), nullptr);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(half[0], L'x');
    EXPECT_EQ(S<NamePartFn>(LS_HostGetItemNamePart)(page.kind, page.image, page.document, nullptr, 2, half, 200), 1u);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(half[0], L'x');
    EXPECT_EQ(g_seen.getPath, 1);
    VirtualFree(edge, 0, MEM_RELEASE);

    const wchar_t* file = L"C:\\Letters\\2024\\invoice";
    wchar_t name[64];
    wcscpy(name, L"untouched");
    EXPECT_EQ(S<NamePartFn>(LS_HostGetItemNamePart)(ItemKindFileName, nullptr, (void*)file, nullptr, 2, name, 5), 3u);
    EXPECT_STREQ(name, L"untouched");
    EXPECT_EQ(S<NamePartFn>(LS_HostGetItemNamePart)(ItemKindFileName, nullptr, (void*)file, nullptr, 2, name, 64), 0u);
    EXPECT_STREQ(name, L"invoice");
    EXPECT_EQ(S<NamePartFn>(LS_HostGetItemNamePart)(ItemKindFile, nullptr, (void*)file, nullptr, 4, name, 64), 0u);
    EXPECT_STREQ(name, file);
    EXPECT_EQ(g_seen.namePart, 0);

    // Other kinds go to the host with the item's path.
    EXPECT_EQ(S<NamePartFn>(LS_HostGetItemNamePart)(ItemKindDocument, nullptr, doc, nullptr, 8, name, 64), 0u);
    EXPECT_EQ(g_seen.namePart, 1);
    EXPECT_EQ(g_seen.lastPath, L"C:\\Host\\Letters\\Invoice.qiv");
    EXPECT_STREQ(name, L"abc");
}

// Item commands decode their flags into the host's four values and close the pages that were
// opened from the item first; an invalid combination never reaches the host.
TEST_F(ItemRefServices, ItemCommandsDecodeFlagsAndClosePagesOfTheItem)
{
    const wchar_t* path = L"C:\\Host\\doc.qiv";
    for (uint32_t bad : {0u, 3u, 0xDu}) {
        EXPECT_EQ(S<CommandFn>(LS_HostItemCommand)(ItemKindNone, nullptr, nullptr, path, bad), 0u) << bad;
        EXPECT_EQ(LastError(), 4001u);
    }
    EXPECT_EQ(g_seen.command, 0);

    // The host knows no item at the path: answer 1, no command.
    EXPECT_EQ(S<CommandFn>(LS_HostItemCommand)(ItemKindNone, nullptr, nullptr, path, 1), 1u);
    EXPECT_EQ(g_seen.command, 0);

    g_seen.found = doc;
    ItemRef page = Open(0);
    ASSERT_EQ(page.kind, uint32_t(ItemKindPage));
    uint32_t held = QivStoreHeldObjects();
    struct {
        uint32_t flags;
        uint32_t values[4];
    } cases[] = {
        {0x01, {0, 1, 6, 0}},
        {0x02 | 0x10, {1, 0, 6, 0}},
        {0x01 | 0x04 | 0x20, {0, 1, 7, 1}},
        {0x02 | 0x08, {1, 1, 2, 0}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(S<CommandFn>(LS_HostItemCommand)(ItemKindNone, nullptr, nullptr, path, c.flags), 77u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(g_seen.commandValues[i], c.values[i]) << "flags " << c.flags << " value " << i;
    }
    EXPECT_EQ(QivStoreHeldObjects(), held - 1) << "the page opened from the item was closed";
}

// The host's exchange records: the last argument must be 0 and the record writable for 7176
// bytes; the path-record queries clear 1024 bytes at offset 8 before the host sees the record.
TEST_F(ItemRefServices, ExchangeRecordsAreCheckedAndCleared)
{
    std::vector<uint8_t> record(7176, 0xAB);
    EXPECT_EQ(S<RecordFn>(LS_HostRecordQuery)(record.data(), 1), 0u);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(S<PathRecordFn>(LS_HostPathRecordQuery)(L"C:\\x", record.data(), 2), 0u);
    EXPECT_EQ(record[8], 0xAB) << "a failed check changes nothing";
    EXPECT_EQ(g_seen.pathRecord + g_seen.record, 0);

    EXPECT_EQ(S<RecordFn>(LS_HostRecordQuery)(record.data(), 0), 6u);
    EXPECT_EQ(S<PathRecordFn>(LS_HostPathRecordQuery)(L"C:\\x", record.data(), 0), 5u);
    EXPECT_EQ(record[7], 0xAB);
    for (int i = 8; i < 1032; ++i)
        ASSERT_EQ(record[i], 0) << i;
    EXPECT_EQ(record[1032], 0xAB);

}

// The services that only forward a request: each checks what it must, reaches its own host entry
// with the arguments as given and answers what the host answers.
TEST_F(ItemRefServices, ForwardedRequestsReachTheirHostEntries)
{
    typedef ItemRef*(QIV_CDECL * ListFn)(uint32_t);
    typedef uint32_t(QIV_CDECL * QueryFn)(uint32_t, void*, void*, const wchar_t*, uint32_t);
    typedef uint32_t(QIV_CDECL * NotifyFn)(const wchar_t*, uint32_t);
    typedef uint32_t(QIV_CDECL * PlainFn)(void);

    // 67: the selection flag is 0 or 1; the host's own array comes back.
    EXPECT_EQ(S<ListFn>(LS_HostGetItemRefList)(2), nullptr);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(g_fwd.list, 0);
    EXPECT_EQ(S<ListFn>(LS_HostGetItemRefList)(1), g_fwd.items);
    EXPECT_EQ(g_fwd.selection, 1u);

    // 74: a host that finds nothing records 4058 and its answer is passed on; without a path the
    // item's path is asked first.
    auto query = S<QueryFn>(LS_HostPathQuery);
    EXPECT_EQ(query(ItemKindNone, nullptr, nullptr, L"C:\\Host\\a.qiv", 7), 41u);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(g_fwd.path, L"C:\\Host\\a.qiv");
    EXPECT_EQ(g_fwd.value, 7u);
    g_fwd.found = 0;
    EXPECT_EQ(query(ItemKindDocument, nullptr, doc, nullptr, 8), 41u);
    EXPECT_EQ(LastError(), 4058u);
    EXPECT_EQ(g_fwd.path, L"C:\\Host\\Letters\\Invoice.qiv");
    EXPECT_EQ(query(ItemKindNone, nullptr, nullptr, nullptr, 8), 0u) << "no item, no path";
    EXPECT_EQ(LastError(), 4058u);
    EXPECT_EQ(g_fwd.query, 2);

    // 105, 106 and 107: the last argument 0 and a path or a whole record where one is taken.
    std::vector<uint8_t> record(7176, 0xAB);
    auto notify = S<NotifyFn>(LS_HostPathNotify);
    auto pathRecord2 = S<PathRecordFn>(LS_HostPathRecordQuery2);
    auto record2 = S<RecordFn>(LS_HostRecordQuery2);
    struct Refusal {
        const char* what;
        std::function<uint32_t()> call;
    } refusals[] = {
        {"105 with 1", [&] { return notify(L"C:\\n", 1); }},
        {"105 without a path", [&] { return notify(nullptr, 0); }},
        {"106 with 1", [&] { return pathRecord2(L"C:\\r", record.data(), 1); }},
        {"106 without a path", [&] { return pathRecord2(nullptr, record.data(), 0); }},
        {"106 with a short record", [&] { return pathRecord2(L"C:\\r", reinterpret_cast<void*>(16), 0); }},
        {"107 with 1", [&] { return record2(record.data(), 1); }},
        {"107 without a record", [&] { return record2(nullptr, 0); }},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.call(), 0u) << r.what;
        EXPECT_EQ(LastError(), 4001u) << r.what;
    }
    EXPECT_EQ(g_fwd.notify + g_fwd.pathRecord2 + g_fwd.record2, 0);
    EXPECT_EQ(notify(L"C:\\n", 0), 42u);
    EXPECT_EQ(g_fwd.path, L"C:\\n");
    EXPECT_EQ(pathRecord2(L"C:\\r", record.data(), 0), 43u);
    EXPECT_EQ(g_fwd.path, L"C:\\r");
    EXPECT_EQ(g_fwd.record, record.data());
    EXPECT_EQ(record[7], 0xAB);
    for (int i = 8; i < 1032; ++i)
        ASSERT_EQ(record[i], 0) << i;
    EXPECT_EQ(record[1032], 0xAB);
    std::vector<uint8_t> other(7176, 0xCD);
    EXPECT_EQ(record2(other.data(), 0), 44u);
    EXPECT_EQ(g_fwd.record, other.data());
    EXPECT_EQ(other[8], 0xCD) << "only the path-record queries clear the record";

    // 109: no arguments, the host's answer.
    EXPECT_EQ(S<PlainFn>(LS_HostPlainCall)(), 45u);
    EXPECT_EQ(g_fwd.plain, 1);
    EXPECT_EQ(LastError(), 0u);
}

// The name of a page the link opened from a host document is the host's page name; replacing a
// host item needs a writable target and an item the link made itself, and never reaches the
// host otherwise.
TEST_F(ItemRefServices, PageNamesAndReplacementsOfHostItems)
{
    ItemRef page = Open(1);
    ASSERT_EQ(page.kind, uint32_t(ItemKindPage));
    wchar_t name[32] = L"";
    EXPECT_EQ(S<NamePartFn>(LS_HostGetItemNamePart)(page.kind, page.image, page.document, nullptr, 2, name, 32), 0u);
    EXPECT_STREQ(name, L"Page 1");
    EXPECT_EQ(g_pageNamePart, 1);
    EXPECT_EQ(g_seen.namePart, 0);

    const wchar_t* target = L"C:\\Host\\target.qiv";
    auto replace = S<ReplaceFn>(LS_ReplaceHostItem);
    g_pathReadOnly = 1;
    EXPECT_EQ(replace(ItemKindNone, nullptr, nullptr, target, page.kind, page.image, page.document), 0u);
    EXPECT_EQ(LastError(), 4066u);
    g_pathReadOnly = 0;
    EXPECT_EQ(replace(ItemKindNone, nullptr, nullptr, target, page.kind, page.image, page.document), 0u);
    EXPECT_EQ(LastError(), 4046u) << "a page of the host's document is not the link's own item";
    EXPECT_EQ(replace(ItemKindNone, nullptr, nullptr, target, ItemKindNone, nullptr, nullptr), 0u);
    EXPECT_EQ(LastError(), 4026u);
    EXPECT_EQ(replace(ItemKindNone, nullptr, nullptr, target, 7, page.image, page.document), 0u);
    EXPECT_EQ(LastError(), 4025u);
    EXPECT_EQ(g_replaced, 0);
    uint32_t answer = 0;
    InfoOf(page, &answer);
    EXPECT_EQ(answer, 1u) << "the page stays open";
}
