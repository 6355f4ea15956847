#include "LinkTestKit.h"
#include "HostCallbacks.h"

namespace linktest {
namespace {

struct Entry {
    testlink::Behaviour behaviour;
    std::unique_ptr<testlink::State> state{new testlink::State()};
};
std::map<std::wstring, Entry>& Behaviours()
{
    static std::map<std::wstring, Entry> m;
    return m;
}

// The host's button entry records the buttons the library hands over; the other entries are the
// shared defaults.
std::vector<HWND> g_buttons;
DWORD WINAPI CbAddLinkButton(HWND button, DWORD, DWORD)
{
    g_buttons.push_back(button);
    return 1;
}

void FillHostCallbacks(qiv::HostCallbackTable& t)
{
    qivtest::FillDefaultHostCallbacks(&t);
    t.AddLinkButton = reinterpret_cast<qiv::HostCallbackProc>(CbAddLinkButton);
}

} // namespace

std::wstring Upper(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(towupper(c));
    return s;
}

testlink::Behaviour& BehaviourFor(const std::wstring& fileName)
{
    Entry& e = Behaviours()[Upper(fileName)];
    e.behaviour.state = e.state.get();
    return e.behaviour;
}

testlink::State& StateOf(const std::wstring& fileName)
{
    BehaviourFor(fileName);
    return *Behaviours()[Upper(fileName)].state;
}

void ResetBehaviours() { Behaviours().clear(); }

std::vector<char> ReadBytes(const std::wstring& path)
{
    std::vector<char> bytes;
    // Shared for writing too: a Wine process that a child started (the desktop) may keep the
    // child's inherited output file open after the child has ended.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    DWORD size = GetFileSize(f, nullptr), got = 0;
    if (size != INVALID_FILE_SIZE) {
        bytes.resize(size);
        if (!ReadFile(f, bytes.data(), size, &got, nullptr) || got != size)
            bytes.clear();
    }
    CloseHandle(f);
    return bytes;
}

std::vector<char> TestLinkBytes() { return ReadBytes(qivtest::ExeDir() + L"\\testlinks\\TESTLINK.G32"); }

bool WriteBytes(const std::wstring& path, const std::vector<char>& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(f);
    return ok;
}

void SetDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value)
{
    HKEY k;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

void SetString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    coretest::WriteStringValue(root, key.c_str(), name, value);
}

bool KeyExists(HKEY root, const std::wstring& key)
{
    HKEY k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

std::wstring GetString(HKEY root, const std::wstring& key, const wchar_t* name)
{
    HKEY k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return L"<no key>";
    wchar_t buf[1024] = {};
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::wstring(buf) : std::wstring(L"<no value>");
}

IniTurn::IniTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"QivLinkTests.LegacyIni"))
{
    if (mutex_)
        WaitForSingleObject(mutex_, INFINITE);
    DeleteFileW(LegacyIniPath().c_str());
}

IniTurn::~IniTurn()
{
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

const std::vector<HWND>& LinkButtons() { return g_buttons; }

LinkHost::LinkHost(const std::function<void()>& beforeLoad) : prepare_(beforeLoad)
{
    g_buttons.clear();
    ResetBehaviours();
    folder_ = qivtest::TempDir();
    if (!folder_.empty() && folder_.back() == L'\\')
        folder_.pop_back();
    SetString(HKEY_CURRENT_USER, L"Software\\QivStandins\\XQIVUTIL", L"UtilitiesDirectory", folder_ + L"\\");
    FillHostCallbacks(callbacks_);
    if (host_.Loaded()) {
        coretest::GateArgs args;
        args.callbacks = &callbacks_;
        gate_ = host_.Handshake(args);
    }
}

LinkHost::~LinkHost()
{
    if (Ready() && !unloaded_)
        Unload();
    qivtest::DeleteTree(folder_);
}

std::wstring LinkHost::AddModule(const std::wstring& name, const std::wstring& folder)
{
    std::wstring dir = folder.empty() ? folder_ : folder;
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring path = dir + L"\\" + name;
    WriteBytes(path, TestLinkBytes());
    // No items unless a test asks for them: what items do is not the loader's business here.
    BehaviourFor(name).items = 0;
    return path;
}

std::wstring LinkHost::AddFile(const std::wstring& name, const std::vector<char>& bytes)
{
    std::wstring path = folder_ + L"\\" + name;
    WriteBytes(path, bytes);
    return path;
}

uint32_t LinkHost::CreateAll(uint32_t slots, const wchar_t* printer, const wchar_t* mail, uint32_t force)
{
    return Entry<uint32_t(__cdecl*)(uint32_t, const wchar_t*, const wchar_t*, uint32_t)>(qiv::HE_CreateAllLinks)(
        slots, printer, mail, force);
}

void LinkHost::TerminateAll() { Entry<void(__cdecl*)()>(qiv::HE_TerminateAllLinks)(); }
void LinkHost::PreLoad() { Entry<void(__cdecl*)()>(qiv::HE_PreLoadLinks)(); }
uint32_t LinkHost::CreateOne(const wchar_t* file)
{
    // The compatibility build's host table has no CreateOneLink: its host creates the links once
    // (here from an empty folder, which only gives the slots) and then loads the one file.
    if (qiv::kCompatBuild) {
        if (!createdAll_) {
            const std::wstring empty = qivtest::TempDir();
            SetString(HKEY_CURRENT_USER, L"Software\\QivStandins\\XQIVUTIL", L"UtilitiesDirectory", empty + L"\\");
            CreateAll();
            SetString(HKEY_CURRENT_USER, L"Software\\QivStandins\\XQIVUTIL", L"UtilitiesDirectory", folder_ + L"\\");
            qivtest::DeleteTree(empty);
        }
        createdAll_ = true;
        const std::wstring path = folder_ + L"\\" + file;
        Entry<uint32_t(__cdecl*)(const wchar_t*)>(qiv::HE_TrueLoadLinkFile)(path.c_str());
        return 0;
    }
    return Entry<uint32_t(__cdecl*)(const wchar_t*)>(qiv::HE_CreateOneLink)(file);
}

void LinkHost::Unload()
{
    unloaded_ = true;
    host_.Unload();
}

std::string BoxTexts(const qivtest::MessageBoxCatcher& boxes)
{
    std::string all;
    for (const qivtest::Box& b : boxes.Boxes())
        all += "box: " + qivtest::WideToUtf8(b.text) + "\n";
    return all;
}

bool IsLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

} // namespace linktest

// The behaviour a copy of the test link module asks for when it starts.
extern "C" __declspec(dllexport) int __cdecl QivTestLink_Behaviour(const wchar_t* modulePath,
                                                                   testlink::Behaviour* behaviour)
{
    std::wstring path = modulePath ? modulePath : L"";
    size_t slash = path.find_last_of(L'\\');
    *behaviour = linktest::BehaviourFor(slash == std::wstring::npos ? path : path.substr(slash + 1));
    return 1;
}
