// What the file-item and viewer tests share: a host that passed the hand-shake with a copy of the
// test link (one item) and an item of its own, the stand-in converter server, the extension lists
// below the machine's maker key and the viewer stand-in copied into a folder that the settings
// name ("Inso" under "Tessarine\Directories").
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <memory>
#include <string>
#include <vector>
#include "ConverterServer.h"
#include "HostKit.h"
#include "LinkTestKit.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/KernelApi.h"

namespace fitest {

using namespace qiv;

// Builds the surroundings for each file-item test and offers helpers to steer and observe them.
// SetUp starts the host through the base class, then puts the viewer in its own folder and writes
// the settings that lead to it. A test next picks its context, either with MakeHostItem for
// exports that use the host's item or with EnterLink for link services. Switches for the viewer go
// through the registry, and its log is read back from the loaded DLL.
typedef uint32_t(QIV_CDECL* EnterFn)(uint32_t);
typedef void(QIV_CDECL* LeaveFn)(uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* CreateFn)(uint32_t);
typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);

inline const wchar_t kLink[] = L"FILEITEM.G32";
inline const wchar_t kMakerKey[] = L"Software\\Corvanta\\Tessarine";

class Fixture : public linktest::OneItemTest {
protected:
    formatstest::ComScope com;
    // Declared after com, so it is constructed later and the class is unregistered before com is
    // destroyed.
    formatstest::ServerRegistration registration{true};
    // Stays 0 until MakeHostItem; a test that skips that call sees how exports behave without an
    // item.
    uint32_t hostItem = 0;
    qivtest::ItemContext context;
    // Also the path by which the loaded DLL is found, so a test that moves the viewer must update
    // it.
    std::wstring viewerDir;

    Fixture() : OneItemTest(kLink) {}
    void SetUp() override
    {
        OneItemTest::SetUp();
        // A failed ASSERT in the base only returns from the base's SetUp, so the failure has to be
        // checked here.
        if (HasFatalFailure())
            return;
        // Path adds its own backslash, so a trailing one is dropped first.
        if (!dir.empty() && dir.back() == L'\\')
            dir.pop_back();
        viewerDir = dir + L"\\viewer";
        CreateDirectoryW(viewerDir.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\sccvw.dll").c_str(), (viewerDir + L"\\sccvw.dll").c_str(),
                              FALSE));
        Setting(L"Directories", L"Inso", viewerDir);
        // One value can hold several extensions parted by semicolons. The last entry is the text
        // after the last dot of a path such as "a.d\file", whose name has no extension.
        SetList(L"SupportedTextExts", {L".txt;.lst", L".dat", L".htm", L".d\\file"});
        SetList(L"AsciiExts", {L".TXT"});
        SetList(L"SupportedImageExts", {L".tif;.bmp"});
    }
    void BeforeUnload() override { LeaveLink(); }

    template <class F>
    F Export(const char* name) { return reinterpret_cast<F>(GetProcAddress(host->Host().Dll(), name)); }
    template <class F>
    F Export(int ordinal)
    {
        // The ordinal travels in the low word of the name pointer, so it must fit in 16 bits.
        return reinterpret_cast<F>(GetProcAddress(host->Host().Dll(), MAKEINTRESOURCEA(ordinal)));
    }

    void Setting(const wchar_t* key, const wchar_t* name, const std::wstring& value)
    {
        linktest::SetString(HKEY_LOCAL_MACHINE, std::wstring(kMakerKey) + L"\\" + key, name, value);
    }
    void SetList(const wchar_t* key, const std::vector<std::wstring>& values)
    {
        // Values are named v0, v1 and so on. A later, shorter list overwrites from v0 and leaves
        // the higher ones in place.
        for (size_t i = 0; i < values.size(); ++i)
            Setting(key, (L"v" + std::to_wstring(i)).c_str(), values[i]);
    }
    void Switch(const wchar_t* name, DWORD value)
    {
        linktest::SetDword(HKEY_CURRENT_USER, L"Software\\QivStandins\\SCCVW", name, value);
    }
    void SwitchText(const wchar_t* name, const std::wstring& value)
    {
        linktest::SetString(HKEY_CURRENT_USER, L"Software\\QivStandins\\SCCVW", name, value);
    }

    // An item of the host's own link, for the exports that enter the host's item context.
    void MakeHostItem()
    {
        hostItem = qivtest::CreateHostItem(host->Services(), host->HostLinkId());
        ASSERT_NE(hostItem, 0u);
    }
    void EnterLink() { context.Enter(host->Entries(), linkId, itemId); }
    void LeaveLink() { context.Leave(); }

    std::wstring Path(const std::wstring& name) const { return dir + L"\\" + name; }
    std::wstring WriteFile(const std::wstring& name, const std::string& bytes)
    {
        const std::wstring p = Path(name);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(storetest::WriteFileBytes(p, std::vector<uint8_t>(bytes.begin(), bytes.end())));
        return p;
    }
    std::string ReadFile(const std::wstring& path)
    {
        const std::vector<uint8_t> b = storetest::ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    }
    std::wstring WriteDoc(const std::wstring& name, std::vector<storetest::PageSpec> pages)
    {
        const std::wstring p = Path(name);
        EXPECT_TRUE(storetest::WriteDocument(p, pages));
        return p;
    }
    // A text of `lines` numbered lines.
    static std::string Lines(int lines)
    {
        std::string s;
        for (int i = 0; i < lines; ++i)
            s += "Line " + std::to_string(i) + " of the text\r\n";
        return s;
    }

    // What the viewer stand-in received, one line each; empty while it is not loaded.
    std::vector<std::wstring> ViewerLog()
    {
        std::vector<std::wstring> out;
        // GetModuleHandleW adds no reference, so reading the log does not keep the viewer loaded.
        HMODULE m = GetModuleHandleW((viewerDir + L"\\sccvw.dll").c_str());
        if (!m)
            return out;
        auto log = reinterpret_cast<const wchar_t*(__cdecl*)()>(GetProcAddress(m, "SccStandin_Log"));
        std::wstring line;
        // A line is stored only at its newline: "a\nb" yields just "a".
        for (const wchar_t* p = log(); *p; ++p)
            if (*p == L'\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += *p;
            }
        return out;
    }
    std::vector<std::wstring> ViewerLines(const std::wstring& prefix)
    {
        std::vector<std::wstring> out;
        for (const std::wstring& l : ViewerLog())
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    void ClearViewerLog()
    {
        // Does nothing while the viewer is not loaded, so it can be called before the first file
        // is classified.
        if (HMODULE m = GetModuleHandleW((viewerDir + L"\\sccvw.dll").c_str()))
            reinterpret_cast<void(__cdecl*)()>(GetProcAddress(m, "SccStandin_ClearLog"))();
    }
    // The full path is compared, so a copy loaded from another folder does not count.
    bool ViewerLoaded() { return GetModuleHandleW((viewerDir + L"\\sccvw.dll").c_str()) != nullptr; }
};

} // namespace fitest
