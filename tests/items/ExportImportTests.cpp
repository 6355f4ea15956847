// Export and import through the converter server as a link calls them: the host passes the
// hand-shake, loads a copy of the test link module and enters its item's context. The stand-in
// server writes an export as its own small file around the source document, and an import of
// such a file gives the document back; its failures are set per test.
#include <gtest/gtest.h>
#include <windows.h>
#include <memory>
#include <string>
#include <vector>
#include "ConverterServer.h"
#include "HostKit.h"
#include "HostDocuments.h"
#include "LinkTestKit.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/ExportImport.h"
#include "items/KernelApi.h"
#include "items/Properties.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qiv;
using namespace formatstest;

namespace {

// Drives the link's export and import entry points through S<>, which takes one of the function
// types below for each call. Most tests write a native document with WriteDoc, export it to
// out.tif and import that file again. What the server was asked is then read back with Fields from
// its LastExport and LastImport values, and failures are compared with LastError(). The item's
// context is entered in SetUp and left in BeforeUnload, so the calls in a test body run inside it.
// g_added is shared between the host callback and the tests.
typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* ExportExFn)(uint32_t, void*, void*, const wchar_t*, const wchar_t*, uint32_t,
                                        ConvertProgressFn, uint32_t, HWND, const void*);
typedef uint32_t(QIV_CDECL* ExportFn)(uint32_t, void*, void*, const wchar_t*, const wchar_t*, uint32_t);
typedef ItemRef*(QIV_CDECL* ImportExFn)(ItemRef*, const wchar_t*, const wchar_t*, uint32_t, ConvertProgressFn,
                                        uint32_t, HWND, const ImportOptions*);
typedef uint32_t(QIV_CDECL* NameTestFn)(uint32_t, void*, void*, const wchar_t*);
typedef uint32_t(QIV_CDECL* CloseFn)(uint32_t, void*, void*);

typedef uint32_t(QIV_CDECL* ToHostExFn)(const wchar_t*, const wchar_t*, uint32_t, ConvertProgressFn, uint32_t, HWND,
                                        void*, uint32_t, uint32_t, const ImportOptions*);

const wchar_t kLink[] = L"EXPORT.G32";

// What the host callback saw last, and what it will answer. An answer of 1 accepts the item; a
// test sets 0 to have it refused.
struct AddedItems {
    int calls = 0;
    uint32_t answer = 1;
    void* document = nullptr;
    std::wstring title;
};
// Global because the callback is a plain function with no pointer to the fixture. SetUp replaces
// it, so counts and a refusing answer do not carry over to the next test.
AddedItems g_added;

// Keeps the document pointer without closing it, so a test that lets the item be accepted plays
// the host and closes the document itself. A null title is stored as "(none)", which tells it
// apart from an empty one.
uint32_t WINAPI HostAddItem(void* document, void*, uint32_t, void*, uint32_t, uint32_t, void*, void*,
                            const wchar_t* title)
{
    ++g_added.calls;
    g_added.document = document;
    g_added.title = title ? title : L"(none)";
    return g_added.answer;
}

// Members are built in the order they are declared and destroyed in reverse, so COM is started
// before the server is registered and outlives the registration.
class Convert : public linktest::OneItemTest {
protected:
    ComScope com;
    ServerRegistration registration{true};
    qivtest::ItemContext context;
    // Documents and pages a test holds open. BeforeUnload closes them together, so a test body
    // must not close them as well.
    std::vector<DocumentObject*> docs;
    std::vector<std::pair<DocumentObject*, ImageObject*>> pages;

    Convert() : OneItemTest(kLink) {}
    void SetUp() override
    {
        g_added = AddedItems();
        OneItemTest::SetUp();
        // A failed ASSERT in the base only returns from the base's own function. Without this
        // check the context would be entered with a host or item that was not set up.
        if (!HasFatalFailure())
            context.Enter(host->Entries(), linkId, itemId);
    }
    // The callback has to be in the host's table before the item is created. The cast is needed
    // because the table holds one general function type.
    void BeforeCreate() override { host->Callbacks()->AddItem = reinterpret_cast<HostCallbackProc>(HostAddItem); }
    // Leaves the context first, then closes what the test still holds, while the link module is
    // still loaded.
    void BeforeUnload() override
    {
        context.Leave();
        hostdoc::CloseAll(pages, docs);
    }
    std::wstring Path(const std::wstring& name) { return dir + L"\\" + name; }

    // Writes one default page layout per page and returns the full path. It checks with EXPECT
    // because ASSERT can only be used in functions that return void.
    std::wstring WriteDoc(const std::wstring& name, int pageCount)
    {
        std::vector<storetest::PageSpec> layouts(static_cast<size_t>(pageCount));
        const std::wstring path = Path(name);
        EXPECT_TRUE(storetest::WriteDocument(path, layouts));
        return path;
    }
    DocumentObject* Open(const std::wstring& path) { return hostdoc::OpenHeld(docs, path); }
    ImageObject* Page(DocumentObject* d, uint16_t index) { return hostdoc::OpenHeldPage(pages, d, index); }
    // The kind starts at 7, so a test that finds ItemKindNone afterwards knows that the call wrote
    // it. An item that comes back with a document belongs to the test, which closes it with
    // LS_CloseItem.
    ItemRef Import(const wchar_t* source, const wchar_t* format, uint32_t type, const ImportOptions* o = nullptr)
    {
        ItemRef r = {7, nullptr, nullptr};
        S<ImportExFn>(LS_ImportItemEx)(&r, source, format, type, nullptr, 0, nullptr, o);
        return r;
    }
    // Asks the kernel instead of the link, so the count comes from the opened document itself.
    // Check the kind first, since the document pointer is used as it stands.
    uint16_t PageCount(const ItemRef& r)
    {
        KernelDocumentInfo info = {};
        EXPECT_TRUE(KernelOk(KernelGetDocumentInfo(static_cast<DocumentObject*>(r.document), &info)));
        return info.pageCount;
    }
    // Splits one of the server's recorded values at the bars. The list starts with one empty
    // field, so n bars give n + 1 fields and an empty value gives one: "a||b" becomes "a", "" and
    // "b". Null characters are dropped, so a terminator read with the value does not end up in the
    // last field and spoil a comparison.
    std::vector<std::wstring> Fields(const wchar_t* value)
    {
        std::vector<std::wstring> out(1);
        for (wchar_t c : qivtest::ReadStringValue(kServerKey, value))
            if (c == L'|')
                out.emplace_back();
            else if (c)
                out.back() += c;
        return out;
    }
};

TEST_F(Convert, APageExportsItsWholeDocumentAndTheResultImportsBack)
{
    const std::wstring src = WriteDoc(L"three.qiv", 3);
    DocumentObject* d = Open(src);
    ASSERT_NE(d, nullptr);
    ImageObject* second = Page(d, 1);
    ASSERT_NE(second, nullptr);
    const std::wstring out = Path(L"out.tif");
    HWND owner = host->Owner();
    // The call names the second page, yet the checks below expect the whole document to be
    // exported. The owner window is the host's, and no progress function is given.
    ASSERT_EQ(S<ExportExFn>(LS_ExportItemEx)(ItemKindPage, second, d, out.c_str(), L"TIFF Image", 0x5, nullptr, 9,
                                             owner, nullptr),
              1u);
    const std::vector<std::wstring> e = Fields(L"LastExport");
    // Asserted, not just expected, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(e[0], src);
    EXPECT_EQ(e[1], L"-1");                 // the whole document, not page 1
    EXPECT_EQ(e[2], out);
    EXPECT_EQ(e[3], L"TIFF Image");
    // The flags passed were 0x5. The library adds 0x200 on the way, so the server records 0x205,
    // which is 517 in decimal text.
    EXPECT_EQ(e[4], std::to_wstring(0x205));
    EXPECT_EQ(e[5], L"0");                  // no progress function
    EXPECT_EQ(e[6], L"9");

    ItemRef r = Import(out.c_str(), L"TIFF Image", ImportWritableIfAllowed);
    ASSERT_EQ(r.kind, uint32_t(ItemKindDocument));
    ASSERT_NE(r.document, nullptr);
    // A document item carries only its document pointer; the image stays null.
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(PageCount(r), 3u);
    const std::vector<std::wstring> m = Fields(L"LastImport");
    ASSERT_EQ(m.size(), 11u);
    // Field 1 is the file that was read. Field 0 is the target, which the library chose here
    // because no options were given.
    EXPECT_EQ(m[1], out);
    EXPECT_EQ(m[6], L"1");                  // mode value without options
    EXPECT_EQ(m[10], L"0");
    EXPECT_EQ(S<CloseFn>(LS_CloseItem)(r.kind, r.image, r.document), 1u);
}

TEST_F(Convert, ExportRefusals)
{
    const std::wstring src = WriteDoc(L"one.qiv", 1);
    DocumentObject* d = Open(src);
    ASSERT_NE(d, nullptr);
    ImageObject* page = Page(d, 0);
    ASSERT_NE(page, nullptr);
    const std::wstring out = Path(L"out.bmp");
    // The first three rows lack something an export needs: a target, a format or the document that
    // owns the page. They answer 4001. The last row has all its texts but a kind that is not
    // exported, which answers 4026; a file item carries its path in the document slot, hence the
    // cast.
    struct Case {
        const char* what;
        uint32_t kind;
        void* image;
        void* doc;
        const wchar_t* target;
        const wchar_t* format;
        uint32_t error;
    } cases[] = {
        {"no target", ItemKindPage, page, d, nullptr, L"Windows Bitmap", 4001},
        {"no format", ItemKindPage, page, d, out.c_str(), nullptr, 4001},
        {"free-standing image", ItemKindPage, page, nullptr, out.c_str(), L"Windows Bitmap", 4001},
        {"file kind", ItemKindFile, nullptr, const_cast<wchar_t*>(src.c_str()), out.c_str(), L"Windows Bitmap", 4026},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S<ExportExFn>(LS_ExportItemEx)(c.kind, c.image, c.doc, c.target, c.format, 0, nullptr, 0, nullptr,
                                                 nullptr),
                  0u)
            << c.what;
        // Read straight after its own call, so the number belongs to this row and not to the one
        // before.
        EXPECT_EQ(LastError(), c.error) << c.what;
    }
    // The shorter entry point, without progress function, window and options, refuses an item of
    // no kind with the same 4026.
    EXPECT_EQ(S<ExportFn>(LS_ExportItem)(ItemKindNone, nullptr, nullptr, out.c_str(), L"Windows Bitmap", 0), 0u);
    EXPECT_EQ(LastError(), 4026u);
    // Looked at before the converter is made to fail below, so it covers just the refused calls:
    // none of them may have created the target.
    EXPECT_EQ(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES);

    SetServer(L"Fail", L"X0");   // the converter answers without writing the target
    // An answer from the converter is not enough. The export counts as failed when the target is
    // not there afterwards.
    EXPECT_EQ(S<ExportFn>(LS_ExportItem)(ItemKindPage, page, d, out.c_str(), L"Windows Bitmap", 0), 0u);
    EXPECT_EQ(LastError(), 4001u);
}

TEST_F(Convert, FailedImportsAnswerNoItemAndRecordOnlyWhatIsDue)
{
    const std::wstring src = WriteDoc(L"src.qiv", 1);
    const std::wstring out = Path(L"out.tif");
    // A good export comes first, so the failures below are due to the switches and not to the
    // source file.
    ASSERT_EQ(S<ExportExFn>(LS_ExportItemEx)(ItemKindDocument, nullptr, Open(src), out.c_str(), L"TIFF Image", 0,
                                             nullptr, 0, nullptr, nullptr),
              1u);
    // The first and last rows use the same server failure and differ only in the suppression flag:
    // one records 4001, the other nothing. The item is empty in each row, recorded or not.
    struct Case {
        const wchar_t* fail;
        bool suppressed;
        uint32_t error;   // 0: nothing recorded
    } cases[] = {
        {L"M", false, 4001},
        {L"M0", false, 4001},
        {L"MA", false, 0},     // cancelled by the user
        {L"M", true, 0},
    };
    for (const Case& c : cases) {
        SetServer(L"Fail", c.fail);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\LinkSettings\\VelmoLink", 0,
                                  nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // Written as 0 for the unsuppressed rows as well, so the value in force does not depend on
        // the order of the rows.
        DWORD one = c.suppressed ? 1 : 0;
        RegSetValueExW(key, L"SupressLinkPDFErrorMsgs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
        RegCloseKey(key);
        // Without this, the 4001 of the second row could still be standing when the third row
        // expects 0.
        S<LastErrorFn>(LS_GetLastLinkError)(itemId, nullptr, 0, 0);   // read and cleared
        ItemRef r = Import(out.c_str(), L"TIFF Image", ImportReadOnly);
        EXPECT_EQ(r.kind, uint32_t(ItemKindNone)) << c.fail;
        EXPECT_EQ(r.document, nullptr) << c.fail;
        EXPECT_EQ(LastError(), c.error) << c.fail << (c.suppressed ? " suppressed" : "");
    }

    // A type of 3 is refused as a wrong argument. The last row has left the suppression switched
    // on, yet 4001 is recorded here, so the flag does not silence this kind of error.
    ItemRef r = Import(out.c_str(), L"TIFF Image", 3);
    EXPECT_EQ(r.kind, uint32_t(ItemKindNone));
    EXPECT_EQ(LastError(), 4001u);
}

TEST_F(Convert, OptionsNameTheTargetAndItsTextsAndATargetThatCannotBeWrittenDecidesByType)
{
    const std::wstring src = WriteDoc(L"src.qiv", 2);
    const std::wstring out = Path(L"out.tif");
    ASSERT_EQ(S<ExportExFn>(LS_ExportItemEx)(ItemKindDocument, nullptr, Open(src), out.c_str(), L"TIFF Image", 0,
                                             nullptr, 0, nullptr, nullptr),
              1u);
    // Only keywords and author are flagged. The text "not sent" is present in the structure but
    // must reach the server as an empty field.
    DocProperties props = {kDocPropertiesMinSize, DPF_Keywords | DPF_Author, L"t", L"kw", L"not sent", L"me"};
    // The size member promises kDocPropertiesMinSize bytes, so the structure is copied to the
    // front of a zeroed buffer of that length. A pointer to the local structure alone could be
    // read past its end.
    std::vector<uint8_t> room(kDocPropertiesMinSize, 0);
    memcpy(room.data(), &props, sizeof props);
    // The options keep plain pointers to this string and to the buffer above, so both have to live
    // as long as the options are used.
    const std::wstring target = Path(L"made.qiv");
    ImportOptions o = {};
    o.size = 64;
    // Each flag makes one member count: the path arrives as field 0, the mode 4 as field 6 in
    // place of the 1 seen without options, and the option bits 8 as field 10. The properties need
    // no flag here, as they carry their own.
    o.flags = IOF_Path | IOF_Mode | IOF_OptionBits;
    o.mode = 4;
    o.optionBits = 8;
    o.properties = room.data();
    o.path = target.c_str();
    ItemRef r = Import(out.c_str(), L"TIFF Image", ImportWritable, &o);
    ASSERT_EQ(r.kind, uint32_t(ItemKindDocument));
    EXPECT_EQ(PageCount(r), 2u);
    const std::vector<std::wstring> m = Fields(L"LastImport");
    ASSERT_EQ(m.size(), 11u);
    // The server was told to write to the caller's path and not to a name of the library's.
    EXPECT_EQ(m[0], target);
    EXPECT_EQ(m[6], L"4");
    EXPECT_EQ(m[7], L"kw");
    EXPECT_EQ(m[8], L"");
    EXPECT_EQ(m[9], L"me");
    EXPECT_EQ(m[10], L"8");
    EXPECT_EQ(S<CloseFn>(LS_CloseItem)(r.kind, r.image, r.document), 1u);

    // A converter that still reads its result keeps it from being written: type 2 fails with
    // 4041 naming the file, type 0 reads it. The caller's target stays either way.
    SetServer(L"Fail", L"MR");
    // Mode and option bits keep their values in the structure, but without their flags they no
    // longer count.
    o.flags = IOF_Path;
    r = Import(out.c_str(), L"TIFF Image", ImportWritable, &o);
    EXPECT_EQ(r.kind, uint32_t(ItemKindNone));
    wchar_t text[600] = {};
    // Called directly and not through LastError(), because the message text is wanted too.
    EXPECT_EQ(S<LastErrorFn>(LS_GetLastLinkError)(itemId, text, 600, 1), 4041u);
    EXPECT_NE(std::wstring(text).find(target), std::wstring::npos) << text;
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    r = Import(out.c_str(), L"TIFF Image", ImportWritableIfAllowed, &o);
    ASSERT_EQ(r.kind, uint32_t(ItemKindDocument));
    // Both pages are there, so reading a target that could not be opened for writing still gives
    // the full document.
    EXPECT_EQ(PageCount(r), 2u);
    EXPECT_EQ(S<CloseFn>(LS_CloseItem)(r.kind, r.image, r.document), 1u);

    // Without a server nothing was imported, even though the named target exists.
    SetServer(L"Fail", L"create");
    // The checks below only show something if a file is already there: a leftover target must not
    // be taken for a fresh result.
    ASSERT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    r = Import(out.c_str(), L"TIFF Image", ImportWritableIfAllowed, &o);
    EXPECT_EQ(r.kind, uint32_t(ItemKindNone));
    EXPECT_EQ(r.document, nullptr);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);   // the caller's file stays
}

// The file the library names for an import is its own: it goes with the item, or at once when
// the import fails; it stays as the document's file when the host takes the item.
TEST_F(Convert, ALibraryNamedImportTargetGoesWithItsItem)
{
    const std::wstring src = WriteDoc(L"src.qiv", 1);
    const std::wstring out = Path(L"out.tif");
    ASSERT_EQ(S<ExportExFn>(LS_ExportItemEx)(ItemKindDocument, nullptr, Open(src), out.c_str(), L"TIFF Image", 0,
                                             nullptr, 0, nullptr, nullptr),
              1u);
    // Reads the recorded target anew at each call, so it must be called after the import it is
    // meant for. The next import overwrites the value.
    auto lastTarget = [&] { return Fields(L"LastImport")[0]; };
    auto exists = [](const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; };

    ItemRef r = Import(out.c_str(), L"TIFF Image", ImportWritableIfAllowed);
    ASSERT_EQ(r.kind, uint32_t(ItemKindDocument));
    // Kept as a copy, because the path is needed again after the item is closed.
    const std::wstring temp = lastTarget();
    EXPECT_NE(temp.find(L"~qiv"), std::wstring::npos) << temp;
    EXPECT_TRUE(exists(temp));
    EXPECT_EQ(S<CloseFn>(LS_CloseItem)(r.kind, r.image, r.document), 1u);
    // Closing the item is what removes the file; just before the close it was still there.
    EXPECT_FALSE(exists(temp));

    // Handed to the host: the host's document keeps its file.
    ASSERT_EQ(S<ToHostExFn>(LS_ImportFileToHostEx)(out.c_str(), L"TIFF Image", ImportReadOnly, nullptr, 0, nullptr,
                                                   nullptr, 0, 0, nullptr),
              1u);
    const std::wstring handed = lastTarget();
    EXPECT_TRUE(exists(handed));
    auto* hostDoc = static_cast<DocumentObject*>(g_added.document);
    ASSERT_NE(hostDoc, nullptr);
    // The host's document is open on the very file the server wrote, not on a copy. Deleting that
    // file when the import ends would take it away from under the host.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(hostDoc->path)), handed);
    KernelCloseDocument(hostDoc, kCloseDone);   // the host's own close
    EXPECT_TRUE(exists(handed));
    // The file has outlived both the library's part and the host's close, so the test has to
    // remove it.
    DeleteFileW(handed.c_str());

    // A converted file that is no native document: 4041, and the library's target is gone while
    // a caller's stays.
    const std::wstring bad = Path(L"bad.tif");
    HANDLE h = CreateFileW(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The start imitates one of the server's own exports, so the conversion itself succeeds and
    // writes a result. The rest is no native document, so the failure comes only when that result
    // is opened. The length written leaves out the terminating null.
    const char text[] = "QIVCONV|TIFF Image|not a native document";
    DWORD written = 0;
    WriteFile(h, text, sizeof text - 1, &written, nullptr);
    CloseHandle(h);
    r = Import(bad.c_str(), L"TIFF Image", ImportReadOnly);
    EXPECT_EQ(r.kind, uint32_t(ItemKindNone));
    // 4041 and not the 4001 of a failed conversion, since the converter did its part here.
    EXPECT_EQ(LastError(), 4041u);
    const std::wstring failed = lastTarget();
    EXPECT_NE(failed.find(L"~qiv"), std::wstring::npos) << failed;
    EXPECT_FALSE(exists(failed));
    const std::wstring mine = Path(L"mine.qiv");
    // The same failing import again, now with a path of the caller's. Only the owner of the target
    // differs, and with it whether the file is deleted.
    ImportOptions o = {};
    o.size = 64;
    o.flags = IOF_Path;
    o.path = mine.c_str();
    r = Import(bad.c_str(), L"TIFF Image", ImportReadOnly, &o);
    EXPECT_EQ(r.kind, uint32_t(ItemKindNone));
    EXPECT_EQ(lastTarget(), mine);
    EXPECT_TRUE(exists(mine));
}

TEST_F(Convert, ADocumentWithUnsavedChangesIsWrittenBeforeItsExportAndStaysUsable)
{
    const std::wstring src = WriteDoc(L"changed.qiv", 2);
    // Opened by hand because the document has to be writable for the property change below.
    // Putting it into docs leaves the closing to BeforeUnload.
    auto* d = new DocumentObject();
    ASSERT_TRUE(KernelOk(KernelOpenDocument(d, src.c_str(), kOpenReadWrite, nullptr)));
    docs.push_back(d);
    std::vector<uint8_t> summary(68, 0);
    summary[0] = 1;
    ASSERT_TRUE(KernelOk(KernelWriteProperties(d, uint32_t(summary.size()), summary.data())));
    // The precondition of this test: 0 means that the document has changes not yet written to its
    // file.
    ASSERT_EQ(d->noCloseBeforeExport, 0u);
    ImageObject* before = Page(d, 0);   // opened before the export, loaded after it
    ASSERT_NE(before, nullptr);
    // Noted so that the check after the export can tell whether the document came back in the same
    // mode. If it were left read-only, the link could no longer write to it.
    const uint16_t mode = d->openMode;
    const std::wstring out = Path(L"out.tif");
    ASSERT_EQ(S<ExportFn>(LS_ExportItem)(ItemKindDocument, nullptr, d, out.c_str(), L"TIFF Image", 0), 1u);
    // The flag has gone from 0 to 1, so the change was written in the course of the export.
    EXPECT_EQ(d->noCloseBeforeExport, 1u);
    EXPECT_EQ(d->openMode, mode);
    // Only the low word is compared with 0, so whatever the high word carries does not decide the
    // check.
    EXPECT_EQ(KernelLoadPage(d, before) & 0xFFFF, 0);
    // The exported copy holds the change, and the link's document still answers.
    ItemRef r = Import(out.c_str(), L"TIFF Image", ImportReadOnly);
    ASSERT_EQ(r.kind, uint32_t(ItemKindDocument));
    KernelDocumentInfo info = {};
    ASSERT_TRUE(KernelOk(KernelGetDocumentInfo(static_cast<DocumentObject*>(r.document), &info)));
    // 68 is the size of the block written above. The converter reads the file on disk, so these
    // bytes can only be in the copy if they were written before the conversion.
    EXPECT_EQ(info.propertyBytes, 68u);
    // Cleared so that the page count below comes from this call and not from the imported copy.
    info = {};
    ASSERT_TRUE(KernelOk(KernelGetDocumentInfo(d, &info)));
    EXPECT_EQ(info.pageCount, 2u);
    ImageObject* page = Page(d, 1);
    EXPECT_NE(page, nullptr);
    EXPECT_EQ(S<CloseFn>(LS_CloseItem)(r.kind, r.image, r.document), 1u);

    // A host document opened for reading that reports changes not on disk stays read-only.
    DocumentObject* readOnly = Open(WriteDoc(L"read only.qiv", 1));
    ASSERT_NE(readOnly, nullptr);
    const uint16_t readMode = readOnly->openMode;
    // Set by hand, since a document opened for reading cannot be changed through the kernel to
    // bring this state about.
    readOnly->noCloseBeforeExport = 0;
    ASSERT_EQ(S<ExportFn>(LS_ExportItem)(ItemKindDocument, nullptr, readOnly, out.c_str(), L"TIFF Image", 0), 1u);
    EXPECT_EQ(readOnly->openMode, readMode);
    // Trying a write tests the document itself and not just its mode field: an export that
    // reopened it for writing would let this succeed.
    EXPECT_FALSE(KernelOk(KernelWriteProperties(readOnly, uint32_t(summary.size()), summary.data())));
}

TEST_F(Convert, AnImportHandedToTheHostWithItsTitleOrClosedWhenRefused)
{
    const std::wstring src = WriteDoc(L"src.qiv", 1);
    const std::wstring out = Path(L"out.tif");
    ASSERT_EQ(S<ExportExFn>(LS_ExportItemEx)(ItemKindDocument, nullptr, Open(src), out.c_str(), L"TIFF Image", 0,
                                             nullptr, 0, nullptr, nullptr),
              1u);
    ImportOptions o = {};
    o.size = 64;
    o.flags = IOF_Title;
    o.title = L"Imported";
    ASSERT_EQ(S<ToHostExFn>(LS_ImportFileToHostEx)(out.c_str(), L"TIFF Image", ImportReadOnly, nullptr, 0, nullptr,
                                                   nullptr, 0, 0, &o),
              1u);
    // Exactly one call, and the title from the options is passed on to the host.
    EXPECT_EQ(g_added.calls, 1);
    EXPECT_NE(g_added.document, nullptr);
    EXPECT_EQ(g_added.title, L"Imported");

    // The test closes the document in the host's place, before the next import replaces the
    // pointer in g_added.
    KernelCloseDocument(static_cast<DocumentObject*>(g_added.document), kCloseDone);   // the host's close

    // The caller-owns bit means nothing here: the host is asked all the same, and a refused item
    // is closed with nothing left held.
    o.flags = IOF_OptionBits;
    o.optionBits = IOB_CallerOwns;
    ASSERT_EQ(S<ToHostExFn>(LS_ImportFileToHostEx)(out.c_str(), L"TIFF Image", ImportReadOnly, nullptr, 0, nullptr,
                                                   nullptr, 0, 0, &o),
              1u);
    EXPECT_EQ(g_added.calls, 2);
    KernelCloseDocument(static_cast<DocumentObject*>(g_added.document), kCloseDone);

    // The source document is still open in docs, so the count is compared with this value and not
    // with zero. It is taken after both accepted documents were closed.
    const uint32_t held = QivStoreHeldObjects();
    // From here on the host refuses. Both forms, without options and with the caller-owns bit,
    // must answer 0 and leave the count of held objects as it was.
    g_added.answer = 0;
    const ImportOptions* both[] = {nullptr, &o};
    for (const ImportOptions* options : both)
        EXPECT_EQ(S<ToHostExFn>(LS_ImportFileToHostEx)(out.c_str(), L"TIFF Image", ImportReadOnly, nullptr, 0,
                                                       nullptr, nullptr, 0, 0, options),
                  0u);
    // Two accepted and two refused imports make four, so the host was asked about the refused ones
    // too.
    EXPECT_EQ(g_added.calls, 4);
    EXPECT_EQ(QivStoreHeldObjects(), held);

    char small[4];
    // With no source file the call ends in 4001 before the host is asked, so the count of calls
    // stays at four.
    EXPECT_EQ(S<ToHostExFn>(LS_ImportFileToHostEx)(nullptr, L"TIFF Image", ImportReadOnly, nullptr, 0, nullptr, small,
                                                   4, 0, nullptr),
              0u);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(g_added.calls, 4);
}

TEST_F(Convert, NativeNamesAreNotForeign)
{
    wchar_t variant[128] = {};
    // The variant's name is read from string 4121 of the resource library. GetModuleHandleW does
    // not load anything, so the library must already be in the process.
    ASSERT_GT(LoadStringW(GetModuleHandleW(L"LinksRes.dll"), 4121, variant, 128), 0);
    // The two questions differ only for the variant, which is not foreign but is not the plain
    // native format either. The last row shows that case matters: the native name in small letters
    // counts as foreign.
    struct Case {
        const wchar_t* name;
        uint32_t foreign, nonQiv;
    } cases[] = {
        {L"Qiv Document", 0, 0},
        {variant, 0, 1},
        {L"TIFF Image", 1, 1},
        {L"qiv document", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S<NameTestFn>(LS_IsForeignFormatName)(0, nullptr, nullptr, c.name), c.foreign) << c.name;
        EXPECT_EQ(S<NameTestFn>(LS_IsNonQivFormatName)(0, nullptr, nullptr, c.name), c.nonQiv) << c.name;
    }
    // A null name also counts as foreign, but unlike an unknown name it records 4001.
    EXPECT_EQ(S<NameTestFn>(LS_IsForeignFormatName)(0, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(LastError(), 4001u);
}

} // namespace
