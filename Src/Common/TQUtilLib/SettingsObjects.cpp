// Directories and product-information objects (the configuration object: ConfigSettings.cpp).
#include "SettingsObjects.h"

namespace {
// Ties each setting to a registry root, key, value name and default. The constructors only pass
// these on to the members; the registry is read later, when a member is converted. The root given
// here decides whether a missing value gets its default written back (current user) or only
// answered (local machine).
const h_key kUser(hkMakerUser);
const h_key kMachine(hkMakerMachine);
const wchar_t kDirectoriesKey[] = QIV_DIRECTORIES_KEY;
const wchar_t kProductKey[] = QIV_PRODUCT_KEY;
} // namespace

// The literals are the names of the stored values, letter for letter, so a changed spelling would
// look up another value and answer the empty default.
CDirectories::CDirectories()
    : m_QivProgram(kMachine, kDirectoriesKey, L"QivProgram", L""),
      m_QivData(kMachine, kDirectoriesKey, L"QivData", L""),
      m_Inso(kMachine, kDirectoriesKey, L"Inso", L""),
      m_ConfigDir(kMachine, kDirectoriesKey, L"ConfigDir", L""),
      m_QivUtilities(kMachine, kDirectoriesKey, L"QivUtilities", L""),
      m_SpoolPathTQTD40(kMachine, kDirectoriesKey, L"SpoolPath-TQTD40", L""),
      m_DefaultDeskop(kUser, kDirectoriesKey, L"DefaultDeskop", L""),
      m_TessarineFolder(kUser, kDirectoriesKey, L"TessarineFolder", L""),
      m_UserDataDir(kMachine, kDirectoriesKey, L"UserDataDir", L""),
      m_UserExportImportDir(kUser, kDirectoriesKey, L"UserExportImportDir", L"")
{
}

CDirectories::~CDirectories() {}

CProductInfo::CProductInfo()
    : m_SRO(kMachine, kProductKey, L"SRO", L""),
      m_ProductVersion(kMachine, kProductKey, L"ProductVersion", kProductVersionDefault)
{
}

CProductInfo::~CProductInfo() {}
