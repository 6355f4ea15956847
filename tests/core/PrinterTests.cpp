// Link service 101 switches a printer's spool data type. The test adds a printer of the Wine
// PostScript driver on "FILE:" where the spooler allows it; the failure paths run in any case.
#include "LeafHost.h"
#include <winspool.h>

using namespace leaftest;
using namespace qiv;

namespace {

// Only the first and the last argument matter to these tests: the kind of switch and the printer's
// name.
typedef uint32_t(QIV_CDECL* ControlFn)(uint32_t, void*, uint32_t, uint32_t, uint32_t, uint32_t, const wchar_t*);
const wchar_t kPrinter[] = L"Qiv Leaf Printer";

// Only AddPrinterW decides the answer. The results of the steps before it are not looked at, so a
// driver that is already installed does no harm.
bool AddTestPrinter()
{
    wchar_t dir[MAX_PATH] = {};
    DWORD n = 0;
    const char ppd[] = "*PPD-Adobe: \"4.3\"\n";
    if (GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &n))
        WriteFileBytes(std::wstring(dir) + L"\\qivleaf.ppd", ppd, sizeof ppd - 1);
    // The driver names its data file without a path, so the file is put both in the driver
    // directory and in the current one.
    WriteFileBytes(L"qivleaf.ppd", ppd, sizeof ppd - 1);
    DRIVER_INFO_3W di = {};
    di.cVersion = 3;
    di.pName = const_cast<LPWSTR>(L"Wine PostScript Driver");
    di.pDriverPath = const_cast<LPWSTR>(L"wineps.drv");
    di.pDataFile = const_cast<LPWSTR>(L"qivleaf.ppd");
    di.pConfigFile = const_cast<LPWSTR>(L"wineps.drv");
    di.pDefaultDataType = const_cast<LPWSTR>(L"RAW");
    AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&di));
    PRINTER_INFO_2W pi = {};
    pi.pPrinterName = const_cast<LPWSTR>(kPrinter);
    pi.pPortName = const_cast<LPWSTR>(L"FILE:");
    pi.pDriverName = const_cast<LPWSTR>(L"Wine PostScript Driver");
    pi.pPrintProcessor = const_cast<LPWSTR>(L"WinPrint");
    pi.pDatatype = const_cast<LPWSTR>(L"RAW");
    pi.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&pi));
    if (!h)
        return false;
    // Closing the handle does not remove the printer; it stays until RemoveTestPrinter deletes it.
    ClosePrinter(h);
    return true;
}

// Does nothing when the printer does not exist, so it can also run before a test to clear what an
// earlier run left.
void RemoveTestPrinter()
{
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &all) && h) {
        DeletePrinter(h);
        ClosePrinter(h);
    }
}

// Reads (and, with `set`, first writes) the printer's data type; "<none>" when it cannot.
std::wstring Datatype(const wchar_t* set = nullptr)
{
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &all) || !h)
        return L"<none>";
    DWORD needed = 0;
    // The first call only asks for the size, since the strings lie in the same buffer behind the
    // structure.
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed ? needed : 1);
    std::wstring answer = L"<none>";
    if (GetPrinterW(h, 2, buf.data(), needed, &needed)) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        if (set) {
            info->pDatatype = const_cast<LPWSTR>(set);
            // With no security descriptor given, SetPrinterW leaves the printer's security as it
            // is.
            info->pSecurityDescriptor = nullptr;
            SetPrinterW(h, 2, buf.data(), 0);
            // The data is read afresh, with its size asked again, so the answer is what the
            // spooler stored and not what was passed in.
            GetPrinterW(h, 2, nullptr, 0, &needed);
            buf.assign(needed, 0);
            GetPrinterW(h, 2, buf.data(), needed, &needed);
            info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        }
        answer = info->pDatatype ? info->pDatatype : L"";
    }
    ClosePrinter(h);
    return answer;
}

class PrinterSwitch : public LeafHost {
protected:
    // The arguments between type and name are passed as null and zero throughout.
    uint32_t Control(uint32_t type, const wchar_t* name) { return S<ControlFn>(LS_ServiceControl)(type, nullptr, 0, 0, 0, 0, name); }
};

} // namespace

TEST_F(PrinterSwitch, UnknownPrintersAndTypesAnswerZero)
{
    for (uint32_t type : {1u, 2u})
        for (const wchar_t* name : {L"No Such Printer QIV", L"", static_cast<const wchar_t*>(nullptr),
                                    reinterpret_cast<const wchar_t*>(20)})
            EXPECT_EQ(Control(type, name), 0u) << type;
    for (uint32_t type : {0u, 3u, 4u, 100u})
        EXPECT_EQ(Control(type, kPrinter), 0u) << type;
    EXPECT_EQ(boxes.Count(), 0u) << "the printer switch reports nothing";
}

TEST_F(PrinterSwitch, TheDataTypeSwitchesBetweenEmfAndRaw)
{
    RemoveTestPrinter();
    if (!AddTestPrinter())
        GTEST_SKIP() << "the spooler of this prefix cannot hold a test printer";
    ASSERT_EQ(Datatype(L"emf"), L"emf");
    // Type 1 switches to RAW. It answers 2 when it changed the type and 1 when the type was RAW
    // before.
    EXPECT_EQ(Control(1, kPrinter), 2u) << "emf in any case is switched";
    EXPECT_EQ(Datatype(), L"RAW");
    EXPECT_EQ(Control(1, kPrinter), 1u) << "RAW already: left alone";
    EXPECT_EQ(Datatype(), L"RAW");
    EXPECT_EQ(Control(2, kPrinter), 1u);
    EXPECT_EQ(Datatype(), L"EMF");
    EXPECT_EQ(Control(2, kPrinter), 1u);
    // Type 2 answers 1 whether or not it had to write, so only the type read back shows the change
    // from "emf" to "EMF".
    EXPECT_EQ(Datatype(L"emf"), L"emf");
    EXPECT_EQ(Control(2, kPrinter), 1u) << "EMF is compared with regard to case";
    EXPECT_EQ(Datatype(), L"EMF");
    RemoveTestPrinter();
}
