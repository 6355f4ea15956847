// Sizes that 16-bit links pass with their buffers, driven through the dispatcher into the real
// services: a blank page made through code 114, a real window with a combo box, a registry value,
// the host's add-item entry. The port maps whatever it is asked (as the system does), so a size
// that reaches past its segment is refused only when the library holds it against the segment's
// limit in the unit of its service; the fixture fails any case that mapped past a segment or
// wrote into the guard bytes behind one.
#include "Bridge16Fixture.h"
#include <string.h>
#include <string>
#include <vector>
#include <algorithm>
#include "links/bridge16/CodeTable16.h"
#include "links/bridge16/Dispatch16.h"
#include "links/bridge16/Marshal16.h"
#include "links/bridge16/Records16.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/LinkContext.h"
#include "core/LinkItem.h"
#include "core/LinkRecord.h"
#include "core/ServiceTable.h"
#include "formats/ocr/OcrPageSource.h"
#include "items/ImgTypes.h"
#include "HostCallbacks.h"

using namespace qiv;

namespace {

constexpr uint32_t kPageWidth = 64;   // a bilevel row of 8 bytes
constexpr uint32_t kPageHeight = 8;
constexpr uint32_t kRowBytes = kPageWidth / 8;
constexpr int kComboId = 7;
const wchar_t kRegPath[] = L"Software\\QivBridge16SizeTest";

std::vector<uint8_t> g_hostBuffer;   // what the host's add-item entry saw

uint32_t WINAPI HostAddItemFillsBuffer(void*, void*, uint32_t, void* buffer, uint32_t size, uint32_t, void*, void*,
                                       const wchar_t*)
{
    // A host writes its answer into the buffer it was given, all of it.
    if (buffer)
        memset(buffer, 0x11, size);
    g_hostBuffer.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + (buffer ? size : 0));
    return 0;   // not taken: the page stays the link's
}

class Sizes16 : public Bridge16 {
protected:
    HostCallbackTable callbacks;
    LinkContext savedContext;
    LinkRecord* rec = nullptr;
    LinkItem* item = nullptr;
    uint32_t page = 0;      // 16:16 address of the ItemRef16 of the blank page
    HWND dialog = nullptr;
    uint16_t dialog16 = 0;
    std::wstring filePath = L"C:\\scans\\ABCDEFGHIJ.tif";

    void SetUp() override
    {
        Bridge16::SetUp();
        savedContext = Context();
        qivtest::FillDefaultHostCallbacks(&callbacks);
        callbacks.AddItem = reinterpret_cast<HostCallbackProc>(&HostAddItemFillsBuffer);
        Core().hostCallbacks = &callbacks;   // as after an accepted hand-shake
        FillLinkServiceTable();
        rec = AllocLinkRecord(L"SIZES16");
        ASSERT_NE(rec, nullptr);
        rec->id = NextLinkId();
        InsertLinkRecordFirst(rec);
        item = AllocLinkItem(rec);
        ASSERT_NE(item, nullptr);
        Context().currentLinkId = rec->id;
        Context().currentRecord = rec;
        Context().currentItemId = item->id;

        BlankItem16 b = {};
        b.width = kPageWidth;
        b.height = kPageHeight;
        b.resolution = 200;
        const uint32_t request = port.AddData(&b, sizeof b);
        page = port.AddBlock(sizeof(ItemRef16), 0xAA);
        ASSERT_EQ(Call(114, {page, request}), 0u);
        ASSERT_EQ(reinterpret_cast<ItemRef16*>(port.Bytes(page))->kind, ItemKindPage) << "no blank page";

        dialog = CreateWindowExW(0, L"STATIC", L"sizes", WS_OVERLAPPED, 0, 0, 200, 200, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(dialog, nullptr);
        HWND combo = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 150, 100, dialog,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(kComboId)), nullptr, nullptr);
        ASSERT_NE(combo, nullptr);
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"0123456789"));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        dialog16 = port.AddHandle(dialog);

        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, kRegPath, &key), ERROR_SUCCESS);
        const std::wstring text = L"ABCDEFGHIJKLMNOPQRST";
        RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * 2));
        RegCloseKey(key);

        wcscpy(item->lastErrorText, L"An error text of forty characters, or so");
        item->lastError = 4002;
        g_hostBuffer.clear();
    }
    void TearDown() override
    {
        RegDeleteKeyW(HKEY_CURRENT_USER, kRegPath);
        if (dialog)
            DestroyWindow(dialog);
        if (rec) {
            Call(116);   // the link's pages go
            if (item)
                FreeLinkItem(item);
            UnlinkLinkRecord(rec);
            FreeLinkRecordBlock(rec);
        }
        Context() = savedContext;
        Core().hostCallbacks = nullptr;
        Bridge16::TearDown();
    }
    uint32_t Call(uint32_t code, std::vector<uint32_t> a = {})
    {
        a.resize(12, 0);
        return Dispatch16To32(code, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
    }
    uint32_t FileRef()
    {
        ItemRef16 r{ItemKindFile, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(filePath.c_str()))};
        return port.AddData(&r, sizeof r);
    }
    // A bilevel packed DIB of the page's size (header, two colours, rows) in a block of its own
    // of `block` bytes, cut at the block's end when the block is smaller.
    uint32_t Dib(uint32_t block)
    {
        std::vector<uint8_t> d(40 + 8 + kPageHeight * 8, 0x0F);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
        memset(h, 0, 48);
        h->biSize = 40;
        h->biWidth = kPageWidth;
        h->biHeight = kPageHeight;
        h->biPlanes = 1;
        h->biBitCount = 1;
        h->biClrUsed = 2;
        d[44] = d[45] = d[46] = 0xFF;   // colour 1 white
        const uint32_t a = port.AddBlock(block, 0);
        memcpy(port.Bytes(a), d.data(), block < d.size() ? block : d.size());
        return a;
    }
};

} // namespace

TEST_F(Sizes16, EachServiceGetsTheRoomItsUnitNames)
{
    // GetComboSelection and HostGetItemNamePart count characters: 16 of them take 32 bytes.
    uint32_t buffer = port.AddBlock(32, 0xEE);
    EXPECT_EQ(Call(103, {dialog16, kComboId, buffer, 16}), 1u);
    EXPECT_EQ(port.StringAt(buffer), L"0123456789");

    buffer = port.AddBlock(32, 0xEE);
    EXPECT_EQ(Call(125, {FileRef(), 0, 2, buffer, 16}), 0u);
    EXPECT_EQ(port.StringAt(buffer), L"ABCDEFGHIJ.tif");

    // GetLastLinkError and ReadRegString count bytes: 16 of them hold 7 characters and the end.
    buffer = port.AddBlock(16, 0xEE);
    EXPECT_EQ(Call(106, {item->id, buffer, 16, 0}), 4002u);
    EXPECT_EQ(port.StringAt(buffer), L"An erro");
    const uint32_t path = port.AddString(kRegPath);
    const uint32_t value = port.AddString(L"Name");
    buffer = port.AddBlock(16, 0xEE);
    EXPECT_EQ(Call(155, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER)), path, value, buffer, 16}),
              1u);
    EXPECT_EQ(port.StringAt(buffer), L"ABCDEFG");

    // The row services count bytes of rows.
    buffer = port.AddBlock(kPageHeight * kRowBytes, 0xEE);
    EXPECT_EQ(Call(87, {page, 0, kPageHeight, kRowBytes, buffer, kPageHeight * kRowBytes, 0}), 1u);
    EXPECT_EQ(port.Bytes(buffer)[0], 0u) << "a blank page reads white";
    EXPECT_EQ(Call(133, {page, 0, kPageHeight, buffer, kPageHeight * kRowBytes, kRowBytes, 0}), 1u);

    // WriteItemDIB maps the packed DIB for its size; the whole DIB lies inside it.
    const uint32_t dib = Dib(40 + 8 + kPageHeight * kRowBytes);
    item->lastError = 0;
    EXPECT_EQ(Call(134, {page, 0, kPageHeight, dib, 40 + 8 + kPageHeight * kRowBytes, 0}), 1u);

    // AddItemToHost hands the host the buffer's bytes.
    buffer = port.AddBlock(24, 0xEE);
    EXPECT_EQ(Call(115, {page, buffer, 24, 0}), 0u);
    EXPECT_EQ(g_hostBuffer.size(), 24u);
    EXPECT_EQ(port.Bytes(buffer)[23], 0x11);
    EXPECT_EQ(Unmapped(), 0u);
}

TEST_F(Sizes16, ASizePastItsSegmentIsRefusedBeforeTheServiceRuns)
{
    const uint32_t hkcu = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER));
    const uint32_t path = port.AddString(kRegPath);
    const uint32_t value = port.AddString(L"Name");
    const uint32_t source = port.AddString(L"C:\\missing\\scan.tif");
    const uint32_t format = port.AddString(L"TIFF");
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<uint32_t> args;   // kBuffer stands for a 16-byte block
    };
    const uint32_t kBuffer = 0xB0FF0000;
    const std::vector<Case> cases = {
        // 16 characters are 32 bytes: a 16-byte segment cannot hold them (the combo's 10
        // characters would be written as 22 bytes).
        {"GetComboSelection", 103, {dialog16, kComboId, kBuffer, 16}},
        {"HostGetItemNamePart", 125, {FileRef(), 0, 2, kBuffer, 16}},
        {"GetLastLinkError", 106, {item->id, kBuffer, 32, 0}},
        {"ReadRegString", 155, {hkcu, path, value, kBuffer, 32}},
        {"ReadItemRows", 87, {page, 0, kPageHeight, kRowBytes, kBuffer, kPageHeight * kRowBytes, 0}},
        {"WriteItemRows", 133, {page, 0, kPageHeight, kBuffer, kPageHeight * kRowBytes, kRowBytes, 0}},
        {"AddItemToHost", 115, {page, kBuffer, 24, 0}},
        {"ImportFileToHost", 127, {source, format, 0, kBuffer, 17, 0}},
        {"ImportFileToHostEx", 128, {source, format, 0, 0, 0, 0, kBuffer, 17, 0, 0}},
        {"GetLinkModuleName16", 9, {kBuffer, 9}},
    };
    rec->module = GetModuleHandleW(nullptr);   // code 9 writes the module's path for a 32-bit link
    for (const Case& c : cases) {
        const uint32_t buffer = port.AddBlock(16, 0xEE);
        std::vector<uint32_t> args = c.args;
        for (uint32_t& a : args)
            if (a == kBuffer)
                a = buffer;
        item->lastError = 0;
        g_hostBuffer.clear();
        EXPECT_EQ(Call(c.code, args), 0u) << c.what;
        EXPECT_EQ(item->lastError, kMsgAddress16NotMapped) << c.what;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(port.Bytes(buffer)[i], 0xEE) << c.what << " byte " << i;
        EXPECT_TRUE(g_hostBuffer.empty()) << c.what << " reached the host";
    }
    rec->module = nullptr;
}

TEST_F(Sizes16, APackedDibIsReadOnlyWithinTheBytesMappedForIt)
{
    const uint32_t whole = 40 + 8 + kPageHeight * kRowBytes;
    // The size covers the header and the table only, while the header claims eight rows.
    uint32_t dib = Dib(48);
    EXPECT_EQ(Call(134, {page, 0, kPageHeight, dib, 48, 0}), 0u);
    EXPECT_EQ(item->lastError, MSG_BadArgument);
    // A size past the DIB's segment is not mapped at all.
    dib = Dib(48);
    EXPECT_EQ(Call(134, {page, 0, kPageHeight, dib, whole, 0}), 0u);
    EXPECT_EQ(item->lastError, kMsgAddress16NotMapped);
    // Fewer than a header's bytes.
    item->lastError = 0;
    dib = Dib(whole);
    EXPECT_EQ(Call(134, {page, 0, kPageHeight, dib, 39, 0}), 0u);
    EXPECT_EQ(item->lastError, MSG_BadArgument);
    // The same DIB mapped whole is written.
    EXPECT_EQ(Call(134, {page, 0, kPageHeight, dib, whole, 0}), 1u);
}

namespace {

// The blank page of the fixture as the one item of an OCR job, as the page source walks it.
struct PageJob {
    ItemRef item;
    OcrJob job = {};
    explicit PageJob(const ItemRef16& page) : item(ItemRefFrom16(page))
    {
        job.items = &item;
        job.count = 1;
        job.pageCount = 1;
        job.firstCall = 1;
        job.pageItem.kind = ItemKindNone;
        job.convertedPageNumber = job.convertedItemIndex = -1;
    }
    ~PageJob() { ReleaseJobConvertedPage(&job); }
    uint32_t Word() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&job)); }
};

} // namespace

TEST_F(Sizes16, ADibForA16BitCallerIsMadeIn16BitGlobalMemoryAndHandedOver)
{
    // A block a former call left kept in the item goes back to the companion first.
    const uint32_t stale = port.AddCompanionData("DIB", 4);
    item->dib16 = stale;
    const uint32_t dib = Call(144, {page, 0, kPageHeight, 0, 0});
    ASSERT_NE(dib, 0u);
    EXPECT_FALSE(port.IsLive(stale));
    EXPECT_EQ(item->dib16, 0u) << "the caller owns the block now";
    ASSERT_EQ(port.BlockSize(dib), 40u + 8 + kPageHeight * kRowBytes + 4);   // 4 bytes to spare
    BITMAPINFOHEADER h;
    memcpy(&h, port.Bytes(dib), sizeof h);
    EXPECT_EQ(h.biWidth, int32_t(kPageWidth));
    EXPECT_EQ(h.biHeight, int32_t(kPageHeight));
    EXPECT_EQ(h.biBitCount, 1);
    const uint8_t* table = port.Bytes(dib) + 40;
    EXPECT_EQ(table[2], 0) << "black at index 0";
    EXPECT_EQ(table[6], 255);
    EXPECT_EQ(port.Bytes(dib)[48], 0xFF) << "a white page, inverted with its table";
    Free16BitGlobal(dib);

    // Rows past the page and a block that cannot be had: nothing is handed over or left behind.
    EXPECT_EQ(Call(144, {page, 1, kPageHeight, 0, 0}), 0u);
    port.FailAllocationsAfter(0);
    EXPECT_EQ(Call(144, {page, 0, kPageHeight, 0, 0}), 0u);
    port.FailAllocationsAfter(-1);
    EXPECT_EQ(port.LiveCompanionBlocks(), 0);
    EXPECT_EQ(item->dib16, 0u);
}

TEST_F(Sizes16, OcrPageCodesReachThePageSource)
{
    PageJob j(*reinterpret_cast<ItemRef16*>(port.Bytes(page)));

    // Code 14: outputs 1 to 5 and 7 as 16-bit words, output 6 a byte set to 0.
    std::vector<uint32_t> outs;
    for (int i = 0; i < 7; ++i)
        outs.push_back(port.AddBlock(4, 0xEE));
    EXPECT_EQ(Call(14, {j.Word(), outs[0], outs[1], outs[2], outs[3], outs[4], outs[5], outs[6]}), 1u);
    const uint32_t expected[7] = {200, 200, kPageWidth, kPageHeight, 0, 0, IMG_BILEVEL};
    for (int i = 0; i < 7; ++i) {
        const uint8_t* p = port.Bytes(outs[i]);
        EXPECT_EQ(p[0] | (i == 5 ? 0 : p[1] << 8), int(expected[i])) << "output " << i + 1;
        EXPECT_EQ(p[i == 5 ? 1 : 2], 0xEE) << "output " << i + 1 << " wrote past its width";
    }
    EXPECT_EQ(Call(14, {j.Word(), 0, 0, 0, 0, 0, 0, 0}), 0u) << "the only page was passed";

    // Code 12: the page as a DIB in a 16-bit global block written to the output word.
    PageJob k(*reinterpret_cast<ItemRef16*>(port.Bytes(page)));
    const uint32_t out = port.AddBlock(4, 0xEE);
    EXPECT_EQ(Call(12, {k.Word(), 0, kPageHeight, IMG_BILEVEL, out}), 0u);
    const uint32_t dib = port.WordAt(out, 0);
    ASSERT_TRUE(port.IsLive(dib));
    EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER*>(port.Bytes(dib))->biHeight, int32_t(kPageHeight));
    EXPECT_EQ(item->dib16, 0u);
    Free16BitGlobal(dib);
    EXPECT_EQ(Call(12, {k.Word(), 1, kPageHeight, IMG_BILEVEL, out}), uint32_t(OcrBeyondPage));
    EXPECT_EQ(port.WordAt(out, 0), 0u);
    EXPECT_EQ(Call(12, {k.Word(), 0, kPageHeight, IMG_BILEVEL, port.AddBlock(2)}), 3u) << "no room for the word";
    Context().currentItemId = 0;
    EXPECT_EQ(Call(12, {k.Word(), 0, kPageHeight, IMG_BILEVEL, out}), 1u) << "no current link item";
    Context().currentItemId = item->id;
    EXPECT_EQ(port.LiveCompanionBlocks(), 0);

    // Code 13: the size word and the buffer it sizes are both held against their segments.
    const uint32_t rows = port.AddBlock(16, 0xEE);
    uint32_t size = 16;
    const uint32_t sizeWord = port.AddData(&size, 4);
    EXPECT_EQ(Call(13, {k.Word(), 0, 2, rows, sizeWord}), 0u);
    EXPECT_EQ(port.Bytes(rows)[0], 0u) << "two white rows";
    size = 17;
    const uint32_t tooLarge = port.AddData(&size, 4);
    EXPECT_EQ(Call(13, {k.Word(), 0, 2, rows, tooLarge}), 3u);
    const uint32_t shortWord = port.AddData(&size, 2);
    EXPECT_EQ(Call(13, {k.Word(), 0, 2, rows, shortWord}), 3u);
}

TEST_F(Sizes16, EveryStringRowGivesItsServiceATerminatedStringOfItsSegment)
{
    // Each string a 16-bit link passes fills its segment to the end without a terminator; the
    // guard bytes behind it hold no 0 for a long way. A service must see the text cut at the
    // segment's end, and nothing may be mapped past it.
    const std::vector<uint32_t> skipped = {104, 118, 119, 152};   // progress dialogs, a process
    int rows = 0;
    for (uint32_t code = 0; code <= kThunk16LastCode; ++code) {
        const Thunk16Row* row = Thunk16RowOf(code);
        if (row->kind == Code16Kind::Refused || row->kind == Code16Kind::NotUsed)
            continue;
        bool strings = false;
        for (int i = 0; i < row->argCount; ++i)
            strings |= row->args[i].form == Arg16Form::String || row->args[i].form == Arg16Form::Path;
        if (!strings || std::find(skipped.begin(), skipped.end(), code) != skipped.end())
            continue;
        std::vector<uint32_t> args;
        for (int i = 0; i < row->argCount; ++i) {
            switch (row->args[i].form) {
            case Arg16Form::String:
            case Arg16Form::Path:
                args.push_back(port.AddData(L"C:\\QIV", 12));   // no terminator
                break;
            case Arg16Form::Ref:
                args.push_back(page);
                break;
            case Arg16Form::OutRef:
                args.push_back(port.AddBlock(sizeof(ItemRef16), 0xAA));
                break;
            case Arg16Form::Hwnd:
                args.push_back(dialog16);
                break;
            case Arg16Form::Callback:
                args.push_back(0);
                args.push_back(0);
                break;
            default:
                args.push_back(0);
                break;
            }
        }
        ++rows;
        item->lastErrorText[0] = 0;
        Call(code, args);
        if (code == 8) {
            EXPECT_EQ(std::wstring(item->lastErrorText), L"C:\\QIV") << "the text as the service stored it";
        }
        EXPECT_EQ(port.HeldMappings(), 0) << code;
        EXPECT_EQ(port.MappingsPastLimit(), 0) << code;
    }
    EXPECT_GE(rows, 30);
}
