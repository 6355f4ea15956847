// Links named in the registry and the legacy INI file: satellite links, the preload list, the INI
// migration into the registry, and the registry helpers the loader reads them with.
#include <gtest/gtest.h>
#include "LinkTestKit.h"

using namespace linktest;
using namespace qiv;

namespace {

// A satellite link is a subkey of any name with its module in the value LinkPath. The different
// capitals in these constants do no harm, because registry key names ignore case.
const std::wstring kSatellites = L"Software\\Corvanta\\PersistentData\\SatelliteLinks";
const std::wstring kPreload = L"Software\\Corvanta\\Tessarine\\LinkPreLoad";
const std::wstring kEasyLinks = L"SOFTWARE\\CORVANTA\\PersistentData\\EasyLinks";

// Replaces the whole INI file with the text in UTF-8. Call it before CreateAll, which reads the
// file.
void WriteIni(const std::wstring& text)
{
    std::string bytes = qivtest::WideToUtf8(text);
    WriteBytes(LegacyIniPath(), std::vector<char>(bytes.begin(), bytes.end()));
}

// Of six entries two end up loaded: one outside the utilities folder, and one that is also found
// inside it and must not start twice. The other four cover a path that is too short, a missing
// file, an empty path, and a module that exists but is passed over.
TEST(LinkSatellites, RegistryEntriesLoadedOnceAndBadOnesSkipped)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring elsewhere = h.Folder() + L"\\elsewhere";
    const std::wstring sat = h.AddModule(L"SAT.G32", elsewhere);
    const std::wstring both = h.AddModule(L"BOTH.G32");   // also in the utilities folder
    const std::wstring lumbra = h.AddModule(L"LMBLINK.G32", elsewhere);
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\Sat", L"LinkPath", sat);
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\Both", L"LinkPath", both);
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\Short", L"LinkPath", L"C:x");
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\Gone", L"LinkPath", elsewhere + L"\\GONE.G32");
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\Empty", L"LinkPath", L"");
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\LumbraLink", L"LinkPath", lumbra);

    h.CreateAll();
    EXPECT_EQ(StateOf(L"SAT.G32").counts[testlink::EvVoduzav], 1);
    // The gate answered 0 to the module's first start, so it was let in. Compare the refused
    // second start in FailedSecondLoadOfALoadedModuleLeavesItsRecord.
    EXPECT_EQ(StateOf(L"SAT.G32").gateAnswer[0], 0);
    EXPECT_TRUE(IsLoaded(sat));
    EXPECT_EQ(StateOf(L"BOTH.G32").counts[testlink::EvVoduzav], 1) << "loaded once";
    EXPECT_EQ(StateOf(L"LMBLINK.G32").counts[testlink::EvVoduzav], 0);
    // The bad entries are skipped without a message box.
    EXPECT_EQ(h.boxes.Count(), 0u);
}

// Each source names a different module, so the start counts tell which source was read. The
// setting in HKEY_LOCAL_MACHINE has to be there before CreateAll.
TEST(LinkSatellites, FromTheLegacyIniFileWhenLinksAreNotInTheRegistry)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    SetDword(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Config", L"EasyLinksInRegistry", 0);
    const std::wstring elsewhere = h.Folder() + L"\\elsewhere";
    const std::wstring sat = h.AddModule(L"INISAT.G32", elsewhere);
    const std::wstring notThere = h.AddModule(L"REGSAT.G32", elsewhere);
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\RegSat", L"LinkPath", notThere);
    // The section name stands for the link and LinkPath for its module. A section without
    // LinkPath, such as NoPath, is no satellite.
    WriteIni(L"[IniSat]\r\nLinkPath=" + sat + L"\r\n[NoPath]\r\nOther=1\r\n");

    h.CreateAll();
    EXPECT_EQ(StateOf(L"INISAT.G32").counts[testlink::EvVoduzav], 1);
    EXPECT_EQ(StateOf(L"REGSAT.G32").counts[testlink::EvVoduzav], 0) << "the registry is not read";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSatellites + L"\\IniSat")) << "no migration";
}

// The entries cover a gap (01 and 03 without 02), a number far out of range and a name with no
// number. The whole key goes after one reading, stray entries included, so the next start finds no
// list.
TEST(LinkPreload, ListReadOnceThenDeletedAndStrayNumbersSkipped)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    SetString(HKEY_CURRENT_USER, kPreload + L"\\Link01", L"LinkPath", h.Folder() + L"\\A.G32");
    SetString(HKEY_CURRENT_USER, kPreload + L"\\Link03", L"LinkPath", h.Folder() + L"\\C.G32");
    SetString(HKEY_CURRENT_USER, kPreload + L"\\Link999999999", L"LinkPath", h.Folder() + L"\\Z.G32");
    SetString(HKEY_CURRENT_USER, kPreload + L"\\Link", L"LinkPath", h.Folder() + L"\\N.G32");
    h.CreateAll();
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kPreload));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kPreload + L"\\Link02")) << "a missing number is not made";
    // Host entry 30 with no list does nothing.
    h.PreLoad();
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kPreload));
}

// ---- INI migration -----------------------------------------------------------------------------

TEST(LinkIniMigration, WrittenToTheRegistryAndNotRedoneUntilTheFileChanges)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    // The first section lists names, and a section for each name holds its values. IniExeLink
    // entries go to Image and IniFaxLink entries to Fax; a section with a LinkPath becomes a
    // satellite, and OCRVendor gets a tree of its own.
    WriteIni(L"[IniExeLink]\r\nViewer=1\r\nEditor=1\r\n"
             L"[Viewer]\r\nreg_key=Viewer.Document\\shell\\open\\command\r\nName=The viewer\r\n"
             L"[Editor]\r\nreg_key=Editor\\Deep\\shell\\print\\command\r\n"
             L"[IniFaxLink]\r\nFaxer=1\r\n[Faxer]\r\nreg_key=Faxer\\shell\\OPEN\\command\r\n"
             L"[Remote]\r\nLinkPath=C:\\nowhere\\REMOTE.G32\r\n[Blank]\r\nLinkPath=\r\n"
             L"[OCRVendor]\r\nReader=1\r\n[Reader]\r\nEngine=reader.dll\r\n");
    h.CreateAll();

    const std::wstring image = kEasyLinks + L"\\Image";
    // A trailing \shell\open\command is cut off, which leaves Viewer.Document. Faxer shows that
    // capitals do not matter, while Editor ends in the print command and is kept whole.
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, image + L"\\Viewer", L"reg_key"), L"Viewer.Document");
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, image + L"\\Viewer", L"Name"), L"The viewer");
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, image + L"\\Editor", L"reg_key"), L"Editor\\Deep\\shell\\print\\command");
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, kEasyLinks + L"\\Fax\\Faxer", L"reg_key"), L"Faxer");
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, kSatellites + L"\\Remote", L"LinkPath"), L"C:\\nowhere\\REMOTE.G32");
    // An empty LinkPath makes no satellite, not even an empty key.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSatellites + L"\\Blank"));
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, L"SOFTWARE\\CORVANTA\\PersistentData\\OCRVendor\\Reader", L"Engine"),
              L"reader.dll");
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kEasyLinks + L"\\LastReadTime"));

    // Not migrated again while the file is older than the stored time.
    RegDeleteKeyW(HKEY_CURRENT_USER, (image + L"\\Viewer").c_str());
    h.TerminateAll();
    h.CreateAll();
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, image + L"\\Viewer"));

    // A file written later is migrated again.
    HANDLE f = CreateFileW(LegacyIniPath().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER later;
    later.LowPart = now.dwLowDateTime;
    later.HighPart = now.dwHighDateTime;
    // FILETIME counts units of 100 ns: 3600 s x 10,000,000 = 36,000,000,000. Adding to the 64-bit
    // QuadPart carries into the high half. The text of the file stays the same, so the time alone
    // brings about the new migration.
    later.QuadPart += 36000000000ull;   // an hour on
    FILETIME t = {later.LowPart, later.HighPart};
    SetFileTime(f, nullptr, nullptr, &t);
    CloseHandle(f);
    h.TerminateAll();
    h.CreateAll();
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, image + L"\\Viewer", L"reg_key"), L"Viewer.Document");
}

TEST(LinkIniMigration, FormerMakersTreeCopiedOnceWithoutAnIniFile)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brintarel\\PersistentData\\EasyLinks\\Text\\Old", L"reg_key", L"Old.Doc");
    h.CreateAll();
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, kEasyLinks + L"\\Text\\Old", L"reg_key"), L"Old.Doc");
    // The old tree is copied, not moved.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brintarel\\PersistentData\\EasyLinks"));
}

} // namespace

namespace {

// An answer of 1 means that the arguments were good, not that the value was found. A missing value
// also answers 1 and empties the buffer, so a caller has to look at the text.
TEST(LinkRegistryHelpers, ReadRegStringForALink)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    auto read = h.Service<uint32_t(__cdecl*)(HKEY, const wchar_t*, const wchar_t*, wchar_t*, uint32_t)>(
        LS_ReadRegString);
    wchar_t buf[8] = L"old";
    EXPECT_EQ(read(HKEY_CURRENT_USER, L"Software\\Corvanta\\Some\\Where", L"Missing", buf, sizeof buf), 1u);
    EXPECT_STREQ(buf, L"");
    SetString(HKEY_CURRENT_USER, L"Software\\Corvanta\\Some\\Where", L"Long", L"0123456789");
    // The size is in bytes: 8 characters of 2 bytes make 16. Seven characters and the terminator
    // fit, so 0123456789 is cut to 0123456.
    EXPECT_EQ(read(HKEY_CURRENT_USER, L"SOFTWARE\\CORVANTA\\Some\\Where", L"Long", buf, sizeof buf), 1u);
    EXPECT_STREQ(buf, L"0123456") << "cut to the buffer";
    SetString(HKEY_CURRENT_USER, L"Plain\\Key", L"Short", L"abc");
    EXPECT_EQ(read(HKEY_CURRENT_USER, L"Plain\\Key", L"Short", buf, sizeof buf), 1u);
    EXPECT_STREQ(buf, L"abc");
    // Bad arguments: 4001 and nothing written.
    wcscpy(buf, L"keep");
    EXPECT_EQ(read(HKEY_CURRENT_USER, nullptr, L"Short", buf, sizeof buf), 0u);
    EXPECT_EQ(read(HKEY_CURRENT_USER, L"Plain\\Key", L"Short", nullptr, 16), 0u);
    EXPECT_STREQ(buf, L"keep");
    // One box for the null key path and one for the null buffer.
    EXPECT_EQ(h.boxes.CountContaining(L"not valid"), 2u) << BoxTexts(h.boxes);
}

} // namespace

namespace {

// Listed twice, a module is loaded twice with one handle; its second VODUZAV_Initialize is refused
// by the gate and fails. That failure must not take the record of the first load with it.
void __cdecl FailSecondStartHook(testlink::State* s, int event)
{
    // The count is already 2 while the second start runs, so the hook lets the first start pass
    // and makes just the second one fail.
    if (event == testlink::EvVoduzav && s->counts[testlink::EvVoduzav] == 2)
        s->b.voduzavStatus = 2;
}

TEST(LinkSatellites, FailedSecondLoadOfALoadedModuleLeavesItsRecord)
{
    LinkHost h;
    ASSERT_TRUE(h.Ready());
    const std::wstring elsewhere = h.Folder() + L"\\elsewhere";
    const std::wstring path = h.AddModule(L"DUP.G32", elsewhere);
    BehaviourFor(L"DUP.G32").hook = FailSecondStartHook;
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\Dup1", L"LinkPath", path);
    SetString(HKEY_CURRENT_USER, kSatellites + L"\\Dup2", L"LinkPath", path);
    h.CreateAll();
    const testlink::State& s = StateOf(L"DUP.G32");
    ASSERT_EQ(s.counts[testlink::EvVoduzav], 2);
    // The record of the first load must outlive the failed second one, or nobody would stop the
    // link at termination.
    EXPECT_EQ(s.counts[testlink::EvUninitialize], 0) << "the first load's link keeps running";
    EXPECT_TRUE(IsLoaded(path));
    h.TerminateAll();
    EXPECT_EQ(s.counts[testlink::EvUninitialize], 1);
    // Windows counts the loads of a module, so it goes away just when both loads have been matched
    // by a release.
    EXPECT_FALSE(IsLoaded(path));
}

} // namespace
