// A stand-in for the 16-bit world of the bridge: 16:16 addresses name blocks that the test owns
// (one selector per block, offset 0 at the block's start), the segment limit of a selector is its
// block's last byte, and the companion's memory codes make and free such blocks. Like the
// system's mapping, Fix checks no limit: it maps whatever it is asked within the block's memory,
// which runs on past the segment into 64 KB of guard bytes. A mapping past the limit and a guard
// byte written are recorded (the fixture fails a case that shows either), so only the library's
// own checks keep a case clean. Every mapping, companion call and handle conversion is recorded,
// so a test sees what the bridge asked for and whether it gave everything back. While it lives
// it is the bridge's port.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "links/bridge16/Wow16Port.h"

namespace bridgetest {

struct CompanionCall {
    uint32_t code;
    uint32_t args[10];
};

// What the companion's code 4 saw: its ten words and the two texts read while they were alive.
struct CallbackSeen {
    uint32_t args[10];
    std::wstring text1, text2;
};

struct HandleCall {
    bool widening;
    uint32_t handle;
    uint32_t type;
};

class TestPort16 final : public qiv::Wow16Port {
public:
    TestPort16();
    ~TestPort16() override;

    // A new block (a selector of its own) of size bytes, each set to fill; its 16:16 address.
    uint32_t AddBlock(uint32_t size, uint8_t fill = 0);
    uint32_t AddData(const void* data, uint32_t size);
    // A block holding the text and its terminator, with `spare` bytes of 0xEE after it.
    uint32_t AddString(const std::wstring& text, uint32_t spare = 0);
    // A block holding the 16:16 addresses given (no end mark added).
    uint32_t AddWords(const std::vector<uint32_t>& words);

    // The test's own view of the bytes at a 16:16 address (no mapping is made); NULL when the
    // address names no live block.
    uint8_t* Bytes(uint32_t address);
    uint32_t BlockSize(uint32_t address) const;
    std::wstring StringAt(uint32_t address);     // up to the terminator or the block's end
    uint32_t WordAt(uint32_t address, uint32_t index);
    bool IsLive(uint32_t address) const;

    // Mappings asked for past the segment's limit, and blocks whose guard bytes were written.
    int MappingsPastLimit() const { return pastLimit_; }
    int BlocksOverrun() const;
    // A 16-bit handle that widens to the real handle given (handles of real windows).
    uint16_t AddHandle(HANDLE real);

    // Mappings still held, and releases of mappings that were never made.
    int HeldMappings() const;
    int BadUnfixes() const { return badUnfixes_; }
    // Blocks of the companion's codes 2 and 17 that were not freed yet; frees of blocks the
    // companion never made (or freed twice).
    int LiveCompanionBlocks() const;
    int BadFrees() const { return badFrees_; }

    // The next `n` allocations of the companion succeed, every later one fails (-1: all succeed).
    void FailAllocationsAfter(int n) { allocsLeft_ = n; }
    // Blocks that the companion makes from now on cannot be mapped.
    void MakeNewBlocksUnmappable(bool on) { unmappableNew_ = on; }
    void SetCallbackAnswer(uint32_t answer) { callbackAnswer_ = answer; }
    // A block that counts as the companion's own (the blocks it hands out in its answers), holding
    // the data given.
    uint32_t AddCompanionData(const void* data, uint32_t size);

    // The companion's answer to every code that the memory and callback codes above do not
    // handle; while unset those codes answer 0.
    std::function<uint32_t(uint32_t code, const uint32_t* args)> companion;

    std::vector<CompanionCall> calls;
    std::vector<CallbackSeen> callbacks;
    std::vector<HandleCall> handles;
    std::vector<std::pair<uint32_t, uint32_t>> fixes;   // (address, size) of every mapping asked

    // Wow16Port
    void* Fix(uint32_t address, uint32_t size) override;
    void Unfix(uint32_t address) override;
    uint32_t SegmentLimit(uint16_t selector) override;
    uint16_t Handle16(HANDLE handle, uint32_t type) override;
    HANDLE Handle32(uint16_t handle, uint32_t type) override;
    uint32_t CallCompanion(uint32_t code, const uint32_t args[10]) override;

private:
    struct Block {
        std::vector<uint8_t> bytes;    // the segment, then the guard bytes
        uint32_t size = 0;             // of the segment
        bool live = true;
        bool companion = false;
        bool unmappable = false;
    };
    uint32_t NewBlock(uint32_t size, uint8_t fill, bool companion);
    Block* Find(uint32_t address);
    const Block* Find(uint32_t address) const;
    uint32_t FreeBlock(uint32_t address);

    std::map<uint16_t, Block> blocks_;
    std::map<uint32_t, int> held_;
    uint16_t nextSelector_ = 0x0107;
    std::map<uint16_t, HANDLE> realHandles_;
    uint16_t nextHandle_ = 0x3F00;
    int pastLimit_ = 0;
    int badUnfixes_ = 0;
    int badFrees_ = 0;
    int allocsLeft_ = -1;
    bool unmappableNew_ = false;
    uint32_t callbackAnswer_ = 1;
    qiv::Wow16Port* previous_ = nullptr;
};

} // namespace bridgetest
