// The fixture of the bridge tests: the stand-in port in place, the resource library bound so that
// message 4077 has its text, and every message box caught. At the end no mapping may be held, no
// mapping released twice, none asked for past its segment, no guard byte written and no block
// freed that the companion did not make.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "QivTest.h"
#include "TestPort16.h"
#include "core/Library.h"

class Bridge16 : public ::testing::Test {
protected:
    qivtest::MessageBoxCatcher boxes;
    bridgetest::TestPort16 port;
    HMODULE res = nullptr;

    void SetUp() override
    {
        res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
        ASSERT_NE(res, nullptr);
        InitLinksRes(res);
    }
    void TearDown() override
    {
        EXPECT_EQ(port.HeldMappings(), 0) << "a mapping outlived its operation";
        EXPECT_EQ(port.MappingsPastLimit(), 0) << "a mapping reached past its segment";
        EXPECT_EQ(port.BlocksOverrun(), 0) << "16-bit memory was written past its segment";
        EXPECT_EQ(port.BadUnfixes(), 0);
        EXPECT_EQ(port.BadFrees(), 0);
        FreeLibrary(res);
    }
    // Boxes of message 4077 shown so far.
    size_t Unmapped() const { return boxes.CountContaining(L"A 16-bit address cannot be mapped."); }
    size_t CallsOf(uint32_t code) const
    {
        size_t n = 0;
        for (const auto& c : port.calls)
            n += c.code == code;
        return n;
    }
};
