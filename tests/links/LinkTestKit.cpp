#include "LinkTestKit.h"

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

// The host's entries, each taking the arguments the library passes (the callee removes them).
typedef DWORD D;
typedef void* P;
D WINAPI CbText(const wchar_t*) { return 1; }
D WINAPI CbAddItem(P, P, D, P, D, D, P, P, const wchar_t*) { return 0; }
std::vector<HWND> g_buttons;
D WINAPI CbAddLinkButton(HWND button, D, D)
{
    g_buttons.push_back(button);
    return 1;
}
D WINAPI CbRemoveLinkButton(HWND) { return 1; }
D WINAPI CbSendSelection(HWND, P) { return 0; }
D WINAPI CbShowButtonText(HWND, const wchar_t*, D, D) { return 1; }
P WINAPI CbGetItemRefList(D)
{
    static qiv::ItemRef none[1] = {{qiv::ItemKindNone, nullptr, nullptr}};
    return none;
}
D WINAPI CbFindItemByPath(const wchar_t*, qiv::ItemRef* out)
{
    if (out)
        *out = qiv::ItemRef{qiv::ItemKindNone, nullptr, nullptr};
    return 0;
}
D WINAPI CbGetItemPath(P, P, wchar_t* b, D n)
{
    if (b && n)
        b[0] = 0;
    return 0;
}
D WINAPI CbGetItemNamePart(const wchar_t*, D, wchar_t* b, D n, D* found)
{
    if (b && n)
        b[0] = 0;
    if (found)
        *found = 0;
    return 0;
}
D WINAPI CbItemCommand(const wchar_t*, D, D, D, D) { return 0; }
D WINAPI CbNone() { return 0; }
D WINAPI CbPathQuery(const wchar_t*, D, D* found)
{
    if (found)
        *found = 0;
    return 0;
}
D WINAPI CbQueryState(D, D* word, D size)
{
    if (word && size >= 4)
        *word = 0;
    return 1;
}
D WINAPI CbOneWord(D) { return 0; }
D WINAPI CbAllowed(D) { return 1; }
D WINAPI CbGetDocumentTitle(P, wchar_t* b, D n)
{
    if (b && n)
        b[0] = 0;
    return 1;
}
D WINAPI CbGetPathState(const wchar_t*, D* exists, D* readOnly)
{
    if (exists)
        *exists = 0;
    if (readOnly)
        *readOnly = 0;
    return 1;
}
D WINAPI CbReplaceItem(const wchar_t*, P, P, D) { return 0; }
D WINAPI CbReplaceItemPage(const wchar_t*, P, P, D, D) { return 0; }
D WINAPI CbPathRecord(const wchar_t*, P) { return 0; }
D WINAPI CbRecord(P) { return 0; }
D WINAPI CbPathNotify(const wchar_t*) { return 0; }
D WINAPI CbTitleAccepted(const wchar_t*) { return 1; }
D WINAPI CbBeginButtonMove(HWND, D, D) { return 0; }
D WINAPI CbGetPageNamePart(P, P, wchar_t* b, D n)
{
    if (b && n)
        b[0] = 0;
    return 0;
}
D WINAPI CbIsHostDocument(P, P) { return 0; }
D WINAPI CbYield(D) { return 1; }
D WINAPI CbGetNewDocumentPath(wchar_t* b, D n)
{
    if (b && n)
        b[0] = 0;
    return 0;
}
D WINAPI CbExtension(D, D, D, D, D) { return 0; }

template <class F>
qiv::HostCallbackProc Cb(F f) { return reinterpret_cast<qiv::HostCallbackProc>(f); }

void FillHostCallbacks(qiv::HostCallbackTable& t)
{
    t = qiv::HostCallbackTable{};
    t.size = sizeof t;
    t.ShowStatusText = Cb(CbText);
    t.AddItem = Cb(CbAddItem);
    t.AddLinkButton = Cb(CbAddLinkButton);
    t.RemoveLinkButton = Cb(CbRemoveLinkButton);
    t.SendSelectionToButton = Cb(CbSendSelection);
    t.ShowButtonText = Cb(CbShowButtonText);
    t.GetItemRefList = Cb(CbGetItemRefList);
    t.FindItemByPath = Cb(CbFindItemByPath);
    t.GetItemPath = Cb(CbGetItemPath);
    t.GetItemNamePart = Cb(CbGetItemNamePart);
    t.ItemCommand = Cb(CbItemCommand);
    t.Reserved52 = Cb(CbNone);
    t.PathQuery = Cb(CbPathQuery);
    t.Reserved60 = Cb(CbNone);
    t.QueryState = Cb(CbQueryState);
    t.LinkItemChanged = Cb(CbOneWord);
    t.IsLinkInputAllowed = Cb(CbAllowed);
    t.GetDocumentTitle = Cb(CbGetDocumentTitle);
    t.BeforeLinkCommand = Cb(CbNone);
    t.Reserved84 = Cb(CbNone);
    t.Signal = Cb(CbNone);
    t.GetPathState = Cb(CbGetPathState);
    t.ReplaceItem = Cb(CbReplaceItem);
    t.ReplaceItemPage = Cb(CbReplaceItemPage);
    t.PathRecordQuery = Cb(CbPathRecord);
    t.RecordQuery = Cb(CbRecord);
    t.PathNotify = Cb(CbPathNotify);
    t.PathRecordQuery2 = Cb(CbPathRecord);
    t.RecordQuery2 = Cb(CbRecord);
    t.IsTitleAccepted = Cb(CbTitleAccepted);
    t.PlainCall = Cb(CbNone);
    t.BeginButtonMove = Cb(CbBeginButtonMove);
    t.GetLinksMenuSlot = Cb(CbNone);
    t.LinkLoadingNotice = Cb(CbNone);
    t.GetPageNamePart = Cb(CbGetPageNamePart);
    t.IsHostDocument = Cb(CbIsHostDocument);
    t.GetVariant = Cb(CbNone);
    t.Yield = Cb(CbYield);
    t.GetNewDocumentPath = Cb(CbGetNewDocumentPath);
    t.Extension = Cb(CbExtension);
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
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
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
