// The page export driver of the compatibility build called directly, through the build's own
// objects, the kernel's stand-in and a copy of the plug-in stand-in: what a caller that did not
// resolve the format name first hands it.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "QivTest.h"
#include "StoreFixtures.h"
#include "compat/FilterDrivers.h"
#include "compat/FilterPlugins.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "formats/FormatRegistry.h"
#include "items/KernelApi.h"

using namespace qiv;

namespace {

std::wstring Text(uint32_t number)
{
    wchar_t buffer[256] = {};
    LoadLibString(number, buffer, sizeof buffer);
    return buffer;
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

class FilterDriver : public ::testing::Test {
protected:
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    HMODULE res = nullptr;
    std::wstring dir;
    DocumentObject* doc = nullptr;
    ImageObject* img = nullptr;

    void SetUp() override
    {
        res = LoadLibraryW((qivtest::ExeDir() + L"\\DovOvo.Dll").c_str());
        ASSERT_NE(res, nullptr);
        Core().resourceModule = res;
        dir = qivtest::TempDir();
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Directories", 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
        RegSetValueExW(key, L"QivUtilities", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                       DWORD((dir.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    void TearDown() override
    {
        if (img) {
            KernelClosePage(doc, img, 0);
            free(img);
        }
        if (doc) {
            KernelCloseDocument(doc, kCloseDone);
            free(doc);
        }
        FreeFormatLists();
        FreeFilterLists();
        Core().resourceModule = nullptr;
        FreeLibrary(res);
        qivtest::DeleteTree(dir);
    }
};

} // namespace

// The listed TIFF name has no plug-in of its own: the driver exports it through the plug-in
// format it stands for (export code 30's), with that format's class.
TEST_F(FilterDriver, TheListedTiffNameExportsThroughTheFormatItStandsFor)
{
    const std::wstring flt = dir + L"\\tiff.flt";
    ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\QIVFILT.flt").c_str(), flt.c_str(), FALSE));
    const std::string line = "E|" + Narrow(Text(138)) + "|.tif|0|0|0|1\n";
    FILE* f = _wfopen((flt + L".cfg").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs(line.c_str(), f);
    fclose(f);

    const std::wstring path = dir + L"\\page.qiv";
    ASSERT_TRUE(storetest::WriteDocument(path, {storetest::PatternPage(kCodeBilevel, 16, 8, 1)}));
    doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
    ASSERT_TRUE(KernelOk(KernelOpenDocument(doc, path.c_str(), kOpenRead, nullptr)));
    img = static_cast<ImageObject*>(calloc(1, sizeof(ImageObject)));
    ASSERT_TRUE(KernelOk(KernelOpenPage(doc, 0, kPageRead, img)));

    const std::wstring tiff = Text(4124);
    ASSERT_FALSE(tiff.empty());
    FilterExportState state = {};
    uint32_t mask = 0;
    const std::wstring target = dir + L"\\page.tif";
    EXPECT_EQ(ExportPageViaFilter(ItemRef{0, img, doc}, target.c_str(), tiff.c_str(), 0, &mask, 1, 1, &state,
                                  nullptr, 0, nullptr),
              1u);
    EndFilterExport(tiff.c_str(), target.c_str(), 1, &state);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(state.pageCalls, 1u);
    EXPECT_EQ(GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES, true);
}
