/*
 * Gives each copy of the test link module a scripted behaviour and drives a host through loading
 * it. Tests fill an entry in a map keyed by upper-case file name. The exported
 * QivTestLink_Behaviour finds that entry by the name part of the module's path and copies it out,
 * while the state pointer in the copy still leads to the map's State, where tests read ids back.
 * Making a LinkHost clears the map, so behaviours are chosen after the host is made and before the
 * link is loaded.
 */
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

// The host's button entry records the buttons the library hands over; the other entries are the
// shared defaults.
std::vector<HWND> g_buttons;
DWORD WINAPI CbAddLinkButton(HWND button, DWORD, DWORD)
{
    g_buttons.push_back(button);
    return 1;
}

} // namespace

// The state pointer is set on every call, so it holds even after a test assigned a whole new
// Behaviour. The reference survives the adding of other names, since map nodes do not move, but
// not ResetBehaviours().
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
    const std::vector<uint8_t> bytes = qivtest::ReadFileBytes(path);
    return std::vector<char>(bytes.begin(), bytes.end());
}

std::vector<char> TestLinkBytes() { return ReadBytes(qivtest::ExeDir() + L"\\testlinks\\TESTLINK.G32"); }

bool WriteBytes(const std::wstring& path, const std::vector<char>& bytes) { return qivtest::WriteFileBytes(path, bytes); }

const std::vector<HWND>& LinkButtons() { return g_buttons; }

// The base class gets beforeLoad first, so a behaviour chosen there is wiped by this body. The
// button entry is filled in before Handshake(), ahead of the first link.
LinkHost::LinkHost(const std::function<void()>& beforeLoad) : LinkFolderHost(beforeLoad)
{
    g_buttons.clear();
    ResetBehaviours();
    Callbacks()->AddLinkButton = reinterpret_cast<qiv::HostCallbackProc>(CbAddLinkButton);
    Handshake();
}

// Adding the same name again, even in another folder, sets its items back to 0, because behaviours
// go by file name alone.
std::wstring LinkHost::AddModule(const std::wstring& name, const std::wstring& folder)
{
    std::wstring dir = folder.empty() ? Folder() : folder;
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring path = dir + L"\\" + name;
    WriteBytes(path, TestLinkBytes());
    // No items unless a test asks for them: what items do is not the loader's business here.
    BehaviourFor(name).items = 0;
    return path;
}

std::wstring LinkHost::AddFile(const std::wstring& name, const std::vector<char>& bytes)
{
    std::wstring path = Folder() + L"\\" + name;
    WriteBytes(path, bytes);
    return path;
}

void LinkHost::PreLoad() { Entry<void(__cdecl*)()>(qiv::HE_PreLoadLinks)(); }
// The compatibility branch returns 0 whatever the load did, so there Start() depends on its checks
// of the ids.
uint32_t LinkHost::CreateOne(const wchar_t* file)
{
    // The compatibility build's host table has no CreateOneLink: its host creates the links once
    // (here from an empty folder, which only gives the slots) and then loads the one file.
    if (qiv::kCompatBuild) {
        if (!createdAll_) {
            const std::wstring empty = qivtest::TempDir();
            qivtest::PointUtilitiesAt(empty);
            CreateAll();
            qivtest::PointUtilitiesAt(Folder());
            qivtest::DeleteTree(empty);
        }
        createdAll_ = true;
        const std::wstring path = Folder() + L"\\" + file;
        Entry<uint32_t(__cdecl*)(const wchar_t*)>(qiv::HE_TrueLoadLinkFile)(path.c_str());
        return 0;
    }
    return Entry<uint32_t(__cdecl*)(const wchar_t*)>(qiv::HE_CreateOneLink)(file);
}

void OneItemTest::SetUp()
{
    Start();
    if (!HasFatalFailure())
        dir = qivtest::TempDir();
}

void OneItemTest::Start()
{
    linkId = itemId = 0;
    host = std::make_unique<LinkHost>([this] { BeforeLoad(); });
    ASSERT_TRUE(host->Ready());
    host->AddModule(file_);
    BehaviourFor(file_).items = 1;
    // HasFatalFailure() stays true once set, so the earlier state is kept and only a failure new
    // in BeforeCreate() stops the start.
    const bool failedBefore = HasFatalFailure();
    BeforeCreate();
    if (!failedBefore && HasFatalFailure())
        return;
    ASSERT_EQ(host->CreateOne(file_), 0u);
    linkId = StateOf(file_).linkId;
    itemId = StateOf(file_).itemIds[0];
    ASSERT_NE(linkId, 0u);
    ASSERT_NE(itemId, 0u);
}

// Also runs after a failed SetUp(), when dir may still be empty. Contexts are left while the host
// still exists.
void OneItemTest::TearDown()
{
    while (!contexts.empty())
        Leave();
    BeforeUnload();
    host.reset();
    if (!dir.empty())
        qivtest::DeleteTree(dir);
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
