// The link cache: written with its value names and packed DIBs after a forced true load, read back
// at the next start as fake links that show their cached titles and images without loading the
// module, loaded one per idle call, and the fatal end of a fake link's initialise entry.
#include <gtest/gtest.h>
#include <set>
#include "ItemHost.h"

using namespace qiv;
using namespace itemtest;

namespace {

// Both keys sit under HKEY_CURRENT_USER. Under the cache key there is one subkey per item,
// numbered from Link01, while the tests look at the second key just for being there. A two-start
// test keeps one order: CreateAll(20, 1) truly loads the links and writes the cache, Finish
// unloads them, Rehandshake opens the next start, and CreateAll(20, 0) builds fake links from what
// was written.
const wchar_t kCache[] = L"Software\\Corvanta\\Tessarine\\LinkCache";
const wchar_t kValid[] = L"Software\\Corvanta\\Tessarine\\LinkCacheValid";

// Asks twice: once without a buffer to learn the size, then again for the bytes. A missing key and
// a missing value both answer false, which is how the tests show that something was not written.
bool ReadValue(const std::wstring& key, const wchar_t* name, DWORD* type, std::vector<uint8_t>* data)
{
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        data->resize(size);
        rc = RegQueryValueExW(k, name, nullptr, type, data->data(), &size);
    }
    // Closed on the failing path too, so a missing value leaves no open key behind.
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// Reads up to the first null and ignores the vector's length, so the data must hold a wide
// terminator. Call it just for string values that ReadValue has found.
std::wstring TextOf(const std::vector<uint8_t>& d) { return std::wstring(reinterpret_cast<const wchar_t*>(d.data())); }

// Two modules: A with two items (bitmaps, a verb), B with one item (a 32 x 32 icon, no verb).
void SetUpTwoLinks(ItemHost& h, std::wstring* pathA, std::wstring* pathB)
{
    *pathA = h.AddLink(L"CACHEA.G32");
    *pathB = h.AddLink(L"CACHEB.G32");
    // The sides are set up before CreateAll, since the links answer from them as they load. B's
    // item count stays at its default of one, so the tests expect 2 + 1 = 3 buttons.
    LinkSide& a = Side(L"CACHEA.G32");
    a.items = 2;
    a.nouns = {L"Alpha", L"Beta"};
    a.verb = L"Send to";
    a.caps = LC_ShowButton | LC_HasBitmap | LC_HasBitmapHighlight;
    // The two bitmaps differ in colour so that a pixel tells which of them came back: dark green
    // is the normal one, dark red the highlight. Other codes get no image.
    a.image = [](uint32_t code) -> HANDLE {
        return code == LQ_Bitmap ? SolidBitmap(48, 48, RGB(0, 0x80, 0)) :
               code == LQ_BitmapHighlight ? SolidBitmap(48, 48, RGB(0x80, 0, 0)) : nullptr;
    };
    LinkSide& b = Side(L"CACHEB.G32");
    b.nouns = {L"Gamma"};
    b.caps = LC_ShowButton | LC_HasIcon32 | LC_HasIcon16;
    // The caps claim a 16 x 16 icon, but the answer for that code is null. A cached small icon can
    // therefore come just from the 32 x 32 one.
    b.image = [](uint32_t code) -> HANDLE { return code == LQ_Icon32 ? SolidIcon(32, RGB(0, 0, 0xFF)) : nullptr; };
}

// Runs in a process of its own because success means that the process ends. Exit codes 10 and 11
// mark a failed set-up, and 12 means that every call returned.
QIV_CHILD_CASE(FakeLinksInitialiseEntryEndsTheProcess)
{
    ItemHost h;
    if (!h.Ready())
        return 10;
    std::wstring a, b;
    SetUpTwoLinks(h, &a, &b);
    h.CreateAll(20, 1);
    h.Finish();
    if (!h.Rehandshake())
        return 11;
    // With 0 as the second argument the records come from the cache, so the ids tried below
    // include fake links.
    h.CreateAll(20, 0);
    auto init = h.Service<uint32_t(__cdecl*)(uint32_t)>(LS_InitializeLink);
    // The ids of the fake records are not known here, so 1 to 39 are tried in turn. The host's own
    // record is passed over because it is not a fake.
    for (uint32_t id = 1; id < 40; ++id)
        if (id != h.HostLinkId())
            init(id);   // the first fake record ends the process
    return 12;
}

} // namespace

// The order of the items in the cache is not assumed. Each subkey is recognised by its noun, and
// the set compared at the end shows that the three subkeys held three different items.
TEST(LinkCache, AForcedTrueLoadWritesEveryItemWithItsValuesAndPackedDibs)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    std::wstring pathA, pathB;
    SetUpTwoLinks(h, &pathA, &pathB);
    h.CreateAll(20, 1);
    ASSERT_EQ(Log().added.size(), 3u);

    DWORD type = 0;
    std::vector<uint8_t> d;
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kValid, 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
    std::set<std::wstring> nouns;
    for (int i = 1; i <= 3; ++i) {
        wchar_t sub[128];
        // Two digits with a leading zero: 1 gives Link01, and 4, tried at the end, gives Link04.
        wsprintfW(sub, L"%s\\Link%02d", kCache, i);
        ASSERT_TRUE(ReadValue(sub, L"TitleNoun", &type, &d)) << i;
        EXPECT_EQ(type, DWORD(REG_SZ));
        const std::wstring noun = TextOf(d);
        nouns.insert(noun);
        ASSERT_TRUE(ReadValue(sub, L"LinkFile", &type, &d));
        const std::wstring file = TextOf(d);
        ASSERT_TRUE(ReadValue(sub, L"Caps", &type, &d));
        EXPECT_EQ(type, DWORD(REG_DWORD));
        const uint32_t caps = *reinterpret_cast<const uint32_t*>(d.data());
        if (noun == L"Gamma") {
            // Compared without regard to case, as Windows file names are.
            EXPECT_EQ(_wcsicmp(file.c_str(), pathB.c_str()), 0);
            EXPECT_EQ(caps, Side(L"CACHEB.G32").caps);
            EXPECT_FALSE(ReadValue(sub, L"TitleVerb", &type, &d)) << "an empty verb is not written";
            // A kind of image the link does not offer leaves no value behind, not an empty one.
            EXPECT_FALSE(ReadValue(sub, L"Icon_N48", &type, &d));
            for (const wchar_t* name : {L"Icon_ICO32", L"Icon_MSK32", L"Icon_ICO16", L"Icon_MSK16"}) {
                ASSERT_TRUE(ReadValue(sub, name, &type, &d)) << name;
                EXPECT_EQ(type, DWORD(REG_BINARY));
                // A packed DIB starts with its 40-byte BITMAPINFOHEADER, so the size is asserted
                // before the header is read through the pointer.
                ASSERT_GE(d.size(), 40u);
                const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(d.data());
                EXPECT_EQ(bih->biSize, 40u);
                // The expected width comes from the value name: Icon_MSK32 gives 32, Icon_ICO16
                // gives 16.
                const LONG side = wcsstr(name, L"32") ? 32 : 16;
                EXPECT_EQ(bih->biWidth, side) << name << " (the 16 x 16 icon is the 32 x 32 one shrunk)";
            }
        } else {
            EXPECT_EQ(_wcsicmp(file.c_str(), pathA.c_str()), 0);
            ASSERT_TRUE(ReadValue(sub, L"TitleVerb", &type, &d));
            EXPECT_EQ(TextOf(d), L"Send to");
            for (const wchar_t* name : {L"Icon_N48", L"Icon_H48"}) {
                ASSERT_TRUE(ReadValue(sub, name, &type, &d)) << name;
                EXPECT_EQ(type, DWORD(REG_BINARY));
                const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(d.data());
                EXPECT_EQ(bih->biSize, 40u);
                EXPECT_EQ(bih->biWidth, 48);
                // A positive height means that the rows are stored bottom-up; a top-down DIB would
                // have -48 here.
                EXPECT_EQ(bih->biHeight, 48);
                EXPECT_EQ(bih->biPlanes, 1);
            }
            EXPECT_FALSE(ReadValue(sub, L"Icon_ICO32", &type, &d));
        }
    }
    EXPECT_EQ(nouns, (std::set<std::wstring>{L"Alpha", L"Beta", L"Gamma"}));
    wchar_t sub[128];
    wsprintfW(sub, L"%s\\Link04", kCache);
    // Three items end the numbering at Link03, so a fourth subkey would mean that an item was
    // written twice.
    EXPECT_FALSE(ReadValue(sub, L"LinkFile", &type, &d));
}

// One item without a noun spoils the cache for all links: NAMED.G32 could be cached by itself, yet
// neither key exists afterwards. Both buttons are still made.
TEST(LinkCache, AnEmptyNounLeavesNoCacheAtAll)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    h.AddLink(L"NONAME.G32");
    h.AddLink(L"NAMED.G32");
    Side(L"NONAME.G32").nouns = {L""};
    h.CreateAll(20, 1);
    EXPECT_EQ(Log().added.size(), 2u);
    HKEY k;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kCache, 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kValid, 0, KEY_READ, &k), ERROR_SUCCESS);
}

TEST(LinkCache, TheNextStartShowsFakeLinksAndLoadsThemOnePerIdleCall)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    std::wstring pathA, pathB;
    SetUpTwoLinks(h, &pathA, &pathB);
    h.CreateAll(20, 1);
    h.Finish();
    // The modules must be gone before the second start, or the later checks for a loaded module
    // would prove nothing.
    ASSERT_FALSE(GetModuleHandleW(pathA.c_str()));
    ASSERT_TRUE(h.Rehandshake());
    // The first start filled the log and the sides. Both are emptied so that the counts below
    // belong to the second start alone.
    Log() = HostLog();
    for (const wchar_t* f : {L"CACHEA.G32", L"CACHEB.G32"}) {
        Side(f).ids.clear();
        Side(f).queries.clear();
    }

    h.CreateAll(20, 0);
    ASSERT_EQ(Log().added.size(), 3u) << "every cached item has its button at once";
    EXPECT_FALSE(GetModuleHandleW(pathA.c_str())) << "no module is loaded for a fake link";
    EXPECT_FALSE(GetModuleHandleW(pathB.c_str()));
    // Copied, because the same windows are looked at again after the true loads.
    const std::vector<HWND> buttons = Log().added;

    std::set<std::wstring> nouns;
    for (HWND b : buttons) {
        const wchar_t* noun = nullptr;
        // One query gives two things: the caps as the return value and the noun through the
        // pointer.
        const uint32_t caps = h.QueryItem(b, LQ_NounTitle, &noun);
        ASSERT_TRUE(noun);
        nouns.insert(noun);
        if (std::wstring(noun) == L"Gamma") {
            EXPECT_EQ(caps, Side(L"CACHEB.G32").caps);
            HICON icon = nullptr;
            h.QueryItem(b, LQ_Icon32, &icon);
            ASSERT_TRUE(icon) << "the cached icon";
            DestroyIcon(icon);
            // Drawn from the cache: the blue icon in a 32-pixel button.
            Canvas c(32, 32);
            EXPECT_EQ(h.Draw(b, 0, c.dc, 32, 32), 1u);
            EXPECT_EQ(c.At(16, 16), RGB(0, 0, 0xFF));
        } else {
            HBITMAP bitmap = h.ItemBitmap(b, 0);
            ASSERT_TRUE(bitmap);
            // The centre of the 48 x 48 image. Green rather than red shows that the normal and the
            // highlight bitmap were not swapped in the cache.
            EXPECT_EQ(PixelOf(bitmap, 24, 24), RGB(0, 0x80, 0)) << "the cached normal bitmap";
            DeleteObject(bitmap);
        }
    }
    EXPECT_EQ(nouns, (std::set<std::wstring>{L"Alpha", L"Beta", L"Gamma"}));
    EXPECT_FALSE(GetModuleHandleW(pathA.c_str()));
    EXPECT_TRUE(Side(L"CACHEA.G32").queries.empty()) << "the link itself was never asked";

    // One module per idle call, then nothing left.
    EXPECT_EQ(h.TrueLoadNext(), 1u);
    // Comparing the two booleans with != is an exclusive or: true when exactly one module is
    // loaded. Which one goes first is left open.
    const bool oneLoaded = (GetModuleHandleW(pathA.c_str()) != nullptr) != (GetModuleHandleW(pathB.c_str()) != nullptr);
    EXPECT_TRUE(oneLoaded);
    EXPECT_EQ(h.TrueLoadNext(), 1u);
    EXPECT_TRUE(GetModuleHandleW(pathA.c_str()));
    EXPECT_TRUE(GetModuleHandleW(pathB.c_str()));
    // Zero is the answer that ends an idle loop; the two calls before it answered 1 for the two
    // modules.
    EXPECT_EQ(h.TrueLoadNext(), 0u);

    EXPECT_EQ(Log().added.size(), 3u) << "the real links took the fake items over";
    EXPECT_TRUE(Log().removed.empty());
    for (HWND b : buttons)
        EXPECT_TRUE(IsWindow(b)) << "with the same buttons";
    // The real link now answers through the same button.
    const int before = Side(L"CACHEB.G32").queries[LQ_Caps];
    for (HWND b : buttons)
        h.QueryItem(b, LQ_Caps, nullptr);
    // All three buttons are asked, but just one belongs to B, so its count rises by one.
    EXPECT_EQ(Side(L"CACHEB.G32").queries[LQ_Caps], before + 1);
    // The list was cleared before the second start, so its two entries come from the true load of
    // A's two items.
    EXPECT_EQ(Side(L"CACHEA.G32").ids.size(), 2u);
}

TEST(LinkCache, ACachedModuleThatIsGoneIsSkippedAndTheOthersStay)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    std::wstring pathA, pathB;
    SetUpTwoLinks(h, &pathA, &pathB);
    h.CreateAll(20, 1);
    h.Finish();
    // Possible just after Finish, since Windows does not delete the file of a loaded module.
    ASSERT_TRUE(DeleteFileW(pathA.c_str()));
    ASSERT_TRUE(h.Rehandshake());
    Log() = HostLog();
    h.CreateAll(20, 0);
    // Both of A's items are dropped along with their file: 3 - 2 = 1.
    ASSERT_EQ(Log().added.size(), 1u);
    const wchar_t* noun = nullptr;
    h.QueryItem(Log().added[0], LQ_NounTitle, &noun);
    ASSERT_TRUE(noun);
    EXPECT_STREQ(noun, L"Gamma");
    // Skipping A must not push B into a true load; its item is still a fake.
    EXPECT_FALSE(GetModuleHandleW(pathB.c_str()));
}

// The parent half of the child case above; the name passed to RunChildCase must match it exactly.
// The exit code alone is not enough, since a failed set-up also differs from 12, so the message
// box has to be found as well.
TEST(LinkCache, AFakeLinksInitialiseEntryIsAFatalBugcheck)
{
    qivtest::ChildResult r = qivtest::RunChildCase("FakeLinksInitialiseEntryEndsTheProcess");
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.exitCode, 12u) << "the process did not end";
    bool seen = false;
    for (const qivtest::Box& b : r.boxes)
        if (b.text.find(L"Fatal Tessarine bugcheck: LinkEntryFake_Initialize") != std::wstring::npos) {
            seen = true;
            EXPECT_EQ(b.caption, L"Corvanta Tessarine");
            EXPECT_TRUE(b.style & MB_ICONSTOP);
        }
    EXPECT_TRUE(seen);
}

TEST(LinkCache, FirstUseOfAFakeItemLoadsItsLinkAtOnce)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    std::wstring pathA, pathB;
    SetUpTwoLinks(h, &pathA, &pathB);
    h.CreateAll(20, 1);
    h.Finish();
    ASSERT_TRUE(h.Rehandshake());
    Log() = HostLog();
    h.CreateAll(20, 0);
    ASSERT_EQ(Log().added.size(), 3u);
    HWND gamma = nullptr;
    for (HWND b : Log().added) {
        const wchar_t* noun = nullptr;
        h.QueryItem(b, LQ_NounTitle, &noun);
        if (noun && std::wstring(noun) == L"Gamma")
            gamma = b;
    }
    ASSERT_TRUE(gamma);
    // Reading the noun must leave the link fake. This makes the drop below the sole cause of the
    // load.
    ASSERT_FALSE(GetModuleHandleW(pathB.c_str()));
    ItemRef ref = {ItemKindFileName, nullptr, const_cast<wchar_t*>(L"C:\\x.tif")};
    EXPECT_EQ(h.Drop(gamma, &ref, 1, 0), 0u);
    EXPECT_TRUE(GetModuleHandleW(pathB.c_str())) << "the drop loaded the link";
    // A count of one means that the drop which caused the load was passed on to the real link,
    // neither lost nor delivered twice.
    EXPECT_EQ(Side(L"CACHEB.G32").drops, 1) << "and reached the real link";
    EXPECT_TRUE(IsWindow(gamma));
    // Using one fake item loads that item's link and leaves the other fake.
    EXPECT_FALSE(GetModuleHandleW(pathA.c_str()));

    // Host entry 22 loads a named module's fake link.
    EXPECT_EQ(h.Entry<uint32_t(__cdecl*)(const wchar_t*)>(HE_TrueLoadLinkFile)(pathA.c_str()), 1u);
    EXPECT_TRUE(GetModuleHandleW(pathA.c_str()));
    EXPECT_EQ(h.TrueLoadNext(), 0u) << "nothing is left to load";
    EXPECT_EQ(Log().added.size(), 3u);
}

TEST(LinkCache, AFakeLinkWhoseModuleNoLongerLoadsLosesItsItems)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    std::wstring pathA, pathB;
    SetUpTwoLinks(h, &pathA, &pathB);
    h.CreateAll(20, 1);
    h.Finish();
    {
        // Still there, but no module any more.
        HANDLE f = CreateFileW(pathB.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        // The 12 characters of the text without a terminator. The file exists, so the next start
        // still makes a fake item for it, unlike a file that was deleted; the failure comes later,
        // at the true load.
        WriteFile(f, "not a module", 12, &written, nullptr);
        CloseHandle(f);
    }
    ASSERT_TRUE(h.Rehandshake());
    Log() = HostLog();
    h.CreateAll(20, 0);
    ASSERT_EQ(Log().added.size(), 3u);
    HWND gamma = nullptr;
    for (HWND b : Log().added) {
        const wchar_t* noun = nullptr;
        h.QueryItem(b, LQ_NounTitle, &noun);
        if (noun && std::wstring(noun) == L"Gamma")
            gamma = b;
    }
    ASSERT_TRUE(gamma);
    int calls = 0;
    // The limit of ten keeps the test from hanging should the loader try the bad module again and
    // again.
    while (h.TrueLoadNext() && ++calls < 10) {
    }
    EXPECT_LE(calls, 3) << "one unit of work per call, and the failed module is not tried forever";
    EXPECT_FALSE(IsWindow(gamma)) << "the fake item of the module that failed went";
    ASSERT_EQ(Log().removed.size(), 1u);
    EXPECT_EQ(Log().removed[0], gamma);
    EXPECT_TRUE(GetModuleHandleW(pathA.c_str()));
    // The window is gone by now, and a query through its old handle answers 0 caps.
    EXPECT_EQ(h.QueryItem(gamma, LQ_Caps, nullptr), 0u);
}

// A cached link whose module fails its LE_Initialize when it is truly loaded has taken its fake
// items over but is not started: termination passes it over, so its LE_Uninitialize never runs,
// while the link that started is stopped.
TEST(LinkCache, ATrueLoadWhoseInitialiseFailsLeavesTheLinkNotStarted)
{
    ItemHost h;
    ASSERT_TRUE(h.Ready());
    std::wstring pathA, pathB;
    SetUpTwoLinks(h, &pathA, &pathB);
    h.CreateAll(20, 1);
    h.Finish();
    ASSERT_TRUE(h.Rehandshake());
    LinkSide& a = Side(L"CACHEA.G32");
    LinkSide& b = Side(L"CACHEB.G32");
    // The Finish above already stopped both links once, so the counters start again from zero for
    // the second run.
    a.uninits = b.uninits = 0;
    b.initAnswer = 1;   // makes its item, then fails
    Log() = HostLog();
    h.CreateAll(20, 0);
    ASSERT_EQ(Log().added.size(), 3u);
    while (h.TrueLoadNext()) {
    }
    ASSERT_TRUE(GetModuleHandleW(pathA.c_str()));
    // The failed LE_Initialize does not unload the module. The check on its uninits below is
    // therefore about a link that is still loaded.
    ASSERT_TRUE(GetModuleHandleW(pathB.c_str()));
    EXPECT_EQ(Log().added.size(), 3u) << "both real links took their fake items over";
    EXPECT_TRUE(Log().removed.empty());

    h.Finish();
    EXPECT_EQ(a.uninits, 1) << "the started link is stopped";
    EXPECT_EQ(b.uninits, 0) << "the link whose LE_Initialize failed was never started";
}
