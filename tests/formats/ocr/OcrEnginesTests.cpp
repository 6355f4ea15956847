// The OCR engine manager as a link reaches it: QIVLINK3.DLL through the hand-shake, the six link
// services, and engine libraries of ours registered as vendors in the (scratch) registry or the
// legacy INI file. No link item is current, so every report is shown as a box.
#include "LeafHost.h"
#include "LinkTestKit.h"
#include "OcrTestEngine.h"
#include "KeptInputs.h"
#include <string.h>
#include <string>
#include <vector>

using namespace leaftest;
using namespace qiv;

namespace {

// Call shapes given to S<> together with a service number. A service that answers a list returns
// an array of wide strings ended by a NULL pointer, which is how ListOf reads it.
typedef wchar_t**(QIV_CDECL* NamesFn)();
typedef wchar_t**(QIV_CDECL* FormatsFn)(const wchar_t*);
typedef uint32_t(QIV_CDECL* PrefsFn)(const wchar_t*, uint32_t*);
typedef uint32_t(QIV_CDECL* PrefsExFn)(const wchar_t*, uint32_t*, HWND, uint32_t);
typedef uint32_t(QIV_CDECL* FlagsFn)(const wchar_t*, uint32_t, int(WINAPI*)());
typedef uint32_t(QIV_CDECL* ProcessFn)(const wchar_t*, const ItemRef*, uint32_t, const wchar_t*, const wchar_t*);

// Each vendor is a subkey here, with its library in the value OCRPath. The tests write this path
// below both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
const wchar_t kVendors[] = L"SOFTWARE\\CORVANTA\\PersistentData\\OCRVendor";
const wchar_t kFormerVendors[] = L"SOFTWARE\\Brintarel\\PersistentData\\OCRVendor";

// An abort callback that lets the work go on. The flags test also compares its address, to see
// that the engine gets the very pointer the caller passed.
int WINAPI NeverAbort() { return 0; }

// Copies a service's list so that it can be compared by value. A NULL answer gives an empty
// vector, so a test that must tell NULL from an empty list checks the pointer itself.
std::vector<std::wstring> ListOf(wchar_t** list)
{
    std::vector<std::wstring> out;
    for (; list && *list; ++list)
        out.push_back(*list);
    return out;
}

class Ocr : public LeafHost {
protected:
    // The state lies inside the engine library, so the pointer may be used only while some
    // reference keeps that library loaded.
    struct Engine {
        HMODULE module = nullptr;
        OcrTestState* state = nullptr;
    };
    // One library reference per successful Load, given back in TearDown. A test that frees them
    // earlier must also clear this vector.
    std::vector<HMODULE> loaded;

    // Loads the engine library the manager will load, so that the test sets its answers first.
    Engine Load(const wchar_t* file)
    {
        Engine e;
        // Windows maps a library once per process for one path, so the manager's later load meets
        // this same module. What the test writes to the state is therefore what the manager's
        // engine answers, and its counters can be read back here.
        e.module = LoadLibraryW(Path(file).c_str());
        EXPECT_NE(e.module, nullptr) << "engine " << qivtest::WideToUtf8(file);
        if (e.module) {
            loaded.push_back(e.module);
            e.state = reinterpret_cast<OcrTest_StateProc>(GetProcAddress(e.module, "OcrTest_State"))();
        }
        return e;
    }
    static std::wstring Path(const wchar_t* file) { return qivtest::ExeDir() + L"\\" + file; }

    // Registers one vendor by writing its values below key\vendor. A family or maxDpi left out
    // writes no value at all, which differs from writing an empty one.
    void Vendor(HKEY root, const wchar_t* key, const wchar_t* vendor, const std::wstring& path,
                const wchar_t* family = nullptr, const wchar_t* maxDpi = nullptr)
    {
        const std::wstring k = std::wstring(key) + L"\\" + vendor;
        SetString(root, k, L"OCRPath", path);
        if (family)
            SetString(root, k, L"Family", family);
        if (maxDpi)
            SetString(root, k, L"MaxDPI", maxDpi);
    }
    void TearDown() override
    {
        // The base class is torn down first, while the references in loaded still hold the engine
        // libraries and their states in memory.
        LeafHost::TearDown();
        for (HMODULE m : loaded)
            FreeLibrary(m);
    }
};

TEST_F(Ocr, NamesComeFromTheThreeVendorKeysInOrderAndIncompleteEnginesAreSkipped)
{
    Engine a = Load(L"OCRTESTA.DLL"), b = Load(L"OCRTESTB.DLL"), bad = Load(L"OCRTESTBAD.DLL");
    ASSERT_TRUE(a.state && b.state && bad.state);
    wcscpy(a.state->name, L"Alpha Reader");
    wcscpy(b.state->name, L"Beta Reader \u00e9");
    // Makes the engine give its texts as UTF-16. It goes together with the vendor's Family value
    // CVOEM: a test that sets one without the other would have the two sides disagree about the
    // text kind.
    b.state->wide = 1;
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendA", Path(L"OCRTESTA.DLL"));
    Vendor(HKEY_LOCAL_MACHINE, kFormerVendors, L"VendB", Path(L"OCRTESTB.DLL"), L"CVOEM");
    // The values of a vendor of the former root are read below the first key; the user's key
    // lists an engine without OCRPreferences, a missing file and a vendor without a path.
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendB", Path(L"OCRTESTB.DLL"), L"CVOEM");
    Vendor(HKEY_CURRENT_USER, kVendors, L"VendC", Path(L"OCRTESTBAD.DLL"));
    Vendor(HKEY_CURRENT_USER, kVendors, L"VendD", Path(L"NOSUCH.DLL"));
    // VendE gets a value, so its key exists, but no OCRPath.
    SetString(HKEY_CURRENT_USER, std::wstring(kVendors) + L"\\VendE", L"Rank", L"3");
    // A bare file name is not a full path, though the library lies in the program's folder.
    Vendor(HKEY_CURRENT_USER, kVendors, L"VendR", L"OCRTESTA.DLL");
    // A vendor of the user's key alone, its values read there.
    Engine x = Load(L"OCRTESTX.DLL");
    x.state->wide = 1;
    wcscpy(x.state->name, L"User Reader");
    Vendor(HKEY_CURRENT_USER, kVendors, L"VendF", Path(L"OCRTESTX.DLL"), L"CVOEM");

    // Expected order: VendA and VendB from the first machine key, VendB again from the former
    // root, then VendF from the user's key. VendC, VendD, VendE and VendR drop out.
    wchar_t** names = S<NamesFn>(LS_GetOcrEngineNames)();
    // VendB is listed under two keys and registered once per listing.
    EXPECT_EQ(ListOf(names), (std::vector<std::wstring>{L"Alpha Reader", L"Beta Reader \u00e9", L"Beta Reader \u00e9",
                                                  L"User Reader"}));
    EXPECT_EQ(S<NamesFn>(LS_GetOcrEngineNames)(), names) << "the list is made once";
    // Skipping an unusable vendor is silent: none of the four left out above may raise a box.
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Ocr, NoRegisteredEngineShows4155EachTimeUntilOneIsRegistered)
{
    EXPECT_EQ(S<NamesFn>(LS_GetOcrEngineNames)(), nullptr);
    // The empty result is not kept: the second call looks again and reports again, which is what
    // lets the vendor registered below be found without a restart.
    EXPECT_EQ(S<NamesFn>(LS_GetOcrEngineNames)(), nullptr);
    EXPECT_EQ(BoxesWith(4155), 2u);
    Engine a = Load(L"OCRTESTA.DLL");
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendA", Path(L"OCRTESTA.DLL"));
    // An engine whose name the test leaves alone calls itself "Engine " and its file name; other
    // tests rely on that to address it.
    EXPECT_EQ(ListOf(S<NamesFn>(LS_GetOcrEngineNames)()), (std::vector<std::wstring>{L"Engine OCRTESTA.DLL"}));
    EXPECT_EQ(boxes.Count(), 2u);
}

TEST_F(Ocr, AFailingProductNameEndsTheListAtThatEngine)
{
    Engine a = Load(L"OCRTESTA.DLL"), b = Load(L"OCRTESTB.DLL"), x = Load(L"OCRTESTX.DLL");
    // Error n of an engine is reported as message 4141 + n, so 8 becomes the 4149 expected below.
    b.state->nameError = 8;
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"V1", Path(L"OCRTESTA.DLL"));
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"V2", Path(L"OCRTESTB.DLL"));
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"V3", Path(L"OCRTESTX.DLL"));
    wchar_t** names = S<NamesFn>(LS_GetOcrEngineNames)();
    // V1 was named before V2 failed and stays. V3 is sound but comes after the failure, so it is
    // missing.
    EXPECT_EQ(ListOf(names), (std::vector<std::wstring>{L"Engine OCRTESTA.DLL"}));
    EXPECT_EQ(BoxesWith(4149), 1u);
    EXPECT_EQ(S<NamesFn>(LS_GetOcrEngineNames)(), names);
    EXPECT_EQ(boxes.Count(), 1u) << "later calls answer the cut list";
    // An engine after the failing one has no name and cannot be found.
    EXPECT_EQ(S<FormatsFn>(LS_GetOcrEngineFormats)(L"Engine OCRTESTX.DLL"), nullptr);
}

TEST_F(Ocr, TheLegacyIniFileListsTheVendorsWhenLinksAreNotInTheRegistry)
{
    linktest::IniTurn turn;   // other programs' tests use the same INI file
    // Four zero bytes are the DWORD 0, which turns the vendor search from the registry to the INI
    // file.
    SetValue(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Config", L"EasyLinksInRegistry", REG_DWORD,
             "\0\0\0\0", 4);
    Engine a = Load(L"OCRTESTA.DLL");
    // This registry vendor must not show up in the list; it proves that the INI file replaces the
    // registry and is not merely added to it.
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"Ignored", Path(L"OCRTESTB.DLL"));
    const std::wstring iniPath = linktest::LegacyIniPath();
    const wchar_t* ini = iniPath.c_str();
    const std::wstring path = Path(L"OCRTESTA.DLL");
    // The section OCRVendor names the vendors by its keys, and each vendor has a section of its
    // own holding OCRPath.
    WritePrivateProfileStringW(L"OCRVendor", L"IniVendor", L"1", ini);
    WritePrivateProfileStringW(L"IniVendor", L"OCRPath", path.c_str(), ini);
    EXPECT_EQ(ListOf(S<NamesFn>(LS_GetOcrEngineNames)()), (std::vector<std::wstring>{L"Engine OCRTESTA.DLL"}));
    // A null key name deletes the whole section. The file is shared with other programs' tests, so
    // both sections must go before the turn ends.
    WritePrivateProfileStringW(L"OCRVendor", nullptr, nullptr, ini);
    WritePrivateProfileStringW(L"IniVendor", nullptr, nullptr, ini);
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Ocr, FormatsArePairedOnceInBothTextKindsWithTheEngineInitialisedOnlyForTheQuery)
{
    Engine a = Load(L"OCRTESTA.DLL"), b = Load(L"OCRTESTB.DLL");
    static const wchar_t four[] = L"A\0.a\0B\0.b\0";
    for (Engine* e : {&a, &b}) {
        memcpy(e->state->formats, four, sizeof four);
        // The literal has 10 units up to and including its last written NUL, and the compiler adds
        // one more. The size is therefore 11 - 1 = 10: the engine's count leaves out the final end
        // of the list.
        e->state->formatsChars = sizeof four / sizeof(wchar_t) - 1;
    }
    b.state->wide = 1;
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendA", Path(L"OCRTESTA.DLL"));
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendB", Path(L"OCRTESTB.DLL"), L"CVOEM");
    ASSERT_NE(S<NamesFn>(LS_GetOcrEngineNames)(), nullptr);

    for (Engine* e : {&a, &b}) {
        const std::wstring name = e->state->name;
        wchar_t** formats = S<FormatsFn>(LS_GetOcrEngineFormats)(name.c_str());
        // Four strings make two formats: "A" and ".a" become "A,.a", "B" and ".b" become "B,.b".
        // The 8-bit and the UTF-16 engine must give the same result.
        EXPECT_EQ(ListOf(formats), (std::vector<std::wstring>{L"A,.a", L"B,.b"}));
        // The same pointer comes back, so the list is kept with the engine. The counters below
        // would rise if the second call asked the engine again.
        EXPECT_EQ(S<FormatsFn>(LS_GetOcrEngineFormats)(name.c_str()), formats);
        EXPECT_EQ(e->state->listCalls, 2) << "size and text, once";
        EXPECT_EQ(e->state->initCalls, 2);
        EXPECT_EQ(e->state->uninitCalls, 2);
        EXPECT_EQ(e->state->lastSession, 0x5150u);
        EXPECT_EQ(e->state->lastOwner, host.Owner());
        EXPECT_EQ(std::wstring(e->state->lastIni), folders.iniFile);
    }
    EXPECT_EQ(std::wstring(a.state->lastFile), L"OCRTESTA.DLL");
    EXPECT_EQ(S<FormatsFn>(LS_GetOcrEngineFormats)(L"engine ocrtesta.dll"), nullptr) << "names match exactly";
    EXPECT_EQ(boxes.Count(), 0u) << "an unknown engine answers NULL without a message";
}

TEST_F(Ocr, AFormatListSizeWithoutRoomForItsEndIsRefusedBeforeTheListIsAskedFor)
{
    Engine a = Load(L"OCRTESTA.DLL");
    a.state->wide = 1;
    a.state->formatsChars = 0xFFFFFFFFu;   // size + 1 units would wrap to none
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendA", Path(L"OCRTESTA.DLL"), L"CVOEM");
    ASSERT_NE(S<NamesFn>(LS_GetOcrEngineNames)(), nullptr);
    const std::wstring name = a.state->name;
    // The refusal has to come between the two requests: asking for the size makes listCalls 1,
    // asking for the text would make it 2.
    EXPECT_EQ(S<FormatsFn>(LS_GetOcrEngineFormats)(name.c_str()), nullptr);
    EXPECT_EQ(a.state->listCalls, 1) << "only the size was asked for";
}

TEST_F(Ocr, EngineErrorsAreReportedAsTheirMessagesAndFailedQueriesChangeNothing)
{
    Engine a = Load(L"OCRTESTA.DLL");
    // Reported as 4141 + 3 = 4144 once the engine can be initialised.
    a.state->formatsError = 3;
    a.state->session = 0;   // cannot be initialised at first
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendA", Path(L"OCRTESTA.DLL"));
    ASSERT_NE(S<NamesFn>(LS_GetOcrEngineNames)(), nullptr);
    const wchar_t* name = L"Engine OCRTESTA.DLL";

    // A marker value: a refused call must leave the caller's variable as it was.
    uint32_t answer = 77;
    EXPECT_EQ(S<PrefsFn>(LS_ShowOcrEnginePreferences)(name, &answer), 0u);
    EXPECT_EQ(answer, 77u);
    EXPECT_EQ(BoxesWith(4154), 1u);
    a.state->session = 0x5150;

    EXPECT_EQ(S<FormatsFn>(LS_GetOcrEngineFormats)(name), nullptr);
    EXPECT_EQ(BoxesWith(4144), 1u);
    // The 1 taken off is the initialisation refused above while session was 0; it opened nothing,
    // so no release matches it.
    EXPECT_EQ(a.state->initCalls - 1, a.state->uninitCalls) << "released after the failed query";
    a.state->formatsError = 0;
    // A failed query is not kept as the engine's answer: with the error gone, the same name gives
    // its list.
    EXPECT_EQ(ListOf(S<FormatsFn>(LS_GetOcrEngineFormats)(name)), (std::vector<std::wstring>{L"Text,.txt", L"Rich,.rtf"}));

    // A flags error sits in the high word: 0x00050000 is code 5, so 4141 + 5 = 4146.
    a.state->flagsAnswer = 0x00050000;
    EXPECT_EQ(S<FlagsFn>(LS_SetOcrEngineFlags)(name, 1, NeverAbort), 0u);
    EXPECT_EQ(BoxesWith(4146), 1u);
    a.state->flagsAnswer = 0x00150000;   // code 21 has no message of its own
    // The 4146 box of the call before must be cleared, or the sum below would count it.
    boxes.Clear();
    EXPECT_EQ(S<FlagsFn>(LS_SetOcrEngineFlags)(name, 1, NeverAbort), 0u);
    EXPECT_EQ(BoxesWith(4146) + BoxesWith(4161), 0u);

    // Bad arguments: 4001, the engine not called.
    boxes.Clear();
    const int prefs = a.state->prefCalls;
    EXPECT_EQ(S<PrefsFn>(LS_ShowOcrEnginePreferences)(nullptr, &answer), 0u);
    // Address 8 is not null but can never be written, since Windows keeps the lowest addresses
    // unmapped. It tests that pointers are probed and not just compared with null.
    EXPECT_EQ(S<PrefsFn>(LS_ShowOcrEnginePreferences)(name, reinterpret_cast<uint32_t*>(8)), 0u);
    EXPECT_EQ(S<FormatsFn>(LS_GetOcrEngineFormats)(nullptr), nullptr);
    EXPECT_EQ(S<FlagsFn>(LS_SetOcrEngineFlags)(name, 1, reinterpret_cast<int(WINAPI*)()>(8)), 0u);
    EXPECT_EQ(BoxesWith(4001), 4u);
    EXPECT_EQ(a.state->prefCalls, prefs);
}

TEST_F(Ocr, PreferencesAndFlagsReachTheEngine)
{
    Engine a = Load(L"OCRTESTA.DLL"), b = Load(L"OCRTESTB.DLL");
    a.state->prefAnswer = 0xABCD;
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendA", Path(L"OCRTESTA.DLL"));
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendB", Path(L"OCRTESTB.DLL"));
    ASSERT_NE(S<NamesFn>(LS_GetOcrEngineNames)(), nullptr);
    const wchar_t* name = L"Engine OCRTESTA.DLL";

    uint32_t answer = 0;
    EXPECT_EQ(S<PrefsFn>(LS_ShowOcrEnginePreferences)(name, &answer), 1u);
    EXPECT_EQ(answer, 0xABCDu);
    EXPECT_EQ(a.state->lastOwner, host.Owner());
    HWND other = CreateWindowW(L"STATIC", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The answer pointer may be null here, and the owner window comes from the caller instead of
    // the host.
    EXPECT_EQ(S<PrefsExFn>(LS_ShowOcrEnginePreferencesEx)(name, nullptr, other, 0), 1u);
    EXPECT_EQ(a.state->lastOwner, other);
    DestroyWindow(other);
    EXPECT_EQ(a.state->prefCalls, 2);
    EXPECT_EQ(a.state->initCalls, a.state->uninitCalls) << "released after each dialog";

    EXPECT_EQ(S<FlagsFn>(LS_SetOcrEngineFlags)(name, 0x21, NeverAbort), 1u);
    EXPECT_EQ(a.state->lastFlags, 0x21u);
    EXPECT_EQ(a.state->lastAbort, reinterpret_cast<void*>(NeverAbort));
    EXPECT_EQ(a.state->initCalls, a.state->uninitCalls + 1) << "the flags leave the engine initialised";
    EXPECT_EQ(S<FlagsFn>(LS_SetOcrEngineFlags)(name, 0, nullptr), 1u);
    EXPECT_EQ(a.state->initCalls, a.state->uninitCalls + 1) << "and it is not initialised again";

    // A missing optional entry just answers 0 and shows no box, unlike the unknown name below,
    // which gives 4154.
    EXPECT_EQ(S<FlagsFn>(LS_SetOcrEngineFlags)(L"Engine OCRTESTB.DLL", 1, nullptr), 0u)
        << "an engine without OCRSetFlags";
    EXPECT_EQ(S<FlagsFn>(LS_SetOcrEngineFlags)(L"Nobody", 1, nullptr), 0u);
    EXPECT_EQ(BoxesWith(4154), 1u) << "only the unknown engine is reported";
    EXPECT_EQ(boxes.Count(), 1u);

    // Shut-down uninitialises the kept session and frees the engine libraries.
    const int uninit = a.state->uninitCalls;
    // The state can still be read after this because the references in loaded keep the library
    // mapped. The checks on a.state must stay ahead of the FreeLibrary loop.
    host.Unload();
    t = nullptr;
    EXPECT_EQ(a.state->uninitCalls, uninit + 1);
    EXPECT_EQ(a.state->lastSession, 0x5150u);
    for (HMODULE m : loaded)
        FreeLibrary(m);
    // Emptied so that TearDown does not free the same handles a second time.
    loaded.clear();
    // With the test's own references gone, a module still found here would mean that the manager
    // had kept one.
    EXPECT_EQ(GetModuleHandleW(L"OCRTESTA.DLL"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"OCRTESTB.DLL"), nullptr);
}

TEST_F(Ocr, AJobRefusesBadItemsAndUnknownEnginesAndReleasesTheEngine)
{
    Engine a = Load(L"OCRTESTA.DLL");
    Vendor(HKEY_LOCAL_MACHINE, kVendors, L"VendA", Path(L"OCRTESTA.DLL"));
    ASSERT_NE(S<NamesFn>(LS_GetOcrEngineNames)(), nullptr);
    const wchar_t* name = L"Engine OCRTESTA.DLL";
    ProcessFn process = S<ProcessFn>(LS_OcrProcessItems);
    const wchar_t format[] = L"Text,.txt";

    // Three kinds of bad item: a null list, a list at an address that cannot be read, and a file
    // item. Each must give 4157.
    EXPECT_EQ(process(name, nullptr, 1, L"C:\\out.txt", format), 0u);
    EXPECT_EQ(process(name, reinterpret_cast<const ItemRef*>(16), 1, L"C:\\out.txt", format), 0u);
    ItemRef fileItem = {ItemKindFile, nullptr, const_cast<wchar_t*>(L"C:\\x.tif")};
    EXPECT_EQ(process(name, &fileItem, 1, L"C:\\out.txt", format), 0u);
    EXPECT_EQ(BoxesWith(4157), 3u);
    EXPECT_EQ(a.state->processCalls, 0);
    EXPECT_EQ(a.state->initCalls, 1);
    EXPECT_EQ(a.state->uninitCalls, 1) << "the failed job released the engine";

    boxes.Clear();
    // The item is one that was refused above, yet the message is about the engine's name.
    EXPECT_EQ(process(L"Nobody", &fileItem, 1, L"C:\\out.txt", format), 0u);
    EXPECT_EQ(BoxesWith(4154), 1u);
    // The engine is given the format's name without its extension, so this checks that the cut is
    // not made in the caller's text.
    EXPECT_EQ(std::wstring(format), L"Text,.txt");
}

} // namespace

// Every kept input of the format lists' fuzz target, as the list a UTF-16 engine writes: each is
// the list of an engine record of its own, and every format of the answer is a piece of the list
// with its pairs joined, ending where the list has an end of its own.
TEST_F(Ocr, KeptFuzzInputsAreFormatListsReadWithinTheirText)
{
    const auto inputs = keptinputs::Load(L"ocr_formats");
    if (inputs.empty())
        GTEST_SKIP() << "no kept inputs";
    Engine b = Load(L"OCRTESTB.DLL");
    b.state->wide = 1;
    // All records share one library and so one name. Numbering the names lets names[i] pick out a
    // single record, which matters because a record keeps its list after the first query.
    b.state->numberNames = 1;
    // One subkey per input, Kept1000, Kept1001 and so on, gives as many engine records of the same
    // library.
    for (size_t i = 0; i < inputs.size(); ++i)
        Vendor(HKEY_LOCAL_MACHINE, kVendors, (L"Kept" + std::to_wstring(1000 + i)).c_str(), Path(L"OCRTESTB.DLL"),
               L"CVOEM");
    const std::vector<std::wstring> names = ListOf(S<NamesFn>(LS_GetOcrEngineNames)());
    // Must stop the test on failure, because names[i] is indexed by the number of inputs below.
    ASSERT_EQ(names.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(qivtest::WideToUtf8(inputs[i].name));
        // Whole units plus one NUL: an input of 7 bytes gives 3 units and the NUL, and the odd
        // last byte is left out of the copy.
        std::vector<wchar_t> units(inputs[i].bytes.size() / 2 + 1, 0);
        memcpy(units.data(), inputs[i].bytes.data(), (units.size() - 1) * sizeof(wchar_t));
        // The engine reads straight from this vector, which lives for one round only; the pointer
        // is set anew each round and cleared after the loop.
        b.state->formatsFrom = units.data();
        b.state->formatsChars = static_cast<uint32_t>(units.size() - 1);
        // The list with every first, third, fifth ... NUL made the separator.
        std::wstring joined(units.begin(), units.end() - 1);
        size_t zeros = 0;
        // zeros rises only at a NUL, as the second test runs only then, and ends as the count of
        // them all. "A", ".a", "B", ".b", each with its NUL, gives zeros = 4 and "A,.a", "B,.b".
        for (wchar_t& c : joined)
            if (c == 0 && zeros++ % 2 == 0)
                c = L',';
        joined += L'\0';   // the end the library puts behind the list
        const std::vector<std::wstring> formats = ListOf(S<FormatsFn>(LS_GetOcrEngineFormats)(names[i].c_str()));
        // A format uses up two NULs, one joining the pair and one ending it, so 4 allow at most 2
        // and a lone one allows none.
        EXPECT_LE(formats.size(), zeros / 2);
        // The NUL is part of the searched text, so a format cut short is caught: "A,." is not
        // found where the list goes on with "a".
        for (const std::wstring& f : formats)
            EXPECT_NE(joined.find(f + L'\0'), std::wstring::npos);
    }
    // The vector it pointed to is gone, while the state lasts as long as the library does.
    b.state->formatsFrom = nullptr;
    b.state->numberNames = 0;
}
