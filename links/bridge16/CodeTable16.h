// The code table of the 16-to-32 services: for every function code a 16-bit link may send, what
// it reaches (a service of the bridge, an entry of the LinkServiceTable, or nothing), the forms
// of its 16-bit arguments and the form of its answer. Codes 0 to 184 have a row each; every
// other code is refused.
#pragma once
#include <stdint.h>

namespace qiv {

enum class Code16Kind : uint8_t {
    Bridge,        // a service of the bridge itself (codes 0 to 15)
    Service,       // entry code - 55 of the LinkServiceTable, arguments converted
    Refused,       // message 4078, answer 0
    NotUsed,       // answer 0, nothing called
    CallDropped,   // the entry is called without arguments, answer 0
};

// Forms of one argument. A form names its position (1-based) in the frame; the callback form
// takes two positions (the 16-bit callback, then its user data).
enum class Arg16Form : uint8_t {
    Word,          // passed unchanged
    Word16,        // only its low 16 bits are used
    Ref,           // 16:16 address of an ItemRef16, passed as the ItemRef read from it
    OutRef,        // argument 1: 16:16 address of an ItemRef16 that receives the service's ItemRef
    String,        // 16-bit string mapped in place (NULL for 0)
    Path,          // as String, turned into a full path
    Buffer,        // caller buffer mapped for the byte count in argument `ref`
    WideBuffer,    // caller buffer mapped for the wide characters in argument `ref`
    MapSize,       // a byte count used only to map a buffer: the service does not get it
    Hwnd,          // 16-bit window, widened (0: NULL)
    Hdc,           // 16-bit device context, widened
    List,          // StringList16 copied into a 32-bit list, freed after the call
    Callback,      // 16-bit progress callback and user data (two positions)
    Options,       // 16-bit options record (0: none)
    RefArray,      // 16:16 address of n ItemRef16 records, n in argument `ref`
    ItemInfo16,    // 16-bit item information record, written after the call
    BlankItem16,   // 16-bit blank-item request
    InOutWord16,   // 16-bit value read before and written after (0: none, 0 passed)
    InOutWord32,   // 32-bit value read before and written after
    OutWord32,     // 32-bit output word
    OutWord16,     // 16-bit output word (skipped when 0)
    OutByte,       // 8-bit output (skipped when 0)
};

enum class Answer16Form : uint8_t {
    Word,          // the service's answer unchanged
    Zero,          // always 0
    String,        // the service's string copied into 16-bit memory
    ShortString,   // the same, of the path's 8.3 form
    List,          // the service's string list copied into a StringList16
    Hwnd16,        // a window narrowed (type 0)
    Hmenu16,       // a menu narrowed (type 1)
    Special,       // worked out by the code's own steps
};

struct Arg16 {
    Arg16Form form;
    uint8_t ref;   // Buffer, WideBuffer, RefArray: the position of the size or count
};

constexpr int kThunk16MaxArgs = 12;
constexpr uint32_t kThunk16LastCode = 184;
constexpr uint32_t kThunk16FirstServiceCode = 65;
constexpr uint32_t kThunk16EntryOffset = 55;

struct Thunk16Row {
    uint16_t code;
    Code16Kind kind;
    int16_t entry;            // LinkServiceTable entry, -1 for none
    const char* name;
    uint8_t argCount;         // forms in args (a callback counts once)
    Arg16 args[kThunk16MaxArgs];
    Answer16Form answer;
    bool trailingZero;        // the service gets one more argument 0 after the converted ones
};

// The row of a code, or NULL above 184.
const Thunk16Row* Thunk16RowOf(uint32_t code);
// The frame positions the row's arguments take (a callback takes two).
int Thunk16FramePositions(const Thunk16Row& row);

} // namespace qiv
