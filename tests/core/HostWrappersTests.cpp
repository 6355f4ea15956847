// The small services that hand out host facts or forward to the host's callback table.
#include "LeafHost.h"

using namespace leaftest;
using namespace qiv;

namespace {
typedef HWND(QIV_CDECL* OwnerFn)();
typedef void(QIV_CDECL* StatusFn)(const wchar_t*);
typedef const wchar_t*(QIV_CDECL* IniFn)();
typedef void(QIV_CDECL* SignalFn)();
typedef int(QIV_CDECL* VariantFn)();
typedef void(QIV_CDECL* ExtensionFn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

using HostWrappers = LeafHost;
} // namespace

TEST_F(HostWrappers, HostFactsComeFromTheHandShakeAndInitialisation)
{
    EXPECT_EQ(S<OwnerFn>(LS_GetOwnerWindow)(), host.Owner());
    EXPECT_EQ(std::wstring(S<IniFn>(LS_GetHostIniFileName)()), folders.iniFile);
    Host().variant = 4;
    EXPECT_EQ(S<VariantFn>(LS_GetHostVariant)(), 4);
}

TEST_F(HostWrappers, StatusSignalAndExtensionGoToTheHostsCallbacks)
{
    S<StatusFn>(LS_SetStatusText)(L"Sending page 2");
    EXPECT_EQ(Host().statusCalls, 1);
    EXPECT_EQ(Host().statusText, L"Sending page 2");
    S<StatusFn>(LS_SetStatusText)(nullptr);
    S<StatusFn>(LS_SetStatusText)(reinterpret_cast<const wchar_t*>(32));
    EXPECT_EQ(Host().statusCalls, 1) << "a bad text does not reach the host";
    EXPECT_EQ(BoxesWith(4001), 2u);

    S<SignalFn>(LS_SignalHost)();
    EXPECT_EQ(Host().signals, 1);

    S<ExtensionFn>(LS_CallHostExtension)(11, 22, 33, 44, 55);
    ASSERT_EQ(Host().extensionCalls, 1);
    const uint32_t want[5] = {11, 22, 33, 44, 55};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Host().extension[i], want[i]) << i;
    // The host table is kept by pointer: an entry the host clears is no longer called.
    host.Callbacks()->Extension = nullptr;
    S<ExtensionFn>(LS_CallHostExtension)(1, 2, 3, 4, 5);
    EXPECT_EQ(Host().extensionCalls, 1);
}
