// The default HostCallbackTable of the test hosts: each entry, called with the argument list the
// library passes, removes exactly those arguments, answers its neutral value, writes its out
// values and counts the call against its own entry only.
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <vector>
#include "HostCallbacks.h"
#include "QivTest.h"

using namespace qivtest;
using qiv::HostCallbackTable;
using qiv::ItemRef;

namespace {

// Casting a pointer straight to uint32_t compiles only where pointers are 32 bits wide, which is
// also what lets every argument below travel as one word.
template <class T>
uint32_t W(T* p) { return reinterpret_cast<uint32_t>(p); }

// Preset for answers and out values. A later 0 or 1 in its place proves that the stub wrote there,
// and finding it unchanged proves that it did not.
constexpr uint32_t kUntouched = 0xCDCDCDCD;

// The entries are called through a measuring helper instead of their real types, because a stub
// with one parameter too many or too few still compiles and would only show as an unbalanced stack
// in the library.
TEST(DefaultHostCallbacks, EachEntryTakesTheLibrarysArgumentsAnswersNeutrallyAndCountsItself)
{
    HostCallbackTable t;
    // Non-zero filler, so that the size, the zero word and the entries checked below can only come
    // from the fill function and not from a stack that happened to be clean.
    memset(&t, 0xEE, sizeof t);
    FillDefaultHostCallbacks(&t);
    EXPECT_EQ(t.size, sizeof t);
    // Two leading words and forty four-byte entries: 8 + 160 = 168. The check above would still
    // pass if a field were added to the struct, this one would not.
    EXPECT_EQ(t.size, 168u);
    EXPECT_EQ(t.unused, 0u);

    wchar_t text[] = L"C:\\Docs\\a.qiv";
    // Made-up values that are passed on and never meant to be followed. The two object addresses
    // lie in the range Windows keeps unmapped, so a stub that dereferenced one would fault.
    HWND button = reinterpret_cast<HWND>(0x1234);
    void* doc = reinterpret_cast<void*>(0x5000);
    void* img = reinterpret_cast<void*>(0x6000);
    static uint8_t record[7176];
    // Out values of the entries that have them, each its own so that a write to the wrong one shows.
    ItemRef found = {kUntouched, img, doc};
    uint32_t nameFound = kUntouched, queryFound = kUntouched, canSend = kUntouched;
    uint32_t exists = kUntouched, readOnly = kUntouched;
    // Seven characters and the terminator, matching the capacity 8 passed with each buffer.
    // Because they start non-empty, an empty text afterwards shows a write.
    wchar_t path[8] = L"xxxxxxx", part[8] = L"xxxxxxx", title[8] = L"xxxxxxx", page[8] = L"xxxxxxx",
            newPath[8] = L"xxxxxxx";

    using E = HostCallbackEntry;
    // One call: the argument words in declaration order and the word expected back. The length of
    // args also sets the expected stack clean-up, so a structure passed by value has to be spelled
    // out word by word.
    struct Case {
        const char* name;
        E entry;
        std::vector<uint32_t> args;
        uint32_t answer;
    };
    const Case cases[] = {
        {"ShowStatusText", &HostCallbackTable::ShowStatusText, {W(text)}, 0},
        {"AddItem", &HostCallbackTable::AddItem, {W(doc), W(img), 1, W(path), 8, 3, W(record), 0, W(text)}, 0},
        {"AddLinkButton", &HostCallbackTable::AddLinkButton, {W(button), 1, 0}, 0},
        {"RemoveLinkButton", &HostCallbackTable::RemoveLinkButton, {W(button)}, 0},
        {"SendSelectionToButton", &HostCallbackTable::SendSelectionToButton, {W(button), 0x401000}, 0},
        {"ShowButtonText", &HostCallbackTable::ShowButtonText, {W(button), W(text), uint32_t(-5), 7}, 0},
        {"FindItemByPath", &HostCallbackTable::FindItemByPath, {W(text), W(&found)}, 0},
        {"GetItemPath", &HostCallbackTable::GetItemPath, {W(img), W(doc), W(path), 8}, 0},
        {"GetItemNamePart", &HostCallbackTable::GetItemNamePart, {W(text), 2, W(part), 8, W(&nameFound)}, 1},
        {"ItemCommand", &HostCallbackTable::ItemCommand, {W(text), 1, 1, 6, 0}, 0},
        {"Reserved52", &HostCallbackTable::Reserved52, {}, 0},
        {"PathQuery", &HostCallbackTable::PathQuery, {W(text), 3, W(&queryFound)}, 0},
        {"Reserved60", &HostCallbackTable::Reserved60, {}, 0},
        {"QueryState", &HostCallbackTable::QueryState, {1, W(&canSend), 4}, 0},
        {"LinkItemChanged", &HostCallbackTable::LinkItemChanged, {1}, 0},
        {"IsLinkInputAllowed", &HostCallbackTable::IsLinkInputAllowed, {0}, 1},
        {"GetDocumentTitle", &HostCallbackTable::GetDocumentTitle, {W(doc), W(title), 8}, 0},
        {"BeforeLinkCommand", &HostCallbackTable::BeforeLinkCommand, {}, 0},
        {"Reserved84", &HostCallbackTable::Reserved84, {}, 0},
        {"Signal", &HostCallbackTable::Signal, {}, 0},
        {"GetPathState", &HostCallbackTable::GetPathState, {W(text), W(&exists), W(&readOnly)}, 0},
        {"ReplaceItem", &HostCallbackTable::ReplaceItem, {W(text), W(doc), W(img), 1}, 0},
        {"ReplaceItemPage", &HostCallbackTable::ReplaceItemPage, {W(text), W(doc), W(img), 1, 2}, 0},
        {"PathRecordQuery", &HostCallbackTable::PathRecordQuery, {W(text), W(record)}, 0},
        {"RecordQuery", &HostCallbackTable::RecordQuery, {W(record)}, 0},
        {"PathNotify", &HostCallbackTable::PathNotify, {W(text)}, 0},
        {"PathRecordQuery2", &HostCallbackTable::PathRecordQuery2, {W(text), W(record)}, 0},
        {"RecordQuery2", &HostCallbackTable::RecordQuery2, {W(record)}, 0},
        {"IsTitleAccepted", &HostCallbackTable::IsTitleAccepted, {W(text)}, 1},
        {"PlainCall", &HostCallbackTable::PlainCall, {}, 0},
        {"BeginButtonMove", &HostCallbackTable::BeginButtonMove, {W(button), uint32_t(-3), 4}, 0},
        {"GetLinksMenuSlot", &HostCallbackTable::GetLinksMenuSlot, {}, 0},
        {"LinkLoadingNotice", &HostCallbackTable::LinkLoadingNotice, {}, 0},
        {"GetPageNamePart", &HostCallbackTable::GetPageNamePart, {W(doc), W(img), W(page), 8}, 1},
        {"IsHostDocument", &HostCallbackTable::IsHostDocument, {W(doc), W(img)}, 0},
        {"GetVariant", &HostCallbackTable::GetVariant, {}, 0},
        {"Yield", &HostCallbackTable::Yield, {10000}, 1},
        {"GetNewDocumentPath", &HostCallbackTable::GetNewDocumentPath, {W(newPath), 8}, 0},
        // A 16-byte record by value, then one word.
        {"Extension", &HostCallbackTable::Extension, {1, 2, 3, 4, 5}, 0},
    };

    // GetItemRefList answers a list, not a word: the host has no items, only the end mark.
    ResetDefaultHostCallbackCalls();
    uint32_t list = 0;
    // One argument word, so 4 bytes removed. This is an ASSERT, as is the one on the pointer,
    // because the list is dereferenced right after.
    ASSERT_EQ(qivtest_call_measure(reinterpret_cast<const void*>(t.GetItemRefList), std::vector<uint32_t>{1}.data(),
                                    1, &list),
              4);
    ASSERT_NE(list, 0u);
    const ItemRef* refs = reinterpret_cast<const ItemRef*>(list);
    EXPECT_EQ(refs[0].kind, uint32_t(qiv::ItemKindNone));
    EXPECT_EQ(refs[0].image, nullptr);
    EXPECT_EQ(refs[0].document, nullptr);
    EXPECT_EQ(DefaultHostCallbackCalls(&HostCallbackTable::GetItemRefList), 1);

    // Holds addresses of table fields, not of functions, so two entries sharing one stub would
    // still count as two. It starts with the entry called above: 1 + 39 cases = 40.
    std::set<const void*> seen = {&t.GetItemRefList};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qiv::HostCallbackProc fn = t.*c.entry;
        seen.insert(&(t.*c.entry));
        // Reset in every round, so the expected counts are a plain 1 and do not depend on the
        // order of the cases.
        ResetDefaultHostCallbackCalls();
        uint32_t answer = kUntouched;
        // Four bytes for each word: AddItem with nine arguments must remove 36, Extension 20, and
        // an entry without arguments 0.
        EXPECT_EQ(qivtest_call_measure(reinterpret_cast<const void*>(fn), c.args.data(), int(c.args.size()), &answer),
                  int(4 * c.args.size()))
            << "argument bytes the entry removed";
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(DefaultHostCallbackCalls(c.entry), 1);
        // The entry's own count is already known to be 1, so a sum of 1 over the whole table
        // leaves 0 for the others. GetItemRefList is added separately because it is not among the
        // cases.
        int total = 0;
        for (const Case& other : cases)
            total += DefaultHostCallbackCalls(other.entry);
        EXPECT_EQ(total + DefaultHostCallbackCalls(&HostCallbackTable::GetItemRefList), 1)
            << "the call counted against its own entry only";
    }
    EXPECT_EQ(seen.size(), 40u) << "every entry of the table was called";

    // Began as the filler kind with two non-null pointers, so a lookup that finds nothing must
    // still overwrite all three fields.
    EXPECT_EQ(found.kind, uint32_t(qiv::ItemKindNone));
    EXPECT_EQ(found.image, nullptr);
    EXPECT_EQ(found.document, nullptr);
    // GetItemNamePart answers 1 and yet reports 0 here: its return value and its out value are
    // independent, and a replacement stub has to set both.
    EXPECT_EQ(nameFound, 0u);
    EXPECT_EQ(queryFound, 0u);
    EXPECT_EQ(canSend, 0u);
    EXPECT_EQ(exists, 0u);
    EXPECT_EQ(readOnly, 0u);
    for (const wchar_t* b : {path, part, title, page, newPath})
        EXPECT_EQ(b[0], L'\0') << "text buffers come back empty";
}

// A library that passes no out pointer or a zero size gets the same answers and no write.
TEST(DefaultHostCallbacks, NullOutPointersAndEmptyBuffersAreLeftAlone)
{
    HostCallbackTable t;
    FillDefaultHostCallbacks(&t);
    typedef uint32_t D;
    wchar_t buf[4] = L"abc";
    D word = kUntouched;
    // The cast must restore the exact parameter list and WINAPI. The callee pops its own
    // arguments, so a wrong count here would corrupt this function's stack. For the null pointers,
    // returning without a fault is the proof that nothing was written.
    EXPECT_EQ(reinterpret_cast<D(WINAPI*)(const wchar_t*, ItemRef*)>(t.FindItemByPath)(L"x", nullptr), 0u);
    // A valid buffer with capacity 0: not even the terminator may be stored.
    EXPECT_EQ(reinterpret_cast<D(WINAPI*)(void*, void*, wchar_t*, D)>(t.GetItemPath)(nullptr, nullptr, buf, 0), 0u);
    // The opposite case, a capacity of 8 with no buffer, so a stub has to test the pointer and the
    // size separately.
    EXPECT_EQ(reinterpret_cast<D(WINAPI*)(const wchar_t*, D, wchar_t*, D, D*)>(t.GetItemNamePart)(L"x", 2, nullptr, 8,
                                                                                                   nullptr),
              1u);
    EXPECT_EQ(reinterpret_cast<D(WINAPI*)(const wchar_t*, D, D*)>(t.PathQuery)(L"x", 1, nullptr), 0u);
    // The first test passes size 4 and sees the word become 0. With size 2 a four-byte write would
    // overrun what the caller offered.
    EXPECT_EQ(reinterpret_cast<D(WINAPI*)(D, D*, D)>(t.QueryState)(1, &word, 2), 0u);
    EXPECT_EQ(reinterpret_cast<D(WINAPI*)(const wchar_t*, D*, D*)>(t.GetPathState)(L"x", nullptr, nullptr), 0u);
    EXPECT_EQ(reinterpret_cast<D(WINAPI*)(wchar_t*, D)>(t.GetNewDocumentPath)(buf, 0), 0u);
    EXPECT_EQ(word, kUntouched) << "a size below four bytes is not written";
    // Covers both calls that were given capacity 0, as they share this buffer.
    EXPECT_STREQ(buf, L"abc");
}

} // namespace
