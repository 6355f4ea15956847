#include "HostCallbacks.h"
#include <stddef.h>

using qiv::HostCallbackTable;
using qiv::ItemRef;

namespace qivtest {
namespace {

constexpr int kEntries = 40;
constexpr size_t kFirstEntry = offsetof(HostCallbackTable, ShowStatusText);
static_assert(kFirstEntry == 8 && offsetof(HostCallbackTable, Extension) == 8 + 4 * (kEntries - 1),
              "forty entries from offset 8");
static_assert(sizeof(HostCallbackTable) == 168, "the host table has 168 bytes");

int g_calls[kEntries];

#define QIV_HIT(field) (++g_calls[(offsetof(HostCallbackTable, field) - kFirstEntry) / 4])

typedef uint32_t D;
typedef void* P;

void ClearText(wchar_t* buffer, D chars)
{
    if (buffer && chars)
        buffer[0] = 0;
}

// The record link service 123 passes on by value.
struct Record16 {
    D word[4];
};
static_assert(sizeof(Record16) == 16, "four words");

// Every stub answers with a defined value, also where the library ignores the answer.

// Status text: not shown anywhere.
D WINAPI StubShowStatusText(const wchar_t*) { return QIV_HIT(ShowStatusText), 0; }
// A created item: 0, the host does not take it (it stays the link's).
D WINAPI StubAddItem(P /*document*/, P /*image*/, D /*word 9*/, P /*buffer*/, D /*size*/, D /*value*/,
                     P /*blob*/, P /*attached-data list*/, const wchar_t* /*title*/)
{
    return QIV_HIT(AddItem), 0;
}
// A new button (with its printer-link and mail-link flags) and one that goes: nothing to do.
D WINAPI StubAddLinkButton(HWND, D, D) { return QIV_HIT(AddLinkButton), 0; }
D WINAPI StubRemoveLinkButton(HWND) { return QIV_HIT(RemoveLinkButton), 0; }
// Send the selection to a button (with the flash function): there is no selection.
D WINAPI StubSendSelectionToButton(HWND, P) { return QIV_HIT(SendSelectionToButton), 0; }
// The mouse over a button (title, x, y): no status line.
D WINAPI StubShowButtonText(HWND, const wchar_t*, int, int) { return QIV_HIT(ShowButtonText), 0; }
// The host's items: a list that holds only its end mark {2, NULL, NULL}.
ItemRef* WINAPI StubGetItemRefList(D)
{
    static ItemRef none[1];
    QIV_HIT(GetItemRefList);
    none[0] = ItemRef{qiv::ItemKindNone, nullptr, nullptr};
    return none;
}
// The item at a path: none.
D WINAPI StubFindItemByPath(const wchar_t*, ItemRef* out)
{
    QIV_HIT(FindItemByPath);
    if (out)
        *out = ItemRef{qiv::ItemKindNone, nullptr, nullptr};
    return 0;
}
// The path of an item: none (0, empty buffer).
D WINAPI StubGetItemPath(P, P, wchar_t* buffer, D chars)
{
    QIV_HIT(GetItemPath);
    ClearText(buffer, chars);
    return 0;
}
// A part of an item's name: not found, failure 1.
D WINAPI StubGetItemNamePart(const wchar_t*, D, wchar_t* buffer, D chars, D* found)
{
    QIV_HIT(GetItemNamePart);
    ClearText(buffer, chars);
    if (found)
        *found = 0;
    return 1;
}
// An item command (path and four values): nothing done, 0.
D WINAPI StubItemCommand(const wchar_t*, D, D, D, D) { return QIV_HIT(ItemCommand), 0; }
// Never called by the library; no arguments assumed.
D WINAPI StubReserved52() { return QIV_HIT(Reserved52), 0; }
// A query on a path: not found, 0.
D WINAPI StubPathQuery(const wchar_t*, D, D* found)
{
    QIV_HIT(PathQuery);
    if (found)
        *found = 0;
    return 0;
}
D WINAPI StubReserved60() { return QIV_HIT(Reserved60), 0; }
// Whether a selection can be sent (code, out word, size): the word is set to 0, nothing to send.
D WINAPI StubQueryState(D, D* word, D size)
{
    QIV_HIT(QueryState);
    if (word && size >= sizeof *word)
        *word = 0;
    return 0;
}
// A link item changed (dirty flag): nothing to redraw.
D WINAPI StubLinkItemChanged(D) { return QIV_HIT(LinkItemChanged), 0; }
// Whether buttons may react to the mouse: always, 1.
D WINAPI StubIsLinkInputAllowed(D) { return QIV_HIT(IsLinkInputAllowed), 1; }
// The default title of a document (document, buffer, size): none (0, empty buffer).
D WINAPI StubGetDocumentTitle(P, wchar_t* buffer, D chars)
{
    QIV_HIT(GetDocumentTitle);
    ClearText(buffer, chars);
    return 0;
}
// Before a Links-menu choice runs: nothing to do.
D WINAPI StubBeforeLinkCommand() { return QIV_HIT(BeforeLinkCommand), 0; }
D WINAPI StubReserved84() { return QIV_HIT(Reserved84), 0; }
// Link service 90: nothing to do.
D WINAPI StubSignal() { return QIV_HIT(Signal), 0; }
// A path's state: it does not exist and is not read-only.
D WINAPI StubGetPathState(const wchar_t*, D* exists, D* readOnly)
{
    QIV_HIT(GetPathState);
    if (exists)
        *exists = 0;
    if (readOnly)
        *readOnly = 0;
    return 0;
}
// Replacing a host item (path, document, image, file-opened) or one page of it: not replaced, 0.
D WINAPI StubReplaceItem(const wchar_t*, P, P, D) { return QIV_HIT(ReplaceItem), 0; }
D WINAPI StubReplaceItemPage(const wchar_t*, P, P, D, D) { return QIV_HIT(ReplaceItemPage), 0; }
// The record exchanges of link services 103 to 107: the record is left alone, 0.
D WINAPI StubPathRecordQuery(const wchar_t*, P) { return QIV_HIT(PathRecordQuery), 0; }
D WINAPI StubRecordQuery(P) { return QIV_HIT(RecordQuery), 0; }
D WINAPI StubPathNotify(const wchar_t*) { return QIV_HIT(PathNotify), 0; }
D WINAPI StubPathRecordQuery2(const wchar_t*, P) { return QIV_HIT(PathRecordQuery2), 0; }
D WINAPI StubRecordQuery2(P) { return QIV_HIT(RecordQuery2), 0; }
// A title before an item is added: accepted, 1.
D WINAPI StubIsTitleAccepted(const wchar_t*) { return QIV_HIT(IsTitleAccepted), 1; }
// Link service 109: 0.
D WINAPI StubPlainCall() { return QIV_HIT(PlainCall), 0; }
// Alt and the left button on a button (x, y): no move.
D WINAPI StubBeginButtonMove(HWND, int, int) { return QIV_HIT(BeginButtonMove), 0; }
// The host has one Links menu, in slot 0.
D WINAPI StubGetLinksMenuSlot() { return QIV_HIT(GetLinksMenuSlot), 0; }
// Items were made while links load: nothing to do.
D WINAPI StubLinkLoadingNotice() { return QIV_HIT(LinkLoadingNotice), 0; }
// The name part of a page (document, image, buffer, size): failure 1, empty buffer.
D WINAPI StubGetPageNamePart(P, P, wchar_t* buffer, D chars)
{
    QIV_HIT(GetPageNamePart);
    ClearText(buffer, chars);
    return 1;
}
// Whether a document (and page) is the host's: no, 0.
D WINAPI StubIsHostDocument(P, P) { return QIV_HIT(IsHostDocument), 0; }
// The product variant: 0.
int WINAPI StubGetVariant() { return QIV_HIT(GetVariant), 0; }
// Long operations: go on, 1.
D WINAPI StubYield(D) { return QIV_HIT(Yield), 1; }
// A file name for a new document: none (0, empty buffer).
D WINAPI StubGetNewDocumentPath(wchar_t* buffer, D chars)
{
    QIV_HIT(GetNewDocumentPath);
    ClearText(buffer, chars);
    return 0;
}
// Link service 123 (a 16-byte record by value and a word): nothing to do.
D WINAPI StubExtension(Record16, D) { return QIV_HIT(Extension), 0; }

#undef QIV_HIT

template <class F>
qiv::HostCallbackProc Cb(F f) { return reinterpret_cast<qiv::HostCallbackProc>(f); }

} // namespace

void FillDefaultHostCallbacks(HostCallbackTable* t)
{
    *t = HostCallbackTable{};
    t->size = sizeof *t;
    t->ShowStatusText = Cb(StubShowStatusText);
    t->AddItem = Cb(StubAddItem);
    t->AddLinkButton = Cb(StubAddLinkButton);
    t->RemoveLinkButton = Cb(StubRemoveLinkButton);
    t->SendSelectionToButton = Cb(StubSendSelectionToButton);
    t->ShowButtonText = Cb(StubShowButtonText);
    t->GetItemRefList = Cb(StubGetItemRefList);
    t->FindItemByPath = Cb(StubFindItemByPath);
    t->GetItemPath = Cb(StubGetItemPath);
    t->GetItemNamePart = Cb(StubGetItemNamePart);
    t->ItemCommand = Cb(StubItemCommand);
    t->Reserved52 = Cb(StubReserved52);
    t->PathQuery = Cb(StubPathQuery);
    t->Reserved60 = Cb(StubReserved60);
    t->QueryState = Cb(StubQueryState);
    t->LinkItemChanged = Cb(StubLinkItemChanged);
    t->IsLinkInputAllowed = Cb(StubIsLinkInputAllowed);
    t->GetDocumentTitle = Cb(StubGetDocumentTitle);
    t->BeforeLinkCommand = Cb(StubBeforeLinkCommand);
    t->Reserved84 = Cb(StubReserved84);
    t->Signal = Cb(StubSignal);
    t->GetPathState = Cb(StubGetPathState);
    t->ReplaceItem = Cb(StubReplaceItem);
    t->ReplaceItemPage = Cb(StubReplaceItemPage);
    t->PathRecordQuery = Cb(StubPathRecordQuery);
    t->RecordQuery = Cb(StubRecordQuery);
    t->PathNotify = Cb(StubPathNotify);
    t->PathRecordQuery2 = Cb(StubPathRecordQuery2);
    t->RecordQuery2 = Cb(StubRecordQuery2);
    t->IsTitleAccepted = Cb(StubIsTitleAccepted);
    t->PlainCall = Cb(StubPlainCall);
    t->BeginButtonMove = Cb(StubBeginButtonMove);
    t->GetLinksMenuSlot = Cb(StubGetLinksMenuSlot);
    t->LinkLoadingNotice = Cb(StubLinkLoadingNotice);
    t->GetPageNamePart = Cb(StubGetPageNamePart);
    t->IsHostDocument = Cb(StubIsHostDocument);
    t->GetVariant = Cb(StubGetVariant);
    t->Yield = Cb(StubYield);
    t->GetNewDocumentPath = Cb(StubGetNewDocumentPath);
    t->Extension = Cb(StubExtension);
}

int DefaultHostCallbackCalls(HostCallbackEntry entry)
{
    static HostCallbackTable probe;
    const size_t offset = reinterpret_cast<const char*>(&(probe.*entry)) - reinterpret_cast<const char*>(&probe);
    return offset >= kFirstEntry ? g_calls[(offset - kFirstEntry) / 4] : 0;
}

void ResetDefaultHostCallbackCalls()
{
    for (int& n : g_calls)
        n = 0;
}

} // namespace qivtest
