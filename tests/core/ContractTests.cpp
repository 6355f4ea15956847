// What the built QIVLINK3.DLL shows the world in its own file: the export table that hosts and
// the 16-bit companion bind by ordinal, and the libraries the loader must find for it.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include "ExportOrdinals.h"
#include "PeFile.h"
#include "QivTest.h"

using namespace qivtest;

namespace {

std::wstring DllPath() { return ExeDir() + L"\\QIVLINK3.DLL"; }

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

} // namespace

TEST(DllContract, EveryExportStandsAtItsOrdinal)
{
    PeTables t = ReadPeTables(DllPath());
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.exportName, "QIVLINK3.DLL");

    std::set<uint32_t> expected;
    for (const auto& e : coretest::kExportOrdinals) {
        SCOPED_TRACE(e.name);
        expected.insert(e.ordinal);
        auto it = t.exports.find(e.ordinal);
        ASSERT_NE(it, t.exports.end()) << "ordinal " << e.ordinal << " is empty";
        // Exactly one name, undecorated, leads to the ordinal.
        ASSERT_EQ(it->second.names.size(), 1u) << "ordinal " << e.ordinal;
        EXPECT_EQ(it->second.names[0], e.name) << "ordinal " << e.ordinal;
        EXPECT_EQ(it->second.data, e.data) << "ordinal " << e.ordinal;
    }
    // Nothing else: in particular 18 to 22 stay free, and no name leads elsewhere.
    for (const auto& [ordinal, e] : t.exports)
        EXPECT_TRUE(expected.count(ordinal)) << "unexpected export at " << ordinal
                                             << (e.names.empty() ? std::string() : " " + e.names[0]);
    for (uint32_t free = 18; free <= 22; ++free)
        EXPECT_EQ(t.exports.count(free), 0u) << free;

    // A host that binds by number reaches the same entry as one that binds by name.
    HMODULE dll = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(dll, nullptr);
    for (const auto& e : coretest::kExportOrdinals) {
        SCOPED_TRACE(e.name);
        FARPROC byName = GetProcAddress(dll, e.name);
        FARPROC byNumber = GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal));
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(byName, byNumber);
        EXPECT_EQ(reinterpret_cast<BYTE*>(byName) - reinterpret_cast<BYTE*>(dll), (ptrdiff_t)t.exports[e.ordinal].rva);
    }
    FreeLibrary(dll);
}

TEST(DllContract, ThunkDataBlocksAreSeparateDataRoom)
{
    HMODULE dll = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(dll, nullptr);
    auto* to16 = reinterpret_cast<const BYTE*>(GetProcAddress(dll, "thk32_ThunkData32"));
    auto* from16 = reinterpret_cast<const BYTE*>(GetProcAddress(dll, "thk16_ThunkData32"));
    ASSERT_NE(to16, nullptr);
    ASSERT_NE(from16, nullptr);
    EXPECT_NE(to16, from16);
    MEMORY_BASIC_INFORMATION info = {};
    ASSERT_TRUE(VirtualQuery(to16, &info, sizeof info));
    EXPECT_TRUE(info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY)) << std::hex << info.Protect;
    FreeLibrary(dll);
}

// The library lies in the host program's folder, and for any library it imports that is not one
// of the system's known DLLs the loader looks in that folder first. Allowed: the maker's own
// libraries, which live there on purpose, and known DLLs.
TEST(DllContract, ImportsOnlyKnownSystemLibrariesAndTheMakersOwn)
{
    PeTables t = ReadPeTables(DllPath());
    ASSERT_TRUE(t.ok) << t.error;
    const std::set<std::string> allowed = {
        "xqivutil.dll", "revudivu.dll", "darudir.dll",                                   // the maker's
        "kernel32.dll", "user32.dll",  "gdi32.dll",  "advapi32.dll", "shell32.dll",      // known DLLs
        "ole32.dll",    "oleaut32.dll", "shlwapi.dll", "comdlg32.dll", "msvcrt.dll",
        "rpcrt4.dll",   "imm32.dll",   "ws2_32.dll", "setupapi.dll", "psapi.dll",  "wldap32.dll",
    };
    ASSERT_FALSE(t.imports.empty());
    bool kernel = false;
    for (const std::string& name : t.imports) {
        EXPECT_TRUE(allowed.count(Lower(name))) << name << " could be taken from the host's folder";
        kernel = kernel || Lower(name) == "kernel32.dll";
    }
    EXPECT_TRUE(kernel) << "the import directory was not read";
    for (const std::string& name : t.delayImports)
        EXPECT_TRUE(allowed.count(Lower(name))) << name << " (delay-loaded) could be taken from the host's folder";
}
