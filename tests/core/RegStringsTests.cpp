// Link service 100 on a root other than the two the registry layer knows: a key handle of the
// caller's, read with the system's functions.
#include "LeafHost.h"

using namespace leaftest;
using namespace qiv;

namespace {
// Writes values under a key of the current user, opens that key as a root handle and reads them
// back through the service, checking both the returned flag and the text left behind. The large
// buffer is filled with X before its reads, so a missing terminator or an untouched buffer shows
// up.
typedef uint32_t(QIV_CDECL* ReadFn)(HKEY, const wchar_t*, const wchar_t*, wchar_t*, uint32_t);
using RegString = LeafHost;
} // namespace

TEST_F(RegString, AnyOtherRootEndsTheTextAfterTheStoredData)
{
    const std::wstring base = L"Software\\QivLeafRoot";
    // Six bytes are the three characters alone.
    SetValue(HKEY_CURRENT_USER, base + L"\\Sub", L"Bare", REG_SZ, L"abc", 6);   // no terminator
    SetString(HKEY_CURRENT_USER, base + L"\\Sub", L"Long", L"0123456789");
    DWORD n = 5;
    SetValue(HKEY_CURRENT_USER, base + L"\\Sub", L"Number", REG_DWORD, &n, 4);
    HKEY root;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &root), ERROR_SUCCESS);
    ReadFn read = S<ReadFn>(LS_ReadRegString);

    wchar_t buf[20];
    std::fill(std::begin(buf), std::end(buf), L'X');
    ASSERT_EQ(read(root, L"Sub", L"Bare", buf, sizeof buf), 1u);
    EXPECT_EQ(std::wstring(buf), L"abc");

    std::fill(std::begin(buf), std::end(buf), L'X');
    ASSERT_EQ(read(root, L"Sub", L"Long", buf, sizeof buf), 1u);
    EXPECT_EQ(std::wstring(buf), L"0123456789");

    for (const wchar_t* name : {L"Number", L"Missing"}) {
        std::fill(std::begin(buf), std::end(buf), L'X');
        EXPECT_EQ(read(root, L"Sub", name, buf, sizeof buf), 0u);
        EXPECT_EQ(buf[0], 0) << "left empty";
    }
    // Four characters are eight bytes; the stored text needs ten characters and a terminator, so
    // the read must fail and leave an empty string.
    wchar_t small[4];
    EXPECT_EQ(read(root, L"Sub", L"Long", small, sizeof small), 0u) << "a text that does not fit";
    EXPECT_EQ(small[0], 0);
    RegCloseKey(root);
    EXPECT_EQ(boxes.Count(), 0u);
}
