// The open-item table with items that links own: documents a link opened itself, their pages in
// the shared allocator, closing that cascades into other links' items, temporary files, and the
// shared allocator running dry. No service makes such documents for a link yet, so the records
// are put in place here the way those services do, with two links and an item each.
#include <gtest/gtest.h>
#include <string>
#include "HostCallbacks.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "core/CoreState.h"
#include "core/LinkContext.h"
#include "core/ServiceTable.h"
#include "core/LinkRecord.h"
#include "items/ItemRefs.h"
#include "items/OpenItems.h"
#include "items/Pages.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);

class LinkOwnedItems : public ::testing::Test {
protected:
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    LinkRecord* links[2] = {};
    LinkItem* items[2] = {};
    std::wstring dir;
    uint32_t heldAtStart = 0;

    void SetUp() override
    {
        EmptyLinkRecordList();
        for (int i = 0; i < 2; ++i) {
            links[i] = AllocLinkRecord(i ? L"C:\\Links\\SECOND.G32" : L"C:\\Links\\FIRST.G32");
            ASSERT_NE(links[i], nullptr);
            links[i]->id = NextLinkId();
            InsertLinkRecordFirst(links[i]);
            items[i] = AllocLinkItem(links[i]);
            ASSERT_NE(items[i], nullptr);
        }
        MakeCurrent(0);
        dir = qivtest::TempDir();
        heldAtStart = QivStoreHeldObjects();
    }
    void TearDown() override
    {
        for (int i = 0; i < 2; ++i) {
            DestroyOpenItemTable(items[i]);
            FreeLinkItem(items[i]);
            UnlinkLinkRecord(links[i]);
            FreeLinkRecordBlock(links[i]);
        }
        ResetLinkContext();
        EXPECT_EQ(QivStoreHeldObjects(), heldAtStart) << "every object went back to the kernel";
        qivtest::DeleteTree(dir);
    }
    void MakeCurrent(int i)
    {
        LinkContext& c = Context();
        c.currentLinkId = links[i]->id;
        c.currentRecord = links[i];
        c.currentItemId = items[i]->id;
    }
    uint32_t LastError(int i)
    {
        uint32_t n = items[i]->lastError;
        items[i]->lastError = 0;
        return n;
    }
    std::wstring WriteDoc(const wchar_t* name)
    {
        std::wstring path = dir + L"\\" + name;
        storetest::PageSpec a = storetest::PatternPage(kCodeGray8, 20, 10, 1);
        storetest::PageSpec b = storetest::PatternPage(kCodeBilevel, 16, 8, 2);
        EXPECT_TRUE(storetest::WriteDocument(path, {a, b}));
        return path;
    }
    // A document the current link opened itself, as the import and new-document services record it.
    DocumentObject* OpenOwnDocument(const std::wstring& path, bool tempFile)
    {
        DocumentObject* doc = AllocDocumentObject(true);
        EXPECT_NE(doc, nullptr);
        EXPECT_TRUE(KernelOk(KernelOpenDocument(doc, path.c_str(), kOpenRead, nullptr)));
        OpenItemRecord rec;
        InitOpenItemRecord(ItemKindDocument, nullptr, doc, &rec);
        rec.linkOwned = 1;
        rec.openedFromFile = 1;
        rec.tempFile = tempFile ? 1 : 0;
        EXPECT_EQ(AddOpenItem(rec), 1u);
        return doc;
    }
    ItemRef OpenPage(void* doc, uint32_t page)
    {
        ItemRef r;
        OpenItemPage(&r, ItemKindDocument, nullptr, doc, page);
        return r;
    }
};

// The host's side of a replacement.
struct HostSide {
    uint32_t exists = 1, readOnly = 0;
    DocumentObject* item = nullptr;     // the host's document at the target path
    int replaced = 0;
    void* replacedDoc = nullptr;
    void* replacedImage = reinterpret_cast<void*>(1);
    uint32_t fileOpened = 9;
    int added = 0;
    ItemRef addedRef = {};
} g_host;

uint32_t WINAPI PathState(const wchar_t*, uint32_t* exists, uint32_t* readOnly)
{
    *exists = g_host.exists;
    *readOnly = g_host.readOnly;
    return 1;
}
uint32_t WINAPI FindByPath(const wchar_t*, ItemRef* out)
{
    if (g_host.item)
        *out = ItemRef{ItemKindDocument, nullptr, g_host.item};
    return 1;
}
uint32_t WINAPI Replace(const wchar_t*, void* doc, void* image, uint32_t fileOpened)
{
    ++g_host.replaced;
    g_host.replacedDoc = doc;
    g_host.replacedImage = image;
    g_host.fileOpened = fileOpened;
    return 1;
}
struct PageReplacement {
    int calls = 0;
    std::wstring path;
    void* doc = nullptr;
    void* image = reinterpret_cast<void*>(1);
    uint32_t fileOpened = 9, page = 99, answer = 1;
} g_page;
uint32_t WINAPI ReplacePage(const wchar_t* path, void* doc, void* image, uint32_t fileOpened, uint32_t page)
{
    ++g_page.calls;
    g_page.path = path;
    g_page.doc = doc;
    g_page.image = image;
    g_page.fileOpened = fileOpened;
    g_page.page = page;
    return g_page.answer;
}
uint32_t QIV_CDECL AddToHost(uint32_t kind, void* image, void* document, wchar_t*, uint32_t, uint32_t)
{
    ++g_host.added;
    g_host.addedRef = ItemRef{kind, image, document};
    return 1;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace

// Closing a document the link opened closes the pages opened from it in every link's items,
// deletes its temporary file and frees both objects; pages of it that the other link opened are
// not that link's to close.
TEST_F(LinkOwnedItems, ClosingAnOwnDocumentClosesItsPagesInEveryLink)
{
    const std::wstring path = WriteDoc(L"temp.qiv");
    DocumentObject* doc = OpenOwnDocument(path, true);
    ItemRef own = OpenPage(doc, 0);
    ASSERT_EQ(own.kind, uint32_t(ItemKindPage));
    OpenItemRecord* ownRec = FindOpenItemIn(items[0], own);
    ASSERT_NE(ownRec, nullptr);
    EXPECT_EQ(ownRec->linkOwned, 1u) << "a page of an own document is the link's own";
    EXPECT_EQ(ownRec->pageIndex, 0u);

    MakeCurrent(1);
    ItemRef other = OpenPage(doc, 1);
    ASSERT_EQ(other.kind, uint32_t(ItemKindPage));
    ASSERT_NE(FindOpenItemIn(items[1], other), nullptr);
    EXPECT_EQ(FindOpenItemIn(items[1], other)->linkOwned, 0u) << "the second link has no record of the document";
    EXPECT_EQ(CloseItem(other.kind, other.image, other.document), 0u);
    EXPECT_EQ(LastError(1), 4046u);
    CloseAllItems();
    EXPECT_NE(FindOpenItemIn(items[1], other), nullptr) << "CloseAllItems leaves pages that are not the link's";
    EXPECT_EQ(CloseItem(ItemKindDocument, nullptr, doc), 0u) << "the document is the first link's";
    EXPECT_EQ(LastError(1), 4046u);

    MakeCurrent(0);
    EXPECT_EQ(CloseItem(ItemKindDocument, nullptr, doc), 1u);
    EXPECT_EQ(FindOpenItemIn(items[0], own), nullptr);
    EXPECT_EQ(FindOpenItemIn(items[1], other), nullptr) << "the other link's page went with the document";
    EXPECT_FALSE(Exists(path)) << "the temporary file is deleted";
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
}

// Pages of an own document come from the shared allocator: when it runs dry the open fails with
// the low-memory message and leaves nothing, while pages of a document that no link owns come from
// the library's heap and still open. A document kept as a plain file is not deleted.
TEST_F(LinkOwnedItems, PagesOfOwnDocumentsNeedTheSharedAllocator)
{
    const std::wstring ownPath = WriteDoc(L"own.qiv");
    const std::wstring hostPath = WriteDoc(L"host.qiv");
    DocumentObject* doc = OpenOwnDocument(ownPath, false);
    DocumentObject host = {};
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&host, hostPath.c_str(), kOpenRead, nullptr)));
    const uint32_t held = QivStoreHeldObjects();

    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QivStandins\\XQIVUTIL", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD always = 0xFFFFFFFFu;
    RegSetValueExW(key, L"FailMemAlloc", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&always), sizeof always);
    ItemRef refused = OpenPage(doc, 0);
    ItemRef fromHeap = OpenPage(&host, 1);
    DWORD none = 0;
    RegSetValueExW(key, L"FailMemAlloc", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&none), sizeof none);
    RegCloseKey(key);

    EXPECT_EQ(refused.kind, uint32_t(ItemKindNone));
    EXPECT_EQ(refused.image, nullptr);
    EXPECT_EQ(LastError(0), 4036u);
    ASSERT_EQ(fromHeap.kind, uint32_t(ItemKindPage));
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);

    ItemRef own = OpenPage(doc, 1);
    ASSERT_EQ(own.kind, uint32_t(ItemKindPage));
    ItemInfo info;
    ASSERT_EQ(GetItemInfo(own.kind, own.image, own.document, &info), 1u);
    EXPECT_EQ(info.width, 16u);
    EXPECT_EQ(CloseItemPage(own.kind, own.image, own.document), 1u);
    EXPECT_EQ(CloseItem(ItemKindDocument, nullptr, doc), 1u);
    EXPECT_TRUE(Exists(ownPath));
    EXPECT_EQ(CloseItemPage(fromHeap.kind, fromHeap.image, fromHeap.document), 1u);
    KernelCloseDocument(&host, kCloseDone);
}

// A document the link opened itself replaces the host's item at a path the host shows: pages
// that any link opened from the host's item are closed first, the host gets the document with
// its file-opened flag, and the link's record and object are gone afterwards. A path the host
// does not show adds the item to the host instead.
TEST_F(LinkOwnedItems, AnOwnDocumentReplacesTheHostsItem)
{
    HostCallbackTable table;
    qivtest::FillDefaultHostCallbacks(&table);
    table.GetPathState = reinterpret_cast<HostCallbackProc>(PathState);
    table.FindItemByPath = reinterpret_cast<HostCallbackProc>(FindByPath);
    table.ReplaceItem = reinterpret_cast<HostCallbackProc>(Replace);
    Core().hostCallbacks = &table;
    LinkServiceProc savedAdd = GetLinkServiceTable()->entry[LS_AddItemToHost];
    GetLinkServiceTable()->entry[LS_AddItemToHost] = reinterpret_cast<LinkServiceProc>(AddToHost);
    g_host = HostSide();

    DocumentObject hostDoc = {};
    ASSERT_TRUE(KernelOpenDocument(&hostDoc, WriteDoc(L"host.qiv").c_str(), kOpenRead, nullptr) == 0);
    g_host.item = &hostDoc;
    MakeCurrent(1);
    ItemRef hostPage = OpenPage(&hostDoc, 0);   // the second link reads the host's document
    ASSERT_EQ(hostPage.kind, uint32_t(ItemKindPage));

    MakeCurrent(0);
    DocumentObject* doc = OpenOwnDocument(WriteDoc(L"new.qiv"), false);
    const uint32_t held = QivStoreHeldObjects();
    g_host.exists = 0;
    EXPECT_EQ(ReplaceHostItem(ItemKindNone, nullptr, nullptr, L"C:\\Host\\gone.qiv", ItemKindDocument, nullptr, doc), 1u);
    EXPECT_EQ(g_host.added, 1);
    EXPECT_EQ(g_host.addedRef.document, doc);
    EXPECT_EQ(g_host.replaced, 0);

    g_host.exists = 1;
    EXPECT_EQ(ReplaceHostItem(ItemKindNone, nullptr, nullptr, L"C:\\Host\\host.qiv", ItemKindDocument, nullptr, doc), 1u);
    EXPECT_EQ(g_host.replaced, 1);
    EXPECT_EQ(g_host.replacedDoc, doc);
    EXPECT_EQ(g_host.replacedImage, nullptr);
    EXPECT_EQ(g_host.fileOpened, 1u);
    EXPECT_EQ(FindOpenItemIn(items[0], ItemRef{ItemKindDocument, nullptr, doc}), nullptr);
    EXPECT_EQ(FindOpenItemIn(items[1], hostPage), nullptr) << "the host item's pages were closed in every link";
    EXPECT_EQ(QivStoreHeldObjects(), held - 2) << "the link's document and the other link's page";

    KernelCloseDocument(&hostDoc, kCloseDone);
    GetLinkServiceTable()->entry[LS_AddItemToHost] = savedAdd;
    Core().hostCallbacks = nullptr;
}

// Replacing one page of the host's item: the records of that page are closed in every link
// before and after the host is asked, other pages stay, and the link's item is closed once the
// host took its page; a host that refuses leaves the link its item.
TEST_F(LinkOwnedItems, AnOwnDocumentReplacesOnePageOfTheHostsItem)
{
    HostCallbackTable table;
    qivtest::FillDefaultHostCallbacks(&table);
    table.GetPathState = reinterpret_cast<HostCallbackProc>(PathState);
    table.FindItemByPath = reinterpret_cast<HostCallbackProc>(FindByPath);
    table.ReplaceItemPage = reinterpret_cast<HostCallbackProc>(ReplacePage);
    Core().hostCallbacks = &table;
    g_host = HostSide();
    g_page = PageReplacement();

    DocumentObject hostDoc = {};
    ASSERT_TRUE(KernelOpenDocument(&hostDoc, WriteDoc(L"host.qiv").c_str(), kOpenRead, nullptr) == 0);
    g_host.item = &hostDoc;
    MakeCurrent(1);
    ItemRef first = OpenPage(&hostDoc, 0), second = OpenPage(&hostDoc, 1);
    ASSERT_EQ(second.kind, uint32_t(ItemKindPage));

    MakeCurrent(0);
    const std::wstring ownPath = WriteDoc(L"new.qiv");
    DocumentObject* doc = OpenOwnDocument(ownPath, false);
    const ItemRef own = {ItemKindDocument, nullptr, doc};

    g_page.answer = 0;
    EXPECT_EQ(ReplaceHostItemEx(ItemKindNone, nullptr, nullptr, L"C:\\Host\\host.qiv", 1, ItemKindDocument,
                                nullptr, doc),
              0u);
    EXPECT_EQ(g_page.calls, 1);
    EXPECT_NE(FindOpenItemIn(items[0], own), nullptr) << "refused: the item stays the link's";
    EXPECT_EQ(FindOpenItemIn(items[1], second), nullptr) << "the page's records were closed before asking";
    MakeCurrent(1);
    second = OpenPage(&hostDoc, 1);
    MakeCurrent(0);

    g_page.answer = 1;
    const uint32_t held = QivStoreHeldObjects();
    EXPECT_EQ(ReplaceHostItemEx(ItemKindNone, nullptr, nullptr, L"C:\\Host\\host.qiv", 1, ItemKindDocument,
                                nullptr, doc),
              1u);
    EXPECT_EQ(g_page.calls, 2);
    EXPECT_EQ(g_page.path, L"C:\\Host\\host.qiv");
    EXPECT_EQ(g_page.doc, doc);
    EXPECT_EQ(g_page.image, nullptr);
    EXPECT_EQ(g_page.fileOpened, 1u);
    EXPECT_EQ(g_page.page, 1u);
    EXPECT_EQ(FindOpenItemIn(items[0], own), nullptr) << "the link's item was closed";
    EXPECT_EQ(FindOpenItemIn(items[1], second), nullptr);
    EXPECT_NE(FindOpenItemIn(items[1], first), nullptr) << "another page of the host's item stays open";
    EXPECT_EQ(QivStoreHeldObjects(), held - 2) << "the link's document and the other link's page";
    EXPECT_TRUE(Exists(ownPath));

    MakeCurrent(1);
    EXPECT_EQ(CloseItemPage(first.kind, first.image, first.document), 1u);
    MakeCurrent(0);
    KernelCloseDocument(&hostDoc, kCloseDone);
    Core().hostCallbacks = nullptr;
}
