// Settings objects of the installation, each a plain aggregate of typed registry values below
// the maker's root: CDirectories names the product's folders, CProductInfo the installed
// product, CConfigSettings the installation's switches. Build one on the stack, convert the
// members you need, let it go; building reads nothing. Per-user members (current user) are
// written with their defaults on first reading; machine members answer their defaults and are
// never written.
//
// The compatibility build's objects differ in their members (the marked declarations below): its
// Directories object has the per-user switch "DefDesktopSetup", its product information has no
// product name and the version default "9.0", and it has no configuration object.
#pragma once
#include "RegValue.h"
#include "RegKeySTR.h"
#include "BuildSwitch.h"

#define QIV_DIRECTORIES_KEY L"Tessarine\\Directories"
#define QIV_PRODUCT_KEY     L"Tessarine"
#define QIV_CONFIG_KEY      L"Tessarine\\Config"

// "Tessarine\Directories". m_Inso names the folder of the outside document viewer.
class CDirectories {
public:
    CDirectories();
    ~CDirectories();
    CDirectories(const CDirectories&) = delete;
    CDirectories& operator=(const CDirectories&) = delete;

    CRegKeySTR m_QivProgram;
    CRegKeySTR m_QivData;
    CRegKeySTR m_Inso;
    CRegKeySTR m_ConfigDir;
    CRegKeySTR m_QivUtilities;
    CRegKeySTR m_SpoolPathTQTD40;
    CRegKeySTR m_DefaultDeskop;
    CRegKeySTR m_TessarineFolder;
    CRegKeySTR m_UserDataDir;
    CRegKeySTR m_UserExportImportDir;
#ifdef QIV_COMPAT
    CRegKeyBOOL m_DefDesktopSetup{h_key(hkMakerUser), QIV_DIRECTORIES_KEY, L"DefDesktopSetup", FALSE};
#endif
};

// "Tessarine" below the local machine. m_SRO is the product code of the update control.
constexpr const wchar_t* kProductVersionDefault = qiv::kCompatBuild ? L"9.0" : L"11.0";
class CProductInfo {
public:
    CProductInfo();
    ~CProductInfo();
    CProductInfo(const CProductInfo&) = delete;
    CProductInfo& operator=(const CProductInfo&) = delete;

    CRegKeySTR m_SRO;
    CRegKeySTR m_ProductVersion;
#ifndef QIV_COMPAT
    CRegKeySTR m_ProductName{h_key(hkMakerMachine), QIV_PRODUCT_KEY, L"ProductName", L"Corvanta Tessarine 11.0"};
#endif
};

#ifndef QIV_COMPAT
// "Tessarine\Config" (ConfigSettings.cpp).
class CConfigSettings {
public:
    CConfigSettings();
    ~CConfigSettings();
    CConfigSettings(const CConfigSettings&) = delete;
    CConfigSettings& operator=(const CConfigSettings&) = delete;

    CRegKeyBOOL m_AllowImageSize;
    CRegKeyBOOL m_AllowImageType;
    CRegKeyBOOL m_AllowFitToWindow;
    CRegKeyBOOL m_IgnoreReboot;
    CRegKeyBOOL m_AllowMultipleDesktops;
    CRegKeyBOOL m_AllowNetworkSharing;
    CRegKeyBOOL m_AllowDesktopName;
    CRegKeySTR m_DefaultDesktopName;
    CRegKeySTR m_AppResourceDLL;
    CRegKeyBOOL m_EnableLZW;
    CRegKeyBOOL m_EnableFPX;
    CRegKeyBOOL m_LocalConfigData;
    CRegKeyBOOL m_SearchStatus;
    CRegKeyBOOL m_AllowPasswords;
    CRegKeyInt m_DesktopJPEGRadio;
    CRegKeyBOOL m_OEMTwain;
    CRegKeyBOOL m_BrinScanner;
    CRegKeyBOOL m_LoadISIS;
    CRegKeyInt m_Language;
    CRegKeyInt m_Ravur;
    CRegKeyInt m_SimpleSearch;
    CRegKeyBOOL m_ODMA;
    CRegKeyInt m_LocalTNCacheIFS;
    CRegKeyInt m_AlwaysTNCacheNetwork;
    CRegKeyBOOL m_AllowSearchablePDFIfOP;
    CRegKeyBOOL m_EasterBunny;
    CRegKeyBOOL m_AllowWebUpdateOnInit;
    CRegKeyBOOL m_DisableDesktopDelivery;
    CRegKeyBOOL m_ProcessExcreatorsIni;
};

// True when the configuration switch "DisableDesktopDelivery" reads exactly 1. Read once per
// process and kept.
BOOL IsDesktopDeliveryDisabled();
#endif
