// The fixture of the host-side tests: a scratch registry and folders, the box catcher, and the
// library loaded and handed its tables by a test host whose callbacks record what they are asked.
#pragma once
#include <gtest/gtest.h>
#include "HostKit.h"
#include "LeafFixture.h"

namespace leaftest {

class LeafHost : public qivtest::HandshakeTest {
protected:
    Scratch folders = MakeScratchFolders();

    void BeforeHandshake() override { FillRecordingCallbacks(host.Callbacks()); }
    void TearDown() override
    {
        HandshakeTest::TearDown();
        qivtest::DeleteTree(folders.root);
    }
    // Boxes showing the text of message `id` (no link item is current, so each report is shown).
    size_t BoxesWith(UINT id) { return boxes.CountContaining(MessageText(id)); }
};

} // namespace leaftest
