// Default printer and palette helpers. The test prefix has no printer: the spooler's failure
// paths are driven for real, and the default-printer name is read the way each platform keeps it.
#include <windows.h>
#include <winspool.h>
#include <gtest/gtest.h>
#include <memory>
#include "QivTest.h"
#include "Gen2Util.h"
#include "PrinterHelpers.h"

using namespace gen2;

namespace {

// Runs the probe program as the given Windows version ("" for the current one) and answers
// what it printed.
std::string RunProbe(const std::string& version, const std::string& args) {
    std::wstring exe = qivtest::ExeDir() + L"\\gen2_printer_probe.exe";
    std::wstring key = L"Software\\Wine\\AppDefaults\\gen2_printer_probe.exe";
    if (!version.empty()) {
        HKEY k;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) return "";
        std::wstring v = qivtest::Utf8ToWide(version);
        RegSetValueExW(k, L"Version", 0, REG_SZ, (const BYTE*)v.c_str(), DWORD((v.size() + 1) * 2));
        RegCloseKey(k);
    }
    std::wstring out = qivtest::TempDir() + L"\\probe.txt";
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = h;
    si.hStdError = h;
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = L"\"" + exe + L"\" " + qivtest::Utf8ToWide(args);
    std::string text;
    if (CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(h);
    std::vector<BYTE> b = ReadBytes(out);
    text.assign(b.begin(), b.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!version.empty()) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    qivtest::DeleteTree(out.substr(0, out.rfind(L'\\')));
    return text;
}

std::wstring ReadProfileDevice() {
    wchar_t buf[300] = {0};
    GetProfileStringW(L"windows", L"device", L"", buf, 300);
    return buf;
}

// A packed bitmap header with its colour table (entry i = red i, green 2i, blue 3i).
std::vector<BYTE> Header(DWORD size, WORD bits, DWORD clrUsed, UINT tableEntries, bool core = false) {
    std::vector<BYTE> b((size < 40 ? 40 : size) + tableEntries * 4, 0);
    if (core) {
        BITMAPCOREHEADER h = {};
        h.bcSize = 12; h.bcWidth = 2; h.bcHeight = 2; h.bcPlanes = 1; h.bcBitCount = bits;
        memcpy(b.data(), &h, sizeof h);
        for (UINT i = 0; i < tableEntries; ++i) {
            b[12 + 3 * i] = BYTE(3 * i); b[12 + 3 * i + 1] = BYTE(2 * i); b[12 + 3 * i + 2] = BYTE(i);
        }
        return b;
    }
    BITMAPINFOHEADER h = {};
    h.biSize = size; h.biWidth = 2; h.biHeight = 2; h.biPlanes = 1; h.biBitCount = bits; h.biClrUsed = clrUsed;
    memcpy(b.data(), &h, sizeof h);
    for (UINT i = 0; i < tableEntries; ++i) {
        b[size + 4 * i] = BYTE(3 * i); b[size + 4 * i + 1] = BYTE(2 * i); b[size + 4 * i + 2] = BYTE(i);
        b[size + 4 * i + 3] = 0xEE;
    }
    return b;
}

} // namespace

TEST(Palette, ColourCountAndTablePlaceFollowTheHeader) {
    struct Case { const char* what; std::vector<BYTE> bytes; int count; };
    const Case cases[] = {
        {"core header 4 bits", Header(12, 4, 0, 16, true), 16},
        {"40 bytes, 4 bits, colours used 0", Header(40, 4, 0, 16), 16},
        {"40 bytes, 4 bits, colours used 5", Header(40, 4, 5, 16), 5},
        {"40 bytes, 1 bit, colours used 300 clamped", Header(40, 1, 300, 2), 2},
        {"40 bytes, 8 bits, colours used 100000 clamped", Header(40, 8, 100000, 256), 256},
        {"124-byte header: table after it", Header(124, 2, 0, 4), 4},
        {"108-byte header, 8 bits", Header(108, 8, 3, 3), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int count = -1;
        std::unique_ptr<CPalette> pal(CreatePaletteFromDibHeader((const BITMAPINFOHEADER*)c.bytes.data(), &count));
        ASSERT_TRUE(pal);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(pal->GetEntryCount(), c.count);
        std::vector<PALETTEENTRY> e(size_t(c.count));
        ASSERT_EQ(pal->GetPaletteEntries(0, UINT(c.count), e.data()), UINT(c.count));
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(e[i].peRed, BYTE(i)) << i;
            EXPECT_EQ(e[i].peGreen, BYTE(2 * i)) << i;
            EXPECT_EQ(e[i].peBlue, BYTE(3 * i)) << i;
            EXPECT_EQ(e[i].peFlags, 0) << i;
        }
    }
}

TEST(Palette, DeepOrShortHeadersGiveNoPalette) {
    struct Case { const char* what; std::vector<BYTE> bytes; };
    const Case cases[] = {
        {"24 bits", Header(40, 24, 0, 0)},
        {"16 bits core", Header(12, 16, 0, 0, true)},
        {"header size 20", Header(20, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> bytes = c.bytes;
        bytes.resize(64, 0);
        if (bytes[0] == 20) bytes[14] = 4;  // a bit count where a 40-byte header would have it
        int count = -1;
        EXPECT_EQ(CreatePaletteFromDibHeader((const BITMAPINFOHEADER*)bytes.data(), &count), nullptr);
        EXPECT_EQ(count, 0);
    }
    int count = -1;
    EXPECT_EQ(CreatePaletteFromDibHeader(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(Printers, HandlesOfTheCallerStayOpenWhenTheSpoolerRefuses) {
    EXPECT_EQ(GetPrinterJobCount(nullptr), -1);
    EXPECT_EQ(PausePrinter(nullptr, TRUE), 0);
    HANDLE server = nullptr;
    if (!OpenPrinterW(nullptr, &server, nullptr) || !server) GTEST_SKIP() << "the spooler gives no server handle here";
    int jobs = GetPrinterJobCount(server);
    int paused = PausePrinter(server, TRUE);
    int resumed = PausePrinter(server, FALSE);
    EXPECT_EQ(jobs, -1);
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(resumed, 0);
    // Still the caller's handle: closing it succeeds exactly once.
    EXPECT_TRUE(ClosePrinter(server));
}

TEST(Printers, SetDefaultPrinterRefusesUnknownAndMissingNames) {
    EXPECT_EQ(SetDefaultPrinter(nullptr), 0);
    EXPECT_EQ(SetDefaultPrinter(L""), 0);
    EXPECT_EQ(SetDefaultPrinter(L"No Such Printer QIV"), 0);
    EXPECT_EQ(RunProbe("nt40", "set \"No Such Printer QIV\""), "0");
    EXPECT_EQ(RunProbe("win98", "set \"No Such Printer QIV\""), "0");
}

// A printer of the Wine PostScript driver on the port "FILE:", added for one test and removed
// again. False where the spooler refuses.
const wchar_t kTestPrinter[] = L"Qiv Test Printer";

bool AddTestPrinter() {
    wchar_t dir[MAX_PATH] = {0};
    DWORD n = 0;
    if (GetPrinterDriverDirectoryW(nullptr, nullptr, 1, (BYTE*)dir, sizeof dir, &n))
        WriteText(std::wstring(dir) + L"\\qivtest.ppd", "*PPD-Adobe: \"4.3\"\n");
    WriteText(L"qivtest.ppd", "*PPD-Adobe: \"4.3\"\n");
    DRIVER_INFO_3W di = {};
    di.cVersion = 3;
    di.pName = (LPWSTR)L"Wine PostScript Driver";
    di.pDriverPath = (LPWSTR)L"wineps.drv";
    di.pDataFile = (LPWSTR)L"qivtest.ppd";
    di.pConfigFile = (LPWSTR)L"wineps.drv";
    di.pDefaultDataType = (LPWSTR)L"RAW";
    AddPrinterDriverW(nullptr, 3, (BYTE*)&di);
    PRINTER_INFO_2W pi = {};
    pi.pPrinterName = (LPWSTR)kTestPrinter;
    pi.pPortName = (LPWSTR)L"FILE:";
    pi.pDriverName = (LPWSTR)L"Wine PostScript Driver";
    pi.pPrintProcessor = (LPWSTR)L"WinPrint";
    pi.pDatatype = (LPWSTR)L"RAW";
    pi.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    HANDLE h = AddPrinterW(nullptr, 2, (BYTE*)&pi);
    if (!h) return false;
    ClosePrinter(h);
    return true;
}

void RemoveTestPrinter() {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (OpenPrinterW((LPWSTR)kTestPrinter, &h, &all) && h) {
        DeletePrinter(h);
        ClosePrinter(h);
    }
}

std::string Narrow(const wchar_t* s) { return qivtest::WideToUtf8(s); }

// The default printer lives in shared state of the prefix (the profile's "windows" "device" key,
// "name,driver,port"), so every case that reads or writes it, and the test printer, run in this
// one test, in order. Windows NT 4 reads the key itself; later Windows asks the spooler, which
// keeps the same key; Windows 9x lists the printer marked as the default.
TEST(Printers, DefaultPrinterOnEachPlatformWithAndWithoutAPrinter) {
    RemoveTestPrinter();  // left over from an earlier run
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed > 0) GTEST_SKIP() << "this prefix has printers of its own";
    std::wstring old = ReadProfileDevice();

    // No printer and no default.
    wchar_t buf[64] = L"unchanged";
    DWORD size = 64;
    WriteProfileStringW(L"windows", L"device", nullptr);
    EXPECT_EQ(GetDefaultPrinterName(buf, &size), 0);
    EXPECT_EQ(RunProbe("nt40", "get 300"), "0 300 ");  // a failure, not an empty name
    EXPECT_EQ(RunProbe("win98", "get 64").substr(0, 2), "0 ");
    EXPECT_EQ(GetDefaultPrinterName(nullptr, nullptr), 0);

    // A default named in the profile: the name is the text before the first comma.
    ASSERT_TRUE(WriteProfileStringW(L"windows", L"device", L"Office Jet,winspool,LPT1:"));
    EXPECT_EQ(RunProbe("nt40", "get 300"), "1 11 Office Jet");
    EXPECT_EQ(RunProbe("nt40", "get 4"), "0 11 ");
    EXPECT_EQ(RunProbe("nt40", "get 10"), "0 11 ");
    EXPECT_EQ(RunProbe("nt40", "get 11"), "1 11 Office Jet");
    size = 4;
    EXPECT_EQ(GetDefaultPrinterName(buf, &size), 0);
    EXPECT_EQ(size, 11u);
    size = 64;
    EXPECT_EQ(GetDefaultPrinterName(buf, &size), 1);
    EXPECT_EQ(size, 11u);
    EXPECT_STREQ(buf, L"Office Jet");

    // A real printer made the default on each platform, then its jobs and pausing.
    if (AddTestPrinter()) {
        std::string name = Narrow(kTestPrinter);
        WriteProfileStringW(L"windows", L"device", nullptr);
        EXPECT_EQ(RunProbe("nt40", "set \"" + name + "\""), "1");
        EXPECT_EQ(ReadProfileDevice(), std::wstring(kTestPrinter) + L",Wine PostScript Driver,FILE:");
        EXPECT_EQ(RunProbe("win98", "set \"" + name + "\""), "1");  // the default attribute written back
        WriteProfileStringW(L"windows", L"device", nullptr);
        EXPECT_EQ(SetDefaultPrinter(kTestPrinter), 1);
        size = 64;
        EXPECT_EQ(GetDefaultPrinterName(buf, &size), 1);
        EXPECT_STREQ(buf, kTestPrinter);
        size = 4;
        EXPECT_EQ(GetDefaultPrinterName(buf, &size), 0);
        EXPECT_EQ(size, 17u);

        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW((LPWSTR)kTestPrinter, &h, nullptr));
        EXPECT_EQ(GetPrinterJobCount(h), 0);
        int paused = PausePrinter(h, TRUE);
        int resumed = PausePrinter(h, FALSE);
        EXPECT_EQ(paused, resumed);  // both work or, where the spooler has no such commands, neither
        EXPECT_EQ(GetPrinterJobCount(h), 0);  // the handle is still open after either answer
        EXPECT_TRUE(ClosePrinter(h));
        RemoveTestPrinter();
    } else {
        ADD_FAILURE() << "the spooler refused the test printer";
    }
    WriteProfileStringW(L"windows", L"device", old.empty() ? nullptr : old.c_str());
}
