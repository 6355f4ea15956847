// The preference host and note manager stand-ins called through the entry points the library
// binds, in the library's calling convention.
#include <gtest/gtest.h>
#include "QivTest.h"
#include "core/Bind.h"

namespace {

// F carries the signature and calling convention. GetProcAddress gives null for a name that is not
// exported, so both tests assert their pointers before the first call.
template <class F>
F Entry(HMODULE m, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(m, name));
}

// Only the low two bits decide: 1, 2 and 3 are failures, while 0 or 4 is not.
bool Failed(DWORD status) { return (status & 3) != 0; }

} // namespace

TEST(PrefHostStandin, KeepsRegisteredPagesByNameWithoutRegardToCase) {
    HMODULE m = LoadLibraryW((qivtest::ExeDir() + L"\\ZAZEVOV.DLL").c_str());
    ASSERT_NE(m, nullptr);
    auto reg = Entry<qiv::PFN_VEVORAD_RegisterExt>(m, "VEVORAD_RegisterExt");
    auto unreg = Entry<qiv::PFN_VEVORAD_Unregister>(m, "VEVORAD_Unregister");
    auto unique = Entry<qiv::PFN_VEVORAD_IsUniqueName>(m, "VEVORAD_IsUniqueName");
    auto id = Entry<qiv::PFN_VEVORAD_GetCallbackID>(m, "VEVORAD_GetCallbackID");
    auto display = Entry<qiv::PFN_VEVORAD_Display>(m, "VEVORAD_Display");
    ASSERT_TRUE(reg && unreg && unique && id && display);
    // Nine entries cover the largest third argument passed below, which is 8.
    const DWORD callbacks[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    // This entry point answers 1 for a free name and 0 for a taken one, so the 0 further down
    // means a page was found.
    EXPECT_EQ(unique(L"Mail"), 1u);
    EXPECT_EQ(reg(L"Mail", callbacks, 7), 0u);
    EXPECT_TRUE(Failed(reg(L"MAIL", callbacks, 8)));   // a second page of that name
    EXPECT_EQ(unique(L"mail"), 0u);
    EXPECT_EQ(unique(L"Fax"), 1u);
    EXPECT_EQ(id(), 0u);                                // no page is being served
    EXPECT_TRUE(Failed(display(nullptr, L"Fax")));      // not registered
    // The page went in as "Mail" and comes out under another spelling. The next two checks show
    // that the entry is gone: a second removal fails and the name is free again.
    EXPECT_EQ(unreg(L"mAIL"), 0u);
    EXPECT_TRUE(Failed(unreg(L"Mail")));
    EXPECT_EQ(unique(L"Mail"), 1u);
    // Bad arguments fail and register nothing.
    EXPECT_TRUE(Failed(reg(nullptr, callbacks, 1)));
    EXPECT_TRUE(Failed(reg(L"", callbacks, 1)));
    EXPECT_TRUE(Failed(reg(L"Bad", nullptr, 1)));
    // The refused call with a null callback table must not have reserved the name.
    EXPECT_EQ(unique(L"Bad"), 1u);
    // The function pointers above point into this module, so no call may follow.
    FreeLibrary(m);
}

TEST(NoteManagerStandin, NamesTheNoteTypesTheLibraryTellsApart) {
    HMODULE m = LoadLibraryW((qivtest::ExeDir() + L"\\RERIRER.DLL").c_str());
    ASSERT_NE(m, nullptr);
    auto name = Entry<qiv::PFN_VUZUZUR_TypeCodeToString>(m, "VUZUZUR__TypeCodeToString");
    auto freeNote = Entry<qiv::PFN_VUZUZUR_FreeNote>(m, "VUZUZUR__FreeNote");
    ASSERT_TRUE(name && freeNote);
    wchar_t buf[64];
    std::wstring names[4];
    // Codes start at 1 and the array at 0, hence the shift. Codes 0 and 99, on either side of the
    // range, must fail below.
    for (DWORD code = 1; code <= 4; ++code) {
        ASSERT_EQ(name(code, 64, buf), 0u) << code;
        names[code - 1] = buf;
    }
    EXPECT_EQ(names[0], L"Orlendo Sticky Note");
    EXPECT_EQ(names[1], L"Orlendo Embedded Text");
    EXPECT_EQ(names[2], L"Orlendo Bitmap");
    EXPECT_EQ(names[3], L"Orlendo Picture");
    EXPECT_TRUE(Failed(name(0, 64, buf)));
    EXPECT_TRUE(Failed(name(99, 64, buf)));
    // A known text goes in first, so that even a partial write by the refused call would show.
    wcscpy(buf, L"kept");
    // "Orlendo Sticky Note" needs 19 characters and a terminator, far more than the 5 offered.
    EXPECT_TRUE(Failed(name(1, 5, buf)));                // does not fit: the buffer is left alone
    EXPECT_STREQ(buf, L"kept");
    EXPECT_TRUE(Failed(name(1, 64, nullptr)));
    // Freeing a null note counts as success, so a caller need not test for it.
    EXPECT_EQ(freeNote(nullptr), 0u);
    FreeLibrary(m);
}
