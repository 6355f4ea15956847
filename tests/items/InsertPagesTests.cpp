// The note treatment of the insertion step: kernel mode 5 or 7, copying a source page's hidden
// notes with their streams, and removing hidden notes and notes of type 9 from the inserted page
// only, on documents the image store writes.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/InsertPages.h"
#include "items/KernelApi.h"

using namespace qiv;

namespace {

// (type, hidden) of every note of a page, sorted.
typedef std::vector<std::pair<uint16_t, bool>> NoteSet;

NoteSet NotesOf(DocumentObject* doc, uint16_t page)
{
    NoteSet set;
    ImageObject img = {};
    if (!KernelOk(KernelOpenPage(doc, page, kPageInfo, &img)))
        return {{0xFFFF, false}};
    KernelNoteCount count = {};
    KernelCountNotes(doc, &img, &count);
    for (uint16_t i = 0; i < count.count; ++i) {
        NoteHeader h = {};
        KernelReadNoteHeader(doc, &img, i, &h);
        set.push_back({h.type, (h.flags & kNoteHiddenFlag) != 0});
    }
    KernelClosePage(doc, &img, 0);
    std::sort(set.begin(), set.end());
    return set;
}

storetest::NoteSpec Note(uint16_t type, bool hidden, std::vector<uint8_t> s0 = {}, std::vector<uint8_t> s1 = {})
{
    storetest::NoteSpec n;
    n.type = type;
    n.flags = uint16_t(1 | (hidden ? kNoteHiddenFlag : 0));
    n.stream0 = std::move(s0);
    n.stream1 = std::move(s1);
    return n;
}

class Notes : public ::testing::Test {
protected:
    std::wstring dir;
    DocumentObject source = {}, target = {};
    ImageObject page = {};

    void SetUp() override
    {
        dir = qivtest::TempDir();
        // A ten-page source whose page 4 carries visible and hidden notes of types 1, 2 and 9.
        std::vector<storetest::PageSpec> ten;
        for (int i = 0; i < 10; ++i)
            ten.push_back(storetest::PatternPage(kCodeBilevel, 16, 4, i));
        ten[4].notes = {Note(1, false), Note(9, false), Note(2, true, {1, 2, 3}, {4, 5}), Note(9, true)};
        // A two-page target whose pages carry a note of type 9 each.
        std::vector<storetest::PageSpec> two = {storetest::PatternPage(kCodeBilevel, 8, 2, 1),
                                                storetest::PatternPage(kCodeBilevel, 8, 2, 2)};
        two[0].notes = {Note(9, false)};
        two[1].notes = {Note(9, true)};
        ASSERT_TRUE(storetest::WriteDocument(dir + L"\\source.qiv", ten));
        ASSERT_TRUE(storetest::WriteDocument(dir + L"\\target.qiv", two));
        ASSERT_TRUE(KernelOk(KernelOpenDocument(&source, (dir + L"\\source.qiv").c_str(), kOpenRead, nullptr)));
        ASSERT_TRUE(KernelOk(KernelOpenDocument(&target, (dir + L"\\target.qiv").c_str(), kOpenReadWrite, nullptr)));
        ASSERT_TRUE(KernelOk(KernelOpenPage(&source, 4, kPageRead, &page)));
    }
    void TearDown() override
    {
        KernelClosePage(&source, &page, 0);
        KernelCloseDocument(&source, kCloseDone);
        KernelCloseDocument(&target, kCloseDone);
        qivtest::DeleteTree(dir);
    }
    uint32_t InsertAt(uint32_t position, uint32_t mode, uint32_t hidden, uint32_t nine)
    {
        InsertPageRequest r = {};
        r.target = &target;
        r.position = position;
        r.mode = mode;
        r.page = ItemRef{0, &page, &source};
        r.hiddenNotes = hidden;
        r.typeNine = nine;
        return InsertPageIntoDocument(r);
    }
};

const NoteSet kAll = {{1, false}, {2, true}, {9, false}, {9, true}};

TEST_F(Notes, TheModeAndTheSwitchesDecideWhichNotesTheInsertedPageKeeps)
{
    struct Case {
        const char* what;
        uint32_t mode, hidden, nine;
        NoteSet kept;
    } cases[] = {
        {"mode 7, nothing removed", 2, 0, 0, kAll},
        {"mode 7, hidden notes removed (and type 9)", 0, 1, 0, {{1, false}}},
        {"mode 7, type 9 removed", 3, 0, 1, {{1, false}, {2, true}}},
        {"mode 5, hidden notes copied", 1, 0, 0, kAll},
        {"mode 5, hidden notes not copied (type 9 removed)", 5, 1, 0, {{1, false}}},
        {"mode 5, hidden notes copied, type 9 removed", 1, 0, 1, {{1, false}, {2, true}}},
    };
    uint16_t pages = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(InsertAt(kAppendPage, c.mode, c.hidden, c.nine), 1u);
        ++pages;
        EXPECT_EQ(NotesOf(&target, uint16_t(pages - 1)), c.kept);
        // The pages that were there keep their notes.
        EXPECT_EQ(NotesOf(&target, 0), (NoteSet{{9, false}}));
        EXPECT_EQ(NotesOf(&target, 1), (NoteSet{{9, true}}));
    }
    KernelDocumentInfo info = {};
    ASSERT_TRUE(KernelOk(KernelGetDocumentInfo(&target, &info)));
    EXPECT_EQ(info.pageCount, pages);
}

// A hidden note copied by the library is the source's note: its type and both streams.
TEST_F(Notes, ACopiedHiddenNoteKeepsItsTypeAndStreams)
{
    ASSERT_EQ(InsertAt(0, 1, 0, 0), 1u);
    ImageObject img = {};
    ASSERT_TRUE(KernelOk(KernelOpenPage(&target, 0, kPageInfo, &img)));
    KernelNoteCount count = {};
    ASSERT_TRUE(KernelOk(KernelCountNotes(&target, &img, &count)));
    bool found = false;
    for (uint16_t i = 0; i < count.count; ++i) {
        NoteHeader h = {};
        ASSERT_TRUE(KernelOk(KernelReadNoteHeader(&target, &img, i, &h)));
        if (!(h.flags & kNoteHiddenFlag) || h.type != 2)
            continue;
        found = true;
        std::vector<uint8_t> s0(3), s1(2);
        uint32_t n0 = 0, n1 = 0;
        ASSERT_TRUE(KernelOk(KernelGetNoteStreamSize(&target, &img, &h, 0, &n0)));
        ASSERT_TRUE(KernelOk(KernelGetNoteStreamSize(&target, &img, &h, 1, &n1)));
        EXPECT_EQ(n0, 3u);
        EXPECT_EQ(n1, 2u);
        ASSERT_TRUE(KernelOk(KernelReadNoteStream(&target, &img, &h, 0, s0.data(), 3)));
        ASSERT_TRUE(KernelOk(KernelReadNoteStream(&target, &img, &h, 1, s1.data(), 2)));
        EXPECT_EQ(s0, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(s1, (std::vector<uint8_t>{4, 5}));
    }
    KernelClosePage(&target, &img, 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(NotesOf(&target, 1), (NoteSet{{9, false}}));   // the old first page moved on
}

TEST_F(Notes, TypeNineNotesGoFromEveryPageOnlyWhenASwitchIsOn)
{
    // Both switches 0: nothing is looked at, not even the objects.
    EXPECT_EQ(StripTypeNineNotes(nullptr, nullptr, 0, 0), 1u);
    EXPECT_EQ(StripDocumentNotes(nullptr, 0, 0), 1u);
    ASSERT_EQ(InsertAt(kAppendPage, 2, 0, 0), 1u);
    EXPECT_EQ(StripDocumentNotes(&target, 0, 1), 1u);
    EXPECT_EQ(NotesOf(&target, 0), NoteSet());
    EXPECT_EQ(NotesOf(&target, 1), NoteSet());
    EXPECT_EQ(NotesOf(&target, 2), (NoteSet{{1, false}, {2, true}}));
    // The hidden notes of a page, and nothing else.
    ImageObject img = {};
    ASSERT_TRUE(KernelOk(KernelOpenPage(&target, 2, kPageWrite, &img)));
    EXPECT_EQ(StripHiddenNotes(&target, &img), 1u);
    KernelClosePage(&target, &img, 0);
    EXPECT_EQ(NotesOf(&target, 2), (NoteSet{{1, false}}));
    // A read-only document cannot lose its notes.
    EXPECT_EQ(StripDocumentNotes(&source, 1, 0), 0u);
}

} // namespace
