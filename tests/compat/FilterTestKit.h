// What the export and import tests of the filter plug-ins share: copies of the plug-in stand-in
// QIVFILT.flt with their side files (".cfg") and logs (".log"), and the one item of a test link
// module whose context a case enters to call the link services as the link would.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include "LinkTestKit.h"
#include "HostKit.h"
#include "QivTest.h"

namespace filtertest {

typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);

inline bool WriteText(const std::wstring& path, const std::string& text)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f)
        return false;
    fputs(text.c_str(), f);
    fclose(f);
    return true;
}

// The lines of a text file without their line ends; none when it cannot be read.
inline std::vector<std::string> Lines(const std::wstring& path)
{
    std::vector<std::string> out;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return out;
    char line[2048];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        out.push_back(line);
    }
    fclose(f);
    return out;
}

// A copy of `from` (beside the test program) at folder\name, unless one is there; its path.
inline std::wstring CopyPlugin(const std::wstring& folder, const std::wstring& name,
                               const wchar_t* from = L"QIVFILT.flt")
{
    const std::wstring path = folder + L"\\" + name;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        EXPECT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\" + from).c_str(), path.c_str(), FALSE));
    }
    return path;
}

// The side file of a plug-in copy, read on each of its calls.
inline bool WriteSideFile(const std::wstring& plugin, const std::string& text)
{
    return WriteText(plugin + L".cfg", text);
}

// The log of a plug-in copy: one line a call it received or call-back it made.
inline std::vector<std::string> PluginLog(const std::wstring& plugin) { return Lines(plugin + L".log"); }

// The lines of the log that contain `piece`.
inline std::vector<std::string> PluginLogWith(const std::wstring& plugin, const std::string& piece)
{
    std::vector<std::string> out;
    for (const std::string& l : PluginLog(plugin))
        if (l.find(piece) != std::string::npos)
            out.push_back(l);
    return out;
}

// A case with the one item of a test link module on a host of its own.
class LinkItemCase : public ::testing::Test {
public:
    std::unique_ptr<linktest::LinkHost> host;
    uint32_t linkId = 0, itemId = 0;
    std::deque<qivtest::ItemContext> contexts;   // nested, the innermost last

    // Adds `link` to the host and creates its one item.
    void CreateItem(const wchar_t* link)
    {
        host->AddModule(link);
        linktest::BehaviourFor(link).items = 1;
        ASSERT_EQ(host->CreateOne(link), 0u);
        linkId = linktest::StateOf(link).linkId;
        itemId = linktest::StateOf(link).itemIds[0];
    }
    void Enter()
    {
        contexts.emplace_back().Enter(host->Entries(), linkId, itemId);
    }
    void Leave()
    {
        contexts.back().Leave();
        contexts.pop_back();
    }
    void LeaveAll()
    {
        while (!contexts.empty())
            Leave();
    }
    template <class F>
    F S(int n) { return host->Service<F>(n); }
    uint32_t LastError() { return S<LastErrorFn>(qiv::LS_GetLastLinkError)(itemId, nullptr, 0, 1); }
};

} // namespace filtertest
