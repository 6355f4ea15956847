// Old-format import: QIVLINK3.DLL's two exports called as the host calls them, with the stand-in
// converter QIVCVT2.EXE beside the test program. The converter's exit code can be forced through
// QIVCVT2_EXIT, and QIVCVT2_ECHO makes it keep a copy of the control file and its command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QivFormat.h"
#include "QivTest.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ImportEx = int(WINAPI*)(const wchar_t*, const wchar_t*, DWORD, DWORD, DWORD);
using Import = int(WINAPI*)(const wchar_t*, const wchar_t*);

Bytes ReadBytes(const std::wstring& path) { return qivtest::ReadFileBytes(path); }
bool WriteBytes(const std::wstring& path, const Bytes& bytes) { return qivtest::WriteFileBytes(path, bytes); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// An old-format document of two pages: 16 x 2 at 200 dpi and 9 x 3 at 300 dpi.
Bytes OldDocument() {
    Bytes b = {'Q', 'a', 'R', '2'};
    Put16(b, 2);
    Put16(b, 16); Put16(b, 2); Put16(b, 200);
    for (uint8_t v : {0xF0, 0x0F, 0xAA, 0x55}) b.push_back(v);
    Put16(b, 9); Put16(b, 3); Put16(b, 300);
    for (uint8_t v : {0x80, 0x80, 0xFF, 0x80, 0x01, 0x00}) b.push_back(v);
    return b;
}

class VectorReader : public qivstore::FileReader {
  public:
    explicit VectorReader(Bytes b) : b_(std::move(b)) {}
    uint64_t Size() override { return b_.size(); }
    bool ReadAt(uint64_t offset, void* buffer, size_t bytes) override {
        if (offset > b_.size() || b_.size() - offset < bytes) return false;
        memcpy(buffer, b_.data() + offset, bytes);
        return true;
    }
  private:
    Bytes b_;
};

struct EnvVar {
    const wchar_t* name;
    EnvVar(const wchar_t* n, const std::wstring& value) : name(n) { SetEnvironmentVariableW(n, value.c_str()); }
    ~EnvVar() { SetEnvironmentVariableW(name, nullptr); }
};

struct OldFormatImport : ::testing::Test {
    std::wstring dir = qivtest::TempDir();
    HMODULE dll = nullptr;
    ImportEx importEx = nullptr;
    Import import = nullptr;

    void SetUp() override {
        dll = LoadLibraryW((qivtest::ExeDir() + L"\\QIVLINK3.DLL").c_str());
        ASSERT_NE(dll, nullptr);
        importEx = reinterpret_cast<ImportEx>(GetProcAddress(dll, "QIVLINK_IMPORTFILEFROMV2TOV3EX"));
        import = reinterpret_cast<Import>(GetProcAddress(dll, "QIVLINK_IMPORTFILEFROMV2TOV3"));
        ASSERT_NE(importEx, nullptr);
        ASSERT_NE(import, nullptr);
    }
    void TearDown() override {
        if (dll) FreeLibrary(dll);
        qivtest::DeleteTree(dir);
    }
    std::wstring Path(const wchar_t* name) const { return dir + L"\\" + name; }
};

} // namespace

TEST_F(OldFormatImport, ConverterWritesTheNativeDocumentFromTheControlFile) {
    CreateDirectoryW(Path(L"with blank").c_str(), nullptr);
    const std::wstring source = Path(L"with blank\\old document.qv2"), dest = Path(L"with blank\\new document.qiv");
    const std::wstring echo = Path(L"echo.txt");
    ASSERT_TRUE(WriteBytes(source, OldDocument()));
    {
        EnvVar e(L"QIVCVT2_ECHO", echo);
        ASSERT_EQ(import(source.c_str(), dest.c_str()), 1);
    }

    qivstore::DocumentData doc;
    VectorReader reader(ReadBytes(dest));
    ASSERT_EQ(qivstore::ReadDocument(reader, doc, true), qivstore::Status::kOk);
    ASSERT_EQ(doc.pages.size(), 2u);
    EXPECT_EQ(doc.pages[0].width, 16u);
    EXPECT_EQ(doc.pages[0].height, 2u);
    EXPECT_EQ(doc.pages[0].xDpi, 200);
    EXPECT_EQ(doc.pages[1].width, 9u);
    EXPECT_EQ(doc.pages[1].yDpi, 300);
    ASSERT_TRUE(doc.pages[0].pixels);
    EXPECT_EQ(*doc.pages[0].pixels, Bytes({0xF0, 0x0F, 0xAA, 0x55}));

    // Three lines in text mode, the last without a line end: destination as given, then the
    // short forms of the destination and the source.
    const Bytes control = ReadBytes(echo);
    std::string text(control.begin(), control.end());
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t crlf; (crlf = text.find("\r\n", at)) != std::string::npos; at = crlf + 2)
        lines.push_back(text.substr(at, crlf - at));
    lines.push_back(text.substr(at));
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(qivtest::Utf8ToWide(lines[0]), dest);
    wchar_t shortDest[MAX_PATH], shortSource[MAX_PATH];
    ASSERT_NE(GetShortPathNameW(dest.c_str(), shortDest, MAX_PATH), 0u);
    ASSERT_NE(GetShortPathNameW(source.c_str(), shortSource, MAX_PATH), 0u);
    EXPECT_EQ(_wcsicmp(qivtest::Utf8ToWide(lines[1]).c_str(), shortDest), 0);
    EXPECT_EQ(_wcsicmp(qivtest::Utf8ToWide(lines[2]).c_str(), shortSource), 0);
    EXPECT_EQ(text.find('\n', text.size() - 1), std::string::npos);

    // The command line: the converter beside the host program and the control file, each quoted;
    // the control file is gone after the call.
    const Bytes cmdBytes = ReadBytes(echo + L".cmd");
    const std::wstring cmd(reinterpret_cast<const wchar_t*>(cmdBytes.data()), cmdBytes.size() / 2);
    const std::wstring converter = L"\"" + qivtest::ExeDir() + L"\\QIVCVT2.EXE\" \"";
    ASSERT_EQ(_wcsnicmp(cmd.c_str(), converter.c_str(), converter.size()), 0) << qivtest::WideToUtf8(cmd);
    ASSERT_EQ(cmd.back(), L'"');
    const std::wstring controlPath = cmd.substr(converter.size(), cmd.size() - converter.size() - 1);
    EXPECT_FALSE(controlPath.empty());
    EXPECT_FALSE(Exists(controlPath)) << qivtest::WideToUtf8(controlPath);
}

// The exit code decides, and success needs a native document at the destination: a converter
// that exits 17, or 0 for a source with the signature, without writing one has converted nothing.
TEST_F(OldFormatImport, ExitCodeDecidesAndOnlyTheCallsOwnDestinationIsRemoved) {
    const std::wstring signed_ = Path(L"old.qv2"), unsigned_ = Path(L"plain.qv2"), unreadable = Path(L"qar.qv2");
    ASSERT_TRUE(WriteBytes(signed_, OldDocument()));
    ASSERT_TRUE(WriteBytes(unsigned_, Bytes({'X', 'Y', 'Z', '2', 0, 0})));
    ASSERT_TRUE(WriteBytes(unreadable, Bytes({'Q', 'a', 'R', '9', 0, 0})));   // the converter writes nothing
    struct Case { const wchar_t* exit; const std::wstring& source; int want; } cases[] = {
        {L"17", signed_, 1},
        {L"0", signed_, 1},      // 0 counts for a source that begins with "QaR"
        {L"0", unsigned_, 0},
        {L"5", signed_, 0},
        {L"-1", signed_, 0},
        {L"0", unreadable, 0},
        {L"17", unreadable, 0},
    };
    for (const Case& c : cases) {
        const std::string what = qivtest::WideToUtf8(c.exit) + " " + qivtest::WideToUtf8(c.source);
        EnvVar e(L"QIVCVT2_EXIT", c.exit);
        const std::wstring fresh = Path(L"fresh.qiv");
        EXPECT_EQ(importEx(c.source.c_str(), fresh.c_str(), 1, 2, 3), c.want) << what;
        EXPECT_EQ(Exists(fresh), c.want == 1) << what;
        DeleteFileW(fresh.c_str());

        // A destination that was there before the call stays, whatever the outcome; left as it
        // was, it is no native document.
        const std::wstring kept = Path(L"kept.qiv");
        ASSERT_TRUE(WriteBytes(kept, Bytes({'k'})));
        EXPECT_EQ(importEx(c.source.c_str(), kept.c_str(), 0, 0, 0), c.want) << what;
        EXPECT_TRUE(Exists(kept)) << what;
        DeleteFileW(kept.c_str());
    }
}

TEST_F(OldFormatImport, FailsBeforeTheConverterRunsForBadPaths) {
    const std::wstring source = Path(L"old.qv2"), echo = Path(L"echo.txt");
    ASSERT_TRUE(WriteBytes(source, OldDocument()));
    EnvVar e(L"QIVCVT2_ECHO", echo);
    struct Case { const char* what; std::wstring source, dest; } cases[] = {
        {"destination folder missing", source, Path(L"no such folder\\new.qiv")},
        {"source missing", Path(L"none.qv2"), Path(L"new.qiv")},
        {"quote in the destination", source, Path(L"a\" \"b.qiv")},
        {"line break in the destination", source, Path(L"a\r\nb.qiv")},
        {"empty destination", source, L""},
        {"empty source", L"", Path(L"new.qiv")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(import(c.source.c_str(), c.dest.c_str()), 0) << c.what;
        EXPECT_FALSE(Exists(echo)) << c.what << ": the converter ran";
        EXPECT_FALSE(Exists(Path(L"new.qiv"))) << c.what;
    }
    EXPECT_EQ(import(nullptr, Path(L"new.qiv").c_str()), 0);
    EXPECT_EQ(import(source.c_str(), nullptr), 0);
}

TEST_F(OldFormatImport, DamagedOldDocumentFailsAndLeavesNoDestination) {
    Bytes damaged = OldDocument();
    damaged.pop_back();
    const std::wstring source = Path(L"cut.qv2"), dest = Path(L"new.qiv");
    ASSERT_TRUE(WriteBytes(source, damaged));
    EXPECT_EQ(import(source.c_str(), dest.c_str()), 0);
    EXPECT_FALSE(Exists(dest));
}

// Run from a copy of the test program in a folder without QIVCVT2.EXE; QIVLINK3.DLL comes from
// the build's folder. Answers 0 when the import failed and left the destination as expected.
QIV_CHILD_CASE(ImportWithoutConverter) {
    wchar_t bin[MAX_PATH], source[MAX_PATH], dest[MAX_PATH], kept[MAX_PATH];
    if (!GetEnvironmentVariableW(L"QIV_TEST_BIN", bin, MAX_PATH) ||
        !GetEnvironmentVariableW(L"QIV_TEST_SOURCE", source, MAX_PATH) ||
        !GetEnvironmentVariableW(L"QIV_TEST_DEST", dest, MAX_PATH) ||
        !GetEnvironmentVariableW(L"QIV_TEST_KEPT", kept, MAX_PATH))
        return 10;
    HMODULE dll = LoadLibraryExW((std::wstring(bin) + L"\\QIVLINK3.DLL").c_str(), nullptr,
                                 LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!dll) return 11;
    auto importEx = reinterpret_cast<ImportEx>(GetProcAddress(dll, "QIVLINK_IMPORTFILEFROMV2TOV3EX"));
    if (!importEx) return 12;
    if (importEx(source, dest, 0, 0, 0) != 0) return 13;
    if (Exists(dest)) return 14;             // made by the call, removed again
    if (importEx(source, kept, 0, 0, 0) != 0) return 15;
    if (!Exists(kept)) return 16;            // there before the call: kept
    return 0;
}

TEST_F(OldFormatImport, MissingConverterFailsAndRemovesTheDestinationItMade) {
    const std::wstring copyDir = Path(L"host");
    ASSERT_TRUE(CreateDirectoryW(copyDir.c_str(), nullptr));
    wchar_t self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::wstring copy = copyDir + L"\\host_copy.exe";
    ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
    const std::wstring source = Path(L"old.qv2"), kept = Path(L"kept.qiv");
    ASSERT_TRUE(WriteBytes(source, OldDocument()));
    ASSERT_TRUE(WriteBytes(kept, Bytes({'k'})));

    EnvVar bin(L"QIV_TEST_BIN", qivtest::ExeDir()), src(L"QIV_TEST_SOURCE", source),
        dst(L"QIV_TEST_DEST", Path(L"new.qiv")), kep(L"QIV_TEST_KEPT", kept);
    std::wstring cmd = L"\"" + copy + L"\" --qiv-child=ImportWithoutConverter";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, qivtest::ExeDir().c_str(),
                               &si, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadBytes(kept), Bytes({'k'}));
}
