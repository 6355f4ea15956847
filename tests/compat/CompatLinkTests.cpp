// The compatibility build as a link drives it: a blank item of 20000 x 20000 pixels, the
// case-sensitive match of a module's name at the entry gate.
#include <gtest/gtest.h>
#include <memory>
#include "LinkTestKit.h"
#include "QivTest.h"
#include "BuildNumbers.h"
#include "items/BlankItems.h"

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
