// The 16-to-32 dispatcher: the code table decides what a code reaches; each argument is converted
// by its form, the service runs through the LinkServiceTable, the answer goes back in its 16-bit
// form, and everything mapped or copied for the call is released when the call ends.
#include "links/bridge16/Dispatch16.h"
#include "links/bridge16/CodeTable16.h"
#include "links/bridge16/Call16Scope.h"
#include "links/bridge16/Marshal16.h"
#include "links/bridge16/Records16.h"
#include "core/Bind.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/LinkCalls.h"
#include "core/LinkContext.h"
#include "core/Memory.h"
#include "core/ServiceTable.h"
#include "DibHeader.h"
#include "formats/FormatRegistry.h"
#include "formats/ocr/OcrPageSource.h"
#include "items/Pages.h"
#include "links/LinkItems.h"
#include <string.h>
#include <string>

namespace qiv {

namespace {

// A frame shorter than this leaves zeros in the remaining words. A code with a longer frame needs
// this constant, the ServiceCall type and the call in CallEntry widened together.
constexpr int kCallWords = 20;   // the longest converted frame (code 143) takes 14 words
// Services with fewer parameters can be called through this one shape because in the C calling
// convention the caller removes the arguments. The surplus words lie beyond what the service
// reads.
typedef uint32_t(QIV_CDECL* ServiceCall)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                         uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                         uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

// Answer of codes 12 and 13 when an output cannot be mapped.
constexpr uint32_t kOcrAnswerUnmapped = 3;

// Narrows an address to one argument word. Nothing is lost only while pointers are 32 bits wide,
// which the whole word frame relies on.
uint32_t W(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Code 134: the service reads the packed DIB for the extent its header gives (header, colour
// table, rows), so that extent must lie inside the bytes mapped for it.
bool PackedDibFits(const void* flat, uint32_t mapped)
{
    // The header fields may be read only once the mapping is known to hold a complete header.
    if (mapped < sizeof(BITMAPINFOHEADER))
        return false;
    // The header is copied out because a buffer from the 16-bit side can start at any alignment.
    BITMAPINFOHEADER h;
    memcpy(&h, flat, sizeof h);
    const int colours = DibColorCount(&h);
    // The sign is removed in 64 bits because the most negative 32-bit value has no positive 32-bit
    // counterpart. A negative height is legal and marks a top-down DIB.
    const uint64_t width = h.biWidth < 0 ? 0 - int64_t(h.biWidth) : h.biWidth;
    const uint64_t height = h.biHeight < 0 ? 0 - int64_t(h.biHeight) : h.biHeight;
    // Rows are padded to whole 32-bit units: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 is
    // 8 units, so the stride is 32 bytes.
    const uint64_t stride = (width * h.biBitCount + 31) / 32 * 4;
    // For 100 by 50 pixels at 8 bits with 256 colours this gives 40 + 1024 + 50 * 100 = 6064
    // bytes. A negative colour count adds nothing.
    const uint64_t extent = sizeof h + 4ull * uint32_t(colours < 0 ? 0 : colours) + height * stride;
    return extent <= mapped;
}

// Calls a service by its table index. A missing table, an index outside it or an empty slot
// answers 0, which the caller cannot tell from a service that answered 0 itself.
uint32_t CallEntry(int entry, const uint32_t (&w)[kCallWords])
{
    LinkServiceTable* table = GetLinkServiceTable();
    if (!table || entry < 0 || entry >= kLinkServiceCount || !table->entry[entry])
        return 0;
    auto f = reinterpret_cast<ServiceCall>(table->entry[entry]);
    return f(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14],
             w[15], w[16], w[17], w[18], w[19]);
}

// Code 9: the module of the current link.
uint32_t LinkModuleName16(Call16Scope& scope, uint32_t buffer, uint32_t chars)
{
    LinkRecord* rec = Context().currentRecord;
    if (!Context().currentLinkId || !rec)
        return 0;
    // The high word tells the two kinds of answer apart. A 16-bit link gets its module value in
    // the low word and its buffer stays untouched, while a 32-bit link gets 0xFFFF0000 and the
    // name in the buffer.
    if (rec->is16Bit)
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec->module)) & 0xFFFF;
    // The upper limit keeps chars * 2 at 65534 bytes or less, so the buffer can fit in one
    // segment.
    if (!buffer || !chars || chars > 0x7FFF)
        return 0;
    auto* out = static_cast<wchar_t*>(scope.Fix(buffer, chars * 2));
    if (!out)
        return 0;
    DWORD n = GetModuleFileNameW(rec->module, out, chars);
    // A result of chars or more means the name was cut, and some Windows versions then leave out
    // the terminator, so it is set here. A cut name still counts as an answer; only a length of 0
    // gives 0.
    if (n == 0 || n >= chars) {
        out[chars - 1] = L'\0';
        return n == 0 ? 0 : 0xFFFF0000u;
    }
    return 0xFFFF0000u;
}

// Clears the current link item's kept 16-bit DIB; a block still kept there was never handed to
// the 16-bit caller, so it goes back to the companion first.
void DropKeptDib16()
{
    if (const uint32_t kept = TakeLinkItemDib16())
        Free16BitGlobal(kept);
}

// Code 12: the page as a packed DIB in 16-bit global memory for a 16-bit engine.
uint32_t OcrPageDib16(Call16Scope& scope, const uint32_t (&a)[kThunk16MaxArgs])
{
    // The output word is mapped before anything else, so a bad address ends the call before a page
    // is fetched or the kept DIB is touched.
    auto* outWord = static_cast<uint32_t*>(scope.Fix(a[4], 4));
    if (!outWord)
        return kOcrAnswerUnmapped;
    *outWord = 0;
    DropKeptDib16();
    if (!GetCurrentLinkItem())
        return OcrNoPage;
    HGLOBAL dib = nullptr;
    int answer = OcrGetPageDIB(reinterpret_cast<OcrJob*>(static_cast<uintptr_t>(a[0])), a[1], a[2], a[3], &dib);
    // The handle decides here, not the answer code: whatever block came back has to be copied and
    // freed.
    if (dib) {
        // The page source hands out the library's own memory, which the 16-bit side cannot
        // reach: the DIB moves into a 16-bit global block kept for the item.
        const SIZE_T size = GlobalSize(dib);
        const void* from = GlobalLock(dib);
        uint32_t block = 0;
        // An unlockable or empty block, or one whose size does not fit 32 bits, counts as a failed
        // copy. The large form of the 16-bit allocation is used for the page.
        void* to = from && size && size <= 0xFFFFFFFFu ? Alloc16BitGlobalLarge(static_cast<uint32_t>(size), &block)
                                                       : nullptr;
        if (to) {
            memcpy(to, from, size);
            Unfix16BitBlock(to, block);
            // The block is stored with the item and then taken back out for the caller. Taking it
            // clears the item's slot, so the DropKeptDib16 at the end does not free what was just
            // handed over.
            SetLinkItemDib16(block);
        }
        if (from)
            GlobalUnlock(dib);
        // The original is freed whether or not the copy succeeded. It must be unlocked first, and
        // only when the lock worked.
        GlobalFree(dib);
        // Without a 16-bit copy the caller has no page to work on, so even a successful fetch is
        // reported as OcrNoPage.
        if (!to)
            answer = OcrNoPage;
        *outWord = TakeLinkItemDib16();
    }
    DropKeptDib16();
    return static_cast<uint32_t>(answer);
}

// Answers the codes that need handling of their own instead of the generic argument conversion.
// The scope lives for the whole switch, so addresses mapped in a case stay valid until its return
// value has been computed.
uint32_t BridgeCode(const Thunk16Row& row, const uint32_t (&a)[kThunk16MaxArgs])
{
    Call16Scope scope;
    uint32_t w[kCallWords] = {};
    switch (row.code) {
    case 0:
        return Core().hostCallbacks && Core().companionState == CompanionConnected ? 1 : 0;
    case 1: {
        // The id word is required: without it the link would be registered with no way to know
        // its id, so the registration is refused before it is made.
        auto* idWord = static_cast<uint32_t*>(scope.Fix(a[3], 4));
        if (!idWord)
            return 2;
        uint32_t id = 0;
        // The first two arguments are cut to 16 bits because only their low words count. The id is
        // written back only when the registration answers 0, so on failure the caller's word keeps
        // its old value.
        uint32_t answer = RegisterLink16(a[0] & 0xFFFF, a[1] & 0xFFFF, a[2], &id);
        if (answer == 0)
            *idWord = id;
        return answer;
    }
    case 2: case 3: case 4: case 5: case 6: case 7: {
        // The order must follow codes 2 to 7, since the code minus 2 is the index: code 4 picks
        // entry 2, LS_EnterLinkContext.
        static const int kEntries[] = {LS_InitializeLink, LS_TerminateLink, LS_EnterLinkContext,
                                       LS_EnterNestedLinkContext, LS_LeaveLinkContext, LS_LeaveNestedLinkContext};
        w[0] = a[0];
        w[1] = a[1];
        uint32_t answer = CallEntry(kEntries[row.code - 2], w);
        // Codes 6 and 7, which leave a context, answer 0 whatever is left in the result.
        return row.code >= 6 ? 0 : answer;
    }
    case 8:
        return RecordLinkError(a[0], scope.String(a[1])) ? 1 : 0;
    case 9:
        return LinkModuleName16(scope, a[0], a[1]);
    case 10:
        // The cast only fits the parameter type; the copy reads the list and does not change it.
        return CopyStringListTo16Bit(const_cast<wchar_t* const*>(GetExportExtensionList()));
    case 11:
        return CopyStringListTo16Bit(const_cast<wchar_t* const*>(GetImportExtensionList()));
    case 13: {
        auto* size = static_cast<uint32_t*>(scope.Fix(a[4], 4));
        if (!size)
            return kOcrAnswerUnmapped;
        // The buffer is mapped for the size the caller put in the size word, so that word has to
        // be mapped and read first. The service then gets the same word by address.
        void* buffer = scope.Fix(a[3], *size);
        if (!buffer)
            return kOcrAnswerUnmapped;
        return static_cast<uint32_t>(
            OcrReadPageRows(reinterpret_cast<OcrJob*>(static_cast<uintptr_t>(a[0])), a[1], a[2], buffer, size));
    }
    case 15: {
        uint32_t out[4] = {};
        int answer = OcrGetPageInfo(reinterpret_cast<OcrJob*>(static_cast<uintptr_t>(a[0])), &out[0], &out[1],
                                    &out[2], &out[3]);
        // Each result is optional: a zero address skips it. The low 16 bits are written regardless
        // of the answer, so results of a failed query reach the caller as the zeros set above or
        // as the service left them.
        for (int i = 0; i < 4; ++i)
            if (a[1 + i])
                Write16BitWord16(a[1 + i], static_cast<uint16_t>(out[i]));
        return static_cast<uint32_t>(answer);
    }
    case 12:
        return OcrPageDib16(scope, a);
    case 14: {
        uint32_t out[5] = {}, type = 0;
        uint8_t byte = 0;
        int answer = OcrGetPageInfoEx(reinterpret_cast<OcrJob*>(static_cast<uintptr_t>(a[0])), &out[0], &out[1],
                                      &out[2], &out[3], &out[4], &byte, &type);
        for (int i = 0; i < 5; ++i)
            if (a[1 + i])
                Write16BitWord16(a[1 + i], static_cast<uint16_t>(out[i]));
        if (a[6])
            if (auto* b = static_cast<uint8_t*>(scope.Fix(a[6], 1)))
                *b = 0;
        if (a[7])
            Write16BitWord16(a[7], static_cast<uint16_t>(type));
        return static_cast<uint32_t>(answer);
    }
    default:
        return 0;
    }
}

// What one service call converts and keeps until the service has returned.
struct ServiceFrame {
    uint32_t w[kCallWords] = {};
    int n = 0;
    ItemRef16* outRef = nullptr;            // mapped out record (OutRef)
    // Starts as the empty reference, so a service that never fills it in still gives the caller a
    // defined record.
    ItemRef outValue = {2, nullptr, nullptr};
    ItemInfo info = {};
    uint32_t infoAddress = 0;
    BlankRequestFrom16 blank;
    ImageReadOptions readOptions;
    // This block and the two after it start without values. Only the converter for the matching
    // service code fills one, and its address is pushed only for that code.
    uint32_t importOptions[kImportOptionsSize / 4];
    uint32_t writeDibOptions[kWriteDibOptionsSize / 4];
    uint32_t drawOptions[kDrawOptionsSize / 4];
    uint32_t inOut = 0;
    uint32_t inOutAddress = 0;
    uint32_t* outWord = nullptr;            // mapped 32-bit output
    // The service writes here and the mapped word is filled afterwards, which lets code 94 leave
    // the caller's word alone on failure.
    uint32_t outLocal = 0;
    ItemRef* refArray = nullptr;
    // Separates an array that could not be converted from an empty one, since both push a null
    // pointer.
    bool refArrayMissing = false;
    bool callbackSwapped = false;
    uint32_t previousCallback = 0;
    std::wstring path;

    // Words beyond the frame's capacity are dropped rather than written past the array.
    void Push(uint32_t v)
    {
        if (n < kCallWords)
            w[n++] = v;
    }
};

// Converts the arguments of a service code; false when a required address cannot be mapped (the
// service is then not called and nothing is written).
bool ConvertArgs(const Thunk16Row& row, const uint32_t (&a)[kThunk16MaxArgs], Call16Scope& scope, ServiceFrame& f)
{
    // Counts incoming words, while i counts the row's arguments. They part after a callback, which
    // takes two words: with a callback first, the next argument reads a[2], not a[1].
    int pos = 0;
    for (int i = 0; i < row.argCount; ++i) {
        const Arg16& arg = row.args[i];
        const uint32_t v = pos < kThunk16MaxArgs ? a[pos] : 0;
        // The link to another argument is counted from 1, so 3 means a[2], and 0 means there is
        // none. Buffers and arrays find their size this way, even when it comes later in the list.
        const uint32_t refValue = arg.ref >= 1 && arg.ref <= kThunk16MaxArgs ? a[arg.ref - 1] : 0;
        ++pos;
        switch (arg.form) {
        case Arg16Form::Word:
            f.Push(v);
            break;
        case Arg16Form::Word16:
            f.Push(v & 0xFFFF);
            break;
        case Arg16Form::Ref: {
            ItemRef ref;
            if (!Read16BitItemRef(v, &ref))
                return false;
            // One 16-bit address turns into three words here, because the service takes the
            // reference by value.
            f.Push(ref.kind);
            f.Push(W(ref.image));
            f.Push(W(ref.document));
            break;
        }
        case Arg16Form::OutRef:
            // The record stays mapped until the scope ends. The service gets a 32-bit local
            // instead, and ServiceCode converts it into the mapped record afterwards.
            f.outRef = static_cast<ItemRef16*>(scope.Fix(v, sizeof(ItemRef16)));
            if (!f.outRef)
                return false;
            f.Push(W(&f.outValue));
            break;
        case Arg16Form::String:
            f.Push(W(scope.String(v)));
            break;
        case Arg16Form::Path: {
            const wchar_t* s = scope.String(v);
            const wchar_t* full = s ? GetFullPathStatic(s) : nullptr;
            if (full) {
                f.path = full;   // the static buffer may be used again by the service
                f.Push(W(f.path.c_str()));
            } else {
                f.Push(0);
            }
            break;
        }
        case Arg16Form::Buffer:
        case Arg16Form::WideBuffer: {
            // A missing address or a size of 0 is no error: the service is called with a null
            // buffer.
            if (!v || !refValue) {
                f.Push(0);
                break;
            }
            // A wide buffer's size counts characters. Doubling in 64 bits keeps a count such as
            // 0x80000000 from wrapping to 0 and slipping under the limit; 32768 characters are
            // exactly the 65536 bytes allowed.
            const uint64_t bytes = arg.form == Arg16Form::WideBuffer ? uint64_t(refValue) * 2 : refValue;
            if (bytes > 0x10000)
                return false;   // no 16-bit buffer is larger than its segment
            void* p = scope.Fix(v, static_cast<uint32_t>(bytes));
            if (!p)
                return false;
            if (row.code == 134 && !PackedDibFits(p, static_cast<uint32_t>(bytes))) {
                ReportLinkError(MSG_BadArgument);
                return false;
            }
            f.Push(W(p));
            break;
        }
        case Arg16Form::MapSize:
            // The word is used up but not passed on, so the service's frame has no slot for it.
            break;
        case Arg16Form::Hwnd:
            f.Push(W(Hwnd16To32(static_cast<uint16_t>(v))));
            break;
        case Arg16Form::Hdc:
            f.Push(W(Hdc16To32(static_cast<uint16_t>(v))));
            break;
        case Arg16Form::List:
            f.Push(W(scope.List(v)));
            break;
        case Arg16Form::Callback: {
            // The callback's user value is the next incoming word, and it is passed on even when
            // there is no callback.
            const uint32_t user = pos < kThunk16MaxArgs ? a[pos] : 0;
            ++pos;
            if (v) {
                // The service gets the 32-bit bridge function, which finds the real 16-bit
                // callback in the shared slot. The former one is kept because calls can nest.
                f.previousCallback = SwapCallback16(v);
                f.callbackSwapped = true;
                f.Push(W(reinterpret_cast<const void*>(&Callback16Bridge)));
            } else {
                f.Push(0);
            }
            f.Push(user);
            break;
        }
        case Arg16Form::Options:
            // The layout of the options depends on the service. Codes 120, 121, 128 and 143 pass a
            // null pointer when the converter yields nothing; codes 134 and 144 always pass a
            // filled block.
            switch (row.code) {
            case 120:
                f.Push(ExportOptionsFrom16(v, &f.readOptions) ? W(&f.readOptions) : 0);
                break;
            case 121:
            case 128:
                f.Push(ImportOptionsFrom16(v, f.importOptions) ? W(f.importOptions) : 0);
                break;
            case 134:
                WriteDibOptionsFrom16(v, f.writeDibOptions);
                f.Push(W(f.writeDibOptions));
                break;
            case 143:
                f.Push(DrawOptionsFrom16(v, f.drawOptions) ? W(f.drawOptions) : 0);
                break;
            case 144:
                DibReadOptionsFrom16(v, &f.readOptions);
                f.Push(W(&f.readOptions));
                break;
            default:
                f.Push(0);
                break;
            }
            break;
        case Arg16Form::RefArray: {
            const uint32_t count = refValue;
            if (count == 0) {
                f.Push(0);
                break;
            }
            f.refArray = ItemRefsFrom16(v, count);
            // Conversion goes on instead of failing, so that an output record elsewhere in the
            // list is still mapped and can receive the empty reference.
            if (!f.refArray)
                f.refArrayMissing = true;
            f.Push(W(f.refArray));
            break;
        }
        case Arg16Form::ItemInfo16:
            // Only the address is noted here; the 16-bit record is written after the service has
            // succeeded.
            f.infoAddress = v;
            f.Push(W(&f.info));
            break;
        case Arg16Form::BlankItem16:
            if (!BlankItemFrom16(v, &f.blank))
                return false;
            f.Push(W(f.blank.words));
            break;
        case Arg16Form::InOutWord16:
            f.inOutAddress = v;
            if (v && !Read16BitWord16(v, &f.inOut))
                f.inOutAddress = 0;   // optional: treated as absent
            if (!f.inOutAddress)
                f.inOut = 0;
            f.Push(W(&f.inOut));
            break;
        case Arg16Form::OutWord32:
            if (v) {
                f.outWord = static_cast<uint32_t*>(scope.Fix(v, 4));
                // An output address that was given must be usable before the service runs, as its
                // result could not be delivered afterwards.
                if (!f.outWord)
                    return false;
                f.Push(W(&f.outLocal));
            } else {
                f.Push(0);
            }
            break;
        default:
            f.Push(v);
            break;
        }
    }
    return true;
}

uint32_t ServiceCode(const Thunk16Row& row, const uint32_t (&a)[kThunk16MaxArgs])
{
    // Declared first so that it is destroyed last: the mappings outlive the service call, the
    // write-back below and the clean-up in Restore.
    Call16Scope scope;
    ServiceFrame f;
    const bool converted = ConvertArgs(row, a, scope, f);
    // Set up before the conversion result is checked, so a conversion that stopped halfway also
    // gives the callback slot back and frees its array.
    struct Restore {
        ServiceFrame& f;
        ~Restore()
        {
            if (f.callbackSwapped)
                SwapCallback16(f.previousCallback);
            if (f.refArray)
                FreeHeap(f.refArray);
        }
    } restore{f};
    if (!converted)
        return 0;
    if (f.refArrayMissing) {
        if (f.outRef)
            *f.outRef = ItemRefTo16(ItemRef{2, nullptr, nullptr});
        return 0;
    }
    // The service for this code leaves its DIB with the current link item. An older block must go
    // first, and without an item there is nowhere to keep a new one.
    if (row.code == 144) {
        DropKeptDib16();
        if (!GetCurrentLinkItem())
            return 0;
    }

    const uint32_t answer = CallEntry(row.entry, f.w);

    // Written back whatever the service answered.
    if (f.outRef)
        *f.outRef = ItemRefTo16(f.outValue);
    if (f.inOutAddress)
        Write16BitWord16(f.inOutAddress, static_cast<uint16_t>(f.inOut));

    // These codes return something that needs its own release or success rule. They return from
    // inside the switch and so skip the general answer conversion below.
    switch (row.code) {
    case 75: {
        auto* list = reinterpret_cast<wchar_t**>(static_cast<uintptr_t>(answer));
        if (!list)
            return 0;
        uint32_t copy = CopyStringListTo16Bit(list);
        // The list goes back through the service made for it, even when the 16-bit copy failed and
        // 0 is answered.
        CallEntry(LS_FreeItemTextList, {W(list)});
        return copy;
    }
    case 77:
        if (!answer)
            return 0;
        // The caller sees 1 only when the service succeeded and the record could also be written.
        return WriteItemInfo16(f.infoAddress, f.info) ? 1 : 0;
    case 90: {
        auto* filter = reinterpret_cast<wchar_t*>(static_cast<uintptr_t>(answer));
        uint32_t copy = CopyStringTo16Bit(filter);
        if (filter)
            FreeHeap(filter);
        return copy;
    }
    // Any non-zero answer becomes 1. On failure the caller's word is not written, unlike the other
    // codes with such an output.
    case 94:
        if (!answer || !f.outWord)
            return 0;
        *f.outWord = f.outLocal;
        return 1;
    case 108: {
        auto* ids = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(answer));
        if (!ids)
            return 0;
        uint32_t copy = IdListTo16(ids);
        FreeHeap(ids);
        return copy;
    }
    case 122: {
        auto* list = reinterpret_cast<const ItemRef*>(static_cast<uintptr_t>(answer));
        if (!list)
            return 0;
        return ItemRefsTo16(list, CountHostItemRefs(list));
    }
    case 144: {
        // A block is handed over only with a non-zero answer; one left behind by a failed call is
        // given back by the drop that follows.
        uint32_t dib = answer ? TakeLinkItemDib16() : 0;
        DropKeptDib16();
        return dib;
    }
    default:
        break;
    }
    if (f.outWord)
        *f.outWord = f.outLocal;

    // The remaining codes differ only in how the answer word is turned into something a 16-bit
    // caller can use. Strings and lists are copied and their 32-bit originals are not freed here.
    switch (row.answer) {
    case Answer16Form::Word:
        return answer;
    case Answer16Form::String:
        return CopyStringTo16Bit(reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(answer)));
    case Answer16Form::ShortString: {
        auto* s = reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(answer));
        const wchar_t* shortPath = s ? GetShortPathStatic(s) : nullptr;
        return shortPath ? CopyStringTo16Bit(shortPath) : 0;
    }
    case Answer16Form::List:
        return CopyStringListTo16Bit(reinterpret_cast<wchar_t* const*>(static_cast<uintptr_t>(answer)));
    case Answer16Form::Hwnd16:
        return Hwnd32To16(reinterpret_cast<HWND>(static_cast<uintptr_t>(answer)));
    case Answer16Form::Hmenu16:
        return Hmenu32To16(reinterpret_cast<HMENU>(static_cast<uintptr_t>(answer)));
    default:
        return 0;
    }
}

} // namespace

// Looks up the code's row first, since its kind decides whether the arguments are used at all.
// Each call builds its own scope further down, so nothing mapped for one call is carried into the
// next.
extern "C" uint32_t WINAPI Dispatch16To32(uint32_t code, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                                          uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9,
                                          uint32_t a10, uint32_t a11, uint32_t a12)
{
    const Thunk16Row* row = Thunk16RowOf(code);
    if (!row || row->kind == Code16Kind::Refused) {
        ShowMessageId(MSG_Link16Refused);
        return 0;
    }
    const uint32_t args[kThunk16MaxArgs] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    switch (row->kind) {
    case Code16Kind::NotUsed:
        return 0;
    case Code16Kind::CallDropped: {
        // The service is called with zeros only; the caller's twelve words are not passed on.
        uint32_t w[kCallWords] = {};
        CallEntry(row->entry, w);
        return 0;
    }
    case Code16Kind::Bridge:
        return BridgeCode(*row, args);
    default:
        return ServiceCode(*row, args);
    }
}

} // namespace qiv
