// Recognition jobs as a link runs them: the host enters a test link's item context, the link makes
// blank pages of chosen sizes and resolutions and hands them to an engine of ours through link
// service 94. Errors are read as the link item's last error.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "LinkTestKit.h"
#include "OcrTestEngine.h"
#include "QivTest.h"
#include "items/BlankItems.h"

using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);
typedef ItemRef*(QIV_CDECL* BlankFn)(ItemRef*, const BlankItemRequest*);
typedef wchar_t**(QIV_CDECL* NamesFn)();
typedef uint32_t(QIV_CDECL* PrefsFn)(const wchar_t*, uint32_t*);
typedef uint32_t(QIV_CDECL* VerboseFn)(uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* FlagsFn)(const wchar_t*, uint32_t, int(WINAPI*)());
typedef uint32_t(QIV_CDECL* ProcessFn)(const wchar_t*, const ItemRef*, uint32_t, const wchar_t*, const wchar_t*);
typedef ItemRef*(QIV_CDECL* NewDocFn)(ItemRef*, const wchar_t*, const ItemRef*, int32_t, uint32_t);
typedef ItemRef*(QIV_CDECL* OpenPageFn)(ItemRef*, uint32_t, void*, void*, uint32_t);
typedef uint32_t(QIV_CDECL* RefFn)(uint32_t, void*, void*);

const wchar_t kLink[] = L"OCRJOB.G32";
const wchar_t kVendorKey[] = L"SOFTWARE\\CORVANTA\\PersistentData\\OCRVendor\\JobVendor";

class OcrJobs;
OcrJobs* g_fixture = nullptr;

class OcrJobs : public linktest::OneItemTest {
protected:
    qivtest::ItemContext context;
    HMODULE engine = nullptr;
    OcrTestState* state = nullptr;
    uint32_t innerAnswer = 99, innerError = 0;
    ItemRef inner = {};
    std::wstring engineName;
    const wchar_t* maxDpi = nullptr;
    const wchar_t* engineFile = nullptr;

    OcrJobs() : OneItemTest(kLink) {}
    void SetUp() override {}   // each case starts the link with its engine's settings
    // The engine's vendor with the given MaxDPI text (none: the value is missing).
    void StartWith(const wchar_t* dpi, const wchar_t* file = L"OCRTESTA.DLL")
    {
        maxDpi = dpi;
        engineFile = file;
        Start();
        if (!itemId)
            return;
        context.Enter(host->Entries(), linkId, itemId);
        ASSERT_NE(host->Service<NamesFn>(LS_GetOcrEngineNames)(), nullptr);
        g_fixture = this;
    }
    void BeforeCreate() override
    {
        const std::wstring path = qivtest::ExeDir() + L"\\" + engineFile;
        engineName = std::wstring(L"Engine ") + engineFile;
        engine = LoadLibraryW(path.c_str());
        ASSERT_NE(engine, nullptr);
        state = reinterpret_cast<OcrTest_StateProc>(GetProcAddress(engine, "OcrTest_State"))();
        linktest::SetString(HKEY_LOCAL_MACHINE, kVendorKey, L"OCRPath", path);
        if (maxDpi)
            linktest::SetString(HKEY_LOCAL_MACHINE, kVendorKey, L"MaxDPI", maxDpi);
    }
    void BeforeUnload() override { context.Leave(); }
    void TearDown() override
    {
        g_fixture = nullptr;
        OneItemTest::TearDown();
        if (engine)
            FreeLibrary(engine);
        for (const std::wstring& p : docPaths)
            DeleteFileW(p.c_str());
    }
    ItemRef Page(uint32_t w, uint32_t h, uint32_t dpi)
    {
        BlankItemRequest r = {};
        r.width = w;
        r.height = h;
        r.resolution = dpi;
        ItemRef out = {7, nullptr, nullptr};
        host->Service<BlankFn>(LS_CreateBlankItem)(&out, &r);
        EXPECT_EQ(out.kind, ItemKindPage);
        return out;
    }
    uint32_t Run(const ItemRef* items, uint32_t count, const wchar_t* format = L"Text,.txt")
    {
        return host->Service<ProcessFn>(LS_OcrProcessItems)(engineName.c_str(), items, count, L"C:\\out\\result.txt", format);
    }
    uint32_t LastError() { return host->Service<LastErrorFn>(LS_GetLastLinkError)(itemId, nullptr, 0, 1); }
    // A native document of the pages, in a file of its own (removed at the end).
    ItemRef Document(const std::vector<ItemRef>& pages)
    {
        wchar_t dir[MAX_PATH] = {}, name[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"ocj", 0, name);
        DeleteFileW(name);
        docPath = std::wstring(name) + L".qiv";
        docPaths.push_back(docPath);
        ItemRef out = {7, nullptr, nullptr};
        host->Service<NewDocFn>(LS_CreateDocumentFromPages)(&out, docPath.c_str(), pages.data(),
                                                            int32_t(pages.size()), 0);
        EXPECT_EQ(out.kind, ItemKindDocument);
        return out;
    }
    std::wstring docPath;
    std::vector<std::wstring> docPaths;

    static void PreferencesInside()
    {
        OcrJobs* f = g_fixture;
        f->innerAnswer = f->host->Service<PrefsFn>(LS_ShowOcrEnginePreferences)(f->engineName.c_str(), nullptr);
    }
    static void RunAgainInside()
    {
        OcrJobs* f = g_fixture;
        f->innerAnswer = f->Run(&f->inner, 1);
        f->innerError = f->LastError();
    }
};

TEST_F(OcrJobs, PagesReachTheEngineWithTheLargestSizeAndTheFormatNameAlone)
{
    StartWith(nullptr);
    const ItemRef pages[3] = {Page(800, 1000, 300), Page(2400, 3200, 600), Page(100, 80, 72)};
    wchar_t format[] = L"Plain, text,.txt";
    EXPECT_EQ(Run(pages, 3, format), 1u);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(state->processCalls, 1);
    EXPECT_EQ(state->lastLargest, MulDiv(2400, 3200, 8000));
    EXPECT_EQ(std::wstring(state->lastFormat), L"Plain, text") << "cut at the last comma";
    EXPECT_EQ(std::wstring(state->lastOutput), L"C:\\out\\result.txt");
    EXPECT_EQ(state->lastSession, 0x5150u);
    EXPECT_EQ(std::wstring(format), L"Plain, text,.txt") << "the caller's text is whole";
    EXPECT_EQ(state->initCalls, state->uninitCalls) << "released after the job";

    state->processAnswer = 8;
    EXPECT_EQ(Run(pages, 1), 0u);
    EXPECT_EQ(LastError(), 4149u) << "the engine's own code n as 4141 + n";
    state->processAnswer = 0x00020007;
    EXPECT_EQ(Run(pages, 1), 0u);
    EXPECT_EQ(LastError(), 4143u) << "high word 2: cancelled";
    // Codes of the engine's own beyond the shared numbering are reported as a failure (code 1).
    for (uint32_t code : {21u, 0x30u, 0x00010000u}) {
        state->processAnswer = code;
        EXPECT_EQ(Run(pages, 1), 0u) << code;
        EXPECT_EQ(LastError(), 4142u) << code;
    }
}

TEST_F(OcrJobs, ResolutionsOutsideTheEnginesRangeStopTheJobBeforeTheEngineRuns)
{
    struct Case {
        const wchar_t* maxDpi;     // the vendor's value, NULL when missing
        uint32_t dpi;
        uint32_t error;            // 0: the job runs
    } cases[] = {
        {L"0", 9600, 0},          // 0 means 9600
        {L"600", 600, 0},
        {L"600", 601, 4161},
        {L"600", 70, 4160},
        {L"50", 70, 4160},        // below 72 wins over above MaxDPI
        {nullptr, 601, 0},        // registry value missing: the number 0, so 9600
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MaxDPI " << (c.maxDpi ? qivtest::WideToUtf8(c.maxDpi) : "-") << ", page "
                                        << c.dpi);
        StartWith(c.maxDpi);
        const ItemRef pages[2] = {Page(300, 300, 300), Page(300, 300, c.dpi)};
        EXPECT_EQ(Run(pages, 2), c.error ? 0u : 1u);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(state->processCalls, c.error ? 0 : 1);
        TearDown();
        host.reset();
        engine = nullptr;
        itemId = 0;
    }
}

TEST_F(OcrJobs, FormatWithoutCommaAndASecondJobOnTheBusyEngineAreRefused)
{
    StartWith(L"600");
    const ItemRef page = Page(400, 400, 200);
    EXPECT_EQ(Run(&page, 1, L"Text"), 0u);
    EXPECT_EQ(LastError(), 4146u);
    EXPECT_EQ(state->processCalls, 0);

    inner = page;
    state->duringProcess = &OcrJobs::RunAgainInside;
    EXPECT_EQ(Run(&page, 1), 1u);
    EXPECT_EQ(innerAnswer, 0u);
    EXPECT_EQ(innerError, 4154u);
    EXPECT_EQ(state->processCalls, 1);
    state->duringProcess = nullptr;
    EXPECT_EQ(Run(&page, 1), 1u) << "the engine is free again";

    // A dialog opened while the job runs leaves the job's session to the job.
    const int inits = state->initCalls;
    state->duringProcess = &OcrJobs::PreferencesInside;
    EXPECT_EQ(Run(&page, 1), 1u);
    EXPECT_EQ(innerAnswer, 1u);
    EXPECT_EQ(state->prefCalls, 1);
    EXPECT_EQ(state->initCalls, inits + 1) << "one session for the job and the dialog";
    EXPECT_EQ(state->initCalls, state->uninitCalls) << "and it is uninitialised when the job ends";
}

TEST_F(OcrJobs, FlagBit20KeepsLaterErrorsOfTheLinkItemRecordedButUnshown)
{
    StartWith(L"600");
    qivtest::MessageBoxCatcher& boxes = host->boxes;
    boxes.Clear();
    host->Service<VerboseFn>(LS_SetLinkVerbose)(itemId, 1);
    const ItemRef page = Page(400, 400, 200);
    EXPECT_EQ(Run(&page, 1, L"Text"), 0u);
    EXPECT_EQ(boxes.Count(), 1u) << "a verbose item shows its errors";
    EXPECT_EQ(host->Service<FlagsFn>(LS_SetOcrEngineFlags)(engineName.c_str(), 0x21, nullptr), 1u);
    EXPECT_EQ(state->lastFlags, 0x21u);
    EXPECT_EQ(Run(&page, 1, L"Text"), 0u);
    EXPECT_EQ(LastError(), 4146u);
    EXPECT_EQ(boxes.Count(), 1u);
}

// The file-list entry names every item by its file: a page of a document by its document and
// its index + 1, a document by its path and -1, a page of a file by its path as it stands and
// its index + 1. An item without a file of its own, or a path the list has no room for, refuses
// the job before the engine runs.
TEST_F(OcrJobs, AnEngineWithTheFileListEntryGetsEveryItemsFileAndPage)
{
    StartWith(L"600", L"OCRTESTX.DLL");
    // A closed document file for the file items, and an open document for the others.
    const ItemRef closed = Document({Page(400, 400, 200), Page(500, 500, 300)});
    host->Service<RefFn>(LS_CloseDocumentItem)(closed.kind, closed.image, closed.document);
    const std::wstring file = docPath;
    const ItemRef doc = Document({Page(400, 400, 200), Page(500, 500, 300)});
    ItemRef second = {7, nullptr, nullptr};
    host->Service<OpenPageFn>(LS_OpenItemPage)(&second, doc.kind, doc.image, doc.document, 1);
    ASSERT_EQ(second.kind, ItemKindPage);
    const wchar_t* path = docPath.c_str();
    const std::wstring piped = file + L"|note";
    const ItemRef items[3] = {second, doc, {ItemKindFilePage, (void*)0, (void*)piped.c_str()}};
    state->ex2Count = 3;
    EXPECT_EQ(Run(items, 3, L"Rich \u00e9,.rtf"), 0u);
    EXPECT_EQ(LastError(), 4144u) << "the engine finds no file of the path with its \"|\" text";
    state->ex2Count = 2;
    EXPECT_EQ(Run(items, 2, L"Rich \u00e9,.rtf"), 1u);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(state->ex2Missing, 0);
    EXPECT_EQ(std::wstring(state->lastFormat), L"Rich \u00e9");
    EXPECT_EQ(std::wstring(state->lastOutput), L"C:\\out\\result.txt");
    const ItemRef files[3] = {second, doc, {ItemKindFilePage, (void*)1, (void*)file.c_str()}};
    state->ex2Count = 3;
    EXPECT_EQ(Run(files, 3), 1u);
    EXPECT_EQ(state->ex2Pages[0], 2);
    EXPECT_EQ(state->ex2Pages[1], -1);
    EXPECT_EQ(state->ex2Pages[2], 2);
    // One path per item, each ended by its NUL, and a final NUL.
    const wchar_t* at = state->ex2Files;
    for (int i = 0; i < 3; ++i, at += wcslen(at) + 1)
        EXPECT_EQ(_wcsicmp(at, i < 2 ? path : file.c_str()), 0) << i;
    EXPECT_EQ(*at, 0);
    EXPECT_EQ(state->initCalls, state->uninitCalls);

    const int calls = state->processCalls;
    const std::wstring tooLong = file + L"|" + std::wstring(300 - file.size(), L'x');
    struct Case {
        const char* what;
        ItemRef item;
    } refused[] = {
        {"a page of no document", Page(400, 400, 200)},
        {"a path longer than the list's room", {ItemKindFilePage, (void*)0, (void*)tooLong.c_str()}},
    };
    for (const Case& c : refused) {
        const ItemRef job[2] = {doc, c.item};
        EXPECT_EQ(Run(job, 2), 0u) << c.what;
        EXPECT_EQ(LastError(), 4157u) << c.what;
    }
    EXPECT_EQ(state->processCalls, calls) << "the engine never ran";
    host->Service<RefFn>(LS_CloseItemPage)(second.kind, second.image, second.document);
    host->Service<RefFn>(LS_CloseDocumentItem)(doc.kind, doc.image, doc.document);
}

// An 8-bit engine's output path and format name must come through its 256-byte buffers whole.
TEST_F(OcrJobs, TextsAnEightBitEngineCannotTakeWholeRefuseTheJob)
{
    StartWith(nullptr);
    const ItemRef page = Page(800, 1000, 300);
    const std::wstring longOutput = L"C:\\out\\" + std::wstring(250, L'o') + L".txt";
    struct Case {
        const char* what;
        std::wstring output, format;
    } cases[] = {
        {"an output path of more than 255 bytes", longOutput, L"Text,.txt"},
        {"an output path with a character the code page lacks", L"C:\\out\\\u4e00.txt", L"Text,.txt"},
        {"a format name with a character the code page lacks", L"C:\\out\\r.txt", L"Text \u4e00,.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host->Service<ProcessFn>(LS_OcrProcessItems)(engineName.c_str(), &page, 1, c.output.c_str(),
                                                              c.format.c_str()),
                  0u)
            << c.what;
        EXPECT_EQ(LastError(), 4157u) << c.what;
    }
    EXPECT_EQ(state->processCalls, 0) << "the engine never ran";
    EXPECT_EQ(state->initCalls, state->uninitCalls);
}

} // namespace
