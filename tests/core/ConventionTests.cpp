// Every export and table entry is called with the calling convention its interface gives: the
// test measures how many argument bytes the callee removed from the stack.
#include <gtest/gtest.h>
#include "HostKit.h"
#include "QivTest.h"

using namespace qivtest;
using namespace qiv;

namespace {

template <class F>
int Removed(F f, std::initializer_list<uint32_t> args, uint32_t* result = nullptr)
{
    const void* fn = reinterpret_cast<const void*>(f);
    uint32_t local = 0;
    std::vector<uint32_t> a(args);
    return qivtest_call_measure(fn, a.data(), static_cast<int>(a.size()), result ? result : &local);
}

} // namespace

TEST(Conventions, ExportsRemoveTheirArgumentsAsTheirInterfaceSays)
{
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    HMODULE dll = host.Dll();

    // The caller removes the fourteen arguments of the load gate (magic 26: refused at once).
    uint32_t answer = 0;
    EXPECT_EQ(Removed(GetProcAddress(dll, "QIVLINK_LOAD_GATE"), {26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &answer), 0);
    EXPECT_EQ(answer, 2u);
    // The other three remove their own.
    EXPECT_EQ(Removed(GetProcAddress(dll, "QivLink_Entry_Gate"), {0, 0, 0, 0}, &answer), 16);
    EXPECT_EQ(answer, 2u);
    EXPECT_EQ(Removed(GetProcAddress(dll, "InitLinksRes"), {reinterpret_cast<uint32_t>(host.Resources())}, &answer), 4);
    EXPECT_EQ(answer, reinterpret_cast<uint32_t>(host.Resources()));
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(23)), GetProcAddress(dll, "InitLinksRes"));
    EXPECT_EQ(Removed(GetProcAddress(dll, "QivLink_Unload_Gate"), {}), 0);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST(Conventions, TableEntriesUseTheCConventionAndPageCallbacksTheStandardOne)
{
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    GateResult r = host.Handshake();
    ASSERT_EQ(r.answer, 0);

    // With all arguments 0 every entry refuses or does nothing harmful; each leaves the
    // arguments to its caller.
    for (int n = 0; n < kLinkServiceCount; ++n)
        EXPECT_EQ(Removed(reinterpret_cast<const void*>(r.services->entry[n]), {0, 0, 0, 0, 0, 0, 0, 0}), 0)
            << "link service " << n;
    for (int n = 0; n < kHostEntryCount; ++n)
        EXPECT_EQ(Removed(reinterpret_cast<const void*>(r.entries->entry[n]), {0, 0, 0, 0, 0, 0, 0, 0}), 0)
            << "host entry " << n + 1;

    const PrefPageCallbackTable* p = r.services->prefPages;
    struct Page {
        const char* name;
        PrefPageProc fn;
        int args;
    } pages[] = {{"Create", p->Create, 2}, {"GetImage", p->GetImage, 4}, {"Message", p->Message, 5},
                 {"Show", p->Show, 2},     {"Hide", p->Hide, 2},         {"Reserved", p->Reserved, 2},
                 {"OK", p->OK, 2},         {"Cancel", p->Cancel, 2},     {"Draw", p->Draw, 7}};   // each after a word not used
    for (const Page& pg : pages) {
        std::vector<uint32_t> zeros(pg.args, 0);
        uint32_t result = 0;
        EXPECT_EQ(qivtest_call_measure(reinterpret_cast<const void*>(pg.fn), zeros.data(), pg.args, &result), 4 * pg.args)
            << pg.name;
        if (pg.fn == p->Reserved)
            EXPECT_EQ(result, 2u);
    }
    host.Unload();
}
