/*
 * Loads the library under test, resolves its gates in the constructor and sends each test call
 * through the stored pointers. A failed load or a missing gate leaves dll_ null, so a test checks
 * Loaded() before it calls a gate. The destructor releases handles but does not call Unload(), so
 * each accepted hand-shake needs its own. The free functions at the end read resource texts and
 * registry values for comparison with what the library shows or stores.
 */
#include "HostDriver.h"
#include "HostCallbacks.h"
#include "QivTest.h"

namespace coretest {
namespace {

LRESULT CALLBACK HostWndProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

void RegisterHostClass()
{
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

TestHost::TestHost(bool withResources)
{
    RegisterHostClass();
    owner_ = CreateWindowExW(0, L"ORLENDO$MAIN", L"test host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    brush_ = CreateSolidBrush(RGB(1, 2, 3));
    // Every entry a stub with the library's argument list and a neutral answer; tests put their
    // own functions of the same type in the entries they watch.
    qivtest::FillDefaultHostCallbacks(&callbacks_);

    std::wstring bin = qivtest::ExeDir();
    dll_ = LoadLibraryW((bin + L"\\QIVLINK3.DLL").c_str());
    if (!dll_)
        return;
    load_ = reinterpret_cast<qiv::QIVLINK_LOAD_GATE_Proc>(GetProcAddress(dll_, "QIVLINK_LOAD_GATE"));
    unload_ = reinterpret_cast<qiv::QivLink_Unload_Gate_Proc>(GetProcAddress(dll_, "QivLink_Unload_Gate"));
    initRes_ = reinterpret_cast<qiv::InitLinksRes_Proc>(GetProcAddress(dll_, "InitLinksRes"));
    entry_ = reinterpret_cast<qiv::QivLink_Entry_Gate_Proc>(GetProcAddress(dll_, "QivLink_Entry_Gate"));
    // The compatibility build has no InitLinksRes: it loads its resource library itself.
    if (!load_ || !unload_ || (!initRes_ && !qiv::kCompatBuild) || !entry_) {
        // Clearing dll_ after the release makes Loaded() false and keeps the destructor from
        // freeing the module a second time.
        FreeLibrary(dll_);
        dll_ = nullptr;
        return;
    }
    if (qiv::kCompatBuild) {
        res_ = LoadLibraryW((bin + L"\\DovOvo.Dll").c_str());   // one more reference to the library's own
    } else if (withResources) {
        res_ = LoadLibraryW((bin + L"\\LinksRes.dll").c_str());
        // Must come before the first hand-shake, which loads its texts from this module.
        initRes_(res_);
    }
}

TestHost::~TestHost()
{
    // The library goes before the resource module whose handle it was given.
    if (dll_)
        FreeLibrary(dll_);
    if (res_)
        FreeLibrary(res_);
    if (owner_ && IsWindow(owner_))
        DestroyWindow(owner_);
    if (brush_)
        DeleteObject(brush_);
}

GateResult TestHost::Handshake(GateArgs a)
{
    GateResult r;
    // A null owner, callbacks or brush is replaced by the host's own, so a test that wants a bad
    // one passes a non-null bad value. The other arguments go through unchanged, zero included.
    r.answer = load_(a.magic, a.menu[0], a.menu[1], a.menu[2], a.hostInstance, a.owner ? a.owner : owner_,
                     a.callbacks ? a.callbacks : &callbacks_, &r.linkId, &r.services, &r.entries, a.msg1, a.msg2,
                     a.brush ? a.brush : brush_, a.word);
    return r;
}

void TestHost::Unload() { unload_(); }

HMODULE TestHost::InitLinksRes(HMODULE m) { return initRes_(m); }

int TestHost::EntryGate(HINSTANCE module, const qiv::LinkInfo* info, qiv::LinkServiceTable** out, uint32_t* id)
{
    return entry_(module, info, out, id);
}

std::wstring ResourceText(HMODULE res, UINT id)
{
    wchar_t buf[1024];
    // A null module would make LoadStringW search the test program itself, hence the check first.
    int n = res ? LoadStringW(res, id, buf, 1024) : 0;
    return n > 0 ? std::wstring(buf, n) : std::wstring();
}

DWORD ReadDwordValue(const wchar_t* key, const wchar_t* name, DWORD def)
{
    DWORD v = def, size = sizeof v, type = 0;
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return def;
    // The type matters as well as the size: the REG_SZ "5" fills exactly 4 bytes with its
    // terminator, and still gives def.
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        v = def;
    RegCloseKey(k);
    return v;
}

std::wstring ReadStringValue(const wchar_t* key, const wchar_t* name)
{
    wchar_t buf[1024] = {};
    // Offers 2046 of the 2048 bytes, so the last zeroed character ends data stored without a
    // terminator. Longer data fails and gives an empty string.
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return std::wstring();
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
        buf[0] = 0;
    RegCloseKey(k);
    return buf;
}

void WriteStringValue(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value)
{
    HKEY k;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    // The byte count includes the terminator: "ab" gives (2 + 1) * 2 = 6.
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
}

} // namespace coretest
