// The compatibility build as a link drives it: a blank item of 20000 x 20000 pixels, the
// case-sensitive match of a module's name at the entry gate.
#include <gtest/gtest.h>
#include <memory>
#include "LinkTestKit.h"
#include "QivTest.h"
#include "BuildNumbers.h"
#include "items/BlankItems.h"
#include "OcrTestEngine.h"

using namespace qiv;

namespace {

typedef void(QIV_CDECL* ItemContextFn)(uint32_t, uint32_t, LinkContextSave*);
typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);
typedef ItemRef*(QIV_CDECL* BlankFn)(ItemRef*, const BlankItemRequest*);
typedef uint32_t(QIV_CDECL* RefFn)(uint32_t, void*, void*);

const wchar_t kLink[] = L"BLANK.G32";

// The shared loading tests that check what only the current build does: the status CreateOneLink
// answers, and the start through LE_InitializeEx.
const bool kSharedTestsLeftOut = [] {
    ::testing::GTEST_FLAG(filter) =
        "-LinkScan.FailingUtilitiesFolderEndsTheScanWithItsStatus:"
        "LinkRegistration.StartEntryChosenByDeclaredLevelAndBlockSize:LinkRegistration.BlockChecks";
    return true;
}();

} // namespace

// Inside a link item's context a bilevel blank item of 20000 x 20000 pixels is made (the current
// build refuses it with 4039); one of 40001 pixels is refused with this build's 39.
TEST(CompatLimits, BlankItemsUpTo40000Pixels)
{
    linktest::ResetBehaviours();
    auto host = std::make_unique<linktest::LinkHost>();
    ASSERT_TRUE(host->Ready());
    host->AddModule(kLink);
    linktest::BehaviourFor(kLink).items = 1;
    ASSERT_EQ(host->CreateOne(kLink), 0u);
    const uint32_t linkId = linktest::StateOf(kLink).linkId;
    const uint32_t itemId = linktest::StateOf(kLink).itemIds[0];
    ASSERT_NE(itemId, 0u) << linktest::BoxTexts(host->boxes);

    LinkContextSave save = {};
    host->Entry<ItemContextFn>(HE_EnterLinkItemContext)(linkId, itemId, &save);
    struct { uint32_t side; bool made; } cases[] = {{20000, true}, {40000, true}, {40001, false}};
    for (const auto& c : cases) {
        BlankItemRequest r = {};
        r.width = c.side;
        r.height = c.side;
        r.resolution = 200;
        ItemRef out = {7, nullptr, nullptr};
        host->Service<BlankFn>(LS_CreateBlankItem)(&out, &r);
        const uint32_t error = host->Service<LastErrorFn>(LS_GetLastLinkError)(itemId, nullptr, 0, 1);
        if (c.made) {
            EXPECT_NE(out.image, nullptr) << c.side;
            EXPECT_EQ(error, 0u) << c.side;
            if (out.image)
                host->Service<RefFn>(LS_CloseItem)(out.kind, out.image, out.document);
        } else {
            EXPECT_EQ(out.image, nullptr) << c.side;
            EXPECT_EQ(error, 39u) << c.side;
            EXPECT_EQ(error, qivtest::BuildNumber(4039));
        }
    }
    host->Entry<ItemContextFn>(HE_LeaveLinkItemContext)(linkId, itemId, &save);
}

// The gate reads a 40-byte LinkInfo: a block of 44 bytes without LE_InitializeEx is as good as
// one of 40, and every link, whatever level it declares, is started through LE_Initialize.
TEST(CompatRegistration, FortyByteLinkInfoAndNoInitializeEx)
{
    struct Case {
        const wchar_t* file;
        uint32_t level, size;
        int nullEx;
    } cases[] = {
        {L"A.G32", 0x5000, 44, 0},
        {L"B.G32", 0x6000, 44, 1},
        {L"C.G32", 0x5000, 40, 1},
        {L"D.G32", 0x1000, 44, 0},
    };
    linktest::ResetBehaviours();
    linktest::LinkHost h;
    ASSERT_TRUE(h.Ready());
    for (const Case& c : cases) {
        h.AddModule(c.file);
        linktest::BehaviourFor(c.file).level = c.level;
        linktest::BehaviourFor(c.file).infoSize = c.size;
        linktest::BehaviourFor(c.file).nullInitializeEx = c.nullEx;
    }
    h.CreateAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << qivtest::WideToUtf8(c.file));
        const testlink::State& s = linktest::StateOf(c.file);
        EXPECT_EQ(s.gateAnswer[0], 0);
        EXPECT_EQ(s.startAnswer, 0u);
        EXPECT_EQ(s.counts[testlink::EvInitializeEx], 0);
        EXPECT_EQ(s.counts[testlink::EvInitialize], 1);
    }
    EXPECT_EQ(h.boxes.Count(), 0u) << linktest::BoxTexts(h.boxes);
}

// ---- OCR jobs ----------------------------------------------------------------------------------
namespace {
typedef wchar_t**(QIV_CDECL* OcrNamesFn)();
typedef uint32_t(QIV_CDECL* VerboseFn)(uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* OcrProcessFn)(const wchar_t*, const ItemRef*, uint32_t, const wchar_t*, const wchar_t*);
} // namespace

// An engine's codes are reported with this build's own table, the cancel (code 2, 80) never shown
// even for a verbose item; the format text is cut at its last blank.
TEST(CompatOcr, EngineCodesTakeTheBuildsNumbersAndTheCancelIsNeverShown)
{
    const wchar_t kOcrLink[] = L"OCRJOB.G32";
    const wchar_t kVendorKey[] = L"SOFTWARE\\CORVANTA\\PersistentData\\OCRVendor\\JobVendor";
    linktest::ResetBehaviours();
    auto host = std::make_unique<linktest::LinkHost>();
    ASSERT_TRUE(host->Ready());
    const std::wstring path = qivtest::ExeDir() + L"\\OCRTESTA.DLL";
    HMODULE engine = LoadLibraryW(path.c_str());
    ASSERT_NE(engine, nullptr);
    OcrTestState* state = reinterpret_cast<OcrTest_StateProc>(GetProcAddress(engine, "OcrTest_State"))();
    linktest::SetString(HKEY_LOCAL_MACHINE, kVendorKey, L"OCRPath", path);
    host->AddModule(kOcrLink);
    linktest::BehaviourFor(kOcrLink).items = 1;
    ASSERT_EQ(host->CreateOne(kOcrLink), 0u);
    const uint32_t linkId = linktest::StateOf(kOcrLink).linkId;
    const uint32_t itemId = linktest::StateOf(kOcrLink).itemIds[0];
    ASSERT_NE(itemId, 0u);
    LinkContextSave save = {};
    host->Entry<ItemContextFn>(HE_EnterLinkItemContext)(linkId, itemId, &save);
    ASSERT_NE(host->Service<OcrNamesFn>(LS_GetOcrEngineNames)(), nullptr);

    BlankItemRequest r = {};
    r.width = 800;
    r.height = 1000;
    r.resolution = 300;
    ItemRef page = {7, nullptr, nullptr};
    host->Service<BlankFn>(LS_CreateBlankItem)(&page, &r);
    ASSERT_EQ(page.kind, ItemKindPage);
    EXPECT_EQ(host->Service<VerboseFn>(LS_SetLinkVerbose)(itemId, 1), 0u);
    auto run = [&](const wchar_t* format) {
        return host->Service<OcrProcessFn>(LS_OcrProcessItems)(L"Engine OCRTESTA.DLL", &page, 1, L"C:\\out\\r.txt",
                                                                format);
    };
    auto lastError = [&] { return host->Service<LastErrorFn>(LS_GetLastLinkError)(itemId, nullptr, 0, 1); };

    EXPECT_EQ(run(L"Plain text .txt"), 1u);
    EXPECT_EQ(std::wstring(state->lastFormat), L"Plain text") << "cut at the last blank";
    EXPECT_EQ(run(L"Plain,text"), 0u) << "no blank: the format text is refused";
    EXPECT_EQ(lastError(), 78u) << "code 5";

    // A code without a message of this build is reported with number 0, which has no text: 35
    // is shown before it.
    struct Case {
        uint32_t answer, error;
        size_t boxes;
    } cases[] = {{8, 76, 1}, {0x00020007, 80, 0}, {2, 80, 0}, {20, 86, 1}, {4, 0, 2}, {21, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        state->processAnswer = c.answer;
        host->boxes.Clear();
        EXPECT_EQ(run(L"Text .txt"), 0u);
        EXPECT_EQ(lastError(), c.error);
        EXPECT_EQ(host->boxes.Count(), c.boxes) << linktest::BoxTexts(host->boxes);
    }
    host->Service<RefFn>(LS_CloseItem)(page.kind, page.image, page.document);
    host->Entry<ItemContextFn>(HE_LeaveLinkItemContext)(linkId, itemId, &save);
    host.reset();
    FreeLibrary(engine);
}

// ---- Trace records -----------------------------------------------------------------------------
namespace {

const wchar_t kTraceOutVar[] = L"QIV_COMPAT_TRACE_OUT";
std::vector<uint32_t> g_recordSizes;
int g_unterminated = 0;

LRESULT CALLBACK ViewerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        g_recordSizes.push_back(cds ? cds->cbData : 0);
        if (cds && cds->cbData >= 9 + 2) {
            const auto* text = reinterpret_cast<const wchar_t*>(static_cast<const char*>(cds->lpData) + 9);
            if (wcsnlen(text, (cds->cbData - 9) / 2) == (cds->cbData - 9) / 2)
                ++g_unterminated;
        }
        return 1;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

int TraceScenario()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TQDEBUG$MAIN";
    RegisterClassW(&wc);
    HWND viewer = nullptr;
    {
        linktest::LinkHost h([&] {
            viewer = CreateWindowW(L"TQDEBUG$MAIN", L"viewer", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
            linktest::SetDword(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\LinkDebug\\Modules\\QIVLINK3",
                               L"SendMessagess", 1);
        });
        if (!h.Ready() || !viewer)
            return 4;
        h.AddModule(L"TRACED.G32");
        h.CreateAll();
        h.TerminateAll();
    }
    std::wstring out(MAX_PATH, 0);
    out.resize(GetEnvironmentVariableW(kTraceOutVar, &out[0], MAX_PATH));
    std::string lines;
    for (uint32_t n : g_recordSizes)
        lines += std::to_string(n) + "\n";
    lines += "unterminated " + std::to_string(g_unterminated) + "\n";
    return linktest::WriteBytes(out, std::vector<char>(lines.begin(), lines.end())) ? 0 : 5;
}

// On a desktop of its own, so that no other test program's viewer sees the lines.
QIV_CHILD_CASE(CompatTraceScenario)
{
    return qivtest::RunOnOwnDesktop(L"qivcompat-trace", TraceScenario);
}

} // namespace

// Every message of the trace channel carries a record of 1211 bytes whose text is terminated.
TEST(CompatTrace, RecordsAre1211Bytes)
{
    const std::wstring dir = qivtest::TempDir();
    const std::wstring out = dir + L"\\sizes.txt";
    SetEnvironmentVariableW(kTraceOutVar, out.c_str());
    qivtest::ChildResult r = qivtest::RunChildCase("CompatTraceScenario");
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0u);
    const std::vector<char> bytes = linktest::ReadBytes(out);
    const std::string text(bytes.begin(), bytes.end());
    size_t records = 0, at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = text.substr(at, nl - at);
        if (line.rfind("unterminated", 0) == 0) {
            EXPECT_EQ(line, "unterminated 0");
            continue;
        }
        EXPECT_EQ(line, "1211");
        ++records;
    }
    EXPECT_GE(records, 3u) << "registration, loader lines, leaving";
    qivtest::DeleteTree(dir);
}
