// Summary blocks built from DocProperties requests, byte by byte, and written into documents of
// the image store; the attached-data list freed with its kernel data. The library's objects run
// in this program (no host is loaded), so a message shows as a box, which the catcher records.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "QivTest.h"
#include "StoreFixtures.h"
#include "core/CoreState.h"
#include "core/Memory.h"
#include "items/ItemText.h"
#include "items/KernelApi.h"
#include "items/Properties.h"
#include "KeptInputs.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qiv;

namespace {

// A request padded with zero bytes to 280, the least the builder accepts. It checks that this many
// bytes are readable, so a bare DocProperties would not do.
struct Request {
    DocProperties head = {kDocPropertiesMinSize, 0, nullptr, nullptr, nullptr, nullptr};
    uint8_t rest[280 - sizeof(DocProperties)] = {};
};

class Blobs : public ::testing::Test {
protected:
    qivtest::MessageBoxCatcher boxes;
    HMODULE res = nullptr;
    void SetUp() override
    {
        res = LoadLibraryW(L"LinksRes.dll");
        ASSERT_NE(res, nullptr);
        // The library runs inside this program, so the test provides the module its resources come
        // from.
        Core().resourceModule = res;
    }
    void TearDown() override
    {
        // Cleared before the module is freed, so that the shared state does not keep a stale
        // handle.
        Core().resourceModule = nullptr;
        FreeLibrary(res);
    }
    // Copies the block while its kernel data is locked. The copy stays valid after
    // FreePropertyBlob, and the blob still belongs to the caller.
    std::vector<uint8_t> Bytes(void* blob)
    {
        PropertyBlob* b = static_cast<PropertyBlob*>(blob);
        const uint8_t* p = static_cast<const uint8_t*>(KernelLockData(&b->data));
        std::vector<uint8_t> v(p, p + b->size);
        KernelUnlockData(&b->data);
        return v;
    }
    size_t Refusals() { return boxes.CountContaining(L"The document properties are not usable."); }
};

uint32_t At(const std::vector<uint8_t>& b, size_t offset)
{
    uint32_t v = 0;
    // Copied byte by byte because the fields lie at offsets such as 2 and 10, which are not
    // aligned to four.
    memcpy(&v, &b[offset], 4);
    return v;
}

std::wstring TextAt(const std::vector<uint8_t>& b, uint32_t offset, uint32_t length)
{
    // The length is in bytes and includes the terminating zero: 12 bytes for "Title" give 12 / 2 -
    // 1 = 5 characters.
    return std::wstring(reinterpret_cast<const wchar_t*>(&b[offset]), length / 2 - 1);
}

TEST_F(Blobs, AOneCharacterTitleGivesA78ByteBlockWithEveryTextInItsPlace)
{
    Request r;
    r.head.flags = DPF_Title;
    r.head.title = L"X";
    r.head.author = L"ignored: its flag is clear";
    // Starts at a value the builder does not answer, so that the 0 below shows it was written.
    uint32_t noFlags = 7;
    void* blob = BuildPropertyBlob(&r, &noFlags);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(noFlags, 0u);
    const std::vector<uint8_t> b = Bytes(blob);
    // 68 bytes come before the texts. "X" with its terminator takes 4 bytes and each of the three
    // empty texts 2, so 68 + 4 + 6 = 78.
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    // {offset, length} of title, keywords, comments and author.
    EXPECT_EQ(At(b, 10), 68u);
    EXPECT_EQ(At(b, 14), 4u);
    EXPECT_EQ(At(b, 18), 72u);
    EXPECT_EQ(At(b, 22), 2u);
    EXPECT_EQ(At(b, 26), 74u);
    EXPECT_EQ(At(b, 30), 2u);
    // The author's entry comes first in the header, at byte 2, although its text is written last.
    EXPECT_EQ(At(b, 2), 76u);
    EXPECT_EQ(At(b, 6), 2u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 34, b.begin() + 68), std::vector<uint8_t>(34, 0));
    const uint8_t texts[] = {'X', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 68, b.end()), std::vector<uint8_t>(texts, texts + 10));
    FreePropertyBlob(blob);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Blobs, EveryTextIsWrittenInOrderAndReadBackByTheReader)
{
    Request r;
    // A size word above the minimum is accepted, and the extra flag bits 0xF0 on the next line
    // change nothing as long as a text flag is set too.
    r.head.size = 400;
    r.head.flags = DPF_AnyText | 0xF0;
    r.head.title = L"Title";
    r.head.keywords = L"some keywords";
    r.head.comments = nullptr;   // NULL with its flag set: empty
    r.head.author = L"An Author";
    void* blob = BuildPropertyBlob(&r, nullptr);
    ASSERT_NE(blob, nullptr);
    const std::vector<uint8_t> b = Bytes(blob);
    // The texts with their terminators: 6, 14, 1 and 10 characters of two bytes each, which makes
    // 130 bytes in all.
    ASSERT_EQ(b.size(), 68u + 12 + 28 + 2 + 20);
    EXPECT_EQ(TextAt(b, At(b, 10), At(b, 14)), L"Title");
    EXPECT_EQ(At(b, 18), 68u + 12);
    EXPECT_EQ(TextAt(b, At(b, 18), At(b, 22)), L"some keywords");
    EXPECT_EQ(At(b, 30), 2u);
    EXPECT_EQ(At(b, 2), 68u + 12 + 28 + 2);
    EXPECT_EQ(TextAt(b, At(b, 2), At(b, 6)), L"An Author");

    SummaryTexts t;
    ParseSummaryBlock(b.data(), uint32_t(b.size()), &t);
    // The reader gives a pointer and a character count without the terminator, so the string is
    // built from both.
    EXPECT_EQ(std::wstring(t.text[ST_Title], t.chars[ST_Title]), L"Title");
    EXPECT_EQ(std::wstring(t.text[ST_Author], t.chars[ST_Author]), L"An Author");
    EXPECT_EQ(t.chars[ST_Comments], 0u);
    FreePropertyBlob(blob);
}

TEST_F(Blobs, RequestsWithoutTextsOrUnusableOnesBuildNothing)
{
    // 33000 characters take 66000 bytes, more than the 65535 that a 16-bit count can hold.
    const std::wstring huge(33000, L'h');
    // Flags that name no text set noFlags to 1 and show no message. An unusable request sets it to
    // 0 and shows one, so the caller can tell the two null answers apart. The address 16 lies in
    // the lowest page, which Windows keeps unmapped.
    struct Case {
        const char* what;
        uint32_t size, flags;
        const wchar_t* title;
        uint32_t noFlags;
        size_t refusals;
    } cases[] = {
        {"flags name no text", 280, 0xF0, L"T", 1, 0},
        {"size word 279", 279, 1, L"T", 0, 1},
        {"unreadable title", 280, 1, reinterpret_cast<const wchar_t*>(16), 0, 1},
        {"a block the kernel cannot count in 16 bits", 280, 1, huge.c_str(), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        Request r;
        r.head.size = c.size;
        r.head.flags = c.flags;
        r.head.title = c.title;
        uint32_t noFlags = 9;
        EXPECT_EQ(BuildPropertyBlob(&r, &noFlags), nullptr);
        EXPECT_EQ(noFlags, c.noFlags);
        EXPECT_EQ(Refusals(), c.refusals);
    }
    // NULL answers NULL quietly; a request shorter than 280 readable bytes is refused.
    uint32_t noFlags = 9;
    boxes.Clear();
    EXPECT_EQ(BuildPropertyBlob(nullptr, &noFlags), nullptr);
    EXPECT_EQ(noFlags, 0u);
    EXPECT_EQ(boxes.Count(), 0u);
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    // The size word claims 280 bytes but only 200 are left in the page. The memory behind it is
    // not committed, so the builder must test the range and not trust the size word.
    DocProperties* tail = reinterpret_cast<DocProperties*>(static_cast<uint8_t*>(page) + 4096 - 200);
    *tail = DocProperties{280, 1, L"T", nullptr, nullptr, nullptr};
    EXPECT_EQ(BuildPropertyBlob(tail, &noFlags), nullptr);
    EXPECT_EQ(Refusals(), 1u);
    VirtualFree(page, 0, MEM_RELEASE);
    // A failed build holds no kernel data.
    EXPECT_EQ(QivStoreHeldObjects(), 0u);
}

TEST_F(Blobs, ABuiltBlockWrittenIntoADocumentIsItsPropertiesAfterReopening)
{
    const std::wstring dir = qivtest::TempDir();
    const std::wstring path = dir + L"\\p.qiv";
    // The document has to exist first, as the properties are written into an open one.
    ASSERT_TRUE(storetest::WriteDocument(path, {storetest::PatternPage(kCodeBilevel, 8, 2, 0)}));
    Request r;
    r.head.flags = DPF_Title | DPF_Author;
    r.head.title = L"Round";
    r.head.author = L"Trip";
    void* blob = BuildPropertyBlob(&r, nullptr);
    ASSERT_NE(blob, nullptr);
    // Kept for the comparison, since the blob is freed before the document is read again.
    const std::vector<uint8_t> built = Bytes(blob);
    DocumentObject d = {};
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&d, path.c_str(), kOpenReadWrite, nullptr)));
    EXPECT_EQ(WriteDocumentProperties(&d, blob), 1u);
    ASSERT_TRUE(KernelOk(KernelCloseDocument(&d, kCloseDone)));
    FreePropertyBlob(blob);

    // Opened anew, so that the bytes come from the closed file and not from the object that wrote
    // them.
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&d, path.c_str(), kOpenRead, nullptr)));
    KernelDocumentInfo info = {};
    ASSERT_TRUE(KernelOk(KernelGetDocumentInfo(&d, &info)));
    // An ASSERT, since the buffer and the read below take their size from this field.
    ASSERT_EQ(info.propertyBytes, built.size());
    std::vector<uint8_t> back(info.propertyBytes);
    ASSERT_TRUE(KernelOk(KernelReadProperties(&d, info.propertyBytes, back.data())));
    EXPECT_EQ(back, built);
    KernelCloseDocument(&d, kCloseDone);
    qivtest::DeleteTree(dir);
    EXPECT_EQ(QivStoreHeldObjects(), 0u);
}

TEST_F(Blobs, AnAttachedDataListIsFreedNodeByNodeWithItsKernelData)
{
    AttachedDataNode* head = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto* n = static_cast<AttachedDataNode*>(AllocHeapZeroed(sizeof(AttachedDataNode)));
        ASSERT_NE(n, nullptr);
        ASSERT_TRUE(KernelOk(KernelAllocData(&n->data, 8)));
        // Each node is put in front of the list and holds kernel data of its own, so three nodes
        // make three held objects.
        n->next = head;
        head = n;
    }
    EXPECT_EQ(QivStoreHeldObjects(), 3u);
    FreeAttachedDataList(head);
    // Both free functions accept null, and the count below shows that they leave the store as it
    // is.
    FreeAttachedDataList(nullptr);
    FreePropertyBlob(nullptr);
    EXPECT_EQ(QivStoreHeldObjects(), 0u);
}

// The way of an export: the mode word's bits 0-1 when set, else 1 with flags bit 0, else 2; way 2
// is 2 for a format of class 6, 3 for class 7 and refused (0) for any other class.
TEST(ExportWays, TheModeWordTheFlagsAndTheFormatsClassDecideTheWay)
{
    struct Case {
        uint32_t mode, flags, formatClass, way;
    } cases[] = {
        {0, 0, 6, 2}, {0, 0, 7, 3}, {0, 0, 3, 0}, {0, 1, 3, 1}, {0, 1, 7, 1}, {0xFC, 0, 7, 3},
        {1, 0, 3, 1}, {2, 1, 7, 3}, {2, 1, 3, 0}, {3, 0, 3, 3}, {0x103, 1, 6, 3},
    };
    // Mode 0xFC has bits 0-1 clear, so flags 0 give way 2, which class 7 turns into 3. Mode 0x103
    // has both bits set and gives 3 at once, whatever the flags and the class.
    for (const Case& c : cases)
        EXPECT_EQ(ExportWay(c.mode, c.flags, c.formatClass), c.way)
            << "mode " << c.mode << " flags " << c.flags << " class " << c.formatClass;
}

} // namespace

// Every kept input of the summary block's fuzz target: each text given lies within the block.
TEST(SummaryBlock, KeptFuzzInputsGiveOnlyTextsWithinTheBlock)
{
    const auto inputs = keptinputs::Load(L"summary_block");
    if (inputs.empty())
        GTEST_SKIP() << "no kept inputs";
    for (const auto& in : inputs) {
        SummaryTexts t;
        ParseSummaryBlock(in.bytes.data(), uint32_t(in.bytes.size()), &t);
        // A text that the block does not give has a null pointer and is skipped. For the others
        // the end, two bytes per character, may touch the end of the block but not pass it.
        for (int i = 0; i < 4; ++i)
            if (t.text[i]) {
                const auto* at = reinterpret_cast<const uint8_t*>(t.text[i]);
                EXPECT_LE(at + 2 * t.chars[i], in.bytes.data() + in.bytes.size());
            }
    }
}
