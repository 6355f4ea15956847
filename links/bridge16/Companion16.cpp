// Calls into the 16-bit companion: the link loader's loading and module test, the forwarders of a
// 16-bit link's entry points, its preference-page template and module name, host events and the
// shut-down notice. Every call goes through the bridge's port; whatever this side puts into
// 16-bit memory for a call is freed again before the function returns.
#include "links/bridge16/Companion16.h"
#include "links/bridge16/Marshal16.h"
#include "links/bridge16/Wow16Port.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/Memory.h"
#include <string.h>
#include <wchar.h>

namespace qiv {

namespace {

// One buffer serves every 16-bit link: the next title query overwrites the text that an earlier
// caller's pointer still refers to.
wchar_t g_title16[kLink16TitleChars + 1];

uint32_t Send(uint32_t code, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0, uint32_t a5 = 0,
              uint32_t a6 = 0, uint32_t a7 = 0, uint32_t a8 = 0, uint32_t a9 = 0, uint32_t a10 = 0)
{
    const uint32_t args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    return CallCompanion(code, args);
}

bool Connected() { return Core().companionState == CompanionConnected; }

// The current link record when it is a 16-bit link's; NULL otherwise.
LinkRecord* Current16()
{
    // The forwarders get no record argument, so the caller must have made the link's record
    // current before calling one. With none, or with a 32-bit link's, they send nothing and return
    // a fixed answer.
    LinkRecord* rec = Context().currentRecord;
    return rec && rec->is16Bit ? rec : nullptr;
}

uint32_t Instance16(const LinkRecord* rec)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec->module)) & 0xFFFF;
}

uint32_t Word(const void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// A string sent for one call: copied into 16-bit memory, freed when the call is over.
class String16 {
public:
    // A null text gives address 0 with ok() true, a failed copy gives address 0 with ok() false.
    // `ok_` reads `address_`, so `address_` must stay declared first.
    explicit String16(const wchar_t* text) : address_(text ? CopyStringTo16Bit(text) : 0), ok_(!text || address_) {}
    ~String16() { Free16BitMemory(address_); }
    String16(const String16&) = delete;
    String16& operator=(const String16&) = delete;
    uint32_t address() const { return address_; }
    bool ok() const { return ok_; }

private:
    uint32_t address_;
    bool ok_;
};

} // namespace

bool IsCompanionConnected() { return Connected(); }

uint32_t CallCompanion(uint32_t code, const uint32_t args[10])
{
    return Port16().CallCompanion(code, args);
}

// The stub of the 32-to-16 flat thunk comes from the platform's thunk compiler, and this library's
// thunk data holds no compiler output (core/ThunkData.h): the companion never connects, and a call
// through the thunk has nobody to answer it.
uint32_t CallCompanionThunk(uint32_t, const uint32_t*) { return 0; }

uint32_t Load16BitLink(const wchar_t* path, uint32_t quiet)
{
    if (!path || !IsReadableString(path))
        return 2;
    // The 8.3 form is sent when there is one, otherwise the path as given. An unreadable path or a
    // failed copy answers 2 without reaching the companion.
    const wchar_t* shortPath = GetShortPathStatic(path);
    String16 path16(shortPath ? shortPath : path);
    if (!path16.address())
        return 2;
    return Send(Comp16_LoadLink, path16.address(), quiet);
}

uint32_t Is16BitModuleLoaded(const wchar_t* name)
{
    if (!Connected() || !name || !IsReadableString(name))
        return 0;
    String16 name16(name);
    if (!name16.address())
        return 0;
    return Send(Comp16_IsModuleLoaded, name16.address());
}

void Free16BitModule(uint32_t module16) { Send(Comp16_FreeModule, module16 & 0xFFFF); }

void FreeLibrary16() { Send(Comp16_FreeLibrary); }

void NotifyCompanionShutdown()
{
    if (Connected())
        Send(Comp16_Shutdown);
}

uint32_t QIV_CDECL ForwardHostEvent16(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4,
                                      uint32_t value5, const wchar_t* text1, const wchar_t* text2,
                                      const wchar_t* text3, const wchar_t* text4, const wchar_t* text5)
{
    if (!Connected())
        return 0xFFFFFFFFu;
    // All five texts are checked before the first is copied, so a bad pointer costs no 16-bit
    // memory. A null text is allowed and goes out as address 0.
    const wchar_t* texts[5] = {text1, text2, text3, text4, text5};
    for (const wchar_t* t : texts)
        if (t && !IsReadableString(t))
            return 0xFFFFFFFFu;
    String16 s1(text1), s2(text2), s3(text3), s4(text4), s5(text5);
    if (!s1.ok() || !s2.ok() || !s3.ok() || !s4.ok() || !s5.ok())
        return 0xFFFFFFFFu;
    // The String16 objects live until the function returns, so their memory outlasts the call.
    return Send(Comp16_HostEvent, value1, value2, value3, value4, value5, s1.address(), s2.address(), s3.address(),
                s4.address(), s5.address());
}

void* FetchPageTemplate16(uint32_t itemId, uint32_t itemData, uint32_t templateId)
{
    LinkRecord* rec = Current16();
    if (!rec)
        return nullptr;
    // Asked twice: address 0 makes the companion answer the size only, then the second call fills
    // a block of that size. A size of 0 means no template.
    const uint32_t size = Send(Comp16_PageTemplate, rec->handle16, itemId, itemData, 0, templateId & 0xFFFF);
    if (!size)
        return nullptr;
    uint32_t address = 0;
    void* block = Alloc16BitMemory(size, &address);
    if (!block)
        return nullptr;
    void* copy = nullptr;
    if (Send(Comp16_PageTemplate, rec->handle16, itemId, itemData, address, templateId & 0xFFFF)) {
        copy = AllocGlobalZeroed(size);
        if (copy)
            memcpy(copy, block, size);
    }
    // Reached whether or not the second call succeeded, so the 16-bit block is released on both
    // paths. The result is a separate global memory copy that passes to the caller.
    Unfix16BitBlock(block, address);
    Free16BitMemory(address);
    return copy;
}

bool GetLink16ModuleName(LinkRecord* rec, wchar_t* name, size_t chars)
{
    if (!rec || !rec->is16Bit || !name || chars == 0)
        return false;
    const uint32_t address = Send(Comp16_ModuleName, Instance16(rec));
    if (!address)
        return false;
    uint32_t length = 0;
    const wchar_t* text = Fix16BitString(address, &length);
    bool ok = false;
    if (text) {
        // Cuts the name to leave room for the terminator: with `chars` 8, a name of 8 or more
        // characters keeps 7. An empty result counts as failure.
        const size_t n = length < chars ? length : chars - 1;
        wmemcpy(name, text, n);
        name[n] = 0;
        ok = n > 0;
        Unfix16BitPointer(text, address);
    }
    // The companion allocated the name but this side frees it, after the mapping is released and
    // even when the text could not be mapped.
    Free16BitMemory(address);
    return ok;
}

// ---- Forwarders ----------------------------------------------------------------------------------

int QIV_CDECL LinkEntry16_Initialize(HINSTANCE instance)
{
    LinkRecord* rec = Current16();
    if (!rec)
        return 1;
    return static_cast<int>(Send(Comp16_LinkInitialize, rec->handle16, Word(instance) & 0xFFFF));
}

int QIV_CDECL LinkEntry16_Uninitialize()
{
    LinkRecord* rec = Current16();
    if (!rec)
        return 0;
    return static_cast<int>(Send(Comp16_LinkUninitialize, rec->handle16));
}

uint32_t QIV_CDECL LinkEntry16_Query(uint32_t itemId, uint32_t itemData, uint32_t code, void* out)
{
    LinkRecord* rec = Current16();
    if (!rec)
        return 0;
    const bool title = code == LQ_VerbTitle || code == LQ_NounTitle;
    const bool bitmap = code == LQ_Bitmap || code == LQ_BitmapHighlight;
    // Codes other than the two title and two bitmap ones have their capabilities in the answer
    // itself. Those four pass the link's instance and get an address back instead.
    if (!title && !bitmap)
        return Send(Comp16_LinkQuery, rec->handle16, itemId, itemData, code, 0) | kLink16Caps;

    const uint32_t address = Send(Comp16_LinkQuery, rec->handle16, itemId, itemData, code, Instance16(rec));
    // The answer names the companion's record {capabilities, 4 bytes, title or bitmap}; an
    // answer that names nothing readable gives no capabilities and leaves *out alone.
    const uint32_t* caps = static_cast<const uint32_t*>(address ? Fix16BitPointer(address, 4) : nullptr);
    if (!caps)
        return kLink16Caps;
    // The value is taken before the mapping is released, since `caps` is not valid afterwards.
    const uint32_t answer = *caps | kLink16Caps;
    Unfix16BitPointer(caps, address);

    // Only the first 4 bytes were mapped above, so the title or bitmap at offset 8 needs its own
    // mapping. If that fails, the capabilities already read are dropped and just kLink16Caps is
    // returned.
    const uint32_t tail = Offset16(address, 8);
    if (title) {
        uint32_t length = 0;
        const wchar_t* text = tail ? Fix16BitString(tail, &length) : nullptr;
        if (!text)
            return kLink16Caps;
        const size_t n = length < kLink16TitleChars ? length : kLink16TitleChars;
        wmemcpy(g_title16, text, n);
        g_title16[n] = 0;
        Unfix16BitPointer(text, tail);
        // A null or unwritable `out` does not fail the query: the capabilities are still answered
        // and the title stays in g_title16.
        if (out && IsWritableBuffer(out, sizeof(wchar_t*)))
            *static_cast<const wchar_t**>(out) = g_title16;
        return answer;
    }
    const uint16_t* handle = static_cast<const uint16_t*>(tail ? Fix16BitPointer(tail, 2) : nullptr);
    if (!handle)
        return kLink16Caps;
    const uint16_t bitmap16 = *handle;
    Unfix16BitPointer(handle, tail);
    // The record holds a 16-bit handle, which is widened before it is stored as an HBITMAP.
    if (out && IsWritableBuffer(out, sizeof(HBITMAP)))
        *static_cast<HBITMAP*>(out) = Hbitmap16To32(bitmap16);
    return answer;
}

int QIV_CDECL LinkEntry16_Drop(uint32_t itemId, uint32_t itemData, const void* refs, uint32_t count, uint32_t flags)
{
    LinkRecord* rec = Current16();
    // Ten bytes a reference in one 16-bit block: at most a segment's worth.
    if (!rec || count == 0 || count > 0xFFFF / sizeof(ItemRef16) || !refs ||
        !IsReadableRecord(refs, count * sizeof(ItemRef)))
        return 2;
    uint32_t address = 0;
    auto* block = static_cast<ItemRef16*>(Alloc16BitMemory(count * sizeof(ItemRef16), &address));
    if (!block)
        return 2;
    const ItemRef* list = static_cast<const ItemRef*>(refs);
    for (uint32_t i = 0; i < count; ++i) {
        const ItemRef16 r = ItemRefTo16(list[i]);
        memcpy(block + i, &r, sizeof r);
    }
    const uint32_t answer = Send(Comp16_LinkDrop, rec->handle16, itemId, itemData, address, count, flags);
    // The block is unfixed before it is freed, and only after the companion has answered, because
    // it reads the references during the call.
    Unfix16BitBlock(block, address);
    Free16BitMemory(address);
    return static_cast<int>(answer);
}

int QIV_CDECL LinkEntry16_Command(uint32_t itemId, uint32_t itemData, const LinkCommand* cmd)
{
    LinkRecord* rec = Current16();
    // A command without bit 0 in `flags` is not forwarded. Of the record only `id` is sent, and
    // the companion's answer is ignored.
    if (!rec || !cmd || !IsReadableRecord(cmd, sizeof *cmd) || !(cmd->flags & 1))
        return 0;
    Send(Comp16_LinkCommand, rec->handle16, itemId, itemData, cmd->id);
    return 0;
}

LRESULT QIV_CDECL LinkEntry16_DialogMessage(uint32_t itemId, uint32_t itemData, HWND window, UINT message,
                                            WPARAM wParam, LPARAM lParam)
{
    LinkRecord* rec = Current16();
    if (!rec)
        return 0;
    const uint32_t w = static_cast<uint32_t>(wParam);
    // By default wParam is cut to its low word and lParam passes as 32 bits; the cases below
    // repack messages whose 16-bit layout differs or which carry a window handle.
    uint32_t w16 = LOWORD(w);
    uint32_t l = static_cast<uint32_t>(lParam);
    const UINT help = Core().helpRequestMessage;
    switch (message) {
    case WM_SHOWWINDOW:
        break;
    case WM_INITDIALOG:
        // Here wParam is the window of the control to get the focus, so it must be converted as a
        // handle, not cut to 16 bits.
        w16 = Hwnd32To16(reinterpret_cast<HWND>(wParam));
        break;
    case WM_COMMAND:
        // Win32 keeps the notification code in wParam's high word, Win16 in lParam's, beside the
        // control's window. For wParam 0x03000005, `w16` stays 5 and the high word of `l` becomes
        // 0x0300.
        l = MAKELONG(Hwnd32To16(reinterpret_cast<HWND>(lParam)), HIWORD(w));
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // The scroll code stays in `w16`; the position moves from wParam's high word to the low
        // word of `l`, with the scroll bar's window above it, the reverse order of WM_COMMAND.
        l = MAKELONG(HIWORD(w), Hwnd32To16(reinterpret_cast<HWND>(lParam)));
        break;
    default:
        // The help message number is known only at run time. While it is 0 it must not match, or
        // message 0 would be forwarded; other messages get answer 0 without a call.
        if (!help || message != help)
            return 0;
        break;
    }
    const uint32_t window16 = Hwnd32To16(window);
    // The step through int32_t keeps the sign of a negative answer where LRESULT is 64 bits wide.
    return static_cast<LRESULT>(
        static_cast<int32_t>(Send(Comp16_LinkDialogMessage, rec->handle16, itemId, itemData, window16, message, w16, l)));
}

void FillLink16Forwarders(LinkInfo* info)
{
    if (!info)
        return;
    // Every 16-bit link gets the same six functions; what tells the links apart is the current
    // record's `handle16` at the time of the call.
    info->LE_Initialize = LinkEntry16_Initialize;
    info->LE_Uninitialize = LinkEntry16_Uninitialize;
    info->LE_Query = LinkEntry16_Query;
    info->LE_Drop = LinkEntry16_Drop;
    info->LE_Command = LinkEntry16_Command;
    info->LE_DialogMessage = LinkEntry16_DialogMessage;
}

// Holds the title from the last successful title query of any 16-bit link, and is empty before the
// first.
const wchar_t* Link16TitleBuffer() { return g_title16; }

} // namespace qiv
