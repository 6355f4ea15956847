// Binding of the preference host and the note manager, driven through the library's hand-shake
// as a host drives it: where the libraries are loaded from, what a missing entry point does, and
// that the shut-down unbinds them.
#include <gtest/gtest.h>
#include "QivTest.h"
#include "HostCallbacks.h"
#include "core/QivLinkTypes.h"
#include "StandinsTestUtil.h"

using namespace standins_test;

namespace {

const wchar_t kDirectories[] = L"Software\\Corvanta\\Tessarine\\Directories";
const wchar_t kPrefKey[] = L"Software\\QivStandins\\ZAZEVOV";
const wchar_t kNoteKey[] = L"Software\\QivStandins\\RERIRER";

std::wstring Lower(std::wstring s) {
    CharLowerBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

std::wstring Bin() { return qivtest::ExeDir() + L"\\"; }

std::wstring ResourceText(UINT id) {
    HMODULE m = LoadLibraryExW((Bin() + L"LinksRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    wchar_t buf[1024] = {};
    LoadStringW(m, id, buf, 1024);
    FreeLibrary(m);
    return buf;
}

std::wstring LoadedPath(const wchar_t* name) {
    HMODULE m = GetModuleHandleW(name);
    if (!m) return std::wstring();
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(m, path, MAX_PATH);
    return path;
}

// The library loaded fresh for one test, with its resource library handed over, and a host
// window and callback table ready for the hand-shake.
class Host {
public:
    Host() {
        lib_ = LoadLibraryW((Bin() + L"QIVLINK3.DLL").c_str());
        res_ = LoadLibraryW((Bin() + L"LinksRes.dll").c_str());
        if (lib_) {
            gate_ = reinterpret_cast<qiv::QIVLINK_LOAD_GATE_Proc>(GetProcAddress(lib_, "QIVLINK_LOAD_GATE"));
            unload_ = reinterpret_cast<qiv::QivLink_Unload_Gate_Proc>(GetProcAddress(lib_, "QivLink_Unload_Gate"));
            auto initRes = reinterpret_cast<qiv::InitLinksRes_Proc>(GetProcAddress(lib_, "InitLinksRes"));
            if (initRes) initRes(res_);
        }
        owner_ = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        qivtest::FillDefaultHostCallbacks(&callbacks_);
    }
    ~Host() {
        if (lib_) FreeLibrary(lib_);
        if (res_) FreeLibrary(res_);
        DestroyWindow(owner_);
    }
    bool Ready() const { return gate_ && unload_ && res_ && owner_; }
    int HandShake() {
        uint32_t id = 0;
        qiv::LinkServiceTable* services = nullptr;
        qiv::HostEntryTable* entries = nullptr;
        return gate_(qiv::kHostGateMagic, 1, 2, 3, GetModuleHandleW(nullptr), owner_, &callbacks_, &id, &services,
                     &entries, WM_USER + 1, WM_USER + 2, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)), 0);
    }
    void Unload() { unload_(); }

private:
    HMODULE lib_ = nullptr;
    HMODULE res_ = nullptr;
    HWND owner_ = nullptr;
    qiv::QIVLINK_LOAD_GATE_Proc gate_ = nullptr;
    qiv::QivLink_Unload_Gate_Proc unload_ = nullptr;
    qiv::HostCallbackTable callbacks_ = {};
};

void SetUtilitiesFolder(const std::wstring& folder) {
    SetString(HKEY_LOCAL_MACHINE, kDirectories, L"QivUtilities", folder);
}

} // namespace

TEST(BindOutsideLibraries, BindsFromTheUtilitiesFolderAndUnbindsAtShutDown) {
    qivtest::ScratchRegistry reg;
    qivtest::MessageBoxCatcher boxes;
    SetUtilitiesFolder(qivtest::ExeDir());   // without the closing backslash: it is added
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    Host host;
    ASSERT_TRUE(host.Ready());

    ASSERT_EQ(host.HandShake(), 0);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(Lower(LoadedPath(L"ZAZEVOV.DLL")), Lower(Bin() + L"ZAZEVOV.DLL"));
    EXPECT_EQ(Lower(LoadedPath(L"RERIRER.DLL")), Lower(Bin() + L"RERIRER.DLL"));
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kPrefKey, L"AttachCount"), 1u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kNoteKey, L"InitializeCount"), 1u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kPrefKey, L"DetachCount"), 0u);
    wchar_t during[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, during);
    EXPECT_STREQ(during, before);

    host.Unload();
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kPrefKey, L"DetachCount"), 1u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kNoteKey, L"UninitializeCount"), 1u);
    EXPECT_EQ(GetModuleHandleW(L"ZAZEVOV.DLL"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"RERIRER.DLL"), nullptr);

    // The next hand-shake binds both again.
    ASSERT_EQ(host.HandShake(), 0);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kPrefKey, L"AttachCount"), 2u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kNoteKey, L"InitializeCount"), 2u);
    host.Unload();
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST(BindOutsideLibraries, AMissingLibraryOrEntryPointFailsTheStartUpWithItsMessageOnce) {
    const std::wstring empty = qivtest::TempDir();
    const struct {
        const char* what;
        std::wstring folder;
        UINT message;
        DWORD attach, detach, initialize, uninitialize;
    } kCases[] = {
        // Bound up to the missing entry point, then detached and freed without an attachment.
        {"preference host lacks VEVORAD_SetActivePage", Bin() + L"missing_pref", 4021, 0, 1, 0, 0},
        // The preference host was attached; the note manager is freed uninitialised.
        {"note manager lacks VUZUZUR__GetNoteColor", Bin() + L"missing_note", 4029, 1, 1, 0, 0},
        {"no libraries in the folder", empty, 4021, 0, 0, 0, 0},
        // A folder that does not fit with the file name is refused, not cut.
        {"folder too long with the file name", L"C:\\" + std::wstring(250, L'x'), 4021, 0, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        qivtest::ScratchRegistry reg;
        qivtest::MessageBoxCatcher boxes;
        SetUtilitiesFolder(c.folder);
        Host host;
        ASSERT_TRUE(host.Ready());

        EXPECT_EQ(host.HandShake(), 2);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, ResourceText(c.message));
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kPrefKey, L"AttachCount"), c.attach);
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kPrefKey, L"DetachCount"), c.detach);
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kNoteKey, L"InitializeCount"), c.initialize);
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kNoteKey, L"UninitializeCount"), c.uninitialize);
        EXPECT_EQ(GetModuleHandleW(L"ZAZEVOV.DLL"), nullptr);
        EXPECT_EQ(GetModuleHandleW(L"RERIRER.DLL"), nullptr);

        // The failed start-up was shut down: with the folder mended the next hand-shake stands.
        SetUtilitiesFolder(qivtest::ExeDir());
        boxes.Clear();
        EXPECT_EQ(host.HandShake(), 0);
        EXPECT_EQ(boxes.Count(), 0u);
        host.Unload();
    }
    qivtest::DeleteTree(empty);
}

TEST(BindOutsideLibraries, WithoutAFolderSettingTheLibrariesBesideTheHostProgramAreBound) {
    qivtest::ScratchRegistry reg;
    qivtest::MessageBoxCatcher boxes;
    // The current directory holds a preference host that would fail the start-up.
    const std::wstring trap = qivtest::TempDir();
    ASSERT_TRUE(CopyFileW((Bin() + L"missing_pref\\ZAZEVOV.DLL").c_str(), (trap + L"\\ZAZEVOV.DLL").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((Bin() + L"missing_note\\RERIRER.DLL").c_str(), (trap + L"\\RERIRER.DLL").c_str(), FALSE));
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(trap.c_str()));
    Host host;
    ASSERT_TRUE(host.Ready());

    for (const wchar_t* setting : {static_cast<const wchar_t*>(nullptr), L""}) {
        if (setting) SetUtilitiesFolder(setting);   // first not set at all, then set empty
        EXPECT_EQ(host.HandShake(), 0);
        EXPECT_EQ(boxes.Count(), 0u);
        EXPECT_EQ(Lower(GetString(HKEY_CURRENT_USER, kPrefKey, L"AttachedFrom")), Lower(Bin() + L"ZAZEVOV.DLL"));
        EXPECT_EQ(Lower(GetString(HKEY_CURRENT_USER, kNoteKey, L"InitializedFrom")), Lower(Bin() + L"RERIRER.DLL"));
        wchar_t during[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, during);
        EXPECT_EQ(Lower(during), Lower(trap));
        host.Unload();
    }

    // A relative folder setting lies below the host program's folder, not the current directory:
    // "missing_pref" there holds the preference host that lacks an entry point.
    const std::wstring decoy = trap + L"\\missing_pref";
    ASSERT_TRUE(CreateDirectoryW(decoy.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((Bin() + L"ZAZEVOV.DLL").c_str(), (decoy + L"\\ZAZEVOV.DLL").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((Bin() + L"RERIRER.DLL").c_str(), (decoy + L"\\RERIRER.DLL").c_str(), FALSE));
    SetUtilitiesFolder(L"missing_pref");
    boxes.Clear();
    EXPECT_EQ(host.HandShake(), 2);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, ResourceText(4021));
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kPrefKey, L"AttachCount"), 2u);   // the two hand-shakes above

    SetCurrentDirectoryW(before);
    qivtest::DeleteTree(trap);
}
