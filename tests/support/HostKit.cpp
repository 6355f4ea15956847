/*
 * Loads the link library from the test program's folder, plays the host towards it and gives tests
 * the registry, file and text helpers around that. TestHost owns the modules, window, brush and
 * callback table; its handshake passes them to the library and brings back the service and entry
 * tables through which later calls go. HandshakeTest and LinkFolderHost wrap this for fixtures,
 * the latter with a temporary folder of its own. The order is load, handshake, use, unload, and
 * only then release of the modules.
 */
#include "HostKit.h"

namespace qivtest {
namespace {

const wchar_t kUtilKey[] = L"Software\\QivStandins\\XQIVUTIL";

LRESULT CALLBACK HostWndProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

void RegisterHostClass()
{
    // A window class stays registered for the life of the process, so later hosts in the same run
    // skip the registration.
    static bool done = false;
    if (done)
        return;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = HostWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ORLENDO$MAIN";
    RegisterClassW(&wc);
    done = true;
}

} // namespace

// ---------------------------------------------------------------- the host in miniature

TestHost::TestHost(LoadLater)
{
    RegisterHostClass();
    // Created without WS_VISIBLE: tests need a real owner handle, not a window on the screen.
    owner_ = CreateWindowExW(0, L"ORLENDO$MAIN", L"test host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    brush_ = CreateSolidBrush(RGB(1, 2, 3));
    // Every entry a stub with the library's argument list and a neutral answer; tests put their
    // own functions of the same type in the entries they watch.
    FillDefaultHostCallbacks(&callbacks_);
}

// Delegates first, so the window, brush and callback stubs exist before any library code runs.
TestHost::TestHost(bool withResources) : TestHost(kLoadLater) { Load(withResources); }

void TestHost::Load(bool withResources)
{
    // A repeated call keeps the module already held. Without this, a second LoadLibraryW would add
    // a reference that the destructor does not give back.
    if (dll_)
        return;
    std::wstring bin = ExeDir();
    dll_ = LoadLibraryW((bin + L"\\QIVLINK3.DLL").c_str());
    if (!dll_)
        return;
    load_ = reinterpret_cast<qiv::QIVLINK_LOAD_GATE_Proc>(GetProcAddress(dll_, "QIVLINK_LOAD_GATE"));
    unload_ = reinterpret_cast<qiv::QivLink_Unload_Gate_Proc>(GetProcAddress(dll_, "QivLink_Unload_Gate"));
    initRes_ = reinterpret_cast<qiv::InitLinksRes_Proc>(GetProcAddress(dll_, "InitLinksRes"));
    entry_ = reinterpret_cast<qiv::QivLink_Entry_Gate_Proc>(GetProcAddress(dll_, "QivLink_Entry_Gate"));
    // The compatibility build has no InitLinksRes: it loads its resource library itself.
    if (!load_ || !unload_ || (!initRes_ && !qiv::kCompatBuild) || !entry_) {
        // All or nothing: with a required export absent the module is released at once, and the
        // null handle keeps the destructor from freeing it again.
        FreeLibrary(dll_);
        dll_ = nullptr;
        return;
    }
    if (qiv::kCompatBuild) {
        res_ = LoadLibraryW((bin + L"\\DovOvo.Dll").c_str());   // one more reference to the library's own
    } else if (withResources) {
        res_ = LoadLibraryW((bin + L"\\LinksRes.dll").c_str());
        initRes_(res_);
    }
}

TestHost::~TestHost()
{
    // The library goes before its resource module, so the resources are still mapped while it
    // detaches. The unload gate is not called here; that is up to whoever did the handshake.
    if (dll_)
        FreeLibrary(dll_);
    if (res_)
        FreeLibrary(res_);
    // The window may already have been destroyed during the test, hence the IsWindow check.
    if (owner_ && IsWindow(owner_))
        DestroyWindow(owner_);
    if (brush_)
        DeleteObject(brush_);
}

GateResult TestHost::Handshake(GateArgs a)
{
    GateResult r;
    // A null owner, callback table or brush in the arguments means the host's own; everything else
    // goes through as given, so a test can send a wrong magic and leave the rest at its defaults.
    r.answer = load_(a.magic, a.menu[0], a.menu[1], a.menu[2], a.hostInstance, a.owner ? a.owner : owner_,
                     a.callbacks ? a.callbacks : &callbacks_, &r.linkId, &r.services, &r.entries, a.msg1, a.msg2,
                     a.brush ? a.brush : brush_, a.word);
    return r;
}

void TestHost::Unload() { unload_(); }

// Needs the export, which Load does not insist on in the compatibility build.
HMODULE TestHost::InitLinksRes(HMODULE m) { return initRes_(m); }

int TestHost::EntryGate(HINSTANCE module, const qiv::LinkInfo* info, qiv::LinkServiceTable** out, uint32_t* id)
{
    return entry_(module, info, out, id);
}

// ---------------------------------------------------------------- the hand-shaken library

void HandshakeTest::SetUp()
{
    host.Load();
    ASSERT_TRUE(host.Loaded());
    // Runs with the library loaded but not yet greeted, the last moment at which a fixture can
    // change args or the callbacks.
    BeforeHandshake();
    // A failed ASSERT inside BeforeHandshake returns only from that function, so the failure has
    // to be picked up here.
    if (HasFatalFailure())
        return;
    gate = host.Handshake(args);
    ASSERT_EQ(gate.answer, 0);
    t = gate.services;
    e = gate.entries;
}

void HandshakeTest::TearDown()
{
    // t is set only after an accepted handshake, so a set-up that failed earlier does not reach
    // the unload gate.
    if (t)
        host.Unload();
    t = nullptr;
    e = nullptr;
}

uint32_t CreateHostItem(qiv::LinkServiceTable* t, uint32_t hostLinkId, uint32_t data)
{
    // The item is created inside the link's context. The call returns the context that was current
    // before, and the leaving call needs that value to put it back.
    const uint32_t prev = TestHost::Service<uint32_t(QIV_CDECL*)(uint32_t)>(t, qiv::LS_EnterLinkContext)(hostLinkId);
    const uint32_t item = TestHost::Service<uint32_t(QIV_CDECL*)(uint32_t)>(t, qiv::LS_CreateService)(data);
    TestHost::Service<void(QIV_CDECL*)(uint32_t, uint32_t)>(t, qiv::LS_LeaveLinkContext)(hostLinkId, prev);
    return item;
}

namespace {
typedef void(QIV_CDECL* ItemContextFn)(uint32_t, uint32_t, qiv::LinkContextSave*);
// Entry numbers count from 1 and the array from 0, so number 1 is entry[0].
ItemContextFn HostEntry(const qiv::HostEntryTable* entries, int n) { return reinterpret_cast<ItemContextFn>(entries->entry[n - 1]); }
} // namespace

void ItemContext::Enter(const qiv::HostEntryTable* entries, uint32_t linkId, uint32_t itemId)
{
    // The library saves its previous context in save_, so this object must stay alive and in place
    // until Leave hands the same buffer back.
    HostEntry(entries, qiv::HE_EnterLinkItemContext)(linkId, itemId, &save_);
    entries_ = entries;
    linkId_ = linkId;
    itemId_ = itemId;
}

void ItemContext::Leave()
{
    // entries_ doubles as the "entered" mark: Leave without Enter, or a second Leave, does
    // nothing.
    if (!entries_)
        return;
    HostEntry(entries_, qiv::HE_LeaveLinkItemContext)(linkId_, itemId_, &save_);
    entries_ = nullptr;
}

// ---------------------------------------------------------------- links in a fresh folder

IniTurn::IniTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"QivLinkTests.LegacyIni"))
{
    // The ini file lies in the Windows folder and is shared, so a named mutex makes test processes
    // take turns. If an earlier owner died holding it, the wait still grants ownership, and the
    // deletion below clears what it left.
    if (mutex_)
        WaitForSingleObject(mutex_, INFINITE);
    DeleteFileW(LegacyIniPath().c_str());
}

IniTurn::~IniTurn()
{
    // Deleted while the mutex is still held; after the release this could remove the file of the
    // next test in line.
    DeleteFileW(LegacyIniPath().c_str());
    if (mutex_) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

std::wstring LegacyIniPath()
{
    wchar_t folder[MAX_PATH];
    GetWindowsDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\qivlink.ini";
}

LinkFolderHost::LinkFolderHost(const std::function<void()>& beforeLoad) : prepare_(beforeLoad)
{
    folder_ = TempDir();
    PointUtilitiesAt(folder_);
}

LinkFolderHost::~LinkFolderHost()
{
    // The library is unloaded before its folder is deleted, so that it no longer works with files
    // there. Links are not terminated here; a test that wants that calls Finish.
    if (Ready() && !unloaded_)
        Unload();
    DeleteTree(folder_);
}

bool LinkFolderHost::Handshake(GateArgs args)
{
    // Without a loaded library the gate pointer cannot be called, so this counts as a refused
    // handshake.
    if (!host_.Loaded())
        return false;
    gate_ = host_.Handshake(args);
    unloaded_ = false;
    return gate_.answer == 0;
}

uint32_t LinkFolderHost::CreateAll(uint32_t slots, const wchar_t* printer, const wchar_t* mail, uint32_t force)
{
    return Entry<uint32_t(__cdecl*)(uint32_t, const wchar_t*, const wchar_t*, uint32_t)>(qiv::HE_CreateAllLinks)(
        slots, printer, mail, force);
}

void LinkFolderHost::TerminateAll() { Entry<void(__cdecl*)()>(qiv::HE_TerminateAllLinks)(); }

void LinkFolderHost::Unload()
{
    // Marked before the call, so that neither Finish nor the destructor unloads a second time.
    unloaded_ = true;
    host_.Unload();
}

void LinkFolderHost::Finish()
{
    if (unloaded_ || !Ready())
        return;
    // Links are terminated through the entry table, which has to happen while the library is still
    // initialised.
    TerminateAll();
    Unload();
}

// ---------------------------------------------------------------- texts and settings

std::wstring ResourceText(HMODULE res, UINT id)
{
    wchar_t buf[1024];
    // A null module is caught here because LoadStringW would take it to mean the test program
    // itself. Texts longer than 1023 characters come back cut.
    int n = res ? LoadStringW(res, id, buf, 1024) : 0;
    return n > 0 ? std::wstring(buf, n) : std::wstring();
}

// The value is stored with a closing backslash: C:\T becomes C:\T\.
void PointUtilitiesAt(const std::wstring& folder) { SetString(HKEY_CURRENT_USER, kUtilKey, L"UtilitiesDirectory", folder + L"\\"); }

void SetValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY k;
    // Creates the key when it is absent. A failure is not reported, so it shows only when the
    // value is read back.
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
}

void SetString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text, DWORD type)
{
    // The registry counts bytes including the terminator: "ab" is stored as (2 + 1) * 2 = 6.
    SetValue(root, key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void SetDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value)
{
    SetValue(root, key, name, REG_DWORD, &value, sizeof value);
}

bool GetValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD& type, std::vector<BYTE>& data)
{
    HKEY k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // The first query asks only for type and size, the second fetches the bytes. When the value
    // does not exist, data keeps its old content.
    bool ok = RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
        data.resize(size);
        ok = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
        data.resize(size);
    }
    RegCloseKey(k);
    return ok;
}

bool KeyExists(HKEY root, const std::wstring& key)
{
    HKEY k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

namespace {
// A string value of at most 1023 characters; false (and an empty text) when there is none.
bool QueryText(HKEY k, const wchar_t* name, std::wstring& text)
{
    wchar_t buf[1024] = {};
    // One character is held back: 2048 - 2 = 2046 bytes, or 1023 characters. The zeroed last one
    // ends the text even if the value was stored without a terminator; a longer value fails the
    // query and gives an empty text.
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    const bool ok = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS;
    text = ok ? buf : L"";
    return ok;
}
} // namespace

std::wstring GetString(HKEY root, const std::wstring& key, const wchar_t* name)
{
    HKEY k;
    // A missing key and a missing value give different marker texts, so a failed comparison shows
    // which it was. ReadStringValue returns an empty text for both.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return L"<no key>";
    std::wstring text;
    const bool ok = QueryText(k, name, text);
    RegCloseKey(k);
    return ok ? text : std::wstring(L"<no value>");
}

std::wstring ReadStringValue(const wchar_t* key, const wchar_t* name)
{
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return std::wstring();
    std::wstring text;
    QueryText(k, name, text);
    RegCloseKey(k);
    return text;
}

DWORD ReadDwordValue(const wchar_t* key, const wchar_t* name, DWORD def)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    // The default also covers a value of another type or length, for example four bytes stored as
    // REG_BINARY.
    if (!GetValue(HKEY_CURRENT_USER, key, name, type, data) || type != REG_DWORD || data.size() != sizeof(DWORD))
        return def;
    DWORD v;
    memcpy(&v, data.data(), sizeof v);
    return v;
}

std::wstring Upper(std::wstring s)
{
    // Works on the by-value copy one character at a time, so the length stays the same and the
    // caller's text is untouched.
    for (auto& c : s)
        c = static_cast<wchar_t>(towupper(c));
    return s;
}

} // namespace qivtest
