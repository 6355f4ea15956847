/*
 * Plays 16-bit memory and the 16-bit companion for the bridge's tests, and keeps a record of how
 * both are used. Each block is a byte vector found by its selector, the upper half of a 16:16
 * address, with guard bytes behind its nominal size. The bridge maps blocks through Fix and Unfix
 * and allocates or frees them through CallCompanion, while tests fill and read them directly. A
 * freed block is only marked dead: its address stops resolving, but its guard bytes can still be
 * checked. Misuse is counted rather than stopped, so a test has to look at the counters.
 */
#include "TestPort16.h"
#include <string.h>

namespace bridgetest {

namespace {
constexpr uint32_t kGuardBytes = 0x10000;   // room for any mapping of up to 64 KB
constexpr uint8_t kGuardFill = 0xA7;
} // namespace

TestPort16::TestPort16()
{
    // The port is global while this object lives and the destructor puts the former one back, so
    // nested ports must end in reverse order.
    previous_ = qiv::SetPort16(this);
}

TestPort16::~TestPort16()
{
    qiv::SetPort16(previous_);
}

uint32_t TestPort16::NewBlock(uint32_t size, uint8_t fill, bool companion)
{
    const uint16_t selector = nextSelector_;
    // Steps of 8 leave the low three bits alone, which in an x86 selector hold the table and
    // privilege level.
    nextSelector_ = static_cast<uint16_t>(nextSelector_ + 8);
    Block& b = blocks_[selector];
    b.size = size;
    // The guard bytes belong to the same vector, so a write past the block's size hits memory the
    // test owns and leaves a trace for BlocksOverrun.
    b.bytes.assign(size + kGuardBytes, kGuardFill);
    memset(b.bytes.data(), fill, size);
    b.companion = companion;
    // Only companion blocks can refuse mapping, and the setting is taken at creation, so changing
    // it later does not affect existing blocks.
    b.unmappable = companion && unmappableNew_;
    return static_cast<uint32_t>(selector) << 16;
}

uint32_t TestPort16::AddBlock(uint32_t size, uint8_t fill)
{
    // A block made this way is not the companion's, so freeing it through the companion counts as
    // a bad free.
    return NewBlock(size, fill, false);
}

uint32_t TestPort16::AddData(const void* data, uint32_t size)
{
    const uint32_t a = NewBlock(size, 0, false);
    memcpy(Bytes(a), data, size);
    return a;
}

uint32_t TestPort16::AddCompanionData(const void* data, uint32_t size)
{
    const uint32_t a = NewBlock(size, 0, true);
    memcpy(Bytes(a), data, size);
    return a;
}

uint32_t TestPort16::AddString(const std::wstring& text, uint32_t spare)
{
    const uint32_t bytes = static_cast<uint32_t>((text.size() + 1) * 2);
    // The spare bytes follow the terminator and hold 0xEE, so a read that misses the terminator
    // picks up visible rubbish.
    const uint32_t a = NewBlock(bytes + spare, 0xEE, false);
    memcpy(Bytes(a), text.c_str(), bytes);
    return a;
}

uint32_t TestPort16::AddWords(const std::vector<uint32_t>& words)
{
    return AddData(words.data(), static_cast<uint32_t>(words.size() * 4));
}

TestPort16::Block* TestPort16::Find(uint32_t address)
{
    // The offset plays no part here; callers that read must check it against the size.
    auto it = blocks_.find(static_cast<uint16_t>(address >> 16));
    return it == blocks_.end() || !it->second.live ? nullptr : &it->second;
}

const TestPort16::Block* TestPort16::Find(uint32_t address) const
{
    auto it = blocks_.find(static_cast<uint16_t>(address >> 16));
    return it == blocks_.end() || !it->second.live ? nullptr : &it->second;
}

uint8_t* TestPort16::Bytes(uint32_t address)
{
    Block* b = Find(address);
    const uint32_t offset = address & 0xFFFF;
    // An offset equal to the size already gives null, so tests cannot reach the guard bytes this
    // way.
    return b && offset < b->size ? b->bytes.data() + offset : nullptr;
}

uint32_t TestPort16::BlockSize(uint32_t address) const
{
    const Block* b = Find(address);
    return b ? b->size : 0;
}

std::wstring TestPort16::StringAt(uint32_t address)
{
    Block* b = Find(address);
    std::wstring s;
    if (!b)
        return s;
    // A character needs both of its bytes inside the block, so an unterminated block of 7 bytes
    // gives three characters.
    for (size_t o = address & 0xFFFF; o + 1 < b->size; o += 2) {
        const wchar_t c = static_cast<wchar_t>(b->bytes[o] | (b->bytes[o + 1] << 8));
        if (!c)
            break;
        s += c;
    }
    return s;
}

uint32_t TestPort16::WordAt(uint32_t address, uint32_t index)
{
    // Returned when the word does not lie wholly inside the block, so a missing word is not
    // mistaken for 0. In a 12-byte block index 2 is the last that can be read.
    uint32_t v = 0xDEADBEEF;
    const uint8_t* p = Bytes(address);
    if (p && (address & 0xFFFF) + 4 * (index + 1) <= BlockSize(address))
        memcpy(&v, p + 4 * index, 4);
    return v;
}

bool TestPort16::IsLive(uint32_t address) const
{
    return Find(address) != nullptr;
}

int TestPort16::HeldMappings() const
{
    int n = 0;
    for (const auto& h : held_)
        n += h.second;
    return n;
}

int TestPort16::BlocksOverrun() const
{
    int n = 0;
    // Freed blocks are included, and a block counts once however many of its guard bytes changed.
    for (const auto& b : blocks_)
        for (size_t i = b.second.size; i < b.second.bytes.size(); ++i)
            if (b.second.bytes[i] != kGuardFill) {
                ++n;
                break;
            }
    return n;
}

uint16_t TestPort16::AddHandle(HANDLE real)
{
    const uint16_t h = nextHandle_++;
    realHandles_[h] = real;
    return h;
}

int TestPort16::LiveCompanionBlocks() const
{
    int n = 0;
    for (const auto& b : blocks_)
        n += b.second.companion && b.second.live;
    return n;
}

void* TestPort16::Fix(uint32_t address, uint32_t size)
{
    // Requests are logged before any check, so refused mappings appear too.
    fixes.emplace_back(address, size);
    Block* b = Find(address);
    const uint32_t offset = address & 0xFFFF;
    if (!b || b->unmappable)
        return nullptr;
    // The sum is taken in 64 bits because a size near 4 GB would wrap in 32 and look small.
    const uint64_t end = offset + static_cast<uint64_t>(size);
    // Mapping 17 bytes of a 16-byte block still succeeds and only raises the counter.
    if (end > b->size)
        ++pastLimit_;
    if (end > b->bytes.size())
        return nullptr;   // past the guard bytes too: nothing the test owns
    // Mappings are counted by full address, offset included, so Unfix must be given exactly the
    // address that was fixed.
    ++held_[address];
    return b->bytes.data() + offset;
}

void TestPort16::Unfix(uint32_t address)
{
    auto it = held_.find(address);
    if (it == held_.end() || it->second == 0) {
        ++badUnfixes_;
        return;
    }
    if (--it->second == 0)
        held_.erase(it);
}

uint32_t TestPort16::SegmentLimit(uint16_t selector)
{
    auto it = blocks_.find(selector);
    if (it == blocks_.end() || !it->second.live || it->second.size == 0)
        return 0;
    // The limit is the last valid offset: 15 for 16 bytes. A one-byte block therefore gives 0, the
    // same as a missing one.
    return it->second.size - 1;
}

uint16_t TestPort16::Handle16(HANDLE handle, uint32_t type)
{
    const uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    handles.push_back({false, h, type});
    // The made-up handle differs visibly from its source: 0x1234 becomes 0x486E. Handle32 does not
    // undo this.
    return static_cast<uint16_t>(h ^ 0x5A5A);
}

HANDLE TestPort16::Handle32(uint16_t handle, uint32_t type)
{
    handles.push_back({true, handle, type});
    auto real = realHandles_.find(handle);
    if (real != realHandles_.end())
        return real->second;
    // A handle not registered with AddHandle gets a recognisable value, such as 0x00A51234 for
    // 0x1234.
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x00A50000u | handle));
}

uint32_t TestPort16::FreeBlock(uint32_t address)
{
    Block* b = Find(address);
    // A second free fails here too, since Find no longer sees a dead block. The result is 0 either
    // way, so only the counter tells.
    if (!b || !b->companion || (address & 0xFFFF) != 0) {
        ++badFrees_;
        return 0;
    }
    b->live = false;
    return 0;
}

uint32_t TestPort16::CallCompanion(uint32_t code, const uint32_t args[10])
{
    CompanionCall c{code, {}};
    memcpy(c.args, args, sizeof c.args);
    // Logged before the call is carried out, so failed allocations are in the list as well.
    calls.push_back(c);
    switch (code) {
    case qiv::Comp16_Alloc:
    case qiv::Comp16_AllocGlobal:
        // 0 fails every allocation, a positive number counts down to that point, and a negative
        // one never runs out.
        if (allocsLeft_ == 0)
            return 0;
        if (allocsLeft_ > 0)
            --allocsLeft_;
        // Code 17 with 1 need not zero-fill: show it by filling with 0xCD.
        return NewBlock(args[0], code == qiv::Comp16_AllocGlobal && args[1] ? 0xCD : 0, true);
    case qiv::Comp16_Free:
    case qiv::Comp16_FreeGlobal:
        return FreeBlock(args[0]);
    case qiv::Comp16_Callback: {
        CallbackSeen seen{};
        memcpy(seen.args, args, sizeof seen.args);
        // The text is copied during the call, so it outlives its block; the marker tells address 0
        // from an empty string.
        seen.text1 = args[6] ? StringAt(args[6]) : L"<none>";
        seen.text2 = args[7] ? StringAt(args[7]) : L"<none>";
        callbacks.push_back(seen);
        return callbackAnswer_;
    }
    default:
        return companion ? companion(code, args) : 0;
    }
}

} // namespace bridgetest
