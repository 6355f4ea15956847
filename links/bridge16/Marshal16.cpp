// 16-bit marshalling: mappings, handles, 16-bit blocks, strings, string lists, item references
// and the progress-callback stand-in.
#include "links/bridge16/Marshal16.h"
#include "links/bridge16/Wow16Port.h"
#include "core/Errors.h"
#include "core/Memory.h"
#include "readers/Bridge16Records.h"
#include <string.h>
#include <wchar.h>

namespace qiv {

namespace {

uint32_t g_callback16 = 0;   // the current 16-bit progress callback, 0 when none

// Short form for requests with at most two arguments. The other eight words are zero.
uint32_t Companion(uint32_t code, uint32_t a1 = 0, uint32_t a2 = 0)
{
    uint32_t args[10] = {a1, a2};
    return Port16().CallCompanion(code, args);
}

// Both kinds of 16-bit block are made here. On success the block is still mapped and the caller
// has to unmap it; on failure *address is 0. The free code must belong to the same kind as the
// allocation code.
void* AllocBlock(uint32_t code, uint32_t freeCode, uint32_t size, uint32_t extra, uint32_t* address)
{
    if (address)
        *address = 0;
    if (!address || size == 0)
        return nullptr;
    const uint32_t block = code == Comp16_Alloc ? Companion(code, size) : Companion(code, size, extra);
    if (!block)
        return nullptr;
    void* flat = Fix16BitPointer(block, size);
    if (!flat) {
        Companion(freeCode, block);   // a block nobody can reach is given back at once
        return nullptr;
    }
    *address = block;
    return flat;
}

// The bytes of the segment from the address's offset to the segment's end; 0 when none.
uint32_t SegmentRest(uint32_t address)
{
    const uint32_t limit = Port16().SegmentLimit(static_cast<uint16_t>(address >> 16));
    const uint32_t offset = address & 0xFFFFu;
    if (limit == 0 || offset > limit)
        return 0;
    // The limit is the offset of the last byte, hence the 1: with a limit of 0xFF and an offset of
    // 0x10, 240 bytes remain.
    return limit - offset + 1;
}

// Reads the 32-bit word at the address through a mapping of its own.
bool Read16BitWord(uint32_t address, uint32_t* value)
{
    // Each read maps and unmaps just these 4 bytes. The copy avoids relying on the alignment of
    // the address.
    const void* flat = Fix16BitPointer(address, 4);
    if (!flat)
        return false;
    memcpy(value, flat, 4);
    Unfix16BitPointer(flat, address);
    return true;
}

} // namespace

// The two pointers travel as plain 32-bit values, not as 16-bit addresses. The 16-bit side can
// only store them and pass them back, where ItemRefFrom16 turns them into pointers again. The kind
// is cut to 16 bits.
ItemRef16 ItemRefTo16(const ItemRef& ref)
{
    ItemRef16 r;
    r.kind = static_cast<uint16_t>(ref.kind & 0xFFFFu);
    r.image = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref.image));
    r.document = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref.document));
    return r;
}

ItemRef ItemRefFrom16(const ItemRef16& ref)
{
    ItemRef r;
    r.kind = ref.kind;
    r.image = reinterpret_cast<void*>(static_cast<uintptr_t>(ref.image));
    r.document = reinterpret_cast<void*>(static_cast<uintptr_t>(ref.document));
    return r;
}

// Moves within the segment and answers 0 rather than carry into the selector: 0x1234FFF0 plus 0xF
// gives 0x1234FFFF, plus 0x10 gives 0. The test on delta alone is needed because a huge delta
// could wrap the sum back into range.
uint32_t Offset16(uint32_t address, uint32_t delta)
{
    const uint32_t offset = (address & 0xFFFFu) + delta;
    if (delta > 0xFFFFu || offset > 0xFFFFu)
        return 0;
    return (address & 0xFFFF0000u) | offset;
}

uint16_t QIV_CDECL Hwnd32To16(HWND window)
{
    return window ? Port16().Handle16(window, WowHandleWindow) : 0;
}

uint16_t QIV_CDECL Hmenu32To16(HMENU menu)
{
    return menu ? Port16().Handle16(menu, WowHandleMenu) : 0;
}

// Asks for the full-window kind, while Hwnd32To16 uses the plain window kind for the opposite
// direction.
HWND QIV_CDECL Hwnd16To32(uint16_t window)
{
    return window ? static_cast<HWND>(Port16().Handle32(window, WowHandleFullWindow)) : nullptr;
}

HDC QIV_CDECL Hdc16To32(uint16_t dc)
{
    return dc ? static_cast<HDC>(Port16().Handle32(dc, WowHandleDC)) : nullptr;
}

HBITMAP QIV_CDECL Hbitmap16To32(uint16_t bitmap)
{
    return bitmap ? static_cast<HBITMAP>(Port16().Handle32(bitmap, WowHandleBitmap)) : nullptr;
}

void* QIV_CDECL Fix16BitPointer(uint32_t address, uint32_t size)
{
    // A zero address or size is an ordinary "nothing given" and fails without a message, unlike a
    // range that cannot be mapped.
    if (address == 0 || size == 0)
        return nullptr;
    // The system maps whatever it is asked for, so the room a 16-bit caller claims is held
    // against its segment here: a mapping never reaches past the segment's last byte.
    if (size > SegmentRest(address)) {
        ShowMessageId(kMsgAddress16NotMapped);
        return nullptr;
    }
    void* flat = Port16().Fix(address, size);
    if (!flat)
        ShowMessageId(kMsgAddress16NotMapped);
    return flat;
}

// The mapping is undone by its 16-bit address; the flat pointer only shows that there was one. A
// failed mapping can therefore be passed in without harm.
void QIV_CDECL Unfix16BitPointer(const void* flat, uint32_t address)
{
    if (flat && address)
        Port16().Unfix(address);
}

const wchar_t* QIV_CDECL Fix16BitString(uint32_t address, uint32_t* chars, bool* terminated)
{
    if (chars)
        *chars = 0;
    if (terminated)
        *terminated = false;
    if (address == 0)
        return nullptr;
    // The length is not known yet, so the rest of the segment is mapped, up to the clamp plus 1
    // byte. This also keeps the request inside the segment.
    uint32_t window = SegmentRest(address);
    if (window == 0)
        return nullptr;
    if (window > kString16LimitClamp + 1)
        window = kString16LimitClamp + 1;
    const wchar_t* text = static_cast<const wchar_t*>(Fix16BitPointer(address, window));
    if (text) {
        bool ended = false;
        // When no terminator lies in the window, the count is all the caller may rely on. Running
        // wcslen on the text would then read past the mapping.
        const size_t length = Text16Units(reinterpret_cast<const uint8_t*>(text), window, &ended);
        if (chars)
            *chars = static_cast<uint32_t>(length);
        if (terminated)
            *terminated = ended;
    }
    return text;
}

void* QIV_CDECL Alloc16BitMemory(uint32_t size, uint32_t* address)
{
    return AllocBlock(Comp16_Alloc, Comp16_Free, size, 0, address);
}

void QIV_CDECL Free16BitMemory(uint32_t address)
{
    if (address)
        Companion(Comp16_Free, address);
}

void* QIV_CDECL Alloc16BitGlobal(uint32_t size, uint32_t* address)
{
    return AllocBlock(Comp16_AllocGlobal, Comp16_FreeGlobal, size, 0, address);
}

// Differs from Alloc16BitGlobal only in the extra argument of 1 sent to the companion. The block
// is released the same way.
void* QIV_CDECL Alloc16BitGlobalLarge(uint32_t size, uint32_t* address)
{
    return AllocBlock(Comp16_AllocGlobal, Comp16_FreeGlobal, size, 1, address);
}

// Zero is ignored, so the result of a failed allocation may be passed in.
void QIV_CDECL Free16BitGlobal(uint32_t address)
{
    if (address)
        Companion(Comp16_FreeGlobal, address);
}

void* QIV_CDECL Copy16BitData(uint32_t address, uint32_t size)
{
    if (address == 0 || size == 0)
        return nullptr;
    // The heap block comes first so that the mapping is held only for the copy. The result belongs
    // to the caller, to be freed with FreeHeap.
    void* copy = AllocHeapZeroed(size);
    if (!copy)
        return nullptr;
    const void* flat = Fix16BitPointer(address, size);
    if (!flat) {
        FreeHeap(copy);
        return nullptr;
    }
    memcpy(copy, flat, size);
    Unfix16BitPointer(flat, address);
    return copy;
}

wchar_t* QIV_CDECL Copy16BitString(uint32_t address)
{
    uint32_t chars = 0;
    const wchar_t* text = Fix16BitString(address, &chars);
    if (!text)
        return nullptr;
    // The extra character ends the copy even when the 16-bit text had no terminator in its window;
    // such a text is taken up to the counted length.
    wchar_t* copy = static_cast<wchar_t*>(AllocHeapZeroed((chars + 1) * sizeof(wchar_t)));
    if (copy)
        memcpy(copy, text, chars * sizeof(wchar_t));   // the terminator comes from the zero fill
    Unfix16BitPointer(text, address);
    return copy;
}

uint32_t QIV_CDECL CopyStringTo16Bit(const wchar_t* text)
{
    if (!text)
        return 0;
    const size_t length = wcslen(text);
    // Keeps 2 * length + 2 within 32 bits. A text of 3 characters needs 8 bytes.
    if (length > (0xFFFFFFFFu - 2) / 2)
        return 0;
    const uint32_t size = static_cast<uint32_t>(2 * length + 2);
    uint32_t block = 0;
    void* flat = Alloc16BitMemory(size, &block);
    if (!flat)
        return 0;
    memcpy(flat, text, size);
    Unfix16BitBlock(flat, block);
    // Only the mapping has ended; the block lives until someone passes this address to
    // Free16BitMemory. An answer of 0 stands for a null text as well as for a failure.
    return block;
}

uint32_t QIV_CDECL CopyStringListTo16Bit(wchar_t* const* list)
{
    uint32_t n = 0;
    // A null list counts as empty and yields a block holding just the end mark, not 0. Three
    // strings need 4 entries, 16 bytes.
    if (list)
        while (list[n])
            ++n;
    // The largest count let through makes (n + 1) * 4 equal 0xFFFFFFFC, the last multiple of 4
    // that fits 32 bits.
    if (n > 0x3FFFFFFEu)
        return 0;
    uint32_t arrayBlock = 0;
    uint32_t* entries = static_cast<uint32_t*>(Alloc16BitMemory((n + 1) * 4, &arrayBlock));
    if (!entries)
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t block = CopyStringTo16Bit(list[i]);
        if (!block) {
            // The list is all or nothing. The strings made so far are freed while the array is
            // still mapped, because their addresses are read from it; only then is the array
            // itself unmapped and freed.
            for (uint32_t j = 0; j < i && entries[j]; ++j)
                Free16BitMemory(entries[j]);
            Unfix16BitBlock(entries, arrayBlock);
            Free16BitMemory(arrayBlock);
            return 0;
        }
        entries[i] = block;
    }
    entries[n] = 0;   // the block came zero-filled; kept explicit for the end mark
    Unfix16BitBlock(entries, arrayBlock);
    return arrayBlock;
}

wchar_t** QIV_CDECL CopyStringListFrom16Bit(uint32_t address)
{
    if (address == 0)
        return nullptr;
    // The list must end within its segment; an entry is read through a mapping of its own.
    const uint32_t maxEntries = SegmentRest(address) / 4;
    uint32_t n = 0;
    for (;; ++n) {
        // With 10 bytes left in the segment only 2 entries fit, so a list without an end mark by
        // then is refused.
        if (n >= maxEntries)
            return nullptr;
        uint32_t entry = 0;
        if (!Read16BitWord(Offset16(address, 4 * n), &entry))
            return nullptr;
        if (entry == 0)
            break;
    }
    // The zero fill matters for the failure path below: FreeStringList stops at the first empty
    // entry, so a partly filled list is freed correctly.
    wchar_t** list = static_cast<wchar_t**>(AllocHeapZeroed((n + 1) * sizeof(wchar_t*)));
    if (!list)
        return nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        // The entries are read a second time here, so each one is checked again for being readable
        // and non-zero.
        if (!Read16BitWord(Offset16(address, 4 * i), &entry) || entry == 0 || !(list[i] = Copy16BitString(entry))) {
            FreeStringList(list);
            return nullptr;
        }
    }
    return list;
}

void QIV_CDECL FreeStringList(wchar_t** list)
{
    if (!list)
        return;
    for (wchar_t** p = list; *p; ++p)
        FreeHeap(*p);
    FreeHeap(list);
}

bool QIV_CDECL Read16BitItemRef(uint32_t address, ItemRef* out)
{
    if (!out)
        return false;
    *out = ItemRef{ItemKindNone, nullptr, nullptr};
    const void* flat = Fix16BitPointer(address, sizeof(ItemRef16));
    if (!flat)
        return false;
    ItemRef16 r;
    memcpy(&r, flat, sizeof r);
    Unfix16BitPointer(flat, address);
    *out = ItemRefFrom16(r);
    return true;
}

bool QIV_CDECL Write16BitItemRef(uint32_t address, const ItemRef& ref)
{
    void* flat = Fix16BitPointer(address, sizeof(ItemRef16));
    if (!flat)
        return false;
    const ItemRef16 r = ItemRefTo16(ref);
    memcpy(flat, &r, sizeof r);
    Unfix16BitPointer(flat, address);
    return true;
}

// Returns the former callback so that the caller can put it back when its service ends.
// ServiceCode does this, which keeps an outer call's callback working after a nested one.
uint32_t QIV_CDECL SwapCallback16(uint32_t callback)
{
    const uint32_t previous = g_callback16;
    g_callback16 = callback;
    return previous;
}

uint32_t Current16BitCallback()
{
    return g_callback16;
}

uint32_t QIV_CDECL Callback16Bridge(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4,
                                    uint32_t value5, const wchar_t* text1, const wchar_t* text2, HWND window)
{
    const uint32_t callback = g_callback16;
    // Without a callback the answer is 1 and the companion is not called.
    if (!callback)
        return 1;
    const uint32_t window16 = Hwnd32To16(window);
    // A text that is null or cannot be copied is sent as 0; the callback is called all the same.
    const uint32_t block1 = CopyStringTo16Bit(text1);
    const uint32_t block2 = CopyStringTo16Bit(text2);
    const uint32_t args[10] = {callback, value1, value2, value3, value4, value5, block1, block2, window16, 0};
    const uint32_t answer = Port16().CallCompanion(Comp16_Callback, args);
    // The strings exist only for the length of the call, so a 16-bit callback that needs a text
    // later must copy it.
    Free16BitMemory(block1);
    Free16BitMemory(block2);
    return answer;
}

} // namespace qiv
