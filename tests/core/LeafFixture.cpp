/*
 * Plays the host for the leaf tests and prepares the folders they work in. The recording callbacks
 * write to one shared record and take their answers from it; tests reach it through Host(), and
 * filling a callback table resets it. The folders are redirected through registry values, so they
 * must be set up before the library looks them up. The file helpers report failure through their
 * result or not at all, and never fail a test themselves.
 */
#include "LeafFixture.h"
#include "QivTest.h"
#include <shlobj.h>

namespace leaftest {
namespace {

HostRecord g_host;

void WINAPI RecordStatus(const wchar_t* text)
{
    g_host.statusText = text ? text : L"<null>";
    ++g_host.statusCalls;
}
void WINAPI RecordSignal() { ++g_host.signals; }
int WINAPI AnswerVariant() { return g_host.variant; }
// Taken by value, so that the first four words of an extension call land in w and the fifth in the
// separate parameter: 11, 22, 33, 44, 55 gives w = 11 to 44 and word = 55.
struct Record16 {
    uint32_t w[4];
};
void WINAPI RecordExtension(Record16 r, uint32_t word)
{
    ++g_host.extensionCalls;
    for (int i = 0; i < 4; ++i)
        g_host.extension[i] = r.w[i];
    g_host.extension[4] = word;
}
uint32_t WINAPI AnswerYield(uint32_t)
{
    ++g_host.yields;
    return g_host.yieldAnswer;
}

// Drops the signature for storage in the table; whoever calls the entry must cast it back to the
// same one.
template <class F>
qiv::HostCallbackProc P(F f) { return reinterpret_cast<qiv::HostCallbackProc>(f); }

} // namespace

HostRecord& Host() { return g_host; }

void FillRecordingCallbacks(qiv::HostCallbackTable* t)
{
    // Answers such as variant must be set after this call, since it puts them back to their
    // defaults. The stubs come next and the recording entries last, or the stubs would overwrite
    // them.
    g_host = HostRecord();
    qivtest::FillDefaultHostCallbacks(t);
    t->ShowStatusText = P(RecordStatus);
    t->Signal = P(RecordSignal);
    t->GetVariant = P(AnswerVariant);
    t->Extension = P(RecordExtension);
    t->Yield = P(AnswerYield);
}

Scratch MakeScratchFolders()
{
    Scratch s;
    s.root = qivtest::TempDir();
    std::wstring appData = s.root + L"\\AppData";
    CreateDirectoryW(appData.c_str(), nullptr);
    SetString(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
              L"AppData", appData, REG_EXPAND_SZ);
    s.iniFile = s.root + L"\\TESSARIN.INI";
    SetString(HKEY_CURRENT_USER, L"Software\\QivStandins\\XQIVUTIL", L"IniFileName", s.iniFile);
    s.tempFolder = appData + L"\\Corvanta\\Tessarine\\11\\Temp";
    return s;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A missing folder and one without matches both give an empty list. Names come without their
// folder, and subfolders are left out.
std::vector<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

std::wstring LongPath(const std::wstring& path)
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetLongPathNameW(path.c_str(), buf, MAX_PATH * 2);
    // When the buffer is too small the call answers the size it needs, so a result outside the
    // buffer counts as failure and the path is returned unchanged.
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(buf, n) : path;
}

void WriteFileBytes(const std::wstring& path, const void* data, size_t size)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD w = 0;
    WriteFile(h, data, static_cast<DWORD>(size), &w, nullptr);
    CloseHandle(h);
}

std::wstring ReadFileWide(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return L"<missing>";
    // Reads at most 70000 characters; anything longer is cut, and an odd last byte is dropped.
    std::vector<wchar_t> buf(70000);
    DWORD r = 0;
    ReadFile(h, buf.data(), static_cast<DWORD>(buf.size() * sizeof(wchar_t)), &r, nullptr);
    CloseHandle(h);
    return std::wstring(buf.data(), r / sizeof(wchar_t));
}

std::wstring MessageText(UINT id)
{
    // Loaded on first use and kept until the process ends, as data only, so none of its code runs.
    static HMODULE res = LoadLibraryExW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE);
    return qivtest::ResourceText(res, id);
}

} // namespace leaftest
