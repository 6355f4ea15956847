// A link's view of the item services: the test link module, loaded by the library, gets a
// document of three pages dropped on its item and works on it inside its LE_Drop, as a link
// does: page count, each page's information, the open-item table's limit, bad references. When
// the drop returns, everything the link opened during the call is closed.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "LinkTestKit.h"
#include "StoreFixtures.h"
#include "items/KernelApi.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* KindFn)(uint32_t, void*, void*);
typedef int32_t(QIV_CDECL* PageCountFn)(uint32_t, void*, void*);
typedef ItemRef*(QIV_CDECL* OpenPageFn)(ItemRef*, uint32_t, void*, void*, uint32_t);
typedef uint32_t(QIV_CDECL* InfoFn)(uint32_t, void*, void*, void*);

// What the link saw during its drop.
struct Seen {
    DocumentObject* doc = nullptr;    // the document the host dropped
    int drops = 0;
    int32_t pageCount = 0;
    uint32_t info[3][8] = {};
    uint32_t infoAnswers[3] = {};
    uint32_t opened = 0;              // pages opened until the table was full
    ItemRef refused = {};             // the open after that
    uint32_t fullError = 0;
    uint32_t heldWhileOpen = 0;
    struct Bad {
        uint32_t kindAnswer, kindError;
        ItemRef openAnswer;
        uint32_t openError;
        uint32_t infoAnswer, infoError;
    } bad[3] = {};
};
Seen g_seen;

template <class F>
F Svc(testlink::State* s, int n) { return reinterpret_cast<F>(s->services->entry[n]); }

void __cdecl OnEvent(testlink::State* s, int event)
{
    if (event != testlink::EvDrop || !g_seen.doc)
        return;
    ++g_seen.drops;
    const uint32_t item = s->itemIds[0];
    auto lastError = [&] { return Svc<LastErrorFn>(s, LS_GetLastLinkError)(item, nullptr, 0, 1); };
    DocumentObject* doc = g_seen.doc;

    g_seen.pageCount = Svc<PageCountFn>(s, LS_GetItemPageCount)(ItemKindDocument, nullptr, doc);
    std::vector<ItemRef> pages;
    for (uint32_t i = 0; i < 3; ++i) {
        ItemRef r = {};
        Svc<OpenPageFn>(s, LS_OpenItemPage)(&r, ItemKindDocument, nullptr, doc, i);
        pages.push_back(r);
        uint32_t info[18];
        g_seen.infoAnswers[i] = Svc<InfoFn>(s, LS_GetItemInfo)(r.kind, r.image, r.document, info);
        memcpy(g_seen.info[i], info, sizeof g_seen.info[i]);
    }

    // Bad references: kind 7, an image and a document whose check words were cleared.
    std::vector<uint8_t> deadImage(static_cast<uint8_t*>(pages[0].image), static_cast<uint8_t*>(pages[0].image) + 1159);
    deadImage[22] = deadImage[23] = 0;
    std::vector<uint8_t> deadDoc(reinterpret_cast<uint8_t*>(doc), reinterpret_cast<uint8_t*>(doc) + 1322);
    deadDoc[1088] = deadDoc[1089] = 0;
    const ItemRef bad[3] = {{7, pages[0].image, doc},
                            {ItemKindPage, deadImage.data(), doc},
                            {ItemKindDocument, nullptr, deadDoc.data()}};
    for (int i = 0; i < 3; ++i) {
        const ItemRef& r = bad[i];
        Seen::Bad& b = g_seen.bad[i];
        b.kindAnswer = Svc<KindFn>(s, LS_GetItemKind)(r.kind, r.image, r.document);
        b.kindError = lastError();
        b.openAnswer = ItemRef{99, &b, &b};
        // A page reference asks for its own kind's info, a document reference opens a page.
        if (r.kind == ItemKindDocument || r.kind == 7)
            Svc<OpenPageFn>(s, LS_OpenItemPage)(&b.openAnswer, r.kind, r.image, r.document, 0);
        b.openError = lastError();
        uint32_t info[18];
        b.infoAnswer = Svc<InfoFn>(s, LS_GetItemInfo)(r.kind, r.image, r.document, info);
        b.infoError = lastError();
    }

    // Fill the table: three pages are open, 1005 more fit.
    for (;;) {
        ItemRef r = {};
        Svc<OpenPageFn>(s, LS_OpenItemPage)(&r, ItemKindDocument, nullptr, doc, g_seen.opened % 3);
        if (r.kind != ItemKindPage) {
            g_seen.refused = r;
            g_seen.fullError = lastError();
            break;
        }
        if (++g_seen.opened > 2000)
            break;
    }
    g_seen.heldWhileOpen = QivStoreHeldObjects();
}

} // namespace

TEST(ItemRefLink, ALinkWorksOnADroppedDocumentAndItsPagesCloseWhenTheCallEnds)
{
    linktest::LinkHost host;
    ASSERT_TRUE(host.Ready());
    std::wstring dir = qivtest::TempDir();
    host.AddModule(L"ITEMREF.G32");
    testlink::Behaviour& b = linktest::BehaviourFor(L"ITEMREF.G32");
    b.items = 1;
    b.hook = OnEvent;
    g_seen = Seen();
    ASSERT_EQ(host.CreateOne(L"ITEMREF.G32"), 0u) << linktest::BoxTexts(host.boxes);
    const testlink::State& state = linktest::StateOf(L"ITEMREF.G32");
    ASSERT_NE(state.itemIds[0], 0u);
    HWND button = FindWindowExW(host.Owner(), nullptr, L"ORLENDO$LINK", nullptr);
    ASSERT_NE(button, nullptr);

    // The host's document: page 0 gray-8 100 x 200 at 300 dpi, rotation code 1, one visible and
    // one hidden note; page 1 bilevel; page 2 RGB with a hidden note only.
    storetest::PageSpec p0 = storetest::PatternPage(kCodeGray8, 100, 200, 1);
    p0.dpi = 300;
    p0.rotation = 1;
    storetest::NoteSpec visible, hidden;
    visible.flags = 1;
    hidden.type = 2;
    hidden.flags = 1 | kNoteHiddenFlag;
    p0.notes = {visible, hidden};
    storetest::PageSpec p1 = storetest::PatternPage(kCodeBilevel, 64, 32, 2);
    storetest::PageSpec p2 = storetest::PatternPage(kCodeRgb24, 30, 10, 3);
    p2.notes = {hidden};
    const std::wstring path = dir + L"\\dropped.qiv";
    ASSERT_TRUE(storetest::WriteDocument(path, {p0, p1, p2}));
    DocumentObject* doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
    ASSERT_TRUE(KernelOk(KernelOpenDocument(doc, path.c_str(), kOpenRead, nullptr)));
    g_seen.doc = doc;

    const uint32_t heldBefore = QivStoreHeldObjects();
    const size_t boxesBefore = host.boxes.Count();
    ItemRef dropped = {ItemKindDocument, nullptr, doc};
    host.Entry<uint32_t(__cdecl*)(HWND, const ItemRef*, uint32_t, uint32_t, uint32_t)>(HE_DropOnLinkItem)(
        button, &dropped, 1, 0, 0);
    ASSERT_EQ(g_seen.drops, 1);

    EXPECT_EQ(g_seen.pageCount, 3);
    const uint32_t expected[3][8] = {
        {100, 200, 300, 90, 0, 0, 4, 1},
        {64, 32, 200, 0, 0, 0, 1, 0},
        {30, 10, 200, 0, 0, 0, 32, 0},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_seen.infoAnswers[i], 1u) << i;
        for (int w = 0; w < 8; ++w)
            EXPECT_EQ(g_seen.info[i][w], expected[i][w]) << "page " << i << " word " << w;
    }
    for (int i = 0; i < 3; ++i) {
        const Seen::Bad& bad = g_seen.bad[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(bad.kindAnswer, uint32_t(ItemKindNone));
        EXPECT_EQ(bad.kindError, 4025u);
        if (i != 1) {
            EXPECT_EQ(bad.openAnswer.kind, uint32_t(ItemKindNone));
            EXPECT_EQ(bad.openAnswer.image, nullptr);
            EXPECT_EQ(bad.openAnswer.document, nullptr);
            EXPECT_EQ(bad.openError, 4025u);
        }
        EXPECT_EQ(bad.infoAnswer, 0u);
        EXPECT_EQ(bad.infoError, i == 2 ? 4026u : 4025u);
    }
    EXPECT_EQ(g_seen.opened, 1008u - 3u);
    EXPECT_EQ(g_seen.refused.kind, uint32_t(ItemKindNone));
    EXPECT_EQ(g_seen.refused.image, nullptr);
    EXPECT_EQ(g_seen.fullError, 4033u);
    EXPECT_GT(g_seen.heldWhileOpen, heldBefore);
    // The call is over: the 1008 pages the link opened are closed, the host's document stays.
    EXPECT_EQ(QivStoreHeldObjects(), heldBefore);
    EXPECT_EQ(host.boxes.Count(), boxesBefore) << linktest::BoxTexts(host.boxes);
    KernelDocumentInfo info = {};
    EXPECT_TRUE(KernelOk(KernelGetDocumentInfo(doc, &info)));
    EXPECT_EQ(info.pageCount, 3);

    g_seen.doc = nullptr;
    KernelCloseDocument(doc, kCloseDone);
    free(doc);
    host.TerminateAll();
    qivtest::DeleteTree(dir);
}
