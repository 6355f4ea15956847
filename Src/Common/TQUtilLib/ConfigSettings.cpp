// The configuration object and the process's cached desktop-delivery switch (the current build
// only: the compatibility build has neither).
#include "SettingsObjects.h"

namespace {
// Binds each configuration setting to a key object, one shared key path and a value name, and
// answers one yes/no question from the result. The constructor hands kUser or kMachine to each
// member together with kConfigKey. IsDesktopDeliveryDisabled builds a temporary CConfigSettings on
// its first call, reads one member and keeps the verdict in g_desktopDeliveryDisabled, so later
// calls build nothing.
const h_key kUser(hkMakerUser);
const h_key kMachine(hkMakerMachine);
const wchar_t kConfigKey[] = QIV_CONFIG_KEY;

// -1 not yet read, else 0 or 1.
int g_desktopDeliveryDisabled = -1;
} // namespace

// kUser and kMachine are namespace-scope objects of this file, so a CConfigSettings made by
// another file's static initialiser may be built before they are. A new member needs the right one
// of the two, since that choice alone separates a per-user value from a machine-wide one here.
CConfigSettings::CConfigSettings()
    : m_AllowImageSize(kMachine, kConfigKey, L"AllowImageSize", 0),
      m_AllowImageType(kMachine, kConfigKey, L"AllowImageType", 0),
      m_AllowFitToWindow(kMachine, kConfigKey, L"AllowFitToWindow", 0),
      m_IgnoreReboot(kMachine, kConfigKey, L"IgnoreReboot", 0),
      m_AllowMultipleDesktops(kMachine, kConfigKey, L"AllowMultipleDesktops", 0),
      m_AllowNetworkSharing(kMachine, kConfigKey, L"AllowNetworkSharing", 0),
      m_AllowDesktopName(kMachine, kConfigKey, L"AllowDesktopName", 0),
      m_DefaultDesktopName(kUser, kConfigKey, L"DefaultDesktopName", L""),
      m_AppResourceDLL(kMachine, kConfigKey, L"AppResourceDLL", L"AppRes.dll"),
      m_EnableLZW(kMachine, kConfigKey, L"EnableLZW", 0),
      m_EnableFPX(kMachine, kConfigKey, L"EnableFPX", 1),
      m_LocalConfigData(kUser, kConfigKey, L"LocalConfigData", 0),
      m_SearchStatus(kUser, kConfigKey, L"SearchStatus", 0),
      m_AllowPasswords(kMachine, kConfigKey, L"AllowPasswords", 0),
      m_DesktopJPEGRadio(kUser, kConfigKey, L"DesktopJPEGRadio", 1),
      m_OEMTwain(kMachine, kConfigKey, L"OEMTwain", 0),
      m_BrinScanner(kMachine, kConfigKey, L"BrinScanner", 0),
      m_LoadISIS(kMachine, kConfigKey, L"LoadISIS", 0),
      m_Language(kUser, kConfigKey, L"Language", 1033),
      m_Ravur(kMachine, kConfigKey, L"Ravur", 473),
      m_SimpleSearch(kUser, kConfigKey, L"SimpleSearch", 0),
      m_ODMA(kMachine, kConfigKey, L"ODMA", 0),
      m_LocalTNCacheIFS(kMachine, kConfigKey, L"LocalTNCacheIFS", 1),
      m_AlwaysTNCacheNetwork(kMachine, kConfigKey, L"AlwaysTNCacheNetwork", 0),
      m_AllowSearchablePDFIfOP(kMachine, kConfigKey, L"AllowSearchablePDFIfOP", 1),
      m_EasterBunny(kMachine, kConfigKey, L"EasterBunny", 1),
      m_AllowWebUpdateOnInit(kMachine, kConfigKey, L"AllowWebUpdateOnInit", 1),
      m_DisableDesktopDelivery(kMachine, kConfigKey, L"DisableDesktopDelivery", 0),
      m_ProcessExcreatorsIni(kMachine, kConfigKey, L"ProcessExcreatorsIni", 0)
{
}

CConfigSettings::~CConfigSettings() {}

// The setting is looked at once per process: a change made after the first call has no effect
// until the process starts again.
BOOL IsDesktopDeliveryDisabled() {
    if (g_desktopDeliveryDisabled == -1) {
        g_desktopDeliveryDisabled = 0;
        CConfigSettings config;
        // Exactly 1 disables delivery; a stored 0, 2 or -1 leaves the cached 0 in place.
        if ((int)config.m_DisableDesktopDelivery == 1) g_desktopDeliveryDisabled = 1;
    }
    return g_desktopDeliveryDisabled > 0;
}
