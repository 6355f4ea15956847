// The 16-bit bridge of the compatibility build, on the build's own objects against the stand-in
// port (no 16-bit link can reach it here): a refused code is reported with this build's 90, the
// text of DovOvo, in a task-modal box.
#include <gtest/gtest.h>
#include "QivTest.h"
#include "TestPort16.h"
#include "core/Library.h"
#include "links/bridge16/Dispatch16.h"

using namespace qiv;

namespace {

std::wstring DovOvoText(HMODULE res, UINT id)
{
    wchar_t buf[512] = {};
    return LoadStringW(res, id, buf, 512) > 0 ? std::wstring(buf) : std::wstring();
}

} // namespace

TEST(CompatBridge16, RefusedCodesShow90)
{
    qivtest::MessageBoxCatcher boxes;
    bridgetest::TestPort16 port;
    HMODULE res = LoadLibraryW((qivtest::ExeDir() + L"\\DovOvo.Dll").c_str());
    ASSERT_NE(res, nullptr);
    InitLinksRes(res);   // the library's own objects: what its process attach does
    const std::wstring text90 = DovOvoText(res, 90);
    ASSERT_FALSE(text90.empty());
    for (uint32_t code : {16u, 96u, 0xFFFFu}) {
        SCOPED_TRACE(code);
        boxes.Clear();
        EXPECT_EQ(Dispatch16To32(code, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12), 0u);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_NE(boxes.Boxes()[0].text.find(text90), std::wstring::npos) << qivtest::WideToUtf8(boxes.Boxes()[0].text);
        EXPECT_EQ(boxes.Boxes()[0].style, 0x2030u);
    }
    InitLinksRes(nullptr);
    FreeLibrary(res);
}
