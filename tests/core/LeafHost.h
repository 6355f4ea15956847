// The fixture of the host-side tests: a scratch registry and folders, the box catcher, and the
// library loaded and handed its tables by a test host whose callbacks record what they are asked.
#pragma once
#include <gtest/gtest.h>
#include "HostDriver.h"
#include "LeafFixture.h"
#include "QivTest.h"

namespace leaftest {

class LeafHost : public ::testing::Test {
protected:
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    Scratch folders = MakeScratchFolders();
    coretest::TestHost host;
    qiv::LinkServiceTable* t = nullptr;
    qiv::HostEntryTable* e = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(host.Loaded());
        FillRecordingCallbacks(host.Callbacks());
        coretest::GateResult r = host.Handshake();
        ASSERT_EQ(r.answer, 0);
        t = r.services;
        e = r.entries;
    }
    void TearDown() override
    {
        if (t)
            host.Unload();
        qivtest::DeleteTree(folders.root);
    }
    template <class F>
    F S(int n) { return reinterpret_cast<F>(t->entry[n]); }
    template <class F>
    F H(int n) { return reinterpret_cast<F>(e->entry[n - 1]); }
    // Boxes showing the text of message `id` (no link item is current, so each report is shown).
    size_t BoxesWith(UINT id) { return boxes.CountContaining(MessageText(id)); }
};

} // namespace leaftest
